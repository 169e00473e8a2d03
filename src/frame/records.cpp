/*
 * Describes to the type library the records and enumerations of this component. Each record
 * function declares its type on the first call and answers with a reference to that same object
 * from then on, so its callers share one declaration. The enumerations are built anew on each call
 * instead, the report rights from the shared table of right bits and the others from the literals
 * below.
 */
#include "frame/records.hpp"

#include "frame/edition.hpp"

#include "tallyra/rights.hpp"

namespace tallyra::frame {

const RecordTypeRef& T_Target() {
    // A local static is initialised once even if several threads make the first call together, and
    // the reference stays valid after the return.
    static const RecordTypeRef r = declare_record(u"T_Target", {{u"lID", VarType::Long},
                                                                {u"sName", VarType::String},
                                                                {u"lGroupID", VarType::Long},
                                                                {u"sRForm", VarType::String},
                                                                {u"sPForm", VarType::String}});
    return r;
}

// The order differs from the columns of rtRptDetail, where FPage is last and FRptID has no field
// here: match by name, not by position.
const RecordTypeRef& T_Detail() {
    static const RecordTypeRef r = declare_record(u"T_Detail", {{u"lPage", VarType::Long},
                                                                {u"lCompanyID", VarType::Long},
                                                                {u"lRptGroupID", VarType::Long},
                                                                {u"lYear", VarType::Long},
                                                                {u"lPeriod", VarType::Long}});
    return r;
}

const RecordTypeRef& TRptGroup() {
    // The lambda lets the field list depend on the edition while the static is still initialised
    // in one go. The extra fields go in at the end, so the first seven keep their places in both
    // editions.
    static const RecordTypeRef r = [] {
        std::vector<RecordField> fields{{u"lngRptGroupID", VarType::Long},   {u"sRptGroupNum", VarType::String},
                                        {u"sRptGroupName", VarType::String}, {u"lngCycleID", VarType::Long},
                                        {u"lngBaseRptStyle", VarType::Long}, {u"blnIsModule", VarType::Boolean},
                                        {u"dateUptDate", VarType::Date}};
        // The report-type label and the two sample flags came with the current edition.
        if constexpr (kEdition == Edition::Current)
            fields.insert(fields.end(), {{u"sRptType", VarType::String},
                                         {u"bIsExistSingle", VarType::Boolean},
                                         {u"bIsExistElim", VarType::Boolean}});
        return declare_record(u"TRptGroup", std::move(fields));
    }();
    return r;
}

const RecordTypeRef& TCsCurrency() {
    static const RecordTypeRef r = declare_record(u"TCsCurrency", {{u"lngCurrencyID", VarType::Long},
                                                                   {u"sCurrencyNum", VarType::String},
                                                                   {u"sCurrencyName", VarType::String}});
    return r;
}

namespace {
EnumInfo report_rights() {
    EnumInfo e{u"rptRights", {}};
    // Names and values both come from the table, so a bit added there shows up here with the
    // prefix rpt and needs no second entry.
    for (const auto& bit : rights::kReportBits)
        e.members.emplace_back(u"rpt" + from_utf8(bit.name), bit.value);
    return e;
}
}  // namespace

std::vector<EnumInfo> type_library_enums() {
    return {
        report_rights(),
        EnumInfo{u"ErrCode",
                 {{u"errHasUser", 1000},
                  {u"errNoUser", 1001},
                  {u"errHasRpt", 1002},
                  {u"errNoRpt", 1003},
                  {u"errNoPerm", 1004},
                  {u"errPWD", 1005}}},
        EnumInfo{u"enumGroupCycle",
                 {{u"DayReport", 0},
                  {u"MonthReport", 1},
                  {u"SeasonReport", 3},
                  {u"HalfYearReport", 6},
                  {u"YearReport", 12}}},
    };
}

}  // namespace tallyra::frame
