/*
 * Answers client calls on report groups, samples, data workbooks, currencies and profile values,
 * each service being an automation object whose interface() lists its methods by name. Every
 * service call first passes its PropsString to check_session and only then opens a ReportStore of
 * its own, so calls share nothing but what is stored. Client filters go through select(), which
 * lets SQL narrow the rows and the Filter decide them, and the result leaves as a Recordset, a
 * bag, a flag or a count. Saves read their bag before the store is opened. Work that checks,
 * copies or reads back around a write runs inside one store transaction.
 */
#include "report_server.hpp"

#include "config.hpp"
#include "report_store.hpp"
#include "services.hpp"
#include "tallyra/client.hpp"

namespace tallyra::host {

namespace {

constexpr int32_t kPermissionDenied = 70;

// Each interface needs an n of its own, since n is all that tells the ids apart: iid(1) ends in 31
// and iid(10) in 3A. The two hex digits hold for n up to 207; a larger one would lengthen the text
// beyond the form of a GUID.
Guid iid(int n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A%02X}", 0x30 + n);
    return Guid::parse(buf);
}

// The fields of a data workbook that filters may name (its content aside).
constexpr const char* kContentColumns =
    "FRptID, FRptGroupID, FRptType, FCompanyNum, FCurrencyID, FYear, FPeriod, FDay, FIsChecked, FIsAccepted, "
    "FIsAudit, FUptDate";
// As the SELECT list, this also fixes what a filter on groups can name, because select() binds the
// filter against the columns the statement answers.
constexpr const char* kGroupColumns =
    "FRptGroupID, FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FIsModule, FUptDate";

// "Order" names one of the fields (optionally followed by ASC or DESC); the answer is our own
// spelling of it, never the caller's text.
std::string order_clause(const Text& order, std::initializer_list<const char*> fields, const char* fallback) {
    // Trimmed and cut in a copy, so that the messages below can quote the order as the caller gave
    // it.
    Text t = order;
    while (!t.empty() && t.front() == u' ') t.erase(0, 1);
    while (!t.empty() && t.back() == u' ') t.pop_back();
    if (t.empty()) return std::string(" ORDER BY ") + fallback;
    std::string direction;
    // The first blank parts field from direction: "fname  desc" gives "fname" and, once its
    // leading blanks are gone, "desc". A list such as "FName, FNumber" leaves "FNumber" as the
    // direction and is refused.
    size_t blank = t.find(u' ');
    if (blank != Text::npos) {
        Text dir = t.substr(blank + 1);
        while (!dir.empty() && dir.front() == u' ') dir.erase(0, 1);
        // ASC leaves direction empty, because ascending is what SQL does without a word.
        if (equals_nocase(dir, u"DESC"))
            direction = " DESC";
        else if (!equals_nocase(dir, u"ASC"))
            raise(err::InvalidCall, u"NuvCSReport", u"The report server cannot order by \"" + order + u"\".");
        t.resize(blank);
    }
    // The fallback follows as a tie-breaker, so rows equal in the chosen field still come in a
    // settled order: "fname desc" becomes " ORDER BY FName DESC, FCurrencyID" for currencies.
    // Choosing the fallback field itself merely names it twice, which SQL accepts.
    for (const char* f : fields)
        if (equals_nocase(t, from_utf8(f))) return std::string(" ORDER BY ") + f + direction + ", " + fallback;
    raise(err::InvalidCall, u"NuvCSReport", u"The report server cannot order by \"" + order + u"\".");
}

// The rows of a query that the filter selects. Conditions "field = whole number" on the listed key
// fields narrow the statement (bound, never pasted) before the filter decides row by row.
RowSet select(ReportStore& store, const std::string& base, const Text& filter_text,
              std::initializer_list<const char*> narrowing, const std::string& order = "") {
    // The filter works by column position, so it must be bound to this statement's columns before
    // required_numbers() or matches() is used.
    Filter filter = Filter::parse(filter_text);
    // Bind against the columns the statement answers, known once it is prepared; it runs as it
    // stands unless the filter narrows it.
    sqlite::Statement statement = store.prepare((base + order).c_str());
    // Kept after binding, because required_numbers() gives column positions that have to be turned
    // back into names.
    std::vector<Text> columns = ReportStore::columns(statement.get());
    filter.bind(columns);
    std::string sql = base;
    std::vector<Variant> params;
    // Tells whether the first added condition opens a WHERE or continues one. The search wants the
    // word in capitals between blanks, so a base with a condition must spell it that way. The
    // order is passed apart from base because conditions have to go in before ORDER BY.
    bool where = base.find(" WHERE ") != std::string::npos;
    for (auto [column, number] : filter.required_numbers()) {
        // A number with a fraction is left to the row test: 2.5 is cut to 2, differs from itself
        // and is skipped, while 3 stays 3 and can be bound as a whole number.
        if (number != static_cast<double>(static_cast<int32_t>(number))) continue;
        // A field outside the list is no error; its condition is simply tested row by row. The SQL
        // takes the listed spelling of the key, not the one in the filter.
        for (const char* key : narrowing)
            if (equals_nocase(columns[column], from_utf8(key))) {
                // Two narrowed conditions, group 5 and type 2, turn a plain base into "... WHERE
                // FRptGroupID = ? AND FRptType = ?" with 5 and 2 bound. Text and value are added
                // in the same pass, which keeps placeholders and params in step.
                sql += where ? " AND " : " WHERE ";
                sql += key;
                sql += " = ?";
                where = true;
                params.emplace_back(static_cast<int32_t>(number));
            }
    }
    // The narrowed statement has the same SELECT list as the first, so the column positions the
    // filter was bound to still hold.
    if (!params.empty()) statement = store.prepare((sql + order).c_str(), params);
    RowSet all = store.read(statement.get());
    if (filter.selects_all()) return all;
    // out must have its columns before the first add(), which refuses a row whose width differs
    // from the number of columns.
    RowSet out;
    out.columns = all.columns;  // all's rows keep their width by them
    // The whole filter is tested even on narrowed rows, because the SQL may cover only part of it.
    // The test has to come before add(), which moves the values out of all's row and leaves
    // nothing to compare.
    for (size_t r = 0; r < all.size(); ++r)
        if (filter.matches(all[r])) out.add(all[r]);
    return out;
}

ObjectRef recordset(RowSet rows) {
    return ObjectRef(new Recordset(std::move(rows)));
}

// The bag's field names are the statement's column names, so a query that feeds a bag must alias
// any column whose name matters. Row r must exist, as operator[] does not check it; callers test
// for an empty set or loop within size().
Ref<ValueBag> bag_of(const RowSet& rows, size_t r) {
    Ref<ValueBag> bag(new ValueBag);
    for (size_t c = 0; c < rows.columns.size(); ++c) bag->SetField(rows.columns[c], rows[r][c]);
    return bag;
}

// A field of a bag a client hands in: any object that answers GetField.
Variant bag_field(const ObjectRef& bag, const char16_t* key) {
    if (!bag) raise(err::ObjectNotSet, u"NuvCSReport", u"The report server was given no record to save.");
    return Object(bag).call(u"GetField", key);
}
// Empty and Null both read as an empty text, so one empty() test in a Save catches a required
// field that is missing in either way.
Text bag_text(const ObjectRef& bag, const char16_t* key) {
    Variant v = bag_field(bag, key);
    return v.is_empty() || v.is_null() ? Text() : to_text(v);
}
// A field the bag answers with Empty counts as 0. Null is not caught here, unlike in bag_text, and
// goes on to to_long.
int32_t bag_long(const ObjectRef& bag, const char16_t* key) {
    Variant v = bag_field(bag, key);
    return v.is_empty() ? 0 : to_long(v);
}

// Called as the first step inside a transaction, so an unknown group is refused before anything is
// written and the group is checked in the same unit of work that uses it.
void require_group(ReportStore& store, int32_t group) {
    if (store.query("SELECT 1 FROM RptGroup WHERE FRptGroupID = ?", {group}).empty())
        raise(err::InvalidCall, u"NuvCSReport",
              u"The report server has no report group with the id " + from_utf8(std::to_string(group)) + u".");
}

// The period condition of the retrieval and deletion services: year and period when either is
// given, else the day of a record kept without them.
// prefix qualifies the field names ("c.").
std::string period_condition(int32_t year, int32_t period, Date day, std::vector<Variant>& params,
                             const std::string& prefix = "") {
    const std::string& p = prefix;
    // One given value is enough to choose this branch, and 0 counts as given. The other is then
    // compared as it stands: year 2024 with period -1 looks for FYear = 2024 and FPeriod = -1.
    if (year >= 0 || period >= 0) {
        // The values go to the end of params in the order of their placeholders, so the caller
        // must already have added those of the SQL before this condition and must append the
        // returned text at once.
        params.emplace_back(year);
        params.emplace_back(period);
        return " AND " + p + "FYear = ? AND " + p + "FPeriod = ?";
    }
    // With year -1 and period -1 only the day is bound. The tests for negative year and period
    // keep out records that have a period and happen to carry the same day.
    params.emplace_back(day);
    return " AND " + p + "FYear < 0 AND " + p + "FPeriod < 0 AND " + p + "FDay = ?";
}

// The stored name of a status flag; empty for any other name.
const char* status_field(const Text& field) {
    // The answer is one of these literals, which outlive the call, in the spelling of the table;
    // SetStatus can therefore put it into its SQL, where a field name cannot be bound.
    for (const char* f : {"FIsChecked", "FIsAccepted", "FIsAudit"})
        if (equals_nocase(field, from_utf8(f))) return f;
    // Null, not an empty string, so callers must test the pointer before they use it as a name.
    return nullptr;
}

}  // namespace

