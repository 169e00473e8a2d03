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

// The rows of a two-dimensional list (Empty gives none).
template <class F>
void each_row(const Variant& list, F&& f) {
    if (list.is_empty()) return;
    const Array& a = list.array();
    for (int32_t r = a.lbound(1); r <= a.ubound(1); ++r) f([&a, r](int32_t col) { return a.get({r, col}); });
}

struct Company {
    int32_t id = 0, level = 0, mother = 0;
    std::string name, number;
};

std::vector<Company> all_companies(const Object& c) {
    std::vector<Company> out;
    each_row(c.call(u"GetList"), [&](auto cell) {
        out.push_back({to_long(cell(4)), to_long(cell(3)), to_long(cell(5)), u8(cell(1)), u8(cell(2))});
    });
    return out;
}

const Company& company_named(const std::vector<Company>& all, const Object& c, const std::string& name) {
    int32_t id = to_long(c.call(u"GetID", from_utf8(name)));
    for (const auto& co : all)
        if (co.id == id) return co;
    refuse("No company named " + name);
}

std::map<int32_t, std::string> class_names(const Object& k) {
    std::map<int32_t, std::string> out;
    each_row(k.call(u"GetList"), [&](auto cell) { out[to_long(cell(1))] = u8(cell(2)); });
    return out;
}

int32_t class_id(const Object& k, const std::string& name) {
    for (const auto& [id, n] : class_names(k))
        if (fold_case(from_utf8(n)) == fold_case(from_utf8(name))) return id;
    refuse("No class named " + name);
}

std::vector<std::string> list_texts(const Variant& list) {
    std::vector<std::string> out;
    if (list.is_empty()) return out;
    const Array& a = list.array();
    for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i) out.push_back(u8(a.get({i})));
    return out;
}

void check(const Variant& ok, const std::string& what) {
    if (!to_bool(ok)) refuse(what);
}

// The company tree, each company under its parent; a company whose parent no longer exists is
// shown at the top, marked.
void print_tree(const std::vector<Company>& all) {
    std::map<int32_t, std::vector<const Company*>> children;
    std::map<int32_t, bool> exists;
    for (const auto& c : all) exists[c.id] = true;
    std::vector<const Company*> tops;
    for (const auto& c : all) (c.mother > 0 && exists.count(c.mother) ? children[c.mother] : tops).push_back(&c);
    std::map<int32_t, bool> shown;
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
    for (const auto& c : all) show(show, c, 0);  // cycles never reached from a top
}

