// The Jet page formats: a definition page (page 0), table definitions that may run over several
// pages, data pages whose rows grow from the page's end, long-value pages, and the usage maps that
// say which pages a table owns. Every offset and pointer read from the file is checked against the
// page or the file before it is used; chains of pages are walked at most once per page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "jet/jet.hpp"

namespace tallyra::jet {

const char* type_name(Type t) {
    switch (t) {
        case Type::Boolean:
            return "Yes/No";
        case Type::Byte:
            return "Byte";
        case Type::Integer:
            return "Integer";
        case Type::Long:
            return "Long";
        case Type::Currency:
            return "Currency";
        case Type::Single:
            return "Single";
        case Type::Double:
            return "Double";
        case Type::DateTime:
            return "Date/Time";
        case Type::Binary:
            return "Binary";
        case Type::Text:
            return "Text";
        case Type::OLE:
            return "OLE Object";
        case Type::Memo:
            return "Memo";
        case Type::Guid:
            return "GUID";
        case Type::Numeric:
            return "Decimal";
    }
    return "unknown";
}

namespace {
// Names as the catalogue and the definitions spell them, ASCII letter case aside.
bool same_name(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char16_t x = a[k], y = b[k];
        if (x < 0x80 && y < 0x80 ? ascii_lower(static_cast<char>(x)) != ascii_lower(static_cast<char>(y))
                                 : x != y)
            return false;
    }
    return true;
}
}  // namespace

int Table::column(TextView n) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (same_name(columns[i].name, n)) return static_cast<int>(i);
    return -1;
}

void rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t len) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[static_cast<size_t>(i) % key_len]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

namespace {

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64(const uint8_t* p) {
    return static_cast<uint64_t>(u32(p)) | (static_cast<uint64_t>(u32(p + 4)) << 32);
}

[[noreturn]] void fail(const std::string& what) {
    throw FormatError(what);
}
std::string at_page(uint32_t page) {
    return "page " + std::to_string(page);
}

constexpr uint32_t kHeaderKey = 0x6b39dac7;
constexpr uint8_t kDataPage = 0x01, kDefinitionPage = 0x02, kUsageMapPage = 0x05;

// A data pointer: page in the upper three bytes, row in the lowest.
struct Pointer {
    uint32_t page;
    uint32_t row;
};
Pointer pointer(uint32_t v) {
    return {v >> 8, v & 0xFF};
}

class Pages {
  public:
    Pages(const std::filesystem::path& path) : path_(path) {
        file_ = std::fopen(path.string().c_str(), "rb");
        if (!file_) fail("cannot open " + path.string());
    }
    ~Pages() {
        if (file_) std::fclose(file_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    uint64_t size() {
        if (in_memory_) return memory_.size();
        seek(0, SEEK_END);
        return tell();
    }
    // Reads n bytes at offset into out; false where the file ends first.
    bool read_at(uint64_t offset, uint8_t* out, size_t n) {
        if (in_memory_) {
            if (offset > memory_.size() || memory_.size() - offset < n) return false;
            std::memcpy(out, memory_.data() + offset, n);
            return true;
        }
        seek(static_cast<int64_t>(offset), SEEK_SET);
        return std::fread(out, 1, n, file_) == n;
    }

    uint32_t page_size = 0, count = 0, key = 0;

    // Page n into buffer (page_size bytes), decrypted.
    void read(uint32_t n, std::vector<uint8_t>& buffer) {
        if (n >= count)
            fail("a pointer names page " + std::to_string(n) + ", past the file's end (" +
                 std::to_string(count) + " pages)");
        buffer.resize(page_size);
        if (!read_at(static_cast<uint64_t>(n) * page_size, buffer.data(), page_size))
            fail("cannot read " + at_page(n));
        if (key && n > 0) {
            uint32_t k = key ^ n;
            uint8_t bytes[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                                static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 24)};
            rc4(bytes, 4, buffer.data(), page_size);
        }
    }

  private:
    void seek(int64_t offset, int whence) {
#ifdef _WIN32
        int rc = _fseeki64(file_, offset, whence);
#else
        int rc = fseeko(file_, static_cast<off_t>(offset), whence);
#endif
        if (rc != 0) fail("cannot read " + path_.string());
    }
    uint64_t tell() {
#ifdef _WIN32
        return static_cast<uint64_t>(_ftelli64(file_));
#else
        return static_cast<uint64_t>(ftello(file_));
#endif
    }
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::string memory_;
    bool in_memory_ = false;
};

std::string code_page_name(uint16_t number) {
    return "cp" + std::to_string(number);
}

}  // namespace

struct File::Impl {
    Pages pages;
    Version version = Version::Jet4;
    bool jet4 = true;
    std::string code_page;
    bool code_page_given = false;
    std::vector<Table> tables;

