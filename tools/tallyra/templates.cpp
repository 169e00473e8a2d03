// templates, filed: report templates and the company reports filed against them, through
// QVTemplate, with spreadsheet files read and written by Tallyra.Workbook.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common.hpp"
#include "shared/home.hpp"
#include "tallyra/activation.hpp"
#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// Moves spreadsheets into the component and back out, as templates or as company reports filed
// under a template, year and period. On the way in, open_workbook loads the file into a
// Tallyra.Workbook object, which is handed to QVTemplate; on the way out, the stored content goes
// through write_workbook. Where a call needs an id, template_id and company_id look it up and
// refuse an unknown name. The QVTemplate object arrives ready in c.object, while workbook and
// company objects are created where they are used.
Object open_workbook(const std::string& file) {
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"Open", os::text_of(fs::absolute(tools::path_of(file))));
    return w;
}

// Writes a stored workbook's content to a file, through a workbook object, so that what is written
// is a spreadsheet.
void write_workbook(const Variant& content, const std::string& file) {
    Object w = Object::create(u"Tallyra.Workbook");
    // The workbook has to be filled before SaveAs, which writes what the object holds. The path is
    // made absolute, as in open_workbook, so a relative name is resolved against this process's
    // directory.
    w.call(u"FromBlob", content);
    w.call(u"SaveAs", os::text_of(fs::absolute(tools::path_of(file))));
}

