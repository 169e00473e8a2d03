// server: the reference host's consolidation report server: report groups, currencies, samples,
// companies' data workbooks and their status flags. Setting up goes to the server's own update
// services; what the component sees of it is read through Tallyra.CsRpt, as clients read it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common.hpp"
#include "tallyra/activation.hpp"
#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// This one table serves both directions, cycle_name and cycle_value, so the names and numbers
// cannot drift apart. Apart from day, which is 0, each number is the cycle's length in months.
const std::pair<const char*, int32_t> kCycles[] = {
    {"day", 0}, {"month", 1}, {"season", 3}, {"half-year", 6}, {"year", 12}};

// A number outside the table is shown as its digits, so 4 gives "4" and a listing does not fail on
// an unfamiliar cycle.
std::string cycle_name(int32_t c) {
    for (auto& [name, value] : kCycles)
        if (value == c) return name;
    return std::to_string(c);
}

// Either form is accepted: "season" and "3" both give 3. The comparison is exact, so "Season" and
// "03" are refused.
int32_t cycle_value(const std::string& s) {
    for (auto& [name, value] : kCycles)
        if (s == name || s == std::to_string(value)) return value;
    refuse("A cycle is day, month, season, half-year or year, not " + s);
}

// A text in a filter, its apostrophes doubled.
Text quoted(const std::string& s) {
    // A number such as O'B comes out as O''B. The enclosing apostrophes are not added here;
    // group_id and currency_id write them around the result.
    Text out;
    for (char16_t c : from_utf8(s)) {
        out += c;
        if (c == u'\'') out += u'\'';
    }
    return out;
}

// The host session's property text for this process, as the component reads it from the host's
// shared-property store: the store's first answer tells only whether a value is stored, the second
// hands it out. Both arguments go by reference.
Text props_string() {
    Object store = Object::create(u"Pellmar.ShareProps");
    // The member's id is looked up once and used for both reads.
    DispId get = store.id_of(u"getproperty");
    Variant value;
    for (int read = 0; read < 2; ++read) {
        // The arguments are built anew for each read, because the store receives them by reference
        // and could leave other values in them. The first read's value is overwritten, and only
        // the second is returned.
        std::vector<Variant> args{Variant(os::process_id()), Variant(Text(u"PropsString"))};
        value = store.invoke(get, InvokeKind::Method, args);
    }
    return to_text(value);
}

// Calls a method of a server object created just for this call. The session's property text goes
// in front of the caller's arguments, so a caller passing a filter and one more text makes a call
// with three arguments. The vector is taken by value, so the insertion does not touch the caller's
// copy.
Variant server_call(const char16_t* progid, const char16_t* member, std::vector<Variant> args) {
    Object server = Object::create(progid);
    args.insert(args.begin(), Variant(props_string()));
    return server.invoke(member, InvokeKind::Method, args);
}

// Reads the current row only, so the recordset must stand on a row when this is called.
Variant field(const Object& rs, const char16_t* name) {
    return Object(rs.get(u"Fields", name)).get(u"Value");
}

// The rows of a recordset, each as the named fields' values.
std::vector<std::vector<Variant>> rows_of(const Object& rs, std::initializer_list<const char16_t*> fields) {
    std::vector<std::vector<Variant>> out;
    // EOF and BOF both set mean that there are no rows. Moving to the first row of an empty ADO
    // recordset is an error, so this case leaves before MoveFirst.
    if (to_bool(rs.get(u"EOF")) && to_bool(rs.get(u"BOF"))) return out;
    // Starting with MoveFirst makes the result independent of where the cursor stood. The values
    // keep the order of the requested fields, which is why callers can index them as r[0], r[1]
    // and so on.
    for (rs.call(u"MoveFirst"); !to_bool(rs.get(u"EOF")); rs.call(u"MoveNext")) {
        std::vector<Variant> row;
        for (const char16_t* f : fields) row.push_back(field(rs, f));
        out.push_back(std::move(row));
    }
    return out;
}

