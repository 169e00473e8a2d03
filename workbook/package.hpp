// The zip package of a spreadsheet file, read part by part within the limits below, and the XML
// helpers its readers share: an element's local name, a child or attribute by local name, and a
// part's relationships. Internal to the workbook library.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tallyra/error.hpp"

namespace tallyra::workbook {

inline constexpr int32_t kInvalidFormat = 321;  // the run time's "Invalid file format"

// What a file may hold, whatever it declares: limits no real workbook meets, so that a crafted
// one is refused before it takes the memory or the time it asks for.
inline constexpr uint64_t kMaxPartBytes = 128ull << 20;  // a part, unpacked
inline constexpr size_t kMaxElements = 4'000'000;        // elements and attributes of a part read whole (not the sheet)
inline constexpr size_t kMaxAttributes = 65'536;         // attributes of one element of a part read as it unpacks
inline constexpr size_t kMaxCallCells = 1'000'000;       // cells one StoredCells answer holds
inline constexpr size_t kMaxStoredCells = 4'000'000;     // cells with content on the sheet
inline constexpr size_t kMaxCellText = 128ull << 20;     // the sheet's own cell texts (shared strings: their part's limit)

// Raises 321 naming the file and what is wrong with it.
[[noreturn]] void bad_file(const std::string& name, const std::string& why);

// The parts of the zip package, read on demand.
class Package {
  public:
    Package(const std::vector<uint8_t>& bytes, const std::string& name) : name_(name) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (src) archive_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive_) {
            std::string why = zip_error_strerror(&error);
            if (src) zip_source_free(src);
            zip_error_fini(&error);
            bad_file(name, why);
        }
        zip_error_fini(&error);
    }
    ~Package() {
        if (archive_) zip_discard(archive_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Part names match regardless of letter case.
    bool has(const std::string& part) const {
        return zip_name_locate(archive_, part.c_str(), ZIP_FL_NOCASE) >= 0;
    }

    // The size the part declares unpacked, at most kMaxPartBytes (0 when it declares none): not to
    // be trusted beyond reserving room that is filled only as the part proves that large.
    uint64_t declared_size(const std::string& path) const {
        zip_int64_t index = zip_name_locate(archive_, path.c_str(), ZIP_FL_NOCASE);
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE))
            return 0;
        return std::min<uint64_t>(st.size, kMaxPartBytes);
    }

    // The whole part, as it unpacks: its declared size is not trusted for the allocation.
    std::string part(const std::string& path) const {
        std::string out;
        stream(path, [&](const char* data, size_t size, bool) { out.append(data, size); });
        return out;
    }

    // The part's bytes as they are unpacked, in chunks; the last call says so. A part that unpacks
    // past kMaxPartBytes is refused, whatever size it declares.
    template <class F>
    void stream(const std::string& path, F&& chunk) const {
        zip_int64_t index = zip_name_locate(archive_, path.c_str(), ZIP_FL_NOCASE);
        if (index < 0) bad_file(name_, "the part " + path + " is missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes)
            too_large(path);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
            zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0), zip_fclose);
        if (!f) bad_file(name_, "the part " + path + " cannot be read: " + zip_strerror(archive_));
        std::vector<char> buffer(1 << 16);
        uint64_t total = 0;
        for (;;) {
            zip_int64_t got = zip_fread(f.get(), buffer.data(), buffer.size());
            if (got < 0) bad_file(name_, "the part " + path + " is damaged: " + zip_file_strerror(f.get()));
            total += static_cast<uint64_t>(got);
            if (total > kMaxPartBytes) too_large(path);
            chunk(buffer.data(), static_cast<size_t>(got), got == 0);
            if (got == 0) return;
        }
    }

    // Parsed in place from the part's text, which the document keeps. A tree costs several times
    // the text, so a part of more than kMaxElements elements is refused before it is built.
    pugi::xml_document xml(const std::string& path, std::string& text) const {
        text = part(path);
        // Each attribute costs a node too: counted by its "=" (an upper bound, texts' own count too).
        auto nodes = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '<' || c == '='; }));
        if (nodes > kMaxElements)
            bad_file(name_, "the part " + path + " holds more than " + std::to_string(kMaxElements) +
                                " elements and attributes");
        pugi::xml_document doc;
        auto result = doc.load_buffer_inplace(text.data(), text.size(),
                                              pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result) bad_file(name_, "the part " + path + " is no well-formed XML: " + result.description());
        return doc;
    }

  private:
    [[noreturn]] void too_large(const std::string& path) const {
        bad_file(name_,
                 "the part " + path + " unpacks to more than " + std::to_string(kMaxPartBytes >> 20) + " MB");
    }
    zip_t* archive_ = nullptr;
    std::string name_;
};

// The name of an element without its namespace prefix.
std::string_view local(const char* qualified);
pugi::xml_node child(pugi::xml_node n, std::string_view name);
// An attribute by local name (r:id, id, ...).
const char* attribute(pugi::xml_node n, std::string_view name);
// Relationship id (or type suffix, by_type) -> resolved target, from the rels part of a part.
std::map<std::string, std::string> relationships(const Package& pkg, const std::string& of_part,
                                                 bool by_type);

}  // namespace tallyra::workbook
