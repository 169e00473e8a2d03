// The database: opening either kind, the statement cache, table information,
// transactions, savepoints and automatic numbers.
#include <algorithm>
#include <limits>

#include "frame/engine/internal.hpp"
#include "tallyra/edition.hpp"
#include "tallyra/os.hpp"

namespace tallyra::engine {

using namespace detail;

// Returns the field's index or -1. An exact spelling anywhere in the table wins over an earlier
// field that differs only in case; within each pass the first match is taken.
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
// Whether a statement only reads: it begins with SELECT.
bool is_query(std::string_view sql) {
    // Skips leading blanks and opening parentheses: in "  (select 1)" start is 3 and the six
    // characters from there fold to SELECT. Anything that begins otherwise, a WITH query included,
    // counts as a write, so prepare drops the cached settings for it and refuses it after a lost
    // transaction.
    size_t start = sql.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos || sql.size() - start < 6) return false;
    return upper(std::string(sql.substr(start, 6))) == "SELECT";
}
}  // namespace

Database::Database(std::filesystem::path path, Text location)
    : path_(std::move(path)), location_(std::move(location)) {}

std::shared_ptr<Database> Database::open(const std::filesystem::path& path,
                                         std::span<const char* const> required_tables) {
    std::shared_ptr<Database> db(new Database(path, path_text(path)));
    std::vector<std::string> found;
    db->backend_ = open_sqlite(path, db->read_only_, found);
    return opened(std::move(db), found, required_tables);
}

std::shared_ptr<Database> Database::open_server(const std::string& connection,
                                                std::span<const char* const> required_tables,
                                                const std::string& password) {
    std::shared_ptr<Database> db(new Database({}, {}));
    std::vector<std::string> found;
    db->backend_ = open_postgres(connection, password, found);
    // Known only once the server has answered; it must be set before opened, whose error text
    // names it.
    db->location_ = db->backend_->location();
    return opened(std::move(db), found, required_tables);
}

bool Database::is_server(TextView location) {
    return names_server_database(location);
}

std::shared_ptr<Database> Database::opened(std::shared_ptr<Database> db,
                                           const std::vector<std::string>& found,
                                           std::span<const char* const> required_tables) {
    // Table names are compared without regard to case, and the first one missing ends the opening.
    // ready, which may write, runs only after every required table was found and never on a
    // read-only database.
    for (const char* t : required_tables) {
        bool present = std::any_of(found.begin(), found.end(),
                                   [&](const std::string& n) { return upper(n) == upper(t); });
        if (!present) {
            db->close();
            raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" +
                                                  from_utf8(t) + u"' in '" + db->location_ +
                                                  u"'. Make sure it exists.");
        }
    }
    if (!db->read_only_) db->backend_->ready();
    return db;
}

// Asks backend_ directly, not through backend(), so the question never makes a new connection;
// after close the answer is false.
bool Database::valid() const {
    return backend_ && backend_->valid();
}

std::vector<Text> Database::integrity_problems() {
    return backend().integrity_problems();
}

Database::~Database() {
    close();
}

// May be called repeatedly: without a backend it returns at once. The cached statements belong to
// the connection, so they are destroyed before it is closed. References handed out by prepare and
// table end here.
void Database::close() noexcept {
    if (!backend_) return;
    cache_.clear();
    tables_.clear();
    backend_->close();  // an open transaction is rolled back
    backend_.reset();
    user_txn_ = false;
    lost_ = false;
    outer_savepoints_.clear();
    read_owned_ = false;
    implicit_owner_ = nullptr;
    ++generation_;
}

// Gives the live connection, making it anew if it was lost. This can change user_txn_, lost_ and
// cache_, so callers must call it before they test those members, not after.
detail::Backend& Database::backend() {
    if (!backend_) database_closed();
    if (backend_->lost()) recover();
    return *backend_;
}

// The connection ended under the database (a server restarted): whatever the connection had
// (its transaction, its prepared statements) is gone; a new one is made, and a transaction of the
// caller's is remembered as lost, never made again on its own.
void Database::recover() {
    // Only a transaction of the caller's sets lost_; a cursor's implicit one is just forgotten,
    // and its end_implicit then finds another owner and does nothing. The bookkeeping is cleared
    // before reconnect, which may raise, so a failed attempt leaves no trace of the old
    // transaction. tables_ stays, as open cursors refer to it.
    if (user_txn_) lost_ = true;
    user_txn_ = false;
    outer_savepoints_.clear();
    read_owned_ = false;
    implicit_owner_ = nullptr;
    reserved_.clear();
    cache_.clear();
    ++generation_;
    backend_->reconnect();
}

