// What the parts of the variant type share inside the run time.
#pragma once

#include <string>

#include "tallyra/variant.hpp"

namespace tallyra {

// The value a fresh slot of type t holds: 0, the empty text, False, day 0, Nothing, Empty.
Variant zero_of(VarType t);
// Whether a count of days lies in the automation date range (years 100 to 9999).
bool in_date_range(double days);

// An exact decimal number: (negative ? -1 : 1) × digits / 10^scale, the digits with no leading zero
// (none at all for zero), or a number too long for any exact type (overflow).
struct Digits {
    bool negative = false;
    std::string digits;
    int scale = 0;
    bool overflow = false;
    bool is_zero() const noexcept;
};
Digits digits_of(const Decimal& d);
Digits digits_of(uint64_t magnitude, bool negative, int scale = 0);
Digits digits_of(int64_t v, int scale = 0);
// A decimal literal: optional sign, digits with an optional point, optional exponent. False for
// anything else (a hexadecimal literal, a word).
bool parse_digits(TextView t, Digits& out);
// Rounds half to even (or pads with zeros) to the given number of decimals.
void round_to_scale(Digits& d, int scale);
// Drops the trailing zeros of the decimals.
void trim_scale(Digits& d);
std::string text_of(const Digits& d);
// The Decimal nearest the value, rounded half to even where it has more digits than 96 bits hold;
// false when even its whole part does not fit.
bool fit_decimal(const Digits& value, Decimal& out);
// The value rounded half to even to a whole number; false when that has more than 20 digits or
// does not fit 64 bits.
bool whole_of(const Digits& value, bool& negative, uint64_t& magnitude);
int compare(const Digits& a, const Digits& b);

}  // namespace tallyra
