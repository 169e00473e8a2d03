// QVTemplate: report templates (rtRptGroup, with their summary formulas in rtSumFormula) and the
// company reports filed against them (rtRptContent, rtRptDetail). Workbooks arrive as the caller's
// workbook object, read late-bound: Blob, PrinterSetting, Rows, Cols, CellFormula(row, col).
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra {

class QVTemplate : public AutoObject<QVTemplate> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVTemplate();
    static const Interface<QVTemplate>& interface();

    // Every member traps its failures and answers its failure value; none raises.
    Variant GetList();
    Variant GetQvsFile(Text& sRptName);
    // Add and Save bracket themselves with the edit transaction; a failure, the workbook object's
    // included, leaves the template as it was.
    bool Add(Text& sRptName, ObjectRef& pQvs, Text& sPwd, Text& sSPwd);
    bool Save(Text& sRptName, ObjectRef& pQvs, Text& sPwd, Text& sSPwd);
    int32_t Exist(Text& sRptName);
    bool Delete(Text& sRptName);
    bool ReName(Text& sPrevName, Text& sRptName);
    // (row, col, formula, contains "ADD") rows, or the error value of the failure's number.
    Variant GetSumFormula(Text& sRptName);

    Variant GetExist(Text& sRptName, int32_t& lYear, int32_t& lPeriod);
    Variant GetCompanyRpt(int32_t& lCompanyID, int32_t& lRptGroupID, int32_t& lYear, int32_t& lPeriod);
    // All or nothing: the workbook row and every detail row, or none of them.
    int32_t AddCompanyRpt(ObjectRef& pQvs, Array& vDetail, Text& sPwd, Variant& sSuperPwd);
    bool CompactRpt();

  private:
    frame::SessionLease lease_{false};
};

}  // namespace tallyra
