// The session of an apartment: its slot per thread, the binding of a member call to an object's
// own session, the leases that keep it open, and opening and closing its database.
#include "frame/session.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "frame/edition.hpp"
#include "frame/host_bridge.hpp"
#include "frame/reg.hpp"
#include "frame/schema.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {

// Set when the calling thread's slot has been destroyed (thread or process exit). A bool with no
// destructor stays readable to the thread's very end.
thread_local bool t_slot_gone = false;

// The session of the member call running on this thread, if any (SessionCall).
thread_local const std::shared_ptr<Session>* t_bound = nullptr;

struct SessionSlot {
    std::shared_ptr<Session> session = std::make_shared<Session>();
    ~SessionSlot() { t_slot_gone = true; }
};

}  // namespace

std::shared_ptr<Session> shared_session() {
    if (t_bound) return *t_bound;
    if (t_slot_gone) {
        // Past the thread's end of life only objects that still hold a session may run; anything
        // else gets a closed session of its own, never a destroyed one.
        thread_local Session* orphan = new Session;  // deliberately never freed
        return std::shared_ptr<Session>(std::shared_ptr<Session>(), orphan);
    }
    thread_local SessionSlot slot;
    return slot.session;
}

Session& session() {
    return *shared_session();
}

SessionCall::SessionCall(const std::shared_ptr<Session>& s) : lock_(s->calls.mutex), previous_(t_bound) {
    t_bound = &s;
}

SessionCall::~SessionCall() {
    t_bound = previous_;
}

SessionLease::SessionLease(bool closes_on_release) : session_(shared_session()), closes_(closes_on_release) {
    SessionCall bound(session_);
    PrivateFunc::InitSysInfo();
    ++session_->leases;
}

SessionLease::~SessionLease() {
    // Released on any thread (a garbage collector's, a pool's): the session's calls wait for it.
    SessionCall bound(session_);
    if (--session_->leases == 0 && closes_) PrivateFunc::CloseDB(*session_);
}

namespace {

// The compatibility edition's system database opens only under the engine login it was secured
// with; the current edition refuses such a file rather than read it as its own. Asked before the
// file is upgraded, so that a refused file stays as it was.
void check_engine_login(engine::Database& db, const Text& path) {
    std::optional<std::string> stored;
    try {
        stored = db.setting("EngineLogin");
    } catch (const AutomationError& e) {
        if (e.number() != engine::code::TableNotFound && e.number() != engine::code::SyntaxError) throw;
    }
    if constexpr (kEdition == Edition::Compat) {
        if (!stored)
            throw AutomationError(engine::code::NotAValidLogin, engine::kEngineSource,
                                  u"Not a valid account name or password: " + path +
                                      u" is not secured by an engine login, so it is no system database of the "
                                      u"compatibility edition.");
        EngineLogin login = engine_login();
        if (!check_matches(*stored, login.user + "\n" + login.password))
            throw AutomationError(engine::code::NotAValidLogin, engine::kEngineSource,
                                  u"Not a valid account name or password: " + path +
                                      u" is secured by another engine login (TALLYRA_ENGINE_USER, "
                                      u"TALLYRA_ENGINE_PASSWORD).");
    } else if (stored) {
        throw AutomationError(engine::code::UnrecognizedFormat, engine::kEngineSource,
                              u"Unrecognized database format: " + path +
                                  u" is a system database of the compatibility edition (secured by an engine "
                                  u"login); the current edition does not open it.");
    }
}

}  // namespace

void PrivateFunc::InitSysInfo() {
    Session& s = session();
    if (s.complete()) {
        // A file deleted or replaced under the session (a new home made by another process) is
        // left for the file now at the path, unless an edit transaction still writes to the old one.
        if (s.in_transaction || (s.db->valid() && s.db_location == database_path())) return;
        CloseDB(s);
    }
    Text path = LocateSystemDatabase();
    s.companies.reset();  // belongs to the database it was opened on
    s.tables.clear();
    static constexpr const char* kRequired[] = {"rtUser", "rtReport", "rtRptPerm", "rtPWD"};
    std::shared_ptr<engine::Database> db;
    if (engine::Database::is_server(path)) {
        // The compatibility edition's engine login gives the server's password where the home's
        // connection text and the password file give none; its built-in password is never sent.
        std::string password;
        if (kEdition == Edition::Compat && os::env("TALLYRA_ENGINE_PASSWORD"))
            password = engine_login().password;
        db = engine::Database::open_server(to_utf8(path), kRequired, password);
    } else {
        db = engine::Database::open(os::path_of(path), kRequired);
    }
    check_engine_login(*db, path);
    upgrade_system_database(*db);
    s.db = std::move(db);
    s.db_location = path;
    s.in_transaction = false;
    s.key_checked.clear();
    s.key_check_missing = false;
    s.users = s.db->open_table("rtUser");
    s.reports = s.db->open_table("rtReport");
    s.rpt_perms = s.db->open_table("rtRptPerm");
    s.passwords = s.db->open_table("rtPWD");
    s.password_text = s.passwords->field_index(u"FPassWord");
    s.password_seed = s.passwords->field_index(u"FSeed");
    auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    s.random.seed(static_cast<uint64_t>(os::timer_seconds() * 1e6) ^ static_cast<uint64_t>(now) ^
                  std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void PrivateFunc::CloseDB() noexcept {
    CloseDB(session());
}

void PrivateFunc::CloseDB(Session& s) noexcept {
    for (auto* c : {&s.reports, &s.rpt_perms, &s.users}) {
        if (*c) (*c)->close();
        c->reset();
    }
    s.companies.reset();
    s.tables.clear();
    if (s.db) s.db->close();
    s.db.reset();
}

engine::Database& PrivateFunc::database() {
    Session& s = session();
    if (!s.db || !s.db->is_open())
        throw AutomationError(engine::code::ObjectInvalid, engine::kEngineSource,
                              u"Object invalid or no longer set: the system database is closed.");
    return *s.db;
}

engine::Cursor& PrivateFunc::company_cursor(bool reopen) {
    Session& s = session();
    engine::Database& db = database();
    if (reopen) s.companies = db.reopen_table("rtCompany");
    else if (!s.companies) s.companies = db.open_table("rtCompany");
    return *s.companies;
}

engine::Cursor& PrivateFunc::table_cursor(std::string_view table) {
    Session& s = session();
    engine::Database& db = database();
    auto it = s.tables.find(table);
    if (it == s.tables.end()) it = s.tables.emplace(std::string(table), db.open_table(table)).first;
    return *it->second;
}

}  // namespace tallyra::frame