// Leaves lost_ as it is. Writes therefore keep failing until commit, rollback or begin clears it.
void Database::raise_lost() const {
    raise_engine(code::ConnectionFailed,
                 u"The connection to the database server '" + location_ +
                     u"' ended while an edit transaction was open; the transaction was lost and none of its "
                     u"changes were stored. End it (EndModify or CancelModify) before writing again.");
}

void Database::run(const std::string& sql) {
    // The statement may change rtSetting, or undo a change to it, so the settings are read again
    // at the next request.
    settings_.reset();
    backend().run(sql);
}

std::optional<std::string> Database::setting(std::string_view name) {
    // All settings are read at the first request and kept until something other than a query is
    // prepared or run. They are gathered in a local map, so a read that fails midway leaves
    // settings_ unset and the next call starts over.
    if (!settings_) {
        std::map<std::string, std::string, std::less<>> all;
        if (auto read = backend().take_settings()) {
            all.insert(read->begin(), read->end());
        } else {
            auto rows = open_query("SELECT FName, FValue FROM rtSetting");
            for (; !rows->eof(); rows->move_next()) {
                Variant n = rows->take_field(0), v = rows->take_field(1);
                if (n.is_null()) continue;
                // emplace keeps the first row of a repeated name. A NULL value reads as an empty
                // string, which differs from the nullopt given for a name that is not there.
                all.emplace(to_utf8(to_text(n)), v.is_null() ? std::string() : to_utf8(to_text(v)));
            }
        }
        settings_ = std::move(all);
    }
    auto it = settings_->find(name);
    if (it == settings_->end()) return std::nullopt;
    return it->second;
}

detail::Statement& Database::prepare(const std::string& sql) {
    // First of all, since a reconnect here empties cache_ and may set lost_, both used below.
    Backend& b = backend();
    if (!is_query(sql)) settings_.reset();
    // After a lost transaction, reading goes on but writing is refused; otherwise the rest of the
    // caller's changes would be stored without the earlier ones.
    if (lost_ && !is_query(sql)) raise_lost();
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        it->second.last_use = ++uses_;
        return *it->second.stmt;
    }
    if (cache_.size() >= kMaxCachedStatements) evict_statements();
    auto s = b.prepare(sql);
    Statement& ref = *s;
    cache_.emplace(sql, Cached{std::move(s), ++uses_});
    return ref;
}

// Drops the least recently used quarter of the cache. A statement that is running, or one of the
// few used last (a caller may hold it between prepare and its first step), is never taken.
void Database::evict_statements() noexcept {
    // uses_ counts calls of prepare, cache hits included. With uses_ at 100, a statement last used
    // at 83 may go (99 < 100) and one used at 84 stays. A cache of 64 gives up at most 16; if
    // nothing qualifies, it grows past its limit.
    constexpr uint64_t kRecent = 16;
    std::vector<std::pair<uint64_t, std::string>> old;
    for (auto& [sql, c] : cache_)
        if (c.last_use + kRecent < uses_ && !c.stmt->running()) old.emplace_back(c.last_use, sql);
    std::sort(old.begin(), old.end());
    size_t n = std::min(old.size(), std::max<size_t>(1, cache_.size() / 4));
    for (size_t i = 0; i < n; ++i) cache_.erase(old[i].second);
}

const TableInfo& Database::table(std::string_view name) {
    Backend& b = backend();
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    TableShape shape = b.describe(name);
    TableInfo t;
    t.name = std::string(name);
    t.quoted = quote(name);
    t.rowid = shape.rowid;
    t.columns = std::move(shape.columns);
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].type == FieldType::AutoNumber) t.autonumber = static_cast<int>(i);
    // Links a field with the column that holds its folded form, in both directions: folded is that
    // column's index, and is_folded marks the column itself.
    for (auto& c : t.columns) {
        int f = t.column(from_utf8(folded_column(to_utf8(c.name))));
        if (f < 0) continue;
        c.folded = f;
        t.columns[static_cast<size_t>(f)].is_folded = true;
    }
    for (auto& h : shape.hashed)
        if (int i = t.column(from_utf8(h)); i >= 0) t.columns[static_cast<size_t>(i)].hashed = true;
    // Entered before the described indexes, so one of the same name replaces it.
    if (t.autonumber >= 0) t.indexes["PrimaryKey"] = {t.autonumber};
    for (auto& [iname, fields] : shape.indexes) {
        std::vector<int> cols;
        for (auto& f : fields) cols.push_back(t.column(from_utf8(f)));
        // An index naming a field the table does not show is left out whole; a -1 among its
        // columns would be useless as a position.
        if (std::find(cols.begin(), cols.end(), -1) == cols.end()) t.indexes[iname] = cols;
    }
    return tables_.emplace(t.name, std::move(t)).first->second;
}

