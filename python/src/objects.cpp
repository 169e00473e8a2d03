// tallyra.Object: an automation object whose members are reached by name (letter case aside), as
// attributes, by subscript (the default member), by iteration and through _invoke.
#include "objects.hpp"

#include <string>
#include <vector>

#include "calls.hpp"
#include "convert.hpp"
#include "members.hpp"
#include "method.hpp"
#include "python_object.hpp"

namespace tallyra::python {

py::object& object_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}

namespace {

[[noreturn]] void attribute_error(py::handle self, const std::string& name) {
    throw py::attribute_error("'" + std::string(Py_TYPE(self.ptr())->tp_name) + "' object has no member '" + name +
                              "'");
}

const InterfaceEntry* entry_of(const PyObj& o) {
    const InterfaceInfo* info = o.ref ? o.ref->interface_info() : nullptr;
    return info ? interface_entry(info) : nullptr;
}

py::object get_attr(py::handle self, const std::string& name) {
    // Python asks for names of its own (__length_hint__, _repr_html_, ...): none is a member here.
    if (name.empty() || name.front() == '_') attribute_error(self, name);
    const PyObj& o = self.cast<PyObj&>();
    check_set(o.ref);
    if (const InterfaceEntry* e = entry_of(o)) {
        if (const MemberRef* m = e->find(name)) return read_member(self, *m);
        attribute_error(self, name);
    }
    // No type information: the name is read as a property, and a member that wants arguments is
    // handed out to be called.
    DispId id = kDispIdUnknown;
    if (o.ref->get_id_of_name(from_utf8(name), id) != kOk) attribute_error(self, name);
    Variant result;
    ErrorInfo info;
    std::vector<Variant> none;
    HResult hr = call_component(*o.ref, id, InvokeKind::PropertyGet, none, &result, &info);
    if (hr == kOk) return from_variant(result);
    info = error_of(hr, info);
    if (info.number == err::ArgumentNotOptional || info.number == err::WrongArgumentCount)
        return make_method(self, nullptr, id);
    raise_automation_error(info);
}

void set_attr(py::handle self, const std::string& name, py::handle value) {
    const PyObj& o = self.cast<PyObj&>();
    check_set(o.ref);
    Variant v = to_variant(value);
    if (const InterfaceEntry* e = entry_of(o)) {
        const MemberRef* found = e->find(name);
        if (!found) attribute_error(self, name);
        const Member* m = found->get();
        if (!m->put) throw py::attribute_error(m->name + " is read-only");
        if (m->put->params.back().type == VarType::Object && value.is_none()) v = Variant(ObjectRef());
        invoke(o.ref, m->id, InvokeKind::PropertyPut, m->put, {}, &v);
        return;
    }
    DispId id = kDispIdUnknown;
    if (o.ref->get_id_of_name(from_utf8(name), id) != kOk) attribute_error(self, name);
    invoke(o.ref, id, InvokeKind::PropertyPut, nullptr, {}, &v);
}

InvokeKind kind_named(const std::string& kind) {
    if (kind == "method") return InvokeKind::Method;
    if (kind == "get") return InvokeKind::PropertyGet;
    if (kind == "put") return InvokeKind::PropertyPut;
    throw py::value_error("a kind of call is 'method', 'get' or 'put', not '" + kind + "'");
}

// Any member by name or dispatch id and kind; for a put, the last argument is the value.
py::object invoke_by(const PyObj& o, py::handle member, const std::string& kind_name, py::args args) {
    check_set(o.ref);
    InvokeKind kind = kind_named(kind_name);
    DispId id = kDispIdUnknown;
    if (PyLong_Check(member.ptr())) {
        id = py::cast<DispId>(member);
    } else {
        Text name = to_text(member);
        if (o.ref->get_id_of_name(name, id) != kOk)
            raise_number(err::NotSupported, runtime_message(err::NotSupported) + u": " + name);
    }
    const InterfaceInfo* info = o.ref->interface_info();
    const MemberInfo* m = info ? info->find(id, kind) : nullptr;
    if (kind != InvokeKind::PropertyPut) return invoke(o.ref, id, kind, m, CallArgs::of(args));
    if (args.empty()) throw py::type_error("a put needs the value to assign");
    py::tuple index(args.size() - 1);
    for (size_t i = 0; i + 1 < args.size(); ++i) index[i] = args[i];
    Variant v = to_variant(args[args.size() - 1]);
    return invoke(o.ref, id, kind, m, CallArgs::of(index), &v);
}

// The default member (dispatch id 0) with the key as its arguments.
py::tuple key_arguments(py::handle key) {
    if (PyTuple_Check(key.ptr())) return py::reinterpret_borrow<py::tuple>(key);
    return py::make_tuple(key);
}

}  // namespace

