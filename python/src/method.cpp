// The method type of the C interface.
#include "method.hpp"

#include <cxxabi.h>

#include "calls.hpp"
#include "convert.hpp"
#include "structmember.h"

namespace tallyra::python {

namespace {

// A member reached by name on an object, ready to be called. A type of the C interface rather than
// a bound class: it is made on every method call, and vectorcall takes the arguments without
// packing them into a tuple and a dictionary.
struct MethodObject {
    PyObject_HEAD PyObject* self;  // the tallyra.Object, referenced
    const Member* member;          // null for an object without type information; members live forever
    DispId id;
    vectorcallfunc vectorcall;
};

// Turns what a call raised into the Python error it stands for; answers null for the C interface.
template <class F>
PyObject* guarded_call(F&& f) {
    try {
        return f().release().ptr();
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended (at the interpreter's exit): it must unwind
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const AutomationError& e) {
        set_automation_error(e.info());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown failure");
    }
    return nullptr;
}

PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* m = reinterpret_cast<MethodObject*>(callable);
    return guarded_call([&] {
        const ObjectRef& ref = object_data(m->self).ref;
        CallArgs call{args, static_cast<size_t>(PyVectorcall_NARGS(nargsf)), kwnames};
        if (!m->member) return invoke(ref, m->id, InvokeKind::Method, nullptr, call);
        const MemberInfo* info = m->member->callable();
        return invoke(ref, m->id, info->kind, info, call);
    });
}

void method_dealloc(PyObject* o) {
    Py_XDECREF(reinterpret_cast<MethodObject*>(o)->self);
    PyObject_Free(o);
}

std::string method_text(const MethodObject* m) {
    if (!m->member) return "member " + std::to_string(m->id) + "(...)";
    return m->member->doc.substr(0, m->member->doc.find('\n'));
}

PyObject* method_repr(PyObject* o) {
    std::string text = "<tallyra.Method " + method_text(reinterpret_cast<MethodObject*>(o)) + ">";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* method_doc(PyObject* o, void*) {
    auto* m = reinterpret_cast<MethodObject*>(o);
    std::string doc = m->member ? m->member->doc : method_text(m);
    return PyUnicode_FromStringAndSize(doc.data(), static_cast<Py_ssize_t>(doc.size()));
}

// The member's parameters for inspect.signature: names, defaults (an optional one without a default
// shows tallyra.Missing), and the Python types of the scalar ones.
PyObject* method_signature(PyObject* o, void*) {
    auto* m = reinterpret_cast<MethodObject*>(o);
    return guarded_call([&]() -> py::object {
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter"), empty = parameter.attr("empty");
        py::list params;
        if (!m->member) {
            params.append(parameter("args", parameter.attr("VAR_POSITIONAL")));
            return inspect.attr("Signature")(params);
        }
        const MemberInfo* info = m->member->callable();
        py::module_ builtins = py::module_::import("builtins");
        auto annotation = [&](VarType t) -> py::object {
            switch (t) {
                case VarType::Integer:
                case VarType::Long:
                case VarType::Byte:
                case VarType::SByte:
                case VarType::UInteger:
                case VarType::ULong:
                case VarType::LongLong:
                case VarType::ULongLong:
                    return builtins.attr("int");
                case VarType::Double:
                case VarType::Single:
                    return builtins.attr("float");
                case VarType::Currency:
                case VarType::Decimal:
                    return py::module_::import("decimal").attr("Decimal");
                case VarType::Boolean:
                    return builtins.attr("bool");
                case VarType::String:
                    return builtins.attr("str");
                default:
                    return empty;
            }
        };
        bool defaults = false;
        for (const ParamInfo& p : info->params) {
            py::object def = empty;
            if (p.has_default)
                def = from_variant(p.default_value);
            else if (p.optional || p.out || defaults)
                def = classes().missing;
            defaults = defaults || !def.is(empty);
            params.append(parameter(to_str(p.name), parameter.attr("POSITIONAL_OR_KEYWORD"),
                                    py::arg("default") = def, py::arg("annotation") = annotation(p.type)));
        }
        py::object result = info->has_result ? annotation(info->result) : builtins.attr("None");
        return inspect.attr("Signature")(params, py::arg("return_annotation") = result);
    });
}

PyGetSetDef method_getset[] = {{"__doc__", method_doc, nullptr, nullptr, nullptr},
                               {"__signature__", method_signature, nullptr, nullptr, nullptr},
                               {}};

PyMemberDef method_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodObject, vectorcall), READONLY, nullptr}, {}};

}  // namespace

