#include "objects.hpp"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "convert.hpp"
#include "structmember.h"

namespace tallyra::python {

namespace {

// ---- members of an interface -----------------------------------------------------------------------

// The members of one name: a property get and put, or a method.
struct Member {
    std::string name;
    DispId id = 0;
    const MemberInfo* get = nullptr;
    const MemberInfo* put = nullptr;
    const MemberInfo* method = nullptr;
    std::string doc;

    // What a call of the name invokes.
    const MemberInfo* callable() const { return method ? method : get; }
    // Reading the name reads the property; otherwise it gives a callable.
    bool read_on_access() const { return !method && get && get->required == 0; }
};
using MemberRef = std::shared_ptr<const Member>;

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char* python_type(VarType t) {
    switch (t) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            return "int";
        case VarType::Double:
            return "float";
        case VarType::Boolean:
            return "bool";
        case VarType::String:
            return "str";
        case VarType::Date:
            return "datetime";
        case VarType::Object:
            return "Object";
        case VarType::Array:
            return "Array";
        case VarType::Record:
            return "Record";
        default:
            return "Any";
    }
}

std::string result_text(const MemberInfo& m) {
    if (!m.has_result) return "None";
    return m.result_class.empty() ? python_type(m.result) : to_utf8(m.result_class);
}

// "Add(RptName: str, RptPath: str, Owner: str = '') -> QVRpt", and what the call gives back.
std::string signature(const std::string& name, const MemberInfo& m, bool call_syntax) {
    std::string s = name;
    std::vector<std::string> outs;
    if (call_syntax) {
        s += "(";
        for (size_t i = 0; i < m.params.size(); ++i) {
            const ParamInfo& p = m.params[i];
            if (i) s += ", ";
            s += to_utf8(p.name) + ": " + python_type(p.type);
            if (p.has_default)
                s += " = " + py::cast<std::string>(py::repr(from_variant(p.default_value)));
            else if (p.optional || p.out)
                s += " = <omitted>";
            if (p.out) outs.push_back(to_utf8(p.name));
        }
        s += ")";
    }
    s += " -> ";
    if (outs.empty()) return s + result_text(m);
    s += "(" + result_text(m);
    for (auto& o : outs) s += ", " + o;
    return s + ")";
}

std::string member_doc(const Member& e) {
    auto hex = [](DispId id) {
        char buf[16];
        std::snprintf(buf, sizeof buf, id < 0 ? "%d" : "0x%08X", id);
        return std::string(buf);
    };
    std::string doc;
    if (const MemberInfo* m = e.callable()) {
        doc = signature(e.name, *m, !e.read_on_access());
        doc += "\n\n" + std::string(e.method ? "method" : "property") + ", dispatch id " + hex(e.id);
        if (e.put) doc += "; assignable";
        bool any_out = false;
        for (auto& p : m->params) any_out |= p.out;
        if (any_out)
            doc += "\nThe call gives the result followed by the values it hands back through its out parameters;"
                   " an out parameter may be left out.";
    } else if (e.put) {
        doc = e.name + " = value  (" + python_type(e.put->params.back().type) + ")\n\nwrite-only property, dispatch id " +
              hex(e.id);
    }
    return doc;
}

// The members of an interface and the Python class made for it.
struct InterfaceEntry {
    const InterfaceInfo* info = nullptr;
    Guid iid;
    Text name;
    std::unordered_map<std::string, MemberRef> exact;   // the declared names
    std::unordered_map<std::string, MemberRef> folded;  // the names in lower case
    py::object cls;

    const MemberRef* find(const std::string& n) const {
        if (auto it = exact.find(n); it != exact.end()) return &it->second;
        if (auto it = folded.find(lower_ascii(n)); it != folded.end()) return &it->second;
        return nullptr;
    }
};

// Every interface seen, never destroyed (it holds Python classes the interpreter may still use at
// exit). Keyed by the type information's address; the identity is checked, so that a library loaded
// again at the same address does not reuse another's entry.
std::unordered_map<const InterfaceInfo*, std::unique_ptr<InterfaceEntry>>& interfaces() {
    static auto* m = new std::unordered_map<const InterfaceInfo*, std::unique_ptr<InterfaceEntry>>();
    return *m;
}

py::object& object_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}
py::object& record_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}
py::object& record_type_class_slot() {
    static auto* cls = new py::object();
    return *cls;
}

