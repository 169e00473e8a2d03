// The console's API: every answer and every change is a member of the component's classes, called
// late-bound as the report system's programs call them. Objects are made for each request and
// released after it, as a program that runs once makes them, so that every answer reads what the
// system database holds now (the server calls the classes one request at a time).
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "../common.hpp"
#include "http.hpp"
#include "tallyra/client.hpp"
#include "tallyra/rights.hpp"

namespace tallyra::cli::console {

using nlohmann::json;

namespace {

Text text_of(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return Text();
    if (!it->is_string()) refuse(400, std::string("'") + key + "' must be a text.");
    return from_utf8(it->get<std::string>());
}

int32_t number_of(const json& body, const char* key, int32_t fallback = 0) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return fallback;
    if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX)
        refuse(400, std::string("'") + key + "' must be a whole number.");
    return static_cast<int32_t>(it->get<int64_t>());
}

Text required_text(const json& body, const char* key) {
    Text t = text_of(body, key);
    if (t.empty()) refuse(400, std::string("'") + key + "' is needed.");
    return t;
}

int32_t param_number(const Request& r, const char* key, int32_t fallback, int32_t lo, int32_t hi) {
    std::string v = r.param(key);
    if (v.empty()) return fallback;
    try {
        size_t used = 0;
        long long n = std::stoll(v, &used);
        if (used == v.size() && n >= lo && n <= hi) return static_cast<int32_t>(n);
    } catch (const std::exception&) {
    }
    refuse(400, std::string("'") + key + "' must be a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ".");
}

// A value as JSON: texts, numbers, booleans, null for Empty and Null, arrays as nested arrays.
json plain(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return nullptr;
        case VarType::Boolean:
            return v.boolean();
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            return to_long(v);
        case VarType::Double:
            return v.dbl();
        case VarType::String:
            return to_utf8(v.text());
        default:
            break;
    }
    if (v.is_array()) {
        const Array& a = v.array();
        if (a.element_type() == VarType::Byte) return json{{"bytes", a.bytes().size()}};
        json out = json::array();
        if (a.dims() == 1) {
            for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i) out.push_back(plain(a.get({i})));
        } else if (a.dims() == 2) {
            for (int32_t r = a.lbound(1); r <= a.ubound(1); ++r) {
                json row = json::array();
                for (int32_t c = a.lbound(2); c <= a.ubound(2); ++c) row.push_back(plain(a.get({r, c})));
                out.push_back(std::move(row));
            }
        }
        return out;
    }
    if (v.is_object() || v.is_record() || v.is_error()) return nullptr;
    return to_utf8(to_text(v));
}

// Unless a member's answer says it succeeded, the console refuses with what it tried.
void must(const Variant& ok, const std::string& what) {
    if (!to_bool(ok)) refuse(409, what);
}

Reply answer(json j) {
    Reply r;
    r.json = std::move(j);
    return r;
}

Object user_object(const Object& users) {
    return Object(users.get(u"Item", users.get(u"CurrentUser")));
}

// ---- reports ---------------------------------------------------------------------------------------

// The bits of a report's rights word as its check boxes show them, named as the command line names them.
json rights_table() {
    json out = json::array();
    for (const auto& bit : rights::kReportBits) {
        if (bit.value == rights::rptOpenAllRpt) continue;
        out.push_back({{"name", right_names(bit.value).front()}, {"value", bit.value}});
    }
    return out;
}

json report_row(const Object& rpts, const Object& rpt) {
    Variant name = rpt.get(u"Name");
    int32_t word = to_long(rpts.call(u"GetRptPerm", name));
    return {{"name", to_utf8(to_text(name))},
            {"path", to_utf8(to_text(rpt.get(u"Path")))},
            {"owner", to_utf8(to_text(rpt.get(u"Owner")))},
            {"permissions", word},
            {"rights", right_names(word)},
            {"has_manager_password", !to_text(rpts.call(u"GetRptManagerPW", name)).empty()},
            {"has_super_password", !to_text(rpts.call(u"GetRptSuperPW", name)).empty()},
            {"super_password_flag", to_bool(rpts.call(u"HasSPwd", name))}};
}

