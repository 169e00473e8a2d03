// The first sheet of a spreadsheet file: its shared strings, its cells as they are unpacked, its
// page set-up.
#include "xlsx.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "package.hpp"

namespace tallyra::workbook {

namespace {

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

}  // namespace

// A part read as it is unpacked, by expat, so that neither its text nor a tree of it is held.
// Derived gets start(local name, attributes), end(local name) and text(characters); a failure a
// handler reports with fail() stops the parser, and feed() raises it naming the file.
template <class Derived>
class PartReader {
  public:
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    void feed(const char* data, size_t size, bool last) {
        // The parser holds an element's attributes whole: their number is bounded before it sees
        // them (an upper bound: every "=" since the last "<", a text's too).
        for (const char* p = data; p != data + size; ++p) {
            if (*p == '<')
                since_tag_ = 0;
            else if (*p == '=' && ++since_tag_ > kMaxAttributes)
                bad_file(name_, what_ + " holds an element of more than " + std::to_string(kMaxAttributes) +
                                    " attributes");
        }
        if (XML_Parse(parser_, data, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
            if (!failure_.empty()) bad_file(name_, failure_);
            bad_file(name_, what_ + " is no well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser_)) +
                                " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)));
        }
    }

  protected:
    // what names the part in messages ("its sheet"), name the file.
    PartReader(std::string what, const std::string& name)
        : name_(name), what_(std::move(what)), parser_(XML_ParserCreate("UTF-8")) {
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &PartReader::on_start, &PartReader::on_end);
        XML_SetCharacterDataHandler(parser_, &PartReader::on_text);
    }
    ~PartReader() { XML_ParserFree(parser_); }

    size_t since_tag_ = 0;  // "=" since the last "<"


    void fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        XML_StopParser(parser_, XML_FALSE);
    }

    const std::string& name_;

  private:
    static Derived& of(void* self) { return static_cast<Derived&>(*static_cast<PartReader*>(self)); }
    static void on_start(void* self, const XML_Char* qualified, const XML_Char** atts) {
        of(self).start(local(qualified), atts);
    }
    static void on_end(void* self, const XML_Char* qualified) { of(self).end(local(qualified)); }
    static void on_text(void* self, const XML_Char* text, int len) {
        of(self).text(std::string_view(text, static_cast<size_t>(len)));
    }

    std::string what_, failure_;
    XML_Parser parser_;
};

// The shared strings in one text, each at an offset: a string costs its bytes and four more.
class SharedStrings {
  public:
    size_t size() const noexcept { return ends_.size(); }
    // Where string k stands in the text, and how long it is.
    uint32_t begin_of(size_t k) const { return k == 0 ? 0 : ends_[k - 1]; }
    uint32_t length_of(size_t k) const { return ends_[k] - begin_of(k); }
    // The strings' text, one after another; the sheet takes it over as the start of its own.
    std::string take_text() { return std::move(text_); }

  private:
    std::string text_;
    std::vector<uint32_t> ends_;  // where each string ends in text_
    friend class SharedStringsReader;
};

// The shared strings part, read as it is unpacked. A string is its <t>, or the <t> of each run
// (<r>), phonetic runs (<rPh>) left out; a part of more than kMaxElements elements is refused, as a
// part read whole is.
class SharedStringsReader : public PartReader<SharedStringsReader> {
  public:
    SharedStringsReader(SharedStrings& out, const std::string& part, const std::string& name)
        : PartReader("the part " + part, name), out_(out), part_(part) {}

  private:
    friend class PartReader<SharedStringsReader>;

    void text(std::string_view t) {
        if (capturing_) item_.append(t);
    }

    void start(std::string_view name, const XML_Char**) {
        ++depth_;
        if (++elements_ > kMaxElements)
            return fail("the part " + part_ + " holds more than " + std::to_string(kMaxElements) +
                        " elements");
        if (depth_ == 3 && name == "r") in_run_ = true;
        if (depth_ == 3 && name == "rPh") in_phonetic_ = true;
        if (name == "t" && !in_phonetic_ && (depth_ == 3 || (depth_ == 4 && in_run_))) capturing_ = true;
    }