// ---- calls -----------------------------------------------------------------------------------------

[[noreturn]] void raise_number(int32_t number, Text description) {
    ErrorInfo info;
    info.number = number;
    info.description = std::move(description);
    raise_automation_error(info);
}

// Calls on Nothing raise 91, as they do for every late-bound client.
void check_set(const ObjectRef& ref) {
    if (!ref) raise_number(err::ObjectNotSet, runtime_message(err::ObjectNotSet));
}

[[noreturn]] void attribute_error(py::handle self, const std::string& name) {
    throw py::attribute_error("'" + std::string(Py_TYPE(self.ptr())->tp_name) + "' object has no member '" + name +
                              "'");
}

Variant argument(py::handle value, const ParamInfo* p) {
    // None passed for an object parameter is Nothing.
    if (p && p->type == VarType::Object && value.is_none()) return Variant(ObjectRef());
    return to_variant(value);
}

// The error information of a failed call, with the number and the run time's text filled in.
ErrorInfo error_of(HResult hr, ErrorInfo info) {
    if (info.number == 0) info.number = number_from_hresult(hr);
    if (info.description.empty()) info.description = runtime_message(info.number);
    return info;
}

// The arguments of a call as Python hands them over: the positional ones, then the values of the
// keyword arguments named in kwnames (a tuple), in one array.
struct CallArgs {
    PyObject* const* items = nullptr;
    size_t positional = 0;
    PyObject* kwnames = nullptr;

    static CallArgs of(py::handle tuple) {
        return CallArgs{PySequence_Fast_ITEMS(tuple.ptr()), static_cast<size_t>(PyTuple_GET_SIZE(tuple.ptr())), nullptr};
    }
};

// ---- calls into the component -------------------------------------------------------------------

// A call on an object that takes turns by itself (the database classes: one call at a time per
// session) runs without the interpreter lock, so that other Python threads go on meanwhile: one of
// them may hold the transaction this call waits for. Other objects keep the lock through the call,
// which keeps two threads out of one object. The interpreter's exit waits for the calls in flight
// (wait_for_calls), and a thread whose call ends after that never takes the lock again: it would
// be ended inside the interpreter's lock, unwinding through frames that cannot let it pass.
namespace calls {
std::mutex mutex;
std::condition_variable done;
int in_flight = 0;
bool closing = false;
}  // namespace calls

HResult call_component(Dispatch& d, DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                       ErrorInfo* info) {
    if (!d.serialises_calls()) return d.invoke(id, kind, args, result, info);
    {
        std::lock_guard lock(calls::mutex);
        if (calls::closing)
            throw std::runtime_error("the interpreter is shutting down: no new calls into the component");
        ++calls::in_flight;
    }
    PyThreadState* state = PyEval_SaveThread();
    HResult hr = d.invoke(id, kind, args, result, info);
    bool park;
    {
        std::lock_guard lock(calls::mutex);
        park = calls::closing;
        if (--calls::in_flight == 0) calls::done.notify_all();
    }
    while (park) std::this_thread::sleep_for(std::chrono::hours(1));  // the process is ending
    PyEval_RestoreThread(state);
    return hr;
}

}  // namespace

void wait_for_calls() {
    std::unique_lock lock(calls::mutex);
    calls::closing = true;
    if (calls::in_flight == 0) return;
    PyThreadState* state = PyEval_SaveThread();
    calls::done.wait_for(lock, std::chrono::seconds(60), [] { return calls::in_flight == 0; });
    lock.unlock();
    PyEval_RestoreThread(state);
}