    explicit Impl(const std::filesystem::path& path) : pages(path) {}
    explicit Impl(std::string bytes) : pages(std::move(bytes)) {}

    // Layout constants of the version.
    size_t data_rows_at() const { return jet4 ? 12 : 8; }  // the row count of a data page
    size_t row_count_width() const { return jet4 ? 2 : 1; }

    // A text of the file: UCS-2 in Jet 4 (compressed where it begins FF FE), the code page's
    // bytes in Jet 3.
    Text text(const uint8_t* p, size_t n, const Column* column, bool& lossy) const {
        lossy = false;
        if (!jet4) {
            const std::string& cp = column ? column_code_page(*column) : code_page;
            Text out;
            std::string_view bytes(reinterpret_cast<const char*>(p), n);
            if (decode_code_page(bytes, cp, out)) return out;
            // Byte by byte, so that what is valid survives and the rest is marked.
            lossy = true;
            out.clear();
            for (size_t i = 0; i < n; ++i) out += p[i] < 0x80 ? static_cast<char16_t>(p[i]) : u'\uFFFD';
            return out;
        }
        Text out;
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            // Compressed: one byte a character until a 0 byte switches to two, and back.
            bool compressed = true;
            out.reserve(n);
            for (size_t i = 2; i < n;) {
                if (p[i] == 0) {
                    compressed = !compressed;
                    ++i;
                } else if (compressed) {
                    out += static_cast<char16_t>(p[i++]);
                } else {
                    if (i + 1 >= n) fail("a compressed text ends within a character");
                    out += static_cast<char16_t>(u16(p + i));
                    i += 2;
                }
            }
            return out;
        }
        if (n % 2) fail("a Unicode text has an odd length (" + std::to_string(n) + " bytes)");
        out.resize(n / 2);
        for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<char16_t>(u16(p + 2 * i));
        return out;
    }

    // A Jet 3 text column's code page: the one given, else the column's own where this platform
    // knows it, else the file's.
    mutable std::unordered_map<uint16_t, std::string> column_code_pages;
    const std::string& column_code_page(const Column& c) const {
        if (code_page_given || c.code_page == 0) return code_page;
        auto [it, fresh] = column_code_pages.try_emplace(c.code_page);
        if (fresh) {
            it->second = code_page_name(c.code_page);
            if (!known_code_page(it->second)) it->second = code_page;
        }
        return it->second;
    }
    static bool known_code_page(const std::string& name) {
        try {
            Text probe;
            decode_code_page("a", name, probe);
            return true;
        } catch (...) {
            return false;
        }
    }

    // The bytes of a row: [start, end) of page, from its slot in the row offset table.
    struct Row {
        size_t start = 0, end = 0;
        bool deleted = false, moved = false;
    };
    uint32_t rows_on(const std::vector<uint8_t>& page, uint32_t n) const {
        uint32_t rows = u16(page.data() + data_rows_at());
        size_t table_end = data_rows_at() + 2 + 2 * static_cast<size_t>(rows);
        if (table_end > pages.page_size)
            fail(at_page(n) + " claims " + std::to_string(rows) + " rows, more than fit");
        return rows;
    }
    Row row_of(const std::vector<uint8_t>& page, uint32_t n, uint32_t rows, uint32_t r) const {
        const uint8_t* offsets = page.data() + data_rows_at() + 2;
        uint16_t v = u16(offsets + 2 * r);
        Row row;
        row.deleted = (v & 0x8000) != 0;
        row.moved = (v & 0x4000) != 0;
        row.start = v & 0x1FFF;
        row.end = r == 0 ? pages.page_size : (u16(offsets + 2 * (r - 1)) & 0x1FFF);
        size_t first = data_rows_at() + 2 + 2 * static_cast<size_t>(rows);
        if (!row.deleted && (row.start < first || row.start >= row.end || row.end > pages.page_size))
            fail(at_page(n) + ": row " + std::to_string(r) + " lies outside the page (" +
                 std::to_string(row.start) + " to " + std::to_string(row.end) + ")");
        return row;
    }

