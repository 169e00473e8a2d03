// QVUser: one user of the report system. Every rights question goes to the host's security
// service at the moment it is asked; nothing is cached.
#pragma once

#include "platform/dispatch.hpp"

namespace tallyra {

// Host right codes and the rights-word bits.
namespace rights {
inline constexpr int32_t kHostOpenReport = 1048576;
inline constexpr int32_t kHostChangeCell = 2097152;
inline constexpr int32_t kHostChangeRC = 4194304;
inline constexpr int32_t kHostHideRC = 8388608;
inline constexpr int32_t kHostChangePage = 16777216;
inline constexpr int32_t kHostChangeKeyWord = 33554432;
inline constexpr int32_t kHostAddNew = 67108864;
inline constexpr int32_t kHostOpenAllReports = 134217728;
inline constexpr int32_t kHostManager = 524288;
inline constexpr int16_t kHostDeleteCsSample = 256;

inline constexpr int32_t rptChangeRC = 1;
inline constexpr int32_t rptHideRC = 16;
inline constexpr int32_t rptChangeCell = 256;
inline constexpr int32_t rptChangePage = 4096;
inline constexpr int32_t rptChangeKeyWord = 8192;
inline constexpr int32_t rptManager = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t rptAddNew = 1073741824;
inline constexpr int32_t rptOpenRpt = 536870912;
inline constexpr int32_t rptOpenAllRpt = 134217728;
}  // namespace rights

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
    bool CanChangeRC();
    bool CanHideRC();
    bool CanChangeCell();
    bool CanChangePage();
    bool CanChangeKeyWord();
    bool CanOpenRpt();
    bool CanDelCsSample();
    bool CanAddNew();
    bool CanOpenAllRpt();
    int32_t RptPermissions();
    bool HasPermission(int16_t& PermType);
    bool HasRptPerm(int16_t& RptPermType);
    bool IsManager();

  private:
    Text name_;
    Text password_;
};

}  // namespace tallyra