namespace {

// One late-bound call. m is the member's type information (null for an object without any); a
// member with out parameters answers a tuple of the result and the values handed back there.
py::object invoke(const ObjectRef& ref, DispId id, InvokeKind kind, const MemberInfo* m, CallArgs call,
                  const Variant* value = nullptr) {
    check_set(ref);
    const size_t np = m ? m->params.size() : 0;
    const size_t given = call.positional;
    const size_t keywords = call.kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(call.kwnames)) : 0;
    std::vector<Variant> args;
    args.reserve(std::max(given, np) + 1);
    for (size_t i = 0; i < given; ++i) args.push_back(argument(call.items[i], m && i < np ? &m->params[i] : nullptr));
    if (keywords > 0) {
        if (!m) throw py::type_error("an object without type information takes no keyword arguments");
        for (size_t k = 0; k < keywords; ++k) {
            Text name = to_text(PyTuple_GET_ITEM(call.kwnames, k));
            size_t i = 0;
            while (i < np && !equals_nocase(m->params[i].name, name)) ++i;
            if (i == np)
                throw py::type_error(to_utf8(m->name) + "() has no parameter named '" + to_utf8(name) + "'");
            if (i < given) throw py::type_error(to_utf8(m->name) + "() got two values for '" + to_utf8(name) + "'");
            if (args.size() <= i) args.resize(i + 1, Variant::missing());
            args[i] = argument(call.items[given + k], &m->params[i]);
        }
    }
    // An out parameter left out receives a fresh value for the member to fill.
    bool any_out = false;
    if (m && m->any_by_ref) {
        for (size_t i = 0; i < np; ++i) {
            const ParamInfo& p = m->params[i];
            if (!p.out) continue;
            any_out = true;
            if (i < args.size() && !args[i].is_missing()) continue;
            if (args.size() <= i) args.resize(i + 1, Variant::missing());
            args[i] = p.type == VarType::Array     ? Variant(Array())
                      : p.type == VarType::Variant ? Variant()
                                                   : coerce(Variant(), p.type);
        }
    }
    if (value) args.push_back(*value);

    Variant result;
    ErrorInfo info;
    HResult hr = call_component(*ref, id, kind, args, &result, &info);
    if (hr != kOk) raise_automation_error(error_of(hr, std::move(info)));
    if (!any_out) return from_variant(result);
    py::list out;
    out.append(from_variant(result));
    for (size_t i = 0; i < np; ++i)
        if (m->params[i].out) out.append(from_variant(args[i]));
    return py::tuple(out);
}


// A member reached by name on an object, ready to be called. A type of the C interface rather than
// a bound class: it is made on every method call, and vectorcall takes the arguments without
// packing them into a tuple and a dictionary.
struct MethodObject {
    PyObject_HEAD
    PyObject* self;        // the tallyra.Object, referenced
    const Member* member;  // null for an object without type information; members live forever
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
        const ObjectRef& ref = py::handle(m->self).cast<PyObj&>().ref;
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

PyGetSetDef method_getset[] = {{"__doc__", method_doc, nullptr, nullptr, nullptr}, {}};

PyMemberDef method_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodObject, vectorcall), READONLY, nullptr}, {}};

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
    if (e->read_on_access()) return invoke(self.cast<PyObj&>().ref, e->id, InvokeKind::PropertyGet, e->get, {});
    if (!e->callable()) throw py::attribute_error(e->name + " can only be assigned");
    return make_method(self, e.get(), e->id);
}

// ---- classes for interfaces ------------------------------------------------------------------------

std::string class_name(const Text& interface_name) {
    std::string n = to_utf8(interface_name);
    while (!n.empty() && n.front() == '_') n.erase(0, 1);
    return n.empty() ? "Object" : n;
}

