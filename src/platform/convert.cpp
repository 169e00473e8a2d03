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

// U+3000 is the ideographic space, so texts padded with full-width blanks trim like those padded
// with ordinary ones.
bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000;
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text. A
// text of blanks alone comes back empty, which the parsers below refuse.
TextView trim(TextView t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// A number written in a text: decimal with optional sign, point and exponent, or &H / &O prefixed.
bool parse_number(TextView text, double& out) {
    TextView t = trim(text);
    if (t.empty()) return false;
    // More than two characters are required, so a bare "&H" falls through to the decimal path and
    // fails there for want of digits. The prefix must come first: a sign before it is not
    // accepted.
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
            // The letters are decoded for either base, so this test is what refuses an 8 or an A
            // after &O.
            if (d >= base) return false;
            v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            // Testing after each digit keeps v far below the 64-bit limit, so a text of any length
            // is refused before the sum can wrap.
            if (v > 0xFFFFFFFFu) return false;
        }
        // Like the run time, &H values up to 8 digits are 32-bit two's complement.
        out = static_cast<double>(v <= 0xFFFFu && t.size() <= 6
                                      ? static_cast<int16_t>(v)
                                      : static_cast<int32_t>(static_cast<uint32_t>(v)));
        // By the rule above "&HFFFF" has 6 characters and reads as -1, while "&H0FFFF" has 7 and
        // reads as 65535; "&HFFFFFFFF" is again -1.
        return true;
    }
    {
        // The commonest text, a whole number of at most 15 digits after an optional sign, is exact
        // in a Double and read as it stands.
        size_t k = t[0] == u'+' || t[0] == u'-' ? 1 : 0, j = k;
        // The size test also keeps a lone sign out. The largest value here, 999999999999999, is
        // below 2^53, so each step of the sum is exact.
        if (t.size() > k && t.size() - k <= 15) {
            double v = 0;
            for (; j < t.size() && t[j] >= u'0' && t[j] <= u'9'; ++j) v = v * 10 + (t[j] - u'0');
            // Reaching the end means that only digits were seen. Any other character leaves out
            // untouched, and the general path below reads the text again from its start.
            if (j == t.size()) {
                out = t[0] == u'-' ? -v : v;
                return true;
            }
        }
    }
    // from_chars works on char, so the accepted characters are copied one by one. Only signs,
    // digits, the point and the exponent mark get in, which makes the narrowing casts lossless.
    std::string ascii;
    ascii.reserve(t.size());
    size_t i = 0;
    // Copies a run of digits, moves i past it and returns its length, so that the caller can tell
    // a missing part from a zero.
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
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (n == 0) return false;
    // The mark is copied in lower case whichever way it was written; the search for "e-" further
    // down relies on that.
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii.push_back(static_cast<char>(t[i++]));
        if (digits() == 0) return false;
    }
    // Anything left over refuses the whole text: "12 kg" is not read as 12.
    if (i != t.size()) return false;
    // from_chars reads the C form whatever the process's locale says; it takes no leading '+'.
    const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a Double is zero; too large is no number at all.
        if (ascii.find("e-") == std::string::npos) return false;
        // "1e-400" ends here as zero with its sign kept, while "1e400" has been refused just
        // above.
        out = ascii[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    return ec == std::errc() && end == ascii.data() + ascii.size();
}

// The return value says whether a word was recognised and out holds which one, so "False" gives a
// true result with out false. When neither word matches, out is left as it was.
bool parse_bool_word(TextView text, bool& out) {
    TextView t = trim(text);
    if (equals_nocase(t, u"True")) return out = true, true;
    if (equals_nocase(t, u"False")) return out = false, true;
    return false;
}