// Gives the spreadsheet name of a cell from row and column numbers that start at 1. For row 3,
// column 28: 27 % 26 = 1 gives B, then 27 / 26 = 1 gives A in front, so the result is AB3. A
// column of 0 or less yields the row number alone.
std::string cell_name(int32_t row, int32_t col) {
    std::string letters;
    // Column letters have no zero digit, which is why 1 is taken off before both the remainder and
    // the division. Without that, column 26 would come out as BA instead of Z.
    for (int32_t c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// Exist returns the template's id, or 0 when there is none. Some callers ignore the result and use
// the method just to refuse an unknown name before they go on.
int32_t template_id(const Object& t, const std::string& name) {
    int32_t id = to_long(t.call(u"Exist", from_utf8(name)));
    if (id == 0) refuse("No template named " + name);
    return id;
}

// Follows the same rule as template_id, with 0 meaning unknown. Each call creates its own
// QVCompany object, so filing for three companies creates three.
int32_t company_id(const std::string& name) {
    int32_t id = to_long(Object::create(u"Tallyra.QVCompany").call(u"GetID", from_utf8(name)));
    if (id == 0) refuse("No company named " + name);
    return id;
}

// The component's T_Detail record, as its type library declares it.
RecordTypeRef detail_record() {
    // The type is found by name in the library's own description, so the records built from it
    // have the fields the component expects. The library is loaded again on each call, so callers
    // should fetch the type once and reuse it.
    for (const auto& r : load_type_library(component_library()).records)
        if (r->name() == u"T_Detail") return r;
    refuse("The component's type library declares no T_Detail record");
}

// Anything but an array of bytes counts as 0, so a report without stored content can be listed
// without an error.
size_t byte_count(const Variant& v) {
    return v.is_array() && v.array().element_type() == VarType::Byte ? v.array().bytes().size() : 0;
}

// Stores a spreadsheet file as a template through member (Add or Save).
int store_template(Call& c, const char16_t* member) {
    const Args& a = c.args;
    std::string name = a.text("name"), file = a.text("file");
    // The file is opened before anything is stored, so a spreadsheet that cannot be read leaves
    // the templates as they were.
    Object book = open_workbook(file);
    // Both passwords are passed whether or not they were typed; one left out goes as the fallback
    // text.
    if (!to_bool(c.object.call(member, from_utf8(name), book, from_utf8(a.text("password")),
                               from_utf8(a.text("super-password")))))
        refuse("Cannot store template " + name + " (see the message log)");
    // The result above only tells success from failure, so the id for the report is looked up by
    // name afterwards.
    int32_t id = template_id(c.object, name);
    report_done(c.options, "Stored template " + name + " #" + std::to_string(id) + " from " + file,
                {{"id", id}, {"name", name}});
    return 0;
}

// Shared by add and save because store_template reads these same four keys for both. The check
// that the file exists is made while the command line is parsed, before the component is created.
std::vector<Arg> template_file_args() {
    return {arg("name", "Template name"), arg("file", "Spreadsheet file (.xlsx)").existing_file(),
            arg("--password", "Template password"), arg("--super-password", "Template super password")};
}

// Each row of the two tables below names this class, and run_chosen creates the object from it
// before the handler runs.
constexpr const char16_t* kTemplate = u"Tallyra.QVTemplate";

}  // namespace

// The add and save rows share store_template and differ in the member name they pass. A missing
// template is noticed in different ways: get sees an empty result, formulas and remove ask
// template_id first, and rename relies on the outcome of the call.
std::vector<Verb> template_verbs() {
    return {
        {"templates",
         "list",
         "List the templates",
         {},
         kTemplate,
         [](Call& c) {
             Object& t = c.object;
             Variant list = t.call(u"GetList");
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             if (!list.is_empty()) {
                 const Array& a = list.array();
                 // The list has one dimension and holds names alone, so the id and the number of
                 // formulas take two more calls for each template.
                 for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i) {
                     std::string name = u8(a.get({i}));
                     int32_t id = to_long(t.call(u"Exist", from_utf8(name)));
                     Variant f = t.call(u"GetSumFormula", from_utf8(name));
                     // An error value stands for a template without formulas and counts as 0.
                     // Otherwise the upper bound serves as the count because the rows start at 1:
                     // bounds 1 to 7 mean seven formulas.
                     int32_t formulas = f.is_error() ? 0 : f.array().ubound(1);
                     out.push_back({{"id", id}, {"name", name}, {"formulas", formulas}});
                     rows.push_back({std::to_string(id), name, std::to_string(formulas)});
                 }
             }
             print_list(c.options, out, {"id", "name", "formulas"}, rows, "No templates.");
             return 0;
         }},
        {"templates", "add", "Add a template from a spreadsheet file (or replace the one of that name)",
         template_file_args(), kTemplate, [](Call& c) { return store_template(c, u"Add"); }},
        {"templates", "save", "Store a spreadsheet file as a template, creating it when missing",
         template_file_args(), kTemplate, [](Call& c) { return store_template(c, u"Save"); }},
        {"templates",
         "get",
         "Write a template's workbook to a file",
         {arg("name", "Template name"), arg("--out", "File to write").mandatory()},
         kTemplate,
         [](Call& c) {
             std::string name = c.args.text("name"), out = c.args.text("out");
             Variant file = c.object.call(u"GetQvsFile", from_utf8(name));
             // An empty result is how an unknown name shows here, so no separate look-up is made.
             if (file.is_empty()) refuse("No template named " + name);
             // The workbook's content is element 1 of the returned array.
             write_workbook(file.array().get({1}), out);
             report_done(c.options, "Wrote template " + name + " to " + out, {{"file", out}});
             return 0;
         }},
        {"templates",
         "formulas",
         "List a template's summary formulas",
         {arg("name", "Template name")},
         kTemplate,
         [](Call& c) {
             std::string name = c.args.text("name");
             // Called for its refusal alone. It keeps a mistyped name from ending in the message
             // that the template has no summary formulas.
             template_id(c.object, name);
             Variant f = c.object.call(u"GetSumFormula", from_utf8(name));
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             if (!f.is_error()) {
                 const Array& a = f.array();
                 for (int32_t k = 1; k <= a.ubound(1); ++k) {
                     // The columns are row, column, formula text and the additive mark. JSON keeps
                     // the two numbers, while the table joins them through cell_name, so row 5,
                     // column 2 is shown as B5.
                     int32_t row = to_long(a.get({k, 1})), col = to_long(a.get({k, 2}));
                     bool adds = to_bool(a.get({k, 4}));
                     out.push_back(
                         {{"row", row}, {"col", col}, {"formula", u8(a.get({k, 3}))}, {"add", adds}});
                     rows.push_back({cell_name(row, col), u8(a.get({k, 3})), adds ? "yes" : ""});
                 }
             }
             print_list(c.options, out, {"cell", "formula", "additive"}, rows,
                        name + " has no summary formulas.");
             return 0;
         }},
        {"templates",
         "rename",
         "Rename a template",
         {arg("name", "Current name"), arg("new-name", "New name")},
         kTemplate,
         [](Call& c) {
             std::string name = c.args.text("name"), renamed = c.args.text("new-name");
             fail_unless(c.object.call(u"ReName", from_utf8(name), from_utf8(renamed)),
                         "Cannot rename template " + name + " to " + renamed);
             report_done(c.options, "Renamed template " + name + " to " + renamed, {{"name", renamed}});
             return 0;
         }},
        {"templates",
         "remove",
         "Remove a template (its filed reports stay)",
         {arg("name", "Template name")},
         kTemplate,
         [](Call& c) {
             std::string name = c.args.text("name");
             // Checked first so that a missing template gets its own message and the one below is
             // left for a deletion that failed.
             template_id(c.object, name);
             fail_unless(c.object.call(u"Delete", from_utf8(name)), "Cannot remove template " + name);
             report_done(c.options, "Removed template " + name);
             return 0;
         }},
    };
}

