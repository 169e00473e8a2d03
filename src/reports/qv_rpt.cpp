/*
 * Builds the table through which automation clients reach QVRpt, tying each exposed name and
 * number to the member function that answers it.
 */
#include "reports/qv_rpt.hpp"

#include "frame/class_ids.hpp"

namespace tallyra {

const Interface<QVRpt>& QVRpt::interface() {
    // Built once, on the first call, and shared by all QVRpt objects afterwards; C++ makes the
    // initialisation of a local static thread-safe. Clients may call by number as well as by name,
    // so changing an existing number would break those already bound to it.
    static const Interface<QVRpt> i = Interface<QVRpt>("_QVRpt", frame::ids::iid(frame::ids::kQVRpt))
                                          .get("Name", 0x68030002, &QVRpt::Name)
                                          .get("Path", 0x68030001, &QVRpt::Path)
                                          .get("Owner", 0x68030000, &QVRpt::Owner)
                                          .method("IsOwner", 0x60030006, &QVRpt::IsOwner, {P("sOwner")})
                                          .method("CanChangeRC", 0x60030007, &QVRpt::CanChangeRC)
                                          .method("CanHideRC", 0x60030008, &QVRpt::CanHideRC)
                                          .method("CanChangeCell", 0x60030009, &QVRpt::CanChangeCell)
                                          .method("CanChangePage", 0x6003000a, &QVRpt::CanChangePage)
                                          .method("CanChangeKeyWord", 0x6003000b, &QVRpt::CanChangeKeyWord)
                                          .method("CanOpenRpt", 0x6003000c, &QVRpt::CanOpenRpt)
                                          .method("CanManageRpt", 0x6003000d, &QVRpt::CanManageRpt)
                                          .seal();
    return i;
}

}  // namespace tallyra