    // The bytes a data pointer names, as (page buffer, row); checks the page is a data page.
    Row pointed_row(Pointer at, std::vector<uint8_t>& buffer, const char* what) {
        pages.read(at.page, buffer);
        if (buffer[0] != kDataPage)
            fail(std::string(what) + " points to " + at_page(at.page) + ", not a data page");
        uint32_t rows = rows_on(buffer, at.page);
        if (at.row >= rows)
            fail(std::string(what) + " points to row " + std::to_string(at.row) + " of " + at_page(at.page) +
                 ", which has " + std::to_string(rows));
        Row row = row_of(buffer, at.page, rows, at.row);
        if (row.deleted) fail(std::string(what) + " points to a deleted row of " + at_page(at.page));
        return row;
    }

    // A table's definition: its pages joined (each after the first without its 8-byte header).
    std::vector<uint8_t> definition(uint32_t first) {
        std::vector<uint8_t> out, buffer;
        std::unordered_set<uint32_t> seen;
        for (uint32_t n = first; n != 0;) {
            if (!seen.insert(n).second)
                fail("the table definition at " + at_page(first) + " loops at " + at_page(n));
            pages.read(n, buffer);
            if (buffer[0] != kDefinitionPage)
                fail(at_page(n) + " should hold a table definition (of " + at_page(first) + ") and does not");
            if (jet4 ? false : (buffer[2] != 'V' || buffer[3] != 'C'))
                fail(at_page(n) + ": a table definition without its mark");
            out.insert(out.end(), n == first ? buffer.begin() : buffer.begin() + 8, buffer.end());
            n = u32(buffer.data() + 4);
        }
        return out;
    }

    Table read_definition(uint32_t page, const Text& name) {
        std::vector<uint8_t> d = definition(page);
        auto need = [&](size_t end) {
            if (end > d.size())
                fail("the definition of table '" + to_utf8(name) + "' at " + at_page(page) + " is cut short");
        };
        Table t;
        t.name = name;
        t.page = page;
        size_t at = jet4 ? 16 : 12;  // the row count, then the next automatic number
        need(jet4 ? 63 : 43);
        t.rows = u32(d.data() + at);
        t.next_number = static_cast<int32_t>(u32(d.data() + at + 4));
        size_t base = jet4 ? 40 : 20;  // table_type
        uint16_t columns = u16(d.data() + base + 5);
        uint32_t real_indexes = u32(d.data() + base + 11);
        if (real_indexes > 1000)
            fail("table '" + to_utf8(name) + "' claims " + std::to_string(real_indexes) + " indexes");
        size_t p = (jet4 ? 63 : 43) + static_cast<size_t>(real_indexes) * (jet4 ? 12 : 8);
        size_t width = jet4 ? 25 : 18;
        need(p + static_cast<size_t>(columns) * width);
        for (uint16_t i = 0; i < columns; ++i, p += width) {
            const uint8_t* c = d.data() + p;
            Column col;
            col.type = static_cast<Type>(c[0]);
            if (jet4) {
                col.number = u16(c + 5);
                col.var_index = u16(c + 7);
                col.flags = c[15];
                col.compressed = (c[16] & 0x01) != 0;
                col.fixed_offset = u16(c + 21);
                col.length = u16(c + 23);
            } else {
                col.number = u16(c + 1);
                col.var_index = u16(c + 3);
                if (col.type == Type::Text || col.type == Type::Memo) col.code_page = u16(c + 9);
                col.flags = c[13];
                col.fixed_offset = u16(c + 14);
                col.length = u16(c + 16);
            }
            t.columns.push_back(col);
        }
        for (Column& col : t.columns) {
            size_t len;
            if (jet4) {
                need(p + 2);
                len = u16(d.data() + p);
                p += 2;
            } else {
                need(p + 1);
                len = d[p++];
            }
            need(p + len);
            bool lossy;
            col.name = text(d.data() + p, len, nullptr, lossy);
            p += len;
        }
        std::stable_sort(t.columns.begin(), t.columns.end(),
                         [](const Column& a, const Column& b) { return a.number < b.number; });
        usage_pointer_[page] = u32(d.data() + (jet4 ? 55 : 35));
        return t;
    }
    std::unordered_map<uint32_t, uint32_t> usage_pointer_;