// Turns the group number a user types into the id that the component's methods take. For 01 the
// filter reads FRptGroupNum = '01'. The first matching row decides, and no match ends the verb.
int32_t group_id(const std::string& number) {
    Object rs(server_call(u"NuvCSReport.RptGroupInfo", u"GetList",
                          {Variant(u"FRptGroupNum = '" + quoted(number) + u"'"), Variant(Text())}));
    auto rows = rows_of(rs, {u"FRptGroupID"});
    if (rows.empty()) refuse("The report server has no report group numbered " + number);
    return to_long(rows[0][0]);
}

// Does for currencies what group_id does for groups, through the currency service and its FNumber
// field.
int32_t currency_id(const std::string& number) {
    Object rs(server_call(u"NuvCSSystem.CurrencyInfo", u"GetNameList",
                          {Variant(u"FNumber = '" + quoted(number) + u"'"), Variant(Text())}));
    auto rows = rows_of(rs, {u"FCurrencyID"});
    if (rows.empty()) refuse("The report server has no currency numbered " + number);
    return to_long(rows[0][0]);
}

// Binary mode keeps the bytes as they are, without newline translation. The empty braces become
// the end-of-stream iterator. An empty file gives an empty byte array; only a file that cannot be
// opened is refused.
Variant file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse("Cannot read " + file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return Array::of_bytes(std::move(bytes));
}

// The report-type argument, which only the current edition's methods take; the compatibility
// edition knows report type 1 alone.
std::vector<Variant> typed(std::vector<Variant> args, int32_t type) {
    // The type goes last, so the other arguments must already be complete and their positions do
    // not depend on the edition. Type 5 on the compatibility edition is refused instead of being
    // dropped, which would have addressed the individual report.
    if (!compat_edition())
        args.emplace_back(type);
    else if (type != 1)
        refuse("The compatibility edition has the individual report (type 1) only");
    return args;
}

// The bag carries named field values to the update services' Save methods, so fields are matched
// by name and not by position.
Object new_bag() {
    return Object::create(u"wexo10.ValueBag");
}

// The type comes from the component's own type library, so the record has the fields this
// component declares. The listings therefore test for fields that differ between editions before
// reading them.
RecordTypeRef component_record(const char16_t* name) {
    for (const auto& r : load_type_library(component_library()).records)
        if (r->name() == name) return r;
    refuse("The component's type library declares no " + to_utf8(name) + " record");
}

// The period of a data workbook as the options give it: a day alone (year and period left out) is
// the data of that day.
struct Period {
    // The value -1 tells the component that the year or period was left out; the type defaults to
    // the individual report.
    int32_t year = -1, period = -1, type = 1;
    std::string day;
    explicit Period(const Args& a)
        : year(a.number("year", -1)),
          period(a.number("period", -1)),
          type(a.number("type", 1)),
          day(a.text("day")) {}
    // A date is passed even when a year and period are given: --year 2024 --period 3 without --day
    // still sends today's date.
    Date date() const { return day.empty() ? os::today() : to_date(Variant(from_utf8(day))); }
};

// The options are appended after the caller's arguments, so a verb's own positional arguments keep
// their places at the front.
std::vector<Arg> period_args(std::vector<Arg> before) {
    before.push_back(arg("--year", "Year (leave out, with --period, for a day's data)").number());
    before.push_back(arg("--period", "Period of the year").number());
    before.push_back(arg("--day", "Day, yyyy-mm-dd (default today); elimination data are found by it"));
    before.push_back(arg("--type", "Report type: 1 individual, 5 elimination").number().one_of({1, 5}));
    return before;
}

// A company's data workbook: the group, company and currency, then the period options.
std::vector<Arg> workbook_args(std::vector<Arg> more) {
    // Anything in more follows the period options. For the file verb this makes the positional
    // order group, company, file.
    std::vector<Arg> out = period_args({arg("group", "Group number"), arg("company", "Company number"),
                                        arg("--currency", "Currency number").mandatory()});
    for (Arg& a : more) out.push_back(std::move(a));
    return out;
}

