#include "frame/schema.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "frame/engine.hpp"
#include "sqlite/statement.hpp"
#include "tallyra/error.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {

// Type names tell the engine how to read each field: INTEGER PRIMARY KEY is an automatic
// number, LONG a 32-bit and SHORT a 16-bit integer, BOOLEAN stores -1 / 0, DATETIME the
// automation date as days, BLOB bytes as they were given. A text key X is indexed through X_folded,
// its Unicode case folding, which the engine writes with X (see engine.hpp); X itself keeps
// COLLATE NOCASE for tools that sort by it. Index names are the table's name, "_" and the index's
// own name.
constexpr const char* kSchema = R"sql(
CREATE TABLE rtPWD (
  FPwdID INTEGER PRIMARY KEY AUTOINCREMENT,
  FPassWord TEXT,
  FSeed SHORT
);
CREATE TABLE rtSetting (
  FName TEXT PRIMARY KEY,
  FValue TEXT
);
CREATE TABLE rtUser (
  FUserID INTEGER PRIMARY KEY AUTOINCREMENT,
  FUserName TEXT COLLATE NOCASE
);
CREATE TABLE rtRptPerm (
  FPermID INTEGER PRIMARY KEY AUTOINCREMENT,
  FRptName TEXT COLLATE NOCASE,
  FUserName TEXT COLLATE NOCASE,
  FPermissions LONG
);
CREATE TABLE rtReport (
  FRptName TEXT COLLATE NOCASE,
  FRptPath TEXT,
  FOwner TEXT,
  FPwdID LONG DEFAULT 0,
  FSuperPwdID LONG DEFAULT 0,
  FPermissions LONG DEFAULT 0,
  FHasSPwd BOOLEAN NOT NULL DEFAULT 0,
  FPrintData BLOB DEFAULT NULL,
  FRptName_folded TEXT,
  FPrintType LONG DEFAULT NULL
);
CREATE UNIQUE INDEX rtReport_SecondKey ON rtReport (FRptName_folded);

CREATE TABLE rtCompany (
  FCompanyID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FNumber TEXT COLLATE NOCASE,
  FLevel SHORT,
  FMotherID LONG,
  FName_folded TEXT
);
CREATE UNIQUE INDEX rtCompany_SecondKey ON rtCompany (FName_folded);
CREATE INDEX rtCompany_ByMother ON rtCompany (FMotherID);
CREATE TABLE rtClass (
  FClsID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FType SHORT,
  FName_folded TEXT
);
CREATE UNIQUE INDEX rtClass_SecondKey ON rtClass (FName_folded);
CREATE TABLE rtClsList (
  FClsID LONG,
  FValue TEXT
);
CREATE INDEX rtClsList_ByClass ON rtClsList (FClsID);
CREATE TABLE rtClsValue (
  FClsID LONG,
  FCompanyID LONG,
  FContent TEXT
);
CREATE INDEX rtClsValue_ByClass ON rtClsValue (FClsID, FCompanyID);
CREATE INDEX rtClsValue_ByCompany ON rtClsValue (FCompanyID);
CREATE TABLE rtSumCond (
  FID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FSumCond TEXT,
  FOrgText TEXT,
  FName_folded TEXT
);
CREATE UNIQUE INDEX rtSumCond_SecondKey ON rtSumCond (FName_folded);
CREATE TABLE rtTarget (
  FID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FGroupID LONG,
  FRecentForm TEXT,
  FPrevForm TEXT,
  FName_folded TEXT
);
CREATE UNIQUE INDEX rtTarget_SecondKey ON rtTarget (FName_folded);