// Reads at most max_digits digits from position i and moves i past them; false when there is none,
// with out already set to 0. The limits of 2 and 4 that parse_date passes keep the sum within an
// int. Surplus digits are left in place, so a fifth year digit fails the caller's separator test.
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
    // The defaults are day zero of the automation date, 1899-12-30, so a time alone becomes a pure
    // fraction of a day: "12:00" gives 0.5.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    bool has_date = false;
    // Eight characters is the shortest date with a four-digit year, "2024-1-5". A shorter text
    // with a dash is tried as a time and fails at the missing colon.
    if (t.size() >= 8 && (t.find(u'-') != TextView::npos || t.find(u'/') != TextView::npos)) {
        char16_t sep;
        if (!read_int(t, i, 4, y) || i >= t.size()) return false;
        sep = t[i];
        if (sep != u'-' && sep != u'/') return false;
        ++i;
        // Both separators must be the same: "2024-01/05" is refused.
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
        // A time needs at least hours and minutes; a lone number such as "12" is refused here,
        // which leaves it for to_date to read as a count of days.
        if (!read_int(t, i, 2, h) || i >= t.size() || t[i] != u':') return false;
        ++i;
        if (!read_int(t, i, 2, mi)) return false;
        if (i < t.size() && t[i] == u':') {
            ++i;
            if (!read_int(t, i, 2, s)) return false;
        }
        if (i != t.size()) return false;
    } else if (!has_date) {
        // Only an empty text gets here, since without a date part i is still at the start.
        return false;
    }
    // An error raised by make_date turns into an ordinary false, so to_date can still try the text
    // as a number.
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
    // The day is left out only when the whole-day part is zero and there is a time to show. So 0.5
    // is written "12:00:00", 1.5 is "1899-12-31 12:00:00", and 0 is "1899-12-30" rather than an
    // empty text.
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

// Being noreturn, it can end a switch branch of a function that must return a value.
[[noreturn]] void mismatch() {
    raise(err::TypeMismatch);
}

// Goes by way of the decimal text, because from_chars gives the Double nearest to what is written
// there.
double double_of(const Digits& d) {
    std::string t = text_of(d);
    double out = 0;
    std::from_chars(t.data(), t.data() + t.size(), out);
    return out;
}

