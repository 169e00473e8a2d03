// The reference host's consolidation report server: the catalogues and update services of report
// groups, samples, data workbooks and currencies, the retrieval and update services, each reached
// by its ProgID. Every member takes the session's PropsString first and answers only a session
// whose user the host knows and has not disabled. The data live in ReportStore.
//
// Beyond what clients of the component call, the update services take new report groups,
// currencies, status flags and profile values (Save, SetStatus, WriteProfileValue), so that the
// server can be set up without touching its database.
#pragma once

#include "recordset.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra::host {

// Raises 70 unless props names a user of the host who is not disabled.
void check_session(const Text& props);

class RptGroupInfo : public AutoObject<RptGroupInfo> {
  public:
    static const Interface<RptGroupInfo>& interface();
    ObjectRef GetList(Text PropsString, Text& Filter, Text& Order);
};

class RptGroupUpdate : public AutoObject<RptGroupUpdate> {
  public:
    static const Interface<RptGroupUpdate>& interface();
    // Removes the group with its samples and data workbooks; a recycled group is kept among the
    // deleted samples. False when there is no such group.
    bool DeleteForce(Text PropsString, int32_t& RptGroupID, bool& IsRecycled);
    // Adds the group of the bag's FRptGroupNum, or changes it; its id.
    int32_t Save(Text PropsString, ObjectRef& Bag);
};

class RptSampleInfo : public AutoObject<RptSampleInfo> {
  public:
    static const Interface<RptSampleInfo>& interface();
    // Flags 0 lists the samples without their content.
    ObjectRef GetList(Text PropsString, Text& Filter, Text& Order, int16_t& Flags);
    ObjectRef GetDetail(Text PropsString, Text Filter);
};

class RptSampleUpdate : public AutoObject<RptSampleUpdate> {
  public:
    static const Interface<RptSampleUpdate>& interface();
    bool Save(Text PropsString, ObjectRef& Bag);
};

class RptContentInfo : public AutoObject<RptContentInfo> {
  public:
    static const Interface<RptContentInfo>& interface();
    bool IsExists(Text PropsString, Text& Filter);
    ObjectRef GetDetail(Text PropsString, Text& Filter);
    // The data workbooks the filter selects, without their content.
    ObjectRef GetList(Text PropsString, Text& Filter);
};

class RptContentUpdate : public AutoObject<RptContentUpdate> {
  public:
    static const Interface<RptContentUpdate>& interface();
    bool Save(Text PropsString, ObjectRef& Bag);
};

class CurrencyInfo : public AutoObject<CurrencyInfo> {
  public:
    static const Interface<CurrencyInfo>& interface();
    // GetList answers the same list; older clients ask for it by that name.
    ObjectRef GetNameList(Text PropsString, Text& Filter, Text& Order);
};

class CurrencyUpdate : public AutoObject<CurrencyUpdate> {
  public:
    static const Interface<CurrencyUpdate>& interface();
    // Adds the currency of the bag's FNumber, or renames it; its id.
    int32_t Save(Text PropsString, ObjectRef& Bag);
};

class CsRetrieve : public AutoObject<CsRetrieve> {
  public:
    static const Interface<CsRetrieve>& interface();
    Text ReadProfileValue(Text PropsString, Text& Key);
    bool GetExistRpt(Text PropsString, int32_t& Year, int32_t& Period, Date& Day, int32_t& CurrencyID, Variant& List);
    ObjectRef GetDelCsSample(Text PropsString);
    // RptType may be left out (older clients send eight arguments): the individual report.
    bool GetDeleteCsRpt(Text PropsString, Text& RptGroupNum, int32_t& Year, int32_t& Month, Date& Day,
                        Text& CurrencyNum, Text& CompanyNum, Variant Qvs, int32_t& RptType);
    bool CsDataStatusInfo(Text& PropsString, Text& Filter, Text& Field, Variant& Info);
};

class CsUpdate : public AutoObject<CsUpdate> {
  public:
    static const Interface<CsUpdate>& interface();
    // Moves the matching data workbooks to the deleted reports; how many there were.
    int32_t DelOneCsRpt(Text PropsString, int32_t& Year, int32_t& Period, Date& Day, int32_t& RptGroupID,
                        int32_t& CurrencyID, Text& CompanyNum);
    // Sets one flag (FIsChecked, FIsAccepted, FIsAudit) of the data workbooks the filter selects.
    int32_t SetStatus(Text PropsString, Text& Filter, Text& Field, bool Value);
    void WriteProfileValue(Text PropsString, Text& Key, Text& Value);
};

}  // namespace tallyra::host
