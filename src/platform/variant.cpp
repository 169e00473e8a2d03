#include "tallyra/variant.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tallyra {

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
        case VarType::Array:
            return "Array";
    }
    return "?";
}

// ---- dates ---------------------------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days(year(static_cast<int>(y)) / month(m) / day(d)).time_since_epoch().count();
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    using namespace std::chrono;
    year_month_day ymd{sys_days(days(z))};
    y = static_cast<int>(ymd.year());
    m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

const int64_t kEpochOffset = days_from_civil(1899, 12, 30);  // automation day 0 in Unix days

}  // namespace

Date make_date(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        raise(err::InvalidCall);
    if (year < 100 || year > 9999) raise(err::Overflow);
    int y, m, d;
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    civil_from_days(days, y, m, d);
    if (m != month) raise(err::InvalidCall);  // 31 February
    double whole = static_cast<double>(days - kEpochOffset);
    double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before day 0 the time of day still counts forward from the (negative) day's midnight.
    return Date{whole < 0 ? whole - frac : whole + frac};
}

namespace {
// The automation date range: years 100 to 9999.
bool in_date_range(double days) {
    return days >= -657434.0 && days < 2958466.0;
}
}  // namespace

bool is_valid_date(Date d) noexcept {
    return in_date_range(d.days);
}

DateParts split_date(Date date) {
    // NaN, an infinity or a day past the year 9999 has no calendar form.
    if (!in_date_range(date.days)) raise(err::Overflow);
    double whole = std::trunc(date.days);
    double frac = std::fabs(date.days - whole);
    auto secs = static_cast<int64_t>(std::llround(frac * 86400.0));
    auto day = static_cast<int64_t>(whole);
    if (secs >= 86400) {
        secs -= 86400;
        day += date.days < 0 ? -1 : 1;
    }
    DateParts p;
    civil_from_days(day + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

// ---- records -------------------------------------------------------------------------------------

RecordType::RecordType(Text name, std::vector<RecordField> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

int RecordType::index_of(TextView field) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (equals_nocase(fields_[i].name, field)) return static_cast<int>(i);
    return -1;
}

RecordTypeRef declare_record(Text name, std::vector<RecordField> fields) {
    for (auto& f : fields)
        if (f.type == VarType::Record || f.type == VarType::Array || f.type == VarType::Empty ||
            f.type == VarType::Null)
            raise(err::InvalidCall, u"", u"Unsupported record field type");
    return std::make_shared<const RecordType>(std::move(name), std::move(fields));
}

namespace {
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
        default:
            return Variant();
    }
}
}  // namespace

Record::Record(RecordTypeRef type) : type_(std::move(type)) {
    if (!type_) raise(err::InvalidCall);
    values_.reserve(type_->fields().size());
    for (auto& f : type_->fields()) values_.push_back(zero_of(f.type));
}

const Variant& Record::at(size_t i) const {
    if (i >= values_.size()) raise(err::SubscriptOutOfRange);
    return values_[i];
}

size_t Record::checked_index(TextView field) const {
    int i = type_->index_of(field);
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
    values_[i] = coerce(value, type_->fields()[i].type);
}

bool operator==(const Record& a, const Record& b) {
    return a.type_ == b.type_ && a.values_ == b.values_;
}

// ---- arrays --------------------------------------------------------------------------------------

Array::Array(VarType element, RecordTypeRef record) : element_(element), record_(std::move(record)) {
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
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) raise(err::SubscriptOutOfRange);
    return Array(element, {Bound{lower, static_cast<int32_t>(count)}}, std::move(record));
}

Array Array::of_bytes(std::vector<uint8_t> bytes, int32_t lower) {
    Array a(VarType::Byte);
    a.bounds_ = {Bound{lower, static_cast<int32_t>(bytes.size())}};
    a.bytes_ = std::move(bytes);
    return a;
}

int32_t Array::lbound(int dim) const {
    if (dim < 1 || dim > dims()) raise(err::SubscriptOutOfRange);
    return bounds_[static_cast<size_t>(dim - 1)].lower;
}

