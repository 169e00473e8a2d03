// Variant, arrays and records of the automation run time, with its conversions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tallyra/api.hpp"
#include "tallyra/error.hpp"
#include "tallyra/object.hpp"
#include "tallyra/text.hpp"

namespace tallyra {

// The numbers are the automation run time's variant type numbers.
enum class VarType : uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,  // 16-bit
    Long = 3,     // 32-bit
    Single = 4,   // 4-byte float
    Double = 5,
    Currency = 6,  // 8-byte integer of ten-thousandths
    Date = 7,
    String = 8,
    Object = 9,
    Error = 10,
    Boolean = 11,
    Variant = 12,  // only as an array element or parameter type: any value
    Decimal = 14,  // 96-bit integer, scale 0 to 28, sign
    SByte = 16,    // 8-bit signed
    Byte = 17,
    UInteger = 18,   // 16-bit unsigned
    ULong = 19,      // 32-bit unsigned
    LongLong = 20,   // 64-bit
    ULongLong = 21,  // 64-bit unsigned
    Record = 36,
    Array = 0x2000,  // only as a value's type: an array of some element type
};

TALLYRA_API const char* type_name(VarType t);  // "Long", "String", ...

// Whether t is a number type: the integer widths, Single, Double, Currency, Decimal.
constexpr bool is_number(VarType t) noexcept {
    switch (t) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        case VarType::Decimal:
        case VarType::SByte:
        case VarType::Byte:
        case VarType::UInteger:
        case VarType::ULong:
        case VarType::LongLong:
        case VarType::ULongLong:
            return true;
        default:
            return false;
    }
}

// Whether t is one of the exact number types a store keeps as its text: Currency, Decimal and the
// integer widths other than Integer, Long and Byte (a Long or a Double does not hold them all).
constexpr bool is_kept_as_text(VarType t) noexcept {
    return t == VarType::Currency || t == VarType::Decimal || t == VarType::SByte || t == VarType::UInteger ||
           t == VarType::ULong || t == VarType::LongLong || t == VarType::ULongLong;
}

// Automation date: days since 1899-12-30, the fraction being the time of day.
struct Date {
    double days = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
TALLYRA_API Date make_date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
TALLYRA_API DateParts split_date(Date d);  // to the nearest second
// Whether d has a calendar form: the automation date range, 1 January 100 to 31 December 9999.
// make_date raises 6 outside it, and a date outside it is never stored.
TALLYRA_API bool is_valid_date(Date d) noexcept;

// Currency: a count of ten-thousandths, exact over its whole range (±922337203685477.5807).
struct Currency {
    int64_t units = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};

// Decimal: (negative ? -1 : 1) × (hi·2^64 + lo) / 10^scale, with hi below 2^32 and scale 0 to 28.
// Equal values of different scales (1.5 and 1.50) are equal; the scale is kept as given.
struct Decimal {
    uint64_t lo = 0;
    uint32_t hi = 0;
    uint8_t scale = 0;
    bool negative = false;
    bool is_zero() const noexcept { return lo == 0 && hi == 0; }
    friend TALLYRA_API bool operator==(const Decimal&, const Decimal&);
};
// -1, 0 or 1 as a is below, equal to or above b, exactly.
TALLYRA_API int compare(const Decimal& a, const Decimal& b);

class Variant;
class Array;
class Record;

// Deep-copying owner, so that arrays and records behave as values inside a Variant.
template <class T>
class Box {
  public:
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_.get(); }

  private:
    std::unique_ptr<T> p_;
};

struct RecordField {
    Text name;
    VarType type;
};

// A record type, declared once as a named, ordered field list.
class TALLYRA_API RecordType {
  public:
    RecordType(Text name, std::vector<RecordField> fields);
    const Text& name() const noexcept { return name_; }
    const std::vector<RecordField>& fields() const noexcept { return fields_; }
    // Index of a field, letter case ignored; -1 when there is none.
    int index_of(TextView field) const;

  private:
    Text name_;
    std::vector<RecordField> fields_;
};

using RecordTypeRef = std::shared_ptr<const RecordType>;
TALLYRA_API RecordTypeRef declare_record(Text name, std::vector<RecordField> fields);

