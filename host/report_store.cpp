#include "report_store.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "config.hpp"
#include "tallyra/error.hpp"
#include "tallyra/os.hpp"

namespace tallyra::host {

namespace {

// The schema's version, kept in the file's user_version once its tables are made: every opening
// (one per server call) then reads one number instead of running every statement below. Raise it
// whenever the statements change, so that a file made before gets what they add.
constexpr int kSchemaVersion = 2;
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS RptGroup(
  FRptGroupID INTEGER PRIMARY KEY,
  FRptGroupNum TEXT NOT NULL UNIQUE COLLATE NOCASE,
  FRptGroupName TEXT NOT NULL,
  FCycleID INTEGER NOT NULL DEFAULT 0,
  FBaseRptStyle INTEGER NOT NULL DEFAULT 0,
  FIsModule INTEGER NOT NULL DEFAULT 0,
  FUptDate REAL);
CREATE TABLE IF NOT EXISTS RptSample(
  FRptGroupID INTEGER NOT NULL REFERENCES RptGroup(FRptGroupID) ON DELETE CASCADE,
  FRptType INTEGER NOT NULL,
  FContentType INTEGER NOT NULL DEFAULT 0,
  FRptContent,
  FUptDate REAL,
  PRIMARY KEY(FRptGroupID, FRptType));
-- The sample list in its order from the index alone, without visiting the rows and their contents.
CREATE INDEX IF NOT EXISTS RptSampleList ON RptSample(FRptGroupID, FRptType, FUptDate);
CREATE TABLE IF NOT EXISTS RptContent(
  FRptID INTEGER PRIMARY KEY,
  FRptGroupID INTEGER NOT NULL REFERENCES RptGroup(FRptGroupID) ON DELETE CASCADE,
  FRptType INTEGER NOT NULL,
  FCompanyNum TEXT NOT NULL,
  FCurrencyID INTEGER NOT NULL,
  FYear INTEGER NOT NULL,
  FPeriod INTEGER NOT NULL,
  FDay REAL,
  FContentType INTEGER NOT NULL DEFAULT 0,
  FRptContent,
  FIsChecked INTEGER NOT NULL DEFAULT 0,
  FIsAccepted INTEGER NOT NULL DEFAULT 0,
  FIsAudit INTEGER NOT NULL DEFAULT 0,
  FUptDate REAL);
CREATE INDEX IF NOT EXISTS RptContentKey ON RptContent(FRptGroupID, FCurrencyID, FCompanyNum);
CREATE TABLE IF NOT EXISTS DelSample(
  FDelID INTEGER PRIMARY KEY,
  FRptGroupNum TEXT NOT NULL,
  FRptGroupName TEXT NOT NULL,
  FCycleID INTEGER NOT NULL,
  FBaseRptStyle INTEGER NOT NULL,
  FDelTime REAL);
CREATE TABLE IF NOT EXISTS DelSampleContent(
  FDelID INTEGER NOT NULL REFERENCES DelSample(FDelID) ON DELETE CASCADE,
  FRptType INTEGER NOT NULL,
  FContentType INTEGER NOT NULL DEFAULT 0,
  FRptContent);
CREATE TABLE IF NOT EXISTS DelRpt(
  FDelID INTEGER PRIMARY KEY,
  FRptGroupNum TEXT NOT NULL,
  FRptType INTEGER NOT NULL,
  FCompanyNum TEXT NOT NULL,
  FCurrencyNum TEXT NOT NULL,
  FYear INTEGER NOT NULL,
  FPeriod INTEGER NOT NULL,
  FDay REAL,
  FContentType INTEGER NOT NULL DEFAULT 0,
  FRptContent,
  FDelTime REAL);
CREATE TABLE IF NOT EXISTS Currency(
  FCurrencyID INTEGER PRIMARY KEY,
  FNumber TEXT NOT NULL UNIQUE COLLATE NOCASE,
  FName TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS Profile(
  FKey TEXT PRIMARY KEY COLLATE NOCASE,
  FValue TEXT NOT NULL);
)";

constexpr int32_t kByteArrayTag = static_cast<int32_t>(VarType::Array) | static_cast<int32_t>(VarType::Byte);

bool is_date_column(TextView name) {
    return equals_nocase(name, u"FDay") || equals_nocase(name, u"FUptDate") ||
           equals_nocase(name, u"FDelTime");
}
bool is_flag_column(TextView name) {
    return name.size() > 3 && equals_nocase(name.substr(0, 3), u"FIs");
}

// The content value stored under a type tag, as it was handed in.
Variant decode_content(int32_t tag, sqlite3_stmt* st, int i) {
    switch (tag) {
        case static_cast<int32_t>(VarType::Empty):
            return Variant();
        case static_cast<int32_t>(VarType::Null):
            return Variant::null();
        case static_cast<int32_t>(VarType::Integer):
            return static_cast<int16_t>(sqlite3_column_int(st, i));
        case static_cast<int32_t>(VarType::Long):
            return static_cast<int32_t>(sqlite3_column_int(st, i));
        case static_cast<int32_t>(VarType::Byte):
            return static_cast<uint8_t>(sqlite3_column_int(st, i));
        case static_cast<int32_t>(VarType::Boolean):
            return sqlite3_column_int(st, i) != 0;
        case static_cast<int32_t>(VarType::Double):
            return sqlite3_column_double(st, i);
        case static_cast<int32_t>(VarType::Date):
            return Date{sqlite3_column_double(st, i)};
        case static_cast<int32_t>(VarType::String):
            return sqlite::column_text(st, i);
        case static_cast<int32_t>(VarType::Single):
            return static_cast<float>(sqlite3_column_double(st, i));
        case static_cast<int32_t>(VarType::Currency):
            return Currency{sqlite3_column_int64(st, i)};
        case static_cast<int32_t>(VarType::Decimal):
        case static_cast<int32_t>(VarType::ULongLong):
            return coerce(sqlite::column_text(st, i), static_cast<VarType>(tag));
        case static_cast<int32_t>(VarType::LongLong):
        case static_cast<int32_t>(VarType::SByte):
        case static_cast<int32_t>(VarType::UInteger):
        case static_cast<int32_t>(VarType::ULong):
            return coerce(Variant::long_long(sqlite3_column_int64(st, i)), static_cast<VarType>(tag));
        case kByteArrayTag: {
            auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
            return Array::of_bytes(p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st, i))
                                     : std::vector<uint8_t>{});
        }
        default:
            raise(err::InvalidCall, u"NuvCSReport",
                  u"The report server's database holds content of an unknown kind.");
    }
}

}  // namespace