int32_t Array::ubound(int dim) const {
    if (dim < 1 || dim > dims()) raise(err::SubscriptOutOfRange);
    return bounds_[static_cast<size_t>(dim - 1)].upper();
}

size_t Array::size() const noexcept {
    return element_ == VarType::Byte ? bytes_.size() : values_.size();
}

size_t Array::offset(std::span<const int32_t> index) const {
    if (index.size() != bounds_.size()) raise(err::SubscriptOutOfRange);
    size_t off = 0, stride = 1;
    for (size_t d = 0; d < bounds_.size(); ++d) {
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
    if (element_ != VarType::Variant) return set(index, static_cast<const Variant&>(value));
    values_[offset(index)] = std::move(value);
}

void Array::set(std::span<const int32_t> index, const Variant& value) {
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
            values_[off] = coerce(value, element_);
    }
}

void Array::redim(std::vector<Bound> bounds, bool preserve) {
    uint64_t total = bounds.empty() ? 0 : 1;
    for (auto& b : bounds) {
        if (b.count < 0) raise(err::SubscriptOutOfRange);
        if (static_cast<int64_t>(b.lower) + b.count - 1 > std::numeric_limits<int32_t>::max())
            raise(err::SubscriptOutOfRange);
        total *= static_cast<uint64_t>(b.count);
        if (total > (uint64_t{1} << 31)) raise(err::OutOfMemory);
    }
    if (preserve && dimensioned()) {
        // Storage runs with the first index fastest, so only the last dimension's length can change
        // without moving elements.
        if (bounds.size() != bounds_.size()) raise(err::SubscriptOutOfRange);
        for (size_t d = 0; d < bounds.size(); ++d) {
            bool last = d + 1 == bounds.size();
            if (bounds[d].lower != bounds_[d].lower || (!last && bounds[d].count != bounds_[d].count))
                raise(err::SubscriptOutOfRange);
        }
    } else {
        values_.clear();
        bytes_.clear();
    }
    bounds_ = std::move(bounds);
    fill(static_cast<size_t>(total));
}

std::span<Variant> Array::elements() {
    if (element_ == VarType::Byte) raise(err::TypeMismatch);
    return values_;
}
std::span<const Variant> Array::elements() const {
    if (element_ == VarType::Byte) raise(err::TypeMismatch);
    return values_;
}
std::vector<uint8_t>& Array::bytes() {
    if (element_ != VarType::Byte) raise(err::TypeMismatch);
    return bytes_;
}
const std::vector<uint8_t>& Array::bytes() const {
    if (element_ != VarType::Byte) raise(err::TypeMismatch);
    return bytes_;
}

bool operator==(const Array& a, const Array& b) {
    if (a.element_ != b.element_ || a.record_ != b.record_ || a.bounds_.size() != b.bounds_.size())
        return false;
    for (size_t d = 0; d < a.bounds_.size(); ++d)
        if (a.bounds_[d].lower != b.bounds_[d].lower || a.bounds_[d].count != b.bounds_[d].count)
            return false;
    return a.values_ == b.values_ && a.bytes_ == b.bytes_;
}

// ---- variant -------------------------------------------------------------------------------------

VarType Variant::type() const noexcept {
    static constexpr VarType kTypes[] = {VarType::Empty,  VarType::Null,  VarType::Integer, VarType::Long,
                                         VarType::Double, VarType::Date,  VarType::String,  VarType::Boolean,
                                         VarType::Byte,   VarType::Error, VarType::Object,  VarType::Array,
                                         VarType::Record};
    return kTypes[v_.index()];
}

bool Variant::is_missing() const noexcept {
    auto* e = std::get_if<ErrorValue>(&v_);
    return e && e->code == kMissingArgument;
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.v_.index() != b.v_.index()) return false;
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

// ---- conversions ---------------------------------------------------------------------------------

namespace {

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000;
}