class TALLYRA_API Record {
  public:
    explicit Record(RecordTypeRef type);  // every field holds its type's zero value
    // One value per field, in the fields' order, each converted to its field's type (taken over
    // where it has it already); another number of values raises 5.
    Record(RecordTypeRef type, std::vector<Variant> values);
    const RecordType& type() const noexcept { return *type_; }
    const RecordTypeRef& type_ref() const noexcept { return type_; }
    size_t size() const noexcept;  // defined below, where Variant is complete
    const Variant& at(size_t i) const;
    // By field name, letter case ignored; an unknown name raises 438.
    const Variant& get(TextView field) const;
    // Stores the value converted to the field's type.
    void set(TextView field, const Variant& value);
    void set(size_t i, const Variant& value);
    // The same, taking the value over where it already has the field's type.
    void set(size_t i, Variant&& value);
    friend TALLYRA_API bool operator==(const Record&, const Record&);

  private:
    size_t checked_index(TextView field) const;
    RecordTypeRef type_;
    std::vector<Variant> values_;
};

struct Bound {
    int32_t lower = 0;
    int32_t count = 0;  // number of elements: upper - lower + 1
    // Widened: the last element of a dimension that reaches the largest Long must not overflow.
    int32_t upper() const noexcept { return static_cast<int32_t>(int64_t{lower} + count - 1); }
};

// A safe array: an element type, dimensions with a lower bound each, elements stored with the first
// index varying fastest. An array that was never dimensioned has no bounds.
class TALLYRA_API Array {
  public:
    explicit Array(VarType element = VarType::Variant, RecordTypeRef record = nullptr);
    Array(VarType element, std::vector<Bound> bounds, RecordTypeRef record = nullptr);
    // One dimension lower..upper.
    static Array vector(VarType element, int32_t lower, int32_t upper, RecordTypeRef record = nullptr);
    // One dimension from lower, holding these elements, each stored as set stores it.
    static Array vector(VarType element, int32_t lower, std::vector<Variant> elements,
                        RecordTypeRef record = nullptr);
    static Array of_bytes(std::vector<uint8_t> bytes, int32_t lower = 0);

    VarType element_type() const noexcept { return element_; }
    const RecordTypeRef& record_type() const noexcept { return record_; }
    bool dimensioned() const noexcept { return !bounds_.empty(); }
    int dims() const noexcept { return static_cast<int>(bounds_.size()); }
    const std::vector<Bound>& bounds() const noexcept { return bounds_; }
    // dim is 1-based; an undimensioned array or a dimension out of range raises 9.
    int32_t lbound(int dim = 1) const;
    int32_t ubound(int dim = 1) const;
    size_t size() const noexcept;

    // Element access by one index per dimension; an index out of bounds raises 9.
    Variant get(std::span<const int32_t> index) const;
    Variant get(std::initializer_list<int32_t> index) const;
    // Stores the value converted to the element type.
    void set(std::span<const int32_t> index, const Variant& value);
    void set(std::initializer_list<int32_t> index, const Variant& value);
    // The same, taking the value over where no conversion is needed.
    void set(std::span<const int32_t> index, Variant&& value);
    void set(std::initializer_list<int32_t> index, Variant&& value);

    // Re-dimensions. Without preserve every element is reset. With preserve only the last
    // dimension's upper bound may change; another change raises 9.
    void redim(std::vector<Bound> bounds, bool preserve);

    // Elements in storage order; only for non-byte arrays.
    std::span<Variant> elements();
    std::span<const Variant> elements() const;
    // The bytes of a Byte array.
    std::vector<uint8_t>& bytes();
    const std::vector<uint8_t>& bytes() const;

    friend TALLYRA_API bool operator==(const Array&, const Array&);

  private:
    size_t offset(std::span<const int32_t> index) const;
    Variant zero() const;
    void fill(size_t n);

    VarType element_;
    RecordTypeRef record_;
    std::vector<Bound> bounds_;
    std::vector<Variant> values_;
    std::vector<uint8_t> bytes_;
};