    void end(std::string_view name) {
        if (name == "t") capturing_ = false;
        if (depth_ == 3 && name == "r") in_run_ = false;
        if (depth_ == 3 && name == "rPh") in_phonetic_ = false;
        if (depth_ == 2 && name == "si") {
            // Escapes only shorten a text, and the part is at most kMaxPartBytes: offsets fit.
            out_.text_ += unescape_text(item_);
            out_.ends_.push_back(static_cast<uint32_t>(out_.text_.size()));
            item_.clear();
        }
        --depth_;
    }

    SharedStrings& out_;
    const std::string& part_;
    std::string item_;
    int depth_ = 0;
    size_t elements_ = 0;
    bool in_run_ = false, in_phonetic_ = false, capturing_ = false;
};

class SheetBuilder {
  public:
    // The shared strings' text becomes the start of the sheet's: a cell showing one points there,
    // and no string is held twice, however many cells show it.
    SheetBuilder(Sheet& s, SharedStrings& shared) : s_(s), shared_(shared) { s_.text_ = shared.take_text(); }
    // A cell's text; the used range grows by cells with content or a style, never by empty,
    // unstyled cell elements. Answers why the sheet cannot take it, or null.
    const char* add(int32_t row, int32_t col, std::string_view text, bool styled = false) {
        if (text.empty() && !styled) return nullptr;
        s_.rows_ = std::max(s_.rows_, row);
        s_.cols_ = std::max(s_.cols_, col);
        if (text.empty()) return nullptr;
        if (appended_ + text.size() > kMaxCellText) return "its cells hold more than 128 MB of text";
        appended_ += text.size();
        return place(row, col, static_cast<uint32_t>(s_.text_.size()), text.size(), text);
    }
    // A cell showing shared string k.
    const char* add_shared(int32_t row, int32_t col, size_t k) {
        uint32_t length = shared_.length_of(k);
        if (length == 0) return add(row, col, {}, true);
        s_.rows_ = std::max(s_.rows_, row);
        s_.cols_ = std::max(s_.cols_, col);
        return place(row, col, shared_.begin_of(k), length, {});
    }
    void finish(std::string page_setup) {
        if (!wide_.empty()) {
            // Cells out of order (rare: writers keep rows and their cells in order) are sorted
            // once all are known, then stored as the rest are.
            std::stable_sort(wide_.begin(), wide_.end(), [](const Wide& a, const Wide& b) {
                return a.row != b.row ? a.row < b.row : a.col < b.col;
            });
            for (const Wide& w : wide_) append(w);
            std::vector<Wide>().swap(wide_);
        }
        s_.page_setup_ = std::move(page_setup);
        // The text is not shrunk: capacity never written costs no memory, but a shrunk copy would
        // hold the text twice for a moment.
    }

