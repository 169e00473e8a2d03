// A writer of Jet 3 and Jet 4 files for the tests: a catalogue, tables of every column type, long
// values inline, on one page or on a chain of pages, deleted and moved rows, compressed Unicode
// text, Jet 3 text in a code page, encrypted pages. What it writes is what the reader must read; the
// tests also hand its files to a second reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/jet.hpp"

namespace tallyra::jet_writer {

using jet::Type;
using jet::Value;

enum class Placement { Auto, Inline, OnePage, Chain };

struct Column {
    std::string name;
    Type type = Type::Long;
    uint16_t length = 0;  // Text: characters (0 for 255)
    bool autonumber = false;
    bool compressed = true;  // Jet 4 text: compressed where that is shorter
};

struct Row {
    std::vector<Value> values;
    bool deleted = false;
    bool moved = false;                     // the row's place holds a pointer to it elsewhere
    Placement placement = Placement::Auto;  // of its long values
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    int32_t next_number = 0;  // 0: one after the highest automatic number of the rows
    bool system = false;
};

struct Options {
    jet::Version version = jet::Version::Jet4;
    uint32_t key = 0;                      // non-zero: every page after the first encrypted with it
    uint16_t code_page = 936;              // the file's, and Jet 3 text columns'
    std::string text_code_page = "cp936";  // what Jet 3 text is written in
};

std::string write(const std::vector<Table>& tables, const Options& options);
void write_file(const std::filesystem::path& path, const std::vector<Table>& tables, const Options& options);

// Values, briefly.
Value null();
Value boolean(bool b);
Value byte(uint8_t b);
Value integer(int16_t v);
Value long_(int32_t v);
Value currency(int64_t ten_thousandths);
Value single(float v);
Value double_(double v);
Value date(double days);
Value text(std::u16string t);
Value text8(const std::string& utf8);
Value binary(std::string bytes);

}  // namespace tallyra::jet_writer