const InterfaceEntry* interface_entry(const InterfaceInfo* info) {
    auto& all = interfaces();
    if (auto it = all.find(info); it != all.end() && it->second->iid == info->iid && it->second->name == info->name)
        return it->second.get();
    auto e = std::make_unique<InterfaceEntry>();
    e->info = info;
    e->iid = info->iid;
    e->name = info->name;
    std::unordered_map<std::string, std::shared_ptr<Member>> made;
    std::vector<std::string> order;
    for (const MemberInfo& m : info->members) {
        std::string n = to_utf8(m.name);
        auto& slot = made[n];
        if (!slot) {
            slot = std::make_shared<Member>();
            slot->name = n;
            slot->id = m.id;
            order.push_back(n);
        }
        (m.kind == InvokeKind::Method ? slot->method : m.kind == InvokeKind::PropertyGet ? slot->get : slot->put) = &m;
    }
    std::string listing = "Automation interface " + to_utf8(info->name) + " " + info->iid.str() + ".\n\nMembers:\n";
    py::dict ns;
    ns["__slots__"] = py::tuple();
    ns["__module__"] = "tallyra";
    py::object property = py::module_::import("builtins").attr("property");
    for (const std::string& n : order) {
        std::shared_ptr<Member> m = made[n];
        m->doc = member_doc(*m);
        e->exact[n] = m;
        e->folded[lower_ascii(n)] = m;
        listing += "    " + m->doc.substr(0, m->doc.find('\n')) + "\n";
        // Names Python reserves (a leading "__") stay reachable through _invoke only.
        if (n.rfind("__", 0) == 0) continue;
        MemberRef ref = m;
        py::cpp_function fget([ref](py::handle self) { return read_member(self, ref); });
        ns[py::str(n)] = property(fget, py::none(), py::none(), m->doc);
    }
    ns["__doc__"] = listing;
    e->cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        class_name(info->name), py::make_tuple(object_class_slot()), ns);
    return all.insert_or_assign(info, std::move(e)).first->second.get();
}

// ---- the object's own members ----------------------------------------------------------------------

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

// Walks the object's enumerator, one Next per item.
struct PyIterator {
    ObjectRef enumerator;
    DispId next = 0;
};

py::object next_item(PyIterator& it) {
    std::vector<Variant> args(1);
    Variant more;
    ErrorInfo info;
    HResult hr = it.enumerator->invoke(it.next, InvokeKind::Method, args, &more, &info);
    if (hr != kOk) raise_automation_error(error_of(hr, info));
    if (!to_bool(more)) throw py::stop_iteration();
    return from_variant(args[0]);
}

PyIterator iterate(const PyObj& o) {
    check_set(o.ref);
    const InterfaceInfo* info = o.ref->interface_info();
    if (info && !info->find(kDispIdNewEnum, InvokeKind::PropertyGet))
        throw py::type_error("'" + class_name(info->name) + "' object is not iterable (it has no enumerator)");
    Variant e;
    ErrorInfo err_info;
    std::vector<Variant> none;
    HResult hr = call_component(*o.ref, kDispIdNewEnum, InvokeKind::PropertyGet, none, &e, &err_info);
    if (hr != kOk) raise_automation_error(error_of(hr, err_info));
    PyIterator it{e.object(), 0};
    if (!it.enumerator) throw py::type_error("the object's enumerator is Nothing");
    if (it.enumerator->get_id_of_name(u"Next", it.next) != kOk) throw py::type_error("the enumerator has no Next");
    return it;
}

// ---- records ---------------------------------------------------------------------------------------

size_t field_index(const Record& r, const std::string& name) {
    int i = r.type().index_of(from_utf8(name));
    if (i < 0) throw py::attribute_error(to_utf8(r.type().name()) + " has no field '" + name + "'");
    return static_cast<size_t>(i);
}

std::string record_repr(const Record& r) {
    std::string s = to_utf8(r.type().name()) + "(";
    for (size_t i = 0; i < r.size(); ++i) {
        if (i) s += ", ";
        s += to_utf8(r.type().fields()[i].name) + "=" + py::cast<std::string>(py::repr(from_variant(r.at(i))));
    }
    return s + ")";
}

}  // namespace

