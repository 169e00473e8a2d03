// QVRpt: one registered report as the report collection holds it. A value object: it never reads
// the database and never asks the host.
#pragma once

#include "platform/dispatch.hpp"

namespace tallyra {

class QVRpt : public AutoObject<QVRpt> {
  public:
    static const Interface<QVRpt>& interface();

    Text Name() { return name_; }
    Text Path() { return path_; }
    Text Owner() { return owner_; }
    bool IsOwner(Text& sOwner) { return equals_nocase(sOwner, owner_); }
    bool CanChangeRC() { return has(1); }
    bool CanHideRC() { return has(16); }
    bool CanChangeCell() { return has(256); }
    bool CanChangePage() { return has(4096); }
    bool CanChangeKeyWord() { return has(8192); }
    bool CanOpenRpt() { return has(536870912); }
    bool CanManageRpt() { return true; }

    // Set only by the report collection.
    void set_name(Text v) { name_ = std::move(v); }
    void set_path(Text v) { path_ = std::move(v); }
    void set_owner(Text v) { owner_ = std::move(v); }
    void set_permissions(int32_t v) { permissions_ = v; }
    void set_manager_password(Text v) { man_pwd_ = std::move(v); }
    void set_super_password(Text v) { super_pwd_ = std::move(v); }
    int32_t permissions() const { return permissions_; }
    const Text& path() const { return path_; }
    const Text& name() const { return name_; }

  private:
    bool has(int32_t bit) const { return (permissions_ & bit) != 0; }

    Text name_, path_, owner_, man_pwd_, super_pwd_;
    int32_t permissions_ = 0;
};

}  // namespace tallyra