void check_session(const Text& props) {
    std::optional<Text> user = property_entry(props, u"User");
    nlohmann::json config = read_config();
    // No User entry, an empty one and a configuration without "users" all skip the search and end
    // in the refusal below.
    if (user && !user->empty() && config.contains("users"))
        for (auto& [name, entry] : config["users"].items()) {
            if (!equals_nocase(from_utf8(name), *user)) continue;
            // A disabled entry ends the search, so a further entry whose name differs only in
            // letter case cannot let the user in. An entry without "disabled" counts as enabled.
            if (entry.value("disabled", false)) break;
            return;
        }
    raise(kPermissionDenied, u"NuvCSReport",
          u"The report server answers only a session of a known, enabled user; this one names " +
              (user ? u"'" + *user + u"'" : Text(u"no user")) + u".");
}

// ---- report groups -------------------------------------------------------------------------------

const Interface<RptGroupInfo>& RptGroupInfo::interface() {
    // Built at the first call and shared by all later ones. Parameter names are listed in the
    // order of the method's C++ parameters; the other interfaces below follow the same pattern.
    static const Interface<RptGroupInfo> i =
        Interface<RptGroupInfo>("IRptGroupInfo", iid(1))
            .method("GetList", 1, &RptGroupInfo::GetList, {P("PropsString"), P("Filter"), P("Order")})
            .seal();
    return i;
}

