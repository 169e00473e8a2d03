#include "consolidation/cs_rpt.hpp"

#include <algorithm>

#include "frame/class_ids.hpp"
#include "frame/edition.hpp"
#include "frame/host_bridge.hpp"
#include "frame/records.hpp"
#include "frame/trap.hpp"
#include "tallyra/client.hpp"

namespace tallyra {

using frame::trapped;

namespace {

constexpr bool kCompat = frame::kEdition == frame::Edition::Compat;
// The methods' dispatch ids run in interface order from here.
constexpr DispId kFirstId = kCompat ? 0x6003000D : 0x60030037;

}  // namespace

const Interface<CsRpt>& CsRpt::interface() {
    static const Interface<CsRpt> i = [] {
        Interface<CsRpt> f("_CsRpt", frame::ids::iid(frame::ids::kCsRpt));
        DispId id = kFirstId;
        f.method("GetExistCsRpt", id++, &CsRpt::GetExistCsRpt,
                 {P("lYear"), P("lPeriod"), P("dDay"), P("lCurrencyID"), P("udtExistRptList").out()});
        f.method("DelCsSample", id++, &CsRpt::DelCsSample, {P("lRptGroupID"), P("IsRecycled")});
        f.method("DelOneCsRpt", id++, &CsRpt::DelOneCsRpt,
                 {P("lYear"), P("lPeriod"), P("dDay"), P("lngRptGroupID"), P("lngCurrencyID"), P("sCompanyNum")});
        f.method("ReadProfileValue", id++, &CsRpt::ReadProfileValue, {P("sKey")});
        // The compatibility edition's seven methods that take lRptType do not publish it: the report
        // type is 1 there.
        auto rpt_type = [] { return P("lRptType").def(1).fixed_if(kCompat); };
        f.method("GetCsSampleQvs", id++, &CsRpt::GetCsSampleQvs, {P("lRptGroupID"), rpt_type()});
        f.method("SaveCsSampleQvs", id++, &CsRpt::SaveCsSampleQvs,
                 {P("lRptGroupID"), P("varRptContent"), rpt_type()});
        f.method("IsExistsCsDataQvs", id++, &CsRpt::IsExistsCsDataQvs,
                 {P("lngRptGroupID"), P("lngCurrencyID"), P("sCompanyNum"), P("lYear"), P("lPeriod"),
                  P("dDay"), rpt_type()});
        f.method("GetCsDataQvs", id++, &CsRpt::GetCsDataQvs,
                 {P("lngRptGroupID"), P("lngCurrencyID"), P("sCompanyNum"), P("lYear"), P("lPeriod"),
                  P("dDay"), rpt_type()});
        f.returns("ValueBag");
        f.method("GetDeleteCsRpt", id++, &CsRpt::GetDeleteCsRpt,
                 {P("sRptGroupNum"), P("lYear"), P("lMonth"), P("dDay"), P("sCurrencyNum"), P("sCompanyNum"),
                  P("vQvs"), rpt_type()});
        f.method("SaveCsDataQvs", id++, &CsRpt::SaveCsDataQvs,
                 {P("lRptID"), P("lngRptGroupID"), P("strCompanyNum"), P("lCurrencyID"), P("lCurYear"),
                  P("lCurPeriod"), P("dCurDay"), P("qvsContent"), rpt_type()});
        f.method("GetLocalRptList", id++, &CsRpt::GetLocalRptList, {P("udtRptList").out()});
        f.method("GetLocalCurrencyInfo", id++, &CsRpt::GetLocalCurrencyInfo, {P("udtCurrencyInfo").out()});
        f.method("GetDelCsRptSampleList", id++, &CsRpt::GetDelCsRptSampleList, {P("udtRptList").out()});
        f.method("CsReportStatusInfo", id++, &CsRpt::CsReportStatusInfo,
                 {P("lngGroupID"), P("lngCurrencyID"), P("sCompanyNum"), P("lYear"), P("lPeriod"), P("dDay"),
                  P("sField"), P("varInfo").out(), rpt_type()});
        f.seal();
        return f;
    }();
    return i;
}

namespace {

constexpr const char16_t* kRptGroupInfo = u"NuvCSReport.RptGroupInfo";
constexpr const char16_t* kRptGroupUpdate = u"NuvCSReport.RptGroupUpdate";
constexpr const char16_t* kRptSampleInfo = u"NuvCSReport.RptSampleInfo";
constexpr const char16_t* kRptSampleUpdate = u"NuvCSReport.RptSampleUpdate";
constexpr const char16_t* kRptContentInfo = u"NuvCSReport.RptContentInfo";
constexpr const char16_t* kRptContentUpdate = u"NuvCSReport.RptContentUpdate";
constexpr const char16_t* kCurrencyInfo = u"NuvCSSystem.CurrencyInfo";
constexpr const char16_t* kCsRetrieve = u"Cortaln.CsRetrieve";
constexpr const char16_t* kCsUpdate = u"Cortaln.CsUpdate";

// Failures of the reporting methods go to the host's error reporter; the compatibility edition
// shows them as a message box with the caption instead.
constexpr const char16_t* kCaption = u"霁岚软件";
template <class R, class F>
R report_failure(const char16_t* member, const char16_t* caption, R failure_value, F&& f) noexcept {
    if constexpr (kCompat) {
        (void)member;
        try {
            return std::forward<F>(f)();
        } catch (...) {
            frame::show_trapped(caption);
            return failure_value;
        }
    } else {
        (void)caption;
        return frame::reported(member, std::move(failure_value), std::forward<F>(f));
    }
}

// The report type as the saved bags carry it: a Long, or the 16-bit 1 of the compatibility edition.
Variant stored_type(int32_t type) {
    if constexpr (kCompat) return Variant(int16_t{1});
    return Variant(type == 0 ? 1 : type);
}

// An omitted report type is 1 by its default; 0 means 1 too.
int32_t report_type(int32_t t) {
    return t == 0 ? 1 : t;
}

Text number_text(int32_t n) {
    return from_utf8(std::to_string(n));
}

// A text placed between apostrophes in a filter, an apostrophe inside it doubled so that the
// text ends where the server is told it ends.
Text quoted(const Text& t) {
    Text out;
    out.reserve(t.size());
    for (char16_t c : t) {
        out += c;
        if (c == u'\'') out += u'\'';
    }
    return out;
}

// One call of a report-server member: the component is created, PropsString read, the member
// called with PropsString and then args, and the component released. args keeps what the member
// wrote back into by-reference arguments.
Variant server_call(const char16_t* progid, const char16_t* member, std::vector<Variant>& args) {
    Object server = Object::create(progid);
    args.insert(args.begin(), Variant(frame::GetPropsString()));
    return server.invoke(member, InvokeKind::Method, args);
}
Variant server_call(const char16_t* progid, const char16_t* member, std::vector<Variant>&& args) {
    return server_call(progid, member, args);
}

// Records of a recordset read in one call (an ADO recordset's GetRows) from its current record:
// count records, or all that remain when count is -1, of the fields named, which the recordset
// then has moved past. Fewer records than asked for raise 3021, as reading a field past the last
// record would; an answer that is not a table of the fields named raises 13.
class RecordRows {
  public:
    RecordRows(const Object& rs, std::initializer_list<const char16_t*> names, int32_t count = -1)
        : width_(names.size()) {
        Array fields = Array::vector(VarType::Variant, 0, static_cast<int32_t>(width_) - 1);
        size_t f = 0;
        for (const char16_t* name : names) fields.elements()[f++] = Variant(name);
        Variant rows = rs.call(u"GetRows", count, Variant::missing(), std::move(fields));
        if (!rows.is_array() || rows.array().element_type() != VarType::Variant || rows.array().dims() != 2 ||
            rows.array().bounds()[0].count != static_cast<int32_t>(width_))
            raise(err::TypeMismatch);
        values_ = std::move(rows.array());
        rows_ = values_.bounds()[1].count;
        if (count >= 0 && rows_ < count)
            raise(3021, u"", u"Either BOF or EOF is True, or the current record has been deleted.");
    }
    int32_t size() const { return rows_; }
    // The i-th field named of record r (from 0), to be taken over.
    Variant&& at(int32_t r, size_t i) {
        return std::move(values_.elements()[static_cast<size_t>(r) * width_ + i]);
    }

