#include "frame/records.hpp"

namespace tallyra::frame {

const RecordTypeRef& T_Target() {
    static const RecordTypeRef r = declare_record(u"T_Target", {{u"lID", VarType::Long},
                                                                {u"sName", VarType::String},
                                                                {u"lGroupID", VarType::Long},
                                                                {u"sRForm", VarType::String},
                                                                {u"sPForm", VarType::String}});
    return r;
}

std::vector<EnumInfo> type_library_enums() {
    return {
        EnumInfo{u"rptRights",
                 {{u"rptChangeRC", 1},
                  {u"rptHideRC", 16},
                  {u"rptChangeCell", 256},
                  {u"rptChangePage", 4096},
                  {u"rptChangeKeyWord", 8192},
                  {u"rptManager", static_cast<int32_t>(0x80000000u)},
                  {u"rptAddNew", 1073741824},
                  {u"rptOpenRpt", 536870912},
                  {u"rptOpenAllRpt", 134217728}}},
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
