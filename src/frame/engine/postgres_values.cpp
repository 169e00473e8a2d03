// How the system database's values are kept on a server where its types differ from the file's,
// and how a caller's value becomes the text of a statement's parameter.
#include <charconv>
#include <cmath>
#include <cstring>

#include "frame/engine/postgres_internal.hpp"

namespace tallyra::engine::detail::pg {

constexpr char16_t kEscape = 0xFFFF;

std::string stored_text(const Text& t) {
    if (has_lone_surrogate(t))
        raise(
            err::InvalidCall, u"",
            u"Invalid procedure call or argument: the text holds an unpaired surrogate and cannot be stored "
            u"or compared.");
    if (t.find(u'\0') == Text::npos && t.find(kEscape) == Text::npos) return to_utf8(t);
    Text e;
    e.reserve(t.size() + 8);
    for (char16_t c : t) {
        if (c == u'\0') {
            e += kEscape;
            e += u'0';
        } else if (c == kEscape) {
            e += kEscape;
            e += kEscape;
        } else {
            e += c;
        }
    }
    return to_utf8(e);
}

Text read_stored_text(const char* p, size_t n) {
    Text t = from_utf8(std::string_view(p, n));
    if (t.find(kEscape) == Text::npos) return t;
    Text out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == kEscape && i + 1 < t.size()) {
            out += t[i + 1] == u'0' ? u'\0' : t[i + 1];
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

// Numbers travel as text in the C form whatever the process's locale: a decimal comma would make
// the server refuse a write or cut a value short on a read.
std::string number_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // the shortest text that reads back as d
    return std::string(buf, end);
}

double number_of(const char* p, size_t n) {
    double d = 0;
    std::string_view t(p, n);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc::result_out_of_range) return t.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return d;
}

// bytea as the server writes it in text form: "\x" and two hex digits a byte.
std::vector<uint8_t> bytea_bytes(const char* p, size_t n) {
    std::vector<uint8_t> out;
    if (n < 2 || p[0] != '\\' || p[1] != 'x') return out;
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2) out.push_back(static_cast<uint8_t>(hex(p[i]) * 16 + hex(p[i + 1])));
    return out;
}

// A value a binary field keeps as the client gave it. Bytes are kept as they are, so that other
// programs read and write the field as the bytes it holds; a text or a number is kept after
// kValueMark and a letter naming its type (T a text as UTF-8, L a Long, D a Double, both in the
// C form). Bytes another program writes are read as bytes unless they begin with the mark.
constexpr char kMarkText[] =
    "\0\xFF"
    "TallyraValue:";
constexpr std::string_view kValueMark(kMarkText, sizeof kMarkText - 1);

Variant kept_value(const std::vector<uint8_t>& b) {
    std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
    if (!all.starts_with(kValueMark) || all.size() < kValueMark.size() + 1) return Array::of_bytes(b);
    std::string_view rest = all.substr(kValueMark.size() + 1);
    switch (all[kValueMark.size()]) {
        case 'T':
            return read_stored_text(rest.data(), rest.size());
        case 'L': {
            int32_t v = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), v);
            return v;
        }
        case 'D':
            return number_of(rest.data(), rest.size());
        default:
            return Array::of_bytes(b);
    }
}

std::string kept_mark_sql(char type) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : std::string(kValueMark) + type) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    return "'\\x" + hex + "'::bytea";
}

std::string kept_bytes(const Variant& v) {
    if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() <= 1) {
        const auto& b = v.array().bytes();
        return std::string(b.begin(), b.end());
    }
    std::string out(kValueMark);
    switch (v.type()) {
        case VarType::String:
            return out + 'T' + stored_text(v.text());
        case VarType::Double:
            return out + 'D' + number_text(v.dbl());
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Boolean:
            return out + 'L' + std::to_string(to_long(v));
        case VarType::Date:
            return out + 'D' + number_text(v.date().days);
        default:
            raise(err::TypeMismatch, u"",
                  u"Type mismatch: a value of the type " + from_utf8(type_name(v.type())) +
                      u" has no stored form.");
    }
}

int32_t in_range(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) raise(err::Overflow);
    return static_cast<int32_t>(v);
}

std::string parameter_text(const Variant& v, Oid t) {
    if (is_kept_as_text(v.type())) {
        if (t == kBytea) return kept_bytes(v);
        if (t == kBool) return to_bool(v) ? "t" : "f";
        if (t == kInt2 || t == kInt4) return std::to_string(to_long(v));
        if (t == kInt8) return std::to_string(to_long_long(v));
        return to_utf8(to_text(v));  // exact, in the C form
    }
    switch (v.type()) {
        case VarType::Date:
            if (!is_valid_date(v.date()))
                raise(err::Overflow, u"", u"Overflow: the date lies outside the years 100 to 9999.");
            break;
        case VarType::String:
            if (t == kBytea) return kept_bytes(v);
            if (t == kBool) return to_bool(v) ? "t" : "f";
            if (t == kInt2 || t == kInt4 || t == kInt8 || t == kFloat4 || t == kFloat8 || t == kNumeric) {
                Variant n = to_double(v);
                return parameter_text(n, t);
            }
            return stored_text(v.text());
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Boolean:
        case VarType::Double:
            break;
        case VarType::Single:
            // Compared as the Double it is, as on a file.
            return parameter_text(Variant(double{v.single()}), t);
        default:
            if (!v.is_array())
                raise(err::TypeMismatch, u"",
                      u"Type mismatch: a value of the type " + from_utf8(type_name(v.type())) +
                          u" has no stored form.");
    }
    if (t == kBytea) return kept_bytes(v);
    if (v.is_array()) {
        if (v.array().element_type() != VarType::Byte || v.array().dims() > 1)
            raise(err::TypeMismatch, u"", u"Type mismatch: a value of the type Array has no stored form.");
        const auto& b = v.array().bytes();
        return std::string(b.begin(), b.end());
    }
    if (t == kBool) return to_bool(v) ? "t" : "f";
    if (t == kInt2 || t == kInt4 || t == kInt8) {
        if (v.type() == VarType::Boolean) return v.boolean() ? "-1" : "0";
        return std::to_string(to_long(v));
    }
    switch (v.type()) {
        case VarType::Boolean:
            return v.boolean() ? "-1" : "0";
        case VarType::Double:
            return number_text(v.dbl());
        case VarType::Date:
            return number_text(v.date().days);
        default:
            return std::to_string(to_long(v));
    }
}

}  // namespace tallyra::engine::detail::pg
