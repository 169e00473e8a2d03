// call and typelib: any member of any class, late-bound, and the type library that lists them.
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "shared/home.hpp"
#include "shared/typelib.hpp"
#include "shared/values.hpp"
#include "tallyra/client.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// The literals are parsed before the member is invoked, so a malformed one stops the command
// without running the member. For an assignment the new value is simply the last entry of args.
int cmd_call(const Options& o, const std::string& progid, const std::string& member,
             const std::vector<std::string>& raw, bool put) {
    use_home(o);
    Object obj = Object::create(from_utf8(progid));
    std::vector<Variant> args;
    for (auto& a : raw) args.push_back(tools::parse_literal(a));
    DispId id = obj.id_of(from_utf8(member));
    // Without --put the call goes out as Method even if the name belongs to a property;
    // PropertyGet is not used here.
    InvokeKind kind = put ? InvokeKind::PropertyPut : InvokeKind::Method;
    Variant result = obj.invoke(id, kind, args);
    // By-reference arguments come back after the call.
    std::vector<std::pair<std::string, Variant>> byref;
    // The interface table is needed to know which arguments are by reference. If the object has
    // none, or the member is not found in it, the list stays empty and just the result is printed.
    // Both sizes bound the loop because a caller may give fewer or more arguments than the table
    // lists.
    if (const InterfaceInfo* info = obj.interface_info())
        if (const MemberInfo* m = info->find(id, kind))
            for (size_t i = 0; i < args.size() && i < m->params.size(); ++i)
                if (m->params[i].by_ref) byref.emplace_back(to_utf8(m->params[i].name), args[i]);
    if (o.json) {
        json out = {{"result", tools::to_json(result)}};
        json refs = json::object();
        for (auto& [name, v] : byref) refs[name] = tools::to_json(v);
        // The key appears only when there is something to report, so scripts must not expect it.
        if (!byref.empty()) out["byref"] = refs;
        std::cout << out.dump(2) << '\n';
    } else {
        std::cout << tools::describe(result) << '\n';
        for (auto& [name, v] : byref) std::cout << name << " = " << tools::describe(v) << '\n';
    }
    return 0;
}

// Negative ids, which automation reserves for standard members, are printed in decimal, others as
// eight hex digits: 16 becomes 0x00000010. The longest text, -2147483648, needs 12 bytes with its
// terminator.
std::string hex_id(DispId id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, id < 0 ? "%d" : "0x%08X", id);
    return buf;
}

// The kind is padded to seven columns, so "method" gets one space, "get" four, and the names line
// up. Square brackets mark an optional parameter, and a default shows its type too, as in "= Long
// 42".
std::string member_text(const MemberInfo& m) {
    std::string s = hex_id(m.id) + "  " + tools::kind_name(m.kind) +
                    std::string(7 - std::strlen(tools::kind_name(m.kind)), ' ') + to_utf8(m.name) + "(";
    for (size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        if (i) s += ", ";
        if (p.optional) s += "[";
        s += std::string(p.by_ref ? "ByRef " : "ByVal ") + to_utf8(p.name) + " As " + type_name(p.type);
        if (p.has_default) s += " = " + tools::describe(p.default_value);
        if (p.optional) s += "]";
    }
    s += ")";
    if (m.has_result)
        s += " As " + (m.result_class.empty() ? std::string(type_name(m.result)) : to_utf8(m.result_class));
    return s;
}

// --idl is tested first and so wins over JSON output. Neither an object nor a home directory is
// set up here, unlike in cmd_call.
int cmd_typelib(const Options& o, const std::string& library, bool idl) {
    const TypeLibInfo& lib =
        load_type_library(library.empty() ? component_library() : tools::path_of(library));
    if (idl) {
        std::cout << tools::typelib_idl(lib);
        return 0;
    }
    if (o.json) {
        std::cout << tools::typelib_json(lib).dump(2) << '\n';
        return 0;
    }
    // std::hex stays in force on the stream, so std::dec has to follow; without it the enumeration
    // values below would print in hexadecimal. An lcid of 1033 shows as 0x409.
    std::cout << "library " << to_utf8(lib.name) << " " << lib.major << "." << lib.minor << " "
              << lib.libid.str() << " lcid 0x" << std::hex << lib.lcid << std::dec << "\n  "
              << to_utf8(lib.help) << "\n";
    if (!lib.file_version.empty()) std::cout << "  file version " << to_utf8(lib.file_version) << "\n";
    if (lib.unattended) std::cout << "  unattended execution: no user interface, stays loaded once loaded\n";
    for (auto& c : lib.classes) {
        std::cout << "\nclass " << to_utf8(c.name) << "  " << c.clsid.str() << "  "
                  << (c.creatable ? "ProgID " + to_utf8(c.progid) : std::string("not creatable")) << '\n';
        // Such a class keeps its heading line but has no members to list.
        if (!c.iface) continue;
        std::cout << "  interface " << to_utf8(c.iface->name) << "  " << c.iface->iid.str() << '\n';
        for (auto& m : c.iface->members) std::cout << "    " << member_text(m) << '\n';
    }
    for (auto& e : lib.enums) {
        std::cout << "\nenum " << to_utf8(e.name) << '\n';
        for (auto& [n, v] : e.members) std::cout << "    " << to_utf8(n) << " = " << v << '\n';
    }
    for (auto& r : lib.records) {
        std::cout << "\nrecord " << to_utf8(r->name()) << '\n';
        for (auto& f : r->fields())
            std::cout << "    " << to_utf8(f.name) << " As " << type_name(f.type) << '\n';
    }
    return 0;
}

}  // namespace

std::vector<Verb> call_verbs() {
    return {
        {"",
         "call",
         "Create an object by ProgID and call one member late-bound",
         {arg("progid", "ProgID, e.g. Tallyra.QVRpts"), arg("member", "Member name (letter case ignored)"),
          arg("args",
              "Arguments as typed literals: str:TEXT int:N long:N dbl:X bool:true date:2024-01-31 sng:X "
              "cur:12.3456 dec:X i8:N u8:N empty null "
              "missing bytes:@FILE bytes:HEX array:long:1,2,3 array:str:a,b;c,d; a bare whole number is a "
              "Long, other bare words are Strings. Put -- before arguments that begin with '-'.")
              .optional()
              .list(),
          arg("--put", "Assign a property (the value is the last argument)").switch_()},
         nullptr,
         [](Call& c) {
             return cmd_call(c.options, c.args.text("progid"), c.args.text("member"), c.args.texts("args"),
                             c.args.flag("put"));
         }},
        {"",
         "typelib",
         "Show a server library's type library",
         {arg("library", "Server library (default: the component)").optional(),
          arg("--idl", "Print it as interface definition language, for a type library compiler").switch_()},
         nullptr,
         [](Call& c) { return cmd_typelib(c.options, c.args.text("library"), c.args.flag("idl")); }},
    };
}

}  // namespace tallyra::cli