// The numeric value of any scalar, as the run time reads it for a numeric conversion.
double numeric_value(const Variant& v) {
    // Empty counts as zero but Null raises, and objects, arrays and other non-scalars are a type
    // mismatch. The 8-byte integers, Currency and Decimal may lose digits in a Double, so callers
    // that need them exact try exact_digits first.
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
        case VarType::Single:
            return v.single();
        case VarType::Currency:
            // Currency is held as a count of ten-thousandths: 12345 units are 1.2345.
            return static_cast<double>(v.currency().units) / 10000.0;
        case VarType::Decimal:
            return double_of(digits_of(v.decimal()));
        case VarType::LongLong:
            return static_cast<double>(v.long_long());
        case VarType::ULongLong:
            return static_cast<double>(v.ulong_long());
        case VarType::SByte:
            return v.sbyte();
        case VarType::UInteger:
            return v.uinteger();
        case VarType::ULong:
            return v.ulong();
        case VarType::Date:
            return v.date().days;
        case VarType::Boolean:
            // True is -1, not 1, in keeping with the automation Boolean; the word "True" in a text
            // gives the same value below.
            return v.boolean() ? -1 : 0;
        case VarType::Byte:
            return v.byte();
        // A number is tried before the words True and False. A date text is not read here:
        // "2024-01-05" is a type mismatch as a number.
        case VarType::String: {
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

// The exact digits of a Currency, a Decimal or an 8-byte integer, and of a decimal text when the
// texts are to be read exactly too; false for a value that is read through a Double.
bool exact_digits(const Variant& v, bool texts, Digits& out) {
    switch (v.type()) {
        case VarType::Currency:
            out = digits_of(v.currency().units, 4);
            return true;
        case VarType::Decimal:
            out = digits_of(v.decimal());
            return true;
        case VarType::LongLong:
            out = digits_of(v.long_long());
            return true;
        case VarType::ULongLong:
            out = digits_of(v.ulong_long(), false);
            return true;
        case VarType::String:
            // A text that parse_digits refuses, such as a word, gives false as well, and the
            // callers then fall back on numeric_value.
            return texts && parse_digits(trim(v.text()), out);
        default:
            return false;
    }
}

// The digits of a Double or a Single as the run time writes them (15 or 7 significant digits).
Digits digits_of_float(double d, int precision) {
    // Infinity and NaN have no digits to hand over, so they are reported as overflow.
    if (!std::isfinite(d)) raise(err::Overflow);
    char buf[40];
    // Limiting the precision drops the binary noise: the Double 0.1 yields the digits 0.1, not the
    // long expansion of its stored value.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    Digits out;
    if (ec != std::errc() || !parse_digits(from_utf8(std::string_view(buf, static_cast<size_t>(end - buf))), out))
        raise(err::Overflow);
    return out;
}

// Puts a sign and a magnitude into T or raises Overflow; it never wraps.
template <class T>
T fit_whole(bool negative, uint64_t magnitude) {
    // A negative zero is treated as plain zero. That lets it into the unsigned types, and it keeps
    // magnitude - 1 below from wrapping round.
    if (!negative || magnitude == 0) {
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) raise(err::Overflow);
        return static_cast<T>(magnitude);
    }
    if constexpr (std::is_unsigned_v<T>) {
        raise(err::Overflow);
    } else {
        // -magnitude, the smallest value included, without overflowing on the way.
        if (magnitude - 1 > static_cast<uint64_t>(std::numeric_limits<T>::max())) raise(err::Overflow);
        // For int16_t and magnitude 32768 this computes -32767 - 1 = -32768; negating 32768
        // directly would not fit the type.
        return static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    }
}

// Two routes lead to a whole number: exact digits through whole_of and fit_whole for the types a
// Double could distort, and numeric_value with rounding for the rest.
template <class T>
T to_whole(const Variant& v) {
    // A text is read exactly only for the 8-byte integers, the one width a Double cannot hold.
    VarType t = v.type();
    if (t == VarType::Currency || t == VarType::Decimal || t == VarType::LongLong || t == VarType::ULongLong ||
        (sizeof(T) == 8 && t == VarType::String)) {
        Digits exact;
        // An 8-byte target given "&H10" or "True" as a text finds no exact digits and goes on to
        // the Double route.
        if (exact_digits(v, true, exact)) {
            bool negative;
            uint64_t magnitude;
            if (!whole_of(exact, negative, magnitude)) raise(err::Overflow);
            return fit_whole<T>(negative, magnitude);
        }
    }
    // The finite test comes first because NaN would slip through both range comparisons below.
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    // The range is tested on the rounded value. For int16_t, 32767.5 becomes 32768 and overflows,
    // while -32768.5 becomes -32768 and fits; for the unsigned types -0.5 becomes zero and is
    // accepted.
    double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
    // Below 2^digits: the largest value of an 8-byte type is not a Double, its successor is.
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r >= std::ldexp(1.0, std::numeric_limits<T>::digits))
        raise(err::Overflow);
    // Converting an out-of-range Double to an integer is undefined in C++, so this cast must stay
    // behind the checks.
    return static_cast<T>(r);
}

}  // namespace

namespace {

// So many significant digits, the shortest of fixed and exponent form, in the C form whatever the
// process's locale says: "0.1", "1E+20".
template <class F>
Text format_float(F f, int precision) {
    // Also catches negative zero, which to_chars would write as "-0".
    if (f == 0) return u"0";
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::general, precision);
    if (ec != std::errc()) raise(err::Overflow);
    // Letters are raised to upper case because to_chars writes the exponent mark as a small e.
    Text out;
    for (const char* p = buf; p != end; ++p)
        out.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
    return out;
}

}  // namespace

// Seven digits are what a Single reliably holds, so 0.1 stored as a Single is written "0.1".
Text format_single(float f) {
    return format_float(f, 7);
}

