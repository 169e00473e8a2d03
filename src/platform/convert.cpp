// Conversions between the variant types as the run time does them: numbers and dates read from
// texts and written back, whole numbers rounded half to even, and coerce to a named type.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tallyra/variant.hpp"
#include "variant_internal.hpp"

namespace tallyra {

namespace {

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000;
}

TextView trim(TextView t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// A number written in a text: decimal with optional sign, point and exponent, or &H / &O prefixed.
bool parse_number(TextView text, double& out) {
    // The result is true only if the whole trimmed text is a number; "12abc" is refused, not read
    // as 12.
    TextView t = trim(text);
    if (t.empty()) return false;
    // A prefixed value takes its sign from its width. &HFFFF is 6 units long and fits 16 bits, so
    // it is -1; &H0000FFFF is longer and stays 65535, while &HFFFFFFFF is -1 again as a 32-bit
    // value.
    if (t.size() > 2 && t[0] == u'&' && (t[1] == u'H' || t[1] == u'h' || t[1] == u'O' || t[1] == u'o')) {
        int base = (t[1] == u'H' || t[1] == u'h') ? 16 : 8;
        uint64_t v = 0;
        for (char16_t c : t.substr(2)) {
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            // The digit reader takes hex digits for both bases, so this is what refuses &O8 and
            // &OA.
            if (d >= base) return false;
            v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            // Testing after each digit keeps v within 32 bits before the next multiplication, so
            // the 64-bit arithmetic cannot wrap however long the text is.
            if (v > 0xFFFFFFFFu) return false;
        }
        // Like the run time, &H values up to 8 digits are 32-bit two's complement.
        out = static_cast<double>(v <= 0xFFFFu && t.size() <= 6
                                      ? static_cast<int16_t>(v)
                                      : static_cast<int32_t>(static_cast<uint32_t>(v)));
        return true;
    }
    {
        // The commonest text, a whole number of at most 15 digits after an optional sign, is exact
        // in a Double and read as it stands.
        size_t k = t[0] == u'+' || t[0] == u'-' ? 1 : 0, j = k;
        // A lone sign fails this test and goes on to the scan below, which refuses it for having
        // no digits.
        if (t.size() > k && t.size() - k <= 15) {
            double v = 0;
            for (; j < t.size() && t[j] >= u'0' && t[j] <= u'9'; ++j) v = v * 10 + (t[j] - u'0');
            if (j == t.size()) {
                out = t[0] == u'-' ? -v : v;
                return true;
            }
        }
    }
    // The text is checked while it is copied to narrow characters: sign, digits, point, digits,
    // exponent. from_chars therefore sees only forms that passed, and not words such as "inf" or
    // "nan", which it would accept.
    std::string ascii;
    ascii.reserve(t.size());
    size_t i = 0;
    auto digits = [&] {
        size_t n = 0;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ascii.push_back(static_cast<char>(t[i++])), ++n;
        return n;
    };
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii.push_back(static_cast<char>(t[i++]));
    size_t n = digits();
    if (i < t.size() && t[i] == u'.') {
        ascii.push_back('.');
        ++i;
        n += digits();
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (n == 0) return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii.push_back(static_cast<char>(t[i++]));
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (digits() == 0) return false;
    }
    if (i != t.size()) return false;
    // from_chars reads the C form whatever the process's locale says; it takes no leading '+'.
    const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a Double is zero; too large is no number at all.
        if (ascii.find("e-") == std::string::npos) return false;
        // from_chars leaves its output untouched when the value is out of range, so zero is stored
        // here with the text's sign: "-1e-400" gives -0.0.
        out = ascii[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    return ec == std::errc() && end == ascii.data() + ascii.size();
}

// Blanks around the word and its case do not matter. out is set only on a match, so a caller must
// test the result before using it.
bool parse_bool_word(TextView text, bool& out) {
    TextView t = trim(text);
    if (equals_nocase(t, u"True")) return out = true, true;
    if (equals_nocase(t, u"False")) return out = false, true;
    return false;
}

// Takes at most max_digits digits and leaves i on the first unit not taken. With a limit of 2,
// "123" gives 12 and stops at the "3", which the caller's next check then refuses. The limit also
// keeps out far from overflow.
bool read_int(TextView t, size_t& i, size_t max_digits, int& out) {
    size_t start = i;
    out = 0;
    while (i < t.size() && i - start < max_digits && t[i] >= u'0' && t[i] <= u'9')
        out = out * 10 + (t[i++] - u'0');
    return i > start;
}

// "yyyy-mm-dd", "yyyy/mm/dd", either followed by " hh:mm[:ss]", or a time alone.
bool parse_date(TextView text, Date& out) {
    TextView t = trim(text);
    size_t i = 0;
    // The defaults are the calendar date of day 0, so a time alone becomes a bare fraction:
    // "06:00" gives 0.25.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    bool has_date = false;
    // The shortest date with a four-digit year, "2024-1-5", has exactly 8 units. A shorter text is
    // read as a time and fails there for want of a colon.
    if (t.size() >= 8 && (t.find(u'-') != TextView::npos || t.find(u'/') != TextView::npos)) {
        char16_t sep;
        if (!read_int(t, i, 4, y) || i >= t.size()) return false;
        sep = t[i];
        if (sep != u'-' && sep != u'/') return false;
        ++i;
        // The second separator must repeat the first, so "2024-01/05" is refused.
        if (!read_int(t, i, 2, mo) || i >= t.size() || t[i] != sep) return false;
        ++i;
        if (!read_int(t, i, 2, d)) return false;
        has_date = true;
        if (i < t.size()) {
            if (t[i] != u' ' && t[i] != u'T') return false;
            ++i;
        }
    }
    if (i < t.size()) {
        if (!read_int(t, i, 2, h) || i >= t.size() || t[i] != u':') return false;
        ++i;
        if (!read_int(t, i, 2, mi)) return false;
        if (i < t.size() && t[i] == u':') {
            ++i;
            if (!read_int(t, i, 2, s)) return false;
        }
        if (i != t.size()) return false;
    } else if (!has_date) {
        return false;
    }
    // Only digit counts were checked so far; make_date checks the ranges and the length of the
    // month. Its error becomes false here, which lets to_date go on to try the text as a number.
    try {
        out = make_date(y, mo, d, h, mi, s);
    } catch (const AutomationError&) {
        return false;
    }
    return true;
}

Text format_date(Date date) {
    DateParts p = split_date(date);
    char buf[48];
    bool has_time = p.hour || p.minute || p.second;
    // The day is left out only for a time on day 0: 0.25 gives "06:00:00" and 1.5 gives
    // "1899-12-31 12:00:00". Day 0 without a time still prints "1899-12-30", so the result is not
    // empty.
    bool has_day = std::trunc(date.days) != 0 || !has_time;
    if (has_day && has_time)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                      p.minute, p.second);
    else if (has_day)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return from_utf8(buf);
}

[[noreturn]] void mismatch() {
    raise(err::TypeMismatch);
}

// The numeric value of any scalar, as the run time reads it for a numeric conversion.
double numeric_value(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
            return 0;
        case VarType::Null:
            raise(err::InvalidUseOfNull);
        case VarType::Integer:
            return v.integer();
        case VarType::Long:
            return v.lng();
        case VarType::Double:
            return v.dbl();
        case VarType::Date:
            return v.date().days;
        case VarType::Boolean:
            // True counts as -1, not 1, in every numeric conversion that comes through here.
            return v.boolean() ? -1 : 0;
        case VarType::Byte:
            return v.byte();
        case VarType::String: {
            // A number is tried first, then the words True and False. Date texts are not read
            // here, so "2024-01-05" is a type mismatch for a numeric target.
            double d;
            if (parse_number(v.text(), d)) return d;
            bool b;
            if (parse_bool_word(v.text(), b)) return b ? -1 : 0;
            mismatch();
        }
        default:
            mismatch();
    }
}

template <class T>
T to_whole(const Variant& v) {
    double d = numeric_value(v);
    // A NaN has to be stopped here: it compares false with both limits below and would reach the
    // cast, which is undefined for it.
    if (!std::isfinite(d)) raise(err::Overflow);
    // The range is tested after rounding. For a Byte, 255.4 becomes 255 and passes, 255.5 becomes
    // 256 and overflows, and -0.5 becomes zero and passes.
    double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        raise(err::Overflow);
    return static_cast<T>(r);
}

}  // namespace

