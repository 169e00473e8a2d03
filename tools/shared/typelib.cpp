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
        if (p.has_default) jp["default"] = to_json(p.default_value);
        params.push_back(jp);
    }
    json jm = {{"name", to_utf8(m.name)}, {"dispid", m.id}, {"kind", kind_name(m.kind)}, {"params", params}};
    if (m.has_result)
        jm["result"] = m.result_class.empty() ? std::string(type_name(m.result)) : to_utf8(m.result_class);
    return jm;
}

json typelib_json(const TypeLibInfo& lib) {
    json classes = json::array();
    for (auto& c : lib.classes) {
        json members = json::array();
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
        json values = json::object();
        for (auto& [n, v] : e.members) values[to_utf8(n)] = v;
        enums.push_back({{"name", to_utf8(e.name)}, {"members", values}});
    }
    json records = json::array();
    for (auto& r : lib.records) {
        json fields = json::array();
        for (auto& f : r->fields()) fields.push_back({{"name", to_utf8(f.name)}, {"type", type_name(f.type)}});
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
