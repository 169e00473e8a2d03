// QVClass: the classifications of companies (rtClass), the values each offers (rtClsList) and each
// company's value under each (rtClsValue, the company properties).
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra {

class QVClass : public AutoObject<QVClass> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVClass();
    static const Interface<QVClass>& interface();

    // Every member traps its failures and answers its failure value (Empty, 0, false); none raises.
    Variant GetList();
    int32_t GetType(int32_t& lID);
    bool SetType(int32_t& lID, int32_t& lType);
    Variant GetClsList(int32_t& lID);
    bool AddClsList(int32_t& lID, Variant& vVal);
    bool DelClsList(int32_t& lID, Variant& vVal);
    bool DelAllClsList(int32_t& lID);
    // All or nothing: the old values stay unless every new one was stored.
    bool SetClsList(int32_t& lID, Variant& vVal);
    int32_t ReName(Text& sPrevName, Text& sName, int16_t& iType);
    int32_t Add(Text& sClassName, int16_t& iType);
    bool Remove(Text& sClassName);
    Variant GetCompanyProp(int32_t& lComID);
    // All or nothing, like SetClsList.
    bool SetCompanyProp(int32_t& lComID, Variant& vVal);

  private:
    frame::SessionLease lease_{false};
};

}  // namespace tallyra
