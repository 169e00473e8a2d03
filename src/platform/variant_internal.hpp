// What the parts of the variant type share inside the run time.
#pragma once

#include "tallyra/variant.hpp"

namespace tallyra {

// The value a fresh slot of type t holds: 0, the empty text, False, day 0, Nothing, Empty.
Variant zero_of(VarType t);
// Whether a count of days lies in the automation date range (years 100 to 9999).
bool in_date_range(double days);

}  // namespace tallyra
