// Values between Python and the automation run time.
//
//   Python                         automation value
//   None                           Empty
//   tallyra.Null                   Null
//   tallyra.Missing                an omitted argument
//   bool                           Boolean
//   int (Long range)               Long; beyond it LongLong, beyond that ULongLong (larger still:
//                                  OverflowError)
//   float                          Double
//   decimal.Decimal                Currency when it has at most four decimals and lies in the Currency
//                                  range, else Decimal (one that does not fit exactly: OverflowError;
//                                  NaN and infinities: ValueError)
//   str                            String (UTF-16; lone surrogates kept)
//   datetime.datetime / date       Date (whole seconds; a time zone is refused)
//   bytes, bytearray, memoryview   Byte array from 0
//   tallyra.Array                  its element type and bounds
//   list / tuple                   Variant array from 0; nested equal-length sequences give more dimensions
//   tallyra.Record                 Record
//   tallyra.Object                 Object (None for Nothing)
//   tallyra.ErrorValue             Error value
//   os.PathLike (pathlib.Path)     String: the path's text
//   any other object               Object: the Python object as an automation object (its members by
//                                  name); dict, set and complex have no automation form
// A value read back converts the other way: every integer width gives int, Single and Double float,
// Currency and Decimal decimal.Decimal, a one-dimensional Byte array bytes, any other array a tallyra.Array of nested tuples in row order.
#pragma once

#include <pybind11/pybind11.h>

#include "tallyra/variant.hpp"

namespace tallyra::python {

namespace py = pybind11;

// The Python classes the package defines in Python, handed over once at import.
struct PyClasses {
    py::object array;             // tallyra.Array: a tuple subclass with bounds
    py::object null;              // tallyra.Null, the one Null value
    py::object missing;           // tallyra.Missing, the one omitted-argument marker
    py::object error_value;       // tallyra.ErrorValue(code)
    py::object automation_error;  // tallyra.AutomationError
    py::object by_ref;            // tallyra.ByRef: a Python member's result with by-reference values
};
PyClasses& classes();
void init_conversions();  // the datetime C interface

// Raises TypeError (or OverflowError for an int outside the Long range) for a value that has no
// automation form.
Variant to_variant(py::handle value);
py::object from_variant(const Variant& v);

Text to_text(py::handle str);  // a Python str
py::str to_str(TextView text);

// The automation type named as type_name() names it ("Long", "Record", ...); 5 for another name.
VarType type_from_name(const std::string& name);

// The Python exception for an automation error: set as the current one, or set and thrown.
void set_automation_error(const ErrorInfo& info);
[[noreturn]] void raise_automation_error(const ErrorInfo& info);

}  // namespace tallyra::python
