// Exact decimal numbers: the digits of a Currency, a Decimal or a whole number, read from and written
// to texts and rounded half to even at a given scale, without passing through a Double.
#include <algorithm>
#include <charconv>

#include "tallyra/variant.hpp"
#include "variant_internal.hpp"

namespace tallyra {

namespace {

// Kept as text so that a digit string of the same length can be compared with it directly, before
// anything is packed into limbs.
constexpr char kMaxMantissa[] = "79228162514264337593543950335";  // 2^96 - 1
constexpr int kMaxScale = 28;
// No exact type holds more digits than this before the point; a longer number is out of range.
constexpr int kMaxWholeDigits = 40;

// A zero ends up as an empty string, the form is_zero tests for.
void strip_leading_zeros(std::string& s) {
    size_t i = s.find_first_not_of('0');
    s.erase(0, i == std::string::npos ? s.size() : i);
}

// The 96-bit mantissa as three 32-bit limbs, the lowest first.
struct Limbs {
    uint32_t w[3] = {0, 0, 0};
    // this = this * 10 + d; false when it no longer fits.
    bool push_digit(uint32_t d) {
        uint64_t carry = d;
        for (uint32_t& x : w) {
            // The product and carry stay far below 2^64, so the high half of t is exactly what the
            // next limb must take in.
            uint64_t t = uint64_t{x} * 10 + carry;
            x = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        return carry == 0;
    }
    // this /= 10, the remainder returned.
    uint32_t pop_digit() {
        // Long division from the highest limb down. The remainder stays below 10, so each quotient
        // fits back into 32 bits.
        uint64_t rem = 0;
        for (int i = 2; i >= 0; --i) {
            uint64_t t = (rem << 32) | w[i];
            w[i] = static_cast<uint32_t>(t / 10);
            rem = t % 10;
        }
        return static_cast<uint32_t>(rem);
    }
    bool zero() const { return !w[0] && !w[1] && !w[2]; }
};

}  // namespace

bool Digits::is_zero() const noexcept {
    return digits.empty();
}

// Peels decimal digits off the mantissa, lowest first, then reverses them. The scale is kept, so
// 1.50 gives "150" with scale 2, while a zero gives no digits and loses its sign.
Digits digits_of(const Decimal& d) {
    Limbs l;
    l.w[0] = static_cast<uint32_t>(d.lo);
    l.w[1] = static_cast<uint32_t>(d.lo >> 32);
    l.w[2] = d.hi;
    Digits out;
    while (!l.zero()) out.digits.push_back(static_cast<char>('0' + l.pop_digit()));
    std::reverse(out.digits.begin(), out.digits.end());
    out.negative = d.negative && !out.digits.empty();
    out.scale = d.scale;
    return out;
}

Digits digits_of(uint64_t magnitude, bool negative, int scale) {
    Digits out;
    if (magnitude) out.digits = std::to_string(magnitude);
    out.negative = negative && magnitude;
    out.scale = scale;
    return out;
}

Digits digits_of(int64_t v, int scale) {
    // The magnitude of the smallest value does not fit its own type.
    uint64_t m = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
    return digits_of(m, v < 0, scale);
}

// Reads an optional sign, digits with at most one point, and an optional exponent; the whole text
// must match, so a blank fails. ".5" and "5." both pass, but a lone point does not. True only
// means well formed: a number too long still returns true with overflow set, which fit_decimal and
// whole_of check first.
bool parse_digits(TextView t, Digits& out) {
    out = Digits{};
    size_t i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) out.negative = t[i++] == u'-';
    size_t count = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        char16_t c = t[i];
        if (c >= u'0' && c <= u'9') {
            out.digits.push_back(static_cast<char>(c));
            if (point) ++out.scale;
            ++count;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (count == 0) return false;
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool minus = false;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) minus = t[i++] == u'-';
        size_t start = i;
        // The cap stops a long run of exponent digits from overflowing the integer while the rest
        // is still consumed.
        for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i)
            exponent = std::min<int64_t>(exponent * 10 + (t[i] - u'0'), 1'000'000);
        if (i == start) return false;
        if (minus) exponent = -exponent;
    }
    if (i != t.size()) return false;
    // Must come before the length check below, so that leading zeros do not count towards the
    // limit.
    strip_leading_zeros(out.digits);
    // "1.5e3" has digits "15" and scale 1 - 3 = -2, so two zeros are appended to give "1500" at
    // scale 0; "2e-3" stays "2" with scale 3.
    int64_t scale = out.scale - exponent;
    if (scale < 0) {
        // A positive exponent: the zeros it stands for, unless the number is too long for any exact type.
        if (!out.digits.empty()) {
            if (static_cast<int64_t>(out.digits.size()) - scale > kMaxWholeDigits) {
                out.overflow = true;
                return true;
            }
            out.digits.append(static_cast<size_t>(-scale), '0');
        }
        scale = 0;
    }
    // Without the cut a zero with a large negative exponent would keep a huge scale, and text_of
    // would pad it with that many zeros.
    if (out.digits.empty()) out.negative = false, scale = std::min<int64_t>(scale, kMaxScale);
    // Bounded by the exponent's cap: a consumer rounds to its own scale before writing it out.
    out.scale = static_cast<int>(scale);
    return true;
}

