// Records: declared record types and records of fixed fields, each converted to its field's type.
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

// Takes the fields unchecked; declare_record is what refuses unsupported field types.
RecordType::RecordType(Text name, std::vector<RecordField> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

// Names match without regard to case, and of two fields with the same name the first is found. The
// result is -1 when none matches.
int RecordType::index_of(TextView field) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (equals_nocase(fields_[i].name, field)) return static_cast<int>(i);
    return -1;
}

// Checks all the fields before building the type, which is then shared and constant. Each call
// makes a distinct type, even for the same name and fields, and record equality depends on that.
RecordTypeRef declare_record(Text name, std::vector<RecordField> fields) {
    for (auto& f : fields)
        if (f.type == VarType::Record || f.type == VarType::Array || f.type == VarType::Empty ||
            f.type == VarType::Null)
            raise(err::InvalidCall, u"", u"Unsupported record field type");
    return std::make_shared<const RecordType>(std::move(name), std::move(fields));
}

// The C++ type of each returned zero selects the Variant's type, so a plain 0 would not do for
// Integer or Byte. Variant fields reach the default and start with a default Variant.
Variant zero_of(VarType t) {
    switch (t) {
        case VarType::Integer:
            return int16_t{0};
        case VarType::Long:
            return int32_t{0};
        case VarType::Double:
            return 0.0;
        case VarType::Date:
            return Date{};
        case VarType::String:
            return Text();
        case VarType::Boolean:
            return false;
        case VarType::Byte:
            return uint8_t{0};
        case VarType::Object:
            return ObjectRef();
        case VarType::Error:
            return ErrorValue{};
        case VarType::Single:
            return 0.0f;
        case VarType::Currency:
            return Currency{};
        case VarType::Decimal:
            return Decimal{};
        case VarType::LongLong:
            return Variant::long_long(0);
        case VarType::ULongLong:
            return Variant::ulong_long(0);
        case VarType::SByte:
            return Variant::sbyte(0);
        case VarType::UInteger:
            return Variant::uinteger(0);
        case VarType::ULong:
            return Variant::ulong(0);
        default:
            return Variant();
    }
}

// Gives each field its typed zero, so values_ has one entry per field from the start, in the
// type's order.
Record::Record(RecordTypeRef type) : type_(std::move(type)) {
    if (!type_) raise(err::InvalidCall);
    values_.reserve(type_->fields().size());
    for (auto& f : type_->fields()) values_.push_back(zero_of(f.type));
}

namespace {
// Whether a field of type t keeps v as it is: where coerce would copy it unchanged.
bool held_as_is(const Variant& v, VarType t) {
    return t == VarType::Variant || v.type() == t;
}
}  // namespace

Record::Record(RecordTypeRef type, std::vector<Variant> values) : type_(std::move(type)) {
    if (!type_) raise(err::InvalidCall);
    // The count is checked before the values are moved in, since later lookups use a field's
    // position as an index into values_ with no further check.
    if (values.size() != type_->fields().size())
        raise(err::InvalidCall, u"",
              u"A record of the type " + type_->name() + u" takes one value per field");
    values_ = std::move(values);
    for (size_t i = 0; i < values_.size(); ++i) {
        VarType t = type_->fields()[i].type;
        // A value already of the field's type stays where it was moved, sparing a pass through
        // coerce.
        if (!held_as_is(values_[i], t)) values_[i] = coerce(values_[i], t);
    }
}

const Variant& Record::at(size_t i) const {
    if (i >= values_.size()) raise(err::SubscriptOutOfRange);
    return values_[i];
}

size_t Record::checked_index(TextView field) const {
    int i = type_->index_of(field);
    // Tested while still signed, as -1 would turn into a huge index. An unknown name raises a
    // different error from an index out of range.
    if (i < 0) raise(err::NotSupported);
    return static_cast<size_t>(i);
}

const Variant& Record::get(TextView field) const {
    return values_[checked_index(field)];
}

void Record::set(TextView field, const Variant& value) {
    set(checked_index(field), value);
}

void Record::set(size_t i, const Variant& value) {
    if (i >= values_.size()) raise(err::SubscriptOutOfRange);
    // The value is converted before it is assigned, so a failed conversion leaves the field's old
    // value in place.
    values_[i] = coerce(value, type_->fields()[i].type);
}

// Takes over the caller's value when the type already fits, which avoids copying a long text;
// otherwise it converts as the copying overload does.
void Record::set(size_t i, Variant&& value) {
    if (i >= values_.size()) raise(err::SubscriptOutOfRange);
    VarType type = type_->fields()[i].type;
    if (held_as_is(value, type))
        values_[i] = std::move(value);
    else
        values_[i] = coerce(value, type);
}

// Both records must share the same type object, not just matching fields, before their values are
// compared in order.
bool operator==(const Record& a, const Record& b) {
    return a.type_ == b.type_ && a.values_ == b.values_;
}

}  // namespace tallyra
