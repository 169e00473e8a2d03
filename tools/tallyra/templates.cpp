// templates, filed: report templates and the company reports filed against them, through
// QVTemplate, with spreadsheet files read and written by Tallyra.Workbook.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common.hpp"
#include "tallyra/activation.hpp"
#include "tallyra/client.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

Object open_workbook(const std::string& file) {
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"Open", from_utf8(fs::absolute(file).string()));
    return w;
}

// Writes a stored workbook's content to a file, through a workbook object, so that what is written
// is a spreadsheet.
void write_workbook(const Variant& content, const std::string& file) {
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"FromBlob", content);
    w.call(u"SaveAs", from_utf8(fs::absolute(file).string()));
}

std::string cell_name(int32_t row, int32_t col) {
    std::string letters;
    for (int32_t c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

int32_t template_id(const Object& t, const std::string& name) {
    int32_t id = to_long(t.call(u"Exist", from_utf8(name)));
    if (id == 0) refuse("No template named " + name);
    return id;
}

int32_t company_id(const std::string& name) {
    int32_t id = to_long(Object::create(u"Tallyra.QVCompany").call(u"GetID", from_utf8(name)));
    if (id == 0) refuse("No company named " + name);
    return id;
}

// The component's T_Detail record, as its type library declares it.
RecordTypeRef detail_record() {
    for (const auto& r : load_type_library(component_library()).records)
        if (r->name() == u"T_Detail") return r;
    refuse("The component's type library declares no T_Detail record");
}

size_t byte_count(const Variant& v) {
    return v.is_array() && v.array().element_type() == VarType::Byte ? v.array().bytes().size() : 0;
}

void add_template_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string name, renamed, file, out, password, super_password;
        CLI::App *list, *add, *save, *get, *formulas, *rename, *remove;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* templates = app.add_subcommand("templates", "Report templates: workbooks with their summary formulas");
    templates->require_subcommand(1);
    s.list = templates->add_subcommand("list", "List the templates");
    for (auto** cmd : {&s.add, &s.save}) {
        bool is_add = cmd == &s.add;
        *cmd = templates->add_subcommand(is_add ? "add" : "save",
                                         is_add ? "Add a template from a spreadsheet file (or replace the one of that name)"
                                                : "Store a spreadsheet file as a template, creating it when missing");
        (*cmd)->add_option("name", s.name, "Template name")->required();
        (*cmd)->add_option("file", s.file, "Spreadsheet file (.xlsx)")->required()->check(CLI::ExistingFile);
        (*cmd)->add_option("--password", s.password, "Template password");
        (*cmd)->add_option("--super-password", s.super_password, "Template super password");
    }
    s.get = templates->add_subcommand("get", "Write a template's workbook to a file");
    s.get->add_option("name", s.name, "Template name")->required();
    s.get->add_option("--out", s.out, "File to write")->required();
    s.formulas = templates->add_subcommand("formulas", "List a template's summary formulas");
    s.formulas->add_option("name", s.name, "Template name")->required();
    s.rename = templates->add_subcommand("rename", "Rename a template");
    s.rename->add_option("name", s.name, "Current name")->required();
    s.rename->add_option("new-name", s.renamed, "New name")->required();
    s.remove = templates->add_subcommand("remove", "Remove a template (its filed reports stay)");
    s.remove->add_option("name", s.name, "Template name")->required();
    verbs.emplace_back(templates, [&o, st] {
        State& s = *st;
        use_home(o);
        Object t = Object::create(u"Tallyra.QVTemplate");
        if (*s.list) {
            Variant list = t.call(u"GetList");
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            if (!list.is_empty()) {
                const Array& a = list.array();
                for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i) {
                    std::string name = u8(a.get({i}));
                    int32_t id = to_long(t.call(u"Exist", from_utf8(name)));
                    Variant f = t.call(u"GetSumFormula", from_utf8(name));
                    int32_t formulas = f.is_error() ? 0 : f.array().ubound(1);
                    out.push_back({{"id", id}, {"name", name}, {"formulas", formulas}});
                    rows.push_back({std::to_string(id), name, std::to_string(formulas)});
                }
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No templates.\n";
            else
                print_table({"id", "name", "formulas"}, rows);
        } else if (*s.add || *s.save) {
            Object book = open_workbook(s.file);
            const char16_t* member = *s.add ? u"Add" : u"Save";
            if (!to_bool(t.call(member, from_utf8(s.name), book, from_utf8(s.password), from_utf8(s.super_password))))
                refuse("Cannot store template " + s.name + " (see the message log)");
            int32_t id = template_id(t, s.name);
            report_done(o, "Stored template " + s.name + " #" + std::to_string(id) + " from " + s.file,
                        {{"id", id}, {"name", s.name}});
        } else if (*s.get) {
            Variant file = t.call(u"GetQvsFile", from_utf8(s.name));
            if (file.is_empty()) refuse("No template named " + s.name);
            write_workbook(file.array().get({1}), s.out);
            report_done(o, "Wrote template " + s.name + " to " + s.out, {{"file", s.out}});
        } else if (*s.formulas) {
            template_id(t, s.name);
            Variant f = t.call(u"GetSumFormula", from_utf8(s.name));
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            if (!f.is_error()) {
                const Array& a = f.array();
                for (int32_t k = 1; k <= a.ubound(1); ++k) {
                    int32_t row = to_long(a.get({k, 1})), col = to_long(a.get({k, 2}));
                    bool adds = to_bool(a.get({k, 4}));
                    out.push_back({{"row", row}, {"col", col}, {"formula", u8(a.get({k, 3}))}, {"add", adds}});
                    rows.push_back({cell_name(row, col), u8(a.get({k, 3})), adds ? "yes" : ""});
                }
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << s.name << " has no summary formulas.\n";
            else
                print_table({"cell", "formula", "additive"}, rows);
        } else if (*s.rename) {
            if (!to_bool(t.call(u"ReName", from_utf8(s.name), from_utf8(s.renamed))))
                refuse("Cannot rename template " + s.name + " to " + s.renamed);
            report_done(o, "Renamed template " + s.name + " to " + s.renamed, {{"name", s.renamed}});
        } else if (*s.remove) {
            template_id(t, s.name);
            if (!to_bool(t.call(u"Delete", from_utf8(s.name)))) refuse("Cannot remove template " + s.name);
            report_done(o, "Removed template " + s.name);
        }
        return 0;
    });
}

void add_filed_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string template_name, file, out, password, super_password, company;
        std::vector<std::string> companies;
        std::vector<int32_t> pages;
        int32_t year = 0, period = 0;
        bool has_super = false;
        CLI::App *add, *list, *get, *compact;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* filed = app.add_subcommand("filed", "Company reports filed against a template for a year and period");
    filed->require_subcommand(1);
    s.add = filed->add_subcommand("add", "File a spreadsheet for one or more companies");
    s.add->add_option("template", s.template_name, "Template name")->required();
    s.add->add_option("file", s.file, "Spreadsheet file (.xlsx)")->required()->check(CLI::ExistingFile);
    s.add->add_option("--company", s.companies, "Company name (repeat for several)")->required();
    s.add->add_option("--year", s.year, "Year")->required();
    s.add->add_option("--period", s.period, "Period within the year")->required();
    s.add->add_option("--page", s.pages, "Page of each company's report (one per --company; default 1)");
    s.add->add_option("--password", s.password, "Workbook password");
    s.add->add_option("--super-password", s.super_password, "Workbook super password");
    s.list = filed->add_subcommand("list", "List the companies filed for a template, year and period");
    s.list->add_option("template", s.template_name, "Template name")->required();
    s.list->add_option("--year", s.year, "Year")->required();
    s.list->add_option("--period", s.period, "Period")->required();
    s.get = filed->add_subcommand("get", "Write a company's filed workbook to a file");
    s.get->add_option("--company", s.company, "Company name")->required();
    s.get->add_option("--template", s.template_name, "Template name")->required();
    s.get->add_option("--year", s.year, "Year")->required();
    s.get->add_option("--period", s.period, "Period")->required();
    s.get->add_option("--out", s.out, "File to write")->required();
    s.compact = filed->add_subcommand("compact", "Remove filed workbooks that no company's report points to");
    verbs.emplace_back(filed, [&o, st] {
        State& s = *st;
        use_home(o);
        Object t = Object::create(u"Tallyra.QVTemplate");
        if (*s.add) {
            int32_t group = template_id(t, s.template_name);
            if (!s.pages.empty() && s.pages.size() != s.companies.size())
                refuse("Give one --page for each --company, or none");
            RecordTypeRef type = detail_record();
            Array details = Array::vector(VarType::Record, 1, static_cast<int32_t>(s.companies.size()), type);
            for (size_t i = 0; i < s.companies.size(); ++i) {
                Record d(type);
                d.set(u"lPage", Variant(s.pages.empty() ? 1 : s.pages[i]));
                d.set(u"lCompanyID", Variant(company_id(s.companies[i])));
                d.set(u"lRptGroupID", Variant(group));
                d.set(u"lYear", Variant(s.year));
                d.set(u"lPeriod", Variant(s.period));
                details.set({static_cast<int32_t>(i + 1)}, Variant(std::move(d)));
            }
            Object book = open_workbook(s.file);
            Variant super = s.super_password.empty() ? Variant::missing() : Variant(from_utf8(s.super_password));
            int32_t id = to_long(t.call(u"AddCompanyRpt", book, Variant(details), from_utf8(s.password), super));
            if (id == 0) refuse("Cannot file " + s.file + " (see the message log)");
            report_done(o, "Filed " + s.file + " as workbook #" + std::to_string(id) + " for " + joined(s.companies),
                        {{"id", id}, {"companies", s.companies}});
        } else if (*s.list) {
            int32_t group = template_id(t, s.template_name);
            std::map<int32_t, std::string> names;
            Variant all = Object::create(u"Tallyra.QVCompany").call(u"GetList");
            if (!all.is_empty())
                for (int32_t r = 1; r <= all.array().ubound(1); ++r)
                    names[to_long(all.array().get({r, 4}))] = u8(all.array().get({r, 1}));
            Variant ids = t.call(u"GetExist", from_utf8(s.template_name), s.year, s.period);
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            if (!ids.is_empty()) {
                for (int32_t i = 1; i <= ids.array().ubound(); ++i) {
                    int32_t company = to_long(ids.array().get({i}));
                    std::string name = names.count(company) ? names[company] : "#" + std::to_string(company);
                    Variant rpt = t.call(u"GetCompanyRpt", company, group, s.year, s.period);
                    size_t bytes = rpt.is_empty() ? 0 : byte_count(rpt.array().get({1}));
                    out.push_back({{"company", company}, {"name", name}, {"bytes", bytes}});
                    rows.push_back({std::to_string(company), name, std::to_string(bytes)});
                }
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "Nothing filed for " << s.template_name << ", " << s.year << " period " << s.period << ".\n";
            else
                print_table({"id", "company", "bytes"}, rows);
        } else if (*s.get) {
            Variant rpt = t.call(u"GetCompanyRpt", company_id(s.company), template_id(t, s.template_name), s.year,
                                 s.period);
            if (rpt.is_empty()) refuse("Nothing filed for " + s.company + " under " + s.template_name);
            write_workbook(rpt.array().get({1}), s.out);
            report_done(o, "Wrote the report of " + s.company + " to " + s.out, {{"file", s.out}});
        } else if (*s.compact) {
            if (!to_bool(t.call(u"CompactRpt"))) refuse("Cannot compact the filed reports");
            report_done(o, "Removed the filed workbooks no report points to");
        }
        return 0;
    });
}

}  // namespace

void add_template_and_filed_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    add_template_verbs(app, o, verbs);
    add_filed_verbs(app, o, verbs);
}

}  // namespace tallyra::cli
