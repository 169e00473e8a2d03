// QVUser: one user of the report system. Every rights question goes to the host's security
// service at the moment it is asked; nothing is cached.
#pragma once

#include "tallyra/dispatch.hpp"
#include "tallyra/rights.hpp"

namespace tallyra {


class QVUser : public AutoObject<QVUser> {
  public:
    static const Interface<QVUser>& interface();

    // Only the component sets these.
    void set_name(Text name) { name_ = std::move(name); }
    void set_password(Text password) { password_ = std::move(password); }

    // No member raises: a failing host gives false or 0.
    int32_t Permissions();
    Text Name() { return name_; }
    bool IsValidUser(Text& PassWord);
    // The rights tests (CanOpenRpt, IsManager, ...) ask the host and live in the interface table.
    int32_t RptPermissions();
    bool HasPermission(int16_t& PermType);
    bool HasRptPerm(int16_t& RptPermType);

  private:
    Text name_;
    Text password_;
};

}  // namespace tallyra