// Binds params in order from ?1, steps to the end ignoring rows, and reads the count only then.
// Each call is noted as a write by no cursor, so a pending implicit transaction will be committed
// even if its own cursor gives up.
int Database::execute(std::string_view sql, std::span<const Variant> params) {
    Use s(prepare(std::string(sql)));
    for (size_t i = 0; i < params.size(); ++i) s->bind(static_cast<int>(i + 1), params[i]);
    while (s->step()) {
    }
    note_write_by(nullptr);
    return static_cast<int>(s->changes());
}

// Does nothing when the caller's transaction is already open. Taking over an implicit one clears
// its owner, so the cursor's later end_implicit neither commits nor rolls back.
void Database::begin() {
    if (user_txn_) return;
    lost_ = false;
    if (implicit_owner_) {
        implicit_owner_ = nullptr;  // the pending add-new's transaction becomes the caller's
    } else {
        backend().begin_write();
    }
    user_txn_ = true;
}

void Database::commit() {
    // A loss noticed earlier has already cleared user_txn_, so without this test the next line
    // would return as if the changes were stored. The exchange makes commit report a loss once.
    if (std::exchange(lost_, false)) raise_lost();
    if (!user_txn_) return;
    Backend& b = backend();  // finds a connection that ended meanwhile
    if (std::exchange(lost_, false)) raise_lost();
    try {
        b.commit();
    } catch (...) {
        // A commit that failed leaves no transaction behind: the database rolled it back.
        if (backend_ && backend_->valid() && !backend_->idle()) backend_->run_quietly("ROLLBACK");
        if (backend_ && !backend_->valid()) {
            user_txn_ = false;
        } else {
            // Taken from the connection and not assumed: if the rollback did not end the
            // transaction, it still counts as open.
            user_txn_ = backend_ && !backend_->idle();
        }
        reserved_.clear();
        ++generation_;
        throw;
    }
    user_txn_ = false;
    reserved_.clear();
}

void Database::rollback() {
    lost_ = false;
    if (!user_txn_) return;
    // A connection that ended took the transaction with it: nothing is left to roll back.
    if (!backend().lost() && user_txn_) {
        try {
            backend_->run("ROLLBACK");
        } catch (...) {
            if (!backend_->lost()) throw;
        }
    }
    lost_ = false;
    user_txn_ = false;
    reserved_.clear();
    ++generation_;
}

// With no transaction open, a write transaction stands in for the savepoint. From idle, savepoint
// a begins it and b inside becomes a real SAVEPOINT; release b sends RELEASE, release a commits.
// Nested names must differ from the outer one, since release and rollback_to tell them apart by
// name alone.
void Database::savepoint(const char* name) {
    settings_.reset();
    Backend& b = backend();
    if (lost_) raise_lost();
    if (b.idle()) {
        backend_->begin_write();
        // Recorded only after begin_write succeeded, so a refused lock leaves no name behind.
        outer_savepoints_.emplace_back(name);
        return;
    }
    run(std::string("SAVEPOINT ") + name);
}

void Database::release(const char* name) {
    if (!outer_savepoints_.empty() && outer_savepoints_.back() == name) {
        outer_savepoints_.pop_back();
        try {
            backend().commit();
        } catch (...) {
            // A commit that failed leaves nothing half-stored and no transaction behind.
            if (backend_) backend_->run_quietly("ROLLBACK");
            reserved_.clear();
            ++generation_;
            throw;
        }
        reserved_.clear();
        return;
    }
    run(std::string("RELEASE ") + name);
}

void Database::rollback_to(const char* name) noexcept {
    if (!outer_savepoints_.empty() && outer_savepoints_.back() == name) {
        outer_savepoints_.pop_back();
        if (backend_) backend_->run_quietly("ROLLBACK");
        reserved_.clear();
        ++generation_;
        return;
    }
    try {
        run(std::string("ROLLBACK TO ") + name);
        // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE removes it.
        run(std::string("RELEASE ") + name);
    } catch (...) {
    }
    ++generation_;
}