ObjectRef RptGroupInfo::GetList(Text PropsString, Text& Filter, Text& Order) {
    check_session(PropsString);
    ReportStore store;
    // An order that is not accepted raises here, before any statement is prepared.
    std::string order = order_clause(
        Order, {"FRptGroupID", "FRptGroupNum", "FRptGroupName", "FCycleID", "FBaseRptStyle", "FUptDate"}, "FRptGroupID");
    return recordset(select(store, std::string("SELECT ") + kGroupColumns + " FROM RptGroup", Filter,
                            {"FRptGroupID"}, order));
}

const Interface<RptGroupUpdate>& RptGroupUpdate::interface() {
    static const Interface<RptGroupUpdate> i =
        Interface<RptGroupUpdate>("IRptGroupUpdate", iid(2))
            .method("DeleteForce", 1, &RptGroupUpdate::DeleteForce, {P("PropsString"), P("RptGroupID"), P("IsRecycled")})
            .method("Save", 2, &RptGroupUpdate::Save, {P("PropsString"), P("Bag")})
            .seal();
    return i;
}

bool RptGroupUpdate::DeleteForce(Text PropsString, int32_t& RptGroupID, bool& IsRecycled) {
    check_session(PropsString);
    ReportStore store;
    // The recycled copies and the deletion belong to one transaction, so a failure between them
    // does not leave the group deleted without its copy.
    return store.transaction([&] {
        RowSet g = store.query("SELECT FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle FROM RptGroup WHERE FRptGroupID = ?",
                               {RptGroupID});
        // An unknown id is answered with false and changes nothing.
        if (g.empty()) return false;
        if (IsRecycled) {
            // r is a view into g's rows, not a copy, and its positions follow the SELECT list
            // above.
            auto r = g[0];
            store.run("INSERT INTO DelSample(FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FDelTime) VALUES(?,?,?,?,?)",
                      {r[0], r[1], r[2], r[3], now()});
            // last_id() is read while the parameters are built, before this statement runs, so it
            // is the id of the DelSample row just inserted. Another insert between the two would
            // tie the contents to the wrong record.
            store.run("INSERT INTO DelSampleContent(FDelID, FRptType, FContentType, FRptContent) "
                      "SELECT ?, FRptType, FContentType, FRptContent FROM RptSample WHERE FRptGroupID = ?",
                      {static_cast<int32_t>(store.last_id()), RptGroupID});
        }
        store.run("DELETE FROM RptGroup WHERE FRptGroupID = ?", {RptGroupID});
        return true;
    });
}

