// Member entries, their help texts and the classes made for interfaces.
#include "members.hpp"

#include <cstdio>
#include <vector>

#include "convert.hpp"
#include "method.hpp"

namespace tallyra::python {


namespace {

// The int, float, Decimal, bool and str cases match the annotations method_signature builds in
// method.cpp, so a type added here usually belongs there too. Date, Object, Array, Record and the
// Any fallback appear only in this text; there they stay unannotated.
const char* python_type(VarType t) {
    switch (t) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::SByte:
        case VarType::UInteger:
        case VarType::ULong:
        case VarType::LongLong:
        case VarType::ULongLong:
            return "int";
        case VarType::Double:
        case VarType::Single:
            return "float";
        case VarType::Currency:
        case VarType::Decimal:
            return "decimal.Decimal";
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

// A named result class wins over the general type name, so the reader sees which interface comes
// back instead of plain Object.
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
            // A declared default wins over the omitted marker. It goes through from_variant and
            // repr, so that it reads as Python source: an empty String shows as ''.
            if (p.has_default)
                s += " = " + py::cast<std::string>(py::repr(from_variant(p.default_value)));
            else if (p.optional || p.out)
                s += " = <omitted>";
            if (p.out) outs.push_back(to_utf8(p.name));
        }
        s += ")";
    }
    s += " -> ";
    // With out parameters the result becomes a tuple: a Long result and an out parameter Count
    // give "-> (int, Count)", and without a result "-> (None, Count)".
    if (outs.empty()) return s + result_text(m);
    s += "(" + result_text(m);
    for (auto& o : outs) s += ", " + o;
    return s + ")";
}

}  // namespace

std::string member_doc(const Member& e) {
    auto hex = [](DispId id) {
        char buf[16];
        // Negative ids print in decimal and the others as eight hex digits: -4 gives "-4", 3 gives
        // "0x00000003".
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
            doc +=
                "\nThe call gives the result followed by the values it hands back through its out parameters;"
                " an out parameter may be left out.";
    } else if (e.put) {
        // The last parameter of a put is the assigned value, so its type is the one shown.
        doc = e.name + " = value  (" + python_type(e.put->params.back().type) +
              ")\n\nwrite-only property, dispatch id " + hex(e.id);
    }
    return doc;
}

namespace {

// Every interface seen, never destroyed (it holds Python classes the interpreter may still use at
// exit). Keyed by the type information's address; the identity is checked, so that a library loaded
// again at the same address does not reuse another's entry.
std::unordered_map<const InterfaceInfo*, std::unique_ptr<InterfaceEntry>>& interfaces() {
    static auto* m = new std::unordered_map<const InterfaceInfo*, std::unique_ptr<InterfaceEntry>>();
    return *m;
}

}  // namespace

// "_Application" gives "Application"; a name made only of underscores gives "Object", since a
// class needs a name.
std::string class_name(const Text& interface_name) {
    std::string n = to_utf8(interface_name);
    while (!n.empty() && n.front() == '_') n.erase(0, 1);
    return n.empty() ? "Object" : n;
}

// The members point into info->members, so the type information must outlive the entry. The map
// owns what is returned.
const InterfaceEntry* interface_entry(const InterfaceInfo* info) {
    auto& all = interfaces();
    if (auto it = all.find(info);
        it != all.end() && it->second->iid == info->iid && it->second->name == info->name)
        return it->second.get();
    auto e = std::make_unique<InterfaceEntry>();
    e->info = info;
    e->iid = info->iid;
    e->name = info->name;
    std::unordered_map<std::string, std::shared_ptr<Member>> made;
    // The map has no order of its own; this keeps the declared order for the listing and the
    // class.
    std::vector<std::string> order;
    for (const MemberInfo& m : info->members) {
        std::string n = to_utf8(m.name);
        // A get and a put of one name meet in the same slot; the first one declared sets the id.
        auto& slot = made[n];
        if (!slot) {
            slot = std::make_shared<Member>();
            slot->name = n;
            slot->id = m.id;
            order.push_back(n);
        }
        (m.kind == InvokeKind::Method        ? slot->method
         : m.kind == InvokeKind::PropertyGet ? slot->get
                                             : slot->put) = &m;
    }
    std::string listing =
        "Automation interface " + to_utf8(info->name) + " " + info->iid.str() + ".\n\nMembers:\n";
    py::dict ns;
    ns["__slots__"] = py::tuple();
    ns["__module__"] = "tallyra";
    for (const std::string& n : order) {
        std::shared_ptr<Member> m = made[n];
        // The text must be set before the listing and the descriptor use it.
        m->doc = member_doc(*m);
        e->exact[n] = m;
        // Of names that differ only in case, the last declared wins here, while the exact map
        // keeps each.
        e->folded[ascii_lower(n)] = m;
        listing += "    " + m->doc.substr(0, m->doc.find('\n')) + "\n";
        // Names Python reserves (a leading "__") stay reachable through _invoke only.
        if (n.rfind("__", 0) == 0) continue;
        ns[py::str(n)] = member_descriptor(m);
    }
    ns["__doc__"] = listing;
    // Calls type(name, bases, namespace), as a class statement would.
    e->cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        class_name(info->name), py::make_tuple(object_class_slot()), ns);
    // Stored only once the class exists, so a Python error above leaves the map as it was. This
    // also replaces an entry whose identity no longer matched.
    return all.insert_or_assign(info, std::move(e)).first->second.get();
}

}  // namespace tallyra::python
