#include "xlsx.hpp"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "tallyra/error.hpp"

namespace tallyra::workbook {

namespace {

constexpr int32_t kInvalidFormat = 321;  // the run time's "Invalid file format"
constexpr int32_t kMaxRow = 1048576, kMaxCol = 16384;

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

    bool has(const std::string& part) const { return zip_name_locate(archive_, part.c_str(), 0) >= 0; }

    std::string part(const std::string& path) const {
        zip_int64_t index = zip_name_locate(archive_, path.c_str(), 0);
        if (index < 0) bad_file(name_, "the part " + path + " is missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            bad_file(name_, "the part " + path + " cannot be read");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0),
                                                             zip_fclose);
        if (!f) bad_file(name_, "the part " + path + " cannot be read: " + zip_strerror(archive_));
        std::string out(static_cast<size_t>(st.size), '\0');
        zip_int64_t got = zip_fread(f.get(), out.data(), st.size);
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
            bad_file(name_, "the part " + path + " is damaged: " + zip_file_strerror(f.get()));
        return out;
    }

    // Parsed in place from the part's text, which the document keeps.
    pugi::xml_document xml(const std::string& path, std::string& text) const {
        text = part(path);
        pugi::xml_document doc;
        auto result = doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result) bad_file(name_, "the part " + path + " is no well-formed XML: " + result.description());
        return doc;
    }

  private:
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
    return out;
}

int32_t column_number(std::string_view letters) {
    int32_t col = 0;
    for (char c : letters) col = col * 26 + (std::toupper(static_cast<unsigned char>(c)) - 'A' + 1);
    return col;
}

std::string column_letters(int32_t col) {
    std::string out;
    for (; col > 0; col = (col - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    return out;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

bool parse_cell_ref(std::string_view text, int32_t& row, int32_t& col) {
    size_t i = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0 || i > 3 || i == text.size()) return false;
    int64_t r = 0;
    for (size_t j = i; j < text.size(); ++j) {
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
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
        bool starts_word = (std::isalpha(static_cast<unsigned char>(c)) || c == '$' || std::isdigit(static_cast<unsigned char>(c))) &&
                           (i == 0 || !is_word_char(f[i - 1]));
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
        while (j < f.size() && std::isalpha(static_cast<unsigned char>(f[j]))) ++j;
        size_t letters = j - letters_at;
        if (j < f.size() && f[j] == '$' && letters > 0) row_abs = true, ++j;
        size_t digits_at = j;
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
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
            while (end < f.size() && (want_letters ? std::isalpha(static_cast<unsigned char>(f[end]))
                                                    : std::isdigit(static_cast<unsigned char>(f[end]))))
                ++end;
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
    void add(int32_t row, int32_t col, std::string_view text) {
        s_.rows_ = std::max(s_.rows_, row);
        s_.cols_ = std::max(s_.cols_, col);
        if (text.empty()) return;
        s_.cells_.push_back({row, col, static_cast<uint32_t>(s_.text_.size()), static_cast<uint32_t>(text.size())});
        s_.text_.append(text);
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
    Sheet& s_;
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
    std::string sheet_text;
    pugi::xml_document doc = pkg.xml(sheet_part->second, sheet_text);
    pugi::xml_node ws = doc.document_element();
    struct Master {
        int32_t row, col;
        std::string text;
    };
    std::map<std::string, Master> masters;  // shared formulas by their index
    struct Dependent {
        int32_t row, col;
        std::string index;
    };
    std::vector<Dependent> dependents;
    int32_t row_no = 0;
    for (pugi::xml_node row = child(child(ws, "sheetData"), "row"); row; row = row.next_sibling()) {
        if (local(row.name()) != "row") continue;
        const char* r = row.attribute("r").value();
        row_no = *r ? std::atoi(r) : row_no + 1;
        if (row_no < 1 || row_no > kMaxRow) bad_file(name, "a row number is out of range");
        int32_t col_no = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (local(c.name()) != "c") continue;
            int32_t at_row = row_no;
            const char* ref = c.attribute("r").value();
            if (*ref) {
                if (!parse_cell_ref(ref, at_row, col_no)) bad_file(name, std::string("a cell reference is damaged: ") + ref);
            } else {
                ++col_no;
            }
            pugi::xml_node f = child(c, "f");
            std::string_view type = c.attribute("t").value();
            std::string text;
            if (f) {
                std::string formula = f.text().get();
                if (std::string_view(f.attribute("t").value()) == "shared") {
                    std::string si = f.attribute("si").value();
                    if (!formula.empty()) {
                        masters[si] = {at_row, col_no, formula};
                    } else {
                        dependents.push_back({at_row, col_no, si});
                        build.add(at_row, col_no, {});
                        continue;
                    }
                }
                text = "=" + formula;
            } else if (type == "inlineStr") {
                text = string_item(child(c, "is"));
            } else {
                std::string_view v = child(c, "v").text().get();
                if (type == "s") {
                    size_t k = static_cast<size_t>(std::strtoull(std::string(v).c_str(), nullptr, 10));
                    if (v.empty() || k >= shared.size()) bad_file(name, "a cell names a string that is not there");
                    text = shared[k];
                } else if (type == "b") {
                    text = v == "1" ? "TRUE" : "FALSE";
                } else {
                    text = v;
                }
            }
            build.add(at_row, col_no, text);
        }
    }
    for (const auto& d : dependents) {
        auto m = masters.find(d.index);
        if (m == masters.end()) bad_file(name, "a shared formula has no first cell");
        build.add(d.row, d.col, "=" + shift_formula(m->second.text, d.row - m->second.row, d.col - m->second.col));
    }

    std::string page;
    for (const char* element : {"printOptions", "pageMargins", "pageSetup", "headerFooter"}) {
        pugi::xml_node n = child(ws, element);
        if (!n) continue;
        std::ostringstream xml;
        n.print(xml, "", pugi::format_raw);
        page += xml.str();
    }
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