TextView trim(TextView t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// A number written in a text: decimal with optional sign, point and exponent, or &H / &O prefixed.
bool parse_number(TextView text, double& out) {
    TextView t = trim(text);
    if (t.empty()) return false;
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
            if (d >= base) return false;
            v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            if (v > 0xFFFFFFFFu) return false;
        }
        // Like the run time, &H values up to 8 digits are 32-bit two's complement.
        out = static_cast<double>(v <= 0xFFFFu && t.size() <= 6
                                      ? static_cast<int16_t>(v)
                                      : static_cast<int32_t>(static_cast<uint32_t>(v)));
        return true;
    }
    std::string ascii;
    ascii.reserve(t.size());
    size_t i = 0;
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
    if (n == 0) return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii.push_back(static_cast<char>(t[i++]));
        if (digits() == 0) return false;
    }
    if (i != t.size()) return false;
    // from_chars reads the C form whatever the process's locale says; it takes no leading '+'.
    const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a Double is zero; too large is no number at all.
        if (ascii.find("e-") == std::string::npos) return false;
        out = ascii[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    return ec == std::errc() && end == ascii.data() + ascii.size();
}

bool parse_bool_word(TextView text, bool& out) {
    TextView t = trim(text);
    if (equals_nocase(t, u"True")) return out = true, true;
    if (equals_nocase(t, u"False")) return out = false, true;
    return false;
}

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
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    bool has_date = false;
    if (t.size() >= 8 && (t.find(u'-') != TextView::npos || t.find(u'/') != TextView::npos)) {
        char16_t sep;
        if (!read_int(t, i, 4, y) || i >= t.size()) return false;
        sep = t[i];
        if (sep != u'-' && sep != u'/') return false;
        ++i;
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
        if (!read_int(t, i, 2, h) || i >= t.size() || t[i] != u':') return false;
        ++i;
        if (!read_int(t, i, 2, mi)) return false;
        if (i < t.size() && t[i] == u':') {
            ++i;
            if (!read_int(t, i, 2, s)) return false;
        }
        if (i != t.size()) return false;
    } else if (!has_date) {
        return false;
    }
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

[[noreturn]] void mismatch() {
    raise(err::TypeMismatch);
}

// The numeric value of any scalar, as the run time reads it for a numeric conversion.
double numeric_value(const Variant& v) {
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
        case VarType::Date:
            return v.date().days;
        case VarType::Boolean:
            return v.boolean() ? -1 : 0;
        case VarType::Byte:
            return v.byte();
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

template <class T>
T to_whole(const Variant& v) {
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        raise(err::Overflow);
    return static_cast<T>(r);
}

}  // namespace

Text format_number(double d) {
    if (d == 0) return u"0";
    // 15 significant digits, the shortest of fixed and exponent form, in the C form whatever the
    // process's locale says: "0.1", "1E+20".
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    if (ec != std::errc()) raise(err::Overflow);
    Text out;
    for (const char* p = buf; p != end; ++p)
        out.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
    return out;
}

int16_t to_integer(const Variant& v) {
    return to_whole<int16_t>(v);
}
int32_t to_long(const Variant& v) {
    return to_whole<int32_t>(v);
}
uint8_t to_byte(const Variant& v) {
    return to_whole<uint8_t>(v);
}

double to_double(const Variant& v) {
    double d = numeric_value(v);
    if (!std::isfinite(d)) raise(err::Overflow);
    return d;
}

Date to_date(const Variant& v) {
    if (v.is_text()) {
        Date d;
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
    if (v.is_text()) {
        bool b;
        if (parse_bool_word(v.text(), b)) return b;
        double d;
        if (parse_number(v.text(), d)) return d != 0;
        mismatch();
    }
    return numeric_value(v) != 0;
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
            return from_utf8(std::to_string(static_cast<int64_t>(numeric_value(v))));
        case VarType::Double:
            return format_number(v.dbl());
        default:
            mismatch();
    }
}

Variant coerce(const Variant& v, VarType to) {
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
        case VarType::Null:
            return Variant::null();
        case VarType::Empty:
            return Variant();
        case VarType::Object:
        case VarType::Array:
        case VarType::Record:
        case VarType::Error:
            break;
        case VarType::Variant:
            return v;
    }
    if (v.is_null() && to != VarType::Object) raise(err::InvalidUseOfNull);
    mismatch();
}

}  // namespace tallyra