  private:
    struct Wide {
        int32_t row, col;
        uint32_t offset, length;
    };
    const char* place(int32_t row, int32_t col, uint32_t offset, size_t length, std::string_view text) {
        if (s_.cells_.size() + wide_.size() >= kMaxStoredCells)
            return "it has more than 4000000 cells with content";
        s_.text_.append(text);
        Wide w{row, col, offset, static_cast<uint32_t>(length)};
        if (!wide_.empty() || !in_order(w)) {
            if (wide_.empty()) widen();
            wide_.push_back(w);
        } else {
            append(w);
        }
        return nullptr;
    }
    // Whether a cell comes after every cell stored so far.
    bool in_order(const Wide& w) const {
        if (s_.row_starts_.empty()) return true;
        int32_t last_row = s_.row_starts_.back().row;
        return w.row > last_row || (w.row == last_row && w.col > s_.cells_.back().col());
    }
    void append(const Wide& w) {
        auto i = static_cast<uint32_t>(s_.cells_.size());
        if (s_.row_starts_.empty() || s_.row_starts_.back().row != w.row)
            s_.row_starts_.push_back({w.row, i});
        uint32_t length = w.length;
        if (length >= Sheet::Cell::kLongText) {
            s_.long_lengths_.emplace(i, length);
            length = Sheet::Cell::kLongText;
        }
        s_.cells_.push_back(
            {w.offset, static_cast<uint32_t>(w.col - 1) << Sheet::Cell::kLengthBits | length});
    }
    // Takes the cells stored so far back into wide_, to be sorted with the rest.
    void widen() {
        s_.each_stored([&](int32_t row, size_t i) {
            wide_.push_back({row, s_.cells_[i].col(), s_.cells_[i].offset, static_cast<uint32_t>(s_.text_of(i).size())});
        });
        s_.cells_.clear();
        s_.row_starts_.clear();
        s_.long_lengths_.clear();
    }
    Sheet& s_;
    const SharedStrings& shared_;
    size_t appended_ = 0;     // text added after the shared strings'
    std::vector<Wide> wide_;  // every cell, once one came out of order
};

// The sheet part, read as it is unpacked: a large sheet costs the cells it has, not its XML.
class SheetReader : public PartReader<SheetReader> {
  public:
    SheetReader(SheetBuilder& build, const SharedStrings& shared, const std::string& name)
        : PartReader("its sheet", name), build_(build), shared_(shared) {}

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
    friend class PartReader<SheetReader>;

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

    void text(std::string_view t) {
        if (capture_) capture_->append(t);
        if (page_depth_ > 0) {
            close_page_tag();
            escape(page_, t);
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
                // A cell after its shared formula's first cell is written at once, in order; one
                // before it (rare) once the sheet is read.
                auto m = masters_.find(shared_index_);
                if (m != masters_.end()) {
                    const Master& first = m->second;
                    if (const char* why = build_.add(
                            cell_row_, col_,
                            "=" + shift_formula(first.text, cell_row_ - first.row, col_ - first.col),
                            styled_))
                        fail(why);
                    return;
                }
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
                why = build_.add_shared(cell_row_, col_, k);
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
    const SharedStrings& shared_;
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

    SharedStrings shared;
    auto by_type = relationships(pkg, book_part, true);
    if (auto ss = by_type.find("sharedStrings"); ss != by_type.end() && pkg.has(ss->second)) {
        SharedStringsReader strings(shared, ss->second, name);
        pkg.stream(ss->second,
                   [&](const char* data, size_t size, bool last) { strings.feed(data, size, last); });
    }

    Sheet sheet;
    SheetBuilder build(sheet, shared);
    // The cells' text is at most the sheet part's: room for that up front (memory is taken only as
    // it is written) spares growing the text by copies, which would hold it twice for a moment.
    sheet.text_.reserve(sheet.text_.size() +
                        std::min<uint64_t>(pkg.declared_size(sheet_part->second), kMaxCellText));
    SheetReader reader(build, shared, name);
    pkg.stream(sheet_part->second, [&](const char* data, size_t size, bool last) { reader.feed(data, size, last); });
    std::string page = reader.finish();
    build.finish(std::move(page));
    return sheet;
}

std::string_view Sheet::cell(int32_t row, int32_t col) const {
    auto r = std::lower_bound(row_starts_.begin(), row_starts_.end(), row,
                              [](const RowStart& s, int32_t k) { return s.row < k; });
    if (r == row_starts_.end() || r->row != row) return {};
    size_t first = r->first, end = row_end(static_cast<size_t>(r - row_starts_.begin()));
    auto at = std::lower_bound(cells_.begin() + static_cast<std::ptrdiff_t>(first),
                               cells_.begin() + static_cast<std::ptrdiff_t>(end), col,
                               [](const Cell& c, int32_t k) { return c.col() < k; });
    auto i = static_cast<size_t>(at - cells_.begin());
    if (i == end || at->col() != col) return {};
    return text_of(i);
}

}  // namespace tallyra::workbook
