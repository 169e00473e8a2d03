// Arrays: bounds per dimension, the first index varying fastest, typed elements (bytes packed).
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

Array::Array(VarType element, RecordTypeRef record) : element_(element), record_(std::move(record)) {
    // zero() builds new elements from the record type, so a record array cannot exist without one.
    if (element_ == VarType::Record && !record_)
        raise(err::InvalidCall, u"", u"A record array needs its record type");
    if (element_ == VarType::Empty || element_ == VarType::Null || element_ == VarType::Array)
        raise(err::InvalidCall, u"", u"Unsupported array element type");
}

Array::Array(VarType element, std::vector<Bound> bounds, RecordTypeRef record)
    : Array(element, std::move(record)) {
    redim(std::move(bounds), false);
}

Array Array::vector(VarType element, int32_t lower, int32_t upper, RecordTypeRef record) {
    // Widened: the extreme bounds must not overflow the element count.
    int64_t count = int64_t{upper} - lower + 1;
    // A count of 0 is a legal empty vector: bounds 1 to 0 pass, while 1 to -1 gives -1 and is
    // refused. The full int32 range gives 2^32 and is refused too.
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) raise(err::SubscriptOutOfRange);
    return Array(element, {Bound{lower, static_cast<int32_t>(count)}}, std::move(record));
}

Array Array::vector(VarType element, int32_t lower, std::vector<Variant> elements, RecordTypeRef record) {
    if (elements.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) raise(err::OutOfMemory);
    auto count = static_cast<int32_t>(elements.size());
    if (element == VarType::Byte) {  // packed: each is set
        Array a(element, {Bound{lower, count}});
        for (int32_t i = 0; i < count; ++i) a.set({lower + i}, elements[static_cast<size_t>(i)]);
        return a;
    }
    Array a(element, std::move(record));
    // The last index must fit in int32: lower 2147483647 takes one element but not two. The byte
    // branch above gets the same check from redim.
    if (int64_t{lower} + count - 1 > std::numeric_limits<int32_t>::max()) raise(err::SubscriptOutOfRange);
    for (auto& v : elements) {
        if (element == VarType::Record) {
            if (!v.is_record() || v.record().type_ref() != a.record_) raise(err::TypeMismatch);
        } else if (element != VarType::Variant && v.type() != element) {
            // Converted in place in the by-value parameter, which is then moved into the array
            // whole.
            v = coerce(v, element);
        }
    }
    // Bounds and storage are set directly, without redim filling zeros that would be overwritten
    // at once. The product of the counts must equal the storage size, and here nothing else
    // enforces that.
    a.bounds_ = {Bound{lower, count}};
    a.values_ = std::move(elements);
    return a;
}

Array Array::of_bytes(std::vector<uint8_t> bytes, int32_t lower) {
    Array a(VarType::Byte);
    a.bounds_ = {Bound{lower, static_cast<int32_t>(bytes.size())}};
    a.bytes_ = std::move(bytes);
    return a;
}

int32_t Array::lbound(int dim) const {
    // Dimensions count from 1, so dim 1 reads bounds_[0] and 0 is refused.
    if (dim < 1 || dim > dims()) raise(err::SubscriptOutOfRange);
    return bounds_[static_cast<size_t>(dim - 1)].lower;
}

int32_t Array::ubound(int dim) const {
    if (dim < 1 || dim > dims()) raise(err::SubscriptOutOfRange);
    return bounds_[static_cast<size_t>(dim - 1)].upper();
}

// Elements over all dimensions. Only one of the two vectors is in use, chosen by the element type;
// the other stays empty.
size_t Array::size() const noexcept {
    return element_ == VarType::Byte ? bytes_.size() : values_.size();
}

// Turns an index into a storage position. With two dimensions of 1 to 2 and 1 to 3, index (2, 1)
// gives 1 and (2, 3) gives 1 * 1 + 2 * 2 = 5, the last of six.
size_t Array::offset(std::span<const int32_t> index) const {
    if (index.size() != bounds_.size()) raise(err::SubscriptOutOfRange);
    size_t off = 0, stride = 1;
    for (size_t d = 0; d < bounds_.size(); ++d) {
        // Widened before subtracting: a large index less a very negative lower bound would
        // overflow int32.
        int64_t rel = static_cast<int64_t>(index[d]) - bounds_[d].lower;
        if (rel < 0 || rel >= bounds_[d].count) raise(err::SubscriptOutOfRange);
        off += static_cast<size_t>(rel) * stride;
        stride *= static_cast<size_t>(bounds_[d].count);
    }
    return off;
}

Variant Array::zero() const {
    return element_ == VarType::Record ? Variant(Record(record_)) : zero_of(element_);
}

// Brings the storage to n elements and keeps the leading ones; redim clears first when nothing is
// to be kept. Shrinking returns early, as it needs no zero value.
void Array::fill(size_t n) {
    if (element_ == VarType::Byte) {
        bytes_.resize(n, 0);
        return;
    }
    if (n < values_.size()) {
        values_.resize(n);
        return;
    }
    if (element_ == VarType::Variant)
        values_.resize(n);  // Empty, constructed in place
    else
        values_.resize(n, zero());
}