// Raising the scale only appends zeros and is exact; lowering it drops digits and rounds. At scale
// 1, 1.25 drops a 5 after an even 2 and becomes 1.2, while 1.35 drops it after an odd 3 and
// becomes 1.4.
void round_to_scale(Digits& d, int scale) {
    if (d.scale <= scale) {
        if (!d.digits.empty()) d.digits.append(static_cast<size_t>(scale - d.scale), '0');
        d.scale = scale;
        return;
    }
    size_t drop = static_cast<size_t>(d.scale - scale);
    d.scale = scale;
    // Fewer digits than are dropped means less than a tenth of the last kept place, as with 0.04
    // at scale 0, so the result is zero.
    if (d.digits.size() < drop) {
        d.digits.clear();
        d.negative = false;
        return;
    }
    size_t keep = d.digits.size() - drop;
    char first = d.digits[keep];
    bool rest = d.digits.find_first_not_of('0', keep + 1) != std::string::npos;
    // With no digit kept the neighbour below is zero, which is even: 0.5 at scale 0 becomes 0, but
    // 0.51 becomes 1.
    bool odd = keep > 0 && ((d.digits[keep - 1] - '0') & 1);
    // A dropped part above one half rounds up, one of exactly one half rounds to the even neighbour.
    bool up = first > '5' || (first == '5' && (rest || odd));
    d.digits.resize(keep);
    if (up) {
        // Carries through trailing nines; when all the kept digits were nines, a new leading 1 is
        // needed, as 9.96 at scale 1 goes from "99" to "100", or 10.0.
        size_t k = keep;
        while (k > 0 && d.digits[k - 1] == '9') d.digits[--k] = '0';
        if (k == 0)
            d.digits.insert(d.digits.begin(), '1');
        else
            ++d.digits[k - 1];
    }
    strip_leading_zeros(d.digits);
    if (d.digits.empty()) d.negative = false;
}

// Drops only zeros after the point: "1500" with scale 3 becomes "15" with scale 1, but a whole 100
// keeps its zeros.
void trim_scale(Digits& d) {
    while (d.scale > 0 && !d.digits.empty() && d.digits.back() == '0') d.digits.pop_back(), --d.scale;
    if (d.digits.empty()) d.scale = 0;
}

