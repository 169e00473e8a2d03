// A report's print settings as the register stores them: the value the client handed to
// SetPrintBuf, given back by GetPrintBuf with its automation type. The value goes into FPrintData
// in the engine's own form and its type into FPrintType beside it; a row written before the type
// was kept (FPrintType Null) reads as the engine gives the value back.
#pragma once

#include <cstdint>
#include <utility>

#include "tallyra/variant.hpp"

namespace tallyra::reports {

// The stored value and type tag of a print setting. Any value but an object, a record or an array
// other than a one-dimensional Byte array; those raise 13.
std::pair<Variant, int32_t> encode_print_setting(const Variant& v);

// The print setting of a stored value and type tag (Null for a row without one).
Variant decode_print_setting(const Variant& stored, const Variant& tag);

}  // namespace tallyra::reports
