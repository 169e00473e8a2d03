// A server library's type information as data: classes, members with dispatch ids and parameters,
// enumerations and records.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tallyra/typeinfo.hpp"

namespace tallyra::tools {

// "method", "get" or "put".
const char* kind_name(InvokeKind k);

// {"name", "dispid", "kind", "params": [{"name", "type", "byref", "out", "optional", "default"?}],
//  "result"?}; the result is the class name of an object result where the table names one.
nlohmann::json member_json(const MemberInfo& m);

// {"name", "libid", "version", "file_version", "unattended", "lcid", "help",
//  "classes": [{"name", "progid", "clsid", "creatable", "interface", "iid", "members"}],
//  "enums": [{"name", "members": {name: value}}], "records": [{"name", "fields": [{"name", "type"}]}]}
nlohmann::json typelib_json(const TypeLibInfo& lib);

}  // namespace tallyra::tools

namespace tallyra::tools {

// The type library as interface definition language, for a type library compiler: one
// dispinterface per class (members with their dispatch ids), a coclass per class, the enumerations
// and the records. Record and enumeration identities are derived from the library's identity and
// the type's name, so they stay the same from one build to the next.
std::string typelib_idl(const TypeLibInfo& lib);

}  // namespace tallyra::tools
