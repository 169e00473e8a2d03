#include "xlsx.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "tallyra/error.hpp"

namespace tallyra::workbook {

namespace {

constexpr int32_t kInvalidFormat = 321;  // the run time's "Invalid file format"
constexpr int32_t kMaxRow = 1048576, kMaxCol = 16384;

// What a file may hold, whatever it declares: limits no real workbook meets, so that a crafted
// one is refused before it takes the memory or the time it asks for.
constexpr uint64_t kMaxPartBytes = 128ull << 20;  // a part, unpacked
constexpr size_t kMaxElements = 4'000'000;        // elements of a part read whole (not the sheet)
constexpr size_t kMaxStoredCells = 4'000'000;     // cells with content on the sheet
constexpr size_t kMaxCellText = 128ull << 20;     // their texts together, a shared string once

[[noreturn]] void bad_file(const std::string& name, const std::string& why) {
    raise(kInvalidFormat, u"Tallyra.Workbook",
          from_utf8("'" + name + "' is not a spreadsheet file that can be read: " + why));
}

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
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0),
                                                             zip_fclose);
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
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '<')) > kMaxElements)
            bad_file(name_,
                     "the part " + path + " holds more than " + std::to_string(kMaxElements) + " elements");
        pugi::xml_document doc;
        auto result = doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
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
std::string_view local(const char* qualified) {
    std::string_view n(qualified);
    size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

// An attribute by local name (r:id, id, ...).
const char* attribute(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (local(a.name()) == name) return a.value();
    return nullptr;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A relationship target, resolved against the folder of the part that names it.
std::string resolve(const std::string& folder, const std::string& target) {
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    std::stringstream in(joined);
    for (std::string p; std::getline(in, p, '/');) {
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Relationship id or type suffix -> resolved target, from the rels part of a part.
std::map<std::string, std::string> relationships(const Package& pkg, const std::string& of_part, bool by_type) {
    std::string folder = folder_of(of_part);
    std::string rels = folder + "_rels/" + of_part.substr(folder.size()) + ".rels";
    std::map<std::string, std::string> out;
    if (!pkg.has(rels)) return out;
    std::string text;
    pugi::xml_document doc = pkg.xml(rels, text);
    for (pugi::xml_node r = doc.first_child().first_child(); r; r = r.next_sibling()) {
        if (local(r.name()) != "Relationship") continue;
        std::string type = r.attribute("Type").value(), target = r.attribute("Target").value();
        if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
        std::string key = by_type ? type.substr(type.rfind('/') + 1) : std::string(r.attribute("Id").value());
        out.emplace(key, resolve(folder, target));
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A text with the format's character escapes replaced: _xHHHH_ is the UTF-16 unit HHHH (a
// carriage return, a control character, half of a pair), _x005F_ an underscore that would
// otherwise begin one. A unit that pairs with nothing becomes U+FFFD.
std::string unescape_text(std::string_view t) {
    if (t.find("_x") == std::string_view::npos) return std::string(t);
    auto escape_at = [&](size_t i) -> int {
        if (i + 7 > t.size() || t[i] != '_' || t[i + 1] != 'x' || t[i + 6] != '_') return -1;
        int v = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            int d = hex_digit(t[k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    Text units;
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        int unit = escape_at(i);
        if (unit < 0) {
            size_t next = t.find("_x", i + 1);
            if (next == std::string_view::npos) next = t.size();
            if (!units.empty()) out += to_utf8(units), units.clear();
            out.append(t.substr(i, next - i));
            i = next;
            continue;
        }
        units += static_cast<char16_t>(unit);
        i += 7;
    }
    if (!units.empty()) out += to_utf8(units);
    return out;
}

// The text of a shared or inline string: its <t>, or the <t> of each run; phonetic runs left out.
std::string string_item(pugi::xml_node si) {
    std::string out;
    for (pugi::xml_node n = si.first_child(); n; n = n.next_sibling()) {
        std::string_view name = local(n.name());
        if (name == "t")
            out += n.text().get();
        else if (name == "r")
            out += child(n, "t").text().get();
    }
    return unescape_text(out);
}

int32_t column_number(std::string_view letters) {
    int32_t col = 0;
    for (char c : letters) col = col * 26 + (ascii_upper(c) - 'A' + 1);
    return col;
}

std::string column_letters(int32_t col) {
    std::string out;
    for (; col > 0; col = (col - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    return out;
}

bool is_word_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

bool parse_cell_ref(std::string_view text, int32_t& row, int32_t& col) {
    size_t i = 0;
    while (i < text.size() && ascii_letter(text[i])) ++i;
    if (i == 0 || i > 3 || i == text.size()) return false;
    int64_t r = 0;
    for (size_t j = i; j < text.size(); ++j) {
        if (!ascii_digit(text[j])) return false;
        r = r * 10 + (text[j] - '0');
        if (r > kMaxRow) return false;
    }
    col = column_number(text.substr(0, i));
    row = static_cast<int32_t>(r);
    return row >= 1 && col >= 1 && col <= kMaxCol;
}

std::string shift_formula(std::string_view f, int32_t drow, int32_t dcol) {
    std::string out;
    size_t i = 0;
    auto shifted = [&](bool absolute, int32_t value, int32_t delta, int32_t max) -> int32_t {
        if (absolute || delta == 0) return value;
        int64_t v = int64_t{value} + delta;
        return v < 1 || v > max ? 0 : static_cast<int32_t>(v);
    };
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // a text, or a quoted sheet name: copied whole
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c && j + 1 < f.size() && f[j + 1] == c)
                    j += 2;
                else if (f[j] == c)
                    break;
                else
                    ++j;
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        bool starts_word =
            (ascii_letter(c) || c == '$' || ascii_digit(c)) && (i == 0 || !is_word_char(f[i - 1]));
        if (!starts_word) {
            out += c;
            ++i;
            continue;
        }
        // A reference: [$]letters[$]digits, [$]letters:[$]letters, or [$]digits:[$]digits.
        size_t j = i;
        bool col_abs = false, row_abs = false;
        if (f[j] == '$') col_abs = true, ++j;
        size_t letters_at = j;
        while (j < f.size() && ascii_letter(f[j])) ++j;
        size_t letters = j - letters_at;
        if (j < f.size() && f[j] == '$' && letters > 0) row_abs = true, ++j;
        size_t digits_at = j;
        while (j < f.size() && ascii_digit(f[j])) ++j;
        size_t digits = j - digits_at;
        bool ends = j == f.size() || (!is_word_char(f[j]) && f[j] != '(' && f[j] != '!');
        if (letters >= 1 && letters <= 3 && digits >= 1 && ends) {
            int32_t row = 0, col = 0;
            if (parse_cell_ref(std::string(f.substr(letters_at, letters)) + std::string(f.substr(digits_at, digits)), row,
                               col)) {
                int32_t r = shifted(row_abs, row, drow, kMaxRow), k = shifted(col_abs, col, dcol, kMaxCol);
                if (r == row && k == col)  // not moved: kept as written
                    out.append(f.substr(i, j - i));
                else if (r == 0 || k == 0)
                    out += "#REF!";
                else
                    out += (col_abs ? "$" : "") + column_letters(k) + (row_abs ? "$" : "") + std::to_string(r);
                i = j;
                continue;
            }
        }
        // A whole column (A:C) or a whole row (2:5) range.
        auto part = [&](size_t at, bool want_letters, size_t& end, bool& abs, int32_t& value) {
            end = at;
            abs = end < f.size() && f[end] == '$';
            if (abs) ++end;
            size_t from = end;
            while (end < f.size() && (want_letters ? ascii_letter(f[end]) : ascii_digit(f[end]))) ++end;
            if (end == from || end - from > (want_letters ? 3u : 7u)) return false;
            std::string_view v = f.substr(from, end - from);
            value = want_letters ? column_number(v) : std::stoi(std::string(v));
            return end == f.size() || !is_word_char(f[end]);
        };
        bool range = false;
        for (bool want_letters : {true, false}) {
            size_t end1 = 0, end2 = 0;
            bool abs1 = false, abs2 = false;
            int32_t v1 = 0, v2 = 0;
            if (part(i, want_letters, end1, abs1, v1) && end1 < f.size() && f[end1] == ':' &&
                part(end1 + 1, want_letters, end2, abs2, v2)) {
                int32_t max = want_letters ? kMaxCol : kMaxRow, delta = want_letters ? dcol : drow;
                int32_t a = shifted(abs1, v1, delta, max), b = shifted(abs2, v2, delta, max);
                auto text = [&](bool abs, int32_t v) {
                    return (abs ? "$" : "") + (want_letters ? column_letters(v) : std::to_string(v));
                };
                if (a == v1 && b == v2)
                    out.append(f.substr(i, end2 - i));
                else
                    out += a == 0 || b == 0 ? "#REF!" : text(abs1, a) + ":" + text(abs2, b);
                j = end2;
                range = true;
                break;
            }
        }
        if (!range) {
            // Anything else that begins here (a name, a function, a number) is copied whole.
            j = i + 1;
            while (j < f.size() && (is_word_char(f[j]) || f[j] == '$')) ++j;
            out.append(f.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

class SheetBuilder {
  public:
    explicit SheetBuilder(Sheet& s) : s_(s) {}
    // A cell's text; the used range grows by cells with content or a style, never by empty,
    // unstyled cell elements. Answers why the sheet cannot take it, or null.
    const char* add(int32_t row, int32_t col, std::string_view text, bool styled = false) {
        if (text.empty() && !styled) return nullptr;
        s_.rows_ = std::max(s_.rows_, row);
        s_.cols_ = std::max(s_.cols_, col);
        if (text.empty()) return nullptr;
        if (s_.text_.size() + text.size() > kMaxCellText) return "its cells hold more than 128 MB of text";
        return place(row, col, static_cast<uint32_t>(s_.text_.size()), text.size(), text);
    }
    // A cell showing shared string k: its text is stored once however many cells show it.
    const char* add_shared(int32_t row, int32_t col, size_t k, std::string_view text) {
        if (text.empty()) return add(row, col, text, true);
        s_.rows_ = std::max(s_.rows_, row);
        s_.cols_ = std::max(s_.cols_, col);
        auto [at, fresh] = shared_at_.emplace(k, static_cast<uint32_t>(s_.text_.size()));
        if (fresh && s_.text_.size() + text.size() > kMaxCellText)
            return "its cells hold more than 128 MB of text";
        return place(row, col, at->second, text.size(), fresh ? text : std::string_view());
    }
    void finish(std::string page_setup) {
        std::stable_sort(s_.cells_.begin(), s_.cells_.end(), [](const Sheet::Cell& a, const Sheet::Cell& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        s_.page_setup_ = std::move(page_setup);
        s_.cells_.shrink_to_fit();
        s_.text_.shrink_to_fit();
    }

  private:
    const char* place(int32_t row, int32_t col, uint32_t offset, size_t length, std::string_view append) {
        if (s_.cells_.size() >= kMaxStoredCells) return "it has more than 4000000 cells with content";
        s_.cells_.push_back({row, col, offset, static_cast<uint32_t>(length)});
        s_.text_.append(append);
        return nullptr;
    }
    Sheet& s_;
    std::map<size_t, uint32_t> shared_at_;  // shared string -> its offset in the sheet's text
};

// The sheet part read as it is unpacked (expat), so that neither its text nor a tree of it is held:
// a large sheet costs the cells it has, not its XML.
class SheetReader {
  public:
    SheetReader(SheetBuilder& build, const std::vector<std::string>& shared, const std::string& name)
        : build_(build), shared_(shared), name_(name), parser_(XML_ParserCreate("UTF-8")) {
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &SheetReader::on_start, &SheetReader::on_end);
        XML_SetCharacterDataHandler(parser_, &SheetReader::on_text);
    }
    ~SheetReader() { XML_ParserFree(parser_); }
    SheetReader(const SheetReader&) = delete;
    SheetReader& operator=(const SheetReader&) = delete;

    void feed(const char* data, size_t size, bool last) {
        if (XML_Parse(parser_, data, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
            if (!failure_.empty()) bad_file(name_, failure_);
            bad_file(name_, std::string("its sheet is no well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser_)) +
                                " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)));
        }
    }

    // Shared formulas are written out once every first cell is known; answers the page set-up.
    std::string finish() {
        for (const auto& d : dependents_) {
            auto m = masters_.find(d.index);
            if (m == masters_.end()) bad_file(name_, "a shared formula has no first cell");
            if (const char* why = build_.add(
                    d.row, d.col,
                    "=" + shift_formula(m->second.text, d.row - m->second.row, d.col - m->second.col)))
                bad_file(name_, why);
        }
        return std::move(page_);
    }

  private:
    // A failure inside a handler stops the parser; feed() reports it.
    void fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        XML_StopParser(parser_, XML_FALSE);
    }
    static const char* attr(const XML_Char** atts, std::string_view name) {
        for (; atts && *atts; atts += 2)
            if (local(atts[0]) == name) return atts[1];
        return nullptr;
    }
    static void escape(std::string& out, std::string_view text) {
        for (char c : text) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '"') out += "&quot;";
            else out += c;
        }
    }

    static void on_start(void* self, const XML_Char* qualified, const XML_Char** atts) {
        static_cast<SheetReader*>(self)->start(local(qualified), atts);
    }
    static void on_end(void* self, const XML_Char* qualified) { static_cast<SheetReader*>(self)->end(local(qualified)); }
    static void on_text(void* self, const XML_Char* text, int len) {
        auto* r = static_cast<SheetReader*>(self);
        std::string_view t(text, static_cast<size_t>(len));
        if (r->capture_) r->capture_->append(t);
        if (r->page_depth_ > 0) {
            r->close_page_tag();
            escape(r->page_, t);
        }
    }

    void close_page_tag() {
        if (page_open_) page_ += '>';
        page_open_ = false;
    }

    void start(std::string_view name, const XML_Char** atts) {
        ++depth_;
        if (page_depth_ > 0 || (depth_ == 2 && (name == "printOptions" || name == "pageMargins" || name == "pageSetup" ||
                                                name == "headerFooter"))) {
            close_page_tag();
            ++page_depth_;
            page_ += '<';
            page_ += name;
            for (const XML_Char** a = atts; a && *a; a += 2) {
                page_ += ' ';
                page_ += local(a[0]);
                page_ += "=\"";
                escape(page_, a[1]);
                page_ += '"';
            }
            page_open_ = true;
            return;
        }
        if (name == "row" && depth_ == 3) {
            const char* r = attr(atts, "r");
            int64_t number = row_ + 1;
            if (r && *r) {
                std::string_view text(r);
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
                if (ec != std::errc() || end != text.data() + text.size()) number = 0;
            }
            if (number < 1 || number > kMaxRow) return fail("a row number is out of range");
            row_ = static_cast<int32_t>(number);
            col_ = 0;
        } else if (name == "c" && depth_ == 4) {
            in_cell_ = true;
            cell_row_ = row_;
            const char* ref = attr(atts, "r");
            if (ref && *ref) {
                if (!parse_cell_ref(ref, cell_row_, col_)) return fail(std::string("a cell reference is damaged: ") + ref);
            } else if (++col_ > kMaxCol) {
                return fail("a row holds more than 16384 cells");
            }
            if (cell_row_ < 1) return fail("a cell stands before the first row");
            const char* t = attr(atts, "t");
            type_ = t ? t : "";
            const char* style = attr(atts, "s");
            styled_ = style && *style && std::string_view(style) != "0";
            has_formula_ = false;
            formula_.clear();
            value_.clear();
            inline_.clear();
            shared_index_.clear();
            formula_shared_ = false;
        } else if (in_cell_ && name == "f") {
            has_formula_ = true;
            const char* t = attr(atts, "t");
            formula_shared_ = t && std::string_view(t) == "shared";
            const char* si = attr(atts, "si");
            shared_index_ = si ? si : "";
            capture_ = &formula_;
        } else if (in_cell_ && name == "v") {
            capture_ = &value_;
        } else if (in_cell_ && name == "rPh") {
            in_phonetic_ = true;
        } else if (in_cell_ && name == "t" && !in_phonetic_) {
            capture_ = &inline_;
        }
    }

    void end(std::string_view name) {
        --depth_;
        if (page_depth_ > 0) {
            if (page_open_)
                page_ += "/>";
            else
                (page_ += "</").append(name) += '>';
            page_open_ = false;
            --page_depth_;
            return;
        }
        if (name == "f" || name == "v" || name == "t") capture_ = nullptr;
        if (name == "rPh") in_phonetic_ = false;
        if (name != "c" || !in_cell_ || depth_ != 3) return;
        in_cell_ = false;
        if (has_formula_ && formula_shared_) {
            if (formula_.empty()) {
                if (dependents_.size() >= kMaxStoredCells)
                    return fail("it has more than 4000000 cells with content");
                dependents_.push_back({cell_row_, col_, shared_index_});
                return;
            }
            masters_[shared_index_] = {cell_row_, col_, formula_};
        }
        const char* why = nullptr;
        if (has_formula_) {
            why = build_.add(cell_row_, col_, "=" + formula_, styled_);
        } else if (type_ == "inlineStr") {
            why = build_.add(cell_row_, col_, unescape_text(inline_), styled_);
        } else if (type_ == "s") {
            if (value_.empty()) {
                why = build_.add(cell_row_, col_, {}, styled_);  // a shared string cell without one: empty
            } else {
                size_t k = 0;
                auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), k);
                if (ec != std::errc() || end != value_.data() + value_.size() || k >= shared_.size())
                    return fail("a cell names a string that is not there");
                why = build_.add_shared(cell_row_, col_, k, shared_[k]);
            }
        } else if (type_ == "b") {
            why = build_.add(cell_row_, col_, value_ == "1" ? "TRUE" : "FALSE", styled_);
        } else {
            why = build_.add(cell_row_, col_, value_, styled_);
        }
        if (why) fail(why);
    }

    struct Master {
        int32_t row, col;
        std::string text;
    };
    struct Dependent {
        int32_t row, col;
        std::string index;
    };
    SheetBuilder& build_;
    const std::vector<std::string>& shared_;
    const std::string& name_;
    XML_Parser parser_;
    std::string failure_;
    int depth_ = 0, page_depth_ = 0;
    bool page_open_ = false;
    std::string page_;
    int32_t row_ = 0, col_ = 0, cell_row_ = 0;
    bool in_cell_ = false, has_formula_ = false, formula_shared_ = false, in_phonetic_ = false,
         styled_ = false;
    std::string type_, formula_, value_, inline_, shared_index_;
    std::string* capture_ = nullptr;
    std::map<std::string, Master> masters_;  // shared formulas by their index
    std::vector<Dependent> dependents_;
};

Sheet Sheet::read(const std::vector<uint8_t>& bytes, const std::string& name) {
    Package pkg(bytes, name);
    auto root_rels = relationships(pkg, "", true);
    auto office = root_rels.find("officeDocument");
    std::string book_part = office != root_rels.end() ? office->second : "xl/workbook.xml";
    if (!pkg.has(book_part)) bad_file(name, "it has no workbook part");

    std::string book_text;
    pugi::xml_document book = pkg.xml(book_part, book_text);
    pugi::xml_node first = child(child(book.document_element(), "sheets"), "sheet");
    const char* rid = first ? attribute(first, "id") : nullptr;
    if (!rid) bad_file(name, "its workbook names no sheet");
    auto by_id = relationships(pkg, book_part, false);
    auto sheet_part = by_id.find(rid);
    if (sheet_part == by_id.end()) bad_file(name, "its first sheet has no part");

    std::vector<std::string> shared;
    auto by_type = relationships(pkg, book_part, true);
    if (auto ss = by_type.find("sharedStrings"); ss != by_type.end() && pkg.has(ss->second)) {
        std::string text;
        pugi::xml_document doc = pkg.xml(ss->second, text);
        for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
            if (local(si.name()) == "si") shared.push_back(string_item(si));
    }

    Sheet sheet;
    SheetBuilder build(sheet);
    SheetReader reader(build, shared, name);
    pkg.stream(sheet_part->second, [&](const char* data, size_t size, bool last) { reader.feed(data, size, last); });
    std::string page = reader.finish();
    build.finish(std::move(page));
    return sheet;
}

std::string_view Sheet::cell(int32_t row, int32_t col) const {
    auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair(row, col), [](const Cell& c, std::pair<int32_t, int32_t> k) {
        return c.row != k.first ? c.row < k.first : c.col < k.second;
    });
    if (it == cells_.end() || it->row != row || it->col != col) return {};
    return std::string_view(text_).substr(it->offset, it->length);
}

}  // namespace tallyra::workbook
