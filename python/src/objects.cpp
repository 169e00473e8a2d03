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

PyObj::~PyObj() {
    release_without_lock(ref);
}

// Wraps component references as Python objects and turns Python's attribute, subscript, call,
// length and iteration protocols into component calls. wrap_object picks an instance's class: the
// interface's own when there is type information, else the plain one. Named access forks the same
// way, searching the interface's entry or asking the object for a dispatch id. The class sits in a
// slot filled by bind_objects, which has to run before objects are wrapped or recognised. The slot
// is allocated once and not freed, so no Python reference is dropped after the interpreter has
// ended.
py::object& object_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}

namespace {

[[noreturn]] void attribute_error(py::handle self, const std::string& name) {
    throw py::attribute_error("'" + std::string(Py_TYPE(self.ptr())->tp_name) + "' object has no member '" + name +
                              "'");
}

// Null means either an empty reference or an object without type information; callers that must
// tell these apart run check_set first.
const InterfaceEntry* entry_of(const PyObj& o) {
    const InterfaceInfo* info = o.ref ? o.ref->interface_info() : nullptr;
    return info ? interface_entry(info) : nullptr;
}

// As __getattr__ this runs only after ordinary lookup has failed, so what the class defines, such
// as _invoke, wins. length and object_repr call it directly.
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
    // This is a real call into the component, made even when the script only wants to call the
    // member next. The error is kept instead of raised, since two error numbers below are answers
    // in themselves.
    HResult hr = call_component(*o.ref, id, InvokeKind::PropertyGet, none, &result, &info);
    if (hr == kOk) return from_variant(result);
    info = error_of(hr, info);
    // A member that needs a file name, say, fails here with ArgumentNotOptional and comes back as
    // a Method holding the id already found; the null member marks the lack of type information.
    if (info.number == err::ArgumentNotOptional || info.number == err::WrongArgumentCount)
        return make_method(self, nullptr, id);
    raise_automation_error(info);
}

// An assignment reaches the component or raises; nothing is stored on the Python instance, so a
// misspelt name gives an AttributeError instead of a new attribute.
void set_attr(py::handle self, const std::string& name, py::handle value) {
    const PyObj& o = self.cast<PyObj&>();
    check_set(o.ref);
    Variant v = to_variant(value);
    if (const InterfaceEntry* e = entry_of(o)) {
        const MemberRef* found = e->find(name);
        if (!found) attribute_error(self, name);
        const Member* m = found->get();
        if (!m->put) throw py::attribute_error(m->name + " is read-only");
        // The last parameter of a put is the value. Where it is declared as Object, None has to
        // travel as an empty object reference, whatever to_variant made of it.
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
    // A number is taken as the dispatch id without asking the object. Text goes through the name
    // lookup, without get_attr's refusal of leading underscores.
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
    // A put of (2, 3, "x") gives the index (2, 3) and the value "x"; a single argument leaves the
    // index empty, a plain property assignment. The check above keeps size() - 1 from wrapping
    // around at zero.
    py::tuple index(args.size() - 1);
    for (size_t i = 0; i + 1 < args.size(); ++i) index[i] = args[i];
    Variant v = to_variant(args[args.size() - 1]);
    return invoke(o.ref, id, kind, m, CallArgs::of(index), &v);
}

// The default member (dispatch id 0) with the key as its arguments.
py::tuple key_arguments(py::handle key) {
    // Python passes obj[1, 2] as the key (1, 2), which becomes two arguments; any other key
    // becomes one.
    if (PyTuple_Check(key.ptr())) return py::reinterpret_borrow<py::tuple>(key);
    return py::make_tuple(key);
}

// The default member (dispatch id 0), read with the arguments as a property where the interface
// has it so, else called.
const MemberInfo* default_member(const PyObj& o, InvokeKind& kind) {
    const InterfaceInfo* info = o.ref ? o.ref->interface_info() : nullptr;
    kind = InvokeKind::PropertyGet;
    if (!info) return nullptr;
    if (const MemberInfo* m = info->find(kDispIdValue, InvokeKind::PropertyGet)) return m;
    // Set before the search, so it stays Method even when nothing is found. A null result
    // therefore means no type information (with PropertyGet) or no default member (with Method);
    // callers tell them apart by interface_info().
    kind = InvokeKind::Method;
    return info->find(kDispIdValue, InvokeKind::Method);
}

std::string type_name_of(py::handle self) {
    return Py_TYPE(self.ptr())->tp_name;
}

py::object call_default(const PyObj& o, const py::args& args, const py::kwargs& kwargs) {
    check_set(o.ref);
    InvokeKind kind;
    const MemberInfo* m = default_member(o, kind);
    if (o.ref->interface_info() && !m) throw py::type_error("the object has no default member to call");
    // Vectorcall layout: positional values, then keyword values, with the names in matching order.
    // obj(1, 2, x=3) gives items {1, 2, 3}, a count of 2 and names ("x",). The pointers are
    // borrowed, which holds because args and kwargs outlive the call.
    std::vector<PyObject*> items;
    for (py::handle a : args) items.push_back(a.ptr());
    py::tuple names(kwargs.size());
    size_t k = 0;
    for (auto [name, value] : kwargs) {
        names[k++] = name;
        items.push_back(value.ptr());
    }
    return invoke(o.ref, kDispIdValue, kind, m,
                  CallArgs{items.data(), args.size(), kwargs.empty() ? nullptr : names.ptr()});
}

// Whether the default member answers for key: an automation error of the member means no. An
// object is asked for by identity, as a list is: one of the collection's own items is in it.
bool contains(py::handle self, py::handle key) {
    const PyObj& o = self.cast<PyObj&>();
    check_set(o.ref);
    if (const ObjectRef* wanted = object_of(key)) {
        for (py::handle item : py::iter(self)) {
            const ObjectRef* r = object_of(item);
            if (r && r->get() == wanted->get()) return true;
        }
        return false;
    }
    InvokeKind kind;
    const MemberInfo* m = default_member(o, kind);
    if (o.ref->interface_info() && !m)
        throw py::type_error("argument of type '" + type_name_of(self) + "' is not a container");
    try {
        invoke(o.ref, kDispIdValue, kind, m, CallArgs::of(key_arguments(key)));
        return true;
    } catch (py::error_already_set& e) {
        if (e.matches(classes().automation_error)) return false;
        throw;
    }
}

bool has_count(const PyObj& o) {
    const InterfaceEntry* e = entry_of(o);
    if (e) return e->find("Count") != nullptr;
    DispId id;
    return o.ref && o.ref->get_id_of_name(u"Count", id) == kOk;
}

// Only an object with a Count has a length, as only a sized Python object has one.
Py_ssize_t length(py::handle self) {
    const PyObj& o = self.cast<PyObj&>();
    check_set(o.ref);
    if (!has_count(o)) throw py::type_error("object of type '" + type_name_of(self) + "' has no len()");
    return py::cast<Py_ssize_t>(get_attr(self, "Count"));
}

// "<tallyra.QVRpt 'Budget'>": the class, and the item's name where it has one.
std::string object_repr(py::handle self) {
    const PyObj& o = self.cast<PyObj&>();
    std::string cls = "tallyra." + type_name_of(self);
    if (!o.ref) return "<tallyra.Object Nothing>";
    const InterfaceEntry* e = entry_of(o);
    const MemberRef* name = e ? e->find("Name") : nullptr;
    // Name is read only where a plain access gives its value. A Python error from that read is
    // swallowed, so printing an object still shows its class.
    if (name && (*name)->read_on_access()) {
        try {
            py::object value = get_attr(self, (*name)->name);
            if (py::isinstance<py::str>(value))
                return "<" + cls + " " + py::cast<std::string>(py::repr(value)) + ">";
        } catch (py::error_already_set&) {
        }
    }
    return "<" + cls + " object>";
}

}  // namespace