// What names a data workbook on the report server.
struct Workbook {
    // Members are initialised in the order declared here. Both ids are looked up on the server
    // during construction, so an unknown group or currency number ends the verb before it reads or
    // stores a workbook.
    int32_t group, currency;
    Text company;
    Period period;
    explicit Workbook(const Args& a)
        : group(group_id(a.text("group"))),
          currency(currency_id(a.text("currency"))),
          company(from_utf8(a.text("company"))),
          period(a) {}
};

// Every verb in the table below names this component, and handlers reach it as c.object. That
// includes verbs such as add-currency, which do their work through server_call.
constexpr const char16_t* kCsRpt = u"Tallyra.CsRpt";

int list_groups(Call& c) {
    // The component hands back its list through this argument: an empty array typed with the
    // record goes in, and args[0] is read after the call. A false answer leaves the list empty.
    std::vector<Variant> args{Variant(Array(VarType::Record, component_record(u"TRptGroup")))};
    bool any = to_bool(c.object.invoke(u"GetLocalRptList", InvokeKind::Method, args));
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    if (any) {
        const Array& a = args[0].array();
        // The bounds are taken from the array itself, as an automation array need not start at 0.
        for (int32_t i = a.lbound(); i <= a.ubound(); ++i) {
            Record r = a.get({i}).record();
            // The compatibility edition's records carry no sample flags.
            bool flags = r.type().index_of(u"bIsExistSingle") >= 0;
            bool single = flags && to_bool(r.get(u"bIsExistSingle"));
            bool elim = flags && to_bool(r.get(u"bIsExistElim"));
            // Both flags set give "individual, elimination", neither gives an empty cell, and "-"
            // marks an edition that cannot tell.
            std::string samples = !flags ? "-"
                                         : std::string(single ? "individual" : "") +
                                               (single && elim ? ", " : "") + (elim ? "elimination" : "");
            json entry = {{"id", to_long(r.get(u"lngRptGroupID"))},
                          {"number", u8(r.get(u"sRptGroupNum"))},
                          {"name", u8(r.get(u"sRptGroupName"))},
                          {"cycle", cycle_name(to_long(r.get(u"lngCycleID")))}};
            // The keys are left out when the flags are unknown, so a JSON reader does not mistake
            // unknown for false.
            if (flags) {
                entry["individual_sample"] = single;
                entry["elimination_sample"] = elim;
            }
            out.push_back(std::move(entry));
            rows.push_back({u8(r.get(u"lngRptGroupID")), u8(r.get(u"sRptGroupNum")),
                            u8(r.get(u"sRptGroupName")), cycle_name(to_long(r.get(u"lngCycleID"))), samples});
        }
    }
    print_list(c.options, out, {"id", "number", "name", "cycle", "samples"}, rows, "No report groups.");
    return 0;
}

int list_samples(Call& c) {
    Object groups(server_call(u"NuvCSReport.RptGroupInfo", u"GetList", {Variant(Text()), Variant(Text())}));
    std::map<int32_t, std::string> numbers;
    // Sample rows are read with the group's id alone, so this map supplies the number that users
    // know the group by.
    for (auto& r : rows_of(groups, {u"FRptGroupID", u"FRptGroupNum"})) numbers[to_long(r[0])] = u8(r[1]);
    Object rs(server_call(u"NuvCSReport.RptSampleInfo", u"GetList",
                          {Variant(Text()), Variant(Text()), Variant(int16_t{1})}));
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    for (auto& r : rows_of(rs, {u"FRptGroupID", u"FRptType", u"FRptContent", u"FUptDate"})) {
        // The size is counted only for an array of bytes; any other content, a null for instance,
        // counts as 0.
        size_t bytes =
            r[2].is_array() && r[2].array().element_type() == VarType::Byte ? r[2].array().bytes().size() : 0;
        std::string type = to_long(r[1]) == 1 ? "individual" : to_long(r[1]) == 5 ? "elimination" : u8(r[1]);
        // Indexing the map with an id it lacks adds an empty text, so a sample whose group is not
        // in the list is still shown, with a blank group.
        out.push_back({{"group", numbers[to_long(r[0])]},
                       {"type", to_long(r[1])},
                       {"bytes", bytes},
                       {"updated", u8(r[3])}});
        rows.push_back({numbers[to_long(r[0])], type, std::to_string(bytes), u8(r[3])});
    }
    print_list(c.options, out, {"group", "type", "bytes", "updated"}, rows, "No samples.");
    return 0;
}