namespace {

// A member of an interface's class: reading it on an object reads the property, or gives the
// method to call. A descriptor of the C interface, not a property around a bound function: every
// member access goes through it, and the binding library's generic call would cost more than the
// rest of the access.
struct MemberDescriptor {
    PyObject_HEAD MemberRef* member;  // owned
};

PyObject* member_get(PyObject* descriptor, PyObject* self, PyObject*) {
    if (!self) {  // read on the class: the descriptor itself, for help() and dir()
        Py_INCREF(descriptor);
        return descriptor;
    }
    return guarded_call(
        [&] { return read_member(self, *reinterpret_cast<MemberDescriptor*>(descriptor)->member); });
}

void member_dealloc(PyObject* o) {
    delete reinterpret_cast<MemberDescriptor*>(o)->member;
    PyObject_Free(o);
}

PyObject* member_doc(PyObject* o, void*) {
    const std::string& doc = (*reinterpret_cast<MemberDescriptor*>(o)->member)->doc;
    return PyUnicode_FromStringAndSize(doc.data(), static_cast<Py_ssize_t>(doc.size()));
}

PyObject* member_repr(PyObject* o) {
    const Member& m = **reinterpret_cast<MemberDescriptor*>(o)->member;
    std::string text = "<tallyra member " + m.doc.substr(0, m.doc.find('\n')) + ">";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef member_getset[] = {{"__doc__", member_doc, nullptr, nullptr, nullptr}, {}};

PyTypeObject* member_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(member_dealloc)},
                                      {Py_tp_descr_get, reinterpret_cast<void*>(member_get)},
                                      {Py_tp_repr, reinterpret_cast<void*>(member_repr)},
                                      {Py_tp_getset, member_getset},
                                      {0, nullptr}};
        static PyType_Spec shape = {"tallyra.Member", sizeof(MemberDescriptor), 0, Py_TPFLAGS_DEFAULT, slots};
        auto* t = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
        if (!t) throw py::error_already_set();
        return t;
    }();
    return type;
}

}  // namespace

py::object member_descriptor(const MemberRef& member) {
    auto* d = PyObject_New(MemberDescriptor, member_type());
    if (!d) throw py::error_already_set();
    d->member = new MemberRef(member);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(d));
}

PyTypeObject* method_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
                                      {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
                                      {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                                      {Py_tp_getset, method_getset},
                                      {Py_tp_members, method_members},
                                      {0, nullptr}};
        static PyType_Spec method_type_shape = {"tallyra.Method", sizeof(MethodObject), 0,
                                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL, slots};
        auto* t = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&method_type_shape));
        if (!t) throw py::error_already_set();
        return t;
    }();
    return type;
}

py::object make_method(py::handle self, const Member* member, DispId id) {
    auto* m = PyObject_New(MethodObject, method_type());
    if (!m) throw py::error_already_set();
    m->self = py::reinterpret_borrow<py::object>(self).release().ptr();
    m->member = member;
    m->id = id;
    m->vectorcall = method_vectorcall;
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m));
}

py::object read_member(py::handle self, const MemberRef& e) {
    if (e->read_on_access()) return invoke(object_data(self).ref, e->id, InvokeKind::PropertyGet, e->get, {});
    if (!e->callable()) throw py::attribute_error(e->name + " can only be assigned");
    return make_method(self, e.get(), e->id);
}

}  // namespace tallyra::python