Text format_number(double d) {
    // This also catches -0.0, which to_chars would write as "-0".
    if (d == 0) return u"0";
    // 15 significant digits, the shortest of fixed and exponent form, in the C form whatever the
    // process's locale says: "0.1", "1E+20".
    char buf[40];
    // Fifteen digits hide the last bits of binary error: the sum of 0.1 and 0.2 is written "0.3".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    if (ec != std::errc()) raise(err::Overflow);
    Text out;
    for (const char* p = buf; p != end; ++p)
        out.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
    return out;
}

int16_t to_integer(const Variant& v) {
    if (v.type() == VarType::Integer) return v.integer();  // a stored Integer field, as it is
    return to_whole<int16_t>(v);
}
int32_t to_long(const Variant& v) {
    if (v.type() == VarType::Long) return v.lng();  // the commonest, as it is
    return to_whole<int32_t>(v);
}
uint8_t to_byte(const Variant& v) {
    return to_whole<uint8_t>(v);
}

double to_double(const Variant& v) {
    // An infinity or NaN does not take the short way; it reaches the check below and raises
    // Overflow.
    if (v.type() == VarType::Double && std::isfinite(v.dbl())) return v.dbl();
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    return d;
}

Date to_date(const Variant& v) {
    if (v.type() == VarType::Date && in_date_range(v.date().days)) return v.date();
    if (v.is_text()) {
        // The date form is tried before the number. "2.5" is no date, so it becomes day 2.5, noon
        // on 1900-01-01. The words True and False are a mismatch here, although a Boolean value
        // converts.
        Date d;
        if (parse_date(v.text(), d)) return d;
        double n;
        if (!parse_number(v.text(), n)) mismatch();
        if (!in_date_range(n)) raise(err::Overflow);
        return Date{n};
    }
    if (v.type() == VarType::Boolean) return Date{v.boolean() ? -1.0 : 0.0};
    double d = numeric_value(v);
    // The range test is also false for a NaN, so a Double holding one raises Overflow and does not
    // become a Date.
    if (!in_date_range(d)) raise(err::Overflow);
    return Date{d};
}