int32_t RptGroupUpdate::Save(Text PropsString, ObjectRef& Bag) {
    check_session(PropsString);
    Text num = bag_text(Bag, u"FRptGroupNum");
    if (num.empty()) raise(err::InvalidCall, u"NuvCSReport", u"A report group needs a number (FRptGroupNum).");
    Text name = bag_text(Bag, u"FRptGroupName");
    if (name.empty()) name = num;
    // A bag without FCycleID gives 0, which is among the allowed cycles, so the field may be left
    // out.
    int32_t cycle = bag_long(Bag, u"FCycleID");
    if (cycle != 0 && cycle != 1 && cycle != 3 && cycle != 6 && cycle != 12)
        raise(err::InvalidCall, u"NuvCSReport",
              u"A report group's cycle (FCycleID) is 0, 1, 3, 6 or 12, not " + from_utf8(std::to_string(cycle)) + u".");
    int32_t style = bag_long(Bag, u"FBaseRptStyle");
    Variant module = bag_field(Bag, u"FIsModule");
    // Empty and Null are ruled out before to_bool sees the value; a bag without the flag saves a
    // group that is not a module.
    bool is_module = !module.is_empty() && !module.is_null() && to_bool(module);
    ReportStore store;
    return store.transaction([&] {
        // A known number updates its row in place, so the group keeps its FRptGroupID and the
        // samples and workbooks that refer to that id stay attached. Deleting and inserting again
        // would not promise that.
        store.run("INSERT INTO RptGroup(FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FIsModule, FUptDate) "
                  "VALUES(?,?,?,?,?,?) ON CONFLICT(FRptGroupNum) DO UPDATE SET FRptGroupName = excluded.FRptGroupName, "
                  "FCycleID = excluded.FCycleID, FBaseRptStyle = excluded.FBaseRptStyle, FIsModule = excluded.FIsModule, "
                  "FUptDate = excluded.FUptDate",
                  {num, name, cycle, style, is_module, now()});
        // Looked up by number because last_id() tells of inserts, and the upsert may have updated
        // instead. Within the transaction the row is there, so at(0, 0) finds it.
        return to_long(
            store.query("SELECT FRptGroupID FROM RptGroup WHERE FRptGroupNum = ?", {num}).at(0, 0));
    });
}

// ---- samples -------------------------------------------------------------------------------------

const Interface<RptSampleInfo>& RptSampleInfo::interface() {
    static const Interface<RptSampleInfo> i =
        Interface<RptSampleInfo>("IRptSampleInfo", iid(3))
            .method("GetList", 1, &RptSampleInfo::GetList, {P("PropsString"), P("Filter"), P("Order"), P("Flags").opt()})
            .method("GetDetail", 2, &RptSampleInfo::GetDetail, {P("PropsString"), P("Filter")})
            .seal();
    return i;
}

ObjectRef RptSampleInfo::GetList(Text PropsString, Text& Filter, Text& Order, int16_t& Flags) {
    check_session(PropsString);
    ReportStore store;
    // Nonzero Flags add the content columns, which may be large, to every row listed; they also
    // become names the filter can use.
    std::string sql = Flags != 0 ? "SELECT FRptGroupID, FRptType, FUptDate, FContentType, FRptContent FROM RptSample"
                                 : "SELECT FRptGroupID, FRptType, FUptDate FROM RptSample";
    // The fallback has two fields, so "FUptDate DESC" ends as " ORDER BY FUptDate DESC,
    // FRptGroupID, FRptType".
    std::string order = order_clause(Order, {"FRptGroupID", "FRptType", "FUptDate"}, "FRptGroupID, FRptType");
    return recordset(select(store, sql, Filter, {"FRptGroupID", "FRptType"}, order));
}

ObjectRef RptSampleInfo::GetDetail(Text PropsString, Text Filter) {
    check_session(PropsString);
    ReportStore store;
    RowSet rows = select(store, "SELECT FRptGroupID, FRptType, FUptDate, FContentType, FRptContent FROM RptSample", Filter,
                         {"FRptGroupID", "FRptType"}, " ORDER BY FRptGroupID, FRptType");
    // No match is answered with an empty reference, not an error. With several matches the lowest
    // group, and within it the lowest type, wins.
    if (rows.empty()) return ObjectRef();
    return ObjectRef(bag_of(rows, 0).get());
}

const Interface<RptSampleUpdate>& RptSampleUpdate::interface() {
    static const Interface<RptSampleUpdate> i =
        Interface<RptSampleUpdate>("IRptSampleUpdate", iid(4))
            .method("Save", 1, &RptSampleUpdate::Save, {P("PropsString"), P("Bag")})
            .seal();
    return i;
}

bool RptSampleUpdate::Save(Text PropsString, ObjectRef& Bag) {
    check_session(PropsString);
    int32_t group = bag_long(Bag, u"FRptGroupID");
    int32_t type = bag_long(Bag, u"FRptType");
    // Named, not bound: the transaction's lambda below captures them.
    std::pair<int32_t, Variant> encoded = ReportStore::encode_content(bag_field(Bag, u"FRptContent"));
    // The tag is stored in FContentType beside the content it was produced with; the two belong
    // together and are written by the same statement.
    const int32_t tag = encoded.first;
    const Variant& content = encoded.second;
    ReportStore store;
    store.transaction([&] {
        require_group(store, group);
        // Taken once, so the sample and its group carry the same update time.
        Date at = now();
        store.run("INSERT OR REPLACE INTO RptSample(FRptGroupID, FRptType, FContentType, FRptContent, FUptDate) "
                  "VALUES(?,?,?,?,?)",
                  {group, type, tag, content, at});
        // Saving a sample counts as a change of its group, which clients see in the FUptDate of
        // the group lists.
        store.run("UPDATE RptGroup SET FUptDate = ? WHERE FRptGroupID = ?", {at, group});
    });
    return true;
}

