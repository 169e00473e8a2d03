/*
 * Turns a loaded type library description into two text forms: JSON for tools to read and
 * interface definition language for a type library compiler. Both are plain walks over the same
 * TypeLibInfo, which is never changed, and no state is kept between calls. The JSON side builds
 * each class from its members through member_json and kind_name. The IDL side builds each member
 * line from its parameters and result, with small helpers that choose type names, escape strings
 * and write default values. The two differ over a class without an interface: the JSON lists it
 * with empty fields, the IDL leaves it out.
 */
#include "shared/typelib.hpp"

#include "shared/values.hpp"

namespace tallyra::tools {

using nlohmann::json;

const char* kind_name(InvokeKind k) {
    switch (k) {
        case InvokeKind::Method:
            return "method";
        case InvokeKind::PropertyGet:
            return "get";
        case InvokeKind::PropertyPut:
            return "put";
    }
    // Reached only by a value outside the three cases, so that a caller still gets a printable,
    // non-null string.
    return "?";
}

json member_json(const MemberInfo& m) {
    json params = json::array();
    for (auto& p : m.params) {
        json jp = {{"name", to_utf8(p.name)},
                   {"type", type_name(p.type)},
                   {"byref", p.by_ref},
                   {"out", p.out},
                   {"optional", p.optional}};
        // The key is absent, not null, without a default, so a reader can tell "no default" from a
        // default that is itself empty.
        if (p.has_default) jp["default"] = to_json(p.default_value);
        params.push_back(jp);
    }
    json jm = {{"name", to_utf8(m.name)}, {"dispid", m.id}, {"kind", kind_name(m.kind)}, {"params", params}};
    // A sub or property put has no "result" key at all. Where there is one, the class name wins
    // over the general type name.
    if (m.has_result)
        jm["result"] = m.result_class.empty() ? std::string(type_name(m.result)) : to_utf8(m.result_class);
    return jm;
}

json typelib_json(const TypeLibInfo& lib) {
    json classes = json::array();
    for (auto& c : lib.classes) {
        json members = json::array();
        // Without an interface the member list stays an empty array, and the interface name and
        // iid below become empty strings.
        if (c.iface)
            for (auto& m : c.iface->members) members.push_back(member_json(m));
        classes.push_back({{"name", to_utf8(c.name)},
                           {"progid", to_utf8(c.progid)},
                           {"clsid", c.clsid.str()},
                           {"creatable", c.creatable},
                           {"interface", c.iface ? to_utf8(c.iface->name) : ""},
                           {"iid", c.iface ? c.iface->iid.str() : ""},
                           {"members", members}});
    }
    json enums = json::array();
    for (auto& e : lib.enums) {
        // A JSON object here sorts its keys, so the members come out by name and not in
        // declaration order; typelib_idl keeps the declared order.
        json values = json::object();
        for (auto& [n, v] : e.members) values[to_utf8(n)] = v;
        enums.push_back({{"name", to_utf8(e.name)}, {"members", values}});
    }
    json records = json::array();
    for (auto& r : lib.records) {
        json fields = json::array();
        for (auto& f : r->fields())
            fields.push_back({{"name", to_utf8(f.name)}, {"type", type_name(f.type)}});
        records.push_back({{"name", to_utf8(r->name())}, {"fields", fields}});
    }
    return json{{"name", to_utf8(lib.name)},
                {"libid", lib.libid.str()},
                {"version", std::to_string(lib.major) + "." + std::to_string(lib.minor)},
                {"file_version", to_utf8(lib.file_version)},
                {"unattended", lib.unattended},
                {"lcid", lib.lcid},
                {"help", to_utf8(lib.help)},
                {"classes", classes},
                {"enums", enums},
                {"records", records}};
}

}  // namespace tallyra::tools

