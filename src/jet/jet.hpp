// A reader of Jet 3 and Jet 4 database files: the catalogue, the tables' definitions and their live
// rows, every value exact (Null apart from the empty text, doubles and dates bit for bit, Currency
// as its scaled integer). Nothing is written. A file that breaks the format anywhere is refused with
// a FormatError naming what is wrong and on which page; whatever lengths or pointers a file holds,
// reading it takes time and memory in proportion to its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "tallyra/text.hpp"

namespace tallyra::jet {

class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Version { Jet3, Jet4 };

// Column types as the table definitions number them.
enum class Type : uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    OLE = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
};
const char* type_name(Type t);

struct Value {
    enum class Kind : uint8_t {
        Null,
        Boolean,
        Byte,
        Integer,
        Long,
        Currency,
        Single,
        Double,
        Date,
        Text,
        Binary
    };
    Kind kind = Kind::Null;
    // Boolean (-1 or 0), Byte, Integer, Long; Currency in ten-thousandths.
    int64_t integer = 0;
    double real = 0;    // Double, Date (days from 1899-12-30)
    float single = 0;   // Single
    Text text;          // Text, Memo
    std::string bytes;  // Binary, OLE; a Guid's 16 bytes
    // A text that was not valid in its code page (decoded with substitutes), or a column type that
    // has no value of the system database (Numeric, Guid): what an import cannot store exactly.
    bool unrepresentable = false;
    bool is_null() const { return kind == Kind::Null; }
};

struct Column {
    Text name;
    Type type = Type::Long;
    uint16_t number = 0;        // bit of the null mask
    uint16_t var_index = 0;     // entry of the variable-length table
    uint16_t fixed_offset = 0;  // from the first fixed value
    uint16_t length = 0;
    uint8_t flags = 0;
    bool compressed = false;  // Jet 4 text that may be stored compressed
    uint16_t code_page = 0;   // Jet 3 text: the column's code page, 0 for the file's
    bool fixed() const { return (flags & 0x01) != 0; }
    bool autonumber() const { return (flags & 0x04) != 0; }
};

struct Table {
    Text name;
    uint32_t page = 0;  // its definition's page
    uint32_t catalogue_flags = 0;
    bool system = false;
    uint32_t rows = 0;                // as the definition counts them
    int32_t next_number = 0;          // the next automatic number the table would hand out
    std::vector<Column> columns;      // in their numbers' order
    int column(TextView name) const;  // -1 where there is none (ASCII letter case aside)
};

struct Options {
    // Jet 3 text's code page where the file does not name one its columns use; empty for the
    // file's own (936 where it names none).
    std::string code_page;
};

struct Statistics {
    uint64_t live_rows = 0, deleted_rows = 0, moved_rows = 0, long_values = 0;
};

class File {
  public:
    explicit File(const std::filesystem::path& path, Options options = {});
    // A file's bytes held in memory.
    File(std::string bytes, Options options);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Version version() const;
    bool encrypted() const;
    uint32_t page_size() const;
    uint32_t page_count() const;
    const std::string& code_page() const;      // the one Jet 3 text is read in
    const std::vector<Table>& tables() const;  // every table of the catalogue, system ones too
    const Table* find(TextView name) const;    // ASCII letter case aside; nullptr where there is none

    // Calls row with every live row of t, in storage order, values in t.columns' order. Deleted
    // rows are skipped, moved rows followed to where they are.
    using RowSink = std::function<void(std::span<const Value>)>;
    void rows(const Table& t, const RowSink& row, Statistics* stats = nullptr) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// RC4 over data in place: the cipher of a Jet file's definition page header and of its encrypted
// pages (key: the page's number XOR the file's key, four bytes, least significant first).
void rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t len);

// A password the system database keeps scrambled: stored is the text in FPassWord, seed its row's
// FSeed, key the fifteen letters it was scrambled with, code_page the ANSI code page that turned its
// scrambled bytes into that text. False where the text does not give its bytes back through the code
// page (it did not survive being stored) or the unscrambled bytes are no text in it.
bool unscramble_password(TextView stored, int seed, std::string_view key, const std::string& code_page,
                         Text& password);

}  // namespace tallyra::jet

namespace tallyra::jet {

// What an import of a system database would meet in a Jet file: read whole, nothing written.
struct Inspection {
    struct TableRows {
        Text name;
        bool present = false;
        uint64_t rows = 0, deleted = 0, moved = 0;
    };
    struct Collision {
        Text table, column;
        std::vector<Text> names;  // two or more names that fold to one
    };
    struct Problem {
        Text table, column;
        uint64_t row = 0;  // the row's place among the table's live rows, from 1
        std::string what;
    };
    struct Password {
        int32_t id = 0;  // FPwdID
        Text owner;      // which row keeps it, e.g. "rtReport 'Sales', manager password"
    };
    std::vector<TableRows> tables;  // the system database's tables, in the order they are copied
    std::vector<Collision> collisions;
    std::vector<Problem> unrepresentable;
    std::vector<Password> unreadable_passwords;
    uint64_t passwords = 0;
};

// The system database's tables in the order an import copies them.
const std::vector<const char*>& system_tables();

// Reads every table of the system database in f. key is the scramble key the passwords were
// stored with, ansi_code_page the code page that turned them into text.
Inspection inspect(const File& f, std::string_view key, const std::string& ansi_code_page);

// The owner of each password row: which report, template or filed report keeps it.
std::unordered_map<int32_t, Text> password_owners(const File& f);

}  // namespace tallyra::jet