struct ErrorValue {
    HResult code = 0;
    friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

class TALLYRA_API Variant {
    struct EmptyT {
        friend bool operator==(EmptyT, EmptyT) { return true; }
    };
    struct NullT {
        friend bool operator==(NullT, NullT) { return true; }
    };

  public:
    Variant() noexcept = default;
    Variant(int16_t v) : v_(v) {}
    Variant(int32_t v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(Date v) : v_(v) {}
    Variant(const Text& v) : v_(v) {}
    Variant(Text&& v) noexcept : v_(std::move(v)) {}
    Variant(TextView v) : v_(Text(v)) {}
    Variant(const char16_t* v) : v_(Text(v)) {}
    Variant(bool v) : v_(v) {}
    Variant(uint8_t v) : v_(v) {}
    Variant(ErrorValue v) : v_(v) {}
    Variant(ObjectRef v) : v_(std::move(v)) {}
    Variant(Array v) : v_(Box<Array>(std::move(v))) {}
    Variant(Record v) : v_(Box<Record>(std::move(v))) {}
    // Not a value: these would silently pick an unintended subtype.
    Variant(const char*) = delete;
    Variant(int64_t) = delete;
    Variant(float v) : v_(v) {}
    Variant(Currency v) : v_(v) {}
    Variant(Decimal v) : v_(v) {}
    // The integer widths an ordinary call should not pick by accident.
    static Variant long_long(int64_t v) { return Variant(std::in_place_type<int64_t>, v); }
    static Variant ulong_long(uint64_t v) { return Variant(std::in_place_type<uint64_t>, v); }
    static Variant sbyte(int8_t v) { return Variant(std::in_place_type<int8_t>, v); }
    static Variant uinteger(uint16_t v) { return Variant(std::in_place_type<uint16_t>, v); }
    static Variant ulong(uint32_t v) { return Variant(std::in_place_type<uint32_t>, v); }

    Variant(const Variant&) = default;
    Variant(Variant&& o) noexcept : v_(std::move(o.v_)) { o.v_ = EmptyT{}; }
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            v_ = std::move(o.v_);
            o.v_ = EmptyT{};
        }
        return *this;
    }

    static Variant null() {
        Variant v;
        v.v_ = NullT{};
        return v;
    }
    static Variant error(HResult code) { return Variant(ErrorValue{code}); }
    // The marker of an omitted optional argument.
    static Variant missing() { return error(kMissingArgument); }

    // Inline: every late-bound call asks both of each argument.
    VarType type() const noexcept {
        static constexpr VarType kTypes[] = {
            VarType::Empty,  VarType::Null,   VarType::Integer, VarType::Long, VarType::Double,
            VarType::Date,   VarType::String, VarType::Boolean, VarType::Byte, VarType::Error,
            VarType::Object, VarType::Array,  VarType::Record,  VarType::Single, VarType::Currency,
            VarType::Decimal, VarType::LongLong, VarType::ULongLong, VarType::SByte, VarType::UInteger,
            VarType::ULong};
        return kTypes[v_.index()];
    }
    bool is_empty() const noexcept { return v_.index() == 0; }
    bool is_null() const noexcept { return v_.index() == 1; }
    bool is_missing() const noexcept {
        auto* e = std::get_if<ErrorValue>(&v_);
        return e && e->code == kMissingArgument;
    }
    bool is_array() const noexcept { return std::holds_alternative<Box<Array>>(v_); }
    bool is_record() const noexcept { return std::holds_alternative<Box<Record>>(v_); }
    bool is_object() const noexcept { return std::holds_alternative<ObjectRef>(v_); }
    bool is_text() const noexcept { return std::holds_alternative<Text>(v_); }
    bool is_error() const noexcept { return std::holds_alternative<ErrorValue>(v_); }

