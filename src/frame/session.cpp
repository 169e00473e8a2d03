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
#include "platform/os.hpp"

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

Text join_database_path(Text folder) {
    if (folder.empty() || folder.back() != u'/') folder += u'/';
    return folder + from_utf8(kDatabaseFile);
}

Text PrivateFunc::database_path() {
    Text folder;
    if (auto home = os::env("TALLYRA_HOME")) {
        folder = from_utf8(*home);
    } else {
        folder = os::text_of(
            os::module_path(reinterpret_cast<const void*>(&PrivateFunc::LocateSystemDatabase)).parent_path());
    }
    return join_database_path(std::move(folder));
}

Text PrivateFunc::LocateSystemDatabase() {
    Text path = database_path();
    // The product has always asked this key for a database path and created it on the way; the
    // answer is not used (type 2 is never read), so the default path stands.
    try {
        Reg reg;
        Variant value;
        int32_t type = 2;
        reg.GetValue(registry::kCurrentUser, u"SoftWare\\Morvane\\Report\\Jet", u"SystemDB", value, type);
    } catch (...) {
    }
    return path;
}

namespace {

// The compatibility edition's system database opens only under the engine login it was secured
// with; the current edition refuses such a file rather than read it as its own. Asked before the
// file is upgraded, so that a refused file stays as it was.
void check_engine_login(engine::Database& db, const Text& path) {
    std::optional<std::string> stored;
    try {
        auto row = db.open_query("Select FValue From rtSetting Where FName = 'EngineLogin'");
        if (!row->eof()) stored = to_utf8(to_text(row->field(u"FValue")));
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
        if (s.in_transaction || (s.db->same_file() && s.db->path() == os::path_of(database_path()))) return;
        CloseDB(s);
    }
    Text path = LocateSystemDatabase();
    s.companies.reset();  // belongs to the database it was opened on
    s.tables.clear();
    static constexpr const char* kRequired[] = {"rtUser", "rtReport", "rtRptPerm", "rtPWD"};
    auto db = engine::Database::open(os::path_of(path), kRequired);
    check_engine_login(*db, path);
    upgrade_system_database(*db);
    s.db = std::move(db);
    s.in_transaction = false;
    s.key_checked.clear();
    s.key_check_missing = false;
    s.users = s.db->open_table("rtUser");
    s.reports = s.db->open_table("rtReport");
    s.rpt_perms = s.db->open_table("rtRptPerm");
    s.passwords = s.db->open_table("rtPWD");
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
    if (!s.companies || reopen) s.companies = db.open_table("rtCompany");
    return *s.companies;
}

engine::Cursor& PrivateFunc::table_cursor(std::string_view table) {
    Session& s = session();
    engine::Database& db = database();
    auto it = s.tables.find(table);
    if (it == s.tables.end()) it = s.tables.emplace(std::string(table), db.open_table(table)).first;
    return *it->second;
}

// ---- edit transactions ---------------------------------------------------------------------------

void PrivateFunc::ToDo() {
    Session& s = session();
    if (s.in_transaction) return;
    database().begin();
    s.in_transaction = true;
}

void PrivateFunc::DoIt() {
    Session& s = session();
    if (!s.in_transaction) return;
    database().commit();
    s.in_transaction = false;
}

void PrivateFunc::UnDoIt() {
    Session& s = session();
    if (!s.in_transaction) return;
    database().rollback();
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
    if (!message) throw AutomationError(lNumber, u"", runtime_message(lNumber));
    Text description = kEdition == Edition::Compat ? Text(message) : TranslateText(message);
    throw AutomationError(lNumber, kErrorSource, std::move(description));
}

// ---- password store ------------------------------------------------------------------------------

std::string scramble_key() {
    static const std::string kBuiltIn = "TALLYRASCRAMBLE";
    // Checked again only when the setting changes: every password read needs the key.
    thread_local std::string last_setting, last_key = kBuiltIn;
    auto key = os::env("TALLYRA_SCRAMBLE_KEY");
    if (!key) return kBuiltIn;
    if (*key == last_setting) return last_key;
    bool ok = key->size() == 15;
    for (char c : *key) ok = ok && c >= 'A' && c <= 'Z';
    if (!ok) raise(err::InvalidCall, u"", u"TALLYRA_SCRAMBLE_KEY must be 15 upper-case letters A to Z.");
    last_setting = last_key = *key;
    return *key;
}

Text bytes_to_stored_text(const std::vector<uint8_t>& bytes) {
    Text t;
    t.reserve(bytes.size());
    for (uint8_t b : bytes) t.push_back(static_cast<char16_t>(0x100 + b));
    return t;
}

std::vector<uint8_t> stored_text_to_bytes(const Text& text) {
    std::vector<uint8_t> b;
    b.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x100 || c > 0x1FF) throw AutomationError(errPWD, u"", u"A stored password is damaged.");
        b.push_back(static_cast<uint8_t>(c - 0x100));
    }
    return b;
}

bool PrivateFunc::ScrambleBytes(std::vector<uint8_t>& bytes, int16_t seed) {
    std::string key;
    try {
        if (seed < 0) raise(err::InvalidCall);  // the key has no letter before its first
        key = scramble_key();
    } catch (const AutomationError& e) {
        if constexpr (kEdition == Edition::Compat) {
            // A message box with the error's own description, no caption; the callers raise 1005.
            os::post_message(u"", e.description());
            return false;
        }
        int32_t n = e.number();
        HandleError(n);
    }
    uint8_t window[5];
    for (int i = 0; i < 5; ++i) window[i] = static_cast<uint8_t>(key[static_cast<size_t>((seed + i) % 15)]);
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] ^= window[j % 5];
    return true;
}

