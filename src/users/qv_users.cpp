/*
 * Presents the host's logged-in user as a collection holding one QVUser. LoadHostUser fills it
 * during construction and again from Reload, and puts a series of access checks to the host on the
 * way so that a refusal stops the load. The other working members read the shared users_ and
 * current_user_; Login may replace the current name, but only with one the collection can find.
 */
#include "users/qv_users.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/edition.hpp"
#include "frame/host_bridge.hpp"
#include "frame/session.hpp"
#include "tallyra/client.hpp"

namespace tallyra {

using frame::PrivateFunc;

namespace {
constexpr HResult kAccountDisabled = static_cast<HResult>(0x80044009u);  // the host's refusal
}

const Interface<QVUsers>& QVUsers::interface() {
    static const Interface<QVUsers> i =
        Interface<QVUsers>("_QVUsers", frame::ids::iid(frame::ids::kQVUsers))
            .method("Add", 0x60030003, &QVUsers::Add,
                    {P("UserName"), P("PassWord").def(Text()), P("Permissions").def(int32_t{0})})
            .returns("QVUser")
            .get("Item", 0, &QVUsers::Item, {P("vntIndexKey")})
            .returns("QVUser")
            .get("Count", 0x68030002, &QVUsers::Count)
            .method("Remove", 0x60030004, &QVUsers::Remove, {P("vntIndexKey")})
            .get("NewEnum", -4, &QVUsers::NewEnum)
            .method("GetRptPermissions", 0x6003000a, &QVUsers::GetRptPermissions, {P("sRptName")})
            .get("CurrentUser", 0x68030001, &QVUsers::CurrentUser)
            .method("Login", 0x6003000b, &QVUsers::Login, {P("sUserName"), P("sPwd")})
            .get("RecentlyUser", 0x68030000, &QVUsers::RecentlyUser)
            .method("ClearPWD", 0x6003000c, &QVUsers::ClearPWD, {P("UserName")})
            .method("ChangePWD", 0x6003000e, &QVUsers::ChangePWD, {P("UserName"), P("OldPwd"), P("NewPwd")})
            .method("SetPerm", 0x6003000f, &QVUsers::SetPerm, {P("UserName"), P("Perm")})
            .method("SetRptPerm", 0x60030010, &QVUsers::SetRptPerm, {P("UserName"), P("RptName"), P("Perm")})
            .method("Exist", 0x60030011, &QVUsers::Exist, {P("UserName")})
            .with(frame::edit_transaction<QVUsers>(0x60030013, 0x60030014, 0x60030015, &QVUsers::Reload))
            .seal();
    return i;
}

QVUsers::QVUsers() {
    // The scope must be held while the user is loaded, so that the host calls run on this object's
    // session.
    auto scope = call_scope();
    LoadHostUser();
}

QVUsers::~QVUsers() = default;

void QVUsers::LoadHostUser() {
    try {
        Object security = Object::create(u"NuvBase.SecurityInfo");
        Text props = frame::GetPropsString();
        current_user_ = frame::GetHostUserName();
        auto user = make_object<QVUser>();
        user->set_name(current_user_);
        // The answers are not kept: only a refusal by the host matters here.
        for (int32_t code : {rights::kHostOpenReport, rights::kHostChangeCell, rights::kHostChangeRC,
                             rights::kHostHideRC, rights::kHostChangePage, rights::kHostChangeKeyWord,
                             rights::kHostAddNew, rights::kHostManager, rights::kHostOpenAllReports}) {
            // The properties string is read once for the whole loop, so each check is made for the
            // same login.
            std::vector<Variant> args{Variant(props), Variant(int16_t{50}), Variant(int16_t{0}),
                                      Variant(code)};
            security.invoke(u"AccessCheck", InvokeKind::Method, args);
        }
        user->set_password(Text());
        // The user joins the collection after the last check, so a refusal part way leaves no
        // entry behind.
        users_.add(ObjectRef(user.get()), user->Name());
    } catch (const AutomationError& e) {
        // Other failures pass through unchanged; only the disabled account gets a text of its own.
        if (e.number() != kAccountDisabled) throw;
        Text text = u"你的帐号已被禁用！";
        if constexpr (frame::kEdition == frame::Edition::Current) text = frame::TranslateText(text);
        // Number, source and help details are carried over, so callers can still recognise the
        // refusal by its number.
        throw AutomationError(e.number(), e.source(), text, e.help_file(), e.help_context());
    }
}

Ref<QVUser> QVUsers::Add(Text&, Text&, int32_t&) {
    return Ref<QVUser>();
}

ObjectRef QVUsers::Item(Variant& vntIndexKey) {
    return users_.item(vntIndexKey);
}

int32_t QVUsers::Count() {
    return users_.count();
}

void QVUsers::Remove(Variant&) {}

ObjectRef QVUsers::NewEnum() {
    return users_.new_enum();
}

// Kept for the interface: it has no effect any other member could observe and never fails.
void QVUsers::GetRptPermissions(Text&) {}

// The password check goes through the late-bound IsValidUser because the collection hands out
// plain object references. An unknown name makes the lookup fail, and the handler turns that into
// false like a wrong password.
bool QVUsers::Login(Text sUserName, Text sPwd) {
    try {
        Object user(users_.item(Variant(sUserName)));
        std::vector<Variant> args{Variant(sPwd)};
        if (!to_bool(user.invoke(u"IsValidUser", InvokeKind::Method, args))) return false;
        // Assigned only after the password is accepted, so a failed login leaves the previous
        // current user in place.
        current_user_ = sUserName;
        return true;
    } catch (...) {
        return false;
    }
}

bool QVUsers::ClearPWD(Text&) {
    return false;
}
bool QVUsers::ChangePWD(Text&, Text&, Text&) {
    return false;
}
bool QVUsers::SetPerm(Text&, int32_t&) {
    return false;
}
bool QVUsers::SetRptPerm(Text&, Text&, int32_t&) {
    return false;
}
bool QVUsers::Exist(Text&) {
    return false;
}

void QVUsers::Reload() {
    // Clearing comes first because LoadHostUser adds the user under its name again, and the old
    // entry would still hold that key. If the load then fails, the collection stays empty.
    users_.clear();
    LoadHostUser();
}

}  // namespace tallyra
