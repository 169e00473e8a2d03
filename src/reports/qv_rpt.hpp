// QVRpt: one registered report as the report collection holds it. A value object: it never reads
// the database and never asks the host.
#pragma once

#include "tallyra/dispatch.hpp"
#include "tallyra/rights.hpp"

namespace tallyra {

class QVRpt : public AutoObject<QVRpt> {
  public:
    static const Interface<QVRpt>& interface();

    Text Name() { return name_; }
    Text Path() { return path_; }
    Text Owner() { return owner_; }
    bool IsOwner(Text& sOwner) { return equals_nocase(sOwner, owner_); }
    bool CanChangeRC() { return has(rights::rptChangeRC); }
    bool CanHideRC() { return has(rights::rptHideRC); }
    bool CanChangeCell() { return has(rights::rptChangeCell); }
    bool CanChangePage() { return has(rights::rptChangePage); }
    bool CanChangeKeyWord() { return has(rights::rptChangeKeyWord); }
    bool CanOpenRpt() { return has(rights::rptOpenRpt); }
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