void add_company_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string name, renamed, number, parent;
        bool root = false;
        CLI::App *list, *add, *rename, *move, *remove, *props;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* companies = app.add_subcommand("companies", "The company tree");
    companies->require_subcommand(1);
    s.list = companies->add_subcommand("list", "Show the company tree");
    s.add = companies->add_subcommand("add", "Add a company");
    s.add->add_option("name", s.name, "Company name")->required();
    s.add->add_option("--number", s.number, "Company number");
    s.add->add_option("--parent", s.parent, "Parent company name");
    s.rename = companies->add_subcommand("rename", "Rename a company (its number and place stay unless given)");
    s.rename->add_option("name", s.name, "Current name")->required();
    s.rename->add_option("new-name", s.renamed, "New name")->required();
    s.rename->add_option("--number", s.number, "New company number");
    s.move = companies->add_subcommand("move", "Move a company under another, or to the top");
    s.move->add_option("name", s.name, "Company name")->required();
    auto* to = s.move->add_option("--to", s.parent, "New parent company name");
    auto* root = s.move->add_flag("--root", s.root, "Make it a root company");
    to->excludes(root);
    s.remove = companies->add_subcommand("remove", "Remove a company and its properties (its children stay)");
    s.remove->add_option("name", s.name, "Company name")->required();
    s.props = companies->add_subcommand("props", "Show a company's properties");
    s.props->add_option("name", s.name, "Company name")->required();
    verbs.emplace_back(companies, [&o, st] {
        State& s = *st;
        use_home(o);
        Object c = Object::create(u"Tallyra.QVCompany");
        if (*s.list) {
            auto all = all_companies(c);
            if (o.json) {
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
        } else if (*s.add) {
            int32_t id = to_long(c.call(u"Add", from_utf8(s.name), from_utf8(s.number), from_utf8(s.parent)));
            if (id < 0)
                refuse("Cannot add " + s.name + (s.parent.empty() ? "" : " under " + s.parent) +
                       " (the name is taken, or the parent is unknown or too deep)");
            report_done(o, "Added company " + s.name + " #" + std::to_string(id), {{"id", id}, {"name", s.name}});
        } else if (*s.rename || *s.move) {
            auto all = all_companies(c);
            const Company& co = company_named(all, c, s.name);
            std::string name = *s.rename ? s.renamed : co.name;
            std::string number = *s.rename && !s.number.empty() ? s.number : co.number;
            int32_t mother = co.mother;
            if (*s.move && !s.root && s.parent.empty()) refuse("Say where to: --to PARENT or --root");
            if (*s.move) mother = s.root ? 0 : company_named(all, c, s.parent).id;
            check(c.call(u"ReName", co.id, from_utf8(name), from_utf8(number), mother),
                  "Cannot change " + s.name + " (the new name is taken, or the parent is too deep)");
            report_done(o,
                        *s.rename ? "Renamed company " + s.name + " to " + name
                                  : "Moved company " + s.name + (s.root ? " to the top" : " under " + s.parent),
                        {{"id", co.id}, {"name", name}, {"number", number}, {"parent", mother}});
        } else if (*s.remove) {
            auto all = all_companies(c);
            int32_t id = company_named(all, c, s.name).id;
            // Its properties go with it (an empty list replaces them); its children stay.
            Array none(VarType::Variant, {Bound{1, 0}, Bound{1, 2}});
            check(Object::create(u"Tallyra.QVClass").call(u"SetCompanyProp", id, Variant(none)),
                  "Cannot remove the properties of " + s.name);
            check(c.call(u"Delete", from_utf8(std::to_string(id))), "Cannot remove " + s.name);
            report_done(o, "Removed company " + s.name, {{"id", id}});
        } else if (*s.props) {
            auto all = all_companies(c);
            int32_t id = company_named(all, c, s.name).id;
            Object k = Object::create(u"Tallyra.QVClass");
            auto names = class_names(k);
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            each_row(k.call(u"GetCompanyProp", id), [&](auto cell) {
                int32_t cls = to_long(cell(1));
                std::string cname = names.count(cls) ? names[cls] : "#" + std::to_string(cls);
                out.push_back({{"class", cls}, {"name", cname}, {"value", u8(cell(2))}});
                rows.push_back({cname, u8(cell(2))});
            });
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << s.name << " has no properties.\n";
            else
                print_table({"class", "value"}, rows);
        }
        return 0;
    });
}

