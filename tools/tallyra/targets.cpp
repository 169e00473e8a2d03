// targets: the targets of the organisation dictionary.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "tallyra/client.hpp"
#include "shared/values.hpp"

namespace tallyra::cli {

using nlohmann::json;

void add_target_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string tname, tnew, trecent, tprev;
        int32_t tgroup = 0;
        CLI::App *tlist, *tadd, *tremove, *trename, *tshow;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* targets = app.add_subcommand("targets", "Targets");
    targets->require_subcommand(1);
    s.tlist = targets->add_subcommand("list", "List the targets");
    s.tadd = targets->add_subcommand("add", "Add a target, or overwrite the one of that name");
    s.tadd->add_option("name", s.tname, "Target name")->required();
    s.tadd->add_option("--group", s.tgroup, "Group number");
    s.tadd->add_option("--recent", s.trecent, "Recent form text");
    s.tadd->add_option("--previous", s.tprev, "Previous form text");
    s.tremove = targets->add_subcommand("remove", "Delete a target");
    s.tremove->add_option("name", s.tname, "Target name")->required();
    s.trename = targets->add_subcommand("rename", "Rename a target and set its values");
    s.trename->add_option("name", s.tname, "Current name")->required();
    s.trename->add_option("new-name", s.tnew, "New name")->required();
    s.trename->add_option("--group", s.tgroup, "Group number");
    s.trename->add_option("--recent", s.trecent, "Recent form text");
    s.trename->add_option("--previous", s.tprev, "Previous form text");
    s.tshow = targets->add_subcommand("show", "Show one target");
    s.tshow->add_option("name", s.tname, "Target name")->required();
    verbs.emplace_back(targets, [&o, st] {
        auto& [tname, tnew, trecent, tprev, tgroup, tlist, tadd, tremove, trename, tshow] = *st;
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
            report_done(o, "Stored target " + tname, {{"name", tname}});
        } else if (*tremove) {
            fail_unless(t.call(u"Delete", from_utf8(tname)), "Cannot delete " + tname);
            report_done(o, "Deleted target " + tname);
        } else if (*trename) {
            fail_unless(t.call(u"ReName", from_utf8(tname), from_utf8(tnew), tgroup, from_utf8(trecent),
                               from_utf8(tprev)),
                        "Cannot rename " + tname + " to " + tnew);
            report_done(o, "Renamed target " + tname + " to " + tnew, {{"name", tnew}});
        } else if (*tshow) {
            Variant info = t.call(u"GetInfo", from_utf8(tname));
            if (to_long(info.record().get(u"lID")) == 0)
                throw AutomationError(1004, u"tallyra", from_utf8("No target named " + tname));
            if (o.json)
                std::cout << tools::to_json(info).dump(2) << '\n';
            else
                std::cout << tools::describe(info) << '\n';
        }
        return 0;
    });
}

}  // namespace tallyra::cli