CREATE TABLE rtRptGroup (
  FGroupID INTEGER PRIMARY KEY AUTOINCREMENT,
  FGroupName TEXT COLLATE NOCASE,
  FContent BLOB,
  FPrintData BLOB,
  FPwdID LONG DEFAULT 0,
  FSuperPwdID LONG DEFAULT 0,
  FHasSPwd BOOLEAN NOT NULL DEFAULT 0,
  FGroupName_folded TEXT
);
CREATE UNIQUE INDEX rtRptGroup_SecondKey ON rtRptGroup (FGroupName_folded);
CREATE TABLE rtSumFormula (
  FGroupID LONG,
  FRow LONG,
  FCol LONG,
  FFormula TEXT
);
CREATE INDEX rtSumFormula_ByGroup ON rtSumFormula (FGroupID);
CREATE TABLE rtRptContent (
  FRptID INTEGER PRIMARY KEY AUTOINCREMENT,
  FContent BLOB,
  FPrintData BLOB,
  FPwdID LONG DEFAULT 0,
  FSuperPwdID LONG DEFAULT 0,
  FHasSPwd BOOLEAN NOT NULL DEFAULT 0,
  FDate DATETIME
);
CREATE TABLE rtRptDetail (
  FCompanyID LONG,
  FRptGroupID LONG,
  FYear LONG,
  FPeriod LONG,
  FRptID LONG,
  FPage LONG
);
CREATE UNIQUE INDEX rtRptDetail_SecondKey ON rtRptDetail (FCompanyID, FRptGroupID, FYear, FPeriod);
CREATE INDEX rtRptDetail_ByContent ON rtRptDetail (FRptID);
)sql";

// Template 1 is the product's base template and is never listed; a new file numbers the templates
// users add from 2, so that every one of them is listed.
constexpr const char* kFirstRows = "INSERT INTO sqlite_sequence (name, seq) VALUES ('rtRptGroup', 1);";

[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path) {
    Text msg = from_utf8(db ? sqlite3_errmsg(db) : "cannot create");
    if (db) sqlite3_close_v2(db);
    raise(75, u"", u"Cannot create the system database '" + os::text_of(path) + u"': " + msg);
}

}  // namespace

namespace {

struct FoldedKey {
    const char* table;
    const char* field;
};
// Every text key that is sought by name.
constexpr FoldedKey kFoldedKeys[] = {
    {"rtReport", "FRptName"}, {"rtCompany", "FName"}, {"rtClass", "FName"},
    {"rtSumCond", "FName"},   {"rtTarget", "FName"},  {"rtRptGroup", "FGroupName"},
};

// Another program that renames a row (an administrator with the sqlite3 tool) leaves its folded
// key as it was: these triggers empty it instead, and the engine fills it again from the name
// (Database::heal_folded_keys), as it does for rows such a program inserts. The component itself
// writes the folded key with the name, so they stay quiet for its changes; a change in letter case
// alone outside ASCII empties it too, and is filled again at the next look.
std::string trigger_name(const FoldedKey& k) {
    return std::string(k.table) + "_" + k.field + "_renamed";
}

std::string folded_key_trigger(const FoldedKey& k) {
    std::string t = k.table, f = k.field, folded = engine::folded_column(f);
    return "CREATE TRIGGER IF NOT EXISTS " + trigger_name(k) + " AFTER UPDATE OF " + f + " ON " + t +
           " WHEN NEW." + folded + " IS OLD." + folded + " AND lower(NEW." + f + ") IS NOT lower(OLD." + f +
           ") BEGIN UPDATE " + t + " SET " + folded + " = NULL WHERE rowid = NEW.rowid; END;";
}

int32_t scalar(engine::Database& db, const char* sql, std::vector<Variant> params) {
    auto c = db.open_query(sql, params);
    return c->eof() ? 0 : to_long(c->field(u"n"));
}

bool has_column(engine::Database& db, const char* table, const std::string& column) {
    return scalar(db, "SELECT count(*) AS n FROM pragma_table_info(?1) WHERE name = ?2",
                  {Variant(from_utf8(table)), Variant(from_utf8(column))}) > 0;
}

std::vector<const FoldedKey*> keys_to_fold(engine::Database& db) {
    std::vector<const FoldedKey*> out;
    for (const auto& k : kFoldedKeys)
        if (has_column(db, k.table, k.field) && !has_column(db, k.table, engine::folded_column(k.field)))
            out.push_back(&k);
    return out;
}

}  // namespace

