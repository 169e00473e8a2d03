// The connection: opening and checking the file, the statement cache, table information,
// transactions, savepoints and automatic numbers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "frame/engine/internal.hpp"
#include "tallyra/os.hpp"

namespace tallyra::engine {

using namespace detail;

int TableInfo::column(TextView name) const {
    // Callers nearly always spell the field as the schema does: try that before folding case.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < columns.size(); ++i)
        if (equals_nocase(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

// ---- database ------------------------------------------------------------------------------------

namespace {

// What a first read of a freshly opened file found.
struct Probe {
    int rc = SQLITE_OK;
    std::vector<std::string> tables;
};

Probe probe(sqlite3* db) {
    Probe p;
    sqlite3_stmt* s = nullptr;
    p.rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
    if (p.rc == SQLITE_OK) {
        while ((p.rc = sqlite3_step(s)) == SQLITE_ROW)
            p.tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        if (p.rc == SQLITE_DONE) p.rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
    return p;
}

// A file URI for the path, with the given query; every character outside the unreserved set and
// "/" is escaped, so that no path can add a parameter of its own.
std::string file_uri(const std::filesystem::path& path, const char* query) {
    std::string uri = "file:";
    for (unsigned char c : os::utf8_of(std::filesystem::absolute(path))) {
        if (ascii_letter(c) || ascii_digit(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        }
    }
    return uri + "?" + query;
}

}  // namespace

std::shared_ptr<Database> Database::open(const std::filesystem::path& path,
                                         std::span<const char* const> required_tables) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        raise_engine(code::FileNotFound, u"Could not find file '" + path_text(path) + u"'.");
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        raise_engine(code::UnrecognizedFormat,
                     u"Unrecognized database format '" + path_text(path) + u"': the file is empty.");
    std::shared_ptr<Database> db(new Database(path));
    // Where this process cannot write the file, or create the log files beside it, the file is read
    // as it is; where the log files cannot be made at all, it is taken as unchanging.
    bool writable = os::can_write(path) && os::can_create_in(path.parent_path());
    std::vector<std::pair<std::string, int>> attempts;
    if (writable) attempts.emplace_back(os::utf8_of(path), SQLITE_OPEN_READWRITE);
    attempts.emplace_back(file_uri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    attempts.emplace_back(file_uri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    Probe found;
    for (size_t k = 0; k < attempts.size(); ++k) {
        db->close();
        int rc = sqlite3_open_v2(attempts[k].first.c_str(), &db->db_,
                                 attempts[k].second | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            found.rc = rc;
            continue;
        }
        sqlite3_extended_result_codes(db->db_, 1);
        sqlite3_busy_timeout(db->db_, kBusyTimeoutMs);
        // Read before anything is written: a file that is no database must stay as it is.
        found = probe(db->db_);
        int primary = found.rc & 0xFF;
        if (found.rc == SQLITE_OK) {
            db->read_only_ = (attempts[k].second & SQLITE_OPEN_READONLY) != 0;
            break;
        }
        // Only a file that cannot be opened for writing (or its log made) is worth another try.
        if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR) break;
    }
    if (found.rc != SQLITE_OK) {
        int primary = found.rc & 0xFF;
        std::string msg = db->db_ ? sqlite3_errmsg(db->db_) : sqlite3_errstr(found.rc);
        db->close();
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            raise_engine(code::LockedByOther,
                         u"The file '" + path_text(path) + u"' is locked by another session.");
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            raise_engine(code::UnrecognizedFormat,
                         u"Unrecognized database format '" + path_text(path) + u"'.");
        raise_engine(code::FileNotFound,
                     u"Could not open file '" + path_text(path) + u"': " + from_utf8(msg));
    }
    for (const char* t : required_tables) {
        bool present = std::any_of(found.tables.begin(), found.tables.end(),
                                   [&](const std::string& n) { return upper(n) == upper(t); });
        if (!present) {
            db->close();
            raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" +
                                                  from_utf8(t) + u"' in '" + path_text(path) +
                                                  u"'. Make sure it exists.");
        }
    }
    if (auto id = os::file_id(path)) db->file_id_ = std::pair(id->device, id->inode);
    if (!db->read_only_) {
        // The write-ahead log lets readers and a writer of other processes work side by side. A file
        // the tool made is in that mode already; switching another one needs it to be idle, and when
        // it is not, the file is used in the mode it has.
        if (!found.tables.empty())
            sqlite3_exec(db->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        db->run("PRAGMA synchronous=NORMAL");
    }
    sqlite3_create_function_v2(db->db_, "like_pattern", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                               like_pattern_sql, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db->db_, "tallyra_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               fold_sql, nullptr, nullptr, nullptr);
    return db;
}

bool Database::same_file() const {
    auto id = os::file_id(path_);
    return id && file_id_ && id->device == file_id_->first && id->inode == file_id_->second;
}

std::vector<Text> Database::integrity_problems() {
    std::vector<Text> problems;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(handle(), "PRAGMA integrity_check(100)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (line && std::string_view(line) != "ok") problems.push_back(from_utf8(line));
        }
    }
    if (rc != SQLITE_DONE) problems.push_back(from_utf8(sqlite3_errmsg(db_)));
    sqlite3_finalize(s);
    return problems;
}

Database::~Database() {
    close();
}

void Database::close() noexcept {
    if (!db_) return;
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    cache_.clear();
    tables_.clear();
    sqlite3_close_v2(db_);  // an open transaction is rolled back
    db_ = nullptr;
    user_txn_ = false;
    outer_savepoints_.clear();
    read_owned_ = false;
    implicit_owner_ = nullptr;
    ++generation_;
}

sqlite3* Database::handle() {
    if (!db_) raise_engine(code::ObjectInvalid, u"Object invalid or no longer set: the database is closed.");
    return db_;
}

void Database::fail(int rc, std::string_view context) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Text text = from_utf8(context.empty() ? msg : std::string(context) + ": " + msg);
    int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
    switch (ext) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            raise_engine(code::DuplicateKey,
                         u"The change would create a duplicate value in the index (" + text + u").");
        case SQLITE_CONSTRAINT_NOTNULL:
            raise_engine(code::FieldIsNull, u"A required field is Null (" + text + u").");
        default:
            break;
    }
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
            raise_engine(code::LockedByOther,
                         u"Could not update; currently locked by another session (" + text + u").");
        case SQLITE_LOCKED:
            raise_engine(code::LockedInSession, u"Could not update; currently locked (" + text + u").");
        case SQLITE_READONLY:
            raise_engine(code::ReadOnly, u"Cannot update. Database or object is read-only (" + text + u").");
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            raise_engine(code::UnrecognizedFormat, u"Unrecognized database format (" + text + u").");
        case SQLITE_FULL:
        case SQLITE_NOMEM:
            raise_engine(code::ResourceExceeded, u"System resource exceeded (" + text + u").");
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
            raise_engine(code::InvalidOperation, text);
        default:
            break;
    }
    if (msg.starts_with("no such table"))
        raise_engine(code::TableNotFound, u"Table not found (" + text + u").");
    if (msg.starts_with("no such column"))
        raise_engine(code::ItemNotFound, u"Item not found (" + text + u").");
    raise_engine(code::SyntaxError, text);
}

void Database::run(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(handle(), sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc, sql);
}

sqlite3_stmt* Database::prepare(const std::string& sql) {
    sqlite3* h = handle();
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        it->second.last_use = ++uses_;
        return it->second.stmt;
    }
    if (cache_.size() >= kMaxCachedStatements) evict_statements();
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(h, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                                nullptr);
    if (rc != SQLITE_OK) fail(rc);
    cache_.emplace(sql, Cached{s, ++uses_});
    return s;
}

// Finalizes the least recently used quarter of the cache. A statement that is running, or one of
// the few used last (a caller may hold it between prepare and its first step), is never taken.
void Database::evict_statements() noexcept {
    constexpr uint64_t kRecent = 16;
    std::vector<std::pair<uint64_t, std::string>> old;
    for (auto& [sql, c] : cache_)
        if (c.last_use + kRecent < uses_ && !sqlite3_stmt_busy(c.stmt)) old.emplace_back(c.last_use, sql);
    std::sort(old.begin(), old.end());
    size_t n = std::min(old.size(), std::max<size_t>(1, cache_.size() / 4));
    for (size_t i = 0; i < n; ++i) {
        auto it = cache_.find(old[i].second);
        sqlite3_finalize(it->second.stmt);
        cache_.erase(it);
    }
}

const TableInfo& Database::table(std::string_view name) {
    handle();
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    TableInfo t;
    t.name = std::string(name);
    t.quoted = quote(name);
    Text tname = from_utf8(name);
    {
        Use q(prepare("SELECT name, type, pk FROM pragma_table_info(?1)"));
        bind_value(*this, q.get(), 1, Variant(tname));
        int rc;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
            std::string col = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
            const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
            bool pk = sqlite3_column_int(q.get(), 2) == 1;
            Column c{from_utf8(col), quote(col), type_from_decl(decl ? decl : "", pk)};
            if (c.type == FieldType::AutoNumber) t.autonumber = static_cast<int>(t.columns.size());
            t.columns.push_back(std::move(c));
        }
        if (rc != SQLITE_DONE) fail(rc, "table information");
    }
    if (t.columns.empty())
        raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" + tname +
                                              u"'. Make sure it exists.");
    for (auto& c : t.columns) {
        int f = t.column(from_utf8(folded_column(to_utf8(c.name))));
        if (f < 0) continue;
        c.folded = f;
        t.columns[static_cast<size_t>(f)].is_folded = true;
    }
    if (t.autonumber >= 0) t.indexes["PrimaryKey"] = {t.autonumber};
    std::vector<std::string> index_names;
    {
        Use q(prepare("SELECT name FROM pragma_index_list(?1)"));
        bind_value(*this, q.get(), 1, Variant(tname));
        while (sqlite3_step(q.get()) == SQLITE_ROW)
            index_names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
    }
    const std::string prefix = t.name + "_";
    for (auto& iname : index_names) {
        if (iname.size() <= prefix.size() || upper(iname.substr(0, prefix.size())) != upper(prefix)) continue;
        std::vector<int> cols;
        Use q(prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
        bind_value(*this, q.get(), 1, Variant(from_utf8(iname)));
        while (sqlite3_step(q.get()) == SQLITE_ROW) {
            const char* col = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
            cols.push_back(col ? t.column(from_utf8(col)) : -1);
        }
        if (std::find(cols.begin(), cols.end(), -1) == cols.end())
            t.indexes[iname.substr(prefix.size())] = cols;
    }
    return tables_.emplace(t.name, std::move(t)).first->second;
}

int Database::execute(std::string_view sql, std::span<const Variant> params) {
    Use s(prepare(std::string(sql)));
    for (size_t i = 0; i < params.size(); ++i) bind_value(*this, s.get(), static_cast<int>(i + 1), params[i]);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
    note_write_by(nullptr);
    return sqlite3_changes(db_);
}

void Database::begin() {
    if (user_txn_) return;
    if (implicit_owner_) {
        implicit_owner_ = nullptr;  // the pending add-new's transaction becomes the caller's
    } else {
        run("BEGIN IMMEDIATE");
    }
    user_txn_ = true;
}

void Database::commit() {
    if (!user_txn_) return;
    run("COMMIT");
    user_txn_ = false;
    reserved_.clear();
}

void Database::rollback() {
    if (!user_txn_) return;
    run("ROLLBACK");
    user_txn_ = false;
    reserved_.clear();
    ++generation_;
}

void Database::savepoint(const char* name) {
    if (sqlite3_get_autocommit(handle())) {
        run("BEGIN IMMEDIATE");
        outer_savepoints_.emplace_back(name);
        return;
    }
    run((std::string("SAVEPOINT ") + name).c_str());
}

void Database::release(const char* name) {
    if (!outer_savepoints_.empty() && outer_savepoints_.back() == name) {
        outer_savepoints_.pop_back();
        try {
            run("COMMIT");
        } catch (...) {
            // A commit that failed leaves nothing half-stored and no transaction behind.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            reserved_.clear();
            ++generation_;
            throw;
        }
        reserved_.clear();
        return;
    }
    run((std::string("RELEASE ") + name).c_str());
}

void Database::rollback_to(const char* name) noexcept {
    if (!outer_savepoints_.empty() && outer_savepoints_.back() == name) {
        outer_savepoints_.pop_back();
        if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        reserved_.clear();
        ++generation_;
        return;
    }
    try {
        run((std::string("ROLLBACK TO ") + name).c_str());
        run((std::string("RELEASE ") + name).c_str());
    } catch (...) {
    }
    ++generation_;
}

bool Database::heal_folded_keys(const TableInfo& t) {
    if (!db_ || read_only_) return false;
    bool any = false;
    for (const Column& c : t.columns) any = any || c.folded >= 0;
    if (!any) return false;
    std::pair<int64_t, uint64_t> now{0, generation_};
    {
        // Reset at the brace: a statement left stepping would hold a read transaction open.
        Use version(prepare("PRAGMA data_version"));
        if (sqlite3_step(version.get()) != SQLITE_ROW) return false;
        now.first = sqlite3_column_int64(version.get(), 0);
    }
    auto [seen, fresh] = healed_at_.emplace(t.name, now);
    if (!fresh && seen->second == now) return false;
    seen->second = now;
    int txn = sqlite3_txn_state(db_, "main");
    if (txn != SQLITE_TXN_NONE && txn != SQLITE_TXN_WRITE) return false;
    bool filled = false;
    for (const Column& c : t.columns) {
        if (c.folded < 0) continue;
        const std::string& folded = t.columns[static_cast<size_t>(c.folded)].sql_name;
        std::string empty =
            " FROM " + t.quoted + " WHERE " + folded + " IS NULL AND " + c.sql_name + " IS NOT NULL";
        {
            Use probe(prepare("SELECT 1" + empty + " LIMIT 1"));
            if (sqlite3_step(probe.get()) != SQLITE_ROW) continue;
        }
        try {
            filled =
                execute("UPDATE OR IGNORE " + t.quoted + " SET " + folded + " = tallyra_fold(" + c.sql_name +
                        ") WHERE " + folded + " IS NULL AND " + c.sql_name + " IS NOT NULL") > 0 ||
                filled;
        } catch (const AutomationError&) {
            continue;  // busy or refused: the next look tries again
        }
        seen->second.second = generation_;  // its own fill is no reason for another look
        Use left(prepare("SELECT count(*)" + empty));
        if (sqlite3_step(left.get()) == SQLITE_ROW && sqlite3_column_int64(left.get(), 0) > 0)
            os::post_message(u"Tallyra",
                             u"The system database '" + path_text(path_) + u"' holds names in " +
                                 from_utf8(t.name) +
                                 u" written by another program that are equal, "
                                 u"letter case aside, to names already there; they are not found by name.");
    }
    return filled;
}

void Database::begin_read() {
    if (!sqlite3_get_autocommit(handle())) return;
    run("BEGIN");
    read_owned_ = true;
}

void Database::end_read() noexcept {
    if (!read_owned_) return;
    read_owned_ = false;
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void Database::begin_implicit(Cursor* owner) {
    if (user_txn_ || implicit_owner_ || !sqlite3_get_autocommit(handle())) return;
    run("BEGIN IMMEDIATE");
    implicit_owner_ = owner;
    implicit_other_writes_ = false;
}

void Database::end_implicit(Cursor* owner, bool keep) {
    if (!owner || implicit_owner_ != owner) return;
    implicit_owner_ = nullptr;
    reserved_.clear();
    if (keep || implicit_other_writes_) {
        run("COMMIT");
    } else {
        run("ROLLBACK");
        ++generation_;
    }
}

void Database::note_write_by(const Cursor* c) noexcept {
    ++generation_;
    if (implicit_owner_ && c != implicit_owner_) implicit_other_writes_ = true;
}

int32_t Database::reserve_autonumber(const TableInfo& t) {
    Use s(
        prepare("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?1), 0), "
                "coalesce((SELECT max(rowid) FROM " +
                t.quoted + "), 0))"));
    bind_value(*this, s.get(), 1, Variant(from_utf8(t.name)));
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) fail(rc, "automatic number");
    int64_t next = std::max<int64_t>(sqlite3_column_int64(s.get(), 0), reserved_[t.name]) + 1;
    if (next > std::numeric_limits<int32_t>::max()) raise(err::Overflow);
    reserved_[t.name] = static_cast<int32_t>(next);
    return static_cast<int32_t>(next);
}

std::unique_ptr<Cursor> Database::open_table(std::string_view table_name) {
    const TableInfo& t = table(table_name);
    return make_table_cursor(shared_from_this(), t);
}

std::unique_ptr<Cursor> Database::open_query(std::string_view sql, std::span<const Variant> params) {
    return make_query_cursor(*this, sql, params);
}

}  // namespace tallyra::engine