// ---- data workbooks ------------------------------------------------------------------------------

namespace {

// The content columns are left out, so a filter can run over many records without loading their
// workbooks. Rows come by rising FRptID, which makes row 0 the oldest id that matches, and FRptID
// is field 0 of each row; callers rely on both.
RowSet select_content(ReportStore& store, const Text& filter) {
    return select(store, std::string("SELECT ") + kContentColumns + " FROM RptContent", filter,
                  {"FRptGroupID", "FCurrencyID", "FRptType", "FRptID"}, " ORDER BY FRptID");
}

}  // namespace

const Interface<RptContentInfo>& RptContentInfo::interface() {
    static const Interface<RptContentInfo> i =
        Interface<RptContentInfo>("IRptContentInfo", iid(5))
            .method("IsExists", 1, &RptContentInfo::IsExists, {P("PropsString"), P("Filter")})
            .method("GetDetail", 2, &RptContentInfo::GetDetail, {P("PropsString"), P("Filter")})
            .method("GetList", 3, &RptContentInfo::GetList, {P("PropsString"), P("Filter")})
            .seal();
    return i;
}

bool RptContentInfo::IsExists(Text PropsString, Text& Filter) {
    check_session(PropsString);
    ReportStore store;
    return !select_content(store, Filter).empty();
}

ObjectRef RptContentInfo::GetDetail(Text PropsString, Text& Filter) {
    check_session(PropsString);
    ReportStore store;
    RowSet found = select_content(store, Filter);
    if (found.empty()) return ObjectRef();
    // Only now is the content read, and for a single record: the filter has already chosen the id,
    // found[0][0], from rows without content.
    RowSet rows = store.query((std::string("SELECT ") + kContentColumns +
                               ", FContentType, FRptContent FROM RptContent WHERE FRptID = ?")
                                  .c_str(),
                              {found[0][0]});
    return ObjectRef(bag_of(rows, 0).get());
}

ObjectRef RptContentInfo::GetList(Text PropsString, Text& Filter) {
    check_session(PropsString);
    ReportStore store;
    return recordset(select_content(store, Filter));
}

const Interface<RptContentUpdate>& RptContentUpdate::interface() {
    static const Interface<RptContentUpdate> i =
        Interface<RptContentUpdate>("IRptContentUpdate", iid(6))
            .method("Save", 1, &RptContentUpdate::Save, {P("PropsString"), P("Bag")})
            .seal();
    return i;
}

