// QVRpts: the register of report files (rtReport), loaded into a keyed collection of QVRpt, and
// the per-report values read and written by report name.
#pragma once

#include "frame/engine.hpp"
#include "frame/session.hpp"
#include "reports/qv_rpt.hpp"
#include "tallyra/collection.hpp"

namespace tallyra {

class QVRpts : public AutoObject<QVRpts> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVRpts();            // opens the session and loads the reports; a failure fails the creation
    ~QVRpts() override;  // closes the session unless another object still uses it
    static const Interface<QVRpts>& interface();

    void PutCurrentRptName(Text sName) { current_name_ = std::move(sName); }
    Text GetCurrentRptName() { return current_name_; }
    ObjectRef CurrentRpt();
    bool ReName(Text OldName, Text NewName, Text OldPath, Text NewPath);
    Ref<QVRpt> Add(Text RptName, Text RptPath, Text Owner, int32_t Permissions, Text ManPwd,
                   Text SuperManPwd);
    ObjectRef Item(Variant& vntIndexKey);
    int32_t Count() { return reports_.count(); }
    void Remove(Variant& vntIndexKey);
    ObjectRef NewEnum() { return reports_.new_enum(); }
    // After CancelModify's rollback the collection is read again from the table.
    void Reload();
    bool Exist(Text& RptName);
    Text GetNameFromPath(Text& RptPath);

    // By report name; every one of these traps its failures.
    void SetRptSuperPW(Text mRptName, Text SuperPW);
    void SetRptManagerPW(Text mRptName, Text mPW);
    void SetRptPerm(Text mRptName, int32_t mPerm);
    Text GetRptSuperPW(Text mRptName);
    Text GetRptManagerPW(Text mRptName);
    int32_t GetRptPerm(Text mRptName);
    bool HasOwner(Text mRptName);
    bool HasSPwd(Text mRptName);
    bool SetHasSPwd(Text mRptName, bool mHas);
    Variant GetPrintBuf(Text mRptName);
    bool SetPrintBuf(Text mRptName, Variant& bPrintBuf);

  private:
    void LoadReports();
    void load_rows(engine::Cursor& c);
    void InsertReportRecord(const Text& name, const Text& path, const Text& owner, int32_t permissions,
                            Text manager_password, Text super_password);
    void DeleteReportRecord(const Text& name);

    frame::SessionLease lease_{true};
    KeyedCollection reports_;
    Text current_name_;
};

}  // namespace tallyra
