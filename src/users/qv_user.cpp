/*
 * Turns rights questions into calls to the host's security component and traps failures as false
 * or 0. The single tests are lambdas held in the interface table, one right code each.
 * RptPermissions and Permissions gather several answers into one word of bits, and HasPermission
 * and HasRptPerm pick a bit out of such a word by index. IsValidUser is the exception: it compares
 * against the stored password and asks the host nothing.
 */
#include "users/qv_user.hpp"

#include "frame/class_ids.hpp"
#include "frame/host_bridge.hpp"
#include "frame/trap.hpp"
#include "tallyra/client.hpp"

namespace tallyra {

using namespace rights;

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
    // Null is tested before the conversion, so it denies the right and to_bool never sees it.
    return !answer.is_null() && to_bool(answer);
}

// A rights test that asks the host one question; its failure value is false.
template <class Code>
auto asks(const char16_t* member, Code code) {
    // Both values are captured by copy because the lambda outlives this call inside the static
    // interface table. The QVUser argument is ignored: the answer does not depend on which object
    // was asked.
    return [member, code](QVUser&) {
        return frame::trapped(member, false, [&] { return check(security(), Variant(code)); });
    };
}

}  // namespace

const Interface<QVUser>& QVUser::interface() {
    static const Interface<QVUser> i =
        Interface<QVUser>("_QVUser", frame::ids::iid(frame::ids::kQVUser))
            .get("Permissions", 0x68030000, &QVUser::Permissions)
            .get("Name", 0, &QVUser::Name)
            .method("IsValidUser", 0x60030003, &QVUser::IsValidUser, {P("PassWord")})
            .method("CanChangeRC", 0x60030004, asks(u"QVUser.CanChangeRC", kHostChangeRC))
            .method("CanHideRC", 0x60030005, asks(u"QVUser.CanHideRC", kHostHideRC))
            .method("CanChangeCell", 0x60030006, asks(u"QVUser.CanChangeCell", kHostChangeCell))
            .method("CanChangePage", 0x60030007, asks(u"QVUser.CanChangePage", kHostChangePage))
            .method("CanChangeKeyWord", 0x60030008, asks(u"QVUser.CanChangeKeyWord", kHostChangeKeyWord))
            .method("CanOpenRpt", 0x60030009, asks(u"QVUser.CanOpenRpt", kHostOpenReport))
            .method("CanDelCsSample", 0x6003000a, asks(u"QVUser.CanDelCsSample", kHostDeleteCsSample))
            .method("CanAddNew", 0x6003000b, asks(u"QVUser.CanAddNew", kHostAddNew))
            .method("CanOpenAllRpt", 0x6003000c, asks(u"QVUser.CanOpenAllRpt", kHostOpenAllReports))
            .get("RptPermissions", 0x68030002, &QVUser::RptPermissions)
            .method("HasPermission", 0x6003000d, &QVUser::HasPermission, {P("PermType")})
            .method("HasRptPerm", 0x6003000e, &QVUser::HasRptPerm, {P("RptPermType")})
            .method("IsManager", 0x6003000f, asks(u"QVUser.IsManager", kHostManager))
            .seal();
    return i;
}

int32_t QVUser::RptPermissions() {
    return frame::trapped(u"QVUser.RptPermissions", int32_t{0}, [&] {
        Object sec = security();
        const std::pair<int32_t, int32_t> checks[] = {{kHostChangeCell, rptChangeCell},
                                                      {kHostChangeRC, rptChangeRC},
                                                      {kHostHideRC, rptHideRC},
                                                      {kHostChangePage, rptChangePage},
                                                      {kHostChangeKeyWord, rptChangeKeyWord}};
        int32_t word = 0;
        // With only the cell and page rights granted the word is rptChangeCell | rptChangePage. A
        // failure in a later check discards the bits gathered so far and gives 0.
        for (auto [code, bit] : checks)
            if (check(sec, code)) word |= bit;
        return word;  // handed out only after all five
    });
}

int32_t QVUser::Permissions() {
    return frame::trapped(u"QVUser.Permissions", int32_t{0}, [&] {
        Object sec = security();
        // This call traps its own failure, so a failure inside it adds no bits here and the three
        // checks below still run.
        int32_t word = RptPermissions();
        const std::pair<int32_t, int32_t> checks[] = {
            {kHostOpenReport, rptOpenRpt}, {kHostAddNew, rptAddNew}, {kHostManager, rptManager}};
        for (auto [code, bit] : checks)
            if (check(sec, code)) word |= bit;
        return word;
    });
}

bool QVUser::HasPermission(int16_t& PermType) {
    // PermType is the position in this table: 0 tests rptManager, 1 rptAddNew, 7 rptChangeKeyWord.
    // Reordering the entries changes what callers are told.
    static constexpr int32_t bits[] = {rptManager, rptAddNew,     rptOpenRpt,    rptChangeRC,
                                       rptHideRC,  rptChangeCell, rptChangePage, rptChangeKeyWord};
    // The range test must come before the table is indexed; an index outside 0 to 7 is a plain
    // false and costs no host call.
    if (PermType < 0 || PermType > 7) return false;
    // One question here costs eight access checks, five through RptPermissions and three in
    // Permissions.
    return (Permissions() & bits[PermType]) != 0;
}

bool QVUser::HasRptPerm(int16_t& RptPermType) {
    static constexpr int32_t bits[] = {rptOpenRpt,    rptChangeRC,   rptHideRC,
                                       rptChangeCell, rptChangePage, rptChangeKeyWord};
    // Six entries, so 0 to 5 are valid.
    if (RptPermType < 0 || RptPermType > 5) return false;
    return (RptPermissions() & bits[RptPermType]) != 0;
}

bool QVUser::IsValidUser(Text& PassWord) {
    // Letter case is ignored in the comparison.
    return equals_nocase(PassWord, password_);
}

}  // namespace tallyra