// ---- wrapping ----------------------------------------------------------------------------------------

py::object wrap_object(ObjectRef ref) {
    if (!ref) return py::none();
    const InterfaceInfo* info = ref->interface_info();
    py::object cls = info ? interface_entry(info)->cls : object_class_slot();
    py::object o = cls();
    o.cast<PyObj&>().ref = std::move(ref);
    return o;
}

py::object wrap_record(Record record) {
    return py::cast(PyRecord{std::move(record)});
}

py::object wrap_record_type(RecordTypeRef type) {
    return py::cast(PyRecordType{std::move(type)});
}

const ObjectRef* object_of(py::handle value) {
    if (!PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(object_class_slot().ptr()))) return nullptr;
    return &value.cast<PyObj&>().ref;
}

const Record* record_of(py::handle value) {
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(record_class_slot().ptr())) return nullptr;
    return &value.cast<PyRecord&>().record;
}

RecordTypeRef record_type_of(py::handle value) {
    if (value.is_none()) return nullptr;
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(record_type_class_slot().ptr()))
        throw py::type_error("a record type is a tallyra.RecordType");
    return value.cast<PyRecordType&>().type;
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

    py::class_<PyIterator>(m, "Iterator", "Walks an automation object's enumerator.")
        .def("__iter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); })
        .def("__next__", &next_item);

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
                     Record r(t.type);
                     for (auto [k, v] : fields) r.set(field_index(r, py::cast<std::string>(k)), to_variant(v));
                     return wrap_record(std::move(r));
                 })
            .def("__eq__",
                 [](const PyRecordType& t, py::handle other) {
                     RecordTypeRef o = Py_TYPE(other.ptr()) == reinterpret_cast<PyTypeObject*>(record_type_class_slot().ptr())
                                           ? other.cast<PyRecordType&>().type
                                           : nullptr;
                     return o == t.type;
                 })
            .def("__hash__", [](const PyRecordType& t) { return std::hash<const void*>()(t.type.get()); })
            .def("__repr__", [](const PyRecordType& t) { return "<tallyra.RecordType " + to_utf8(t.type->name()) + ">"; });

    record_class_slot() =
        py::class_<PyRecord>(m, "Record", R"(A record: named fields of fixed types.

Fields read and assign as attributes (letter case aside); an assigned value is converted to the
field's type. Make one from a record type: tallyra.record_type("T_Detail")(FCompanyID=3).)")
            .def("__getattr__",
                 [](const PyRecord& r, const std::string& name) {
                     if (name.rfind("__", 0) == 0) throw py::attribute_error(name);
                     return from_variant(r.record.at(field_index(r.record, name)));
                 })
            .def("__setattr__",
                 [](PyRecord& r, const std::string& name, py::handle value) {
                     r.record.set(field_index(r.record, name), to_variant(value));
                 })
            .def_property_readonly("_type", [](const PyRecord& r) { return wrap_record_type(r.record.type_ref()); })
            .def_property_readonly("_fields",
                                   [](const PyRecord& r) {
                                       py::list out;
                                       for (auto& f : r.record.type().fields()) out.append(to_str(f.name));
                                       return py::tuple(out);
                                   })
            .def("_asdict",
                 [](const PyRecord& r) {
                     py::dict d;
                     for (size_t i = 0; i < r.record.size(); ++i)
                         d[to_str(r.record.type().fields()[i].name)] = from_variant(r.record.at(i));
                     return d;
                 })
            .def("__dir__",
                 [](const PyRecord& r) {
                     py::list out;
                     for (auto& f : r.record.type().fields()) out.append(to_str(f.name));
                     for (const char* n : {"_type", "_fields", "_asdict"}) out.append(n);
                     return out;
                 })
            .def("__eq__",
                 [](const PyRecord& r, py::handle other) {
                     const Record* o = record_of(other);
                     return o && *o == r.record;
                 })
            .def("__repr__", [](const PyRecord& r) { return record_repr(r.record); });
}

}  // namespace tallyra::python