std::string text_of(const Digits& d) {
    std::string m = d.digits;
    // Pads so that one digit stands before the point: "5" with scale 2 becomes "005", then "0.05".
    // A zero at scale 0 becomes "0".
    if (m.size() <= static_cast<size_t>(d.scale)) m.insert(0, static_cast<size_t>(d.scale) + 1 - m.size(), '0');
    if (d.scale > 0) m.insert(m.size() - static_cast<size_t>(d.scale), 1, '.');
    return d.negative ? "-" + m : m;
}

// Gives up decimal places one at a time until the mantissa fits 96 bits, and fails when even the
// whole part does not. Ten with 28 places needs 30 digits, so it is stored with 27.
bool fit_decimal(const Digits& value, Decimal& out) {
    if (value.overflow) return false;
    for (int scale = std::min(value.scale, kMaxScale); scale >= 0; --scale) {
        // Each try rounds the original value again; rounding an already rounded one could turn a
        // near half into an exact half.
        Digits d = value;
        round_to_scale(d, scale);
        const std::string& m = d.digits;
        constexpr size_t kMaxLen = sizeof kMaxMantissa - 1;
        // With equal lengths, text order is numeric order. Passing this test also means push_digit
        // cannot overflow below, so its result is not needed.
        if (m.size() > kMaxLen || (m.size() == kMaxLen && m > kMaxMantissa)) continue;
        Limbs l;
        for (char c : m) l.push_digit(static_cast<uint32_t>(c - '0'));
        out.lo = uint64_t{l.w[0]} | uint64_t{l.w[1]} << 32;
        out.hi = l.w[2];
        out.scale = static_cast<uint8_t>(scale);
        out.negative = d.negative;
        return true;
    }
    return false;
}

bool whole_of(const Digits& value, bool& negative, uint64_t& magnitude) {
    if (value.overflow) return false;
    Digits d = value;
    round_to_scale(d, 0);
    // The largest 64-bit magnitude has 20 digits; from_chars then refuses the 20-digit numbers
    // above it.
    if (d.digits.size() > 20) return false;
    auto [end, ec] = std::from_chars(d.digits.data(), d.digits.data() + d.digits.size(), magnitude);
    // from_chars reports an error for an empty range, so zero has to be handled before its error
    // code is looked at.
    if (d.digits.empty()) magnitude = 0;
    else if (ec != std::errc()) return false;
    negative = d.negative;
    return true;
}

int compare(const Digits& a, const Digits& b) {
    int sa = a.is_zero() ? 0 : a.negative ? -1 : 1;
    int sb = b.is_zero() ? 0 : b.negative ? -1 : 1;
    // Differing signs settle the order, and two zeros are equal whatever their scales.
    if (sa != sb || sa == 0) return sa < sb ? -1 : sa > sb ? 1 : 0;
    Digits x = a, y = b;
    // The larger scale is used so that both sides only gain zeros and nothing is rounded: 1.5 and
    // 1.25 compare as "150" and "125".
    int scale = std::max(x.scale, y.scale);
    round_to_scale(x, scale);
    round_to_scale(y, scale);
    int magnitude = x.digits.size() != y.digits.size() ? (x.digits.size() < y.digits.size() ? -1 : 1)
                    : x.digits < y.digits                 ? -1
                    : x.digits > y.digits                 ? 1
                                                          : 0;
    return sa < 0 ? -magnitude : magnitude;
}

int compare(const Decimal& a, const Decimal& b) {
    return compare(digits_of(a), digits_of(b));
}

// Equality is by value, so 1.0 equals 1.00 although their stored scales differ.
bool operator==(const Decimal& a, const Decimal& b) {
    return compare(a, b) == 0;
}

Text format_decimal(const Decimal& d) {
    return from_utf8(text_of(digits_of(d)));
}

// Units are ten-thousandths: 15000 gives "1.5". Unlike format_decimal, trailing zeros are not
// shown.
Text format_currency(Currency c) {
    Digits d = digits_of(c.units, 4);
    trim_scale(d);
    return from_utf8(text_of(d));
}

}  // namespace tallyra
