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

const std::pair<const char*, int32_t> kCycles[] = {
    {"day", 0}, {"month", 1}, {"season", 3}, {"half-year", 6}, {"year", 12}};

std::string cycle_name(int32_t c) {
    for (auto& [name, value] : kCycles)
        if (value == c) return name;
    return std::to_string(c);
}

int32_t cycle_value(const std::string& s) {
    for (auto& [name, value] : kCycles)
        if (s == name || s == std::to_string(value)) return value;
    refuse("A cycle is day, month, season, half-year or year, not " + s);
}

// A text in a filter, its apostrophes doubled.
Text quoted(const std::string& s) {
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
    DispId get = store.id_of(u"getproperty");
    Variant value;
    for (int read = 0; read < 2; ++read) {
        std::vector<Variant> args{Variant(os::process_id()), Variant(Text(u"PropsString"))};
        value = store.invoke(get, InvokeKind::Method, args);
    }
    return to_text(value);
}

Variant server_call(const char16_t* progid, const char16_t* member, std::vector<Variant> args) {
    Object server = Object::create(progid);
    args.insert(args.begin(), Variant(props_string()));
    return server.invoke(member, InvokeKind::Method, args);
}

Variant field(const Object& rs, const char16_t* name) {
    return Object(rs.get(u"Fields", name)).get(u"Value");
}

// The rows of a recordset, each as the named fields' values.
std::vector<std::vector<Variant>> rows_of(const Object& rs, std::initializer_list<const char16_t*> fields) {
    std::vector<std::vector<Variant>> out;
    if (to_bool(rs.get(u"EOF")) && to_bool(rs.get(u"BOF"))) return out;
    for (rs.call(u"MoveFirst"); !to_bool(rs.get(u"EOF")); rs.call(u"MoveNext")) {
        std::vector<Variant> row;
        for (const char16_t* f : fields) row.push_back(field(rs, f));
        out.push_back(std::move(row));
    }
    return out;
}

int32_t group_id(const std::string& number) {
    Object rs(server_call(u"NuvCSReport.RptGroupInfo", u"GetList",
                          {Variant(u"FRptGroupNum = '" + quoted(number) + u"'"), Variant(Text())}));
    auto rows = rows_of(rs, {u"FRptGroupID"});
    if (rows.empty()) refuse("The report server has no report group numbered " + number);
    return to_long(rows[0][0]);
}

int32_t currency_id(const std::string& number) {
    Object rs(server_call(u"NuvCSSystem.CurrencyInfo", u"GetNameList",
                          {Variant(u"FNumber = '" + quoted(number) + u"'"), Variant(Text())}));
    auto rows = rows_of(rs, {u"FCurrencyID"});
    if (rows.empty()) refuse("The report server has no currency numbered " + number);
    return to_long(rows[0][0]);
}

Variant file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse("Cannot read " + file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return Array::of_bytes(std::move(bytes));
}

// The report-type argument, which only the current edition's methods take; the compatibility
// edition knows report type 1 alone.
std::vector<Variant> typed(std::vector<Variant> args, int32_t type) {
    if (!compat_edition())
        args.emplace_back(type);
    else if (type != 1)
        refuse("The compatibility edition has the individual report (type 1) only");
    return args;
}

Object new_bag() {
    return Object::create(u"wexo10.ValueBag");
}

RecordTypeRef component_record(const char16_t* name) {
    for (const auto& r : load_type_library(component_library()).records)
        if (r->name() == name) return r;
    refuse("The component's type library declares no " + to_utf8(name) + " record");
}

// The period of a data workbook as the options give it: a day alone (year and period left out) is
// the data of that day.
struct Period {
    int32_t year = -1, period = -1, type = 1;
    std::string day;
    Date date() const { return day.empty() ? os::today() : to_date(Variant(from_utf8(day))); }
};

void add_period_options(CLI::App* cmd, Period& p) {
    cmd->add_option("--year", p.year, "Year (leave out, with --period, for a day's data)");
    cmd->add_option("--period", p.period, "Period of the year");
    cmd->add_option("--day", p.day, "Day, yyyy-mm-dd (default today); elimination data are found by it");
    cmd->add_option("--type", p.type, "Report type: 1 individual, 5 elimination")->check(CLI::IsMember({1, 5}));
}

}  // namespace

