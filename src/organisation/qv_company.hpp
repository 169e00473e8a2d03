// QVCompany: the company tree kept in rtCompany (name, number, level, parent).
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra {

class QVCompany : public AutoObject<QVCompany> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVCompany();
    static const Interface<QVCompany>& interface();

    Variant GetList();
    Variant GetNameList();
    // These three let the engine's errors through to the caller.
    void Refresh();
    int32_t GetID(Text& sCompany);
    int32_t GetIDFromNum(Text& sNum);
    // The direct children of a company, or the level-1 companies; the error value 1 on failure.
    Variant EnumCompany(Text& sCompany);
    bool Delete(Text& sCompanyID);
    int32_t Add(Text& sCompanyName, Text& sNum, Text& sMother);
    bool ReNameNID(Text& sPrevName, Text& sName, Text& sNum, Text& sMother);
    bool ReName(int32_t& lID, Text& sName, Text& sNum, int32_t& lMotherID);

  private:
    frame::SessionLease lease_{false};
};

}  // namespace tallyra
