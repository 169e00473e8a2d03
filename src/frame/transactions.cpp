// The session's one-level edit transaction (ToDo, DoIt, UnDoIt) and the component's own errors
// raised in the edition's language (HandleError).
#include "frame/edition.hpp"
#include "frame/host_bridge.hpp"
#include "frame/session.hpp"

namespace tallyra::frame {

// A call while a transaction is open joins it, so calls do not nest: the first DoIt or UnDoIt ends
// it for all of them.
void PrivateFunc::ToDo() {
    Session& s = session();
    if (s.in_transaction) return;
    database().begin();
    // Set only after begin succeeded: if it throws, DoIt and UnDoIt stay without effect.
    s.in_transaction = true;
}

// A commit that fails may leave no transaction behind (a server that rolled it back, a connection
// that ended): the session's flag follows the database, so that it never claims a transaction that
// is gone.
void PrivateFunc::DoIt() {
    Session& s = session();
    if (!s.in_transaction) return;
    engine::Database& db = database();
    try {
        db.commit();
    } catch (...) {
        s.in_transaction = db.in_transaction();
        throw;
    }
    s.in_transaction = false;
}

void PrivateFunc::UnDoIt() {
    Session& s = session();
    if (!s.in_transaction) return;
    engine::Database& db = database();
    try {
        db.rollback();
    } catch (...) {
        s.in_transaction = db.in_transaction();
        throw;
    }
    s.in_transaction = false;
}

void PrivateFunc::HandleError(int32_t& lNumber) {
    const char16_t* message = nullptr;
    switch (lNumber) {
        case errHasUser:
            message = u"用户名重复！";
            break;
        case errNoUser:
            message = u"用户不存在！";
            break;
        case errHasRpt:
            message = u"报表名重复！";
            break;
        case errNoRpt:
            message = u"报表不存在！";
            break;
        case errNoPerm:
            message = u"没有权限！";
            break;
        default:
            break;
    }
    // Numbers without a case, errPWD (1005) among them, leave message null and go out with an
    // empty source.
    if (!message) throw AutomationError(lNumber, u"", runtime_message(lNumber));
    Text description = kEdition == Edition::Compat ? Text(message) : TranslateText(message);
    throw AutomationError(lNumber, kErrorSource, std::move(description));
}

}  // namespace tallyra::frame