// A company's properties are read and replaced by company; files made before that index existed
// gain it when first opened for writing.
void index_properties_by_company(engine::Database& db) {
    if (db.read_only() || !has_column(db, "rtClsValue", "FCompanyID") ||
        scalar(db, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name = ?1",
               {Variant(u"rtClsValue_ByCompany")}) > 0)
        return;
    db.execute("CREATE INDEX IF NOT EXISTS rtClsValue_ByCompany ON rtClsValue (FCompanyID)");
}

std::vector<std::string> upgrade_system_database(engine::Database& db) {
    std::vector<std::string> colliding;
    if (db.on_server()) {
        upgrade_server_database(db);
        return colliding;
    }
    index_properties_by_company(db);
    bool settings = has_column(db, "rtSetting", "FValue");
    bool print_type = has_column(db, "rtReport", "FPrintType");
    // The keys of the tables this file has, and whether each has its trigger.
    std::vector<const FoldedKey*> present;
    bool triggers = true;
    for (const FoldedKey& k : kFoldedKeys) {
        if (!has_column(db, k.table, k.field)) continue;
        present.push_back(&k);
        triggers = triggers &&
                   scalar(db, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                          {Variant(from_utf8(trigger_name(k)))}) > 0;
    }
    // Folded keys made with another Unicode version (or by a build that folded with its system's
    // own lower-casing, which kept no version) are made again with ours.
    bool fold_current = false;
    if (settings) {
        fold_current = db.setting(kFoldVersionSetting) == std::optional<std::string>(unicode_version());
    }
    if (db.read_only() || (keys_to_fold(db).empty() && settings && print_type && triggers && fold_current))
        return colliding;
    db.savepoint("upgrade_keys");
    try {
        db.execute("CREATE TABLE IF NOT EXISTS rtSetting (FName TEXT PRIMARY KEY, FValue TEXT)");
        // Asked again under the write lock: another process may have upgraded the file meanwhile.
        std::vector<const FoldedKey*> added = keys_to_fold(db);
        for (const FoldedKey* k : added)
            db.execute("ALTER TABLE " + std::string(k->table) + " ADD COLUMN " +
                       engine::folded_column(k->field) + " TEXT");
        // The folded keys made now (a new column, or keys another fold made) and their index.
        // Rows that collide stay as they are; the index on them cannot be unique. Names a fold of
        // another version kept apart may be one now.
        for (const FoldedKey* k : present) {
            if (fold_current && std::find(added.begin(), added.end(), k) == added.end()) continue;
            std::string table = k->table, folded = engine::folded_column(k->field);
            db.execute("DROP INDEX IF EXISTS " + table + "_SecondKey");
            db.execute("UPDATE " + table + " SET " + folded + " = tallyra_fold(" + k->field + ")");
            bool unique = scalar(db,
                                 ("SELECT count(*) AS n FROM (SELECT 1 FROM " + table + " WHERE " + folded +
                                  " IS NOT NULL GROUP BY " + folded + " HAVING count(*) > 1)")
                                     .c_str(),
                                 {}) == 0;
            db.execute(std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + table +
                       "_SecondKey ON " + table + " (" + folded + ")");
            if (!unique) colliding.push_back(table);
        }
        // The automation type of each report's print settings (version 3); Null in the rows
        // written before, which read as they always did.
        if (!has_column(db, "rtReport", "FPrintType"))
            db.execute("ALTER TABLE rtReport ADD COLUMN FPrintType LONG DEFAULT NULL");
        if (!fold_current) {
            std::vector<Variant> row{Variant(from_utf8(kFoldVersionSetting)),
                                     Variant(from_utf8(unicode_version()))};
            db.execute("DELETE FROM rtSetting WHERE FName = ?1", std::span(row.data(), 1));
            db.execute("INSERT INTO rtSetting (FName, FValue) VALUES (?1, ?2)", row);
        }
        for (const FoldedKey* k : present) db.execute(folded_key_trigger(*k));
        db.execute("PRAGMA user_version = 3");
    } catch (...) {
        db.rollback_to("upgrade_keys");
        throw;
    }
    db.release("upgrade_keys");
    for (auto& table : colliding)
        os::post_message(u"Tallyra", u"The system database '" + os::text_of(db.path()) +
                                         u"' holds names in " + from_utf8(table) +
                                         u" that are equal when letter case is ignored. They are kept; the "
                                         u"first in name order is the one found by name.");
    return colliding;
}

