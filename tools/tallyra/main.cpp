// tallyra: set-up, administration and a generic late-bound caller for the Tallyra component.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "frame/edition.hpp"
#include "frame/schema.hpp"
#include "platform/os.hpp"
#include "tallyra/client.hpp"
#include "tallyra/rights.hpp"
#include "values.hpp"

using namespace tallyra;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// ---- where things are ----------------------------------------------------------------------------

fs::path default_home() {
    if (auto d = os::env("XDG_DATA_HOME")) return fs::path(*d) / "tallyra";
    if (auto h = os::env("HOME")) return fs::path(*h) / ".local" / "share" / "tallyra";
    return fs::path("/tmp") / "tallyra";
}

fs::path library_dir() {
    if (auto d = os::env("TALLYRA_LIB_DIR")) return *d;
    return os::module_path(reinterpret_cast<const void*>(&default_home)).parent_path().parent_path() / "lib";
}

fs::path component_library() {
    return library_dir() / "libtallyra.so";
}
fs::path host_library() {
    return library_dir() / "libtallyra_host.so";
}

std::string os_user() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    if (auto u = os::env("USER")) return *u;
    return "user";
}

// ---- output --------------------------------------------------------------------------------------

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = cli::display_width(head[c]);
    for (auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], cli::display_width(r[c]));
    auto line = [&](const std::vector<std::string>& r) {
        std::string s;
        for (size_t c = 0; c < r.size(); ++c) {
            s += r[c];
            if (c + 1 < r.size()) s += std::string(width[c] - cli::display_width(r[c]) + 2, ' ');
        }
        std::cout << s << '\n';
    };
    line(head);
    for (auto& r : rows) line(r);
}

std::string u8(const Variant& v) {
    return v.is_null() ? "" : to_utf8(to_text(v));
}

// ---- rights --------------------------------------------------------------------------------------

// The bits of a rights word by the names people read; rptOpenAllRpt is the host's to grant, so a
// word's own bit of that value is not shown.
std::vector<std::string> right_names(int32_t word) {
    std::vector<std::string> out;
    for (const auto& bit : rights::kReportBits) {
        if (bit.value == rights::rptOpenAllRpt || !(word & bit.value)) continue;
        out.push_back(bit.value == rights::rptOpenRpt ? "OpenReport" : bit.name);
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s.empty() ? "-" : s;
}

// ---- commands ------------------------------------------------------------------------------------

struct Options {
    std::string home;
    bool json = false;
};

void use_home(const Options& o) {
    fs::path home = o.home.empty()
                        ? (os::env("TALLYRA_HOME") ? fs::path(*os::env("TALLYRA_HOME")) : default_home())
                        : fs::path(o.home);
    ::setenv("TALLYRA_HOME", fs::absolute(home).c_str(), 1);
}

fs::path home_path() {
    return *os::env("TALLYRA_HOME");
}

int cmd_init(const Options& o, bool force, const std::string& user, const std::string& language) {
    use_home(o);
    fs::path home = home_path();
    fs::create_directories(home);
    fs::path db = home / frame::kDatabaseFile;
    if (fs::exists(db) && !force) {
        std::cerr << "tallyra: " << db.string()
                  << " already exists; use --force to replace it with an empty one\n";
        return 1;
    }
    frame::create_system_database(db, force);
    fs::path host = home / "host.json";
    if (force || !fs::exists(host)) {
        json cfg = {{"user", user},
                    {"properties", "User=" + user + ";Language=" + language},
                    {"language", language},
                    {"users", {{user, {{"rights", {"All"}}, {"disabled", false}}}}}};
        std::ofstream(host) << cfg.dump(2) << '\n';
    }
    register_server(component_library());
    register_server(host_library());
    if (o.json) {
        std::cout << json{{"home", home.string()}, {"database", db.string()}, {"user", user}}.dump(2) << '\n';
    } else {
        std::cout << "Prepared " << home.string() << "\n  system database  " << db.string()
                  << "\n  host user        " << user << " (every right, language " << language
                  << ")\n  registered       " << component_library().string() << "\n                   "
                  << host_library().string() << '\n';
    }
    return 0;
}

int cmd_call(const Options& o, const std::string& progid, const std::string& member,
             const std::vector<std::string>& raw, bool put) {
    use_home(o);
    Object obj = Object::create(from_utf8(progid));
    std::vector<Variant> args;
    for (auto& a : raw) args.push_back(cli::parse_literal(a));
    DispId id = obj.id_of(from_utf8(member));
    InvokeKind kind = put ? InvokeKind::PropertyPut : InvokeKind::Method;
    Variant result = obj.invoke(id, kind, args);
    // By-reference arguments come back after the call.
    std::vector<std::pair<std::string, Variant>> byref;
    if (const InterfaceInfo* info = obj.interface_info())
        if (const MemberInfo* m = info->find(id, kind))
            for (size_t i = 0; i < args.size() && i < m->params.size(); ++i)
                if (m->params[i].by_ref) byref.emplace_back(to_utf8(m->params[i].name), args[i]);
    if (o.json) {
        json out = {{"result", cli::to_json(result)}};
        json refs = json::object();
        for (auto& [name, v] : byref) refs[name] = cli::to_json(v);
        if (!byref.empty()) out["byref"] = refs;
        std::cout << out.dump(2) << '\n';
    } else {
        std::cout << cli::describe(result) << '\n';
        for (auto& [name, v] : byref) std::cout << name << " = " << cli::describe(v) << '\n';
    }
    return 0;
}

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

std::string hex_id(DispId id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, id < 0 ? "%d" : "0x%08X", id);
    return buf;
}