// At 15 digits the sum 0.1 + 0.2 is written "0.3"; 17 digits would show its rounding error.
Text format_number(double d) {
    return format_float(d, 15);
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
int64_t to_long_long(const Variant& v) {
    if (v.type() == VarType::LongLong) return v.long_long();
    return to_whole<int64_t>(v);
}
// Negative values raise Overflow unless they round to zero.
uint64_t to_ulong_long(const Variant& v) {
    if (v.type() == VarType::ULongLong) return v.ulong_long();
    return to_whole<uint64_t>(v);
}
int8_t to_sbyte(const Variant& v) {
    return to_whole<int8_t>(v);
}
uint16_t to_uinteger(const Variant& v) {
    return to_whole<uint16_t>(v);
}
uint32_t to_ulong(const Variant& v) {
    return to_whole<uint32_t>(v);
}

float to_single(const Variant& v) {
    // A Single holding infinity or NaN skips this shortcut, so the finite test below raises for
    // it.
    if (v.type() == VarType::Single && std::isfinite(v.single())) return v.single();
    double d = numeric_value(v);
    // The magnitude is tested while still a Double, since casting a value beyond the range of
    // float is undefined.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) raise(err::Overflow);
    return static_cast<float>(d);
}

Currency to_currency(const Variant& v) {
    if (v.type() == VarType::Currency) return v.currency();
    Digits exact;
    if (exact_digits(v, true, exact)) {
        // The overflow mark has to be tested before rounding and before the scale is replaced.
        if (exact.overflow) raise(err::Overflow);
        round_to_scale(exact, 4);
        bool negative = exact.negative;
        // With the scale at 4, the digits 12345 mean 1.2345; at scale 0 the same digits are 12345
        // units. This relies on round_to_scale having brought the scale to 4 first.
        exact.scale = 0;  // the count of ten-thousandths
        uint64_t magnitude;
        if (!whole_of(exact, negative, magnitude)) raise(err::Overflow);
        return Currency{fit_whole<int64_t>(negative, magnitude)};
    }
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    // Halves go to even after scaling: 0.03125 gives 312.5, so 312 units, or 0.0312.
    double r = std::nearbyint(d * 10000.0);
    // The bounds are -2^63 included and 2^63 excluded, as the largest int64_t is not itself a
    // Double. An infinite product from a huge d is stopped here too.
    if (r < -0x1p63 || r >= 0x1p63) raise(err::Overflow);
    return Currency{static_cast<int64_t>(r)};
}

Decimal to_decimal(const Variant& v) {
    if (v.type() == VarType::Decimal) return v.decimal();
    Digits d;
    if (exact_digits(v, true, d)) {
        // Currency digits arrive with a fixed scale of 4, 1.5 being 15000, so only they need their
        // scale trimmed.
        if (v.type() == VarType::Currency) trim_scale(d);
    } else {
        switch (v.type()) {
            case VarType::Double:
                d = digits_of_float(v.dbl(), 15);
                break;
            case VarType::Single:
                d = digits_of_float(v.single(), 7);
                break;
            case VarType::Date:
                d = digits_of_float(v.date().days, 15);
                break;
            case VarType::String:
                d = digits_of_float(numeric_value(v), 15);  // a hexadecimal literal, True or False
                break;
            default:
                // These values are whole and small enough to be exact in a Double, so the cast
                // loses nothing. Empty passes here as 0, while Null and the non-scalars raise
                // inside numeric_value.
                d = digits_of(static_cast<int64_t>(numeric_value(v)));  // the narrower integers, Boolean
        }
    }
    Decimal out;
    if (!fit_decimal(d, out)) raise(err::Overflow);
    return out;
}

double to_double(const Variant& v) {
    // Infinity and NaN miss this shortcut and raise Overflow below, so the result is always
    // finite.
    if (v.type() == VarType::Double && std::isfinite(v.dbl())) return v.dbl();
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    return d;
}

Date to_date(const Variant& v) {
    // A Date outside the range falls through to the last test of this method and raises Overflow
    // there.
    if (v.type() == VarType::Date && in_date_range(v.date().days)) return v.date();
    if (v.is_text()) {
        Date d;
        // The date forms are tried first, then a plain number as days from 1899-12-30: "2.5"
        // becomes 1900-01-01 12:00. The word "True" is a mismatch here, although a Boolean True is
        // accepted below as day -1.
        if (parse_date(v.text(), d)) return d;
        double n;
        if (!parse_number(v.text(), n)) mismatch();
        if (!in_date_range(n)) raise(err::Overflow);
        return Date{n};
    }
    if (v.type() == VarType::Boolean) return Date{v.boolean() ? -1.0 : 0.0};
    double d = numeric_value(v);
    if (!in_date_range(d)) raise(err::Overflow);
    return Date{d};
}

bool to_bool(const Variant& v) {
    if (v.type() == VarType::Boolean) return v.boolean();
    if (v.is_text()) {
        bool b;
        // The words come first, then any number with zero as False: "0" and "&H0" are False, "-1"
        // is True. An empty text is neither and raises a mismatch.
        if (parse_bool_word(v.text(), b)) return b;
        double d;
        if (parse_number(v.text(), d)) return d != 0;
        mismatch();
    }
    // Empty gives False and Null raises, both through numeric_value.
    return numeric_value(v) != 0;
}

// Moves the text out of an expiring Variant instead of copying it, so the caller must not count on
// its text afterwards. Other types go to the overload below.
Text to_text(Variant&& v) {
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
        case VarType::SByte:
        case VarType::UInteger:
        case VarType::ULong:
            // These types are at most 32 bits wide, so the way through a Double is exact, and
            // int64_t holds the whole ULong range.
            return from_utf8(std::to_string(static_cast<int64_t>(numeric_value(v))));
        case VarType::LongLong:
            // The 8-byte integers are written directly, because numeric_value would round them
            // beyond 2^53.
            return from_utf8(std::to_string(v.long_long()));
        case VarType::ULongLong:
            return from_utf8(std::to_string(v.ulong_long()));
        case VarType::Double:
            return format_number(v.dbl());
        case VarType::Single:
            return format_single(v.single());
        case VarType::Currency:
            return format_currency(v.currency());
        case VarType::Decimal:
            return format_decimal(v.decimal());
        default:
            mismatch();
    }
}