std::filesystem::path ReportStore::default_path() {
    return home() / "CsReport.db";
}

ReportStore::ReportStore() : ReportStore(default_path()) {}

namespace {

// One connection kept open between calls, for the file it was opened on while that file stays the
// same one: SQLite keeps its page cache and a call neither opens the file nor reads its schema
// again (it still notices another connection's changes at its next read). A store takes the
// connection out while it works, so a connection opened without SQLite's mutex serves one thread
// at a time; a store made while another holds it opens its own. Not on Windows, where an open
// file cannot be deleted: a home being removed would find it held.
class KeptConnection {
  public:
    ~KeptConnection() {
        if (owner_ == os::process_id()) sqlite3_close_v2(db_);
    }
    // The kept connection when it is for this file, still under its name (id, the file's identity
    // now); else null (a kept connection for another file, or for one replaced since, is closed).
    sqlite3* take(const std::string& path, const std::optional<os::FileId>& id) {
        std::lock_guard lock(mutex_);
        if (!db_) return nullptr;
        sqlite3* db = std::exchange(db_, nullptr);
        // A connection is never used across a fork: the child leaves its parent's one alone.
        if (owner_ != os::process_id()) return nullptr;
        if (id && path == path_ && id == id_) return db;
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Keeps db, open on the file of that path and identity, when it is idle and none is kept
    // already; otherwise closes it.
    void give_back(sqlite3* db, const std::string& path, const std::optional<os::FileId>& id) {
        if (!kKeep || !id || sqlite3_get_autocommit(db) == 0 || sqlite3_next_stmt(db, nullptr)) {
            sqlite3_close_v2(db);
            return;
        }
        std::lock_guard lock(mutex_);
        if (db_) {
            sqlite3_close_v2(db);
            return;
        }
        db_ = db;
        path_ = path;
        id_ = id;
        owner_ = os::process_id();
    }

  private:
#ifdef _WIN32
    static constexpr bool kKeep = false;
#else
    static constexpr bool kKeep = true;
#endif
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string path_;
    std::optional<os::FileId> id_;
    int32_t owner_ = 0;  // the process that opened it
};

KeptConnection& kept() {
    static KeptConnection k;
    return k;
}

}  // namespace

ReportStore::ReportStore(const std::filesystem::path& file)
    : path_(os::utf8_of(file)), id_(os::file_id(file)) {
    db_ = kept().take(path_, id_);
    if (db_) return;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Text why = from_utf8(db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        raise(err::InvalidCall, u"NuvCSReport",
              u"The report server cannot open its database " + os::text_of(file) + u": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
    try {
        run("PRAGMA foreign_keys = ON");
        RowSet version = query("PRAGMA user_version", {});
        if (version.empty() || to_long(version[0][0]) != kSchemaVersion) {
            std::string make = std::string("BEGIN IMMEDIATE;") + kSchema +
                               "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";COMMIT;";
            char* error = nullptr;
            if (sqlite3_exec(db_, make.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
                Text why = from_utf8(error ? error : sqlite3_errmsg(db_));
                sqlite3_free(error);
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                raise(err::InvalidCall, u"NuvCSReport",
                      u"The report server cannot prepare its tables: " + why);
            }
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
    if (!id_) id_ = os::file_id(file);  // a file made just now
}

ReportStore::~ReportStore() {
    if (db_) kept().give_back(db_, path_, id_);
}

void ReportStore::fail(const char* what) const {
    raise(err::InvalidCall, u"NuvCSReport",
          u"The report server cannot " + from_utf8(what) + u": " + from_utf8(sqlite3_errmsg(db_)));
}

std::pair<int32_t, Variant> ReportStore::encode_content(const Variant& content) {
    switch (content.type()) {
        case VarType::Empty:
        case VarType::Null:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Boolean:
        case VarType::Double:
        case VarType::Date:
        case VarType::String:
        case VarType::LongLong:
        case VarType::SByte:
        case VarType::UInteger:
        case VarType::ULong:
            return {static_cast<int32_t>(content.type()), content};
        case VarType::Single:
            return {static_cast<int32_t>(content.type()), double{content.single()}};
        case VarType::Currency:
            return {static_cast<int32_t>(content.type()), Variant::long_long(content.currency().units)};
        case VarType::Decimal:
        case VarType::ULongLong:
            return {static_cast<int32_t>(content.type()), to_text(content)};  // beyond a 64-bit column
        default:
            break;
    }
    if (content.is_array() && content.array().element_type() == VarType::Byte && content.array().dims() <= 1)
        return {kByteArrayTag, content};
    raise(err::TypeMismatch, u"NuvCSReport",
          u"The report server keeps workbook content as bytes, text or a number, not as " +
              from_utf8(type_name(content.type())) + u".");
}

sqlite::Statement ReportStore::prepare(const char* sql, const std::vector<Variant>& params) {
    int rc;
    sqlite::Statement st = sqlite::prepare(db_, sql, rc);
    if (!st) fail("prepare a statement");
    int i = 0;
    for (const Variant& v : params)
        if (sqlite::bind(st.get(), ++i, v, u"NuvCSReport") != SQLITE_OK) fail("bind a value");
    return st;
}

RowSet ReportStore::query(const char* sql, const std::vector<Variant>& params) {
    sqlite::Statement statement = prepare(sql, params);
    return read(statement.get());
}

namespace {

// The position of FContentType when FRptContent follows it: the pair reads as one column.
int content_tag_of(sqlite3_stmt* st) {
    int n = sqlite3_column_count(st);
    for (int i = 0; i + 1 < n; ++i)
        if (sqlite3_stricmp(sqlite3_column_name(st, i), "FContentType") == 0 &&
            sqlite3_stricmp(sqlite3_column_name(st, i + 1), "FRptContent") == 0)
            return i;
    return -1;
}

}  // namespace

std::vector<Text> ReportStore::columns(sqlite3_stmt* st) {
    std::vector<Text> out;
    int n = sqlite3_column_count(st), content_tag = content_tag_of(st);
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (i != content_tag) out.push_back(from_utf8(sqlite3_column_name(st, i)));
    return out;
}

RowSet ReportStore::read(sqlite3_stmt* st) {
    RowSet out;
    out.columns = columns(st);
    int n = sqlite3_column_count(st), content_tag = content_tag_of(st);
    std::vector<int> kind(out.columns.size());  // 0 plain, 1 date, 2 flag
    for (size_t c = 0; c < out.columns.size(); ++c)
        kind[c] = is_date_column(out.columns[c]) ? 1 : is_flag_column(out.columns[c]) ? 2 : 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::span<Variant> row = out.add_row();
        for (int i = 0, c = 0; i < n; ++i, ++c) {
            if (i == content_tag) {
                fill_in_place(row[static_cast<size_t>(c)],
                              [&] { return decode_content(sqlite3_column_int(st, i), st, i + 1); });
                ++i;
                continue;
            }
            Variant& v = row[static_cast<size_t>(c)];
            fill_in_place(v, [&] { return sqlite::value_as_stored(sqlite::column(st, i)); });
            if (kind[c] == 1 && !v.is_null())
                v = Date{to_double(v)};
            else if (kind[c] == 2 && !v.is_null())
                v = to_long(v) != 0;
        }
    }
    if (rc != SQLITE_DONE) fail("read its records");
    return out;
}

int64_t ReportStore::run(const char* sql, const std::vector<Variant>& params) {
    sqlite::Statement st = prepare(sql, params);
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail("write its records");
    return sqlite3_changes64(db_);
}

Date now() {
    return os::now();
}

}  // namespace tallyra::host
