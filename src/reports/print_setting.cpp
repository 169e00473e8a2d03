#include "reports/print_setting.hpp"

#include <cmath>
#include <cstring>

#include "tallyra/error.hpp"

namespace tallyra::reports {

namespace {

// A tag combining the array flag with the element type. It is a constant expression because
// decode_print_setting uses it as a case label.
constexpr int32_t kByteArray = static_cast<int32_t>(VarType::Array) | static_cast<int32_t>(VarType::Byte);

// A Double as its eight bytes: the engine stores NaN as Null, so NaN is kept this way.
Variant double_bytes(double d) {
    std::vector<uint8_t> b(sizeof d);
    std::memcpy(b.data(), &d, sizeof d);
    return Array::of_bytes(std::move(b));
}

double stored_double(const Variant& stored) {
    // Exactly eight bytes are taken as the bit pattern double_bytes wrote, which brings a NaN back
    // unchanged. Any other stored form that is not already a Double goes through to_double.
    if (stored.is_array() && stored.array().element_type() == VarType::Byte &&
        stored.array().bytes().size() == sizeof(double)) {
        double d;
        std::memcpy(&d, stored.array().bytes().data(), sizeof d);
        return d;
    }
    if (stored.type() == VarType::Double) return stored.dbl();  // the infinities too
    return to_double(stored);
}

}  // namespace

std::pair<Variant, int32_t> encode_print_setting(const Variant& v) {
    auto tag = static_cast<int32_t>(v.type());
    // Their text form is exact, where a Double or a Long field would not hold them all.
    if (is_kept_as_text(v.type())) return {to_text(v), tag};
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return {Variant::null(), tag};
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Boolean:
            return {Variant(to_long(v)), tag};
        case VarType::Double:
            return {std::isnan(v.dbl()) ? double_bytes(v.dbl()) : v, tag};
        case VarType::Single:
            // Every Single is a Double; NaN keeps its bytes as a Double's does.
            return {std::isnan(v.single()) ? double_bytes(v.single()) : Variant(double{v.single()}), tag};
        case VarType::Date:
            if (!is_valid_date(v.date()))
                raise(err::Overflow, u"", u"Overflow: the date lies outside the years 100 to 9999.");
            return {Variant(v.date().days), tag};
        case VarType::String:
            return {v, tag};
        case VarType::Error:
            return {Variant(static_cast<int32_t>(v.error_code())), tag};
        default:
            break;
    }
    if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() == 1)
        return {v, kByteArray};
    raise(err::TypeMismatch, u"",
          u"Type mismatch: print settings are a value or a Byte array, not " +
              from_utf8(type_name(v.type())) + u".");
}

Variant decode_print_setting(const Variant& stored, const Variant& tag) {
    if (tag.is_null() || tag.is_empty()) return stored;  // written before the type was kept
    if (is_kept_as_text(static_cast<VarType>(to_long(tag)))) return coerce(stored, static_cast<VarType>(to_long(tag)));
    switch (to_long(tag)) {
        case static_cast<int32_t>(VarType::Empty):
            return Variant();
        case static_cast<int32_t>(VarType::Null):
            return Variant::null();
        case static_cast<int32_t>(VarType::Integer):
            return static_cast<int16_t>(to_long(stored));
        case static_cast<int32_t>(VarType::Long):
            return to_long(stored);
        case static_cast<int32_t>(VarType::Byte):
            return static_cast<uint8_t>(to_long(stored));
        case static_cast<int32_t>(VarType::Boolean):
            return to_long(stored) != 0;
        case static_cast<int32_t>(VarType::Double):
            return stored_double(stored);
        case static_cast<int32_t>(VarType::Single):
            return static_cast<float>(stored_double(stored));

        case static_cast<int32_t>(VarType::Date):
            return Date{to_double(stored)};
        case static_cast<int32_t>(VarType::String):
            return to_text(stored);
        case static_cast<int32_t>(VarType::Error):
            return Variant::error(static_cast<HResult>(to_long(stored)));
        case kByteArray:
            return stored.is_null() ? Variant(Array::of_bytes({})) : stored;
        default:
            return stored;  // a kind this version does not know: the value as stored
    }
}

}  // namespace tallyra::reports