  private:
    size_t width_;
    Array values_;
    int32_t rows_ = 0;
};

bool at_end(const Object& rs) {
    return to_bool(rs.get(u"EOF"));
}
bool empty_recordset(const Object& rs) {
    return at_end(rs) && to_bool(rs.get(u"BOF"));
}

// The record count of a recordset the method walks; an undetermined count (-1) cannot size it.
int32_t record_count(const Object& rs) {
    int32_t n = to_long(rs.get(u"RecordCount"));
    if (n < 0) raise(err::SubscriptOutOfRange);
    return n;
}

// A new bag of the host's foundation library, made by its class identity.
Object new_bag() {
    return Object(create_instance(Guid::parse(frame::ids::kValueBagClsid)));
}

}  // namespace

// ---- the period filter ---------------------------------------------------------------------------

Text CsRpt::BuildCsDataFilter(FragmentSet set, int32_t group, int32_t currency, const Text& company, int32_t year,
                              int32_t period, Date day, int32_t type) {
    struct Fragments {
        const char16_t *currency, *type, *company;
    };
    static constexpr Fragments kSets[] = {
        {u" and FCurrencyID=", u" and FRptType = ", u" and FCompanyNum='"},
        {u"  and FCurrencyID=", u" and FRptType= ", u" and FCompanyNum='"},
        {u" AND FCurrencyID=", u" AND FRptType=", u" AND FCompanyNum='"},
    };
    const Fragments& f = kSets[static_cast<int>(set)];
    if constexpr (kCompat) {
        // Report type 1 always, no cycle lookup; the status filter keeps its own period form.
        (void)type;
        Text text = u" FRptGroupID=" + number_text(group) + f.currency + number_text(currency) +
                    (set == FragmentSet::Status ? u" AND FRptType=1 AND FCompanyNum='" : u" and FRptType=1 and FCompanyNum='") +
                    quoted(company) + u"'";
        Text day_text = quoted(to_text(Variant(day)));
        if (set == FragmentSet::Status)
            return year <= 0 ? text + u" And FYear=-100 And FPeriod=-100 And FDay='" + day_text + u"'"
                             : text + u" And FYear=" + number_text(year) + u" And FPeriod=" + number_text(period) + u" ";
        if (year < 0 && period < 0) return text + u" AND FYear < 0 AND FPeriod <0 AND FDay='" + day_text + u"'";
        return text + u" AND FYear=" + number_text(year) + u" AND  FPeriod=" + number_text(period);
    }
    type = report_type(type);
    int32_t cycle = 0;
    if (type == 5) {
        std::vector<Variant> args{Variant(u" FRptGroupID = " + number_text(group)), Variant(Text())};
        Object groups(server_call(kRptGroupInfo, u"GetList", args));
        if (to_long(groups.get(u"RecordCount")) > 0)
            cycle = to_long(Object(groups.get(u"Fields", u"FCycleID")).get(u"Value"));
    }
    Text text = u" FRptGroupID=" + number_text(group) + f.currency + number_text(currency) + f.type +
                number_text(type) + f.company + quoted(company) + u"'";
    if (type != 5 && (year >= 0 || period >= 0))
        return text + u" AND FYear=" + number_text(year) + u" AND  FPeriod=" + number_text(period);
    if (type == 5 && cycle != 0) {
        DateParts d = split_date(day);
        text += u" And Datepart(Year,FDay)='" + number_text(d.year) + u"'";
        switch (cycle) {
            case 1:
                return text + u" And Datepart(Month,FDay)='" + number_text(d.month) + u"'";
            case 3:
                return text + u" And (Datepart(Month,FDay) -1 )/3 ='" + number_text((d.month - 1) / 3) + u"'";
            case 6:
                return text + u" And (Datepart(Month,FDay) -1 )/6 ='" + number_text((d.month - 1) / 6) + u"'";
            default:
                return text;
        }
    }
    // The day in the run time's own text form, yyyy-mm-dd (with hh:mm:ss when it has a time of
    // day), which the server reads back as the same day.
    return text + u" AND FYear < 0 AND FPeriod <0 AND FDay='" + quoted(to_text(Variant(day))) + u"'";
}

// ---- the catalogue -------------------------------------------------------------------------------

bool CsRpt::GetLocalRptList(Array& udtRptList) {
    return report_failure(u"CsRpt.GetLocalRptList", u"系统提示", false, [&] {
        Object groups(server_call(kRptGroupInfo, u"GetList", {Variant(Text()), Variant(u"FRptGroupNum")}));
        // The compatibility edition's records have no sample flags, and it asks for no samples.
        Object samples = kCompat ? Object() : Object(server_call(kRptSampleInfo, u"GetList",
                                                                 {Variant(u" (FRptType =1 Or FRptType =5)"), Variant(Text()),
                                                                  Variant(int16_t{0})}));
        if (empty_recordset(groups)) return false;
        // The samples of every group in one read, as (group, type) in group order; a group's samples
        // keep the recordset's order, so the first of them is the recordset's first.
        std::vector<std::pair<int32_t, int32_t>> samples_of;
        if (!kCompat && !empty_recordset(samples)) {
            samples.call(u"MoveFirst");
            RecordRows s(samples, {u"FRptGroupID", u"FRptType"});
            samples_of.reserve(static_cast<size_t>(s.size()));
            for (int32_t k = 0; k < s.size(); ++k)
                samples_of.emplace_back(to_long(s.at(k, 0)), to_long(s.at(k, 1)));
            auto by_group = [](const auto& a, const auto& b) { return a.first < b.first; };
            if (!std::is_sorted(samples_of.begin(), samples_of.end(), by_group))
                std::stable_sort(samples_of.begin(), samples_of.end(), by_group);
        }
        int32_t n = record_count(groups);
        const RecordTypeRef& type = frame::TRptGroup();
        std::vector<Variant> list;
        list.reserve(static_cast<size_t>(n));
        try {
            groups.call(u"MoveFirst");
            RecordRows g(groups,
                         {u"FRptGroupID", u"FRptGroupNum", u"FRptGroupName", u"FCycleID", u"FBaseRptStyle",
                          u"FIsModule", u"FUptDate"},
                         n);
            for (int32_t i = 0; i < n; ++i) {
                int32_t id = to_long(g.at(i, 0));
                std::vector<Variant> r;
                r.reserve(type->fields().size());
                r.emplace_back(id);
                r.emplace_back(to_text(g.at(i, 1)));
                r.emplace_back(to_text(g.at(i, 2)));
                r.emplace_back(to_long(g.at(i, 3)));
                r.emplace_back(to_long(g.at(i, 4)));
                r.emplace_back(to_bool(g.at(i, 5)));
                r.emplace_back(to_date(g.at(i, 6)));
                if constexpr (!kCompat) {
                    // One sample gives the flag of its type; two give both; more (or none) give neither.
                    bool single = false, elim = false;
                    auto [from, to] =
                        std::equal_range(samples_of.begin(), samples_of.end(), std::pair{id, 0},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
                    if (to - from == 1) {
                        single = from->second == 1;
                        elim = from->second == 5;
                    } else if (to - from == 2) {
                        single = elim = true;
                    }
                    r.emplace_back(Text());  // the report-type label is not listed
                    r.emplace_back(single);
                    r.emplace_back(elim);
                }
                list.emplace_back(Record(type, std::move(r)));
            }
        } catch (...) {
            // As if the array had been re-dimensioned first and filled record by record: the
            // records read so far, zero ones after them.
            while (list.size() < static_cast<size_t>(n)) list.emplace_back(Record(type));
            udtRptList = Array::vector(VarType::Record, 0, std::move(list), type);
            throw;
        }
        udtRptList = Array::vector(VarType::Record, 0, std::move(list), type);
        return true;
    });
}

bool CsRpt::GetExistCsRpt(int32_t lYear, int32_t lPeriod, Date dDay, int32_t lCurrencyID, Array& udtExistRptList) {
    return report_failure(u"CsRpt.GetExistCsRpt", kCaption, false, [&] {
        std::vector<Variant> args{Variant(lYear), Variant(lPeriod), Variant(dDay), Variant(lCurrencyID),
                                  Variant(ObjectRef())};
        if (!to_bool(server_call(kCsRetrieve, u"GetExistRpt", args))) return true;
        Object list(args.back());
        int32_t first = to_long(list.get(u"FirstIndex")), last = to_long(list.get(u"LastIndex"));
        if (last < first) return false;
        udtExistRptList = Array::vector(VarType::Record, first, last, frame::TRptGroup());
        for (int32_t i = first; i <= last; ++i) {
            std::vector<Variant> index{Variant(i)};
            Object item(list.invoke(kDispIdValue, InvokeKind::PropertyGet, index));
            auto value = [&](const char16_t* name) {
                std::vector<Variant> key{Variant(name)};
                return item.invoke(kDispIdValue, InvokeKind::PropertyGet, key);
            };
            Record r(frame::TRptGroup());
            r.set(0, to_long(value(u"FRptGroupID")));
            r.set(2, to_text(value(u"FRptGroupName")));
            r.set(1, to_text(value(u"FRptGroupNum")));
            r.set(3, to_long(value(u"FCycleID")));
            r.set(4, to_long(value(u"FBaseRptStyle")));
            r.set(6, to_date(value(u"FUptDate")));
            if constexpr (!kCompat) {
                Variant type = value(u"FRptType");
                bool single = !type.is_null() && to_double(type) == 1;
                r.set(7, frame::TranslateText(single ? u"个别报表" : u"抵销报表"));
            }
            udtExistRptList.set({i}, Variant(std::move(r)));
        }
        return true;
    });
}

bool CsRpt::GetDelCsRptSampleList(Array& udtRptList) {
    return report_failure(u"CsRpt.GetDelCsRptSampleList", kCaption, false, [&] {
        Object deleted(server_call(kCsRetrieve, u"GetDelCsSample", {}));
        int32_t k = to_long(deleted.get(u"RecordCount"));
        int32_t u = udtRptList.ubound(1);  // an array never dimensioned raises 9 here
        if (k <= 0) return false;
        udtRptList.redim({Bound{0, u + k + 1}}, true);
        deleted.call(u"MoveFirst");
        k = to_long(deleted.get(u"RecordCount"));
        RecordRows d(deleted, {u"FRptGroupNum", u"FRptGroupName", u"FCycleID", u"FBaseRptStyle"}, k);
        for (int32_t j = 1; j <= k; ++j) {
            // Set whole: the caller's array decides whether it takes the record.
            Record r(frame::TRptGroup());
            r.set(0, int32_t{0});
            r.set(1, to_text(d.at(j - 1, 0)));
            r.set(2, to_text(d.at(j - 1, 1)));
            r.set(3, to_long(d.at(j - 1, 2)));
            r.set(4, to_long(d.at(j - 1, 3)));
            r.set(5, false);
            udtRptList.set({u + j}, Variant(std::move(r)));
        }
        return true;
    });
}

bool CsRpt::GetLocalCurrencyInfo(Array& udtCurrencyInfo) {
    return report_failure(u"CsRpt.GetLocalCurrencyInfo", kCaption, false, [&] {
        // The compatibility edition asks for every currency, the one numbered "*" included.
        Object rs(kCompat ? server_call(kCurrencyInfo, u"GetList", {Variant(Text()), Variant(u"FCurrencyID")})
                          : server_call(kCurrencyInfo, u"GetNameList", {Variant(u" FNumber<>'*' "), Variant(u"FCurrencyID")}));
        if (empty_recordset(rs)) return false;
        int32_t n = record_count(rs);
        udtCurrencyInfo = Array::vector(VarType::Record, 0, n - 1, frame::TCsCurrency());
        rs.call(u"MoveFirst");
        RecordRows c(rs, {u"FCurrencyID", u"FNumber", u"FName"}, n);
        auto list = udtCurrencyInfo.elements();
        for (int32_t i = 0; i < n; ++i) {
            Record& r = list[static_cast<size_t>(i)].record();
            r.set(0, to_long(c.at(i, 0)));
            r.set(1, to_text(c.at(i, 1)));
            r.set(2, to_text(c.at(i, 2)));
        }
        return true;
    });
}

Text CsRpt::ReadProfileValue(Text sKey) {
    return report_failure(u"CsRpt.ReadProfileValue", kCaption, Text(), [&] {
        return to_text(server_call(kCsRetrieve, u"ReadProfileValue", {Variant(sKey)}));
    });
}

// ---- samples and data workbooks ------------------------------------------------------------------

Variant CsRpt::GetCsSampleQvs(int32_t& lRptGroupID, int32_t lRptType) {
    return report_failure(u"CsRpt.GetCsSampleQvs", kCaption, Variant(), [&] {
        if constexpr (kCompat) {
            // The bag's plain keyed read, with no test for a missing bag: no sample is a failure.
            Variant bag = server_call(kRptSampleInfo, u"GetDetail", {Variant(u" FRptGroupID=" + number_text(lRptGroupID))});
            std::vector<Variant> key{Variant(u"FRptContent")};
            return Object(bag).invoke(kDispIdValue, InvokeKind::PropertyGet, key);
        }
        Text filter =
            u" FRptGroupID=" + number_text(lRptGroupID) + u" And FRptType =" + number_text(report_type(lRptType));
        Variant bag = server_call(kRptSampleInfo, u"GetDetail", {Variant(std::move(filter))});
        if (!bag.is_object() || !bag.object()) return Variant();
        return Object(bag).call(u"GetField", u"FRptContent");
    });
}

bool CsRpt::SaveCsSampleQvs(int32_t lRptGroupID, Variant varRptContent, int32_t lRptType) {
    return report_failure(u"CsRpt.SaveCsSampleQvs", kCaption, false, [&] {
        Object bag = new_bag();
        bag.call(u"SetField", u"FRptGroupID", lRptGroupID);
        bag.call(u"SetField", u"FRptType", stored_type(lRptType));
        bag.call(u"SetField", u"FRptContent", varRptContent);
        return to_bool(server_call(kRptSampleUpdate, u"Save", {Variant(bag)}));
    });
}

bool CsRpt::IsExistsCsDataQvs(int32_t lngRptGroupID, int32_t& lngCurrencyID, Text sCompanyNum, int32_t lYear,
                              int32_t lPeriod, Date dDay, int32_t lRptType) {
    return report_failure(u"CsRpt.IsExistsCsDataQvs", kCaption, false, [&] {
        Text filter = BuildCsDataFilter(FragmentSet::Exists, lngRptGroupID, lngCurrencyID, sCompanyNum, lYear, lPeriod,
                                        dDay, lRptType);
        return to_bool(server_call(kRptContentInfo, u"IsExists", {Variant(std::move(filter))}));
    });
}

ObjectRef CsRpt::GetCsDataQvs(int32_t lngRptGroupID, int32_t& lngCurrencyID, Text sCompanyNum, int32_t lYear,
                              int32_t lPeriod, Date dDay, int32_t lRptType) {
    return report_failure(u"CsRpt.GetCsDataQvs", kCaption, ObjectRef(), [&] {
        Text filter = BuildCsDataFilter(FragmentSet::Detail, lngRptGroupID, lngCurrencyID, sCompanyNum, lYear, lPeriod,
                                        dDay, lRptType);
        Variant answer = server_call(kRptContentInfo, u"GetDetail", {Variant(std::move(filter))});
        if (answer.is_empty() || (answer.is_object() && !answer.object())) return ObjectRef();
        Object bag(answer);  // anything but an object raises 13
        // The result is typed as a bag: an object that is none is refused here, not by the client.
        bag.id_of(u"GetField");
        bag.id_of(u"SetField");
        return bag.ref();
    });
}

bool CsRpt::SaveCsDataQvs(int32_t lRptID, int32_t lngRptGroupID, Text strCompanyNum, int32_t lCurrencyID,
                          int32_t lCurYear, int32_t lCurPeriod, Date dCurDay, Variant qvsContent, int32_t lRptType) {
    return report_failure(u"CsRpt.SaveCsDataQvs", kCaption, false, [&] {
        Object bag = new_bag();
        bag.call(u"SetField", u"FRptID", lRptID);
        bag.call(u"SetField", u"FRptGroupID", lngRptGroupID);
        bag.call(u"SetField", u"FRptType", stored_type(lRptType));
        bag.call(u"SetField", u"FCompanyNum", strCompanyNum);
        bag.call(u"SetField", u"FCurrencyID", lCurrencyID);
        bag.call(u"SetField", u"FYear", lCurYear);
        bag.call(u"SetField", u"FPeriod", lCurPeriod);
        bag.call(u"SetField", u"FDay", dCurDay);
        bag.call(u"SetField", u"FRptContent", qvsContent);
        // Every save hands the workbook over as neither checked nor accepted.
        bag.call(u"SetField", u"FIsChecked", false);
        bag.call(u"SetField", u"FIsAccepted", false);
        return to_bool(server_call(kRptContentUpdate, u"Save", {Variant(bag)}));
    });
}

bool CsRpt::GetDeleteCsRpt(Text sRptGroupNum, int32_t lYear, int32_t lMonth, Date dDay, Text sCurrencyNum,
                           Text sCompanyNum, Variant& vQvs, int32_t lRptType) {
    return trapped(u"CsRpt.GetDeleteCsRpt", false, [&] {
        // vQvs goes by value: the server gets its content (an object stays the same object).
        std::vector<Variant> args{Variant(sRptGroupNum), Variant(lYear),       Variant(lMonth), Variant(dDay),
                                  Variant(sCurrencyNum), Variant(sCompanyNum), vQvs};
        if constexpr (!kCompat) args.emplace_back(report_type(lRptType));  // eight arguments before
        return to_bool(server_call(kCsRetrieve, u"GetDeleteCsRpt", args));
    });
}

bool CsRpt::DelOneCsRpt(int32_t lYear, int32_t lPeriod, Date dDay, int32_t lngRptGroupID, int32_t lngCurrencyID,
                        Text sCompanyNum) {
    return report_failure(u"CsRpt.DelOneCsRpt", kCaption, false, [&] {
        server_call(kCsUpdate, u"DelOneCsRpt",
                    {Variant(lYear), Variant(lPeriod), Variant(dDay), Variant(lngRptGroupID), Variant(lngCurrencyID),
                     Variant(sCompanyNum)});
        return true;
    });
}

bool CsRpt::DelCsSample(int32_t lRptGroupID, bool IsRecycled) {
    return trapped(u"CsRpt.DelCsSample", false, [&] {
        return to_bool(server_call(kRptGroupUpdate, u"DeleteForce", {Variant(lRptGroupID), Variant(IsRecycled)}));
    });
}

bool CsRpt::CsReportStatusInfo(int32_t lngGroupID, int32_t lngCurrencyID, Text sCompanyNum, int32_t lYear,
                               int32_t lPeriod, Date dDay, Text sField, Variant& varInfo, int32_t lRptType) {
    return trapped(u"CsRpt.CsReportStatusInfo", false, [&] {
        int32_t type = report_type(lRptType);
        Text props = frame::GetPropsString();
        Text filter = BuildCsDataFilter(FragmentSet::Status, lngGroupID, lngCurrencyID, sCompanyNum, lYear, lPeriod,
                                        dDay, type);
        Text upper = sField;
        for (auto& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        // The compatibility edition knows no audit flag: "ISAUDIT" sends the empty name too.
        Text name = upper == u"ISCHECKED"                ? u"FIsChecked"
                    : upper == u"ISACCEPTED"             ? u"FIsAccepted"
                    : upper == u"ISAUDIT" && !kCompat ? u"FIsAudit"
                                                         : Text();
        Object server = Object::create(kCsRetrieve);
        std::vector<Variant> args{Variant(props), Variant(filter), Variant(name), Variant()};
        Variant answer = server.invoke(u"CsDataStatusInfo", InvokeKind::Method, args);
        if (answer.is_null() || !to_bool(answer)) return false;
        varInfo = args[3];
        return true;
    });
}

}  // namespace tallyra