Variant Array::get(std::span<const int32_t> index) const {
    size_t off = offset(index);
    return element_ == VarType::Byte ? Variant(bytes_[off]) : values_[off];
}

Variant Array::get(std::initializer_list<int32_t> index) const {
    return get(std::span(index.begin(), index.size()));
}

void Array::set(std::initializer_list<int32_t> index, const Variant& value) {
    set(std::span(index.begin(), index.size()), value);
}

void Array::set(std::initializer_list<int32_t> index, Variant&& value) {
    set(std::span(index.begin(), index.size()), std::move(value));
}

void Array::set(std::span<const int32_t> index, Variant&& value) {
    // Only a value that is stored just as it comes can be moved. Bytes and other typed elements
    // need a conversion, and a record of another type must be refused, so those go to the copying
    // overload.
    bool same = element_ == VarType::Variant ||
                (element_ == VarType::Record && value.is_record() && value.record().type_ref() == record_);
    if (!same) return set(index, static_cast<const Variant&>(value));
    values_[offset(index)] = std::move(value);
}

void Array::set(std::span<const int32_t> index, const Variant& value) {
    // The index is checked before the value, so when both are bad the caller sees the subscript
    // error.
    size_t off = offset(index);
    switch (element_) {
        case VarType::Byte:
            bytes_[off] = to_byte(value);
            return;
        case VarType::Variant:
            values_[off] = value;
            return;
        case VarType::Record:
            if (!value.is_record() || value.record().type_ref() != record_) raise(err::TypeMismatch);
            values_[off] = value;
            return;
        default:
            // Keeps each element of the declared type. If the conversion raises, the old element
            // is still in place.
            values_[off] = coerce(value, element_);
    }
}

void Array::redim(std::vector<Bound> bounds, bool preserve) {
    // No bounds at all means no elements; otherwise the product starts from 1.
    uint64_t total = bounds.empty() ? 0 : 1;
    for (auto& b : bounds) {
        if (b.count < 0) raise(err::SubscriptOutOfRange);
        if (static_cast<int64_t>(b.lower) + b.count - 1 > std::numeric_limits<int32_t>::max())
            raise(err::SubscriptOutOfRange);
        total *= static_cast<uint64_t>(b.count);
        // Tested after each factor, so the product cannot overflow: it is at most 2^31 before
        // being multiplied by a count below 2^31. Counts of 65536 and 65536 give 2^32 and are
        // refused, even if a later count is 0.
        if (total > (uint64_t{1} << 31)) raise(err::OutOfMemory);
    }
    if (preserve && dimensioned()) {
        // Storage runs with the first index fastest, so only the last dimension's length can change
        // without moving elements.
        if (bounds.size() != bounds_.size()) raise(err::SubscriptOutOfRange);
        // Going from 2 by 3 to 2 by 5 keeps the six elements at positions 0 to 5 and adds 6 to 9.
        // Changing the first count would change the stride, and old elements would answer to other
        // indices. Lower bounds must match in the last dimension too.
        for (size_t d = 0; d < bounds.size(); ++d) {
            bool last = d + 1 == bounds.size();
            if (bounds[d].lower != bounds_[d].lower || (!last && bounds[d].count != bounds_[d].count))
                raise(err::SubscriptOutOfRange);
        }
    } else {
        // The bounds have passed their checks by now, so a refused redim leaves the array as it
        // was.
        values_.clear();
        bytes_.clear();
    }
    bounds_ = std::move(bounds);
    fill(static_cast<size_t>(total));
}

// Writes through this span bypass the conversion in set, so the caller must store values of the
// element type. A later redim can leave the span dangling.
std::span<Variant> Array::elements() {
    if (element_ == VarType::Byte) raise(err::TypeMismatch);
    return values_;
}
std::span<const Variant> Array::elements() const {
    if (element_ == VarType::Byte) raise(err::TypeMismatch);
    return values_;
}
// The contents may be changed, but resizing the vector would break its match with the bounds.
std::vector<uint8_t>& Array::bytes() {
    if (element_ != VarType::Byte) raise(err::TypeMismatch);
    return bytes_;
}
const std::vector<uint8_t>& Array::bytes() const {
    if (element_ != VarType::Byte) raise(err::TypeMismatch);
    return bytes_;
}

// Shape and type count as well as contents: the same three values under bounds 0 to 2 and 1 to 3
// are unequal.
bool operator==(const Array& a, const Array& b) {
    if (a.element_ != b.element_ || a.record_ != b.record_ || a.bounds_.size() != b.bounds_.size())
        return false;
    for (size_t d = 0; d < a.bounds_.size(); ++d)
        if (a.bounds_[d].lower != b.bounds_[d].lower || a.bounds_[d].count != b.bounds_[d].count)
            return false;
    return a.values_ == b.values_ && a.bytes_ == b.bytes_;
}

}  // namespace tallyra