json member_json(const MemberInfo& m) {
    json params = json::array();
    for (auto& p : m.params) {
        json jp = {{"name", to_utf8(p.name)},
                   {"type", type_name(p.type)},
                   {"byref", p.by_ref},
                   {"optional", p.optional}};
        if (p.has_default) jp["default"] = cli::to_json(p.default_value);
        params.push_back(jp);
    }
    json jm = {{"name", to_utf8(m.name)}, {"dispid", m.id}, {"kind", kind_name(m.kind)}, {"params", params}};
    if (m.has_result)
        jm["result"] = m.result_class.empty() ? std::string(type_name(m.result)) : to_utf8(m.result_class);
    return jm;
}

std::string member_text(const MemberInfo& m) {
    std::string s = hex_id(m.id) + "  " + kind_name(m.kind) +
                    std::string(7 - std::strlen(kind_name(m.kind)), ' ') + to_utf8(m.name) + "(";
    for (size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        if (i) s += ", ";
        if (p.optional) s += "[";
        s += std::string(p.by_ref ? "ByRef " : "ByVal ") + to_utf8(p.name) + " As " + type_name(p.type);
        if (p.has_default) s += " = " + cli::describe(p.default_value);
        if (p.optional) s += "]";
    }
    s += ")";
    if (m.has_result)
        s += " As " + (m.result_class.empty() ? std::string(type_name(m.result)) : to_utf8(m.result_class));
    return s;
}

