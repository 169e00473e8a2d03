/*
 * Builds a Jet 3 or Jet 4 database in memory as equally sized pages and returns them joined, or
 * saves them to a file. The small value constructors supply the cells; Writer::write drives the
 * rest in a fixed order: reserve definition pages, encode rows, make usage maps, write
 * definitions, place the gathered rows, write the header, encrypt. The order matters because later
 * parts store page numbers handed out by earlier ones. Rows are held in PageRows lists until the
 * end, while long values met during row encoding go to the shared data_pages_ list.
 */
#include "support/jet_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tallyra::jet_writer {

// A default-built Value stands for null; encode_row falls back on the same one for columns a row
// gives no value for.
Value null() {
    return Value();
}
// True is held as -1, though encode_row only tests for non-zero and stores a single mask bit.
Value boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Boolean;
    v.integer = b ? -1 : 0;
    return v;
}
namespace {
// Kinds held as whole numbers share the 64-bit integer field; encode_row cuts it down to the width
// of the column, so the column's type and not the value's kind decides the bytes written.
Value integral(Value::Kind k, int64_t i) {
    Value v;
    v.kind = k;
    v.integer = i;
    return v;
}
}  // namespace
Value byte(uint8_t b) {
    return integral(Value::Kind::Byte, b);
}
Value integer(int16_t i) {
    return integral(Value::Kind::Integer, i);
}
Value long_(int32_t i) {
    return integral(Value::Kind::Long, i);
}
Value currency(int64_t i) {
    return integral(Value::Kind::Currency, i);
}
Value single(float f) {
    Value v;
    v.kind = Value::Kind::Single;
    v.single = f;
    return v;
}
Value double_(double d) {
    Value v;
    v.kind = Value::Kind::Double;
    v.real = d;
    return v;
}
// A date travels in the same field as a double, and encode_row writes both through one branch;
// only the kind differs.
Value date(double d) {
    Value v = double_(d);
    v.kind = Value::Kind::Date;
    return v;
}
Value text(std::u16string t) {
    Value v;
    v.kind = Value::Kind::Text;
    v.text = std::move(t);
    return v;
}
Value text8(const std::string& s) {
    return text(from_utf8(s));
}
Value binary(std::string b) {
    Value v;
    v.kind = Value::Kind::Binary;
    v.bytes = std::move(b);
    return v;
}

namespace {

// Appends the low byte first, whatever the byte order of the machine: 0x1234 becomes 34 12. The
// wider forms are built on this one, so they keep the same order.
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v));
    put16(s, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}
// Overwrites bytes already there instead of appending, for fields whose place in a page is fixed
// or whose value is known late. The caller must have two bytes of room at p.
void set16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
    set16(p, static_cast<uint16_t>(v));
    set16(p + 2, static_cast<uint16_t>(v >> 16));
}

using jet::rc4;

// Decides which half of a row a column lives in. layout, encode_row and write_definition all ask
// this function, so a type moved from one group to the other changes the stored row and its
// definition together.
bool fixed_type(Type t) {
    switch (t) {
        case Type::Text:
        case Type::Memo:
        case Type::OLE:
        case Type::Binary:
        case Type::Numeric:
            return false;
        default:
            return true;
    }
}
// Bytes taken in the fixed part of a row. Boolean takes none because its value is its bit in the
// mask. The default also catches variable types, so callers ask fixed_type first.
uint16_t fixed_length(Type t) {
    switch (t) {
        case Type::Boolean:
            return 0;
        case Type::Byte:
            return 1;
        case Type::Integer:
            return 2;
        case Type::Long:
        case Type::Single:
            return 4;
        case Type::Guid:
            return 16;
        default:
            return 8;
    }
}

struct Pointer {
    uint32_t page;
    uint32_t row;
    // Packs the page into the upper 24 bits and the row into the low 8: page 300, row 5 gives 300
    // * 256 + 5 = 76805. A row number above 255 would spill into the page, which the row limit in
    // add prevents.
    uint32_t word() const { return (page << 8) | row; }
};

// Rows gathered for a page, placed from its end when the file is put together.
struct PageRows {
    // Index into Writer::pages_, reserved when the list entry is made, so pointers to its rows can
    // be handed out before the page is filled.
    uint32_t number;
    std::string tdef;  // four bytes: the owning definition's page, or "LVAL"
    std::vector<std::pair<std::string, uint16_t>> rows;  // bytes, offset flags
    size_t used = 0;
};

