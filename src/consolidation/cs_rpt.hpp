// CsRpt: the way to the consolidation report server: its report groups, samples, data workbooks,
// currencies and profile values. It keeps nothing between calls and never touches the system
// database: every method creates the server components it needs by ProgID, hands them the
// session's PropsString first, and releases them before it returns.
#pragma once

#include "tallyra/dispatch.hpp"

namespace tallyra {

class CsRpt : public AutoObject<CsRpt> {
  public:
    static const Interface<CsRpt>& interface();

    // Every method traps its failures and answers its failure value (false, the empty text, Empty,
    // Nothing); most hand the failure to the host's error reporter first.
    bool GetExistCsRpt(int32_t lYear, int32_t lPeriod, Date dDay, int32_t lCurrencyID, Array& udtExistRptList);
    bool DelCsSample(int32_t lRptGroupID, bool IsRecycled);
    bool DelOneCsRpt(int32_t lYear, int32_t lPeriod, Date dDay, int32_t lngRptGroupID, int32_t lngCurrencyID,
                     Text sCompanyNum);
    Text ReadProfileValue(Text sKey);
    Variant GetCsSampleQvs(int32_t& lRptGroupID, int32_t lRptType);
    bool SaveCsSampleQvs(int32_t lRptGroupID, Variant varRptContent, int32_t lRptType);
    bool IsExistsCsDataQvs(int32_t lngRptGroupID, int32_t& lngCurrencyID, Text sCompanyNum, int32_t lYear,
                           int32_t lPeriod, Date dDay, int32_t lRptType);
    ObjectRef GetCsDataQvs(int32_t lngRptGroupID, int32_t& lngCurrencyID, Text sCompanyNum, int32_t lYear,
                           int32_t lPeriod, Date dDay, int32_t lRptType);
    bool GetDeleteCsRpt(Text sRptGroupNum, int32_t lYear, int32_t lMonth, Date dDay, Text sCurrencyNum,
                        Text sCompanyNum, Variant& vQvs, int32_t lRptType);
    bool SaveCsDataQvs(int32_t lRptID, int32_t lngRptGroupID, Text strCompanyNum, int32_t lCurrencyID,
                       int32_t lCurYear, int32_t lCurPeriod, Date dCurDay, Variant qvsContent, int32_t lRptType);
    bool GetLocalRptList(Array& udtRptList);
    bool GetLocalCurrencyInfo(Array& udtCurrencyInfo);
    bool GetDelCsRptSampleList(Array& udtRptList);
    bool CsReportStatusInfo(int32_t lngGroupID, int32_t lngCurrencyID, Text sCompanyNum, int32_t lYear,
                            int32_t lPeriod, Date dDay, Text sField, Variant& varInfo, int32_t lRptType);

    // The three spellings of a data workbook's key, one per method that addresses it.
    enum class FragmentSet { Exists, Detail, Status };

  private:
    // The condition that selects one company's data workbook of one period. Asks the group
    // catalogue for the group's cycle when the report type is 5, and only then.
    static Text BuildCsDataFilter(FragmentSet set, int32_t group, int32_t currency, const Text& company,
                                  int32_t year, int32_t period, Date day, int32_t type);
};

}  // namespace tallyra
