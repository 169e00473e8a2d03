// reports: the register of report files.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "tallyra/client.hpp"
#include "shared/values.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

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

void add_report_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        bool show_passwords = false;
        std::string rname, rpath, rowner, rnew, rnewpath, rman, rsuper, rprint;
        int32_t rrights = 0;
        std::optional<int32_t> set_rights;
        std::optional<std::string> set_man, set_super;
        std::optional<bool> set_has_super;
        CLI::App *rlist, *radd, *rremove, *rrename, *rset;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* reports = app.add_subcommand("reports", "Registered report files");
    reports->require_subcommand(1);
    s.rlist = reports->add_subcommand("list", "List the registered reports");
    s.rlist->add_flag("--show-passwords", s.show_passwords, "Also print the reports' passwords");
    s.radd = reports->add_subcommand("add", "Register a report file");
    s.radd->add_option("name", s.rname, "Report name")->required();
    s.radd->add_option("path", s.rpath, "Path of the report file")->required();
    s.radd->add_option("--owner", s.rowner, "Owner's user name");
    s.radd->add_option("--rights", s.rrights, "Rights word (bits of rptRights)");
    s.radd->add_option("--manager-password", s.rman, "Manager password");
    s.radd->add_option("--super-password", s.rsuper, "Super password");
    s.rremove = reports->add_subcommand("remove", "Remove a registered report and its passwords");
    s.rremove->add_option("name", s.rname, "Report name")->required();
    s.rrename = reports->add_subcommand("rename", "Rename a registered report");
    s.rrename->add_option("name", s.rname, "Current name")->required();
    s.rrename->add_option("new-name", s.rnew, "New name")->required();
    s.rrename->add_option("--path", s.rnewpath, "Also store this path");
    s.rset = reports->add_subcommand("set", "Change a registered report's values");
    s.rset->add_option("name", s.rname, "Report name")->required();
    s.rset->add_option("--rights", s.set_rights, "Rights word");
    s.rset->add_option("--manager-password", s.set_man, "Manager password (empty removes it)");
    s.rset->add_option("--super-password", s.set_super, "Super password (empty removes it)");
    s.rset->add_option("--has-super-password", s.set_has_super, "The super-password flag (true or false)");
    s.rset->add_option("--print-data", s.rprint, "File whose bytes become the print settings");
    verbs.emplace_back(reports, [&o, st] {
        auto& [show_passwords, rname, rpath, rowner, rnew, rnewpath, rman, rsuper, rprint, rrights,
               set_rights, set_man, set_super, set_has_super, rlist, radd, rremove, rrename, rset] = *st;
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
            if (old_path.empty()) old_path = Text(1, u'-');
            bool ok = to_bool(rpts.call(u"ReName", name, from_utf8(rnew),
                                        rnewpath.empty() ? Text() : old_path, from_utf8(rnewpath)));
            if (!ok)
                throw AutomationError(1002, u"tallyra", from_utf8("Cannot rename " + rname + " to " + rnew));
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
                std::vector<Variant> args{Variant(name), tools::parse_literal("bytes:@" + rprint)};
                if (!to_bool(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args)))
                    throw AutomationError(1003, u"tallyra", u"Cannot store the print settings");
            }
            std::cout << "Updated " << rname << '\n';
        }
        return 0;
    });
}

}  // namespace tallyra::cli