// A page of the register: by position when nothing is searched for, else of the names that hold
// the text searched for, letter case ignored.
Reply reports_list(const Request& r) {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    int32_t offset = param_number(r, "offset", 0, 0, INT32_MAX), limit = param_number(r, "limit", 200, 1, 5000);
    Text filter = fold_case(from_utf8(r.param("q")));
    json rows = json::array();
    int64_t total = 0;
    if (filter.empty()) {
        total = to_long(rpts.get(u"Count"));
        for (int64_t i = offset + 1; i <= total && static_cast<int64_t>(rows.size()) < limit; ++i)
            rows.push_back(report_row(rpts, Object(rpts.get(u"Item", static_cast<int32_t>(i)))));
    } else {
        for (Variant& item : rpts.items()) {
            Object rpt(item);
            if (fold_case(to_text(rpt.get(u"Name"))).find(filter) == Text::npos) continue;
            if (total++ < offset || static_cast<int64_t>(rows.size()) >= limit) continue;
            rows.push_back(report_row(rpts, rpt));
        }
    }
    return answer({{"total", total}, {"offset", offset}, {"rows", rows}, {"rights", rights_table()}});
}

void require_report(const Object& rpts, const Text& name) {
    if (!to_bool(rpts.call(u"Exist", name))) refuse(404, "No report named " + to_utf8(name) + ".");
}

// ---- companies --------------------------------------------------------------------------------------

struct Company {
    int32_t id, level, parent;
    Text name, number;
};

std::vector<Company> companies(const Object& c) {
    std::vector<Company> out;
    each_row(c.call(u"GetList"), [&](auto cell) {
        out.push_back({to_long(cell(4)), to_long(cell(3)), to_long(cell(5)), to_text(cell(1)), to_text(cell(2))});
    });
    return out;
}

const Company& company_by_id(const std::vector<Company>& all, int32_t id) {
    for (const auto& c : all)
        if (c.id == id) return c;
    refuse(404, "No company #" + std::to_string(id) + ".");
}

std::map<int32_t, Text> company_props(const Object& k, int32_t company) {
    std::map<int32_t, Text> out;
    each_row(k.call(u"GetCompanyProp", company), [&](auto cell) { out[to_long(cell(1))] = to_text(cell(2)); });
    return out;
}

// ---- conditions ------------------------------------------------------------------------------------

// The tab-separated condition text of terms (class id, operator, value, then And/Or and the next),
// its stored form (parent part, tab, the statement GetSql makes) and the text people read.
struct Condition {
    Text stored, readable, sql;
};

Condition condition_of(const json& body) {
    auto terms = body.find("terms");
    if (terms == body.end() || !terms->is_array() || terms->empty())
        refuse(400, "A condition is a list of terms: class, operator, value, then And or Or and the next.");
    Object k = Object::create(u"Tallyra.QVClass");
    std::map<int32_t, Text> class_names;
    each_row(k.call(u"GetList"), [&](auto cell) { class_names[to_long(cell(1))] = to_text(cell(2)); });
    Condition c;
    Text tokens;
    size_t i = 0;
    for (const json& t : *terms) {
        Text token = t.is_string() ? from_utf8(t.get<std::string>()) : t.is_number_integer() ? from_utf8(t.dump()) : Text();
        if (!t.is_string() && !t.is_number_integer()) refuse(400, "A term is a text or a class number.");
        Text shown = token;
        if (i % 4 == 0) {
            int32_t id = to_long(Variant(token));
            if (!class_names.count(id)) refuse(400, "No class #" + to_utf8(token) + ".");
            shown = class_names[id];
        }
        tokens += (i ? Text(1, u'\t') : Text()) + token;
        c.readable += (i ? Text(1, u' ') : Text()) + shown;
        ++i;
    }
    Object q = Object::create(u"Tallyra.QVSumCond");
    c.sql = to_text(q.call(u"GetSql", tokens));
    if (c.sql.empty()) refuse(400, "A condition is CLASS OP VALUE, then And or Or and the next term.");
    int32_t parent = number_of(body, "parent", -1);
    if (parent >= 0) {
        Object co = Object::create(u"Tallyra.QVCompany");
        c.readable = u"children of " + company_by_id(companies(co), parent).name + u": " + c.readable;
    }
    c.stored = from_utf8(std::to_string(parent)) + u"\t" + c.sql;
    return c;
}