    // The pages a table owns, from its usage map, in page order.
    std::vector<uint32_t> owned_pages(const Table& t) {
        std::vector<uint8_t> buffer, map_page;
        Row row = pointed_row(pointer(usage_pointer_.at(t.page)), buffer,
                              ("the page map of '" + to_utf8(t.name) + "'").c_str());
        const uint8_t* m = buffer.data() + row.start;
        size_t len = row.end - row.start;
        std::vector<uint32_t> out;
        auto bits = [&](const uint8_t* b, size_t n, uint64_t first) {
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 8; ++k)
                    if (b[i] & (1 << k)) {
                        uint64_t pg = first + i * 8 + static_cast<uint64_t>(k);
                        if (pg >= pages.count)
                            fail("the page map of '" + to_utf8(t.name) + "' names page " +
                                 std::to_string(pg) + ", past the file's end");
                        out.push_back(static_cast<uint32_t>(pg));
                    }
        };
        if (len < 1) fail("the page map of '" + to_utf8(t.name) + "' is empty");
        if (m[0] == 0) {
            if (len < 5) fail("the page map of '" + to_utf8(t.name) + "' is cut short");
            bits(m + 5, len - 5, u32(m + 1));
        } else if (m[0] == 1) {
            size_t per_page = (pages.page_size - 4) * 8;
            for (size_t i = 0; 1 + 4 * i + 4 <= len; ++i) {
                uint32_t n = u32(m + 1 + 4 * i);
                if (n == 0) continue;
                pages.read(n, map_page);
                if (map_page[0] != kUsageMapPage) fail(at_page(n) + " should hold a page map and does not");
                bits(map_page.data() + 4, pages.page_size - 4, static_cast<uint64_t>(i) * per_page);
            }
        } else {
            fail("the page map of '" + to_utf8(t.name) + "' has unknown type " + std::to_string(m[0]));
        }
        return out;
    }

    // A long value (Memo, OLE) from its 12-byte header.
    void long_value(const uint8_t* h, std::string& out, const std::string& where, Statistics* stats) {
        uint32_t word = u32(h);
        uint32_t len = word & 0x3FFFFFFF;
        out.clear();
        if (word & 0x80000000) {
            out.assign(reinterpret_cast<const char*>(h + 12), len);  // the caller checked it fits
            return;
        }
        // A value is no longer than the file that holds it.
        if (static_cast<uint64_t>(len) > static_cast<uint64_t>(pages.count) * pages.page_size)
            fail(where + ": a long value claims " + std::to_string(len) + " bytes, more than the file holds");
        if (stats) ++stats->long_values;
        std::vector<uint8_t> buffer;
        Pointer at = pointer(u32(h + 4));
        if (word & 0x40000000) {
            Row row = pointed_row(at, buffer, (where + ": a long value").c_str());
            if (row.end - row.start != len)
                fail(where + ": a long value of " + std::to_string(len) + " bytes has " +
                     std::to_string(row.end - row.start) + " on " + at_page(at.page));
            out.assign(reinterpret_cast<const char*>(buffer.data() + row.start), len);
            return;
        }
        out.reserve(len);
        std::unordered_set<uint64_t> seen;
        while (out.size() < len) {
            if (at.page == 0)
                fail(where + ": a long value's chain ends after " + std::to_string(out.size()) + " of " +
                     std::to_string(len) + " bytes");
            if (!seen.insert((static_cast<uint64_t>(at.page) << 8) | at.row).second)
                fail(where + ": a long value's chain loops at " + at_page(at.page));
            Row row = pointed_row(at, buffer, (where + ": a long value's chain").c_str());
            if (row.end - row.start < 4)
                fail(where + ": a link of a long value's chain is cut short on " + at_page(at.page));
            size_t part = row.end - row.start - 4;
            if (out.size() + part > len)
                fail(where + ": a long value's chain holds more than its " + std::to_string(len) + " bytes");
            out.append(reinterpret_cast<const char*>(buffer.data() + row.start + 4), part);
            at = pointer(u32(buffer.data() + row.start));
        }
    }

    // One row's values in t.columns' order.
    void crack(const Table& t, const uint8_t* r, size_t size, std::vector<Value>& values,
               const std::string& where, Statistics* stats) {
        size_t cw = row_count_width();
        if (size < cw) fail(where + ": the row is cut short");
        size_t row_columns = jet4 ? u16(r) : r[0];
        size_t mask_len = (row_columns + 7) / 8;
        if (mask_len + cw > size) fail(where + ": the row's null mask does not fit it");
        const uint8_t* mask = r + size - mask_len;
        auto present = [&](const Column& c) {
            return c.number < row_columns && (mask[c.number / 8] & (1 << (c.number % 8))) != 0;
        };
        bool has_var =
            std::any_of(t.columns.begin(), t.columns.end(), [](const Column& c) { return !c.fixed(); });
        size_t var_count = 0;
        std::vector<size_t> var_offsets;  // var_count + 1 entries, the last the end of the data
        if (has_var) {
            size_t end = size - mask_len;
            if (jet4) {
                if (end < 2 + cw) fail(where + ": the row's table of variable values does not fit it");
                var_count = u16(r + end - 2);
                if (end < 2 + 2 * (var_count + 1) + cw)
                    fail(where + ": the row's table of variable values does not fit it");
                for (size_t k = 0; k <= var_count; ++k) var_offsets.push_back(u16(r + end - 2 - 2 * (k + 1)));
            } else {
                if (end < 1 + cw) fail(where + ": the row's table of variable values does not fit it");
                var_count = r[end - 1];
                // One jump a 256 bytes of the row, less one where the data ends below the last.
                size_t jumps = (size - 1) / 256;
                size_t table_at = end - 1;  // var_len
                if (table_at < jumps + var_count + 1) fail(where + ": the row's jump table does not fit it");
                if (jumps && (table_at - jumps - 1 - var_count) / 256 < jumps) --jumps;
                if (table_at < jumps + var_count + 1 + cw)
                    fail(where + ": the row's table of variable values does not fit it");
                const uint8_t* jump = r + table_at - jumps;  // jump[jumps-1 - j] is the j-th
                const uint8_t* offsets = jump - (var_count + 1);
                size_t j = 0;
                for (size_t k = 0; k <= var_count; ++k) {
                    while (j < jumps && jump[jumps - 1 - j] <= k) ++j;
                    var_offsets.push_back(offsets[var_count - k] + 256 * j);
                }
            }
            for (size_t k = 0; k <= var_count; ++k)
                if (var_offsets[k] > size || (k && var_offsets[k] < var_offsets[k - 1]))
                    fail(where + ": a variable value's offset lies outside the row");
        }
        values.assign(t.columns.size(), Value());
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns[i];
            Value& v = values[i];
            if (c.type == Type::Boolean) {
                v.kind = Value::Kind::Boolean;
                v.integer = present(c) ? -1 : 0;
                continue;
            }
            if (!present(c)) continue;
            const uint8_t* p;
            size_t n;
            if (c.fixed()) {
                p = r + cw + c.fixed_offset;
                n = c.length;
                if (cw + static_cast<size_t>(c.fixed_offset) + n > size)
                    fail(where + ": column '" + to_utf8(c.name) + "' lies outside the row");
            } else {
                if (c.var_index >= var_count) continue;  // added after the row was written
                p = r + var_offsets[c.var_index];
                n = var_offsets[c.var_index + 1u] - var_offsets[c.var_index];
            }
            auto want = [&](size_t len) {
                if (n < len)
                    fail(where + ": column '" + to_utf8(c.name) + "' holds " + std::to_string(n) +
                         " bytes, not " + std::to_string(len));
            };
            switch (c.type) {
                case Type::Byte:
                    want(1);
                    v.kind = Value::Kind::Byte;
                    v.integer = p[0];
                    break;
                case Type::Integer:
                    want(2);
                    v.kind = Value::Kind::Integer;
                    v.integer = static_cast<int16_t>(u16(p));
                    break;
                case Type::Long:
                    want(4);
                    v.kind = Value::Kind::Long;
                    v.integer = static_cast<int32_t>(u32(p));
                    break;
                case Type::Currency:
                    want(8);
                    v.kind = Value::Kind::Currency;
                    v.integer = static_cast<int64_t>(u64(p));
                    break;
                case Type::Single: {
                    want(4);
                    uint32_t b = u32(p);
                    v.kind = Value::Kind::Single;
                    std::memcpy(&v.single, &b, 4);
                    break;
                }
                case Type::Double:
                case Type::DateTime: {
                    want(8);
                    uint64_t b = u64(p);
                    v.kind = c.type == Type::Double ? Value::Kind::Double : Value::Kind::Date;
                    std::memcpy(&v.real, &b, 8);
                    break;
                }
                case Type::Text: {
                    v.kind = Value::Kind::Text;
                    v.text = text(p, n, &c, v.unrepresentable);
                    break;
                }
                case Type::Memo:
                case Type::OLE: {
                    want(12);
                    uint32_t word = u32(p);
                    if ((word & 0x80000000) && 12 + static_cast<size_t>(word & 0x3FFFFFFF) > n)
                        fail(where + ": column '" + to_utf8(c.name) +
                             "' claims more inline bytes than it holds");
                    long_value(p, v.bytes, where + ", column '" + to_utf8(c.name) + "'", stats);
                    if (c.type == Type::Memo) {
                        v.kind = Value::Kind::Text;
                        v.text = text(reinterpret_cast<const uint8_t*>(v.bytes.data()), v.bytes.size(), &c,
                                      v.unrepresentable);
                        v.bytes.clear();
                    } else {
                        v.kind = Value::Kind::Binary;
                    }
                    break;
                }
                case Type::Binary:
                case Type::Guid:
                case Type::Numeric:
                default:
                    v.kind = Value::Kind::Binary;
                    v.bytes.assign(reinterpret_cast<const char*>(p), n);
                    v.unrepresentable = c.type != Type::Binary;
                    break;
            }
        }
    }

    void rows(const Table& t, const RowSink& sink, Statistics* stats) {
        std::vector<uint32_t> owned = owned_pages(t);
        std::vector<uint8_t> page, target;
        std::vector<Value> values;
        // A moved row's new place is read through its pointer, never on its own.
        std::unordered_set<uint64_t> moved_to;
        std::vector<uint32_t> data_pages;
        for (uint32_t n : owned) {
            pages.read(n, page);
            if (page[0] != kDataPage || u32(page.data() + 4) != t.page) continue;
            data_pages.push_back(n);
            uint32_t count = rows_on(page, n);
            for (uint32_t r = 0; r < count; ++r) {
                Row row = row_of(page, n, count, r);
                if (row.deleted || !row.moved) continue;
                if (row.end - row.start < 4) fail(at_page(n) + ": a moved row's pointer is cut short");
                Pointer to = pointer(u32(page.data() + row.start));
                moved_to.insert((static_cast<uint64_t>(to.page) << 8) | to.row);
            }
        }
        for (uint32_t n : data_pages) {
            pages.read(n, page);
            uint32_t count = rows_on(page, n);
            for (uint32_t r = 0; r < count; ++r) {
                Row row = row_of(page, n, count, r);
                std::string where =
                    "table '" + to_utf8(t.name) + "', " + at_page(n) + " row " + std::to_string(r);
                if (row.deleted) {
                    if (stats) ++stats->deleted_rows;
                    continue;
                }
                if (moved_to.count((static_cast<uint64_t>(n) << 8) | r)) continue;
                if (row.moved) {
                    Pointer to = pointer(u32(page.data() + row.start));
                    Row there = pointed_row(to, target, (where + ": a moved row").c_str());
                    if (there.moved) fail(where + ": a moved row points to another moved row");
                    crack(t, target.data() + there.start, there.end - there.start, values,
                          where + " (moved to " + at_page(to.page) + " row " + std::to_string(to.row) + ")",
                          stats);
                    if (stats) ++stats->moved_rows;
                } else {
                    crack(t, page.data() + row.start, row.end - row.start, values, where, stats);
                }
                if (stats) ++stats->live_rows;
                sink(values);
            }
        }
    }

    void open(const Options& options) {
        uint64_t size = pages.size();
        std::vector<uint8_t> head(4096, 0);
        if (size < 2048 || !pages.read_at(0, head.data(), std::min<uint64_t>(size, 4096)))
            fail("not a Jet database: the file is shorter than one page (" + std::to_string(size) +
                 " bytes)");
        static const char kMagic[] = "Standard Jet DB";
        if (head[0] != 0 || std::memcmp(head.data() + 4, kMagic, sizeof kMagic - 1) != 0)
            fail("not a Jet database: page 0 does not begin as one does");
        uint32_t v = u32(head.data() + 0x14);
        if (v > 1) fail("a Jet database of version code " + std::to_string(v) + ", not Jet 3 or Jet 4");
        jet4 = v == 1;
        version = jet4 ? Version::Jet4 : Version::Jet3;
        pages.page_size = jet4 ? 4096 : 2048;
        if (size % pages.page_size)
            fail("the file is cut short or padded: " + std::to_string(size) +
                 " bytes is not a whole number of " + std::to_string(pages.page_size) + "-byte pages");
        if (size / pages.page_size > 0xFFFFFF)
            fail("the file holds more pages than a Jet database can address");
        pages.count = static_cast<uint32_t>(size / pages.page_size);
        if (pages.count < 3) fail("not a Jet database: it has no catalogue page");
        uint8_t hk[4] = {static_cast<uint8_t>(kHeaderKey), static_cast<uint8_t>(kHeaderKey >> 8),
                         static_cast<uint8_t>(kHeaderKey >> 16), static_cast<uint8_t>(kHeaderKey >> 24)};
        rc4(hk, 4, head.data() + 0x18, jet4 ? 128 : 126);
        pages.key = u32(head.data() + 0x3E);
        uint16_t file_cp = u16(head.data() + 0x3C);
        code_page_given = !options.code_page.empty();
        code_page = code_page_given ? options.code_page : code_page_name(file_cp ? file_cp : 936);
        if (!known_code_page(code_page)) {
            if (code_page_given) fail("unknown code page '" + code_page + "'");
            code_page = code_page_name(936);
        }
        Table catalogue = read_definition(2, u"MSysObjects");
        int id = catalogue.column(u"Id"), name = catalogue.column(u"Name"), type = catalogue.column(u"Type"),
            flags = catalogue.column(u"Flags");
        if (id < 0 || name < 0 || type < 0) fail("the catalogue at page 2 lacks its Id, Name or Type column");
        std::vector<std::pair<Text, std::pair<uint32_t, uint32_t>>> found;
        rows(
            catalogue,
            [&](std::span<const Value> r) {
                if (r[static_cast<size_t>(type)].is_null() ||
                    (r[static_cast<size_t>(type)].integer & 0x7FFF) != 1)
                    return;
                if (r[static_cast<size_t>(id)].is_null() || r[static_cast<size_t>(name)].is_null()) return;
                uint32_t f = flags >= 0 && !r[static_cast<size_t>(flags)].is_null()
                                 ? static_cast<uint32_t>(r[static_cast<size_t>(flags)].integer)
                                 : 0;
                found.push_back(
                    {r[static_cast<size_t>(name)].text,
                     {static_cast<uint32_t>(r[static_cast<size_t>(id)].integer) & 0x00FFFFFF, f}});
            },
            nullptr);
        std::unordered_set<uint32_t> defined;
        for (auto& [table_name, at] : found) {
            if (at.first == 2) {
                catalogue.catalogue_flags = at.second;
                continue;
            }
            if (!defined.insert(at.first).second)
                fail("the catalogue names " + at_page(at.first) + " for two tables");
            const bool system = (at.second & 0x80000002) != 0;
            Table t;
            try {
                t = read_definition(at.first, table_name);
            } catch (const FormatError&) {
                // The engine's own tables (queries, rights, relations) are not the system
                // database's; one that this reader cannot take is left out, not the file.
                if (system) continue;
                throw;
            }
            t.catalogue_flags = at.second;
            t.system = system;
            tables.push_back(std::move(t));
        }
        catalogue.system = true;
        tables.insert(tables.begin(), std::move(catalogue));
    }
};

File::File(const std::filesystem::path& path, Options options) : impl_(std::make_unique<Impl>(path)) {
    impl_->open(options);
}
File::File(std::string bytes, Options options) : impl_(std::make_unique<Impl>(std::move(bytes))) {
    impl_->open(options);
}
File::~File() = default;

Version File::version() const {
    return impl_->version;
}
bool File::encrypted() const {
    return impl_->pages.key != 0;
}
uint32_t File::page_size() const {
    return impl_->pages.page_size;
}
uint32_t File::page_count() const {
    return impl_->pages.count;
}
const std::string& File::code_page() const {
    return impl_->code_page;
}
const std::vector<Table>& File::tables() const {
    return impl_->tables;
}
const Table* File::find(TextView name) const {
    for (const Table& t : impl_->tables)
        if (same_name(t.name, name)) return &t;
    return nullptr;
}
void File::rows(const Table& t, const RowSink& row, Statistics* stats) const {
    impl_->rows(t, row, stats);
}

}  // namespace tallyra::jet