Variant coerce(const Variant& v, VarType to) {
    // A value already of the asked type returns unconverted, so none of the checks in the to_
    // functions run on it.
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
        case VarType::Single:
            return to_single(v);
        case VarType::Currency:
            return to_currency(v);
        case VarType::Decimal:
            return to_decimal(v);
        case VarType::LongLong:
            return Variant::long_long(to_long_long(v));
        case VarType::ULongLong:
            return Variant::ulong_long(to_ulong_long(v));
        case VarType::SByte:
            return Variant::sbyte(to_sbyte(v));
        case VarType::UInteger:
            return Variant::uinteger(to_uinteger(v));
        case VarType::ULong:
            return Variant::ulong(to_ulong(v));
        // Null and Empty as targets replace the value whatever it was; v is not looked at.
        case VarType::Null:
            return Variant::null();
        case VarType::Empty:
            return Variant();
        // Nothing converts to these four types; a value that already has the type was returned at
        // the top.
        case VarType::Object:
        case VarType::Array:
        case VarType::Record:
        case VarType::Error:
            break;
        case VarType::Variant:
            return v;
    }
    // Null asked to become an Array, Record or Error raises InvalidUseOfNull; asked to become an
    // Object it is a type mismatch, like any other value that reaches this point.
    if (v.is_null() && to != VarType::Object) raise(err::InvalidUseOfNull);
    mismatch();
}

}  // namespace tallyra
