// Calls into the component from Python: the arguments as Python hands them over, one late-bound
// call with its by-reference results, and the gate that lets a call run without the interpreter
// lock where the object takes turns by itself.
#pragma once

#include <functional>
#include <span>

#include "objects.hpp"

namespace tallyra::python {

[[noreturn]] void raise_number(int32_t number, Text description);
// Calls on Nothing raise 91, as they do for every late-bound client.
void check_set(const ObjectRef& ref);
// The error information of a failed call, with the number and the run time's text filled in.
ErrorInfo error_of(HResult hr, ErrorInfo info);

// The arguments of a call as Python hands them over: the positional ones, then the values of the
// keyword arguments named in kwnames (a tuple), in one array.
struct CallArgs {
    PyObject* const* items = nullptr;
    size_t positional = 0;
    PyObject* kwnames = nullptr;

    static CallArgs of(py::handle tuple) {
        return CallArgs{PySequence_Fast_ITEMS(tuple.ptr()),
                        static_cast<size_t>(PyTuple_GET_SIZE(tuple.ptr())), nullptr};
    }
};

// Runs work without the interpreter lock, through the gate the calls go through (see calls.cpp):
// work must not touch Python objects; what it throws is thrown on.
void without_interpreter_lock(const std::function<void()>& work);
// Creates an object by ProgID without the interpreter lock: a database class waits for its
// session, which a call on another thread may hold while it calls back into Python.
ObjectRef create_without_lock(const Text& progid);
// Drops ref; the last reference to an object that takes turns is dropped without the interpreter
// lock, for the same reason.
void release_without_lock(ObjectRef& ref) noexcept;

// One call through the gate (see calls.cpp).
HResult call_component(Dispatch& d, DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                       ErrorInfo* info);

// One late-bound call. m is the member's type information (null for an object without any); a
// member with out parameters answers a tuple of the result and the values handed back there.
py::object invoke(const ObjectRef& ref, DispId id, InvokeKind kind, const MemberInfo* m, CallArgs call,
                  const Variant* value = nullptr);

}  // namespace tallyra::python
