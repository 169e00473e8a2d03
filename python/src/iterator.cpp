// tallyra.Iterator: walks an object's enumerator, one Next per item.
#include <vector>

#include "calls.hpp"
#include "convert.hpp"
#include "members.hpp"

namespace tallyra::python {

namespace {

// Walks the object's enumerator, one Next per item.
struct PyIterator {
    ObjectRef enumerator;
    // Looked up by name once in iterator_of, so that next_item can invoke by id for each item.
    DispId next = 0;
};

py::object next_item(PyIterator& it) {
    // Next hands the item back through its single argument and answers whether there was one, so
    // args[0] counts only after a true result.
    std::vector<Variant> args(1);
    Variant more;
    ErrorInfo info;
    HResult hr = it.enumerator->invoke(it.next, InvokeKind::Method, args, &more, &info);
    if (hr != kOk) raise_automation_error(error_of(hr, info));
    if (!to_bool(more)) throw py::stop_iteration();
    return from_variant(args[0]);
}

PyIterator iterator_of(const PyObj& o) {
    check_set(o.ref);
    const InterfaceInfo* info = o.ref->interface_info();
    // Type information that lists no enumerator gives a clear TypeError before any call. Without
    // type information the call below is simply tried, and its failure raised.
    if (info && !info->find(kDispIdNewEnum, InvokeKind::PropertyGet))
        throw py::type_error("'" + class_name(info->name) +
                             "' object is not iterable (it has no enumerator)");
    Variant e;
    ErrorInfo err_info;
    std::vector<Variant> none;
    HResult hr = call_component(*o.ref, kDispIdNewEnum, InvokeKind::PropertyGet, none, &e, &err_info);
    if (hr != kOk) raise_automation_error(error_of(hr, err_info));
    PyIterator it{e.object(), 0};
    // Must come before the name lookup, which goes through this reference.
    if (!it.enumerator) throw py::type_error("the object's enumerator is Nothing");
    if (it.enumerator->get_id_of_name(u"Next", it.next) != kOk)
        throw py::type_error("the enumerator has no Next");
    return it;
}

}  // namespace

// Each call asks the object for its enumerator anew and starts no walk itself; the first Next runs
// on __next__.
py::object iterate(const PyObj& o) {
    return py::cast(iterator_of(o));
}

void bind_iterator(py::module_& m) {
    py::class_<PyIterator>(m, "Iterator", "Walks an automation object's enumerator.")
        .def("__iter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); })
        .def("__next__", &next_item);
}

}  // namespace tallyra::python