void add_class_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string name, renamed, company, value;
        int16_t type = 0;
        std::vector<std::string> set_values;
        std::string add_value, remove_value;
        CLI::App *list, *add, *rename, *remove, *values, *set;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* classes = app.add_subcommand("classes", "Classifications of companies and company properties");
    classes->require_subcommand(1);
    s.list = classes->add_subcommand("list", "List the classes and the values each offers");
    s.add = classes->add_subcommand("add", "Add a class");
    s.add->add_option("name", s.name, "Class name")->required();
    s.add->add_option("--type", s.type, "Type number");
    s.rename = classes->add_subcommand("rename", "Rename a class");
    s.rename->add_option("name", s.name, "Current name")->required();
    s.rename->add_option("new-name", s.renamed, "New name")->required();
    s.rename->add_option("--type", s.type, "New type number (kept when not given)");
    s.remove = classes->add_subcommand("remove", "Remove a class (its values stay)");
    s.remove->add_option("name", s.name, "Class name")->required();
    s.values = classes->add_subcommand("values", "Show or change the values a class offers");
    s.values->add_option("name", s.name, "Class name")->required();
    s.values->add_option("--set", s.set_values, "Replace the values with these")->delimiter(',');
    s.values->add_option("--add", s.add_value, "Offer one more value");
    s.values->add_option("--remove", s.remove_value, "Stop offering a value");
    s.set = classes->add_subcommand("set", "Set a company's value under a class");
    s.set->add_option("company", s.company, "Company name")->required();
    s.set->add_option("class", s.name, "Class name")->required();
    s.set->add_option("value", s.value, "The company's value")->required();
    verbs.emplace_back(classes, [&o, st] {
        State& s = *st;
        use_home(o);
        Object k = Object::create(u"Tallyra.QVClass");
        if (*s.list) {
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            each_row(k.call(u"GetList"), [&](auto cell) {
                auto offered = list_texts(k.call(u"GetClsList", to_long(cell(1))));
                out.push_back({{"id", to_long(cell(1))},
                               {"name", u8(cell(2))},
                               {"type", to_long(cell(3))},
                               {"values", offered}});
                rows.push_back({u8(cell(1)), u8(cell(2)), u8(cell(3)), joined(offered)});
            });
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No classes.\n";
            else
                print_table({"id", "name", "type", "values offered"}, rows);
        } else if (*s.add) {
            int32_t id = to_long(k.call(u"Add", from_utf8(s.name), s.type));
            if (id == 0) refuse("Cannot add class " + s.name + " (the name is taken?)");
            report_done(o, "Added class " + s.name + " #" + std::to_string(id), {{"id", id}, {"name", s.name}});
        } else if (*s.rename) {
            if (to_long(k.call(u"ReName", from_utf8(s.name), from_utf8(s.renamed), s.type)) == 0)
                refuse("Cannot rename class " + s.name + " to " + s.renamed);
            report_done(o, "Renamed class " + s.name + " to " + s.renamed, {{"name", s.renamed}});
        } else if (*s.remove) {
            check(k.call(u"Remove", from_utf8(s.name)), "No class named " + s.name);
            report_done(o, "Removed class " + s.name);
        } else if (*s.values) {
            int32_t id = class_id(k, s.name);
            if (!s.set_values.empty()) {
                Array a = Array::vector(VarType::Variant, 1, static_cast<int32_t>(s.set_values.size()));
                for (size_t i = 0; i < s.set_values.size(); ++i)
                    a.set({static_cast<int32_t>(i + 1)}, Variant(from_utf8(s.set_values[i])));
                check(k.call(u"SetClsList", id, Variant(a)), "Cannot set the values of " + s.name);
            }
            if (!s.add_value.empty())
                check(k.call(u"AddClsList", id, Variant(from_utf8(s.add_value))), "Cannot add " + s.add_value);
            if (!s.remove_value.empty())
                check(k.call(u"DelClsList", id, Variant(from_utf8(s.remove_value))),
                      "Cannot remove " + s.remove_value);
            auto offered = list_texts(k.call(u"GetClsList", id));
            if (o.json)
                std::cout << json(offered).dump(2) << '\n';
            else
                std::cout << s.name << ": " << (offered.empty() ? "(no values)" : joined(offered)) << '\n';
        } else if (*s.set) {
            int32_t cls = class_id(k, s.name);
            Object c = Object::create(u"Tallyra.QVCompany");
            int32_t company = company_named(all_companies(c), c, s.company).id;
            // The company's other properties stay: its whole list is written back with this one set.
            std::vector<std::pair<int32_t, Text>> props;
            each_row(k.call(u"GetCompanyProp", company), [&](auto cell) {
                if (to_long(cell(1)) != cls) props.emplace_back(to_long(cell(1)), to_text(cell(2)));
            });
            props.emplace_back(cls, from_utf8(s.value));
            Array a(VarType::Variant, {Bound{1, static_cast<int32_t>(props.size())}, Bound{1, 2}});
            for (size_t i = 0; i < props.size(); ++i) {
                a.set({static_cast<int32_t>(i + 1), 1}, Variant(props[i].first));
                a.set({static_cast<int32_t>(i + 1), 2}, Variant(props[i].second));
            }
            check(k.call(u"SetCompanyProp", company, Variant(a)), "Cannot set the properties of " + s.company);
            report_done(o, s.company + ": " + s.name + " = " + s.value,
                        {{"company", company}, {"class", cls}, {"value", s.value}});
        }
        return 0;
    });
}

