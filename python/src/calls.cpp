// One late-bound call from Python, and the gate the calls go through.
#include "calls.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "convert.hpp"

namespace tallyra::python {

[[noreturn]] void raise_number(int32_t number, Text description) {
    ErrorInfo info;
    info.number = number;
    info.description = std::move(description);
    raise_automation_error(info);
}

void check_set(const ObjectRef& ref) {
    if (!ref) raise_number(err::ObjectNotSet, runtime_message(err::ObjectNotSet));
}

ErrorInfo error_of(HResult hr, ErrorInfo info) {
    if (info.number == 0) info.number = number_from_hresult(hr);
    if (info.description.empty()) info.description = runtime_message(info.number);
    return info;
}

namespace {

Variant argument(py::handle value, const ParamInfo* p) {
    // None passed for an object parameter is Nothing.
    if (p && p->type == VarType::Object && value.is_none()) return Variant(ObjectRef());
    return to_variant(value);
}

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

}  // namespace

void without_interpreter_lock(const std::function<void()>& work) {
    {
        std::lock_guard lock(calls::mutex);
        if (calls::closing)
            throw std::runtime_error("the interpreter is shutting down: no new calls into the component");
        ++calls::in_flight;
    }
    PyThreadState* state = PyEval_SaveThread();
    std::exception_ptr failed;
    try {
        work();
    } catch (...) {
        failed = std::current_exception();
    }
    bool park;
    {
        std::lock_guard lock(calls::mutex);
        park = calls::closing;
        if (--calls::in_flight == 0) calls::done.notify_all();
    }
    while (park) std::this_thread::sleep_for(std::chrono::hours(1));  // the process is ending
    PyEval_RestoreThread(state);
    if (failed) std::rethrow_exception(failed);
}

HResult call_component(Dispatch& d, DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                       ErrorInfo* info) {
    if (!d.serialises_calls()) return d.invoke(id, kind, args, result, info);
    HResult hr = kOk;
    without_interpreter_lock([&] { hr = d.invoke(id, kind, args, result, info); });
    return hr;
}

ObjectRef create_without_lock(const Text& progid) {
    ObjectRef made;
    without_interpreter_lock([&] { made = create_object(progid); });
    return made;
}

void release_without_lock(ObjectRef& ref) noexcept {
    if (!ref) return;
    // The last reference to an object that takes turns waits for its session, as a call does; an
    // object shared with others, or one of Python's own, goes as usual.
    bool closing;
    {
        std::lock_guard lock(calls::mutex);
        closing = calls::closing;
    }
    if (closing || !ref->serialises_calls() || !Py_IsInitialized() || !PyGILState_Check()) {
        ref = ObjectRef();
        return;
    }
    try {
        without_interpreter_lock([&] { ref = ObjectRef(); });
    } catch (...) {
        ref = ObjectRef();
    }
}

void wait_for_calls() {
    std::unique_lock lock(calls::mutex);
    calls::closing = true;
    if (calls::in_flight == 0) return;
    PyThreadState* state = PyEval_SaveThread();
    calls::done.wait_for(lock, std::chrono::seconds(60), [] { return calls::in_flight == 0; });
    lock.unlock();
    PyEval_RestoreThread(state);
}

py::object invoke(const ObjectRef& ref, DispId id, InvokeKind kind, const MemberInfo* m, CallArgs call,
                  const Variant* value) {
    check_set(ref);
    const size_t np = m ? m->params.size() : 0;
    const size_t given = call.positional;
    const size_t keywords = call.kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(call.kwnames)) : 0;
    std::vector<Variant> args;
    args.reserve(std::max(given, np) + 1);
    for (size_t i = 0; i < given; ++i)
        args.push_back(argument(call.items[i], m && i < np ? &m->params[i] : nullptr));
    if (keywords > 0) {
        if (!m) throw py::type_error("an object without type information takes no keyword arguments");
        for (size_t k = 0; k < keywords; ++k) {
            Text name = to_text(PyTuple_GET_ITEM(call.kwnames, k));
            size_t i = 0;
            while (i < np && !equals_nocase(m->params[i].name, name)) ++i;
            if (i == np)
                throw py::type_error(to_utf8(m->name) + "() has no parameter named '" + to_utf8(name) + "'");
            if (i < given)
                throw py::type_error(to_utf8(m->name) + "() got two values for '" + to_utf8(name) + "'");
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

}  // namespace tallyra::python
