// companies, classes, conditions: the organisation dictionary, through QVCompany, QVClass and
// QVSumCond.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common.hpp"
#include "tallyra/client.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// A company as the component lists it. mother is the id of the parent, and a value of 0 or less
// puts the company at the top of the tree.
struct Company {
    int32_t id = 0, level = 0, mother = 0;
    std::string name, number;
};

// Takes a snapshot of the component's list. The columns come in another order than the fields: 1
// is the name, 2 the number, 3 the level, 4 the id and 5 the parent's id. Changes made through the
// component later do not show in the result.
std::vector<Company> all_companies(const Object& c) {
    std::vector<Company> out;
    each_row(c.call(u"GetList"), [&](auto cell) {
        out.push_back({to_long(cell(4)), to_long(cell(3)), to_long(cell(5)), u8(cell(1)), u8(cell(2))});
    });
    return out;
}

// The component matches the name and answers an id, which is then looked up in the snapshot; an id
// that is not in it counts as an unknown name. The result refers into all, so a caller that keeps
// the reference must keep the list too. Callers that pass a temporary list copy the id out within
// the same statement.
const Company& company_named(const std::vector<Company>& all, const Object& c, const std::string& name) {
    int32_t id = to_long(c.call(u"GetID", from_utf8(name)));
    for (const auto& co : all)
        if (co.id == id) return co;
    refuse("No company named " + name);
}

// Maps class id to name, from columns 1 and 2 of the list. Should an id occur twice, the later row
// wins.
std::map<int32_t, std::string> class_names(const Object& k) {
    std::map<int32_t, std::string> out;
    each_row(k.call(u"GetList"), [&](auto cell) { out[to_long(cell(1))] = u8(cell(2)); });
    return out;
}

// Compares names with case folded, so "region" finds "Region". The map is walked in ascending id
// order, so if two names differ only in case the lower id is answered.
int32_t class_id(const Object& k, const std::string& name) {
    for (const auto& [id, n] : class_names(k))
        if (fold_case(from_utf8(n)) == fold_case(from_utf8(name))) return id;
    refuse("No class named " + name);
}

// Reads a one-dimensional list, where each_row expects two dimensions. Empty gives an empty
// vector, as does an array whose upper bound is below its lower one.
std::vector<std::string> list_texts(const Variant& list) {
    std::vector<std::string> out;
    if (list.is_empty()) return out;
    const Array& a = list.array();
    for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i) out.push_back(u8(a.get({i})));
    return out;
}

// The company tree, each company under its parent; a company whose parent no longer exists is
// shown at the top, marked.
void print_tree(const std::vector<Company>& all) {
    // The maps hold pointers into all, which stays unchanged while the tree is printed.
    std::map<int32_t, std::vector<const Company*>> children;
    std::map<int32_t, bool> exists;
    // Every id has to be known before the companies are sorted below, because a child may be
    // listed ahead of its parent.
    for (const auto& c : all) exists[c.id] = true;
    std::vector<const Company*> tops;
    // A company goes under its parent if that parent exists, else to the tops. With companies 1
    // (parent 0), 2 (parent 1) and 3 (parent 9), company 2 goes under 1, while 1 and 3 become tops
    // and 3 is marked as having lost its parent.
    for (const auto& c : all) (c.mother > 0 && exists.count(c.mother) ? children[c.mother] : tops).push_back(&c);
    std::map<int32_t, bool> shown;
    // A lambda cannot call itself by its own name, so it is handed itself as self. Marking a
    // company before its children are visited is what ends the recursion in a cycle.
    auto show = [&](auto&& self, const Company& c, int depth) -> void {
        if (shown[c.id]) return;  // a company made its own ancestor is shown once
        shown[c.id] = true;
        std::cout << std::string(depth * 2, ' ') << c.name;
        if (!c.number.empty()) std::cout << " [" << c.number << "]";
        std::cout << "  #" << c.id;
        if (c.mother > 0 && !exists.count(c.mother)) std::cout << "  (parent #" << c.mother << " is gone)";
        std::cout << '\n';
        for (const Company* k : children[c.id]) self(self, *k, depth + 1);
    };
    for (const Company* c : tops) show(show, *c, 0);
    // If 1 has parent 2 and 2 has parent 1, neither is a top. This pass starts at 1, prints 2
    // indented below it and stops on returning to 1. Companies printed earlier are skipped through
    // shown.
    for (const auto& c : all) show(show, c, 0);  // cycles never reached from a top
}

