#include "shared/values.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra::tools {

namespace {

// Arrays of arrays nest at most this deep: deeper literals are refused before they are read.
constexpr int kMaxNesting = 16;

// The typed literals' prefixes, which are also the names of array element types.
struct Prefix {
    const char* name;
    VarType type;
};
constexpr Prefix kPrefixes[] = {
    {"str", VarType::String},    {"int", VarType::Integer},  {"long", VarType::Long},
    {"dbl", VarType::Double},    {"bool", VarType::Boolean}, {"date", VarType::Date},
    {"sng", VarType::Single},    {"cur", VarType::Currency}, {"dec", VarType::Decimal},
    {"i8", VarType::LongLong},   {"u8", VarType::ULongLong},
};

// Declared early because scalar calls it, while parse_at itself reaches scalar directly and
// through array_literal.
Variant parse_at(const std::string& arg, int depth);

// Being noreturn, it lets element_type and scalar end in a call to it without a return value.
[[noreturn]] void bad(const std::string& arg, const std::string& why) {
    raise(err::InvalidCall, u"tallyra", from_utf8("Bad argument '" + arg + "': " + why));
}

// Keeps empty pieces and returns at least one: "a,,b" gives three pieces and "" gives one empty
// piece. array_literal relies on this when it reads rows[0], and it makes "array:str:" an array of
// one empty String, not an empty array.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

VarType element_type(const std::string& name, const std::string& arg) {
    for (const Prefix& p : kPrefixes)
        if (name == p.name) return p.type;
    if (name == "var") return VarType::Variant;
    bad(arg, "unknown element type '" + name + "'");
}

Variant scalar(VarType type, const std::string& text, const std::string& arg, int depth) {
    // An element of a Variant array is a literal of its own; its errors already name it.
    if (type == VarType::Variant) return parse_at(text, depth + 1);
    try {
        return coerce(Variant(from_utf8(text)), type);
    } catch (const AutomationError& e) {
        bad(arg, to_utf8(e.description()));
    }
}

Variant bytes_literal(const std::string& body, const std::string& arg) {
    std::vector<uint8_t> bytes;
    if (!body.empty() && body[0] == '@') {
        std::filesystem::path file = os::path_of(from_utf8(std::string_view(body).substr(1)));
        std::error_code ec;
        // Checked before opening because on some systems a directory opens as a stream and fails
        // only on reading. The error_code overloads return false where the others would throw, so
        // the failure still reaches bad.
        if (!std::filesystem::is_regular_file(file, ec))
            bad(arg, os::utf8_of(file) +
                         (std::filesystem::exists(file, ec) ? " is not a regular file" : " does not exist"));
        std::ifstream in(file, std::ios::binary);
        if (!in) bad(arg, "cannot read " + os::utf8_of(file));
        // Stream-buffer iterators take every byte, whitespace included, and binary mode above
        // keeps line ends as they are in the file.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) bad(arg, "cannot read " + os::utf8_of(file));
        return Array::of_bytes(std::move(bytes));
    }
    // Must come before the loop, which reads body[i + 1] without a bounds test.
    if (body.size() % 2) bad(arg, "an even number of hexadecimal digits is needed");
    for (size_t i = 0; i < body.size(); i += 2) {
        unsigned v;
        // Both digits are tested because sscanf alone would take "1g" as 1 and would skip a
        // leading space. The casts matter since isxdigit is undefined for a negative char. "ff"
        // gives 255.
        if (!std::isxdigit(static_cast<unsigned char>(body[i])) ||
            !std::isxdigit(static_cast<unsigned char>(body[i + 1])) ||
            std::sscanf(body.substr(i, 2).c_str(), "%2x", &v) != 1)
            bad(arg, "not hexadecimal");
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return Array::of_bytes(std::move(bytes));
}

// depth counts the arrays around this one: the outermost has 0, the sixteenth 15, and a
// seventeenth is refused here before its text is split. The separators cannot be escaped, so no
// element can contain a comma or a semicolon.
Variant array_literal(const std::string& body, const std::string& arg, int depth) {
    if (depth >= kMaxNesting)
        bad(arg.substr(0, 40) + "...", "arrays nest at most " + std::to_string(kMaxNesting) + " deep");
    // Only the first colon separates the type, so elements may hold colons of their own, as in a
    // time or in str:x inside a var array.
    size_t colon = body.find(':');
    if (colon == std::string::npos) bad(arg, "expected array:TYPE:elements");
    VarType type = element_type(body.substr(0, colon), arg);
    auto rows = split(body.substr(colon + 1), ';');
    // Without a semicolon the result has one dimension, so a table of a single row cannot be
    // written. "7,8,9" gives bounds 1 To 3 with 7 at index 1.
    if (rows.size() == 1) {
        auto items = split(rows[0], ',');
        Array a = Array::vector(type, 1, static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            a.set({static_cast<int32_t>(i + 1)}, scalar(type, items[i], arg, depth));
        return a;
    }
    // The first row sets the width. "1,2;3,4" makes a 2 by 2 array with 3 at (2, 1), while "1,2;"
    // is refused because its second row has one empty piece.
    size_t cols = split(rows[0], ',').size();
    Array a(type, {Bound{1, static_cast<int32_t>(rows.size())}, Bound{1, static_cast<int32_t>(cols)}});
    for (size_t r = 0; r < rows.size(); ++r) {
        auto items = split(rows[r], ',');
        if (items.size() != cols) bad(arg, "every row needs the same number of elements");
        for (size_t c = 0; c < cols; ++c)
            a.set({static_cast<int32_t>(r + 1), static_cast<int32_t>(c + 1)},
                  scalar(type, items[c], arg, depth));
    }
    return a;
}

// Leaves rest untouched when the prefix does not match, so parse_at can use one variable for all
// its tests.
bool starts(const std::string& s, const char* prefix, std::string& rest) {
    size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

// Line feeds are escaped along with quotes and backslashes, which keeps a String on one line in
// the listings of describe.
std::string quoted(const Text& t) {
    std::string s = "\"";
    for (char c : to_utf8(t)) {
        if (c == '"' || c == '\\') s += '\\';
        if (c == '\n') {
            s += "\\n";
            continue;
        }
        s += c;
    }
    return s + '"';
}

// An array without dimensions has no bounds to ask for, so it is answered before lbound and ubound
// are called.
std::string bounds_text(const Array& a) {
    if (!a.dimensioned()) return "()";
    std::string s = "(";
    for (int d = 1; d <= a.dims(); ++d) {
        if (d > 1) s += ", ";
        s += std::to_string(a.lbound(d)) + " To " + std::to_string(a.ubound(d));
    }
    return s + ")";
}

std::string object_text(const ObjectRef& o) {
    if (!o) return "Nothing";
    const InterfaceInfo* info = o->interface_info();
    return info ? "Object <" + to_utf8(info->name) + ">" : "Object";
}

Variant parse_at(const std::string& arg, int depth) {
    std::string rest;
    if (arg == "empty") return Variant();
    if (arg == "null") return Variant::null();
    if (arg == "missing") return Variant::missing();
    for (const Prefix& p : kPrefixes)
        if (starts(arg, (std::string(p.name) + ":").c_str(), rest)) return scalar(p.type, rest, arg, depth);
    if (starts(arg, "bytes:", rest)) return bytes_literal(rest, arg);
    if (starts(arg, "array:", rest)) return array_literal(rest, arg, depth);
    // A bare word: a whole number in range is a Long, anything else a String.
    if (!arg.empty() && arg.find_first_not_of("-0123456789") == std::string::npos) {
        try {
            size_t used = 0;
            long long v = std::stoll(arg, &used);
            if (used == arg.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
        } catch (const std::exception&) {
        }
    }
    return from_utf8(arg);
}

}  // namespace

Variant parse_literal(const std::string& arg) {
    return parse_at(arg, 0);
}

std::string describe(const Variant& v, int indent) {
    std::string pad(static_cast<size_t>(indent), ' ');
    if (is_number(v.type())) return std::string(type_name(v.type())) + " " + to_utf8(to_text(v));
    switch (v.type()) {
        case VarType::Empty:
            return "Empty";
        case VarType::Null:
            return "Null";
        case VarType::String:
            return "String " + quoted(v.text());
        case VarType::Boolean:
            return v.boolean() ? "Boolean True" : "Boolean False";
        case VarType::Date:
            return "Date " + to_utf8(to_text(v));
        case VarType::Error:
            if (v.is_missing()) return "Missing";
            return "Error " + std::to_string(number_from_hresult(v.error_code()));
        case VarType::Object:
            return object_text(v.object());
        case VarType::Record: {
            const Record& r = v.record();
            std::string s = to_utf8(r.type().name()) + " {\n";
            for (size_t i = 0; i < r.size(); ++i)
                s += pad + "  " + to_utf8(r.type().fields()[i].name) + ": " + describe(r.at(i), indent + 2) +
                     "\n";
            return s + pad + "}";
        }
        case VarType::Array: {
            const Array& a = v.array();
            std::string head = "Array " + std::string(type_name(a.element_type())) + bounds_text(a);
            if (a.element_type() == VarType::Byte) {
                static const char* hex = "0123456789abcdef";
                std::string h;
                for (uint8_t b : a.bytes()) h += {hex[b >> 4], hex[b & 15]};
                return head + (h.empty() ? "" : " " + h);
            }
            if (!a.dimensioned() || a.size() == 0) return head;
            std::string s = head + "\n";
            std::vector<int32_t> idx;
            for (int d = 1; d <= a.dims(); ++d) idx.push_back(a.lbound(d));
            // Walk in index order, last index fastest, as people read a table.
            for (;;) {
                std::string at = "(";
                for (size_t k = 0; k < idx.size(); ++k) at += (k ? ", " : "") + std::to_string(idx[k]);
                s += pad + "  " + at + ") " + describe(a.get(idx), indent + 2) + "\n";
                int d = a.dims() - 1;
                while (d >= 0 && ++idx[static_cast<size_t>(d)] > a.ubound(d + 1)) {
                    idx[static_cast<size_t>(d)] = a.lbound(d + 1);
                    --d;
                }
                if (d < 0) break;
            }
            s.pop_back();
            return s;
        }
        default:
            return type_name(v.type());
    }
}

nlohmann::json to_json(const Variant& v) {
    using nlohmann::json;
    json j;
    j["type"] = type_name(v.type());
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            break;
        case VarType::String:
            j["value"] = to_utf8(v.text());
            break;
        case VarType::Boolean:
            j["value"] = v.boolean();
            break;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::SByte:
        case VarType::UInteger:
        case VarType::ULong:
        case VarType::LongLong:
            j["value"] = to_long_long(v);
            break;
        case VarType::ULongLong:
            j["value"] = v.ulong_long();
            break;
        case VarType::Double:
            j["value"] = v.dbl();
            break;
        case VarType::Single:
            j["value"] = static_cast<double>(v.single());
            break;
        case VarType::Currency:
        case VarType::Decimal:
            j["value"] = to_utf8(to_text(v));  // exact: a JSON number is read as a Double
            break;
        case VarType::Date:
            j["value"] = to_utf8(to_text(v));
            j["days"] = v.date().days;
            break;
        case VarType::Error:
            if (v.is_missing())
                j["type"] = "Missing";
            else
                j["value"] = number_from_hresult(v.error_code());
            break;
        case VarType::Object: {
            const ObjectRef& o = v.object();
            j["value"] = nullptr;
            if (o && o->interface_info()) j["interface"] = to_utf8(o->interface_info()->name);
            if (o) j["value"] = "object";
            break;
        }
        case VarType::Record: {
            const Record& r = v.record();
            j["record"] = to_utf8(r.type().name());
            json fields = json::object();
            for (size_t i = 0; i < r.size(); ++i)
                fields[to_utf8(r.type().fields()[i].name)] = to_json(r.at(i));
            j["value"] = fields;
            break;
        }
        case VarType::Array: {
            const Array& a = v.array();
            j["element"] = type_name(a.element_type());
            json bounds = json::array();
            for (int d = 1; d <= a.dims(); ++d) bounds.push_back({a.lbound(d), a.ubound(d)});
            j["bounds"] = bounds;
            json items = json::array();
            if (a.element_type() == VarType::Byte) {
                for (uint8_t b : a.bytes()) items.push_back(b);
            } else {
                // Elements in storage order: the first index varies fastest.
                for (const Variant& e : a.elements()) items.push_back(to_json(e));
            }
            j["value"] = items;
            break;
        }
        default:
            break;
    }
    return j;
}

// Counts UTF-16 units, so a character outside the basic plane arrives as two: its first half falls
// in the last wide range and counts 2, its second is skipped. "A" followed by U+4E2D takes 3
// columns.
size_t display_width(const std::string& utf8) {
    Text t = from_utf8(utf8);
    size_t w = 0;
    for (char16_t c : t) {
        if (c >= 0xDC00 && c <= 0xDFFF) continue;  // the second half of a pair adds nothing
        bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0xD800 && c <= 0xDBFF);
        w += wide ? 2 : 1;
    }
    return w;
}

}  // namespace tallyra::tools