void add_condition_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string name, parent;
        std::vector<std::string> tokens;
        CLI::App *list, *add, *remove, *companies;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* conditions = app.add_subcommand("conditions", "Summary conditions: companies picked by their properties");
    conditions->require_subcommand(1);
    s.list = conditions->add_subcommand("list", "List the summary conditions");
    s.add = conditions->add_subcommand(
        "add", "Add a condition: NAME CLASS OP VALUE [And|Or CLASS OP VALUE]... (OP: = <> < > <= >= Like \"Not Like\")");
    s.add->add_option("name", s.name, "Condition name")->required();
    s.add->add_option("terms", s.tokens, "Class (name or id), operator, value, then connector and the next term")
        ->required();
    s.add->add_option("--parent", s.parent, "Only direct children of this company");
    s.remove = conditions->add_subcommand("remove", "Remove a summary condition");
    s.remove->add_option("name", s.name, "Condition name")->required();
    s.companies = conditions->add_subcommand("companies", "List the companies a condition selects");
    s.companies->add_option("name", s.name, "Condition name")->required();
    verbs.emplace_back(conditions, [&o, st] {
        State& s = *st;
        use_home(o);
        Object q = Object::create(u"Tallyra.QVSumCond");
        if (*s.list) {
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            each_row(q.call(u"GetList"), [&](auto cell) {
                out.push_back({{"name", u8(cell(1))}, {"stored", u8(cell(2))}, {"text", u8(cell(3))}});
                rows.push_back({u8(cell(1)), u8(cell(3))});
            });
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No summary conditions.\n";
            else
                print_table({"name", "condition"}, rows);
        } else if (*s.add) {
            Object k = Object::create(u"Tallyra.QVClass");
            Text condition, readable;
            for (size_t i = 0; i < s.tokens.size(); ++i) {
                std::string token = s.tokens[i];
                // A class is named, or given by its id.
                if (i % 4 == 0 && token.find_first_not_of("0123456789") != std::string::npos)
                    token = std::to_string(class_id(k, token));
                condition += (i ? Text(1, u'\t') : Text()) + from_utf8(token);
                readable += (i ? Text(1, u' ') : Text()) + from_utf8(s.tokens[i]);
            }
            Text sql = q.call(u"GetSql", condition).text();
            if (sql.empty()) refuse("A condition is CLASS OP VALUE, then And or Or and the next term");
            int32_t parent = -1;
            if (!s.parent.empty()) {
                Object c = Object::create(u"Tallyra.QVCompany");
                parent = company_named(all_companies(c), c, s.parent).id;
                readable = u"children of " + from_utf8(s.parent) + u": " + readable;
            }
            Text stored = from_utf8(std::to_string(parent)) + u"\t" + sql;
            if (to_long(q.call(u"Add", from_utf8(s.name), stored, readable)) == 0)
                refuse("Cannot add condition " + s.name + " (the name is taken?)");
            report_done(o, "Added condition " + s.name + ": " + to_utf8(readable),
                        {{"name", s.name}, {"stored", to_utf8(stored)}, {"text", to_utf8(readable)}});
        } else if (*s.remove) {
            check(q.call(u"Remove", from_utf8(s.name)), "No condition named " + s.name);
            report_done(o, "Removed condition " + s.name);
        } else if (*s.companies) {
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            each_row(q.call(u"GetCompanyList", from_utf8(s.name)), [&](auto cell) {
                out.push_back({{"id", to_long(cell(1))}, {"name", u8(cell(2))}});
                rows.push_back({u8(cell(1)), u8(cell(2))});
            });
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No companies (or no condition named " << s.name << ").\n";
            else
                print_table({"id", "company"}, rows);
        }
        return 0;
    });
}

}  // namespace

void add_organisation_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    add_company_verbs(app, o, verbs);
    add_class_verbs(app, o, verbs);
    add_condition_verbs(app, o, verbs);
}

}  // namespace tallyra::cli