bool RptContentUpdate::Save(Text PropsString, ObjectRef& Bag) {
    check_session(PropsString);
    // 0 when the bag has no id, which sends the search for an earlier record to the key fields.
    int32_t id = bag_long(Bag, u"FRptID");
    int32_t group = bag_long(Bag, u"FRptGroupID");
    int32_t type = bag_long(Bag, u"FRptType");
    Text company = bag_text(Bag, u"FCompanyNum");
    int32_t currency = bag_long(Bag, u"FCurrencyID");
    int32_t year = bag_long(Bag, u"FYear");
    int32_t period = bag_long(Bag, u"FPeriod");
    Variant day_value = bag_field(Bag, u"FDay");
    Date day = day_value.is_empty() ? Date{} : to_date(day_value);
    // Named, not bound: the transaction's lambda below captures them.
    std::pair<int32_t, Variant> encoded = ReportStore::encode_content(bag_field(Bag, u"FRptContent"));
    const int32_t tag = encoded.first;
    const Variant& content = encoded.second;
    auto flag = [&](const char16_t* key) {
        Variant v = bag_field(Bag, key);
        return !v.is_empty() && !v.is_null() && to_bool(v);
    };
    // FIsAudit is not taken from the bag and stands in neither statement below, so an update
    // leaves the stored flag as it was; SetStatus is the way to change it.
    bool checked = flag(u"FIsChecked"), accepted = flag(u"FIsAccepted");
    ReportStore store;
    store.transaction([&] {
        require_group(store, group);
        // The record this one replaces: the same id, else the same group, type, company,
        // currency and period.
        RowSet same;
        // An id that is given but not found is no error: the search goes on by key fields, and if
        // that fails too the record is inserted without the bag's id.
        if (id > 0) same = store.query("SELECT FRptID FROM RptContent WHERE FRptID = ?", {id});
        // FDay is compared with IS because two NULLs are equal under IS but not under =. NOCASE
        // makes company "ab1" replace the record of "AB1", whose stored spelling then becomes
        // "ab1".
        if (same.empty())
            same = store.query("SELECT FRptID FROM RptContent WHERE FRptGroupID = ? AND FRptType = ? AND FCompanyNum = ? "
                               "COLLATE NOCASE AND FCurrencyID = ? AND FYear = ? AND FPeriod = ? AND FDay IS ?",
                               {group, type, company, currency, year, period, day});
        // One list serves both statements, so its order must match the twelve placeholders they
        // have in common.
        std::vector<Variant> values{group, type, company, currency, year, period, day, tag, content, checked, accepted, now()};
        if (same.empty()) {
            store.run("INSERT INTO RptContent(FRptGroupID, FRptType, FCompanyNum, FCurrencyID, FYear, FPeriod, FDay, "
                      "FContentType, FRptContent, FIsChecked, FIsAccepted, FUptDate) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                      values);
        } else {
            // The id comes last, for the WHERE that ends the UPDATE. The record is changed in
            // place and keeps its FRptID.
            values.push_back(same[0][0]);
            store.run("UPDATE RptContent SET FRptGroupID = ?, FRptType = ?, FCompanyNum = ?, FCurrencyID = ?, FYear = ?, "
                      "FPeriod = ?, FDay = ?, FContentType = ?, FRptContent = ?, FIsChecked = ?, FIsAccepted = ?, "
                      "FUptDate = ? WHERE FRptID = ?",
                      values);
        }
    });
    return true;
}

// ---- currencies ----------------------------------------------------------------------------------

const Interface<CurrencyInfo>& CurrencyInfo::interface() {
    // GetNameList and GetList are two names for one method, so a change to it shows under both.
    static const Interface<CurrencyInfo> i =
        Interface<CurrencyInfo>("ICurrencyInfo", iid(7))
            .method("GetNameList", 1, &CurrencyInfo::GetNameList, {P("PropsString"), P("Filter"), P("Order")})
            .method("GetList", 2, &CurrencyInfo::GetNameList, {P("PropsString"), P("Filter"), P("Order")})
            .seal();
    return i;
}

ObjectRef CurrencyInfo::GetNameList(Text PropsString, Text& Filter, Text& Order) {
    check_session(PropsString);
    ReportStore store;
    std::string order = order_clause(Order, {"FCurrencyID", "FNumber", "FName"}, "FCurrencyID");
    return recordset(select(store, "SELECT FCurrencyID, FNumber, FName FROM Currency", Filter, {"FCurrencyID"}, order));
}

const Interface<CurrencyUpdate>& CurrencyUpdate::interface() {
    static const Interface<CurrencyUpdate> i =
        Interface<CurrencyUpdate>("ICurrencyUpdate", iid(8))
            .method("Save", 1, &CurrencyUpdate::Save, {P("PropsString"), P("Bag")})
            .seal();
    return i;
}

int32_t CurrencyUpdate::Save(Text PropsString, ObjectRef& Bag) {
    check_session(PropsString);
    Text number = bag_text(Bag, u"FNumber");
    if (number.empty()) raise(err::InvalidCall, u"NuvCSSystem", u"A currency needs a number (FNumber).");
    Text name = bag_text(Bag, u"FName");
    // A currency saved without a name is named by its number, and saving a known number again
    // without a name overwrites the stored name in the same way.
    if (name.empty()) name = number;
    ReportStore store;
    return store.transaction([&] {
        // Updating in place keeps the FCurrencyID by which workbooks refer to the currency.
        store.run("INSERT INTO Currency(FNumber, FName) VALUES(?,?) ON CONFLICT(FNumber) DO UPDATE SET FName = excluded.FName",
                  {number, name});
        return to_long(store.query("SELECT FCurrencyID FROM Currency WHERE FNumber = ?", {number}).at(0, 0));
    });
}

// ---- retrieval -----------------------------------------------------------------------------------

const Interface<CsRetrieve>& CsRetrieve::interface() {
    static const Interface<CsRetrieve> i =
        Interface<CsRetrieve>("ICsRetrieve", iid(9))
            .method("ReadProfileValue", 1, &CsRetrieve::ReadProfileValue, {P("PropsString"), P("Key")})
            .method("GetExistRpt", 2, &CsRetrieve::GetExistRpt,
                    {P("PropsString"), P("Year"), P("Period"), P("Day"), P("CurrencyID"), P("List").out()})
            .method("GetDelCsSample", 3, &CsRetrieve::GetDelCsSample, {P("PropsString")})
            .method("GetDeleteCsRpt", 4, &CsRetrieve::GetDeleteCsRpt,
                    {P("PropsString"), P("RptGroupNum"), P("Year"), P("Month"), P("Day"), P("CurrencyNum"),
                     P("CompanyNum"), P("Qvs"), P("RptType").opt()})
            .method("CsDataStatusInfo", 5, &CsRetrieve::CsDataStatusInfo,
                    {P("PropsString"), P("Filter"), P("Field"), P("Info").out()})
            .seal();
    return i;
}

Text CsRetrieve::ReadProfileValue(Text PropsString, Text& Key) {
    check_session(PropsString);
    ReportStore store;
    RowSet r = store.query("SELECT FValue FROM Profile WHERE FKey = ?", {Key});
    // A key that was never written reads as an empty text, so a client cannot tell it from a key
    // stored with one.
    return r.empty() ? Text() : to_text(r[0][0]);
}

bool CsRetrieve::GetExistRpt(Text PropsString, int32_t& Year, int32_t& Period, Date& Day, int32_t& CurrencyID,
                             Variant& List) {
    check_session(PropsString);
    ReportStore store;
    // The currency goes first because its placeholder stands before those that period_condition
    // adds.
    std::vector<Variant> params{CurrencyID};
    // The aliases become the field names of the bags. DISTINCT folds the records of several
    // companies: three companies with type 1 in the same group give one entry.
    std::string sql =
        "SELECT DISTINCT g.FRptGroupID AS FRptGroupID, g.FRptGroupName AS FRptGroupName, g.FRptGroupNum AS FRptGroupNum, "
        "g.FCycleID AS FCycleID, g.FBaseRptStyle AS FBaseRptStyle, g.FUptDate AS FUptDate, c.FRptType AS FRptType "
        "FROM RptContent c JOIN RptGroup g ON g.FRptGroupID = c.FRptGroupID WHERE c.FCurrencyID = ?";
    sql += period_condition(Year, Period, Day, params, "c.");
    sql += " ORDER BY g.FRptGroupNum, c.FRptType";
    RowSet rows = store.query(sql.c_str(), params);
    Ref<ValueList> list(new ValueList);
    for (size_t r = 0; r < rows.size(); ++r) list->Add(Variant(ObjectRef(bag_of(rows, r).get())));
    // List is set even when nothing was found, to a list without entries; the method's result is
    // true either way, so clients have to look at the list.
    List = Variant(ObjectRef(list.get()));
    return true;
}

ObjectRef CsRetrieve::GetDelCsSample(Text PropsString) {
    check_session(PropsString);
    ReportStore store;
    return recordset(store.query(
        "SELECT FDelID, FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FDelTime FROM DelSample ORDER BY FDelID"));
}

bool CsRetrieve::GetDeleteCsRpt(Text PropsString, Text& RptGroupNum, int32_t& Year, int32_t& Month, Date& Day,
                                Text& CurrencyNum, Text& CompanyNum, Variant Qvs, int32_t& RptType) {
    check_session(PropsString);
    ReportStore store;
    // A report type of 0 is looked up as type 1. The four values follow the order of the
    // placeholders in the statement below.
    std::vector<Variant> params{RptGroupNum, CurrencyNum, CompanyNum, RptType == 0 ? 1 : RptType};
    std::string sql =
        "SELECT FDelID, FRptGroupNum, FRptType, FCompanyNum, FCurrencyNum, FYear, FPeriod, FDay, FDelTime, FContentType, "
        "FRptContent FROM DelRpt WHERE FRptGroupNum = ? AND FCurrencyNum = ? AND FCompanyNum = ? COLLATE NOCASE AND "
        "FRptType = ?";
    sql += period_condition(Year, Month, Day, params);
    // A report deleted more than once has several records here; the highest FDelID is the latest
    // deletion.
    sql += " ORDER BY FDelID DESC LIMIT 1";
    RowSet rows = store.query(sql.c_str(), params);
    // Without a match Qvs is left untouched.
    if (rows.empty()) return false;
    // The caller's workbook receives the deleted record when it is an object that takes fields.
    if (Qvs.is_object() && Qvs.object()) {
        // Fields are set by name through late binding, under the column names of the query,
        // content included. When Qvs is not an object the result is still true and tells only that
        // a deleted record exists.
        Object target(Qvs.object());
        for (size_t c = 0; c < rows.columns.size(); ++c)
            target.call(u"SetField", rows.columns[c], rows[0][c]);
    }
    return true;
}

bool CsRetrieve::CsDataStatusInfo(Text& PropsString, Text& Filter, Text& Field, Variant& Info) {
    check_session(PropsString);
    const char* field = status_field(Field);
    ReportStore store;
    RowSet rows = select_content(store, Filter);
    // An unknown flag name is answered with false here, where SetStatus raises; in both cases of
    // false, Info keeps what it held.
    if (!field || rows.empty()) return false;
    // column() gives -1 for a missing name, which the cast would turn into a huge index. It cannot
    // happen while all names in status_field also stand in kContentColumns, so the two lists must
    // be kept in step.
    Info = rows[0][static_cast<size_t>(rows.column(from_utf8(field)))];
    return true;
}

// ---- updates -------------------------------------------------------------------------------------

const Interface<CsUpdate>& CsUpdate::interface() {
    static const Interface<CsUpdate> i =
        Interface<CsUpdate>("ICsUpdate", iid(10))
            .method("DelOneCsRpt", 1, &CsUpdate::DelOneCsRpt,
                    {P("PropsString"), P("Year"), P("Period"), P("Day"), P("RptGroupID"), P("CurrencyID"), P("CompanyNum")})
            .method("SetStatus", 2, &CsUpdate::SetStatus, {P("PropsString"), P("Filter"), P("Field"), P("Value")})
            .method("WriteProfileValue", 3, &CsUpdate::WriteProfileValue, {P("PropsString"), P("Key"), P("Value")})
            .seal();
    return i;
}

int32_t CsUpdate::DelOneCsRpt(Text PropsString, int32_t& Year, int32_t& Period, Date& Day, int32_t& RptGroupID,
                              int32_t& CurrencyID, Text& CompanyNum) {
    check_session(PropsString);
    ReportStore store;
    return store.transaction([&] {
        // These three values match the placeholders of the condition below, and period_condition
        // appends its own after them; both statements use the result.
        std::vector<Variant> params{RptGroupID, CurrencyID, CompanyNum};
        std::string where = " WHERE c.FRptGroupID = ? AND c.FCurrencyID = ? AND c.FCompanyNum = ? COLLATE NOCASE";
        where += period_condition(Year, Period, Day, params, "c.");
        // The LEFT JOIN keeps a record whose currency is no longer listed and stores an empty
        // currency number for it; a plain JOIN would drop it from the copy. This has to run before
        // the deletion, since it reads the rows that are about to go.
        store.run(("INSERT INTO DelRpt(FRptGroupNum, FRptType, FCompanyNum, FCurrencyNum, FYear, FPeriod, FDay, FContentType, "
                   "FRptContent, FDelTime) SELECT g.FRptGroupNum, c.FRptType, c.FCompanyNum, COALESCE(k.FNumber, ''), c.FYear, "
                   "c.FPeriod, c.FDay, c.FContentType, c.FRptContent, ? FROM RptContent c JOIN RptGroup g ON "
                   "g.FRptGroupID = c.FRptGroupID LEFT JOIN Currency k ON k.FCurrencyID = c.FCurrencyID" +
                   where)
                      .c_str(),
                  [&] {
                      // The deletion time is a placeholder in the SELECT list, ahead of the
                      // condition, so it must be bound first. It goes into a separate list because
                      // the DELETE below binds params without it.
                      std::vector<Variant> all{now()};
                      all.insert(all.end(), params.begin(), params.end());
                      return all;
                  }());
        // The subselect gives the table the alias c, so the same condition picks the rows copied
        // and the rows deleted. The report type is not part of it: a group with types 1 and 2 for
        // that company, currency and period loses both, and the result is 2.
        return static_cast<int32_t>(store.run(
            ("DELETE FROM RptContent WHERE FRptID IN (SELECT c.FRptID FROM RptContent c" + where + ")").c_str(), params));
    });
}

int32_t CsUpdate::SetStatus(Text PropsString, Text& Filter, Text& Field, bool Value) {
    check_session(PropsString);
    const char* field = status_field(Field);
    if (!field)
        raise(err::InvalidCall, u"NuvCSReport",
              u"The status flags are FIsChecked, FIsAccepted and FIsAudit, not \"" + Field + u"\".");
    ReportStore store;
    // The records are chosen and changed in one transaction, so the flag is set on what the filter
    // found or on nothing.
    return store.transaction([&] {
        RowSet rows = select_content(store, Filter);
        std::string sql = std::string("UPDATE RptContent SET ") + field + " = ? WHERE FRptID = ?";
        // Field 0 is FRptID, the first of kContentColumns. FUptDate is not touched by a change of
        // status.
        for (size_t r = 0; r < rows.size(); ++r) store.run(sql.c_str(), {Value, rows[r][0]});
        // The number of records the filter found, including those whose flag already had this
        // value.
        return static_cast<int32_t>(rows.size());
    });
}

void CsUpdate::WriteProfileValue(Text PropsString, Text& Key, Text& Value) {
    check_session(PropsString);
    ReportStore store;
    store.run("INSERT INTO Profile(FKey, FValue) VALUES(?,?) ON CONFLICT(FKey) DO UPDATE SET FValue = excluded.FValue",
              {Key, Value});
}

}  // namespace tallyra::host
