/*
 * Converts values between Python objects and automation variants, in both directions. to_variant
 * picks the form by testing the Python type in a fixed order, and from_variant switches on the
 * variant's type; arrays call back into both for each element, so nested values take the same
 * path. The Python classes and marker objects they share live in classes(), and init_conversions
 * must have succeeded before a value is converted, since the type tests reach the datetime macros.
 * Failures leave as C++ exceptions that become Python errors. The caller holds the interpreter
 * lock throughout.
 */
#include "convert.hpp"

#include <datetime.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "objects.hpp"
#include "python_object.hpp"

namespace tallyra::python {

PyClasses& classes() {
    // Never destroyed: the references would outlive the interpreter at exit.
    static auto* c = new PyClasses();
    return *c;
}

void init_conversions() {
    // The import fills a pointer private to this source file, which the PyDate and PyDateTime
    // macros below dereference without a check. It stays null when the import fails, with the
    // Python error already set.
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();
}

// Leaves the error pending in the interpreter and returns, for callers that report failure by a
// return value. Building the exception object runs Python code, so this can itself throw.
void set_automation_error(const ErrorInfo& info) {
    py::object e = classes().automation_error(info.number, to_str(info.source), to_str(info.description),
                                              to_str(info.help_file), info.help_context);
    PyErr_SetObject(classes().automation_error.ptr(), e.ptr());
}

[[noreturn]] void raise_automation_error(const ErrorInfo& info) {
    set_automation_error(info);
    // The constructor takes over the pending Python error, so the error has to be set before this
    // line.
    throw py::error_already_set();
}

// ---- text ------------------------------------------------------------------------------------------

Text to_text(py::handle str) {
    PyObject* o = str.ptr();
    // The length, kind and data macros are valid only once the string is in its canonical form,
    // which this call ensures. The caller must pass a str; nothing here checks it.
    if (PyUnicode_READY(o) != 0) throw py::error_already_set();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    const void* data = PyUnicode_DATA(o);
    Text t;
    switch (PyUnicode_KIND(o)) {
        case PyUnicode_1BYTE_KIND: {
            auto* p = static_cast<const Py_UCS1*>(data);
            // One-byte strings hold code points up to 0xFF, which have the same values as UTF-16
            // units, so widening is enough.
            t.assign(p, p + n);
            break;
        }
        case PyUnicode_2BYTE_KIND: {
            // Code units as they are: a lone surrogate stays one, as automation text allows.
            auto* p = static_cast<const Py_UCS2*>(data);
            t.assign(p, p + n);
            break;
        }
        default: {
            auto* p = static_cast<const Py_UCS4*>(data);
            // A character beyond 0xFFFF takes two units, so the text may outgrow n; the spare room
            // only saves a reallocation when there are few of them.
            t.reserve(static_cast<size_t>(n) + 8);
            for (Py_ssize_t i = 0; i < n; ++i) {
                Py_UCS4 c = p[i];
                // Splits the character into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
                // upper bits give 0x3D and its lower ten 0x200, so the units are 0xD83D and
                // 0xDE00.
                if (c >= 0x10000) {
                    c -= 0x10000;
                    t.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                    t.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
                } else {
                    t.push_back(static_cast<char16_t>(c));
                }
            }
        }
    }
    return t;
}

py::str to_str(TextView text) {
    const size_t n = text.size();
    bool ascii = true;
    for (char16_t c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII skips the decoder: the new string is allocated with 127 as its highest character,
    // which fixes one byte per character, and is filled before anything else can see it. Empty
    // text comes this way too.
    if (ascii) {
        PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
        if (!o) throw py::error_already_set();
        Py_UCS1* d = PyUnicode_1BYTE_DATA(o);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<Py_UCS1>(text[i]);
        return py::reinterpret_steal<py::str>(o);
    }
    // Pairs join into one character; a lone surrogate stays one ("surrogatepass").
    int order = std::endian::native == std::endian::little ? -1 : 1;
    // Naming the byte order, rather than passing 0, keeps a leading U+FEFF as a character; with 0
    // the decoder would take it for a byte order mark and drop it.
    PyObject* o = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                        static_cast<Py_ssize_t>(n * sizeof(char16_t)), "surrogatepass", &order);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// The inverse of type_name, by exact comparison, for the element type a tallyra.Array carries as
// text. VarType::Array is not among the candidates.
VarType type_from_name(const std::string& name) {
    static const VarType all[] = {
        VarType::Empty,    VarType::Null,     VarType::Integer,   VarType::Long,     VarType::Double,
        VarType::Date,     VarType::String,   VarType::Object,    VarType::Error,    VarType::Boolean,
        VarType::Variant,  VarType::Byte,     VarType::Record,    VarType::Single,   VarType::Currency,
        VarType::Decimal,  VarType::LongLong, VarType::ULongLong, VarType::SByte,    VarType::UInteger,
        VarType::ULong};
    for (VarType t : all)
        if (name == type_name(t)) return t;
    throw py::value_error("no automation element type is named '" + name + "'");
}

namespace {

// ---- dates -----------------------------------------------------------------------------------------

// The automation date range: 1 January 100 to 31 December 9999.
constexpr double kFirstDay = -657434.0, kPastLastDay = 2958466.0;

py::object date_object(Date d) {
    // NaN compares false with both limits, so it needs the separate test. The upper limit is the
    // day after the last one and is excluded, which lets 2958465.75, 18:00 on 31 December 9999,
    // pass.
    if (!std::isfinite(d.days) || d.days < kFirstDay || d.days >= kPastLastDay)
        throw py::value_error("the date " + std::to_string(d.days) + " lies outside the years 100 to 9999");
    DateParts p = split_date(d);
    // The microseconds are passed as 0, so the datetime holds whole seconds, and it has no time
    // zone.
    PyObject* o = PyDateTime_FromDateAndTime(p.year, p.month, p.day, p.hour, p.minute, p.second, 0);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

Variant date_variant(PyObject* o) {
    // Python's dates start at the year 1; the automation's at 100.
    if (PyDateTime_GET_YEAR(o) < 100)
        throw py::value_error("the date " + py::str(o).cast<std::string>() +
                              " lies outside the years 100 to 9999");
    // A datetime is also a date, so the year test above serves both, but only a datetime has the
    // time and zone fields that the macros in this branch read. Microseconds are not carried over.
    if (PyDateTime_Check(o)) {
        if (PyDateTime_DATE_GET_TZINFO(o) != Py_None)
            throw py::type_error("an automation date has no time zone; pass a naive datetime");
        return Variant(make_date(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o),
                                 PyDateTime_DATE_GET_HOUR(o), PyDateTime_DATE_GET_MINUTE(o),
                                 PyDateTime_DATE_GET_SECOND(o)));
    }
    return Variant(make_date(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)));
}

// ---- arrays ----------------------------------------------------------------------------------------

py::object array_object(const Array& a) {
    const RecordTypeRef& rt = a.record_type();
    py::object record_type = rt ? wrap_record_type(rt) : py::none();
    const char* element = type_name(a.element_type());
    // An array without dimensions gets empty bounds, which array_variant turns back into an array
    // without dimensions.
    if (!a.dimensioned()) return classes().array(py::tuple(), py::tuple(), element, record_type);
    const bool bytes = a.element_type() == VarType::Byte;
    // A one-dimensional Byte array becomes plain bytes, so its lower bound is not kept. With more
    // dimensions it goes on below as an Array of ints.
    if (bytes && a.dims() == 1) {
        const auto& b = a.bytes();
        return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
    }
    const auto& bounds = a.bounds();
    const size_t d = bounds.size();
    // Storage has the first index varying fastest; the tuples nest by the first index outermost.
    std::vector<size_t> stride(d, 1);
    // A stride is the distance in storage between neighbours along one dimension. Counts of 2 and
    // 3 give strides 1 and 2, so the element at offsets (1, 2) is at 1 + 2 * 2 = 5.
    for (size_t k = 1; k < d; ++k) stride[k] = stride[k - 1] * static_cast<size_t>(bounds[k - 1].count);
    auto element_at = [&](size_t at) -> py::object {
        if (bytes) return py::int_(a.bytes()[at]);
        return from_variant(a.elements()[at]);
    };
    // Builds the tuple for dimension k, with base the storage position fixed by the outer indexes.
    // With counts 2 and 3 the outer tuple has two rows, and the second reads positions 1, 3 and 5.
    // The lambda receives itself as an argument in order to recurse.
    auto rows = [&](auto&& self, size_t k, size_t base) -> py::tuple {
        const auto count = static_cast<size_t>(bounds[k].count);
        py::tuple t(count);
        for (size_t i = 0; i < count; ++i) {
            size_t at = base + i * stride[k];
            t[i] = k + 1 == d ? element_at(at) : self(self, k + 1, at);
        }
        return t;
    };
    py::tuple b(d);
    for (size_t k = 0; k < d; ++k) b[k] = py::make_tuple(bounds[k].lower, bounds[k].upper());
    return classes().array(rows(rows, 0, 0), b, element, record_type);
}

bool is_array_object(py::handle value) {
    return PyObject_IsInstance(value.ptr(), classes().array.ptr()) == 1;
}

// A list or tuple that is not a tallyra.Array (which stands for itself).
bool is_plain_sequence(py::handle value) {
    // An Array passes the list or tuple test as well, hence the exclusion: one nested in a list
    // ends the shape there and is converted as an element, with its own bounds and element type.
    return (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) && !is_array_object(value);
}

// The dimensions nested equal-length sequences describe: every element at depth k is a sequence of
// shape[k] elements. Ragged nesting is one dimension whose elements are arrays of their own.
std::vector<Bound> shape_of(py::handle value) {
    std::vector<Bound> shape;
    py::handle at = value;
    // Follows only the first item at each level to propose a shape; regular then checks the other
    // items against it. The items are borrowed references, kept alive by the sequences that hold
    // them.
    while (is_plain_sequence(at)) {
        auto n = static_cast<int32_t>(PySequence_Fast_GET_SIZE(at.ptr()));
        shape.push_back(Bound{0, n});
        // An empty sequence has no first item to follow, so it ends the shape with a count of 0:
        // [] gives {0}, and [[], []] gives {2, 0}.
        if (n == 0) break;
        at = PySequence_Fast_GET_ITEM(at.ptr(), 0);
    }
    auto regular = [&](auto&& self, py::handle v, size_t k) -> bool {
        if (k == shape.size()) return true;
        if (!is_plain_sequence(v) || PySequence_Fast_GET_SIZE(v.ptr()) != shape[k].count) return false;
        for (Py_ssize_t i = 0; i < shape[k].count; ++i)
            if (!self(self, PySequence_Fast_GET_ITEM(v.ptr(), i), k + 1)) return false;
        return true;
    };
    // A shape deeper than one must describe every element; else it is one dimension.
    if (shape.size() > 1 && !regular(regular, value, 0)) shape.resize(1);
    return shape;
}

// Fills a from nested sequences that follow its bounds.
void fill_array(Array& a, py::handle rows) {
    const auto& bounds = a.bounds();
    std::vector<int32_t> index(bounds.size());
    auto fill = [&](auto&& self, py::handle v, size_t k) -> void {
        // With an index set for every dimension, v is an element. to_variant converts it, and that
        // is where a row of ragged nesting becomes an array of its own.
        if (k == bounds.size()) {
            a.set(std::span<const int32_t>(index), to_variant(v));
            return;
        }
        // The item macro below does not check the type or the index, so both are settled here.
        // is_plain_sequence would not do, because the outermost value may be an Array.
        if (!(PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) || PySequence_Fast_GET_SIZE(v.ptr()) != bounds[k].count)
            throw py::type_error("the array's rows do not match its bounds");
        for (int32_t i = 0; i < bounds[k].count; ++i) {
            // The index counts from the dimension's lower bound, while Python's items count from
            // 0: with bounds 1 to 3, item 0 goes to index 1.
            index[k] = bounds[k].lower + i;
            self(self, PySequence_Fast_GET_ITEM(v.ptr(), i), k + 1);
        }
    };
    fill(fill, rows, 0);
}

Variant array_variant(py::handle value) {
    if (is_array_object(value)) {
        VarType element = type_from_name(py::cast<std::string>(value.attr("element_type")));
        RecordTypeRef rt = record_type_of(value.attr("record_type"));
        if (element == VarType::Record && !rt) throw py::type_error("an array of records needs its record type");
        std::vector<Bound> bounds;
        for (py::handle b : value.attr("bounds")) {
            auto lower = py::cast<int64_t>(b[py::int_(0)]), upper = py::cast<int64_t>(b[py::int_(1)]);
            // Both bounds are inclusive, so 1 to 3 holds three elements and 1 to 0 none, which is
            // allowed; 1 to -1 gives -1 and is refused. The 64-bit type keeps the subtraction from
            // overflowing for bounds in the 32-bit range.
            int64_t count = upper - lower + 1;
            if (lower < std::numeric_limits<int32_t>::min() || upper > std::numeric_limits<int32_t>::max() ||
                count < 0)
                throw py::value_error("array bounds out of range");
            bounds.push_back(Bound{static_cast<int32_t>(lower), static_cast<int32_t>(count)});
        }
        if (bounds.empty()) return Variant(Array(element, rt));
        Array a(element, std::move(bounds), rt);
        fill_array(a, value);
        return Variant(std::move(a));
    }
    // Plain lists and tuples say nothing of an element type, so the elements are Variants and may
    // differ in kind; the lower bounds are 0.
    Array a(VarType::Variant, shape_of(value));
    fill_array(a, value);
    return Variant(std::move(a));
}

Variant bytes_variant(PyObject* o) {
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a memoryview with gaps raises here.
    // The bytes are copied before the release, after which the pointer must not be used.
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    auto* p = static_cast<const uint8_t*>(view.buf);
    std::vector<uint8_t> bytes(p, p + view.len);
    PyBuffer_Release(&view);
    return Variant(Array::of_bytes(std::move(bytes)));
}

[[noreturn]] void no_automation_form(py::handle value) {
    throw py::type_error(std::string("cannot pass a ") + Py_TYPE(value.ptr())->tp_name + " as an automation value");
}

// A Long where it fits, else an 8-byte integer, signed where it is negative or fits.
Variant integer_value(PyObject* o) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // -1 is also a legitimate value, so only a pending error tells a failure apart.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow) {
        // 2147483647 becomes a Long and 2147483648 a LongLong. 2**63 overflows long long and is
        // tried as unsigned below, while a number under -2**63 goes straight to the error.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            return Variant(static_cast<int32_t>(v));
        return Variant::long_long(v);
    }
    if (overflow > 0) {
        unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Variant::ulong_long(u);
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_OverflowError,
                    "an automation integer has at most 64 bits, from -2**63 to 2**64 - 1");
    throw py::error_already_set();
}