int workbook_status(Call& c) {
    Workbook w(c.args);
    const Period& p = w.period;
    json out = json::object();
    std::vector<std::vector<std::string>> rows;
    int known = 0;
    for (const char* flag : {"IsChecked", "IsAccepted", "IsAudit"}) {
        // The last of these eight arguments, index 7, receives the flag's value. The type is
        // appended behind it, so args[7] is right for both editions. The vector is rebuilt for
        // each flag, so no earlier answer carries over.
        std::vector<Variant> args =
            typed({Variant(w.group), Variant(w.currency), Variant(w.company), Variant(p.year),
                   Variant(p.period), Variant(p.date()), Variant(from_utf8(flag)), Variant()},
                  p.type);
        // A flag the edition does not know (the compatibility edition's audit flag) is shown as
        // unknown; no flag at all means no such workbook.
        if (!to_bool(c.object.invoke(u"CsReportStatusInfo", InvokeKind::Method, args))) {
            // Null in the JSON and "-" in the table keep an unknown flag apart from one that is
            // not set.
            out[flag] = nullptr;
            rows.push_back({flag, "-"});
            continue;
        }
        ++known;
        out[flag] = to_bool(args[7]);
        rows.push_back({flag, to_bool(args[7]) ? "yes" : "no"});
    }
    // Nothing has been printed yet at this point, so a missing workbook gives only the refusal. If
    // two flags were answered and one was not, known is 2 and the table is shown.
    if (known == 0) refuse("No such data workbook on the report server");
    if (c.options.json)
        std::cout << out.dump(2) << '\n';
    else
        print_table({"flag", "set"}, rows);
    return 0;
}

int find_groups(Call& c) {
    Period p(c.args);
    // The array at index 4 receives the groups found. The currency number is resolved while this
    // list is built, so an unknown one is refused before the component is asked.
    std::vector<Variant> args{Variant(p.year), Variant(p.period), Variant(p.date()),
                              Variant(currency_id(c.args.text("currency"))),
                              Variant(Array(VarType::Record, component_record(u"TRptGroup")))};
    bool found = to_bool(c.object.invoke(u"GetExistCsRpt", InvokeKind::Method, args));
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    // A true answer alone is not enough: an array without dimensions has no bounds to loop over,
    // so it is treated as no groups.
    if (found && args[4].array().dimensioned()) {
        const Array& a = args[4].array();
        for (int32_t i = a.lbound(); i <= a.ubound(); ++i) {
            Record r = a.get({i}).record();
            // The compatibility edition's records carry no report-type label.
            std::string label = r.type().index_of(u"sRptType") >= 0 ? u8(r.get(u"sRptType")) : "";
            out.push_back({{"id", to_long(r.get(u"lngRptGroupID"))},
                           {"number", u8(r.get(u"sRptGroupNum"))},
                           {"name", u8(r.get(u"sRptGroupName"))},
                           {"type", label}});
            // The table has a cycle column that the JSON entries lack, and its "report" column is
            // the JSON's "type".
            rows.push_back({u8(r.get(u"lngRptGroupID")), u8(r.get(u"sRptGroupNum")),
                            u8(r.get(u"sRptGroupName")), cycle_name(to_long(r.get(u"lngCycleID"))), label});
        }
    }
    print_list(c.options, out, {"id", "number", "name", "cycle", "report"}, rows,
               "No report group has data in that period.");
    return 0;
}

}  // namespace