// Renames a company or moves it under another (or to the top, with root).
int change_company(Call& c, bool rename) {
    const Args& a = c.args;
    // "to" and "root" are declared for the move verb, "new-name" and "number" for rename, so the
    // rename flag is tested before each of them is read.
    std::string old_name = a.text("name"), parent = rename ? std::string() : a.text("to");
    bool root = !rename && a.flag("root");
    auto all = all_companies(c.object);
    const Company& co = company_named(all, c.object, old_name);
    // ReName takes name, number and parent together, so whatever the verb does not change is
    // filled in from the current record. An empty --number counts as not given and keeps the old
    // number.
    std::string name = rename ? a.text("new-name") : co.name;
    std::string number = rename && !a.text("number").empty() ? a.text("number") : co.number;
    int32_t mother = co.mother;
    // Has to come before the parent lookup, which would otherwise search for a company with an
    // empty name and report that instead. The parser already keeps --to and --root from being
    // given together.
    if (!rename && !root && parent.empty()) refuse("Say where to: --to PARENT or --root");
    // Parent 0 means the top. Moving a company under one with id 5 passes 5, and --root passes 0.
    if (!rename) mother = root ? 0 : company_named(all, c.object, parent).id;
    fail_unless(c.object.call(u"ReName", co.id, from_utf8(name), from_utf8(number), mother),
                "Cannot change " + old_name + " (the new name is taken, or the parent is too deep)");
    report_done(c.options,
                rename ? "Renamed company " + old_name + " to " + name
                       : "Moved company " + old_name + (root ? " to the top" : " under " + parent),
                {{"id", co.id}, {"name", name}, {"number", number}, {"parent", mother}});
    return 0;
}

}  // namespace

std::vector<Verb> company_verbs() {
    constexpr const char16_t* kCompany = u"Tallyra.QVCompany";
    return {
        {"companies",
         "list",
         "Show the company tree",
         {},
         kCompany,
         [](Call& c) {
             auto all = all_companies(c.object);
             if (c.options.json) {
                 // The JSON is a flat list in the component's order, with parent ids in place of
                 // the indentation, so a script can build the tree itself.
                 json out = json::array();
                 for (const auto& co : all)
                     out.push_back({{"id", co.id},
                                    {"name", co.name},
                                    {"number", co.number},
                                    {"level", co.level},
                                    {"parent", co.mother}});
                 std::cout << out.dump(2) << '\n';
             } else if (all.empty()) {
                 std::cout << "No companies.\n";
             } else {
                 print_tree(all);
             }
             return 0;
         }},
        {"companies",
         "add",
         "Add a company",
         {arg("name", "Company name"), arg("--number", "Company number"),
          arg("--parent", "Parent company name")},
         kCompany,
         [](Call& c) {
             std::string name = c.args.text("name"), parent = c.args.text("parent");
             int32_t id = to_long(
                 c.object.call(u"Add", from_utf8(name), from_utf8(c.args.text("number")), from_utf8(parent)));
             // A negative id signals failure here, unlike the Add of classes and conditions, where
             // 0 does.
             if (id < 0)
                 refuse("Cannot add " + name + (parent.empty() ? "" : " under " + parent) +
                        " (the name is taken, or the parent is unknown or too deep)");
             report_done(c.options, "Added company " + name + " #" + std::to_string(id),
                         {{"id", id}, {"name", name}});
             return 0;
         }},
        {"companies",
         "rename",
         "Rename a company (its number and place stay unless given)",
         {arg("name", "Current name"), arg("new-name", "New name"), arg("--number", "New company number")},
         kCompany,
         [](Call& c) { return change_company(c, true); }},
        {"companies",
         "move",
         "Move a company under another, or to the top",
         {arg("name", "Company name"), arg("--to", "New parent company name").not_with("--root"),
          arg("--root", "Make it a root company").switch_()},
         kCompany,
         [](Call& c) { return change_company(c, false); }},
        {"companies",
         "remove",
         "Remove a company and its properties (its children stay)",
         {arg("name", "Company name")},
         kCompany,
         [](Call& c) {
             std::string name = c.args.text("name");
             // The id is settled before anything changes, so an unknown name is refused with the
             // properties still in place.
             int32_t id = company_named(all_companies(c.object), c.object, name).id;
             // Its properties go with it (an empty list replaces them); its children stay.
             Array none(VarType::Variant, {Bound{1, 0}, Bound{1, 2}});
             // Properties belong to QVClass, so a second object is needed. They are cleared before
             // the company is deleted: if clearing is refused, the verb stops and Delete is not
             // called.
             fail_unless(Object::create(u"Tallyra.QVClass").call(u"SetCompanyProp", id, Variant(none)),
                         "Cannot remove the properties of " + name);
             // Delete takes the id written as text, not as a number.
             fail_unless(c.object.call(u"Delete", from_utf8(std::to_string(id))), "Cannot remove " + name);
             report_done(c.options, "Removed company " + name, {{"id", id}});
             return 0;
         }},
        {"companies",
         "props",
         "Show a company's properties",
         {arg("name", "Company name")},
         kCompany,
         [](Call& c) {
             std::string name = c.args.text("name");
             int32_t id = company_named(all_companies(c.object), c.object, name).id;
             Object k = Object::create(u"Tallyra.QVClass");
             auto names = class_names(k);
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             each_row(k.call(u"GetCompanyProp", id), [&](auto cell) {
                 int32_t cls = to_long(cell(1));
                 // A class can be removed while the values under it stay, so a property may point
                 // to a class that is no longer listed. It is then shown by its id, such as "#12".
                 std::string cname = names.count(cls) ? names[cls] : "#" + std::to_string(cls);
                 out.push_back({{"class", cls}, {"name", cname}, {"value", u8(cell(2))}});
                 rows.push_back({cname, u8(cell(2))});
             });
             print_list(c.options, out, {"class", "value"}, rows, name + " has no properties.");
             return 0;
         }},
    };
}