// Fills folded keys that are NULL although their field has a value, and tells whether any row was
// filled. A table is looked at again only when another connection has committed or generation_ has
// moved: after (5, 12) was noted, a second call at (5, 12) returns at once, while (6, 12) looks
// again.
bool Database::heal_folded_keys(const TableInfo& t) {
    if (!backend_ || read_only_) return false;
    bool any = false;
    for (const Column& c : t.columns) any = any || c.folded >= 0;
    if (!any) return false;
    std::optional<int64_t> commits = backend_->others_commits();
    if (!commits) return false;
    std::pair<int64_t, uint64_t> now{*commits, generation_};
    auto [seen, fresh] = healed_at_.emplace(t.name, now);
    if (!fresh && seen->second == now) return false;
    seen->second = now;
    if (!backend_->may_write()) return false;
    bool filled = false;
    for (const Column& c : t.columns) {
        if (c.folded < 0) continue;
        const std::string& folded = t.columns[static_cast<size_t>(c.folded)].sql_name;
        std::string empty =
            " FROM " + t.quoted + " WHERE " + folded + " IS NULL AND " + c.sql_name + " IS NOT NULL";
        {
            // Its own block ends the probe's use before the UPDATE on the same table.
            Use probe(prepare("SELECT 1" + empty + " LIMIT 1"));
            if (!probe->step()) continue;
        }
        try {
            // OR IGNORE passes over rows whose folded key would break a unique index; they stay
            // NULL and are counted below. execute stands left of the || so that it runs for every
            // field, even once filled is true.
            filled =
                execute("UPDATE OR IGNORE " + t.quoted + " SET " + folded + " = tallyra_fold(" + c.sql_name +
                        ") WHERE " + folded + " IS NULL AND " + c.sql_name + " IS NOT NULL") > 0 ||
                filled;
        } catch (const AutomationError&) {
            continue;  // busy or refused: the next look tries again
        }
        seen->second.second = generation_;  // its own fill is no reason for another look
        Use left(prepare("SELECT count(*)" + empty));
        if (left->step() && left->integer(0) > 0)
            os::post_message(u"Tallyra",
                             u"The system database '" + location_ + u"' holds names in " + from_utf8(t.name) +
                                 u" written by another program that are equal, "
                                 u"letter case aside, to names already there; they are not found by name.");
    }
    return filled;
}

void Database::begin_read() {
    // Joins whatever transaction is open. read_owned_ is set only when one was begun here, so
    // end_read never ends somebody else's.
    if (!backend().idle()) return;
    backend_->begin_read();
    read_owned_ = true;
}

void Database::end_read() noexcept {
    if (!read_owned_) return;
    read_owned_ = false;
    if (backend_) backend_->end_read();
}

void Database::begin_implicit(Cursor* owner) {
    // Called for its effect: a connection that ended is noticed here, before lost_ is tested. If
    // any transaction is already open, none is begun and its owner decides about the cursor's
    // changes.
    backend();
    if (lost_) raise_lost();
    if (user_txn_ || implicit_owner_ || !backend().idle()) return;
    backend_->begin_write();
    implicit_owner_ = owner;
    implicit_other_writes_ = false;
}

void Database::end_implicit(Cursor* owner, bool keep) {
    // A null owner must be refused, as it would equal implicit_owner_ when no implicit transaction
    // exists.
    if (!owner || implicit_owner_ != owner) return;
    implicit_owner_ = nullptr;
    reserved_.clear();
    // A cancelled add-new is still committed if others wrote in the same transaction, since a
    // rollback would take their changes too.
    if (keep || implicit_other_writes_) {
        backend().commit();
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
    Use s(prepare(backend().highest_number_sql(t)));
    s->bind(1, Variant(from_utf8(t.name)));
    if (!s->step()) raise_engine(code::InvalidOperation, u"The automatic number could not be read.");
    // reserved_ covers numbers handed out but not yet stored. With 7 the highest in the table, the
    // first call gives 8; a second before that row is stored takes max(7, 8) + 1 = 9. The sum is
    // made in 64 bits so that passing 2147483647 is caught, before anything is reserved.
    int64_t next = std::max<int64_t>(s->integer(0), reserved_[t.name]) + 1;
    if (next > std::numeric_limits<int32_t>::max()) raise(err::Overflow);
    reserved_[t.name] = static_cast<int32_t>(next);
    return static_cast<int32_t>(next);
}

std::string Database::key_equals(const Column& c, const std::string& slot) {
    return backend().key_equals(c, slot);
}

std::vector<std::pair<std::string, int32_t>> Database::sequences() {
    return backend().sequences();
}

void Database::keep_sequence(const TableInfo& t, int32_t seq) {
    if (lost_) raise_lost();
    backend().keep_sequence(t, seq);
}

std::unique_ptr<Cursor> Database::open_table(std::string_view table_name) {
    const TableInfo& t = table(table_name);
    return make_table_cursor(shared_from_this(), t);
}

std::unique_ptr<Cursor> Database::reopen_table(std::string_view table_name) {
    // The shape this session keeps stays (cursors open on the table refer to it); the table is
    // looked for again, so that one another program dropped is told now.
    Backend& b = backend();
    b.forget_schema();
    // Called only for the error it raises when the table is gone; the description is dropped and
    // open_table uses the kept one.
    b.describe(table_name);
    return open_table(table_name);
}

std::unique_ptr<Cursor> Database::open_query(std::string_view sql, std::span<const Variant> params) {
    return make_query_cursor(*this, sql, params);
}

}  // namespace tallyra::engine