int cmd_typelib(const Options& o, const std::string& library) {
    const TypeLibInfo& lib = load_type_library(library.empty() ? component_library() : fs::path(library));
    if (o.json) {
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
            for (auto& f : r->fields())
                fields.push_back({{"name", to_utf8(f.name)}, {"type", type_name(f.type)}});
            records.push_back({{"name", to_utf8(r->name())}, {"fields", fields}});
        }
        std::cout << json{{"name", to_utf8(lib.name)},
                          {"libid", lib.libid.str()},
                          {"version", std::to_string(lib.major) + "." + std::to_string(lib.minor)},
                          {"lcid", lib.lcid},
                          {"help", to_utf8(lib.help)},
                          {"classes", classes},
                          {"enums", enums},
                          {"records", records}}
                         .dump(2)
                  << '\n';
        return 0;
    }
    std::cout << "library " << to_utf8(lib.name) << " " << lib.major << "." << lib.minor << " "
              << lib.libid.str() << " lcid 0x" << std::hex << lib.lcid << std::dec << "\n  "
              << to_utf8(lib.help) << "\n";
    for (auto& c : lib.classes) {
        std::cout << "\nclass " << to_utf8(c.name) << "  " << c.clsid.str() << "  "
                  << (c.creatable ? "ProgID " + to_utf8(c.progid) : std::string("not creatable")) << '\n';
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

// Row counts of the system database, read without writing.
std::vector<std::pair<std::string, int64_t>> table_counts(const fs::path& db) {
    std::vector<std::pair<std::string, int64_t>> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return out;
    }
    const char* tables[] = {"rtReport",   "rtPWD",        "rtCompany",    "rtClass",
                            "rtClsList",  "rtClsValue",   "rtSumCond",    "rtTarget",
                            "rtRptGroup", "rtSumFormula", "rtRptContent", "rtRptDetail"};
    for (const char* t : tables) {
        sqlite3_stmt* s = nullptr;
        std::string sql = std::string("SELECT count(*) FROM \"") + t + "\"";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out.emplace_back(t, sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return out;
}

// The engine's consistency check of the file: empty when it is sound, else what it found.
std::vector<std::string> integrity_problems(const fs::path& db) {
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.emplace_back(h ? sqlite3_errmsg(h) : "cannot open the database");
        sqlite3_close(h);
        return out;
    }
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(h, "PRAGMA integrity_check(20)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (line && std::string_view(line) != "ok") out.emplace_back(line);
        }
    }
    if (rc != SQLITE_DONE) out.emplace_back(sqlite3_errmsg(h));
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

int cmd_status(const Options& o) {
    use_home(o);
    fs::path home = home_path(), db = home / frame::kDatabaseFile;
    auto problems = integrity_problems(db);
    auto report_damage = [&] {
        std::cerr << "tallyra: the system database " << db.string() << " is damaged:\n";
        for (auto& p : problems) std::cerr << "  " << p << '\n';
    };
    Object users;
    try {
        users = Object::create(u"Tallyra.QVUsers");
    } catch (const AutomationError&) {
        if (problems.empty()) throw;
        report_damage();
        return 3;
    }
    Object user(users.get(u"Item", int32_t{1}));
    int32_t word = to_long(user.get(u"Permissions"));
    std::vector<std::string> rights = right_names(word);
    if (to_bool(user.call(u"CanOpenAllRpt"))) rights.push_back("OpenAllReports");
    if (to_bool(user.call(u"CanDelCsSample"))) rights.push_back("DeleteCsSample");
    std::string name = u8(user.get(u"Name"));
    users = Object();
    auto counts = table_counts(db);
    // A damaged file is the one thing status must never pass over: it exits with its own status.
    int exit_status = problems.empty() ? 0 : 3;
    if (o.json) {
        json c = json::object();
        for (auto& [t, n] : counts) c[t] = n;
        std::cout << json{{"home", home.string()},
                          {"database", db.string()},
                          {"user", name},
                          {"permissions", word},
                          {"rights", rights},
                          {"counts", c},
                          {"integrity", problems.empty() ? json("ok") : json(problems)}}
                         .dump(2)
                  << '\n';
        return exit_status;
    }
    std::cout << "home        " << home.string() << "\ndatabase    " << db.string() << "\nhost user   "
              << name << "\nrights      " << joined(rights) << "\nintegrity   "
              << (problems.empty() ? "ok" : "DAMAGED") << "\n\n";
    std::vector<std::vector<std::string>> rows;
    for (auto& [t, n] : counts) rows.push_back({t, std::to_string(n)});
    print_table({"table", "rows"}, rows);
    if (!problems.empty()) report_damage();
    return exit_status;
}

// ---- reports -------------------------------------------------------------------------------------

int reports_list(const Options& o, bool show_passwords) {
    use_home(o);
    Object rpts = Object::create(u"Tallyra.QVRpts");
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    for (Variant& item : rpts.items()) {
        Object r(item);
        std::string name = u8(r.get(u"Name"));
        int32_t word = to_long(rpts.call(u"GetRptPerm", r.get(u"Name")));
        bool has_super = to_bool(rpts.call(u"HasSPwd", r.get(u"Name")));
        json j = {{"name", name},        {"path", u8(r.get(u"Path"))},  {"owner", u8(r.get(u"Owner"))},
                  {"permissions", word}, {"rights", right_names(word)}, {"has_super_password", has_super}};
        std::vector<std::string> row = {name, u8(r.get(u"Path")), u8(r.get(u"Owner")),
                                        joined(right_names(word))};
        if (show_passwords) {
            j["manager_password"] = u8(rpts.call(u"GetRptManagerPW", r.get(u"Name")));
            j["super_password"] = u8(rpts.call(u"GetRptSuperPW", r.get(u"Name")));
            row.push_back(j["manager_password"]);
            row.push_back(j["super_password"]);
        }
        out.push_back(j);
        rows.push_back(row);
    }
    if (o.json) {
        std::cout << out.dump(2) << '\n';
    } else if (rows.empty()) {
        std::cout << "No reports are registered.\n";
    } else {
        std::vector<std::string> head = {"name", "path", "owner", "rights"};
        if (show_passwords) head.insert(head.end(), {"manager password", "super password"});
        print_table(head, rows);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tallyra: set up, administer and call the Tallyra report-system component"};
    app.require_subcommand(1);
    app.fallthrough();
    Options o;
    app.add_option("--home", o.home,
                   "Component home (system database and host configuration). Default: $TALLYRA_HOME, or " +
                       default_home().string());
    app.add_flag("--json", o.json, "Print JSON for scripts instead of text for people");

    bool force = false;
    std::string init_user = os_user(), language = "CHS";
    auto* init = app.add_subcommand(
        "init", "Create an empty system database, configure the reference host and register both libraries");
    init->add_flag("--force", force, "Replace an existing system database with an empty one");
    init->add_option("--user", init_user, "The host's logged-in user (default: the current OS user)");
    init->add_option("--language", language, "The login's language code (default: CHS)");

    std::string lib;
    auto* reg = app.add_subcommand("register", "Register a server library (self-registration)");
    reg->add_option("library", lib, "Path of the server library")->required();
    auto* unreg = app.add_subcommand("unregister", "Remove a server library's registration");
    unreg->add_option("library", lib, "Path of the server library")->required();

    std::string progid, member;
    std::vector<std::string> call_args;
    bool put = false;
    auto* call = app.add_subcommand("call", "Create an object by ProgID and call one member late-bound");
    call->add_option("progid", progid, "ProgID, e.g. Tallyra.QVRpts")->required();
    call->add_option("member", member, "Member name (letter case ignored)")->required();
    call->add_option(
        "args", call_args,
        "Arguments as typed literals: str:TEXT int:N long:N dbl:X bool:true date:2024-01-31 empty null "
        "missing bytes:@FILE bytes:HEX array:long:1,2,3 array:str:a,b;c,d; a bare whole number is a "
        "Long, other bare words are Strings. Put -- before arguments that begin with '-'.");
    call->add_flag("--put", put, "Assign a property (the value is the last argument)");

    std::string typelib_path;
    auto* typelib = app.add_subcommand("typelib", "Show a server library's type library");
    typelib->add_option("library", typelib_path, "Server library (default: the component)");

    auto* status = app.add_subcommand("status", "Show the home, the host user's rights and the records kept");

    auto* reports = app.add_subcommand("reports", "Registered report files");
    reports->require_subcommand(1);
    bool show_passwords = false;
    auto* rlist = reports->add_subcommand("list", "List the registered reports");
    rlist->add_flag("--show-passwords", show_passwords, "Also print the reports' passwords");
    std::string rname, rpath, rowner, rnew, rnewpath, rman, rsuper, rprint;
    int32_t rrights = 0;
    std::optional<int32_t> set_rights;
    std::optional<std::string> set_man, set_super;
    std::optional<bool> set_has_super;
    auto* radd = reports->add_subcommand("add", "Register a report file");
    radd->add_option("name", rname, "Report name")->required();
    radd->add_option("path", rpath, "Path of the report file")->required();
    radd->add_option("--owner", rowner, "Owner's user name");
    radd->add_option("--rights", rrights, "Rights word (bits of rptRights)");
    radd->add_option("--manager-password", rman, "Manager password");
    radd->add_option("--super-password", rsuper, "Super password");
    auto* rremove = reports->add_subcommand("remove", "Remove a registered report and its passwords");
    rremove->add_option("name", rname, "Report name")->required();
    auto* rrename = reports->add_subcommand("rename", "Rename a registered report");
    rrename->add_option("name", rname, "Current name")->required();
    rrename->add_option("new-name", rnew, "New name")->required();
    rrename->add_option("--path", rnewpath, "Also store this path");
    auto* rset = reports->add_subcommand("set", "Change a registered report's values");
    rset->add_option("name", rname, "Report name")->required();
    rset->add_option("--rights", set_rights, "Rights word");
    rset->add_option("--manager-password", set_man, "Manager password (empty removes it)");
    rset->add_option("--super-password", set_super, "Super password (empty removes it)");
    rset->add_option("--has-super-password", set_has_super, "The super-password flag (true or false)");
    rset->add_option("--print-data", rprint, "File whose bytes become the print settings");

    auto* targets = app.add_subcommand("targets", "Targets");
    targets->require_subcommand(1);
    std::string tname, tnew, trecent, tprev;
    int32_t tgroup = 0;
    auto* tlist = targets->add_subcommand("list", "List the targets");
    auto* tadd = targets->add_subcommand("add", "Add a target, or overwrite the one of that name");
    tadd->add_option("name", tname, "Target name")->required();
    tadd->add_option("--group", tgroup, "Group number");
    tadd->add_option("--recent", trecent, "Recent form text");
    tadd->add_option("--previous", tprev, "Previous form text");
    auto* tremove = targets->add_subcommand("remove", "Delete a target");
    tremove->add_option("name", tname, "Target name")->required();
    auto* trename = targets->add_subcommand("rename", "Rename a target and set its values");
    trename->add_option("name", tname, "Current name")->required();
    trename->add_option("new-name", tnew, "New name")->required();
    trename->add_option("--group", tgroup, "Group number");
    trename->add_option("--recent", trecent, "Recent form text");
    trename->add_option("--previous", tprev, "Previous form text");
    auto* tshow = targets->add_subcommand("show", "Show one target");
    tshow->add_option("name", tname, "Target name")->required();

    CLI11_PARSE(app, argc, argv);

    try {
        if (*init) return cmd_init(o, force, init_user, language);
        if (*reg) {
            register_server(fs::absolute(lib));
            std::cout << "Registered " << fs::absolute(lib).string() << '\n';
            return 0;
        }
        if (*unreg) {
            unregister_server(fs::absolute(lib));
            std::cout << "Unregistered " << fs::absolute(lib).string() << '\n';
            return 0;
        }
        if (*call) return cmd_call(o, progid, member, call_args, put);
        if (*typelib) return cmd_typelib(o, typelib_path);
        if (*status) return cmd_status(o);
        if (*reports) {
            if (*rlist) return reports_list(o, show_passwords);
            use_home(o);
            Object rpts = Object::create(u"Tallyra.QVRpts");
            Text name = from_utf8(rname);
            if (*radd) {
                rpts.call(u"Add", name, from_utf8(rpath), from_utf8(rowner), rrights, from_utf8(rman),
                          from_utf8(rsuper));
                std::cout << "Registered " << rname << '\n';
            } else if (*rremove) {
                rpts.call(u"Remove", name);
                std::cout << "Removed " << rname << '\n';
            } else if (*rrename) {
                if (!to_bool(rpts.call(u"Exist", name)))
                    throw AutomationError(1003, u"tallyra", from_utf8("No report named " + rname));
                // ReName stores a new path only when it is also given an old one, which it does not
                // compare: pass the current path (or a placeholder when there is none).
                Text old_path = to_text(Object(rpts.get(u"Item", name)).get(u"Path"));
                if (old_path.empty()) old_path = u"-";
                bool ok = to_bool(rpts.call(u"ReName", name, from_utf8(rnew),
                                            rnewpath.empty() ? Text() : old_path, from_utf8(rnewpath)));
                if (!ok)
                    throw AutomationError(1002, u"tallyra",
                                          from_utf8("Cannot rename " + rname + " to " + rnew));
                std::cout << "Renamed " << rname << " to " << rnew << '\n';
            } else if (*rset) {
                if (!to_bool(rpts.call(u"Exist", name)))
                    throw AutomationError(1003, u"tallyra", from_utf8("No report named " + rname));
                if (set_rights) rpts.call(u"SetRptPerm", name, *set_rights);
                if (set_man) rpts.call(u"SetRptManagerPW", name, from_utf8(*set_man));
                if (set_super) rpts.call(u"SetRptSuperPW", name, from_utf8(*set_super));
                if (set_has_super && !to_bool(rpts.call(u"SetHasSPwd", name, *set_has_super)))
                    throw AutomationError(1003, u"tallyra", u"Cannot set the super-password flag");
                if (!rprint.empty()) {
                    std::vector<Variant> args{Variant(name), cli::parse_literal("bytes:@" + rprint)};
                    if (!to_bool(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args)))
                        throw AutomationError(1003, u"tallyra", u"Cannot store the print settings");
                }
                std::cout << "Updated " << rname << '\n';
            }
            return 0;
        }
        if (*targets) {
            use_home(o);
            Object t = Object::create(u"Tallyra.QVTarget");
            auto fail_unless = [](const Variant& ok, const std::string& what) {
                if (!to_bool(ok)) throw AutomationError(1004, u"tallyra", from_utf8(what));
            };
            if (*tlist) {
                Variant list = t.call(u"GetList");
                json out = json::array();
                std::vector<std::vector<std::string>> rows;
                if (!list.is_empty()) {
                    const Array& a = list.array();
                    for (int32_t r = 1; r <= a.ubound(1); ++r) {
                        std::vector<std::string> row;
                        for (int32_t c = 1; c <= 5; ++c) row.push_back(u8(a.get({r, c})));
                        out.push_back({{"id", to_long(a.get({r, 1}))},
                                       {"name", row[1]},
                                       {"group", row[2]},
                                       {"recent", row[3]},
                                       {"previous", row[4]}});
                        rows.push_back(row);
                    }
                }
                if (o.json)
                    std::cout << out.dump(2) << '\n';
                else if (rows.empty())
                    std::cout << "No targets.\n";
                else
                    print_table({"id", "name", "group", "recent form", "previous form"}, rows);
            } else if (*tadd) {
                fail_unless(t.call(u"Add", from_utf8(tname), tgroup, from_utf8(trecent), from_utf8(tprev)),
                            "Cannot add " + tname);
                std::cout << "Stored target " << tname << '\n';
            } else if (*tremove) {
                fail_unless(t.call(u"Delete", from_utf8(tname)), "Cannot delete " + tname);
                std::cout << "Deleted target " << tname << '\n';
            } else if (*trename) {
                fail_unless(t.call(u"ReName", from_utf8(tname), from_utf8(tnew), tgroup, from_utf8(trecent),
                                   from_utf8(tprev)),
                            "Cannot rename " + tname + " to " + tnew);
                std::cout << "Renamed target " << tname << " to " << tnew << '\n';
            } else if (*tshow) {
                Variant info = t.call(u"GetInfo", from_utf8(tname));
                if (to_long(info.record().get(u"lID")) == 0)
                    throw AutomationError(1004, u"tallyra", from_utf8("No target named " + tname));
                if (o.json)
                    std::cout << cli::to_json(info).dump(2) << '\n';
                else
                    std::cout << cli::describe(info) << '\n';
            }
            return 0;
        }
    } catch (const AutomationError& e) {
        std::cerr << "tallyra: error " << e.number();
        if (!e.source().empty()) std::cerr << " (" << to_utf8(e.source()) << ")";
        std::cerr << ": " << to_utf8(e.description()) << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tallyra: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
