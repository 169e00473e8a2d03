// tallyra.Record and tallyra.RecordType: records of the type library's record types, their fields
// as attributes.
#include "calls.hpp"
#include "convert.hpp"

namespace tallyra::python {

namespace {

// Gives Python access to typed records: a RecordType, called with keyword arguments, builds a
// Record, whose fields are then read and assigned by name. Names pass through field_index to
// become positions, and values through to_variant and from_variant on the way in and out. Two
// slots hold the bound classes; record_of and record_type_of compare against them to recognise
// instances, so bind_records has to run first. Like the object class slot, they are not freed at
// exit.
py::object& record_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}
py::object& record_type_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}

size_t field_index(const Record& r, const std::string& name) {
    int i = r.type().index_of(from_utf8(name));
    // Tested while the index is still signed: -1 cast to size_t would become a huge position.
    if (i < 0) throw py::attribute_error(to_utf8(r.type().name()) + " has no field '" + name + "'");
    return static_cast<size_t>(i);
}

// Shows the fields in the type's order with each value's Python repr, for example
// T_Detail(FCompanyID=3) for a type with that single field.
std::string record_repr(const Record& r) {
    std::string s = to_utf8(r.type().name()) + "(";
    for (size_t i = 0; i < r.size(); ++i) {
        if (i) s += ", ";
        s +=
            to_utf8(r.type().fields()[i].name) + "=" + py::cast<std::string>(py::repr(from_variant(r.at(i))));
    }
    return s + ")";
}

}  // namespace

py::object wrap_record(Record record) {
    return py::cast(PyRecord{std::move(record)});
}

py::object wrap_record_type(RecordTypeRef type) {
    return py::cast(PyRecordType{std::move(type)});
}

// Matches the exact class, so an instance of a Python subclass would give null. The pointer leads
// into the Python object and must not outlive it.
const Record* record_of(py::handle value) {
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(record_class_slot().ptr())) return nullptr;
    return &value.cast<PyRecord&>().record;
}

RecordTypeRef record_type_of(py::handle value) {
    // None stands for "no record type given" and yields null, while a value of another class
    // raises TypeError, so a wrong argument is not mistaken for an absent one.
    if (value.is_none()) return nullptr;
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(record_type_class_slot().ptr()))
        throw py::type_error("a record type is a tallyra.RecordType");
    return value.cast<PyRecordType&>().type;
}

void bind_records(py::module_& m) {
    record_type_class_slot() =
        py::class_<PyRecordType>(m, "RecordType", "A record type: its name and ordered fields.")
            .def_property_readonly("name", [](const PyRecordType& t) { return to_str(t.type->name()); })
            .def_property_readonly("fields",
                                   [](const PyRecordType& t) {
                                       py::list out;
                                       for (auto& f : t.type->fields())
                                           out.append(py::make_tuple(to_str(f.name), type_name(f.type)));
                                       return py::tuple(out);
                                   })
            .def("__call__",
                 [](const PyRecordType& t, py::kwargs fields) {
                     // Each call starts a fresh record, and only the fields named are set. An
                     // unknown keyword raises AttributeError from field_index before the record is
                     // handed out.
                     Record r(t.type);
                     for (auto [k, v] : fields)
                         r.set(field_index(r, py::cast<std::string>(k)), to_variant(v));
                     return wrap_record(std::move(r));
                 })
            .def("__eq__",
                 [](const PyRecordType& t, py::handle other) {
                     // The class is compared here instead of through record_type_of, which would
                     // raise TypeError: comparing with a string, say, has to answer False.
                     RecordTypeRef o = Py_TYPE(other.ptr()) ==
                                               reinterpret_cast<PyTypeObject*>(record_type_class_slot().ptr())
                                           ? other.cast<PyRecordType&>().type
                                           : nullptr;
                     return o == t.type;
                 })
            .def("__hash__", [](const PyRecordType& t) { return std::hash<const void*>()(t.type.get()); })
            .def("__repr__", [](const PyRecordType& t) {
                return "<tallyra.RecordType " + to_utf8(t.type->name()) + ">";
            });

    record_class_slot() =
        py::class_<PyRecord>(m, "Record", R"(A record: named fields of fixed types.

Fields read and assign as attributes (letter case aside); an assigned value is converted to the
field's type. Make one from a record type: tallyra.record_type("T_Detail")(FCompanyID=3).)")
            .def("__getattr__",
                 [](const PyRecord& r, const std::string& name) {
                     // Python and its libraries probe for special names such as __deepcopy__, and
                     // these get a plain AttributeError without a field search. A single
                     // underscore is let through; _type and _fields are found by ordinary lookup
                     // before this runs.
                     if (name.rfind("__", 0) == 0) throw py::attribute_error(name);
                     return from_variant(r.record.at(field_index(r.record, name)));
                 })
            .def("__setattr__",
                 [](PyRecord& r, const std::string& name, py::handle value) {
                     // Assignments go to the fields alone, so a name that is no field raises
                     // AttributeError and adds nothing to the instance.
                     r.record.set(field_index(r.record, name), to_variant(value));
                 })
            .def_property_readonly("_type",
                                   [](const PyRecord& r) { return wrap_record_type(r.record.type_ref()); })
            .def_property_readonly("_fields",
                                   [](const PyRecord& r) {
                                       py::list out;
                                       for (auto& f : r.record.type().fields()) out.append(to_str(f.name));
                                       return py::tuple(out);
                                   })
            .def("_asdict",
                 [](const PyRecord& r) {
                     py::dict d;
                     // Keys are inserted in field order with the names spelt as the type declares
                     // them, whatever case a script used to assign them.
                     for (size_t i = 0; i < r.record.size(); ++i)
                         d[to_str(r.record.type().fields()[i].name)] = from_variant(r.record.at(i));
                     return d;
                 })
            .def("__dir__",
                 [](const PyRecord& r) {
                     // Fields are not class attributes, so without this dir() and completion would
                     // not show them; the three helpers are added by hand because this list
                     // replaces the default one.
                     py::list out;
                     for (auto& f : r.record.type().fields()) out.append(to_str(f.name));
                     for (const char* n : {"_type", "_fields", "_asdict"}) out.append(n);
                     return out;
                 })
            .def("__eq__",
                 [](const PyRecord& r, py::handle other) {
                     // Compares contents, not identity, and another kind of value gives False.
                     // With __eq__ but no __hash__, pybind11 makes the class unhashable, which
                     // suits a record whose fields can change.
                     const Record* o = record_of(other);
                     return o && *o == r.record;
                 })
            .def("__repr__", [](const PyRecord& r) { return record_repr(r.record); });
}

}  // namespace tallyra::python