void add_server_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        std::string number, name, cycle = "month", file, company, currency, out;
        int32_t style = 0, type = 1;
        bool module = false, recycle = false;
        Period period;
        CLI::App *groups, *add_group, *remove_group, *currencies, *add_currency, *samples, *add_sample, *file_cmd,
            *get, *status, *find;
    };
    auto st = std::make_shared<State>();
    auto& s = *st;
    auto* server = app.add_subcommand("server", "The reference host's consolidation report server");
    server->require_subcommand(1);
    s.groups = server->add_subcommand("groups", "List the report groups, with the samples each has");
    s.add_group = server->add_subcommand("add-group", "Add a report group, or change the one of that number");
    s.add_group->add_option("number", s.number, "Group number")->required();
    s.add_group->add_option("name", s.name, "Group name")->required();
    s.add_group->add_option("--cycle", s.cycle, "day, month, season, half-year or year (default month)");
    s.add_group->add_option("--style", s.style, "Base report style");
    s.add_group->add_flag("--module", s.module, "The group is a module");
    s.remove_group = server->add_subcommand("remove-group", "Remove a report group with its samples and data");
    s.remove_group->add_option("number", s.number, "Group number")->required();
    s.remove_group->add_flag("--recycle", s.recycle, "Keep it among the deleted samples");
    s.currencies = server->add_subcommand("currencies", "List the currencies");
    s.add_currency = server->add_subcommand("add-currency", "Add a currency, or rename the one of that number");
    s.add_currency->add_option("number", s.number, "Currency number")->required();
    s.add_currency->add_option("name", s.name, "Currency name")->required();
    s.samples = server->add_subcommand("samples", "List the samples of the report groups");
    s.add_sample = server->add_subcommand("add-sample", "Store a file as a group's sample workbook");
    s.add_sample->add_option("group", s.number, "Group number")->required();
    s.add_sample->add_option("file", s.file, "Workbook file")->required()->check(CLI::ExistingFile);
    s.add_sample->add_option("--type", s.type, "Report type: 1 individual, 5 elimination")->check(CLI::IsMember({1, 5}));
    s.file_cmd = server->add_subcommand("file", "File a company's data workbook for a period");
    s.get = server->add_subcommand("get", "Write a company's data workbook of a period to a file");
    s.status = server->add_subcommand("status", "Show the check, acceptance and audit flags of a data workbook");
    for (CLI::App* cmd : {s.file_cmd, s.get, s.status}) {
        cmd->add_option("group", s.number, "Group number")->required();
        cmd->add_option("company", s.company, "Company number")->required();
        cmd->add_option("--currency", s.currency, "Currency number")->required();
        add_period_options(cmd, s.period);
    }
    s.file_cmd->add_option("file", s.file, "Workbook file")->required()->check(CLI::ExistingFile);
    s.get->add_option("--out", s.out, "File to write")->required();
    s.find = server->add_subcommand("find", "The report groups with data in a period and currency, as CsRpt finds them");
    s.find->add_option("--currency", s.currency, "Currency number")->required();
    add_period_options(s.find, s.period);

    verbs.emplace_back(server, [&o, st] {
        State& s = *st;
        use_home(o);
        Object rpt = Object::create(u"Tallyra.CsRpt");
        if (*s.groups) {
            std::vector<Variant> args{Variant(Array(VarType::Record, component_record(u"TRptGroup")))};
            bool any = to_bool(rpt.invoke(u"GetLocalRptList", InvokeKind::Method, args));
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            if (any) {
                const Array& a = args[0].array();
                for (int32_t i = a.lbound(); i <= a.ubound(); ++i) {
                    Record r = a.get({i}).record();
                    // The compatibility edition's records carry no sample flags.
                    bool flags = r.type().index_of(u"bIsExistSingle") >= 0;
                    bool single = flags && to_bool(r.get(u"bIsExistSingle"));
                    bool elim = flags && to_bool(r.get(u"bIsExistElim"));
                    std::string samples = !flags ? "-"
                                                 : std::string(single ? "individual" : "") + (single && elim ? ", " : "") +
                                                       (elim ? "elimination" : "");
                    json entry = {{"id", to_long(r.get(u"lngRptGroupID"))},
                                  {"number", u8(r.get(u"sRptGroupNum"))},
                                  {"name", u8(r.get(u"sRptGroupName"))},
                                  {"cycle", cycle_name(to_long(r.get(u"lngCycleID")))}};
                    if (flags) {
                        entry["individual_sample"] = single;
                        entry["elimination_sample"] = elim;
                    }
                    out.push_back(std::move(entry));
                    rows.push_back({u8(r.get(u"lngRptGroupID")), u8(r.get(u"sRptGroupNum")), u8(r.get(u"sRptGroupName")),
                                    cycle_name(to_long(r.get(u"lngCycleID"))), samples});
                }
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No report groups.\n";
            else
                print_table({"id", "number", "name", "cycle", "samples"}, rows);
        } else if (*s.add_group) {
            Object b = new_bag();
            b.call(u"SetField", u"FRptGroupNum", from_utf8(s.number));
            b.call(u"SetField", u"FRptGroupName", from_utf8(s.name));
            b.call(u"SetField", u"FCycleID", cycle_value(s.cycle));
            b.call(u"SetField", u"FBaseRptStyle", s.style);
            b.call(u"SetField", u"FIsModule", s.module);
            int32_t id = to_long(server_call(u"NuvCSReport.RptGroupUpdate", u"Save", {Variant(b)}));
            report_done(o, "Report group " + s.number + " (" + s.name + ", " + cycle_name(cycle_value(s.cycle)) + ") is #" +
                               std::to_string(id),
                        {{"id", id}, {"number", s.number}});
        } else if (*s.remove_group) {
            int32_t id = group_id(s.number);
            if (!to_bool(rpt.call(u"DelCsSample", id, s.recycle)))
                refuse("Cannot remove report group " + s.number + " (see the message log)");
            report_done(o, "Removed report group " + s.number + (s.recycle ? ", kept among the deleted samples" : ""),
                        {{"id", id}});
        } else if (*s.currencies) {
            Object rs(server_call(u"NuvCSSystem.CurrencyInfo", u"GetNameList", {Variant(Text()), Variant(u"FCurrencyID")}));
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            for (auto& r : rows_of(rs, {u"FCurrencyID", u"FNumber", u"FName"})) {
                out.push_back({{"id", to_long(r[0])}, {"number", u8(r[1])}, {"name", u8(r[2])}});
                rows.push_back({u8(r[0]), u8(r[1]), u8(r[2])});
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No currencies.\n";
            else
                print_table({"id", "number", "name"}, rows);
        } else if (*s.add_currency) {
            Object b = new_bag();
            b.call(u"SetField", u"FNumber", from_utf8(s.number));
            b.call(u"SetField", u"FName", from_utf8(s.name));
            int32_t id = to_long(server_call(u"NuvCSSystem.CurrencyUpdate", u"Save", {Variant(b)}));
            report_done(o, "Currency " + s.number + " (" + s.name + ") is #" + std::to_string(id),
                        {{"id", id}, {"number", s.number}});
        } else if (*s.samples) {
            Object groups(server_call(u"NuvCSReport.RptGroupInfo", u"GetList", {Variant(Text()), Variant(Text())}));
            std::map<int32_t, std::string> numbers;
            for (auto& r : rows_of(groups, {u"FRptGroupID", u"FRptGroupNum"})) numbers[to_long(r[0])] = u8(r[1]);
            Object rs(server_call(u"NuvCSReport.RptSampleInfo", u"GetList",
                                  {Variant(Text()), Variant(Text()), Variant(int16_t{1})}));
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
            for (auto& r : rows_of(rs, {u"FRptGroupID", u"FRptType", u"FRptContent", u"FUptDate"})) {
                size_t bytes = r[2].is_array() && r[2].array().element_type() == VarType::Byte ? r[2].array().bytes().size()
                                                                                                : 0;
                std::string type = to_long(r[1]) == 1 ? "individual" : to_long(r[1]) == 5 ? "elimination" : u8(r[1]);
                out.push_back({{"group", numbers[to_long(r[0])]}, {"type", to_long(r[1])}, {"bytes", bytes}, {"updated", u8(r[3])}});
                rows.push_back({numbers[to_long(r[0])], type, std::to_string(bytes), u8(r[3])});
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No samples.\n";
            else
                print_table({"group", "type", "bytes", "updated"}, rows);
        } else if (*s.add_sample) {
            int32_t id = group_id(s.number);
            std::vector<Variant> args = typed({Variant(id), file_bytes(s.file)}, s.type);
            if (!to_bool(rpt.invoke(u"SaveCsSampleQvs", InvokeKind::Method, args)))
                refuse("Cannot store the sample (see the message log)");
            report_done(o, "Stored " + s.file + " as the " + (s.type == 5 ? "elimination" : "individual") +
                               " sample of report group " + s.number,
                        {{"group", s.number}, {"type", s.type}});
        } else if (*s.file_cmd || *s.get || *s.status) {
            int32_t group = group_id(s.number);
            int32_t currency = currency_id(s.currency);
            Period& p = s.period;
            Text company = from_utf8(s.company);
            if (*s.file_cmd) {
                std::vector<Variant> args = typed({Variant(int32_t{0}), Variant(group), Variant(company), Variant(currency),
                                                   Variant(p.year), Variant(p.period), Variant(p.date()), file_bytes(s.file)},
                                                  p.type);
                if (!to_bool(rpt.invoke(u"SaveCsDataQvs", InvokeKind::Method, args)))
                    refuse("Cannot file the data workbook (see the message log)");
                report_done(o, "Filed " + s.file + " for company " + s.company + " in report group " + s.number,
                            {{"group", s.number}, {"company", s.company}});
            } else if (*s.get) {
                std::vector<Variant> args = typed({Variant(group), Variant(currency), Variant(company), Variant(p.year),
                                                   Variant(p.period), Variant(p.date())},
                                                  p.type);
                Variant bag = rpt.invoke(u"GetCsDataQvs", InvokeKind::Method, args);
                if (!bag.is_object() || !bag.object()) refuse("No such data workbook on the report server");
                Variant content = Object(bag).call(u"GetField", u"FRptContent");
                if (!content.is_array() || content.array().element_type() != VarType::Byte)
                    refuse("The data workbook's content is not a file's bytes");
                std::ofstream out(s.out, std::ios::binary);
                const auto& bytes = content.array().bytes();
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                if (!out) refuse("Cannot write " + s.out);
                report_done(o, "Wrote company " + s.company + "'s data workbook to " + s.out, {{"file", s.out}});
            } else {
                json out = json::object();
                std::vector<std::vector<std::string>> rows;
                int known = 0;
                for (const char* flag : {"IsChecked", "IsAccepted", "IsAudit"}) {
                    std::vector<Variant> args =
                        typed({Variant(group), Variant(currency), Variant(company), Variant(p.year), Variant(p.period),
                               Variant(p.date()), Variant(from_utf8(flag)), Variant()},
                              p.type);
                    // A flag the edition does not know (the compatibility edition's audit flag) is
                    // shown as unknown; no flag at all means no such workbook.
                    if (!to_bool(rpt.invoke(u"CsReportStatusInfo", InvokeKind::Method, args))) {
                        out[flag] = nullptr;
                        rows.push_back({flag, "-"});
                        continue;
                    }
                    ++known;
                    out[flag] = to_bool(args[7]);
                    rows.push_back({flag, to_bool(args[7]) ? "yes" : "no"});
                }
                if (known == 0) refuse("No such data workbook on the report server");
                if (o.json)
                    std::cout << out.dump(2) << '\n';
                else
                    print_table({"flag", "set"}, rows);
            }
        } else if (*s.find) {
            Period& p = s.period;
            std::vector<Variant> args{Variant(p.year), Variant(p.period), Variant(p.date()), Variant(currency_id(s.currency)),
                                      Variant(Array(VarType::Record, component_record(u"TRptGroup")))};
            bool found = to_bool(rpt.invoke(u"GetExistCsRpt", InvokeKind::Method, args));
            json out = json::array();
            std::vector<std::vector<std::string>> rows;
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
                    rows.push_back({u8(r.get(u"lngRptGroupID")), u8(r.get(u"sRptGroupNum")), u8(r.get(u"sRptGroupName")),
                                    cycle_name(to_long(r.get(u"lngCycleID"))), label});
                }
            }
            if (o.json)
                std::cout << out.dump(2) << '\n';
            else if (rows.empty())
                std::cout << "No report group has data in that period.\n";
            else
                print_table({"id", "number", "name", "cycle", "report"}, rows);
        }
        return 0;
    });
}

}  // namespace tallyra::cli