std::vector<Verb> class_verbs() {
    constexpr const char16_t* kClass = u"Tallyra.QVClass";
    return {
        {"classes",
         "list",
         "List the classes and the values each offers",
         {},
         kClass,
         [](Call& c) {
             Object& k = c.object;
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             each_row(k.call(u"GetList"), [&](auto cell) {
                 // Asks the component once more per class for the values it offers. Those are a
                 // one-dimensional list, hence list_texts inside each_row.
                 auto offered = list_texts(k.call(u"GetClsList", to_long(cell(1))));
                 out.push_back({{"id", to_long(cell(1))},
                                {"name", u8(cell(2))},
                                {"type", to_long(cell(3))},
                                {"values", offered}});
                 rows.push_back({u8(cell(1)), u8(cell(2)), u8(cell(3)), joined(offered)});
             });
             print_list(c.options, out, {"id", "name", "type", "values offered"}, rows, "No classes.");
             return 0;
         }},
        {"classes",
         "add",
         "Add a class",
         {arg("name", "Class name"), arg("--type", "Type number").short_number()},
         kClass,
         [](Call& c) {
             std::string name = c.args.text("name");
             // The type is passed as a 16-bit integer, and as 0 when --type is not given.
             int32_t id =
                 to_long(c.object.call(u"Add", from_utf8(name), static_cast<int16_t>(c.args.number("type"))));
             // An answer of 0 means that no class was added.
             if (id == 0) refuse("Cannot add class " + name + " (the name is taken?)");
             report_done(c.options, "Added class " + name + " #" + std::to_string(id),
                         {{"id", id}, {"name", name}});
             return 0;
         }},
        {"classes",
         "rename",
         "Rename a class",
         {arg("name", "Current name"), arg("new-name", "New name"),
          arg("--type", "New type number (kept when not given)").short_number()},
         kClass,
         [](Call& c) {
             std::string name = c.args.text("name"), renamed = c.args.text("new-name");
             // As with adding, the type goes out as a 16-bit integer, 0 when not given, and an
             // answer of 0 is a refusal.
             if (to_long(c.object.call(u"ReName", from_utf8(name), from_utf8(renamed),
                                       static_cast<int16_t>(c.args.number("type")))) == 0)
                 refuse("Cannot rename class " + name + " to " + renamed);
             report_done(c.options, "Renamed class " + name + " to " + renamed, {{"name", renamed}});
             return 0;
         }},
        {"classes",
         "remove",
         "Remove a class (its values stay)",
         {arg("name", "Class name")},
         kClass,
         [](Call& c) {
             std::string name = c.args.text("name");
             fail_unless(c.object.call(u"Remove", from_utf8(name)), "No class named " + name);
             report_done(c.options, "Removed class " + name);
             return 0;
         }},
        {"classes",
         "values",
         "Show or change the values a class offers",
         {arg("name", "Class name"), arg("--set", "Replace the values with these").list(','),
          arg("--add", "Offer one more value"), arg("--remove", "Stop offering a value")},
         kClass,
         [](Call& c) {
             Object& k = c.object;
             std::string name = c.args.text("name"), add = c.args.text("add"), remove = c.args.text("remove");
             const std::vector<std::string>& set = c.args.texts("set");
             // Resolved first, so an unknown class is refused before any value changes. The three
             // changes then run in a fixed order, whatever their order on the command line:
             // replace, add, remove. With --set a,b --add c --remove a, the class ends up offering
             // b and c. A refusal stops the verb at that step, after the earlier changes have been
             // sent.
             int32_t id = class_id(k, name);
             if (!set.empty()) {
                 // The array counts from 1 and the vector from 0, so set[0] goes to element 1.
                 Array a = Array::vector(VarType::Variant, 1, static_cast<int32_t>(set.size()));
                 for (size_t i = 0; i < set.size(); ++i)
                     a.set({static_cast<int32_t>(i + 1)}, Variant(from_utf8(set[i])));
                 fail_unless(k.call(u"SetClsList", id, Variant(a)), "Cannot set the values of " + name);
             }
             if (!add.empty())
                 fail_unless(k.call(u"AddClsList", id, Variant(from_utf8(add))), "Cannot add " + add);
             if (!remove.empty())
                 fail_unless(k.call(u"DelClsList", id, Variant(from_utf8(remove))),
                             "Cannot remove " + remove);
             // Read back from the component, so the output shows what is stored now, also when no
             // change was asked for.
             auto offered = list_texts(k.call(u"GetClsList", id));
             if (c.options.json)
                 std::cout << json(offered).dump(2) << '\n';
             else
                 std::cout << name << ": " << (offered.empty() ? "(no values)" : joined(offered)) << '\n';
             return 0;
         }},
        {"classes",
         "set",
         "Set a company's value under a class",
         {arg("company", "Company name"), arg("class", "Class name"), arg("value", "The company's value")},
         kClass,
         [](Call& c) {
             Object& k = c.object;
             std::string company_name = c.args.text("company"), name = c.args.text("class"),
                         value = c.args.text("value");
             // Both names are resolved before the list is built, so an unknown class or company
             // changes nothing.
             int32_t cls = class_id(k, name);
             Object co = Object::create(u"Tallyra.QVCompany");
             int32_t company = company_named(all_companies(co), co, company_name).id;
             // The company's other properties stay: its whole list is written back with this one set.
             std::vector<std::pair<int32_t, Text>> props;
             each_row(k.call(u"GetCompanyProp", company), [&](auto cell) {
                 // Leaves out the old value of this class, and the new one is appended after the
                 // loop, so the class occurs once in the result. With properties 1 = North and 2 =
                 // Retail, setting class 2 to Bank writes back 1 = North and 2 = Bank. A class the
                 // company had no value for is simply added.
                 if (to_long(cell(1)) != cls) props.emplace_back(to_long(cell(1)), to_text(cell(2)));
             });
             props.emplace_back(cls, from_utf8(value));
             // One row per property, with the class id in column 1 and the value in column 2, the
             // same layout GetCompanyProp answers. The append above guarantees at least one row.
             Array a(VarType::Variant, {Bound{1, static_cast<int32_t>(props.size())}, Bound{1, 2}});
             for (size_t i = 0; i < props.size(); ++i) {
                 a.set({static_cast<int32_t>(i + 1), 1}, Variant(props[i].first));
                 a.set({static_cast<int32_t>(i + 1), 2}, Variant(props[i].second));
             }
             fail_unless(k.call(u"SetCompanyProp", company, Variant(a)),
                         "Cannot set the properties of " + company_name);
             report_done(c.options, company_name + ": " + name + " = " + value,
                         {{"company", company}, {"class", cls}, {"value", value}});
             return 0;
         }},
    };
}

