// The Python face of automation objects and records.
#pragma once

#include <pybind11/pybind11.h>

#include "tallyra/client.hpp"

namespace tallyra::python {

namespace py = pybind11;

// An automation object. Objects with type information are instances of a class made for their
// interface (its members as properties, so that help() and completion list them); the others are
// plain tallyra.Object and are reached by name on each access.
struct PyObj {
    ObjectRef ref;
    PyObj() = default;
    explicit PyObj(ObjectRef r) : ref(std::move(r)) {}
    PyObj(const PyObj&) = default;
    PyObj(PyObj&&) = default;
    PyObj& operator=(const PyObj&) = default;
    PyObj& operator=(PyObj&&) = default;
    ~PyObj();  // drops the last reference of a database object without the interpreter lock
};

struct PyRecord {
    Record record;
};

// A record type, for building records and arrays of records from Python.
struct PyRecordType {
    RecordTypeRef type;
};

// tallyra.Object and the classes that come with it (Method, Iterator, Record, RecordType).
void bind_objects(py::module_& m);
void bind_iterator(py::module_& m);
void bind_records(py::module_& m);
// The class tallyra.Object, the base of every interface's class.
py::object& object_class_slot();
// The object held by an instance of tallyra.Object (or of an interface's class), found without
// the binding library's search by C++ type that a cast makes on every call; anything else raises
// TypeError.
PyObj& object_data(py::handle self);
// Iterates the object's enumerator (an object without one raises TypeError).
py::object iterate(const PyObj& o);
// Registered with atexit: no call into the component starts after it, and the calls in flight
// (made without the interpreter lock) end before the interpreter does.
void wait_for_calls();

// None for Nothing.
py::object wrap_object(ObjectRef ref);
py::object wrap_record(Record record);
py::object wrap_record_type(RecordTypeRef type);

// Null where the value is not of that kind.
const ObjectRef* object_of(py::handle value);
const Record* record_of(py::handle value);
RecordTypeRef record_type_of(py::handle value);

}  // namespace tallyra::python
