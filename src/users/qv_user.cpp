#include "users/qv_user.hpp"

#include "frame/class_ids.hpp"
#include "frame/host_bridge.hpp"
#include "tallyra/client.hpp"

namespace tallyra {

using namespace rights;

const Interface<QVUser>& QVUser::interface() {
    static const Interface<QVUser> i =
        Interface<QVUser>("_QVUser", frame::ids::iid(frame::ids::kQVUser))
            .get("Permissions", 0x68030000, &QVUser::Permissions)
            .get("Name", 0, &QVUser::Name)
            .method("IsValidUser", 0x60030003, &QVUser::IsValidUser, {P("PassWord")})
            .method("CanChangeRC", 0x60030004, &QVUser::CanChangeRC)
            .method("CanHideRC", 0x60030005, &QVUser::CanHideRC)
            .method("CanChangeCell", 0x60030006, &QVUser::CanChangeCell)
            .method("CanChangePage", 0x60030007, &QVUser::CanChangePage)
            .method("CanChangeKeyWord", 0x60030008, &QVUser::CanChangeKeyWord)
            .method("CanOpenRpt", 0x60030009, &QVUser::CanOpenRpt)
            .method("CanDelCsSample", 0x6003000a, &QVUser::CanDelCsSample)
            .method("CanAddNew", 0x6003000b, &QVUser::CanAddNew)
            .method("CanOpenAllRpt", 0x6003000c, &QVUser::CanOpenAllRpt)
            .get("RptPermissions", 0x68030002, &QVUser::RptPermissions)
            .method("HasPermission", 0x6003000d, &QVUser::HasPermission, {P("PermType")})
            .method("HasRptPerm", 0x6003000e, &QVUser::HasRptPerm, {P("RptPermType")})
            .method("IsManager", 0x6003000f, &QVUser::IsManager)
            .seal();
    return i;
}

namespace {

Object security() {
    return Object::create(u"NuvBase.SecurityInfo");
}

// One access check on a security component: the properties string read afresh, 50, 0 and the
// right code. Null counts as false.
bool check(const Object& sec, Variant code) {
    std::vector<Variant> args{Variant(frame::GetPropsString()), Variant(int16_t{50}), Variant(int16_t{0}),
                              std::move(code)};
    Variant answer = sec.invoke(u"AccessCheck", InvokeKind::Method, args);
    return !answer.is_null() && to_bool(answer);
}

bool single(Variant code) {
    try {
        return check(security(), std::move(code));
    } catch (...) {
        return false;
    }
}

}  // namespace

bool QVUser::CanOpenRpt() {
    return single(kHostOpenReport);
}
bool QVUser::CanChangeCell() {
    return single(kHostChangeCell);
}
bool QVUser::CanChangeRC() {
    return single(kHostChangeRC);
}
bool QVUser::CanHideRC() {
    return single(kHostHideRC);
}
bool QVUser::CanChangePage() {
    return single(kHostChangePage);
}
bool QVUser::CanChangeKeyWord() {
    return single(kHostChangeKeyWord);
}
bool QVUser::CanAddNew() {
    return single(kHostAddNew);
}
bool QVUser::CanOpenAllRpt() {
    return single(kHostOpenAllReports);
}
bool QVUser::IsManager() {
    return single(kHostManager);
}
bool QVUser::CanDelCsSample() {
    return single(kHostDeleteCsSample);
}  // a 16-bit integer, by value

int32_t QVUser::RptPermissions() {
    try {
        Object sec = security();
        const std::pair<int32_t, int32_t> checks[] = {{kHostChangeCell, rptChangeCell},
                                                      {kHostChangeRC, rptChangeRC},
                                                      {kHostHideRC, rptHideRC},
                                                      {kHostChangePage, rptChangePage},
                                                      {kHostChangeKeyWord, rptChangeKeyWord}};
        int32_t word = 0;
        for (auto [code, bit] : checks)
            if (check(sec, code)) word |= bit;
        return word;  // handed out only after all five
    } catch (...) {
        return 0;
    }
}

int32_t QVUser::Permissions() {
    try {
        Object sec = security();
        int32_t word = RptPermissions();
        const std::pair<int32_t, int32_t> checks[] = {
            {kHostOpenReport, rptOpenRpt}, {kHostAddNew, rptAddNew}, {kHostManager, rptManager}};
        for (auto [code, bit] : checks)
            if (check(sec, code)) word |= bit;
        return word;
    } catch (...) {
        return 0;
    }
}

bool QVUser::HasPermission(int16_t& PermType) {
    static constexpr int32_t bits[] = {rptManager, rptAddNew,     rptOpenRpt,    rptChangeRC,
                                       rptHideRC,  rptChangeCell, rptChangePage, rptChangeKeyWord};
    if (PermType < 0 || PermType > 7) return false;
    return (Permissions() & bits[PermType]) != 0;
}

bool QVUser::HasRptPerm(int16_t& RptPermType) {
    static constexpr int32_t bits[] = {rptOpenRpt,    rptChangeRC,   rptHideRC,
                                       rptChangeCell, rptChangePage, rptChangeKeyWord};
    if (RptPermType < 0 || RptPermType > 5) return false;
    return (RptPermissions() & bits[RptPermType]) != 0;
}

bool QVUser::IsValidUser(Text& PassWord) {
    return equals_nocase(PassWord, password_);
}

}  // namespace tallyra