int16_t PrivateFunc::DrawSeed() {
    std::uniform_real_distribution<double> next(0.0, 1.0);
    return static_cast<int16_t>(std::nearbyint(next(session().random) * 10000.0));  // halves to even
}

namespace {

// The file keeps a salted check value of the scramble key (salted_check), never the key itself.
// Refuses (1005) a scramble key other than the one the file's passwords were stored with. A file
// written before the check value existed is read as it is; the first password written to it stores
// the value (writing true), inside the caller's unit of work.
void check_scramble_key(bool writing) {
    Session& s = session();
    std::string key = scramble_key();
    if (s.key_checked == key && !(writing && s.key_check_missing)) return;
    engine::Database& db = PrivateFunc::database();
    std::unique_ptr<engine::Cursor> row;
    try {
        row = db.open_query("Select FValue From rtSetting Where FName = 'ScrambleKeyCheck'");
    } catch (const AutomationError& e) {
        // A file of an earlier version that could not be upgraded (read-only) has no settings table.
        if (e.number() == engine::code::TableNotFound || e.number() == engine::code::SyntaxError) return;
        throw;
    }
    if (!row->eof()) {
        std::string stored = to_utf8(to_text(row->field(u"FValue")));
        if (!check_matches(stored, key))
            throw AutomationError(
                errPWD, u"",
                u"The passwords of this system database were stored with another scramble key "
                u"(TALLYRA_SCRAMBLE_KEY); they cannot be read or written with this one.");
        s.key_check_missing = false;
    } else if (writing) {
        char salt[17];
        std::snprintf(salt, sizeof salt, "%016llx", static_cast<unsigned long long>(s.random()));
        std::vector<Variant> args{Variant(from_utf8(salted_check(salt, key)))};
        db.execute("Insert Into rtSetting (FName, FValue) Values ('ScrambleKeyCheck', ?1)", args);
        return;  // not remembered: the caller's unit of work may still be rolled back
    } else {
        s.key_check_missing = true;  // nothing to check against yet; reads need not ask again
    }
    s.key_checked = key;
}

engine::Cursor& password_cursor(bool writing) {
    Session& s = session();
    if (!s.passwords) raise(err::ObjectNotSet);
    check_scramble_key(writing);
    return *s.passwords;
}

// A password's bytes are its UTF-8 form, so that every text survives (the ANSI code page would
// lose the characters it lacks).
Text scrambled_text(const Text& password, int16_t seed) {
    if (has_lone_surrogate(password))
        raise(err::InvalidCall, u"",
              u"Invalid procedure call or argument: a password holds an unpaired surrogate and cannot be "
              u"stored.");
    std::string u8 = to_utf8(password);
    std::vector<uint8_t> bytes(u8.begin(), u8.end());
    if (!PrivateFunc::ScrambleBytes(bytes, seed)) throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return bytes_to_stored_text(bytes);
}

Variant seek_password(engine::Cursor& c, int32_t id) {
    c.set_index("PrimaryKey");
    Variant key(id);
    if (!c.seek(std::span(&key, 1))) throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return key;
}

// Fills the row being added or edited, reads the number it keeps and saves it.
int32_t write_password(engine::Cursor& c, int16_t seed, const Text& stored) {
    c.set_field(u"FSeed", seed);
    c.set_field(u"FPassWord", stored);
    int32_t id = to_long(c.field(u"FPwdID"));
    c.update();
    return id;
}

}  // namespace

int32_t PrivateFunc::SetPassWord(Text& sPwd) {
    if (sPwd.empty()) return 0;
    int16_t seed = DrawSeed();
    Text stored = scrambled_text(sPwd, seed);
    engine::Cursor& c = password_cursor(true);
    c.add_new();
    return write_password(c, seed, stored);
}

Text PrivateFunc::GetPassWord(int32_t lPwdID) {
    if (lPwdID == 0) return Text();
    engine::Cursor& c = password_cursor(false);
    seek_password(c, lPwdID);
    Variant stored = c.field(u"FPassWord");
    Variant seed = c.field(u"FSeed");
    std::vector<uint8_t> bytes = stored_text_to_bytes(stored.is_null() ? Text() : to_text(stored));
    if (!ScrambleBytes(bytes, to_integer(seed))) throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return from_utf8(std::string(bytes.begin(), bytes.end()));
}

int32_t PrivateFunc::ChangePassWord(int32_t lPwd, Text& sPwd) {
    int16_t seed = 0;
    Text stored;
    if (!sPwd.empty()) {
        seed = DrawSeed();
        stored = scrambled_text(sPwd, seed);
    }
    engine::Cursor& c = password_cursor(!sPwd.empty());
    if (lPwd != 0) {
        seek_password(c, lPwd);
        if (sPwd.empty()) {
            c.remove();
            return 0;
        }
        c.edit();
    } else {
        if (sPwd.empty()) return 0;
        c.add_new();
    }
    return write_password(c, seed, stored);
}

}  // namespace tallyra::frame