// Holds the state of one file being built. Pages and row lists pile up in the members and are not
// reset, so a Writer serves for one call of write.
class Writer {
  public:
    explicit Writer(const Options& o)
        : o_(o), jet4_(o.version == jet::Version::Jet4), ps_(jet4_ ? 4096 : 2048) {}

    std::string write(const std::vector<Table>& user_tables) {
        pages_.resize(2, std::vector<uint8_t>(ps_, 0));  // the definition page; page 1 is the first map page
        // The four zero bytes match the owner usage_map passes to add, so map rows fill page 1
        // first and take a new page once it is full.
        map_pages_.push_back(PageRows{1, std::string(4, '\0'), {}, 0});
        // The catalogue's definition on page 2, every table's after it.
        Table catalogue{"MSysObjects",
                        {{"Id", Type::Long},
                         {"ParentId", Type::Long},
                         {"Name", Type::Text, 128},
                         {"Type", Type::Integer},
                         {"Flags", Type::Long},
                         {"LvProp", Type::OLE}},
                        {},
                        0,
                        true};
        // Index 0 is the catalogue and user table i is at i + 1; tdef, owned and maps follow the
        // same numbering. The pointer to catalogue stays good while rows are added to it below.
        std::vector<const Table*> all{&catalogue};
        for (const Table& t : user_tables) all.push_back(&t);
        // Definition pages are reserved before a row is encoded, since catalogue rows and data
        // pages carry their numbers. With two user tables the catalogue gets page 2 and the tables
        // get 3 and 4.
        std::vector<uint32_t> tdef;
        for (size_t i = 0; i < all.size(); ++i) tdef.push_back(new_page());
        // Five values for six columns: the missing LvProp is encoded as null.
        catalogue.rows.push_back({{long_(2), long_(0), text8("MSysObjects"), integer(1),
                                   long_(static_cast<int32_t>(0x80000002u))}});
        for (size_t i = 0; i < user_tables.size(); ++i)
            catalogue.rows.push_back(
                {{long_(static_cast<int32_t>(tdef[i + 1])), long_(0x0F000001), text8(user_tables[i].name),
                  integer(1), long_(user_tables[i].system ? static_cast<int32_t>(0x80000002u) : 0)}});
        std::vector<std::vector<uint32_t>> owned(all.size());
        // Encoding rows also hands out the pages for data and long values, so the catalogue must
        // have its rows complete by now.
        for (size_t i = 0; i < all.size(); ++i) owned[i] = write_rows(*all[i], tdef[i]);
        // Maps come after the rows, whose pages they list, and before the definitions, which store
        // pointers to them.
        std::vector<Pointer> maps;
        for (auto& o : owned) maps.push_back(usage_map(o));
        for (size_t i = 0; i < all.size(); ++i) write_definition(*all[i], tdef[i], maps[i]);
        // Placing waits until here because the lists may still gain rows up to the last usage map.
        for (auto& p : data_pages_) place(p);
        for (auto& p : map_pages_) place(p);
        header();
        // Encryption comes after the pages are filled, as it works on them in place. The page
        // number is mixed into the key, so equal pages come out different. Page 0 is left out: it
        // holds the key a reader needs for the others.
        if (o_.key)
            for (uint32_t n = 1; n < pages_.size(); ++n) {
                uint32_t k = o_.key ^ n;
                uint8_t b[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                                static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 24)};
                rc4(b, 4, pages_[n].data(), ps_);
            }
        std::string out;
        out.reserve(pages_.size() * ps_);
        for (auto& p : pages_) out.append(reinterpret_cast<const char*>(p.data()), p.size());
        return out;
    }

  private:
    size_t header_size() const { return jet4_ ? 14 : 10; }
    // An empty page must take the row and its two-byte slot: 4096 - 14 - 2 = 4080 bytes in Jet 4,
    // 2048 - 10 - 2 = 2036 in Jet 3.
    size_t capacity() const { return ps_ - header_size() - 2; }  // the largest row a page takes

    // Returns the number of a new zeroed page at the end of the file. Growing pages_ can move its
    // elements, so take references into it again after this call.
    uint32_t new_page() {
        pages_.emplace_back(ps_, 0);
        return static_cast<uint32_t>(pages_.size() - 1);
    }

    std::string tdef_bytes(uint32_t page) const {
        std::string s;
        put32(s, page);
        return s;
    }

    // Adds a row to the last page of list (a new one where it does not fit).
    Pointer add(std::vector<PageRows>& list, const std::string& tdef, std::string row, uint16_t flags = 0) {
        if (row.size() > capacity()) throw std::logic_error("a row larger than a page");
        // The owner check keeps rows of different owners apart: data_pages_ may end with a table's
        // own page when the next long value arrives. The limit of 255 rows keeps row numbers at
        // 254 or below, within the low byte of a Pointer.
        if (list.empty() || list.back().tdef != tdef ||
            list.back().used + row.size() + 2 > ps_ - header_size() || list.back().rows.size() >= 255)
            list.push_back(PageRows{new_page(), tdef, {}, 0});
        PageRows& p = list.back();
        // The two extra bytes are the row's slot, which place writes after the page header.
        p.used += row.size() + 2;
        p.rows.emplace_back(std::move(row), flags);
        return {p.number, static_cast<uint32_t>(p.rows.size() - 1)};
    }

    // Writes one gathered page: rows fill it from the end downwards while their slots grow up from
    // the header. In Jet 4, rows of 100 and 50 bytes land at 3996 and 3946, with slots at 14 and
    // 16, leaving 3946 - 18 = 3928 bytes free. No page is added here, so the raw pointer holds.
    void place(const PageRows& p) {
        uint8_t* page = pages_[p.number].data();
        page[0] = 0x01;
        page[1] = 0x01;
        std::memcpy(page + 4, p.tdef.data(), 4);
        size_t count_at = jet4_ ? 12 : 8;
        set16(page + count_at, static_cast<uint16_t>(p.rows.size()));
        size_t end = ps_;
        for (size_t r = 0; r < p.rows.size(); ++r) {
            const std::string& bytes = p.rows[r].first;
            end -= bytes.size();
            std::memcpy(page + end, bytes.data(), bytes.size());
            // Offsets reach at most 4096, so the flags 0x4000 and 0x8000 share the word without
            // touching them.
            set16(page + count_at + 2 + 2 * r, static_cast<uint16_t>(end | p.rows[r].second));
        }
        set16(page + 2, static_cast<uint16_t>(end - (count_at + 2 + 2 * p.rows.size())));
    }

    // Turns a value into the bytes stored for Text and Memo columns. Jet 3 uses the code page from
    // the options and throws on text it cannot hold; Jet 4 writes UTF-16 low byte first, or the
    // compressed form where that is strictly shorter.
    std::string encode_text(const Column& c, const Value& v) const {
        if (!v.bytes.empty()) return v.bytes;  // a test's own bytes, as they are
        const std::u16string& t = v.text;
        if (!jet4_) {
            std::string out;
            if (!encode_code_page(t, o_.text_code_page, out))
                throw std::logic_error("text not in the code page");
            return out;
        }
        std::string plain;
        for (char16_t ch : t) put16(plain, ch);
        if (!c.compressed || t.empty()) return plain;
        // The two-byte mark tells the reader the text is compressed. It then starts with one byte
        // a character, and a zero byte switches between one and two bytes.
        std::string packed = "\xFF\xFE";
        bool one = true;
        for (char16_t ch : t) {
            if ((ch & 0xFF) == 0) return plain;  // its low byte would read as a switch
            bool fits = ch <= 0xFF;
            // A switch is written only where the width changes. Four Latin letters followed by
            // U+0416 take 2 + 4 + 1 + 2 = 9 bytes against 10 plain.
            if (fits != one) {
                packed += '\0';
                one = fits;
            }
            if (one)
                packed += static_cast<char>(ch);
            else
                put16(packed, ch);
        }
        // The mark must pay for itself: three Latin letters take 5 bytes against 6 and are packed,
        // while two take 4 against 4 and stay plain.
        return packed.size() < plain.size() ? packed : plain;
    }

    // A long value's twelve-byte header, its data written where placement says.
    std::string long_value(const std::string& data, Placement placement, size_t row_so_far) {
        std::string h;
        uint32_t len = static_cast<uint32_t>(data.size());
        // Both callers pass the size of the row's fixed part as row_so_far, so other variable
        // values do not count towards the 200.
        if (placement == Placement::Auto)
            placement = data.size() <= 64 && row_so_far + data.size() < 200 ? Placement::Inline
                        : data.size() <= capacity()                         ? Placement::OnePage
                                                                            : Placement::Chain;
        // The top bit marks data that follows the header in the row itself. A forced Inline is not
        // measured here; add throws if the finished row is too large for a page.
        if (placement == Placement::Inline) {
            put32(h, len | 0x80000000u);
            put32(h, 0);
            put32(h, 0);
            return h + data;
        }
        // The header points to a row that holds the whole value. Forcing this on data above
        // capacity makes add throw.
        if (placement == Placement::OnePage) {
            Pointer at = add(data_pages_, "LVAL", data);
            put32(h, len | 0x40000000u);
            put32(h, at.word());
            put32(h, 0);
            return h;
        }
        // A chain: each link's next pointer first, written last to first.
        size_t part = capacity() - 4;
        // Four bytes of every link go to the next pointer, so a Jet 4 part is 4076 bytes: 10000
        // bytes split into 4076, 4076 and 1848.
        std::vector<std::string> parts;
        for (size_t at = 0; at < data.size(); at += part) parts.push_back(data.substr(at, part));
        // An empty value still gets one link, so the header points to a real row.
        if (parts.empty()) parts.emplace_back();
        uint32_t next = 0;
        // Going backwards, the address of the following link is known when a link is written. The
        // last link carries 0, the end of the chain, and next finishes as the address of the
        // first.
        for (size_t i = parts.size(); i-- > 0;) {
            std::string link;
            put32(link, next);
            next = add(data_pages_, "LVAL", link + parts[i]).word();
        }
        // Neither flag bit is set for a chain: the plain length is what tells it from the other
        // two forms.
        put32(h, len);
        put32(h, next);
        put32(h, 0);
        return h;
    }

    // Where each column's value goes in a row, indexed like Table::columns. A column has a
    // meaningful entry in one of the two vectors and 0 in the other. Long, Text, Boolean, Double
    // give fixed offsets 0, 0, 4, 4, a fixed size of 12 and one variable column.
    struct Layout {
        std::vector<uint16_t> fixed_offset, var_index;
        uint16_t fixed_size = 0, var_count = 0;
    };
    Layout layout(const Table& t) const {
        Layout l;
        for (const Column& c : t.columns) {
            l.fixed_offset.push_back(0);
            l.var_index.push_back(0);
            if (fixed_type(c.type)) {
                l.fixed_offset.back() = l.fixed_size;
                l.fixed_size = static_cast<uint16_t>(l.fixed_size + fixed_length(c.type));
            } else {
                l.var_index.back() = l.var_count++;
            }
        }
        return l;
    }

    // Builds a row as column count, fixed part, variable values, their offsets and count, then the
    // mask. Long values are stored through long_value on the way, so this call may add pages to
    // the file.
    std::string encode_row(const Table& t, const Layout& l, const Row& row) {
        size_t n = t.columns.size();
        std::string fixed(l.fixed_size, '\0');
        std::vector<uint8_t> mask((n + 7) / 8, 0);
        std::vector<std::string> var(l.var_count);
        for (size_t i = 0; i < n; ++i) {
            const Column& c = t.columns[i];
            const Value& v = i < row.values.size() ? row.values[i] : Value();
            // For a Boolean the mask bit is the value itself; for other types a set bit means not
            // null. The continue keeps it out of the fixed part, where it has no bytes.
            if (c.type == Type::Boolean) {
                if (v.integer) mask[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
                continue;
            }
            // A null leaves its bit clear. Its fixed bytes stay zero, or its variable value stays
            // empty, so the positions of other columns do not shift.
            if (v.is_null()) continue;
            mask[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
            std::string b;
            switch (c.type) {
                case Type::Byte:
                    b += static_cast<char>(v.integer);
                    break;
                case Type::Integer:
                    put16(b, static_cast<uint16_t>(v.integer));
                    break;
                case Type::Long:
                    put32(b, static_cast<uint32_t>(v.integer));
                    break;
                case Type::Currency:
                    put64(b, static_cast<uint64_t>(v.integer));
                    break;
                case Type::Single: {
                    uint32_t bits;
                    std::memcpy(&bits, &v.single, 4);
                    put32(b, bits);
                    break;
                }
                case Type::Double:
                case Type::DateTime: {
                    uint64_t bits;
                    std::memcpy(&bits, &v.real, 8);
                    put64(b, bits);
                    break;
                }
                case Type::Guid:
                    b = v.bytes;
                    b.resize(16, '\0');
                    break;
                case Type::Text:
                    b = encode_text(c, v);
                    break;
                case Type::Memo: {
                    // Despite its name the copy keeps the compressed flag, so memo text is packed
                    // under the same rule as Text.
                    Column plain = c;
                    b = long_value(encode_text(plain, v), row.placement, fixed.size());
                    break;
                }
                case Type::OLE:
                    b = long_value(v.bytes, row.placement, fixed.size());
                    break;
                default:
                    b = v.bytes;
                    break;
            }
            // The bytes built above must be exactly fixed_length long for a fixed type, or they
            // would run over the next column.
            if (fixed_type(c.type))
                std::memcpy(fixed.data() + l.fixed_offset[i], b.data(), b.size());
            else
                var[l.var_index[i]] = std::move(b);
        }
        std::string r;
        if (jet4_)
            put16(r, static_cast<uint16_t>(n));
        else
            r += static_cast<char>(n);
        r += fixed;
        std::vector<size_t> offsets;
        // Offsets count from the start of the row, the column count included. In Jet 4, with 4
        // fixed bytes and one variable value of 5, they are 6 and the end, 11.
        for (auto& v : var) {
            offsets.push_back(r.size());
            r += v;
        }
        offsets.push_back(r.size());  // the end of the data
        std::string tail;
        if (jet4_) {
            if (l.var_count) {
                // Written end first and followed by the count, so a reader can work backwards from
                // the mask: the example above gives 11, 6, 1.
                for (size_t k = offsets.size(); k-- > 0;) put16(tail, static_cast<uint16_t>(offsets[k]));
                put16(tail, l.var_count);
            }
        } else if (l.var_count) {
            // The jump table: as many entries as the reader will count for the row's size.
            size_t m = mask.size(), v = l.var_count, base = r.size() + (v + 1) + 1 + m, jumps = 0;
            // The table's size depends on the row's, which includes the table, so sizes are tried
            // from 0 until the count agrees. With one variable column and a one-byte mask, 300
            // bytes before the tail need one entry, while 254 need none: the total is 258, but the
            // correction on the data's end takes the count back to 0.
            for (;; ++jumps) {
                size_t size = base + jumps, counted = (size - 1) / 256;
                size_t table_at = size - m - 1;
                if (counted && (table_at - counted - 1 - v) / 256 < counted) --counted;
                if (counted == jumps) break;
                if (jumps > 64) throw std::logic_error("no jump table fits the row");
            }
            // Jet 3 offsets keep only their low byte; entry j names the first offset at or past
            // 256 * (j + 1), and 0xFF means there is none. Offsets 5 and 300 are stored as 5 and
            // 44, with a single entry of 1, as the second offset passes 256.
            std::vector<uint8_t> jump(jumps, 0xFF);
            for (size_t j = 0; j < jumps; ++j)
                for (size_t k = 0; k < offsets.size(); ++k)
                    if (offsets[k] >= 256 * (j + 1)) {
                        jump[j] = static_cast<uint8_t>(k);
                        break;
                    }
            for (size_t k = offsets.size(); k-- > 0;) tail += static_cast<char>(offsets[k] & 0xFF);
            for (size_t j = jumps; j-- > 0;) tail += static_cast<char>(jump[j]);
            tail += static_cast<char>(v);
        }
        r += tail;
        r.append(reinterpret_cast<const char*>(mask.data()), mask.size());
        return r;
    }

    // The table's rows on data pages of its own; answers the pages it owns.
    std::vector<uint32_t> write_rows(const Table& t, uint32_t tdef) {
        Layout l = layout(t);
        // The rows that keep their place and the rows moved elsewhere fill separate lists, so that
        // the map can leave out the pages of the second.
        std::vector<PageRows> mine, moved;
        std::string owner = tdef_bytes(tdef);
        for (const Row& row : t.rows) {
            std::string bytes = encode_row(t, l, row);
            if (row.moved) {
                // The row lives on a page of its own, outside the table's map; its slot points there.
                Pointer there = add(moved, owner, bytes);
                std::string link;
                put32(link, there.word());
                add(mine, owner, link, 0x4000);
            } else {
                add(mine, owner, bytes, row.deleted ? 0x8000 : 0);
            }
        }
        // Page numbers only grow, so this list is ascending, as usage_map needs. Long values may
        // take pages in between, so it can have gaps.
        std::vector<uint32_t> owned;
        for (auto& p : mine) owned.push_back(p.number);
        for (auto* list : {&mine, &moved})
            for (auto& p : *list) data_pages_.push_back(std::move(p));
        return owned;
    }

    // Records the pages a table owns and returns where the record lies. It takes the first and
    // last entries of owned as the lowest and highest page.
    Pointer usage_map(const std::vector<uint32_t>& owned) {
        std::string row;
        uint32_t first = owned.empty() ? 0 : owned.front(), last = owned.empty() ? 0 : owned.back();
        // A narrow span is kept as a bitmap in the row, counted from the first page. Pages 5, 7
        // and 14 give start 5 and bytes 0x05, 0x02. A table without rows gets start 0 and one zero
        // byte.
        if (last - first < 8u * 512) {
            row += '\0';
            put32(row, first);
            std::string bits(owned.empty() ? 1 : (last - first) / 8 + 1, '\0');
            for (uint32_t n : owned) bits[(n - first) / 8] |= static_cast<char>(1 << ((n - first) % 8));
            row += bits;
        } else {
            row += '\x01';
            // A wide span uses separate bitmap pages, each covering (4096 - 4) * 8 = 32736 pages
            // in Jet 4. Page 40000 falls in slot 1 at bit 7264, which is bit 0 of byte 912.
            size_t per = (ps_ - 4) * 8;
            std::map<size_t, uint32_t> map_of;
            for (uint32_t n : owned) {
                auto [it, fresh] = map_of.try_emplace(n / per, 0);
                if (fresh) {
                    it->second = new_page();
                    pages_[it->second][0] = 0x05;
                    pages_[it->second][1] = 0x01;
                }
                pages_[it->second][4 + (n % per) / 8] |= static_cast<uint8_t>(1 << (n % 8));
            }
            // Slots are found by position, so a stretch without owned pages still needs one,
            // holding 0.
            size_t slots = map_of.empty() ? 1 : map_of.rbegin()->first + 1;
            for (size_t i = 0; i < slots; ++i) put32(row, map_of.count(i) ? map_of[i] : 0);
        }
        return add(map_pages_, std::string(4, '\0'), row);
    }

    // Writes a table's definition into the page reserved for it. Sizes and column positions come
    // from the same layout that encode_row used, which keeps the definition and the stored rows in
    // step.
    void write_definition(const Table& t, uint32_t page, Pointer map) {
        Layout l = layout(t);
        std::string d;
        d += '\x02';
        d += '\x01';
        if (jet4_)
            put16(d, 0);
        else
            d += "VC";
        put32(d, 0);  // no next page
        put32(d, 0);  // the definition's length, below
        if (jet4_) put32(d, 0);
        uint32_t live = 0;
        int32_t highest = 0;
        // If several columns are marked autonumber, the last one sets the counter.
        int auto_column = -1;
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].autonumber) auto_column = static_cast<int>(i);
        for (const Row& r : t.rows) {
            if (r.deleted) continue;
            ++live;
            if (auto_column >= 0 && static_cast<size_t>(auto_column) < r.values.size() &&
                !r.values[static_cast<size_t>(auto_column)].is_null())
                highest = std::max(highest,
                                   static_cast<int32_t>(r.values[static_cast<size_t>(auto_column)].integer));
        }
        put32(d, live);
        // A number given by the test wins. Otherwise live rows with 3 and 7 and a deleted row with
        // 9 give 8; an autonumber column without live values gives 1, as highest starts at 0.
        put32(d, static_cast<uint32_t>(t.next_number ? t.next_number : (auto_column >= 0 ? highest + 1 : 0)));
        if (jet4_) {
            d += '\x01';
            d.append(3, '\0');
            put32(d, 0);
            d.append(8, '\0');
        }
        d += t.system ? '\x53' : '\x4e';
        put16(d, static_cast<uint16_t>(t.columns.size()));
        put16(d, l.var_count);
        put16(d, static_cast<uint16_t>(t.columns.size()));
        put32(d, 0);  // no indexes
        put32(d, 0);
        put32(d, map.word());
        put32(d, map.word());
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns[i];
            bool fixed = fixed_type(c.type);
            // Bit 0x01 marks a fixed column and must agree with layout, and 0x04 an automatic
            // number; 0x02 is set whatever the column.
            uint8_t flags = static_cast<uint8_t>((fixed ? 0x01 : 0) | 0x02 | (c.autonumber ? 0x04 : 0));
            // The length is in bytes, so Jet 4 text doubles its characters: 128 becomes 256, and
            // the default 255 becomes 510. In Jet 3 they stay 128 and 255.
            uint16_t len = fixed ? fixed_length(c.type)
                           : c.type == Type::Text
                               ? static_cast<uint16_t>((c.length ? c.length : 255) * (jet4_ ? 2 : 1))
                           : c.type == Type::Binary ? 255
                                                    : 0;
            d += static_cast<char>(c.type);
            if (jet4_) put32(d, 0);
            put16(d, static_cast<uint16_t>(i));
            put16(d, l.var_index[i]);
            put16(d, static_cast<uint16_t>(i));
            if (jet4_) {
                put16(d, c.type == Type::Text || c.type == Type::Memo ? 0x409 : 0);
                put16(d, 0);
                d += static_cast<char>(flags);
                d +=
                    static_cast<char>((c.type == Type::Text || c.type == Type::Memo) && c.compressed ? 1 : 0);
                put32(d, 0);
            } else {
                put16(d, 0x409);
                put16(d, c.type == Type::Text || c.type == Type::Memo ? o_.code_page : 0);
                put16(d, 0);
                d += static_cast<char>(flags);
            }
            put16(d, l.fixed_offset[i]);
            put16(d, len);
        }
        // Names follow the whole run of column entries, in the same order. The length before a
        // name counts bytes, not characters: two bytes of length in Jet 4, one in Jet 3.
        for (const Column& c : t.columns) {
            if (jet4_) {
                std::u16string n = from_utf8(c.name);
                put16(d, static_cast<uint16_t>(n.size() * 2));
                for (char16_t ch : n) put16(d, ch);
            } else {
                d += static_cast<char>(c.name.size());
                d += c.name;
            }
        }
        put16(d, 0xFFFF);
        if (d.size() > ps_) throw std::logic_error("a table definition larger than a page");
        // The length can be filled in only now that the text is complete. It leaves out the 8
        // bytes that stand before the length field.
        set32(reinterpret_cast<uint8_t*>(d.data()) + 8, static_cast<uint32_t>(d.size() - 8));
        std::memcpy(pages_[page].data(), d.data(), d.size());
        if (jet4_) set16(pages_[page].data() + 2, static_cast<uint16_t>(ps_ - d.size() - 8));
    }

    // Fills page 0. The code page and key lie inside the range masked at the end, so they must be
    // written before it; the version at 0x14 lies before that range and stays readable.
    void header() {
        uint8_t* p = pages_[0].data();
        p[1] = 0x01;
        // Sixteen bytes take the closing zero of the fifteen-letter name along.
        std::memcpy(p + 4, "Standard Jet DB", 16);
        set32(p + 0x14, jet4_ ? 1 : 0);
        set16(p + 0x3C, o_.code_page);
        set32(p + 0x3E, o_.key);
        uint32_t k = 0x6b39dac7;
        uint8_t b[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                        static_cast<uint8_t>(k >> 24)};
        // This key is the same for every file and does not depend on the options, so a reader can
        // unmask the header first and find the page key in it.
        rc4(b, 4, p + 0x18, jet4_ ? 128 : 126);
    }

    Options o_;
    bool jet4_;
    size_t ps_;
    // A page's number is its index here, and the order is that of the finished file.
    std::vector<std::vector<uint8_t>> pages_;
    std::vector<PageRows> data_pages_, map_pages_;
};

}  // namespace

// A fresh Writer for each call, so files do not share pages or rows.
std::string write(const std::vector<Table>& tables, const Options& options) {
    return Writer(options).write(tables);
}

// The content is built before the file is opened, so a table that cannot be encoded throws without
// touching an existing file.
void write_file(const std::filesystem::path& path, const std::vector<Table>& tables, const Options& options) {
    std::string bytes = write(tables, options);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one check after the
    // flush catches those too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tallyra::jet_writer