std::vector<Verb> server_verbs() {
    return {
        {"server", "groups", "List the report groups, with the samples each has", {}, kCsRpt, list_groups},
        {"server",
         "add-group",
         "Add a report group, or change the one of that number",
         {arg("number", "Group number"), arg("name", "Group name"),
          arg("--cycle", "day, month, season, half-year or year (default month)"),
          arg("--style", "Base report style").number(), arg("--module", "The group is a module").switch_()},
         kCsRpt,
         [](Call& c) {
             const Args& a = c.args;
             std::string number = a.text("number"), name = a.text("name"), cycle = a.text("cycle", "month");
             Object b = new_bag();
             b.call(u"SetField", u"FRptGroupNum", from_utf8(number));
             b.call(u"SetField", u"FRptGroupName", from_utf8(name));
             // An unknown cycle is refused here, before Save, so nothing is stored for it.
             b.call(u"SetField", u"FCycleID", cycle_value(cycle));
             b.call(u"SetField", u"FBaseRptStyle", a.number("style"));
             b.call(u"SetField", u"FIsModule", a.flag("module"));
             int32_t id = to_long(server_call(u"NuvCSReport.RptGroupUpdate", u"Save", {Variant(b)}));
             // The cycle goes through its number and back, so a user who typed 3 sees "season" in
             // the message.
             report_done(c.options,
                         "Report group " + number + " (" + name + ", " + cycle_name(cycle_value(cycle)) +
                             ") is #" + std::to_string(id),
                         {{"id", id}, {"number", number}});
             return 0;
         }},
        {"server",
         "remove-group",
         "Remove a report group with its samples and data",
         {arg("number", "Group number"), arg("--recycle", "Keep it among the deleted samples").switch_()},
         kCsRpt,
         [](Call& c) {
             std::string number = c.args.text("number");
             bool recycle = c.args.flag("recycle");
             // DelCsSample takes the id, so the number is looked up first; an unknown number is
             // refused before any removal.
             int32_t id = group_id(number);
             fail_unless(c.object.call(u"DelCsSample", id, recycle),
                         "Cannot remove report group " + number + " (see the message log)");
             report_done(
                 c.options,
                 "Removed report group " + number + (recycle ? ", kept among the deleted samples" : ""),
                 {{"id", id}});
             return 0;
         }},
        {"server",
         "currencies",
         "List the currencies",
         {},
         kCsRpt,
         [](Call& c) {
             // The filter is empty here, where currency_id passes one that names a single number.
             Object rs(server_call(u"NuvCSSystem.CurrencyInfo", u"GetNameList",
                                   {Variant(Text()), Variant(u"FCurrencyID")}));
             json out = json::array();
             std::vector<std::vector<std::string>> rows;
             for (auto& r : rows_of(rs, {u"FCurrencyID", u"FNumber", u"FName"})) {
                 out.push_back({{"id", to_long(r[0])}, {"number", u8(r[1])}, {"name", u8(r[2])}});
                 rows.push_back({u8(r[0]), u8(r[1]), u8(r[2])});
             }
             print_list(c.options, out, {"id", "number", "name"}, rows, "No currencies.");
             return 0;
         }},
        {"server",
         "add-currency",
         "Add a currency, or rename the one of that number",
         {arg("number", "Currency number"), arg("name", "Currency name")},
         kCsRpt,
         [](Call& c) {
             std::string number = c.args.text("number"), name = c.args.text("name");
             Object b = new_bag();
             b.call(u"SetField", u"FNumber", from_utf8(number));
             b.call(u"SetField", u"FName", from_utf8(name));
             // Save answers with the currency's id, which both the message and the JSON result
             // report.
             int32_t id = to_long(server_call(u"NuvCSSystem.CurrencyUpdate", u"Save", {Variant(b)}));
             report_done(c.options, "Currency " + number + " (" + name + ") is #" + std::to_string(id),
                         {{"id", id}, {"number", number}});
             return 0;
         }},
        {"server", "samples", "List the samples of the report groups", {}, kCsRpt, list_samples},
        {"server",
         "add-sample",
         "Store a file as a group's sample workbook",
         {arg("group", "Group number"), arg("file", "Workbook file").existing_file(),
          arg("--type", "Report type: 1 individual, 5 elimination").number().one_of({1, 5})},
         kCsRpt,
         [](Call& c) {
             std::string number = c.args.text("group"), file = c.args.text("file");
             int32_t type = c.args.number("type", 1);
             // Braced lists are evaluated from left to right, so an unknown group is refused
             // before the file is read. The edition's check of the type comes last, still ahead of
             // the store call.
             std::vector<Variant> args = typed({Variant(group_id(number)), file_bytes(file)}, type);
             fail_unless(c.object.invoke(u"SaveCsSampleQvs", InvokeKind::Method, args),
                         "Cannot store the sample (see the message log)");
             report_done(c.options,
                         "Stored " + file + " as the " + (type == 5 ? "elimination" : "individual") +
                             " sample of report group " + number,
                         {{"group", number}, {"type", type}});
             return 0;
         }},
        {"server", "file", "File a company's data workbook for a period",
         workbook_args({arg("file", "Workbook file").existing_file()}), kCsRpt,
         [](Call& c) {
             Workbook w(c.args);
             const Period& p = w.period;
             std::string file = c.args.text("file");
             // The order matters and differs between methods: SaveCsDataQvs takes the company
             // before the currency, while CsReportStatusInfo and GetCsDataQvs take the currency
             // first.
             std::vector<Variant> args =
                 typed({Variant(int32_t{0}), Variant(w.group), Variant(w.company), Variant(w.currency),
                        Variant(p.year), Variant(p.period), Variant(p.date()), file_bytes(file)},
                       p.type);
             fail_unless(c.object.invoke(u"SaveCsDataQvs", InvokeKind::Method, args),
                         "Cannot file the data workbook (see the message log)");
             report_done(c.options,
                         "Filed " + file + " for company " + c.args.text("company") + " in report group " +
                             c.args.text("group"),
                         {{"group", c.args.text("group")}, {"company", c.args.text("company")}});
             return 0;
         }},
        {"server", "get", "Write a company's data workbook of a period to a file",
         workbook_args({arg("--out", "File to write").mandatory()}), kCsRpt,
         [](Call& c) {
             Workbook w(c.args);
             const Period& p = w.period;
             std::string out_file = c.args.text("out");
             std::vector<Variant> args = typed({Variant(w.group), Variant(w.currency), Variant(w.company),
                                                Variant(p.year), Variant(p.period), Variant(p.date())},
                                               p.type);
             Variant bag = c.object.invoke(u"GetCsDataQvs", InvokeKind::Method, args);
             // Either a result that is not an object or an empty object reference means that no
             // workbook was found.
             if (!bag.is_object() || !bag.object()) refuse("No such data workbook on the report server");
             Variant content = Object(bag).call(u"GetField", u"FRptContent");
             // The content is checked before the output file is opened, because opening truncates
             // it. A refusal here leaves an existing file as it was.
             if (!content.is_array() || content.array().element_type() != VarType::Byte)
                 refuse("The data workbook's content is not a file's bytes");
             std::ofstream out(out_file, std::ios::binary);
             const auto& bytes = content.array().bytes();
             out.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
             // This one test covers both a failed open and a failed write, since either leaves the
             // stream in a failed state.
             if (!out) refuse("Cannot write " + out_file);
             report_done(c.options,
                         "Wrote company " + c.args.text("company") + "'s data workbook to " + out_file,
                         {{"file", out_file}});
             return 0;
         }},
        {"server", "status", "Show the check, acceptance and audit flags of a data workbook",
         workbook_args({}), kCsRpt, workbook_status},
        {"server", "find", "The report groups with data in a period and currency, as CsRpt finds them",
         period_args({arg("--currency", "Currency number").mandatory()}), kCsRpt, find_groups},
    };
}

}  // namespace tallyra::cli