std::vector<Verb> condition_verbs() {
    constexpr const char16_t* kSumCond = u"Tallyra.QVSumCond";
    return {
        {"conditions",
         "list",
         "List the summary conditions",
         {},
         kSumCond,
         [](Call& c) {
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             each_row(c.object.call(u"GetList"), [&](auto cell) {
                 // Column 2 is the stored form and column 3 the readable one. The JSON carries
                 // both, while the table shows people the readable text.
                 out.push_back({{"name", u8(cell(1))}, {"stored", u8(cell(2))}, {"text", u8(cell(3))}});
                 rows.push_back({u8(cell(1)), u8(cell(3))});
             });
             print_list(c.options, out, {"name", "condition"}, rows, "No summary conditions.");
             return 0;
         }},
        {"conditions",
         "add",
         "Add a condition: NAME CLASS OP VALUE [And|Or CLASS OP VALUE]... (OP: = <> < > <= >= Like \"Not "
         "Like\")",
         {arg("name", "Condition name"),
          arg("terms", "Class (name or id), operator, value, then connector and the next term").list(),
          arg("--parent", "Only direct children of this company")},
         kSumCond,
         [](Call& c) {
             Object& q = c.object;
             std::string name = c.args.text("name"), parent_name = c.args.text("parent");
             const std::vector<std::string>& tokens = c.args.texts("terms");
             Object k = Object::create(u"Tallyra.QVClass");
             // The same words are built up twice: condition, with class ids and tabs, is for the
             // component, and readable, with the words as typed and spaces, is for people.
             Text condition, readable;
             for (size_t i = 0; i < tokens.size(); ++i) {
                 std::string token = tokens[i];
                 // A class is named, or given by its id.
                 if (i % 4 == 0 && token.find_first_not_of("0123456789") != std::string::npos)
                     token = std::to_string(class_id(k, token));
                 // Tabs keep the words apart even when a value contains spaces. If Region has id
                 // 3, "Region = North" becomes 3, = and North with tabs between them, while
                 // readable keeps the name.
                 condition += (i ? Text(1, u'\t') : Text()) + from_utf8(token);
                 readable += (i ? Text(1, u' ') : Text()) + from_utf8(tokens[i]);
             }
             Text sql = q.call(u"GetSql", condition).text();
             // An empty answer means the component could not turn the words into a condition. The
             // test comes before Add, so nothing is stored in that case.
             if (sql.empty()) refuse("A condition is CLASS OP VALUE, then And or Or and the next term");
             // -1 stands for no restriction to a parent company.
             int32_t parent = -1;
             if (!parent_name.empty()) {
                 Object co = Object::create(u"Tallyra.QVCompany");
                 parent = company_named(all_companies(co), co, parent_name).id;
                 readable = u"children of " + from_utf8(parent_name) + u": " + readable;
             }
             // The parent id and the SQL are stored as one text with a tab between them: "7", a
             // tab and the SQL for the children of company 7, or "-1" in front when no parent was
             // given.
             Text stored = from_utf8(std::to_string(parent)) + u"\t" + sql;
             if (to_long(q.call(u"Add", from_utf8(name), stored, readable)) == 0)
                 refuse("Cannot add condition " + name + " (the name is taken?)");
             report_done(c.options, "Added condition " + name + ": " + to_utf8(readable),
                         {{"name", name}, {"stored", to_utf8(stored)}, {"text", to_utf8(readable)}});
             return 0;
         }},
        {"conditions",
         "remove",
         "Remove a summary condition",
         {arg("name", "Condition name")},
         kSumCond,
         [](Call& c) {
             std::string name = c.args.text("name");
             // With --json the answer holds just the "done" sentence, since no details are passed
             // on.
             fail_unless(c.object.call(u"Remove", from_utf8(name)), "No condition named " + name);
             report_done(c.options, "Removed condition " + name);
             return 0;
         }},
        {"conditions",
         "companies",
         "List the companies a condition selects",
         {arg("name", "Condition name")},
         kSumCond,
         [](Call& c) {
             std::string name = c.args.text("name");
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             // An unknown condition and one that selects no company both end without rows here,
             // which is why the sentence below names both possibilities.
             each_row(c.object.call(u"GetCompanyList", from_utf8(name)), [&](auto cell) {
                 out.push_back({{"id", to_long(cell(1))}, {"name", u8(cell(2))}});
                 rows.push_back({u8(cell(1)), u8(cell(2))});
             });
             print_list(c.options, out, {"id", "company"}, rows,
                        "No companies (or no condition named " + name + ").");
             return 0;
         }},
    };
}

}  // namespace tallyra::cli
