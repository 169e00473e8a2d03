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

// Table rows and JSON objects are built side by side in one pass over the register, so both forms
// of output rest on the same reads. The verb names no component of its own, so the register object
// is created here, after use_home has been applied to the options.
int reports_list(const Options& o, bool show_passwords) {
    use_home(o);
    Object rpts = Object::create(u"Tallyra.QVRpts");
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    for (Variant& item : rpts.items()) {
        Object r(item);
        std::string name = u8(r.get(u"Name"));
        // GetRptPerm answers a number whose bits are the rights. The JSON carries both that number
        // and the names right_names derives from it; the table shows only the names.
        int32_t word = to_long(rpts.call(u"GetRptPerm", r.get(u"Name")));
        bool has_super = to_bool(rpts.call(u"HasSPwd", r.get(u"Name")));
        json j = {{"name", name},        {"path", u8(r.get(u"Path"))},  {"owner", u8(r.get(u"Owner"))},
                  {"permissions", word}, {"rights", right_names(word)}, {"has_super_password", has_super}};
        std::vector<std::string> row = {name, u8(r.get(u"Path")), u8(r.get(u"Owner")),
                                        joined(right_names(word))};
        // Without the flag the passwords are not even requested, and the JSON lacks both keys
        // instead of holding null. The two cells added here must stay in the order of the two
        // extra headings below.
        if (show_passwords) {
            j["manager_password"] = u8(rpts.call(u"GetRptManagerPW", r.get(u"Name")));
            j["super_password"] = u8(rpts.call(u"GetRptSuperPW", r.get(u"Name")));
            // The JSON value converts implicitly to std::string. That holds because u8 stored a
            // string; a null or a number there would make the conversion throw.
            row.push_back(j["manager_password"]);
            row.push_back(j["super_password"]);
        }
        out.push_back(j);
        rows.push_back(row);
    }
    // With JSON output an empty register prints as an empty array, so a script can parse the
    // result in either case. The sentence about no reports belongs to the table form alone.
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

// Refuses a report name that is not registered.
void require_report(const Object& rpts, const std::string& name) {
    // Rename and set call this before they change anything, so a mistyped name ends the verb with
    // error 1003 and leaves the register as it was.
    if (!to_bool(rpts.call(u"Exist", from_utf8(name))))
        throw AutomationError(1003, u"tallyra", from_utf8("No report named " + name));
}

}  // namespace

// Each entry holds the group, the verb, its help text, its arguments, the component to create and
// the handler. Where a component is named, the handler finds the object in c.object; list passes
// nullptr and creates its own.
std::vector<Verb> report_verbs() {
    return {
        {"reports",
         "list",
         "List the registered reports",
         {arg("--show-passwords", "Also print the reports' passwords").switch_()},
         nullptr,
         [](Call& c) { return reports_list(c.options, c.args.flag("show-passwords")); }},
        {"reports",
         "add",
         "Register a report file",
         {arg("name", "Report name"), arg("path", "Path of the report file"),
          arg("--owner", "Owner's user name"), arg("--rights", "Rights word (bits of rptRights)").number(),
          arg("--manager-password", "Manager password"), arg("--super-password", "Super password")},
         u"Tallyra.QVRpts",
         [](Call& c) {
             const Args& a = c.args;
             // Add takes its values by position: name, path, owner, rights, manager password,
             // super password. The confirmation is printed only once the call has returned without
             // throwing.
             c.object.call(u"Add", from_utf8(a.text("name")), from_utf8(a.text("path")),
                           from_utf8(a.text("owner")), a.number("rights"),
                           from_utf8(a.text("manager-password")), from_utf8(a.text("super-password")));
             std::cout << "Registered " << a.text("name") << '\n';
             return 0;
         }},
        {"reports",
         "remove",
         "Remove a registered report and its passwords",
         {arg("name", "Report name")},
         u"Tallyra.QVRpts",
         [](Call& c) {
             c.object.call(u"Remove", from_utf8(c.args.text("name")));
             std::cout << "Removed " << c.args.text("name") << '\n';
             return 0;
         }},
        {"reports",
         "rename",
         "Rename a registered report",
         {arg("name", "Current name"), arg("new-name", "New name"), arg("--path", "Also store this path")},
         u"Tallyra.QVRpts",
         [](Call& c) {
             std::string name = c.args.text("name"), renamed = c.args.text("new-name"),
                         path = c.args.text("path");
             require_report(c.object, name);
             // ReName stores a new path only when it is also given an old one, which it does not
             // compare: pass the current path (or a placeholder when there is none).
             Text old_path = to_text(Object(c.object.get(u"Item", from_utf8(name))).get(u"Path"));
             // The placeholder matters only when --path is given for a report with no stored path:
             // ReName then receives "-" and the new path. Without --path both path arguments are
             // empty, and the stored path stays.
             if (old_path.empty()) old_path = Text(1, u'-');
             // ReName reports failure through its result, not only by throwing, so fail_unless
             // turns a false answer into error 1002.
             fail_unless(c.object.call(u"ReName", from_utf8(name), from_utf8(renamed),
                                       path.empty() ? Text() : old_path, from_utf8(path)),
                         "Cannot rename " + name + " to " + renamed, 1002);
             std::cout << "Renamed " << name << " to " << renamed << '\n';
             return 0;
         }},
        {"reports",
         "set",
         "Change a registered report's values",
         {arg("name", "Report name"), arg("--rights", "Rights word").number(),
          arg("--manager-password", "Manager password (empty removes it)"),
          arg("--super-password", "Super password (empty removes it)"),
          arg("--has-super-password", "The super-password flag (true or false)").boolean(),
          arg("--print-data", "File whose bytes become the print settings")},
         u"Tallyra.QVRpts",
         [](Call& c) {
             const Args& a = c.args;
             std::string rname = a.text("name");
             Text name = from_utf8(rname);
             Object& rpts = c.object;
             require_report(rpts, rname);
             // Each option is applied by its own call, and one left out makes no call. The calls
             // are not undone together: if a later one fails, the earlier changes stay stored.
             if (auto rights = a.maybe_number("rights")) rpts.call(u"SetRptPerm", name, *rights);
             // An absent option and an empty one differ here. Leaving out --manager-password keeps
             // the password, while giving it an empty text calls the setter with that text, which
             // removes it.
             if (auto man = a.maybe_text("manager-password"))
                 rpts.call(u"SetRptManagerPW", name, from_utf8(*man));
             if (auto super = a.maybe_text("super-password"))
                 rpts.call(u"SetRptSuperPW", name, from_utf8(*super));
             // The flag is written after the super password, so a value given explicitly is the
             // last one set when both options are used.
             if (auto has = a.maybe_boolean("has-super-password"))
                 fail_unless(rpts.call(u"SetHasSPwd", name, *has), "Cannot set the super-password flag",
                             1003);
             // An empty text means the option was not given. Otherwise the path becomes a literal
             // such as bytes:@setup.bin, which parse_literal turns into the value handed to
             // SetPrintBuf.
             if (std::string print = a.text("print-data"); !print.empty()) {
                 std::vector<Variant> args{Variant(name), tools::parse_literal("bytes:@" + print)};
                 fail_unless(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args),
                             "Cannot store the print settings", 1003);
             }
             std::cout << "Updated " << rname << '\n';
             return 0;
         }},
    };
}

}  // namespace tallyra::cli
