// QVSumCond: named summary conditions (rtSumCond) that pick companies by their properties, and the
// translator of condition texts into the query part they store.
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra {

class QVSumCond : public AutoObject<QVSumCond> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVSumCond();
    static const Interface<QVSumCond>& interface();

    // Every member traps its failures and answers its failure value (the empty text, Empty, 0,
    // false); none raises.
    Text GetSql(Text& sCond);
    Variant GetList();
    int32_t Add(Text& sName, Text& sSumCond, Text& sOrgText);
    bool Remove(Text& sName);
    // A field whose argument is left out (the missing marker) keeps its stored value.
    int32_t ReName(Text& sPrevName, Text& sName, Variant& sSumCond, Variant& sOrgText);
    // The companies a stored condition selects: (FCompanyID, FName) rows. A stored query part is
    // read back into terms and run with its values bound; one in any other form is never run.
    Variant GetCompanyList(Text& sName);

  private:
    frame::SessionLease lease_{false};
};

}  // namespace tallyra