py::object wrap_object(ObjectRef ref) {
    if (!ref) return py::none();
    if (const py::object* own = python_object_of(ref))
        return *own;  // a script's own object comes back as itself
    const InterfaceInfo* info = ref->interface_info();
    py::object cls = info ? interface_entry(info)->cls : object_class_slot();
    py::object o = cls();
    o.cast<PyObj&>().ref = std::move(ref);
    return o;
}

const ObjectRef* object_of(py::handle value) {
    if (!PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(object_class_slot().ptr()))) return nullptr;
    return &value.cast<PyObj&>().ref;
}

void bind_objects(py::module_& m) {
    auto obj = py::class_<PyObj>(m, "Object", R"(An automation object, called late-bound by member name.

Properties read and assign as attributes, methods are called with positional or keyword arguments
(by parameter name; optional ones may be left out), obj[key] reads the default member and
iteration walks the object's enumerator. Objects with type information are instances of a class
named after their interface, whose help lists every member with its parameters.)")
                   .def(py::init<>())
                   .def("__getattr__", [](py::handle self, const std::string& name) { return get_attr(self, name); })
                   .def("__setattr__", [](py::handle self, const std::string& name,
                                          py::handle value) { set_attr(self, name, value); })
                   .def(
                       "_invoke",
                       [](const PyObj& o, py::handle member, const std::string& kind, py::args args) {
                           return invoke_by(o, member, kind, std::move(args));
                       },
                       py::arg("member"), py::arg("kind") = "method",
                       "Calls a member by name or dispatch id; kind is 'method', 'get' or 'put' (a put takes the "
                       "value last).")
                   .def("__getitem__",
                        [](const PyObj& o, py::handle key) {
                            const InterfaceInfo* info = o.ref ? o.ref->interface_info() : nullptr;
                            const MemberInfo* m = info ? info->find(kDispIdValue, InvokeKind::PropertyGet) : nullptr;
                            return invoke(o.ref, kDispIdValue, InvokeKind::PropertyGet, m,
                                          CallArgs::of(key_arguments(key)));
                        })
                   .def("__setitem__",
                        [](const PyObj& o, py::handle key, py::handle value) {
                            const InterfaceInfo* info = o.ref ? o.ref->interface_info() : nullptr;
                            const MemberInfo* m = info ? info->find(kDispIdValue, InvokeKind::PropertyPut) : nullptr;
                            Variant v = to_variant(value);
                            invoke(o.ref, kDispIdValue, InvokeKind::PropertyPut, m, CallArgs::of(key_arguments(key)),
                                   &v);
                        })
                   .def("__iter__", [](const PyObj& o) { return iterate(o); })
                   .def("__len__",
                        [](py::handle self) {
                            py::object n = get_attr(self, "Count");
                            return py::cast<Py_ssize_t>(n);
                        })
                   .def("__bool__", [](const PyObj& o) { return static_cast<bool>(o.ref); })
                   .def("__eq__",
                        [](const PyObj& o, py::handle other) {
                            const ObjectRef* r = object_of(other);
                            return r && r->get() == o.ref.get();
                        })
                   .def("__hash__", [](const PyObj& o) { return std::hash<const void*>()(o.ref.get()); })
                   .def("__repr__", [](py::handle self) {
                       const PyObj& o = self.cast<PyObj&>();
                       if (!o.ref) return std::string("<tallyra.Object Nothing>");
                       return "<tallyra." + std::string(Py_TYPE(self.ptr())->tp_name) + " object>";
                   });
    object_class_slot() = obj;

    m.attr("Method") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(method_type()));

    bind_iterator(m);
    bind_records(m);
}

}  // namespace tallyra::python