// ---- amounts ---------------------------------------------------------------------------------------

py::handle decimal_class() {
    // Never released: the interpreter keeps the module for as long as the process runs.
    static PyObject* c = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
    return c;
}

py::object decimal_object(const Text& text) {
    return decimal_class()(to_str(text));
}

// A Currency where the amount has at most four decimals and lies in its range, else a Decimal; an
// amount that neither holds exactly is refused rather than rounded.
Variant amount_variant(py::handle value) {
    // This must come first: for a NaN or an infinity the exponent read below is a letter, not a
    // number.
    if (!value.attr("is_finite")().cast<bool>())
        throw py::value_error("an automation amount is finite: " + py::str(value).cast<std::string>());
    Variant text(to_text(py::str(value)));
    // The exponent counts the decimals as written, not as needed: 12.3400 has -4 and is tried as a
    // Currency, while 1.00000 has -5 and becomes a Decimal.
    int64_t exponent = value.attr("as_tuple")().attr("exponent").cast<int64_t>();
    if (exponent >= -4) {
        try {
            return Variant(to_currency(text));
        } catch (const AutomationError&) {  // beyond the Currency range: a Decimal may hold it
        }
    }
    Decimal d;
    try {
        d = to_decimal(text);
    } catch (const AutomationError&) {
        d.hi = 1, d.scale = 255;  // marks no fit
    }
    // Converts the result back and compares it with the original, so that digits lost in
    // to_decimal are noticed. The comparison is by value, so 1.50 equals 1.5. The marker's scale
    // of 255 stops at the first test and is never formatted.
    if (d.scale > 28 || !decimal_object(format_decimal(d)).equal(value)) {
        PyErr_SetString(PyExc_OverflowError,
                        ("the amount " + py::str(value).cast<std::string>() +
                         " does not fit an automation Decimal (29 digits, at most 28 decimals)")
                            .c_str());
        throw py::error_already_set();
    }
    return Variant(d);
}

}  // namespace