const char* schema_sql() {
    return kSchema;
}

EngineLogin engine_login() {
    EngineLogin l{"sysinfouser", "tallyraengines"};
    if (auto u = os::env("TALLYRA_ENGINE_USER")) l.user = *u;
    if (auto p = os::env("TALLYRA_ENGINE_PASSWORD")) l.password = *p;
    return l;
}

std::string engine_login_check(const EngineLogin& login) {
    std::random_device random;
    char salt[17];
    std::snprintf(salt, sizeof salt, "%08x%08x", random(), random());
    return salted_check(salt, login.user + "\n" + login.password);
}

void create_system_database(const std::filesystem::path& path, bool overwrite, const EngineLogin* login,
                            const Fill& fill) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (!overwrite) raise(58, u"", u"File already exists: '" + os::text_of(path) + u"'");
    }
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Built under a temporary name and renamed, so that a failure leaves no half-made database.
    std::filesystem::path tmp = path;
    tmp += ".new";
    std::filesystem::remove(tmp, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(os::utf8_of(tmp).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail(db, path);
    std::string script =
        std::string("PRAGMA application_id = 1413565529; PRAGMA user_version = 3; BEGIN;") + kSchema;
    for (const FoldedKey& k : kFoldedKeys) script += folded_key_trigger(k) + "\n";
    // The Unicode version its folded keys are made with (a literal of our own, not a caller's value).
    script += std::string(kFirstRows) + "INSERT INTO rtSetting (FName, FValue) VALUES ('" +
              kFoldVersionSetting + "', '" + unicode_version() + "');COMMIT;";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db, path);
    }
    if (login) {
        std::string check = engine_login_check(*login);
        int rc;
        sqlite::Statement st =
            sqlite::prepare(db, "INSERT INTO rtSetting (FName, FValue) VALUES ('EngineLogin', ?1)", rc);
        bool ok = st && sqlite::bind(st.get(), 1, from_utf8(check), u"") == SQLITE_OK &&
                  sqlite3_step(st.get()) == SQLITE_DONE;
        st.reset();
        if (!ok) fail(db, path);
    }
    sqlite3_close_v2(db);
    if (fill) {
        try {
            auto made = engine::Database::open(tmp);
            made->begin();
            try {
                fill(*made);
                made->commit();
            } catch (...) {
                made->rollback();
                throw;
            }
        } catch (...) {
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(std::filesystem::path(tmp) += suffix, ec);
            throw;
        }
    }
    // The old file stays until the new one is whole. Its write-ahead log must not outlive it, or
    // the new file would be read through the old one's log: the last connection to close folds
    // the log into the old file and removes it, and what is left of it goes before the rename.
    if (std::filesystem::exists(path, ec)) {
        sqlite3* old = nullptr;
        if (sqlite3_open_v2(os::utf8_of(path).c_str(), &old, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(old, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close_v2(old);
        for (const char* suffix : {"-wal", "-shm"})
            std::filesystem::remove(std::filesystem::path(path) += suffix, ec);
    }
    // The write-ahead log is switched on in place, after the rename, so its files follow the name.
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        raise(75, u"",
              u"Cannot create the system database '" + os::text_of(path) + u"': " + from_utf8(ec.message()));
    if (sqlite3_open_v2(os::utf8_of(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, path);
    sqlite3_close_v2(db);
}

}  // namespace tallyra::frame
