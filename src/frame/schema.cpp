#include "frame/schema.hpp"

#include <sqlite3.h>

#include "tallyra/error.hpp"

namespace tallyra::frame {

namespace {

// Type names tell the engine how to read each field: INTEGER PRIMARY KEY is an automatic
// number, LONG a 32-bit and SHORT a 16-bit integer, BOOLEAN stores -1 / 0, DATETIME the
// automation date as days, BLOB bytes as they were given. Text keys compare without regard
// to letter case. Index names are the table's name, "_" and the index's own name.
constexpr const char* kSchema = R"sql(
CREATE TABLE rtPWD (
  FPwdID INTEGER PRIMARY KEY AUTOINCREMENT,
  FPassWord TEXT,
  FSeed SHORT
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
  FPrintData BLOB DEFAULT NULL
);
CREATE UNIQUE INDEX rtReport_SecondKey ON rtReport (FRptName);

CREATE TABLE rtCompany (
  FCompanyID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FNumber TEXT COLLATE NOCASE,
  FLevel SHORT,
  FMotherID LONG
);
CREATE UNIQUE INDEX rtCompany_SecondKey ON rtCompany (FName);
CREATE INDEX rtCompany_ByMother ON rtCompany (FMotherID);
CREATE TABLE rtClass (
  FClsID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FType SHORT
);
CREATE UNIQUE INDEX rtClass_SecondKey ON rtClass (FName);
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
CREATE TABLE rtSumCond (
  FID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FSumCond TEXT,
  FOrgText TEXT
);
CREATE UNIQUE INDEX rtSumCond_SecondKey ON rtSumCond (FName);
CREATE TABLE rtTarget (
  FID INTEGER PRIMARY KEY AUTOINCREMENT,
  FName TEXT COLLATE NOCASE,
  FGroupID LONG,
  FRecentForm TEXT,
  FPrevForm TEXT
);
CREATE UNIQUE INDEX rtTarget_SecondKey ON rtTarget (FName);

CREATE TABLE rtRptGroup (
  FGroupID INTEGER PRIMARY KEY AUTOINCREMENT,
  FGroupName TEXT COLLATE NOCASE,
  FContent BLOB,
  FPrintData BLOB,
  FPwdID LONG DEFAULT 0,
  FSuperPwdID LONG DEFAULT 0,
  FHasSPwd BOOLEAN NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX rtRptGroup_SecondKey ON rtRptGroup (FGroupName);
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

[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path) {
    Text msg = from_utf8(db ? sqlite3_errmsg(db) : "cannot create");
    if (db) sqlite3_close_v2(db);
    raise(75, u"", u"Cannot create the system database '" + from_utf8(path.string()) + u"': " + msg);
}

}  // namespace

const char* schema_sql() {
    return kSchema;
}

void create_system_database(const std::filesystem::path& path, bool overwrite) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (!overwrite) raise(58, u"", u"File already exists: '" + from_utf8(path.string()) + u"'");
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
    }
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Built under a temporary name and renamed, so that a failure leaves no half-made database.
    std::filesystem::path tmp = path;
    tmp += ".new";
    std::filesystem::remove(tmp, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail(db, path);
    std::string script = std::string("PRAGMA application_id = 1413565529; PRAGMA user_version = 1; BEGIN;") +
                         kSchema + "COMMIT;";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db, path);
    }
    sqlite3_close_v2(db);
    // The write-ahead log is switched on in place, after the rename, so its files follow the name.
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        raise(75, u"",
              u"Cannot create the system database '" + from_utf8(path.string()) + u"': " +
                  from_utf8(ec.message()));
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, path);
    sqlite3_close_v2(db);
}

}  // namespace tallyra::frame