Variant to_variant(py::handle value) {
    PyObject* o = value.ptr();
    if (o == Py_None) return Variant();
    if (PyUnicode_Check(o)) return Variant(to_text(value));
    // Python's bool is a subclass of int, so it has to be tested first, or True would become the
    // Long 1.
    if (PyBool_Check(o)) return Variant(o == Py_True);
    if (PyLong_Check(o)) return integer_value(o);
    if (PyFloat_Check(o)) return Variant(PyFloat_AS_DOUBLE(o));
    // Wrapped objects and records are unwrapped here; further down they would end up wrapped once
    // more as foreign Python objects.
    if (const ObjectRef* ref = object_of(value)) return Variant(*ref);
    if (const Record* r = record_of(value)) return Variant(*r);
    if (PyDate_Check(o)) return date_variant(o);  // datetime.datetime too
    if (PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o)) return bytes_variant(o);
    if (PyList_Check(o) || PyTuple_Check(o)) return array_variant(value);
    if (PyObject_IsInstance(o, decimal_class().ptr()) == 1) return amount_variant(value);
    const PyClasses& c = classes();
    // Null and missing are single marker objects, recognised by identity.
    if (o == c.null.ptr()) return Variant::null();
    if (o == c.missing.ptr()) return Variant::missing();
    // The code is read as 64 bits and then narrowed, so 0x80004005 is accepted as well as its
    // negative 32-bit form.
    if (PyObject_IsInstance(o, c.error_value.ptr()) == 1)
        return Variant::error(static_cast<HResult>(py::cast<int64_t>(value.attr("code"))));
    if (PyIndex_Check(o)) {  // integer kinds of other libraries
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
        if (!i) throw py::error_already_set();
        return integer_value(i.ptr());
    }
    if (PyObject_HasAttrString(o, "__fspath__")) {  // a path: its text, decoded as the file system does
        py::object path = py::module_::import("os").attr("fsdecode")(value);
        return Variant(to_text(path));
    }
    // Whatever gets past this line is handed over as a live Python object, so the kinds that
    // should fail instead have to be named here.
    if (PyDict_Check(o) || PyAnySet_Check(o) || PyComplex_Check(o) || PyType_Check(o))
        no_automation_form(value);
    return Variant(python_object(value));
}

