// The shared database session of an apartment (thread) and the frame's operations on it: start
// and stop, the one-level edit transaction, error reporting and the password store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "frame/engine.hpp"

namespace tallyra::frame {

// ErrCode: the component's own error numbers.
enum ErrCode : int32_t {
    errHasUser = 1000,
    errNoUser = 1001,
    errHasRpt = 1002,
    errNoRpt = 1003,
    errNoPerm = 1004,
    errPWD = 1005,
};

inline constexpr char16_t kErrorSource[] = u"QVUserInfo.QVUsers";

struct Session {
    std::shared_ptr<engine::Database> db;
    Text db_location;  // the location db was opened from (a path, or a server's connection text)
    std::unique_ptr<engine::Cursor> users;      // rtUser
    std::unique_ptr<engine::Cursor> reports;    // rtReport
    std::unique_ptr<engine::Cursor> rpt_perms;  // rtRptPerm
    std::unique_ptr<engine::Cursor> passwords;  // rtPWD
    int password_text = -1, password_seed = -1;  // its FPassWord and FSeed fields, by position
    std::unique_ptr<engine::Cursor> companies;  // rtCompany, opened on first use
    // Cursors on the other tables, each opened on first use and dropped with the database.
    std::map<std::string, std::unique_ptr<engine::Cursor>, std::less<>> tables;
    bool in_transaction = false;
    std::mt19937_64 random{0};
    int leases = 0;                  // live objects that use the session (SessionLease)
    std::string key_checked;         // the scramble key this database was checked against
    bool key_check_missing = false;  // ... and found without a check value (written at the next write)
    // Held through every member call on an object of this session (SessionCall): the session
    // and its cursors serve one call at a time, whichever threads the calls come from. A session
    // assigned anew keeps its own lock.
    struct CallLock {
        std::recursive_mutex mutex;
        CallLock() = default;
        CallLock(CallLock&&) noexcept {}
        CallLock& operator=(CallLock&&) noexcept { return *this; }
    } calls;

    bool complete() const { return db && db->is_open() && users && reports && rpt_perms; }
};

// The session of the calling apartment. It lives as long as its thread or the last object that
// holds it, whichever is later, so that an object released during thread or process exit still
// finds it. While a member of a database class runs (SessionCall), it is that object's session
// instead, whichever thread made the call.
Session& session();
std::shared_ptr<Session> shared_session();

// The calling thread works on the given session until the object ends, and calls on that session
// from other threads wait meanwhile. An object works on the session it was made with from any
// thread: one made on a thread that has since ended as well.
class SessionCall {
  public:
    explicit SessionCall(const std::shared_ptr<Session>& s);
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> lock_;
    const std::shared_ptr<Session>* previous_;
};

// What every database class holds for its lifetime: the session opened (InitSysInfo) and counted
// as used. Releasing a closing class (QVUsers, QVRpts) closes the session only when no other
// object still uses it.
class SessionLease {
  public:
    explicit SessionLease(bool closes_on_release);
    ~SessionLease();
    SessionLease(const SessionLease&) = delete;
    SessionLease& operator=(const SessionLease&) = delete;
    // For the length of one member call: the object's own session (see SessionCall).
    SessionCall call() const { return SessionCall(session_); }

  private:
    std::shared_ptr<Session> session_;
    bool closes_;
};

// The frame's shared operations. They keep no state of their own: everything is the session's.
class PrivateFunc {
  public:
    // Opens the session unless it is complete. No partial session is tidied up on failure.
    static void InitSysInfo();
    // Closes the report, report-permission and user cursors and the database; never fails.
    static void CloseDB() noexcept;
    static void CloseDB(Session& s) noexcept;
    // The database file's full path: the component's folder (TALLYRA_HOME when set) and the file
    // name. Reads the registry key the product has always created on the way; never fails.
    static Text LocateSystemDatabase();
    // The same path without the registry step.
    static Text database_path();

    static void ToDo();
    static void DoIt();
    static void UnDoIt();
    // Always raises: 1000 to 1004 with their translated messages and the component's source, any
    // other number with the run time's generic text.
    [[noreturn]] static void HandleError(int32_t& lNumber);

    static int32_t SetPassWord(Text& sPwd);
    static Text GetPassWord(int32_t lPwdID);
    // The passwords of every registered report (manager and super), by number, read in one
    // statement rather than one seek each: what loading the report register needs. A number a
    // report names that has no row is left out (GetPassWord's error is the caller's to raise).
    static std::unordered_map<int32_t, Text> ReportPassWords();
    static int32_t ChangePassWord(int32_t lPwd, Text& sPwd);
    static bool ScrambleBytes(std::vector<uint8_t>& bytes, int16_t seed);

    // The open system database; 3420 when the session is closed.
    static engine::Database& database();
    // The shared company cursor: opened on first use, again after the database was reopened, and
    // anew when reopen is asked for.
    static engine::Cursor& company_cursor(bool reopen = false);
    // The session's cursor on a table that has no cursor of its own above; opened on first use.
    static engine::Cursor& table_cursor(std::string_view table);
    // Seeds run from 0 to 10000.
    static int16_t DrawSeed();
};

// The folder and the file name joined with exactly one separator.
Text join_database_path(Text folder);

// The password scramble key: TALLYRA_SCRAMBLE_KEY (15 upper-case ASCII letters) or the built-in one.
const std::string& scramble_key();

// How FPassWord holds scrambled bytes: one character per byte, U+0100 + byte, so that a byte of 0
// or one that is no character of any code page is kept exactly.
Text bytes_to_stored_text(const std::vector<uint8_t>& bytes);
// A password as rtPWD keeps it: scrambled with the scramble key from seed on.
Text stored_password(const Text& password, int16_t seed);
// Stores the check value of the scramble key in db's settings (a database its passwords were just
// written into).
void keep_scramble_key_check(engine::Database& db);
std::vector<uint8_t> stored_text_to_bytes(const Text& text);

}  // namespace tallyra::frame