json company_rows(const Variant& list) {
    json out = json::array();
    each_row(list, [&](auto cell) { out.push_back({to_long(cell(1)), to_utf8(to_text(cell(2)))}); });
    return out;
}

// ---- templates -------------------------------------------------------------------------------------

Variant template_content(const Object& t, const Text& name) {
    Variant file = t.call(u"GetQvsFile", name);
    if (!file.is_array()) refuse(404, "No template named " + to_utf8(name) + ".");
    return file.array().get({1});
}

std::string bytes_of(const Variant& v) {
    if (!v.is_array() || v.array().element_type() != VarType::Byte) refuse(500, "The stored workbook is no bytes.");
    const auto& b = v.array().bytes();
    return std::string(b.begin(), b.end());
}

std::string download_name(const Text& name, const std::string& suffix) {
    std::string out;
    for (char c : to_utf8(name)) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return (out.empty() ? "workbook" : out) + suffix;
}

}  // namespace

bool holds(Right r) {
    if (r == Right::None) return true;
    Object users = Object::create(u"Tallyra.QVUsers");
    Object user = user_object(users);
    const char16_t* member = r == Right::AddReport ? u"CanAddNew" : r == Right::DeleteSample ? u"CanDelCsSample" : u"IsManager";
    return to_bool(user.call(member));
}

json user_summary() {
    Object users = Object::create(u"Tallyra.QVUsers");
    Object user = user_object(users);
    return {{"user", to_utf8(to_text(user.get(u"Name")))},
            {"manager", to_bool(user.call(u"IsManager"))},
            {"add_reports", to_bool(user.call(u"CanAddNew"))},
            {"delete_samples", to_bool(user.call(u"CanDelCsSample"))},
            {"home", home_path().string()},
            {"database", current_database()},
            {"edition", compat_edition() ? "compat" : "current"}};
}

