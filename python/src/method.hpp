// tallyra.Method: a member reached by name on an object, ready to be called (vectorcall, so that a
// call takes its arguments without packing them), and what reading a member's name gives.
#pragma once

#include "members.hpp"

namespace tallyra::python {

PyTypeObject* method_type();
// member is null for an object without type information.
py::object make_method(py::handle self, const Member* member, DispId id);
// A property's value when the name reads one, else the method to call.
py::object read_member(py::handle self, const MemberRef& e);
// What an interface's class holds under a member's name: read on an object, read_member.
py::object member_descriptor(const MemberRef& member);

}  // namespace tallyra::python