namespace tallyra::tools {

namespace {

// IDL wants the identifier bare, so the first and last characters of str(), its enclosing braces,
// are cut off. The text must not be empty, or substr throws.
std::string uuid(const Guid& g) {
    std::string s = g.str();
    return s.substr(1, s.size() - 2);
}

// Going byte by byte is fine in UTF-8, since a quote or backslash byte never occurs inside a
// longer sequence. For example, a"b becomes "a\"b" with its outer quotes.
std::string idl_string(TextView text) {
    std::string out = "\"";
    for (char c : to_utf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Matches only classes with an interface, so callers may use iface on a non-null answer unchecked.
// The pointer is into lib.classes and lasts only as long as that does.
const ClassInfo* class_named(const TypeLibInfo& lib, TextView name) {
    for (auto& c : lib.classes)
        if (c.iface && c.name == name) return &c;
    return nullptr;
}

bool is_record(const TypeLibInfo& lib, TextView name) {
    for (auto& r : lib.records)
        if (r->name() == name) return true;
    return false;
}

std::string idl_type(VarType t) {
    switch (t) {
        case VarType::Integer:
            return "short";
        case VarType::Long:
            return "long";
        case VarType::Double:
            return "double";
        case VarType::Date:
            return "DATE";
        case VarType::String:
            return "BSTR";
        case VarType::Object:
            return "IDispatch*";
        case VarType::Error:
            return "SCODE";
        case VarType::Boolean:
            return "VARIANT_BOOL";
        case VarType::Byte:
            return "unsigned char";
        case VarType::Single:
            return "float";
        case VarType::Currency:
            return "CURRENCY";
        case VarType::Decimal:
            return "DECIMAL";
        case VarType::LongLong:
            return "hyper";
        case VarType::ULongLong:
            return "unsigned hyper";
        case VarType::SByte:
            return "signed char";
        case VarType::UInteger:
            return "unsigned short";
        case VarType::ULong:
            return "unsigned long";
        case VarType::Array:
            return "SAFEARRAY(VARIANT)";
        // Variants and every type without a case of its own go out as VARIANT, which can carry any
        // of them.
        default:
            return "VARIANT";
    }
}

// A class name is tried before a record name. Objects are returned by pointer to their
// dispinterface, records by value, and a name this library does not define falls back to
// IDispatch*, since the IDL could not refer to it.
std::string result_type(const TypeLibInfo& lib, const MemberInfo& m) {
    if (!m.result_class.empty()) {
        if (auto* c = class_named(lib, m.result_class)) return to_utf8(c->iface->name) + "*";
        if (is_record(lib, m.result_class)) return to_utf8(m.result_class);
        return "IDispatch*";
    }
    return idl_type(m.result);
}

// An empty answer means the value has no literal here, and idl_param then treats the parameter as
// having no default. An empty string default is still distinct from that, because idl_string gives
// it two quote characters.
std::string idl_default(const Variant& v) {
    switch (v.type()) {
        case VarType::String:
            return idl_string(v.text());
        // Automation's true is -1, all bits set, not 1.
        case VarType::Boolean:
            return v.boolean() ? "-1" : "0";
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            return std::to_string(to_long(v));
        case VarType::Double:
            return to_utf8(format_number(v.dbl()));
        default:
            return {};
    }
}

std::string idl_param(const ParamInfo& p) {
    std::string attrs = p.by_ref ? "in, out" : "in";
    // A default value can be written only for a parameter passed by value; any other optional
    // parameter is an optional Variant, which also carries "missing" to the member.
    std::string dflt = p.has_default && !p.by_ref ? idl_default(p.default_value) : std::string();
    // An optional by-value Long with default 5 gives "[in, defaultvalue(5)] long"; an optional
    // by-reference one gives "[in, out, optional] VARIANT*". An optional Date with a default also
    // becomes a VARIANT, as idl_default writes no dates.
    bool as_variant = p.optional && dflt.empty();
    if (!dflt.empty())
        attrs += ", defaultvalue(" + dflt + ")";
    else if (p.optional)
        attrs += ", optional";
    std::string type = as_variant ? "VARIANT" : idl_type(p.type);
    return "[" + attrs + "] " + type + (p.by_ref ? "* " : " ") + to_utf8(p.name);
}

std::string idl_member(const TypeLibInfo& lib, const MemberInfo& m) {
    std::string attrs = "id(" + std::to_string(m.id) + ")";
    if (m.kind == InvokeKind::PropertyGet) attrs += ", propget";
    if (m.kind == InvokeKind::PropertyPut) attrs += ", propput";
    // The enumerator is meant for a language's For Each, not for calls by name.
    if (m.id == kDispIdNewEnum) attrs += ", restricted";
    std::string params;
    for (auto& p : m.params) params += (params.empty() ? "" : ", ") + idl_param(p);
    if (m.kind == InvokeKind::PropertyGet && m.params.empty() && !m.has_result) params = "void";
    std::string result = m.has_result ? result_type(lib, m) : "void";
    // A property get must yield something, so one whose table names no result is declared as a
    // VARIANT.
    if (m.kind == InvokeKind::PropertyGet && !m.has_result) result = "VARIANT";
    return "        [" + attrs + "] " + result + " " + to_utf8(m.name) + "(" +
           (params.empty() ? "void" : params) + ");\n";
}

}  // namespace

std::string typelib_idl(const TypeLibInfo& lib) {
    std::string out;
    out += "// The type library of " + to_utf8(lib.name) + " " + std::to_string(lib.major) + "." +
           std::to_string(lib.minor) + ", written from the component's interface tables.\n";
    out += "import \"oaidl.idl\";\n\n";
    out += "[\n    uuid(" + uuid(lib.libid) + "),\n    version(" + std::to_string(lib.major) + "." +
           std::to_string(lib.minor) + "),\n";
    // The help line is optional and ends in its own comma; lcid, always written, comes last and
    // closes the attribute list without one.
    if (!lib.help.empty()) out += "    helpstring(" + idl_string(lib.help) + "),\n";
    out += "    lcid(" + std::to_string(lib.lcid) + ")\n]\nlibrary " + to_utf8(lib.name) + "\n{\n";
    out += "    importlib(\"stdole2.tlb\");\n\n";
    // Declared ahead because a member may return a class whose dispinterface is defined further
    // down.
    for (auto& c : lib.classes)
        if (c.iface) out += "    dispinterface " + to_utf8(c.iface->name) + ";\n";
    for (auto& e : lib.enums) {
        // The identity follows from the library's id and the name, so renaming an enumeration, or
        // a record below, changes it.
        out += "\n    typedef [uuid(" + uuid(derived_guid(lib.libid, e.name)) + ")] enum " + to_utf8(e.name) +
               " {\n";
        for (size_t i = 0; i < e.members.size(); ++i)
            out += "        " + to_utf8(e.members[i].first) + " = " + std::to_string(e.members[i].second) +
                   (i + 1 < e.members.size() ? ",\n" : "\n");
        out += "    } " + to_utf8(e.name) + ";\n";
    }
    // Records precede the dispinterfaces, whose members may return them by value.
    for (auto& r : lib.records) {
        out += "\n    typedef [uuid(" + uuid(derived_guid(lib.libid, r->name())) + ")] struct " +
               to_utf8(r->name()) + " {\n";
        for (auto& f : r->fields()) out += "        " + idl_type(f.type) + " " + to_utf8(f.name) + ";\n";
        out += "    } " + to_utf8(r->name()) + ";\n";
    }
    for (auto& c : lib.classes) {
        if (!c.iface) continue;
        // The properties section stays empty: properties are written as propget and propput
        // methods, which lets them take parameters.
        out += "\n    [uuid(" + uuid(c.iface->iid) + "), hidden]\n    dispinterface " +
               to_utf8(c.iface->name) + " {\n    properties:\n    methods:\n";
        for (auto& m : c.iface->members) out += idl_member(lib, m);
        out += "    };\n";
    }
    // A second pass, so that each coclass comes after the full definition of the dispinterface it
    // names as default.
    for (auto& c : lib.classes) {
        if (!c.iface) continue;
        out += "\n    [uuid(" + uuid(c.clsid) + ")" + (c.creatable ? "" : ", noncreatable") +
               "]\n    coclass " + to_utf8(c.name) + " {\n        [default] dispinterface " +
               to_utf8(c.iface->name) + ";\n    };\n";
    }
    out += "};\n";
    return out;
}

}  // namespace tallyra::tools