std::vector<Route> api_routes() {
    std::vector<Route> r;
    auto get = [&](std::string path, std::function<Reply(const Request&)> f) {
        r.push_back({false, std::move(path), Right::None, false, std::move(f)});
    };
    auto post = [&](std::string path, Right right, std::function<Reply(const Request&)> f) {
        r.push_back({true, std::move(path), right, false, std::move(f)});
    };

    get("/api/overview", [](const Request&) {
        auto rows = [](const Variant& v) { return v.is_array() ? v.array().ubound(1) - v.array().lbound(1) + 1 : 0; };
        Object rpts = Object::create(u"Tallyra.QVRpts");
        json counts = {{"reports", to_long(rpts.get(u"Count"))},
                       {"companies", rows(Object::create(u"Tallyra.QVCompany").call(u"GetList"))},
                       {"classes", rows(Object::create(u"Tallyra.QVClass").call(u"GetList"))},
                       {"conditions", rows(Object::create(u"Tallyra.QVSumCond").call(u"GetList"))},
                       {"targets", rows(Object::create(u"Tallyra.QVTarget").call(u"GetList"))},
                       {"templates", rows(Object::create(u"Tallyra.QVTemplate").call(u"GetList"))}};
        json j = user_summary();
        j["counts"] = counts;
        return answer(j);
    });

    // Reports.
    get("/api/reports", reports_list);
    post("/api/reports/add", Right::AddReport, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name");
        if (to_bool(rpts.call(u"Exist", name))) refuse(409, "A report named " + to_utf8(name) + " is registered.");
        rpts.call(u"Add", name, required_text(q.body, "path"), text_of(q.body, "owner"), number_of(q.body, "permissions"),
                  text_of(q.body, "manager_password"), text_of(q.body, "super_password"));
        return answer({{"done", "Registered " + to_utf8(name)}});
    });
    post("/api/reports/rename", Right::Manager, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name"), renamed = required_text(q.body, "new_name"), path = text_of(q.body, "path");
        require_report(rpts, name);
        // ReName stores a new path only when it is also given an old one, which it does not compare.
        Text old_path = to_text(Object(rpts.get(u"Item", name)).get(u"Path"));
        if (old_path.empty()) old_path = Text(1, u'-');
        must(rpts.call(u"ReName", name, renamed, path.empty() ? Text() : old_path, path),
             "Cannot rename " + to_utf8(name) + " to " + to_utf8(renamed) + " (the name is taken).");
        return answer({{"done", "Renamed " + to_utf8(name) + " to " + to_utf8(renamed)}});
    });
    post("/api/reports/remove", Right::Manager, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name");
        require_report(rpts, name);
        rpts.call(u"Remove", name);
        return answer({{"done", "Removed " + to_utf8(name)}});
    });
    post("/api/reports/rights", Right::Manager, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name");
        require_report(rpts, name);
        rpts.call(u"SetRptPerm", name, number_of(q.body, "permissions"));
        return answer({{"done", "Set the rights of " + to_utf8(name)}, {"permissions", to_long(rpts.call(u"GetRptPerm", name))}});
    });
    post("/api/reports/passwords", Right::Manager, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name");
        require_report(rpts, name);
        if (q.body.contains("manager_password")) rpts.call(u"SetRptManagerPW", name, text_of(q.body, "manager_password"));
        if (q.body.contains("super_password")) rpts.call(u"SetRptSuperPW", name, text_of(q.body, "super_password"));
        return answer({{"done", "Set the passwords of " + to_utf8(name)}});
    });
    // Shown only on request, to a manager, and never cached: a POST with the session's token.
    post("/api/reports/password", Right::Manager, [](const Request& q) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Text name = required_text(q.body, "name");
        require_report(rpts, name);
        bool super = text_of(q.body, "which") == u"super";
        return answer({{"password", to_utf8(to_text(rpts.call(super ? u"GetRptSuperPW" : u"GetRptManagerPW", name)))}});
    });

    // Companies.
    get("/api/companies", [](const Request&) {
        Object co = Object::create(u"Tallyra.QVCompany");
        json rows = json::array();
        for (const Company& c : companies(co))
            rows.push_back({c.id, to_utf8(c.name), to_utf8(c.number), c.level, c.parent});
        return answer({{"columns", {"id", "name", "number", "level", "parent"}}, {"rows", rows}});
    });
    get("/api/companies/props", [](const Request& q) {
        int32_t id = param_number(q, "id", 0, 1, INT32_MAX);
        Object k = Object::create(u"Tallyra.QVClass");
        std::map<int32_t, Text> names;
        each_row(k.call(u"GetList"), [&](auto cell) { names[to_long(cell(1))] = to_text(cell(2)); });
        json out = json::array();
        for (const auto& [cls, value] : company_props(k, id))
            out.push_back({{"class", cls}, {"name", to_utf8(names.count(cls) ? names[cls] : Text(u"#") + from_utf8(std::to_string(cls)))}, {"value", to_utf8(value)}});
        return answer(out);
    });
    post("/api/companies/add", Right::Manager, [](const Request& q) {
        Object co = Object::create(u"Tallyra.QVCompany");
        Text name = required_text(q.body, "name"), parent;
        if (int32_t p = number_of(q.body, "parent", 0); p > 0) parent = company_by_id(companies(co), p).name;
        int32_t id = to_long(co.call(u"Add", name, text_of(q.body, "number"), parent));
        if (id < 0) refuse(409, "Cannot add " + to_utf8(name) + " (the name is taken, or the parent is too deep).");
        return answer({{"done", "Added company " + to_utf8(name)}, {"id", id}});
    });
    auto change = [](const Request& q, bool move) {
        Object co = Object::create(u"Tallyra.QVCompany");
        auto all = companies(co);
        const Company& c = company_by_id(all, number_of(q.body, "id"));
        Text name = move ? c.name : required_text(q.body, "name");
        Text number = move || !q.body.contains("number") ? c.number : text_of(q.body, "number");
        int32_t parent = move ? number_of(q.body, "parent", 0) : c.parent;
        if (move && parent > 0) company_by_id(all, parent);
        must(co.call(u"ReName", c.id, name, number, parent),
             "Cannot change " + to_utf8(c.name) + " (the name is taken, or the parent is too deep).");
        return answer({{"done", move ? "Moved " + to_utf8(c.name) : "Renamed " + to_utf8(c.name) + " to " + to_utf8(name)}});
    };
    post("/api/companies/rename", Right::Manager, [change](const Request& q) { return change(q, false); });
    post("/api/companies/move", Right::Manager, [change](const Request& q) { return change(q, true); });
    post("/api/companies/remove", Right::Manager, [](const Request& q) {
        Object co = Object::create(u"Tallyra.QVCompany");
        const Company& c = company_by_id(companies(co), number_of(q.body, "id"));
        Text name = c.name;
        Array none(VarType::Variant);
        must(Object::create(u"Tallyra.QVClass").call(u"SetCompanyProp", c.id, Variant(none)),
             "Cannot remove the properties of " + to_utf8(name) + ".");
        must(co.call(u"Delete", from_utf8(std::to_string(c.id))), "Cannot remove " + to_utf8(name) + ".");
        return answer({{"done", "Removed company " + to_utf8(name)}});
    });

    // Classes and the companies' values.
    get("/api/classes", [](const Request&) {
        Object k = Object::create(u"Tallyra.QVClass");
        json out = json::array();
        each_row(k.call(u"GetList"), [&](auto cell) {
            out.push_back({{"id", to_long(cell(1))}, {"name", to_utf8(to_text(cell(2)))}, {"type", to_long(cell(3))},
                           {"values", plain(k.call(u"GetClsList", to_long(cell(1))))}});
        });
        return answer(out);
    });
    get("/api/classes/grid", [](const Request& q) {
        int32_t offset = param_number(q, "offset", 0, 0, INT32_MAX), limit = param_number(q, "limit", 100, 1, 1000);
        Object co = Object::create(u"Tallyra.QVCompany");
        Object k = Object::create(u"Tallyra.QVClass");
        auto all = companies(co);
        json rows = json::array();
        for (size_t i = static_cast<size_t>(offset); i < all.size() && rows.size() < static_cast<size_t>(limit); ++i) {
            json values = json::object();
            for (const auto& [cls, value] : company_props(k, all[i].id)) values[std::to_string(cls)] = to_utf8(value);
            rows.push_back({{"id", all[i].id}, {"name", to_utf8(all[i].name)}, {"values", values}});
        }
        return answer({{"total", all.size()}, {"offset", offset}, {"rows", rows}});
    });
    post("/api/classes/set", Right::Manager, [](const Request& q) {
        Object k = Object::create(u"Tallyra.QVClass");
        int32_t company = number_of(q.body, "company"), cls = number_of(q.body, "class");
        Text value = text_of(q.body, "value");
        // The company's other values stay: its whole list is written back with this one changed.
        auto props = company_props(k, company);
        if (value.empty())
            props.erase(cls);
        else
            props[cls] = value;
        Array a(VarType::Variant);
        if (!props.empty()) {
            a = Array(VarType::Variant, {Bound{1, static_cast<int32_t>(props.size())}, Bound{1, 2}});
            int32_t row = 0;
            for (const auto& [id, v] : props) {
                ++row;
                a.set({row, 1}, Variant(id));
                a.set({row, 2}, Variant(v));
            }
        }
        must(k.call(u"SetCompanyProp", company, Variant(a)), "Cannot set the values of company #" + std::to_string(company) + ".");
        return answer({{"done", "Set"}});
    });
    post("/api/classes/add", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        int32_t id = to_long(Object::create(u"Tallyra.QVClass").call(u"Add", name, static_cast<int16_t>(number_of(q.body, "type"))));
        if (id == 0) refuse(409, "Cannot add class " + to_utf8(name) + " (the name is taken).");
        return answer({{"done", "Added class " + to_utf8(name)}, {"id", id}});
    });
    post("/api/classes/remove", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        must(Object::create(u"Tallyra.QVClass").call(u"Remove", name), "No class named " + to_utf8(name) + ".");
        return answer({{"done", "Removed class " + to_utf8(name)}});
    });
    post("/api/classes/values", Right::Manager, [](const Request& q) {
        auto values = q.body.find("values");
        if (values == q.body.end() || !values->is_array()) refuse(400, "'values' must be a list of texts.");
        Array a = Array::vector(VarType::Variant, 1, static_cast<int32_t>(values->size()));
        int32_t i = 0;
        for (const json& v : *values) {
            if (!v.is_string()) refuse(400, "'values' must be a list of texts.");
            a.set({++i}, Variant(from_utf8(v.get<std::string>())));
        }
        must(Object::create(u"Tallyra.QVClass").call(u"SetClsList", number_of(q.body, "id"), Variant(a)),
             "Cannot set the values of class #" + std::to_string(number_of(q.body, "id")) + ".");
        return answer({{"done", "Set the values"}});
    });

    // Summary conditions.
    get("/api/conditions", [](const Request&) {
        json out = json::array();
        each_row(Object::create(u"Tallyra.QVSumCond").call(u"GetList"), [&](auto cell) {
            out.push_back({{"name", to_utf8(to_text(cell(1)))}, {"stored", to_utf8(to_text(cell(2)))}, {"text", to_utf8(to_text(cell(3)))}});
        });
        return answer(out);
    });
    get("/api/conditions/companies", [](const Request& q) {
        return answer(company_rows(Object::create(u"Tallyra.QVSumCond").call(u"GetCompanyList", from_utf8(q.param("name")))));
    });
    // The companies a condition selects before it is saved: stored inside an edit transaction,
    // read, and rolled back, so that the answer is the class's own.
    post("/api/conditions/preview", Right::None, [](const Request& q) {
        Condition c = condition_of(q.body);
        Object sc = Object::create(u"Tallyra.QVSumCond");
        Text name = u"tallyra console preview";
        sc.call(u"BeginModify");
        Variant list;
        try {
            if (to_long(sc.call(u"Add", name, c.stored, c.readable)) == 0)
                refuse(409, "A condition named '" + to_utf8(name) + "' is in the way of the preview.");
            list = sc.call(u"GetCompanyList", name);
        } catch (...) {
            sc.call(u"CancelModify");
            throw;
        }
        sc.call(u"CancelModify");
        return answer({{"sql", to_utf8(c.sql)}, {"stored", to_utf8(c.stored)}, {"text", to_utf8(c.readable)}, {"companies", company_rows(list)}});
    });
    post("/api/conditions/add", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        Condition c = condition_of(q.body);
        if (to_long(Object::create(u"Tallyra.QVSumCond").call(u"Add", name, c.stored, c.readable)) == 0)
            refuse(409, "Cannot add condition " + to_utf8(name) + " (the name is taken).");
        return answer({{"done", "Saved condition " + to_utf8(name)}, {"stored", to_utf8(c.stored)}});
    });
    post("/api/conditions/remove", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        must(Object::create(u"Tallyra.QVSumCond").call(u"Remove", name), "No condition named " + to_utf8(name) + ".");
        return answer({{"done", "Removed condition " + to_utf8(name)}});
    });

    // Targets.
    get("/api/targets", [](const Request&) {
        json out = json::array();
        each_row(Object::create(u"Tallyra.QVTarget").call(u"GetList"), [&](auto cell) {
            out.push_back({{"id", to_long(cell(1))}, {"name", to_utf8(to_text(cell(2)))}, {"group", to_long(cell(3))},
                           {"recent", to_utf8(to_text(cell(4)))}, {"previous", to_utf8(to_text(cell(5)))}});
        });
        return answer(out);
    });
    post("/api/targets/add", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        must(Object::create(u"Tallyra.QVTarget").call(u"Add", name, number_of(q.body, "group"), text_of(q.body, "recent"), text_of(q.body, "previous")),
             "Cannot store target " + to_utf8(name) + ".");
        return answer({{"done", "Stored target " + to_utf8(name)}});
    });
    post("/api/targets/remove", Right::Manager, [](const Request& q) {
        Text name = required_text(q.body, "name");
        must(Object::create(u"Tallyra.QVTarget").call(u"Delete", name), "Cannot delete target " + to_utf8(name) + ".");
        return answer({{"done", "Deleted target " + to_utf8(name)}});
    });

    // Templates and the reports filed against them.
    get("/api/templates", [](const Request&) {
        Object t = Object::create(u"Tallyra.QVTemplate");
        json out = json::array();
        Variant list = t.call(u"GetList");
        if (list.is_array())
            for (int32_t i = list.array().lbound(1); i <= list.array().ubound(1); ++i) {
                Text name = to_text(list.array().get({i}));
                out.push_back({{"id", to_long(t.call(u"Exist", name))}, {"name", to_utf8(name)}});
            }
        return answer(out);
    });
    get("/api/templates/sheet", [](const Request& q) {
        Object t = Object::create(u"Tallyra.QVTemplate");
        Text name = from_utf8(q.param("name"));
        Object book = Object::create(u"Tallyra.Workbook");
        book.call(u"FromBlob", template_content(t, name));
        json cells = json::array(), formulas = json::array();
        each_row(book.get(u"StoredCells"), [&](auto cell) { cells.push_back({to_long(cell(1)), to_long(cell(2)), to_utf8(to_text(cell(3)))}); });
        Variant f = t.call(u"GetSumFormula", name);
        each_row(f, [&](auto cell) {
            formulas.push_back({{"row", to_long(cell(1))}, {"col", to_long(cell(2))}, {"formula", to_utf8(to_text(cell(3)))}, {"add", to_bool(cell(4))}});
        });
        return answer({{"name", to_utf8(name)}, {"rows", to_long(book.get(u"Rows"))}, {"cols", to_long(book.get(u"Cols"))},
                       {"cells", cells}, {"formulas", formulas}, {"print_setting", plain(book.get(u"PrinterSetting"))}});
    });
    get("/api/templates/download", [](const Request& q) {
        Object t = Object::create(u"Tallyra.QVTemplate");
        Text name = from_utf8(q.param("name"));
        Reply r;
        r.bytes = bytes_of(template_content(t, name));
        r.content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        r.file_name = download_name(name, ".xlsx");
        return r;
    });
    r.push_back({true, "/api/templates/upload", Right::Manager, true, [](const Request& q) {
                     Text name = from_utf8(q.param("name"));
                     if (name.empty()) refuse(400, "'name' is needed.");
                     Object book = Object::create(u"Tallyra.Workbook");
                     book.call(u"FromBlob", Variant(Array::of_bytes(std::vector<uint8_t>(q.bytes->begin(), q.bytes->end()))));
                     Object t = Object::create(u"Tallyra.QVTemplate");
                     must(t.call(u"Add", name, book, Text(), Text()), "Cannot store template " + to_utf8(name) + " (see the messages).");
                     return answer({{"done", "Stored template " + to_utf8(name)}, {"id", to_long(t.call(u"Exist", name))}});
                 }});
    get("/api/filed", [](const Request& q) {
        Object t = Object::create(u"Tallyra.QVTemplate");
        Text name = from_utf8(q.param("template"));
        int32_t year = param_number(q, "year", 0, 0, 9999);
        if (to_long(t.call(u"Exist", name)) == 0) refuse(404, "No template named " + to_utf8(name) + ".");
        json periods = json::array();
        for (int32_t period = 1; period <= 12; ++period) {
            json ids = json::array();
            Variant list = t.call(u"GetExist", name, year, period);
            if (list.is_array())
                for (int32_t i = list.array().lbound(1); i <= list.array().ubound(1); ++i) ids.push_back(to_long(list.array().get({i})));
            periods.push_back(ids);
        }
        return answer({{"template", to_utf8(name)}, {"year", year}, {"periods", periods}});
    });
    get("/api/filed/download", [](const Request& q) {
        Object t = Object::create(u"Tallyra.QVTemplate");
        Text name = from_utf8(q.param("template"));
        int32_t group = to_long(t.call(u"Exist", name));
        if (group == 0) refuse(404, "No template named " + to_utf8(name) + ".");
        int32_t company = param_number(q, "company", 0, 1, INT32_MAX);
        Variant rpt = t.call(u"GetCompanyRpt", company, group, param_number(q, "year", 0, 0, 9999), param_number(q, "period", 0, 0, 9999));
        if (!rpt.is_array()) refuse(404, "Nothing filed for that company and period.");
        Reply r;
        r.bytes = bytes_of(rpt.array().get({1}));
        r.content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        r.file_name = download_name(name, "-" + std::to_string(company) + ".xlsx");
        return r;
    });

    // The consolidation server, through CsRpt.
    get("/api/consolidation", [](const Request&) {
        Object cs = Object::create(u"Tallyra.CsRpt");
        // The lists come back in by-reference arrays, which start as arrays never dimensioned.
        std::vector<Variant> groups{Variant(Array())}, currencies{Variant(Array())};
        bool have_groups = to_bool(cs.invoke(u"GetLocalRptList", InvokeKind::Method, groups));
        bool have_currencies = to_bool(cs.invoke(u"GetLocalCurrencyInfo", InvokeKind::Method, currencies));
        json g = json::array(), c = json::array();
        if (have_groups && groups[0].is_array())
            for (const Variant& rec : groups[0].array().elements()) {
                const Record& x = rec.record();
                json one = json::object();
                for (size_t i = 0; i < x.size(); ++i) one[to_utf8(x.type().fields()[i].name)] = plain(x.at(i));
                g.push_back(one);
            }
        if (have_currencies && currencies[0].is_array())
            for (const Variant& rec : currencies[0].array().elements()) {
                const Record& x = rec.record();
                c.push_back({{"id", to_long(x.get(u"lngCurrencyID"))}, {"number", to_utf8(to_text(x.get(u"sCurrencyNum")))},
                             {"name", to_utf8(to_text(x.get(u"sCurrencyName")))}});
            }
        return answer({{"groups", g}, {"currencies", c}});
    });
    get("/api/consolidation/deleted", [](const Request&) {
        Object cs = Object::create(u"Tallyra.CsRpt");
        std::vector<Variant> list{Variant(Array())};
        json out = json::array();
        if (to_bool(cs.invoke(u"GetDelCsRptSampleList", InvokeKind::Method, list)) && list[0].is_array())
            for (const Variant& rec : list[0].array().elements()) {
                const Record& x = rec.record();
                json one = json::object();
                for (size_t i = 0; i < x.size(); ++i) one[to_utf8(x.type().fields()[i].name)] = plain(x.at(i));
                out.push_back(one);
            }
        return answer(out);
    });
    post("/api/consolidation/delete-sample", Right::DeleteSample, [](const Request& q) {
        int32_t group = number_of(q.body, "group");
        must(Object::create(u"Tallyra.CsRpt").call(u"DelCsSample", group, q.body.value("recycle", true)),
             "The server did not delete the sample of group #" + std::to_string(group) + ".");
        return answer({{"done", "Deleted the sample of group #" + std::to_string(group)}});
    });
    get("/api/consolidation/status", [](const Request& q) {
        Object cs = Object::create(u"Tallyra.CsRpt");
        json out = json::object();
        for (const char16_t* field : {u"IsChecked", u"IsAccepted", u"IsAudit"}) {
            std::vector<Variant> a{Variant(param_number(q, "group", 0, 0, INT32_MAX)), Variant(param_number(q, "currency", 0, 0, INT32_MAX)),
                                   Variant(from_utf8(q.param("company"))),   Variant(param_number(q, "year", 0, 0, 9999)),
                                   Variant(param_number(q, "period", 0, 0, 9999)), Variant(Date{to_date(Variant(from_utf8(q.param("day").empty() ? "1899-12-30" : q.param("day")))).days}),
                                   Variant(Text(field)),                     Variant()};
            bool ok = to_bool(cs.invoke(u"CsReportStatusInfo", InvokeKind::Method, a));
            out[to_utf8(field)] = ok ? plain(a[7]) : json(nullptr);
        }
        return answer(out);
    });

    // The component's message log.
    get("/api/messages", [](const Request& q) {
        return answer(message_entries(static_cast<size_t>(param_number(q, "last", 200, 1, 10000))));
    });
    return r;
}

}  // namespace tallyra::cli::console