py::object from_variant(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
            return py::none();
        case VarType::Null:
            return classes().null;
        case VarType::Integer:
            return py::int_(v.integer());
        case VarType::Long:
            return py::int_(v.lng());
        case VarType::Byte:
            return py::int_(v.byte());
        case VarType::Double:
            return py::float_(v.dbl());
        case VarType::Single:
            return py::float_(v.single());
        case VarType::Currency:
        case VarType::Decimal:
            // The qualified name selects the function that formats a Variant, not this namespace's
            // to_text, which reads a Python str. Going through text keeps the amount exact, as a
            // float would not.
            return decimal_object(tallyra::to_text(v));
        case VarType::LongLong:
            return py::int_(v.long_long());
        case VarType::ULongLong:
            return py::int_(v.ulong_long());
        case VarType::SByte:
            return py::int_(v.sbyte());
        case VarType::UInteger:
            return py::int_(v.uinteger());
        case VarType::ULong:
            return py::int_(v.ulong());
        case VarType::Boolean:
            return py::bool_(v.boolean());
        case VarType::String:
            return to_str(v.text());
        case VarType::Date:
            return date_object(v.date());
        case VarType::Object:
            return wrap_object(v.object());
        case VarType::Record:
            return wrap_record(v.record());
        case VarType::Error:
            // A missing argument is itself a Variant of type Error, so it is picked out before the
            // general case.
            if (v.is_missing()) return classes().missing;
            return classes().error_value(v.error_code());
        default:
            // Arrays have no case of their own above and are recognised here by is_array.
            if (v.is_array()) return array_object(v.array());
            throw py::type_error(std::string("no Python form for an automation ") + type_name(v.type()));
    }
}

}  // namespace tallyra::python