bool to_bool(const Variant& v) {
    if (v.type() == VarType::Boolean) return v.boolean();
    if (v.is_text()) {
        bool b;
        if (parse_bool_word(v.text(), b)) return b;
        double d;
        if (parse_number(v.text(), d)) return d != 0;
        mismatch();
    }
    // Nothing is rounded first, so 0.4 is True although to_long would make it 0.
    return numeric_value(v) != 0;
}

Text to_text(Variant&& v) {
    // The string is moved out of an expiring Variant and not copied, so the caller must not rely
    // on its text afterwards.
    if (v.is_text()) return std::move(v.text());
    return to_text(static_cast<const Variant&>(v));
}

Text to_text(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
            return Text();
        case VarType::Null:
            raise(err::InvalidUseOfNull);
        case VarType::String:
            return v.text();
        case VarType::Boolean:
            return v.boolean() ? u"True" : u"False";
        case VarType::Date:
            return format_date(v.date());
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            // A Double holds every 32-bit whole number exactly, so going through numeric_value
            // loses no digits.
            return from_utf8(std::to_string(static_cast<int64_t>(numeric_value(v))));
        case VarType::Double:
            return format_number(v.dbl());
        default:
            mismatch();
    }
}

Variant coerce(const Variant& v, VarType to) {
    // A value already of the target type comes back before any check, so Null coerced to Null or
    // an Object to Object does not fail.
    if (to == VarType::Variant || v.type() == to) return v;
    switch (to) {
        case VarType::Integer:
            return to_integer(v);
        case VarType::Long:
            return to_long(v);
        case VarType::Double:
            return to_double(v);
        case VarType::Date:
            return to_date(v);
        case VarType::String:
            return to_text(v);
        case VarType::Boolean:
            return to_bool(v);
        case VarType::Byte:
            return to_byte(v);
        case VarType::Null:
            return Variant::null();
        case VarType::Empty:
            return Variant();
        case VarType::Object:
        case VarType::Array:
        case VarType::Record:
        case VarType::Error:
            break;
        case VarType::Variant:
            return v;
    }
    // Only targets with no conversion get here. Null raises its own error for an Array, Record or
    // Error target, but for an Object it is a type mismatch like other values.
    if (v.is_null() && to != VarType::Object) raise(err::InvalidUseOfNull);
    mismatch();
}

}  // namespace tallyra