    // Exact access without conversion; the wrong subtype raises 13.
    int16_t integer() const { return exact<int16_t>(); }
    int32_t lng() const { return exact<int32_t>(); }
    double dbl() const { return exact<double>(); }
    Date date() const { return exact<Date>(); }
    const Text& text() const { return exact<Text>(); }
    Text& text() { return exact<Text>(); }
    bool boolean() const { return exact<bool>(); }
    uint8_t byte() const { return exact<uint8_t>(); }
    float single() const { return exact<float>(); }
    Currency currency() const { return exact<Currency>(); }
    const Decimal& decimal() const { return exact<Decimal>(); }
    int64_t long_long() const { return exact<int64_t>(); }
    uint64_t ulong_long() const { return exact<uint64_t>(); }
    int8_t sbyte() const { return exact<int8_t>(); }
    uint16_t uinteger() const { return exact<uint16_t>(); }
    uint32_t ulong() const { return exact<uint32_t>(); }
    HResult error_code() const { return exact<ErrorValue>().code; }
    const ObjectRef& object() const { return exact<ObjectRef>(); }
    ObjectRef& object() { return exact<ObjectRef>(); }
    const Array& array() const { return *exact<Box<Array>>(); }
    Array& array() { return *exact<Box<Array>>(); }
    const Record& record() const { return *exact<Box<Record>>(); }
    Record& record() { return *exact<Box<Record>>(); }

    // Same subtype and same value (texts compared exactly, objects by identity).
    friend TALLYRA_API bool operator==(const Variant& a, const Variant& b);

  private:
    template <class T>
    Variant(std::in_place_type_t<T> t, T v) : v_(t, v) {}
    template <class T>
    const T& exact() const {
        if (auto* p = std::get_if<T>(&v_)) return *p;
        raise(err::TypeMismatch);
    }
    template <class T>
    T& exact() {
        if (auto* p = std::get_if<T>(&v_)) return *p;
        raise(err::TypeMismatch);
    }

    // New alternatives go at the end: type() and the is_ tests read the index.
    std::variant<EmptyT, NullT, int16_t, int32_t, double, Date, Text, bool, uint8_t, ErrorValue, ObjectRef,
                 Box<Array>, Box<Record>, float, Currency, Decimal, int64_t, uint64_t, int8_t, uint16_t, uint32_t>
        v_;
};

inline size_t Record::size() const noexcept {
    return values_.size();
}

// Conversions of the automation run time:
// Empty is 0 / "" / False; Null raises 94; a text that is no number raises 13; a value out of range
// raises 6; a Double, Single, Currency or Decimal becomes a whole number by rounding halves to even,
// and any number becomes a Currency by rounding halves to even at the fourth decimal; Currency,
// Decimal and the 8-byte integers convert among themselves, to whole numbers and to and from texts
// exactly (texts in the C form whatever the locale); an array, record, object or error value
// raises 13.
TALLYRA_API int16_t to_integer(const Variant& v);
TALLYRA_API int32_t to_long(const Variant& v);
TALLYRA_API double to_double(const Variant& v);
TALLYRA_API Date to_date(const Variant& v);
TALLYRA_API Text to_text(const Variant& v);
// The same, taking a text over instead of copying it.
TALLYRA_API Text to_text(Variant&& v);
TALLYRA_API bool to_bool(const Variant& v);
TALLYRA_API uint8_t to_byte(const Variant& v);
TALLYRA_API float to_single(const Variant& v);
TALLYRA_API Currency to_currency(const Variant& v);
// Up to 29 significant digits; a text with more is rounded half to even at the last that fits.
TALLYRA_API Decimal to_decimal(const Variant& v);
TALLYRA_API int64_t to_long_long(const Variant& v);
TALLYRA_API uint64_t to_ulong_long(const Variant& v);
TALLYRA_API int8_t to_sbyte(const Variant& v);
TALLYRA_API uint16_t to_uinteger(const Variant& v);
TALLYRA_API uint32_t to_ulong(const Variant& v);
// The value as the given type; VarType::Variant keeps it as it is. Object accepts an object
// (or Nothing) only.
TALLYRA_API Variant coerce(const Variant& v, VarType to);

// The run time's text form of a number ("0.1", "1E+20", 15 significant digits).
TALLYRA_API Text format_number(double d);
// The same for a Single (7 significant digits), a Currency ("-12.5", at most four decimals) and a
// Decimal (every digit of its scale: "1.50"), all in the C form.
TALLYRA_API Text format_single(float f);
TALLYRA_API Text format_currency(Currency c);
TALLYRA_API Text format_decimal(const Decimal& d);

}  // namespace tallyra
