// targets: the targets of the organisation dictionary.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "tallyra/client.hpp"
#include "shared/values.hpp"

namespace tallyra::cli {

using nlohmann::json;

// Builds the rows of the targets commands, each pairing its arguments with the handler that
// run_chosen calls. The handlers find the Tallyra.QVTarget object ready in c.object, convert names
// and texts with from_utf8 and make one call on it. list and show turn what comes back into JSON
// or text, while add, remove and rename pass the result to fail_unless with error number 1004 and
// then report what was done. Nothing is kept from one handler to another.
std::vector<Verb> target_verbs() {
    // Shared by add and rename, so both take the same three values. Their names start with "--",
    // which makes them optional.
    auto values = [] {
        return std::vector<Arg>{arg("--group", "Group number").number(), arg("--recent", "Recent form text"),
                                arg("--previous", "Previous form text")};
    };
    // Joins two argument lists in order. The positional names come first and keep their sequence,
    // which decides which typed word is the current name and which the new one.
    auto with = [](std::vector<Arg> first, std::vector<Arg> rest) {
        for (Arg& a : rest) first.push_back(std::move(a));
        return first;
    };
    return {
        {"targets",
         "list",
         "List the targets",
         {},
         u"Tallyra.QVTarget",
         [](Call& c) {
             Variant list = c.object.call(u"GetList");
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             // With no targets the result is an empty variant and not an array, so array() must
             // not be asked for. print_list then shows its "No targets." text.
             if (!list.is_empty()) {
                 const Array& a = list.array();
                 // The array counts from 1 in both directions, but row counts from 0: column 2,
                 // the name, is row[1], and column 5, the previous form, is row[4].
                 for (int32_t r = 1; r <= a.ubound(1); ++r) {
                     std::vector<std::string> row;
                     for (int32_t col = 1; col <= 5; ++col) row.push_back(u8(a.get({r, col})));
                     // Only the id is converted to a number; the group goes into the JSON as text
                     // because it is taken from the row built for the table.
                     out.push_back({{"id", to_long(a.get({r, 1}))},
                                    {"name", row[1]},
                                    {"group", row[2]},
                                    {"recent", row[3]},
                                    {"previous", row[4]}});
                     rows.push_back(row);
                 }
             }
             print_list(c.options, out, {"id", "name", "group", "recent form", "previous form"}, rows,
                        "No targets.");
             return 0;
         }},
        {"targets", "add", "Add a target, or overwrite the one of that name",
         with({arg("name", "Target name")}, values()), u"Tallyra.QVTarget",
         [](Call& c) {
             const Args& a = c.args;
             // Kept as UTF-8 for the messages and the JSON, and converted for the call alone.
             std::string name = a.text("name");
             fail_unless(c.object.call(u"Add", from_utf8(name), a.number("group"),
                                       from_utf8(a.text("recent")), from_utf8(a.text("previous"))),
                         "Cannot add " + name, 1004);
             report_done(c.options, "Stored target " + name, {{"name", name}});
             return 0;
         }},
        {"targets",
         "remove",
         "Delete a target",
         {arg("name", "Target name")},
         u"Tallyra.QVTarget",
         [](Call& c) {
             std::string name = c.args.text("name");
             fail_unless(c.object.call(u"Delete", from_utf8(name)), "Cannot delete " + name, 1004);
             report_done(c.options, "Deleted target " + name);
             return 0;
         }},
        {"targets", "rename", "Rename a target and set its values",
         with({arg("name", "Current name"), arg("new-name", "New name")}, values()), u"Tallyra.QVTarget",
         [](Call& c) {
             const Args& a = c.args;
             std::string name = a.text("name"), renamed = a.text("new-name");
             // Name and values travel in one call. An option left out is sent as the fallback from
             // Args, not as the value the target has now, so a rename that should keep the values
             // has to repeat them.
             fail_unless(c.object.call(u"ReName", from_utf8(name), from_utf8(renamed), a.number("group"),
                                       from_utf8(a.text("recent")), from_utf8(a.text("previous"))),
                         "Cannot rename " + name + " to " + renamed, 1004);
             report_done(c.options, "Renamed target " + name + " to " + renamed, {{"name", renamed}});
             return 0;
         }},
        {"targets",
         "show",
         "Show one target",
         {arg("name", "Target name")},
         u"Tallyra.QVTarget",
         [](Call& c) {
             std::string name = c.args.text("name");
             Variant info = c.object.call(u"GetInfo", from_utf8(name));
             // An unknown name comes back as a record whose lID is 0, not as an error. It is
             // turned into one here, so that show fails instead of printing a blank record.
             if (to_long(info.record().get(u"lID")) == 0)
                 throw AutomationError(1004, u"tallyra", from_utf8("No target named " + name));
             if (c.options.json)
                 std::cout << tools::to_json(info).dump(2) << '\n';
             else
                 std::cout << tools::describe(info) << '\n';
             return 0;
         }},
    };
}

}  // namespace tallyra::cli
