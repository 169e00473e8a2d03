// QVUsers: the report system's users, which is the one user logged into the host.
#pragma once

#include "frame/session.hpp"
#include "tallyra/collection.hpp"
#include "users/qv_user.hpp"

namespace tallyra {

class QVUsers : public AutoObject<QVUsers> {
  public:
    // Every member call runs on the session the object was made with (see frame::SessionCall).
    frame::SessionCall call_scope() const { return lease_.call(); }
    QVUsers();            // opens the session and loads the host user; a failure fails the creation
    ~QVUsers() override;  // closes the session unless another object still uses it
    static const Interface<QVUsers>& interface();

    Ref<QVUser> Add(Text& UserName, Text& PassWord, int32_t& Permissions);
    ObjectRef Item(Variant& vntIndexKey);
    int32_t Count();
    void Remove(Variant& vntIndexKey);
    ObjectRef NewEnum();
    void GetRptPermissions(Text& sRptName);
    Text CurrentUser() { return current_user_; }
    bool Login(Text sUserName, Text sPwd);
    Text RecentlyUser() { return current_user_; }
    bool ClearPWD(Text& UserName);
    bool ChangePWD(Text& UserName, Text& OldPwd, Text& NewPwd);
    bool SetPerm(Text& UserName, int32_t& Perm);
    bool SetRptPerm(Text& UserName, Text& RptName, int32_t& Perm);
    bool Exist(Text& UserName);
    // After CancelModify's rollback the host user is read again.
    void Reload();

  private:
    void LoadHostUser();

    frame::SessionLease lease_{true};
    KeyedCollection users_;
    Text current_user_;
};

}  // namespace tallyra