// A report is found by company, template, year and period. Several companies can share one filed
// workbook: add sends a single workbook with one detail record per company, and compact removes
// workbooks that no report points to any longer.
std::vector<Verb> filed_verbs() {
    return {
        {"filed",
         "add",
         "File a spreadsheet for one or more companies",
         {arg("template", "Template name"), arg("file", "Spreadsheet file (.xlsx)").existing_file(),
          arg("--company", "Company name (repeat for several)").list().mandatory(),
          arg("--year", "Year").number().mandatory(),
          arg("--period", "Period within the year").number().mandatory(),
          arg("--page", "Page of each company's report (one per --company; default 1)").number().list(),
          arg("--password", "Workbook password"), arg("--super-password", "Workbook super password")},
         kTemplate,
         [](Call& c) {
             const Args& a = c.args;
             Object& t = c.object;
             std::string file = a.text("file"), super_password = a.text("super-password");
             const std::vector<std::string>& companies = a.texts("company");
             // Pages are matched to companies by position: with companies A and B and pages 2 and
             // 5, A is filed on page 2 and B on page 5.
             std::vector<int32_t> pages = a.numbers("page");
             int32_t group = template_id(t, a.text("template"));
             // Three companies with two pages are refused, since the loop below would read past
             // the end of pages. With no page at all, each company gets page 1.
             if (!pages.empty() && pages.size() != companies.size())
                 refuse("Give one --page for each --company, or none");
             RecordTypeRef type = detail_record();
             // The bounds run from 1 to the number of companies, and the element type is the
             // component's record. --company is mandatory, so there is at least one element.
             Array details = Array::vector(VarType::Record, 1, static_cast<int32_t>(companies.size()), type);
             for (size_t i = 0; i < companies.size(); ++i) {
                 Record d(type);
                 d.set(u"lPage", Variant(pages.empty() ? 1 : pages[i]));
                 // An unknown company is refused inside the loop, before AddCompanyRpt is called,
                 // so nothing is filed for the companies ahead of it either.
                 d.set(u"lCompanyID", Variant(company_id(companies[i])));
                 d.set(u"lRptGroupID", Variant(group));
                 d.set(u"lYear", Variant(a.number("year")));
                 d.set(u"lPeriod", Variant(a.number("period")));
                 // The loop counts from 0 and the array from 1, hence the added 1.
                 details.set({static_cast<int32_t>(i + 1)}, Variant(std::move(d)));
             }
             // Opened after the names and pages have been checked, so a typing mistake is reported
             // without loading the spreadsheet.
             Object book = open_workbook(file);
             // A super password left out is passed as a missing argument, which the component can
             // tell from an empty text. The ordinary password is passed as text in either case.
             Variant super = super_password.empty() ? Variant::missing() : Variant(from_utf8(super_password));
             // One call files the workbook for the whole list and returns a single workbook id; 0
             // means that it failed.
             int32_t id = to_long(
                 t.call(u"AddCompanyRpt", book, Variant(details), from_utf8(a.text("password")), super));
             if (id == 0) refuse("Cannot file " + file + " (see the message log)");
             report_done(
                 c.options,
                 "Filed " + file + " as workbook #" + std::to_string(id) + " for " + joined(companies),
                 {{"id", id}, {"companies", companies}});
             return 0;
         }},
        {"filed",
         "list",
         "List the companies filed for a template, year and period",
         {arg("template", "Template name"), arg("--year", "Year").number().mandatory(),
          arg("--period", "Period").number().mandatory()},
         kTemplate,
         [](Call& c) {
             Object& t = c.object;
             std::string template_name = c.args.text("template");
             int32_t year = c.args.number("year"), period = c.args.number("period");
             int32_t group = template_id(t, template_name);
             std::map<int32_t, std::string> names;
             Variant all = Object::create(u"Tallyra.QVCompany").call(u"GetList");
             // GetExist gives company ids alone, so the names are collected here first. Column 4
             // of the company list is the id and column 1 the name.
             if (!all.is_empty())
                 for (int32_t r = 1; r <= all.array().ubound(1); ++r)
                     names[to_long(all.array().get({r, 4}))] = u8(all.array().get({r, 1}));
             Variant ids = t.call(u"GetExist", from_utf8(template_name), year, period);
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             if (!ids.is_empty()) {
                 for (int32_t i = 1; i <= ids.array().ubound(); ++i) {
                     int32_t company = to_long(ids.array().get({i}));
                     // An id that is not in the company list is still shown, as "#17" for company
                     // 17. The count test comes first because operator[] would insert an empty
                     // name.
                     std::string name = names.count(company) ? names[company] : "#" + std::to_string(company);
                     // The report is fetched in full just to learn its size, so a long list reads
                     // each filed workbook once.
                     Variant rpt = t.call(u"GetCompanyRpt", company, group, year, period);
                     size_t bytes = rpt.is_empty() ? 0 : byte_count(rpt.array().get({1}));
                     out.push_back({{"company", company}, {"name", name}, {"bytes", bytes}});
                     rows.push_back({std::to_string(company), name, std::to_string(bytes)});
                 }
             }
             print_list(c.options, out, {"id", "company", "bytes"}, rows,
                        "Nothing filed for " + template_name + ", " + std::to_string(year) + " period " +
                            std::to_string(period) + ".");
             return 0;
         }},
        {"filed",
         "get",
         "Write a company's filed workbook to a file",
         {arg("--company", "Company name").mandatory(), arg("--template", "Template name").mandatory(),
          arg("--year", "Year").number().mandatory(), arg("--period", "Period").number().mandatory(),
          arg("--out", "File to write").mandatory()},
         kTemplate,
         [](Call& c) {
             const Args& a = c.args;
             std::string company = a.text("company"), template_name = a.text("template"), out = a.text("out");
             // C++ does not fix the order in which the two look-ups run, so when company and
             // template are both unknown either message may appear.
             Variant rpt =
                 c.object.call(u"GetCompanyRpt", company_id(company), template_id(c.object, template_name),
                               a.number("year"), a.number("period"));
             // Both names are known at this point, so an empty result means that nothing is filed
             // for that year and period.
             if (rpt.is_empty()) refuse("Nothing filed for " + company + " under " + template_name);
             write_workbook(rpt.array().get({1}), out);
             report_done(c.options, "Wrote the report of " + company + " to " + out, {{"file", out}});
             return 0;
         }},
        {"filed",
         "compact",
         "Remove filed workbooks that no company's report points to",
         {},
         kTemplate,
         [](Call& c) {
             fail_unless(c.object.call(u"CompactRpt"), "Cannot compact the filed reports");
             report_done(c.options, "Removed the filed workbooks no report points to");
             return 0;
         }},
    };
}

}  // namespace tallyra::cli
