// The members of an automation interface as Python shows them: one entry per name (a property get
// and put, or a method), its signature and help text, and the Python class made for an interface,
// whose properties are its members.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "objects.hpp"

namespace tallyra::python {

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

// "Add(RptName: str, RptPath: str, Owner: str = '') -> QVRpt" and what kind of member it is.
std::string member_doc(const Member& e);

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
        if (auto it = folded.find(ascii_lower(n)); it != folded.end()) return &it->second;
        return nullptr;
    }
};

// The entry of an interface, made with its class on first use and kept for the process.
const InterfaceEntry* interface_entry(const InterfaceInfo* info);
// The class name for an interface: its name without the leading underscores.
std::string class_name(const Text& interface_name);

}  // namespace tallyra::python