py::object wrap_object(ObjectRef ref) {
    if (!ref) return py::none();
    if (const py::object* own = python_object_of(ref))
        return *own;  // a script's own object comes back as itself
    const InterfaceInfo* info = ref->interface_info();
    py::object cls = info ? interface_entry(info)->cls : object_class_slot();
    // The instance starts empty and gets its reference last: info and cls have to be read before
    // the move empties ref.
    py::object o = cls();
    o.cast<PyObj&>().ref = std::move(ref);
    return o;
}

PyObj& object_data(py::handle self) {
    // Looked up once, at the first call, so the class has to be bound by then.
    static const py::detail::type_info* type = py::detail::get_type_info(typeid(PyObj));
    // What follows reads pybind11's instance memory directly, so this test must come first.
    // Subclasses pass, which lets the interface classes in.
    if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(object_class_slot().ptr())))
        throw py::type_error(std::string("a tallyra.Object is needed, not ") + Py_TYPE(self.ptr())->tp_name);
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    // One C++ base, its value held in the instance itself: no search.
    if (inst->simple_layout) return *static_cast<PyObj*>(inst->simple_value_holder[0]);
    return *static_cast<PyObj*>(inst->get_value_and_holder(type).value_ptr());
}

// The pointer leads into the Python instance and is good only while that lives. An instance
// holding Nothing gives a non-null pointer to an empty reference.
const ObjectRef* object_of(py::handle value) {
    if (!PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(object_class_slot().ptr()))) return nullptr;
    return &value.cast<PyObj&>().ref;
}

void bind_objects(py::module_& m) {
    auto obj =
        py::class_<PyObj>(m, "Object", R"(An automation object, called late-bound by member name.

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
                     // A subscript is read as a property even if the default member is a method;
                     // call_default is the one that falls back to Method.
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
            .def("__call__",
                 [](py::handle self, py::args args, py::kwargs kwargs) {
                     return call_default(self.cast<PyObj&>(), args, kwargs);
                 })
            .def("__contains__", [](py::handle self, py::handle key) { return contains(self, key); })
            .def("__len__", [](py::handle self) { return length(self); })
            .def("__bool__",
                 [](py::handle self) {
                     const PyObj& o = self.cast<PyObj&>();
                     // Nothing is false, an object without a Count is true, and one with a Count
                     // is false at 0. The reference is tested first because length raises on an
                     // empty one.
                     return o.ref && (!has_count(o) || length(self) != 0);
                 })
            .def("__eq__",
                 [](const PyObj& o, py::handle other) {
                     const ObjectRef* r = object_of(other);
                     // Equality is identity of the component object: two wrappers of one object
                     // are equal, and so are two holding Nothing. __hash__ uses the same pointer,
                     // so equal wrappers share a dictionary key.
                     return r && r->get() == o.ref.get();
                 })
            .def("__hash__", [](const PyObj& o) { return std::hash<const void*>()(o.ref.get()); })
            .def("__repr__", [](py::handle self) { return object_repr(self); });
    object_class_slot() = obj;

    m.attr("Method") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(method_type()));

    bind_iterator(m);
    bind_records(m);
}

}  // namespace tallyra::python
