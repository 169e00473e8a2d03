// A Python object as an automation object, for a script that hands the component an object of its
// own (a workbook, an error reporter): its members are reached by name, letter case aside.
#pragma once

#include "objects.hpp"

namespace tallyra::python {

// An automation object over value; the Python object is kept alive while the component holds it.
ObjectRef python_object(py::handle value);
// The Python object behind ref when ref is one made by python_object; null otherwise.
const py::object* python_object_of(const ObjectRef& ref);

}  // namespace tallyra::python
