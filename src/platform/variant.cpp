// The variant itself: its type, the missing marker and equality, and the names of the types.
#include "tallyra/variant.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tallyra {

// The names are string literals, so the pointer stays valid and must not be freed. The switch has
// no default, which lets a compiler warn when an enumerator is added without a name.
const char* type_name(VarType t) {
    switch (t) {
        case VarType::Empty:
            return "Empty";
        case VarType::Null:
            return "Null";
        case VarType::Integer:
            return "Integer";
        case VarType::Long:
            return "Long";
        case VarType::Double:
            return "Double";
        case VarType::Date:
            return "Date";
        case VarType::String:
            return "String";
        case VarType::Object:
            return "Object";
        case VarType::Error:
            return "Error";
        case VarType::Boolean:
            return "Boolean";
        case VarType::Variant:
            return "Variant";
        case VarType::Byte:
            return "Byte";
        case VarType::Record:
            return "Record";
        case VarType::Single:
            return "Single";
        case VarType::Currency:
            return "Currency";
        case VarType::Decimal:
            return "Decimal";
        case VarType::LongLong:
            return "LongLong";
        case VarType::ULongLong:
            return "ULongLong";
        case VarType::SByte:
            return "SByte";
        case VarType::UInteger:
            return "UInteger";
        case VarType::ULong:
            return "ULong";
        case VarType::Array:
            return "Array";
    }
    // Reached only by a value that matches none of the cases, such as a number cast to VarType.
    return "?";
}

// Compares without converting: values held in different alternatives are unequal even if they
// would denote the same number.
bool operator==(const Variant& a, const Variant& b) {
    if (a.v_.index() != b.v_.index()) return false;
    // Visits a alone; the equal indexes checked above guarantee that b holds the same alternative,
    // so std::get cannot throw. Boxed arrays and records are dereferenced to compare their
    // contents, while the other types use their own ==.
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const auto& y = std::get<T>(b.v_);
            if constexpr (std::is_same_v<T, Box<Array>> || std::is_same_v<T, Box<Record>>)
                return *x == *y;
            else
                return x == y;
        },
        a.v_);
}

}  // namespace tallyra
