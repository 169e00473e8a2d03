// QVTarget: named targets (a group number and two form texts) kept in rtTarget.
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra {

class QVTarget : public AutoObject<QVTarget> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVTarget();
    static const Interface<QVTarget>& interface();

    // Every method traps its failures and answers its failure value (false, an unfilled record,
    // Empty); none raises.
    bool Delete(Text& sTarget);
    bool ReName(Text& sPrev, Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm);
    bool Add(Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm);
    Record GetInfo(Text& sTarget);
    Variant GetList();
    Variant GetNameList();

  private:
    frame::SessionLease lease_{false};
};

}  // namespace tallyra
