// The system database in an SQLite file: opening and checking the file, SQLite's result codes as
// the engine's errors, statements, table descriptions, and the SQL functions every connection has.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "frame/engine/internal.hpp"
#include "sqlite/statement.hpp"
#include "tallyra/os.hpp"

namespace tallyra::engine::detail {

namespace {

// SQLite's result code rc (and the connection's message) as the engine's error.
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view context = {}) {
    // The message is copied at once, since a later call on the connection replaces it. With no
    // connection there is only the general text for rc.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    Text text = from_utf8(context.empty() ? msg : std::string(context) + ": " + msg);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    // The extended code tells one constraint from another, which the primary code cannot:
    // SQLITE_CONSTRAINT_UNIQUE is 2067, whose low byte 19 is plain SQLITE_CONSTRAINT.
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
    // The low byte is the primary code, so variants fall together: SQLITE_BUSY_SNAPSHOT, 517,
    // becomes 5, SQLITE_BUSY.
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
    // SQLite reports a missing table or column under its general error code, so only the wording
    // tells them apart. The test is on msg, because text may begin with the caller's context.
    if (msg.starts_with("no such table"))
        raise_engine(code::TableNotFound, u"Table not found (" + text + u").");
    if (msg.starts_with("no such column"))
        raise_engine(code::ItemNotFound, u"Item not found (" + text + u").");
    // What is left ends here too, a failed CHECK or foreign key included.
    raise_engine(code::SyntaxError, text);
}

// The limits must themselves fit 32 bits, or the cast would lose digits.
int32_t in_range(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) raise(err::Overflow);
    return static_cast<int32_t>(v);
}

// The field's type, not the stored one, chooses the conversion, so a text '12' in a Long field
// reads as 12. Null is answered first, because SQLite's numeric reads would turn it into 0.
Variant read_column(sqlite3_stmt* s, int i, FieldType t) {
    sqlite3_value* v = sqlite::column(s, i);
    int stored = sqlite3_value_type(v);
    if (stored == SQLITE_NULL) return Variant::null();
    switch (t) {
        case FieldType::AutoNumber:
        case FieldType::Long:
            return in_range(sqlite3_value_int64(v), std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
        case FieldType::Integer:
            // The range is checked before narrowing: 40000 raises Overflow here, where the cast
            // alone would give -25536.
            return static_cast<int16_t>(in_range(sqlite3_value_int64(v), std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
        case FieldType::Boolean:
            return sqlite3_value_int64(v) != 0;
        case FieldType::Date:
            return Date{sqlite3_value_double(v)};
        case FieldType::Double:
            return sqlite3_value_double(v);
        case FieldType::Text:
            return sqlite::value_text(v);
        case FieldType::LongBinary:
            // A long binary field keeps the value it was given: bytes, or a text or number as such.
            switch (stored) {
                case SQLITE_TEXT:
                    return sqlite::value_text(v);
                case SQLITE_INTEGER:
                    // Goes through the Long case for its range check, so a stored integer beyond
                    // 32 bits raises Overflow.
                    return read_column(s, i, FieldType::Long);
                case SQLITE_FLOAT:
                    return sqlite3_value_double(v);
                // Null has returned above, so what comes here is a blob.
                default:
                    return sqlite::value_as_stored(v);
            }
    }
    return Variant::null();
}

// Owns the prepared statement and borrows the connection, which it needs for error messages and
// the change count. Parameters count from 1, columns from 0.
class SqliteStatement final : public Statement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~SqliteStatement() override { sqlite3_finalize(s_); }

    void bind(int i, const Variant& v) override {
        int rc = sqlite::bind(s_, i, v, u"");
        if (rc != SQLITE_OK) fail(db_, rc, "bind");
    }
    void bind_integer(int i, int64_t v) override {
        int rc = sqlite3_bind_int64(s_, i, v);
        if (rc != SQLITE_OK) fail(db_, rc, "bind");
    }
    // True means a row is ready to read, false that the statement has finished; every other code
    // is raised, so a loop on step() cannot take an error for the end of the rows.
    bool step() override {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, rc);
    }
    void reset() noexcept override {
        // sqlite3_reset repeats the error of the last step, which step() has raised already, so
        // its result is dropped.
        sqlite3_reset(s_);
        // A reset alone keeps the old bindings; cleared, a parameter not bound again is Null
        // instead of the previous run's value.
        sqlite3_clear_bindings(s_);
    }
    bool running() const noexcept override { return sqlite3_stmt_busy(s_) != 0; }
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE, not to this
    // statement, so read it before another one runs.
    int64_t changes() const override { return sqlite3_changes(db_); }

    int column_count() const override { return sqlite3_column_count(s_); }
    Text column_name(int i) const override { return from_utf8(sqlite3_column_name(s_, i)); }
    std::optional<FieldType> column_type(int i) const override {
        const char* decl = sqlite3_column_decltype(s_, i);
        // Only a column taken straight from a table has a declared type. For an expression such as
        // a + 1 there is none, and the query cursor then reads the value through computed().
        if (!decl) return std::nullopt;
        return type_from_decl(decl, false);
    }
    bool is_null(int i) const override { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    // Null reads as 0 here; is_null() tells the two apart.
    int64_t integer(int i) const override { return sqlite3_column_int64(s_, i); }
    Variant value(int i, FieldType t) const override { return read_column(s_, i, t); }
    Variant computed(int i) const override { return sqlite::value_as_stored(sqlite::column(s_, i)); }

  private:
    sqlite3* db_;
    sqlite3_stmt* s_;
};

// like_pattern(value, pattern) as an SQL function.
void like_pattern_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Null on either side gives Null, as SQL's own comparisons do, so a WHERE clause does not
    // select the row.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text = [](sqlite3_value* v) {
        // The text must be asked for before its length: this call makes the UTF-16 form that
        // sqlite3_value_bytes16 then measures. The length is in bytes, so "abc" gives 6, halved to
        // 3 characters.
        auto* p = static_cast<const char16_t*>(sqlite3_value_text16(v));
        return TextView(p ? p : u"", static_cast<size_t>(sqlite3_value_bytes16(v)) / 2);
    };
    sqlite3_result_int(ctx, like_pattern(text(argv[0]), text(argv[1])) ? 1 : 0);
}

// fold_case as an SQL function: for filling folded key columns of a file written before they
// existed, and for comparing stored texts the way keys compare. Runs once per row compared, so a
// text of ASCII alone is folded in its stored UTF-8 without a conversion.
void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* bytes = sqlite3_value_text(argv[0]);
    int n = sqlite3_value_bytes(argv[0]);
    bool ascii = true;
    // Stops at the first byte of 0x80 or more: "É" is C3 89 in UTF-8 and takes the slower way
    // below. An empty text counts as ASCII.
    for (int i = 0; i < n && ascii; ++i) ascii = bytes[i] < 0x80;
    if (ascii) {
        std::string folded = ascii_lower(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)));
        // Lowering ASCII keeps the length, so n still holds. SQLITE_TRANSIENT makes SQLite copy
        // the text, which is gone once this function returns.
        sqlite3_result_text(ctx, folded.data(), n, SQLITE_TRANSIENT);
        return;
    }
    // Converts the value itself to UTF-16, after which bytes may no longer be used.
    auto* p = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    Text folded = fold_case(TextView(p ? p : u"", static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2));
    // The length is wanted in bytes, two for each char16_t.
    sqlite3_result_text16(ctx, folded.data(), static_cast<int>(folded.size() * 2), SQLITE_TRANSIENT);
}

// What a first read of a freshly opened file found.
struct Probe {
    int rc = SQLITE_OK;
    std::vector<std::string> tables;
};

// sqlite3_open_v2 does not yet read the file, so this query is what shows a file that is no
// database, is locked or cannot be read. The code is returned and not raised, because open_sqlite
// may have another way to try.
Probe probe(sqlite3* db) {
    Probe p;
    sqlite3_stmt* s = nullptr;
    p.rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
    if (p.rc == SQLITE_OK) {
        while ((p.rc = sqlite3_step(s)) == SQLITE_ROW)
            p.tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        // A finished read becomes SQLITE_OK, so the caller has one value to test for success.
        if (p.rc == SQLITE_DONE) p.rc = SQLITE_OK;
    }
    // Also reached when the prepare failed; finalizing a null statement does nothing.
    sqlite3_finalize(s);
    return p;
}

// A file URI for the path, with the given query; every character outside the unreserved set and
// "/" is escaped, so that no path can add a parameter of its own.
std::string file_uri(const std::filesystem::path& path, const char* query) {
    std::string uri = "file:";
    // The bytes must be unsigned: a negative char would be widened for %02X to something like
    // FFFFFFC3, which buf cannot hold. A name "a b?.db" ends as "a%20b%3F.db".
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

// open_sqlite opens the connection through handle(), then calls remember_file() and
// set_has_tables(); valid() and ready() depend on what those two recorded. db_ is null before the
// opening and after close().
class SqliteBackend final : public Backend {
  public:
    explicit SqliteBackend(std::filesystem::path path) : path_(std::move(path)) {}
    ~SqliteBackend() override { close(); }

    // A reference, so that sqlite3_open_v2 fills db_ itself and the opener sees close() set it to
    // null.
    sqlite3*& handle() { return db_; }
    void remember_file() {
        // If the identity cannot be read, file_id_ stays empty and valid() answers false.
        if (auto id = os::file_id(path_)) file_id_ = std::pair(id->device, id->inode);
    }

    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        sqlite3_stmt* s = nullptr;
        // Compiles only the first statement of the text; several in one string must go through
        // run(). The persistent flag tells SQLite that the statement may be kept for long.
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &s, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc);
        return std::make_unique<SqliteStatement>(db_, s);
    }
    void run(const std::string& sql) override {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        // The message is freed unread, since fail() takes it from the connection.
        sqlite3_free(err);
        if (rc != SQLITE_OK) fail(db_, rc, sql);
    }
    void run_quietly(const char* sql) noexcept override {
        // Errors are dropped, and after close() the call does nothing.
        if (db_) sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    }
    // Autocommit is off exactly while a transaction is open, and comes back on as well when SQLite
    // itself rolls one back after an error.
    bool idle() override { return sqlite3_get_autocommit(db_) != 0; }
    // Takes the write lock at the start, so a conflict with another writer shows here and not
    // halfway through the changes.
    void begin_write() override { run("BEGIN IMMEDIATE"); }
    // A plain BEGIN takes no lock yet; the view of the data is fixed by the first read after it.
    void begin_read() override { run("BEGIN"); }

    TableShape describe(std::string_view table) override {
        TableShape t;
        t.rowid = "rowid";
        Text tname = from_utf8(table);
        std::vector<std::string> index_names;
        {
            sqlite::Statement q = must(prepare_plain("SELECT name, type, pk FROM pragma_table_info(?1)"));
            sqlite::bind(q.get(), 1, Variant(tname), u"");
            int rc;
            while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
                std::string col = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
                const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
                // pk is the column's place in the primary key, counted from 1, and 0 outside it:
                // for a key (a, b) only a passes.
                bool pk = sqlite3_column_int(q.get(), 2) == 1;
                t.columns.push_back(Column{from_utf8(col), quote(col), type_from_decl(decl ? decl : "", pk)});
            }
            if (rc != SQLITE_DONE) fail(db_, rc, "table information");
        }
        if (t.columns.empty())
            raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" + tname +
                                                  u"'. Make sure it exists.");
        {
            sqlite::Statement q = must(prepare_plain("SELECT name FROM pragma_index_list(?1)"));
            sqlite::bind(q.get(), 1, Variant(tname), u"");
            while (sqlite3_step(q.get()) == SQLITE_ROW)
                index_names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
        }
        const std::string prefix = std::string(table) + "_";
        for (auto& iname : index_names) {
            // An index counts only if its name is the table's, an underscore and something more,
            // in whatever case. For the table Items, ITEMS_ByName becomes the index ByName, while
            // sqlite_autoindex_Items_1 is passed over.
            if (iname.size() <= prefix.size() || upper(iname.substr(0, prefix.size())) != upper(prefix))
                continue;
            std::vector<std::string> cols;
            sqlite::Statement q =
                must(prepare_plain("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
            sqlite::bind(q.get(), 1, Variant(from_utf8(iname)), u"");
            while (sqlite3_step(q.get()) == SQLITE_ROW) {
                // The name is Null where the index is on an expression; the empty entry keeps the
                // later columns in their places.
                const char* col = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
                cols.emplace_back(col ? col : "");
            }
            t.indexes.emplace_back(iname.substr(prefix.size()), std::move(cols));
        }
        return t;
    }

    std::string highest_number_sql(const TableInfo& t) override {
        // sqlite_sequence remembers numbers whose rows are deleted, and max(rowid) covers a table
        // with no entry there: 12 and 9 give 12, neither gives 0. Each coalesce is needed, because
        // SQLite's max of several arguments is Null if one of them is.
        return "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?1), 0), "
               "coalesce((SELECT max(rowid) FROM " +
               t.quoted + "), 0))";
    }

    std::vector<std::pair<std::string, int32_t>> sequences() override {
        std::vector<std::pair<std::string, int32_t>> out;
        // SQLite makes sqlite_sequence with the first AUTOINCREMENT table; in a file without one,
        // prepare() raises TableNotFound.
        auto s = prepare("SELECT name, seq FROM sqlite_sequence");
        while (s->step()) out.emplace_back(ascii_lower(to_utf8(to_text(s->computed(0)))), to_long(s->computed(1)));
        return out;
    }
    void keep_sequence(const TableInfo& t, int32_t seq) override {
        std::vector<Variant> p{Variant(from_utf8(t.name)), Variant(seq)};
        // The number is only ever raised: with 20 stored and 15 given it stays 20. sqlite_sequence
        // has no unique key for an upsert to work on, hence an update first and an insert when no
        // row matched.
        auto update = prepare("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
        update->bind(1, p[0]);
        update->bind(2, p[1]);
        while (update->step()) {
        }
        // A matched row counts as changed even when its number stayed the same, so no second entry
        // is added.
        if (update->changes() > 0) return;
        auto insert = prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)");
        insert->bind(1, p[0]);
        insert->bind(2, p[1]);
        while (insert->step()) {
        }
    }

    // False once the path is gone or leads to another file: the open connection would still be
    // working on the old one.
    bool valid() override {
        auto id = os::file_id(path_);
        return db_ && id && file_id_ && id->device == file_id_->first && id->inode == file_id_->second;
    }

    std::vector<Text> integrity_problems() override {
        std::vector<Text> problems;
        sqlite3_stmt* s = nullptr;
        // Stops after 100 problems. A sound file gives the single row "ok", which is left out, so
        // an empty list means that nothing was found.
        int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check(100)", -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                if (line && std::string_view(line) != "ok") problems.push_back(from_utf8(line));
            }
        }
        // A check that could not run or broke off is itself listed, or it would look like a clean
        // result.
        if (rc != SQLITE_DONE) problems.push_back(from_utf8(sqlite3_errmsg(db_)));
        sqlite3_finalize(s);
        return problems;
    }

    // The number changes when another connection commits, not through this one's own commits. It
    // means something only compared with an earlier value from this same connection.
    std::optional<int64_t> others_commits() override {
        // Reset at once: a statement left stepping would hold a read transaction open.
        sqlite::Statement s = must(prepare_plain("PRAGMA data_version"));
        if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
        return sqlite3_column_int64(s.get(), 0);
    }

    // False inside a transaction that has only read so far: turning it into a writing one can fail
    // when another connection has written since.
    bool may_write() override {
        int txn = sqlite3_txn_state(db_, "main");
        return txn == SQLITE_TXN_NONE || txn == SQLITE_TXN_WRITE;
    }

    void ready() override {
        // The write-ahead log lets readers and a writer of other processes work side by side. A file
        // the tool made is in that mode already; switching another one needs it to be idle, and when
        // it is not, the file is used in the mode it has.
        if (has_tables_) sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // This setting belongs to the connection and is not kept in the file, so each opening
        // makes it again. With the write-ahead log, a power cut may then cost the last commits but
        // does not damage the file.
        run("PRAGMA synchronous=NORMAL");
    }
    void set_has_tables(bool b) { has_tables_ = b; }

    Text location() const override { return path_text(path_); }

    // May be called repeatedly: open_sqlite does so before each attempt, and the destructor once
    // more.
    void close() noexcept override {
        if (!db_) return;
        sqlite3_close_v2(db_);  // an open transaction is rolled back; statements finalize later
        db_ = nullptr;
    }

  private:
    sqlite3_stmt* prepare_plain(const char* sql) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, sql);
        return s;
    }
    static sqlite::Statement must(sqlite3_stmt* s) { return sqlite::Statement(s); }

    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    std::optional<std::pair<uint64_t, uint64_t>> file_id_;
    bool has_tables_ = false;
};

}  // namespace

namespace {
// A Jet file where a system database of ours was expected: an existing installation's, put into
// a home as it was. It is brought in by an import, not opened.
bool is_jet_file(const std::filesystem::path& path) {
    char head[20] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    // The name fills bytes 4 to 18. A file that is shorter than the buffer or cannot be read fails
    // the count and is taken as no Jet file.
    return in.gcount() == sizeof head && head[0] == 0 && std::string_view(head + 4, 15) == "Standard Jet DB";
}
constexpr char16_t kJetHint[] =
    u": a Jet system database, which is imported rather than opened (tallyra migrate --from FILE)";
}  // namespace

// Tries up to three ways of opening, from the most able to the least, and keeps the first that can
// read the table list. read_only and tables are set only on success; otherwise an error is raised.
std::unique_ptr<Backend> open_sqlite(const std::filesystem::path& path, bool& read_only,
                                     std::vector<std::string>& tables) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        raise_engine(code::FileNotFound, u"Could not find file '" + path_text(path) + u"'.");
    // SQLite would accept an empty file as a new database with no tables, so it is refused here.
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        raise_engine(code::UnrecognizedFormat,
                     u"Unrecognized database format '" + path_text(path) + u"': the file is empty.");
    auto b = std::make_unique<SqliteBackend>(path);
    sqlite3*& db = b->handle();
    // Where this process cannot write the file, or create the log files beside it, the file is read
    // as it is; where the log files cannot be made at all, it is taken as unchanging.
    bool writable = os::can_write(path) && os::can_create_in(path.parent_path());
    std::vector<std::pair<std::string, int>> attempts;
    // Without SQLITE_OPEN_CREATE, a file that vanishes after the check above is not made anew.
    if (writable) attempts.emplace_back(os::utf8_of(path), SQLITE_OPEN_READWRITE);
    attempts.emplace_back(file_uri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    // Must come last: with immutable=1 SQLite takes no locks and does not look for changes by
    // others.
    attempts.emplace_back(file_uri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    Probe found;
    for (size_t k = 0; k < attempts.size(); ++k) {
        // A failed sqlite3_open_v2 usually leaves a handle that still has to be closed; close()
        // also nulls db, which refers to the same pointer.
        b->close();
        // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so two threads must not use the
        // connection at the same time.
        int rc = sqlite3_open_v2(attempts[k].first.c_str(), &db, attempts[k].second | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            found.rc = rc;
            continue;
        }
        // From here on result codes carry their extended part, hence the masks with 0xFF here and
        // in fail().
        sqlite3_extended_result_codes(db, 1);
        // Set before the probe, so that the first read also waits for a lock.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Read before anything is written: a file that is no database must stay as it is.
        found = probe(db);
        int primary = found.rc & 0xFF;
        if (found.rc == SQLITE_OK) {
            read_only = (attempts[k].second & SQLITE_OPEN_READONLY) != 0;
            break;
        }
        // Only a file that cannot be opened for writing (or its log made) is worth another try.
        if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR) break;
    }
    if (found.rc != SQLITE_OK) {
        int primary = found.rc & 0xFF;
        // Copied before close(), which frees the connection together with its message.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(found.rc);
        b->close();
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            raise_engine(code::LockedByOther,
                         u"The file '" + path_text(path) + u"' is locked by another session.");
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            raise_engine(code::UnrecognizedFormat, u"Unrecognized database format '" + path_text(path) + u"'" +
                                                       (is_jet_file(path) ? kJetHint : u"") + u".");
        raise_engine(code::FileNotFound,
                     u"Could not open file '" + path_text(path) + u"': " + from_utf8(msg));
    }
    // Recorded only now that the file has been opened and read, as the identity valid() compares
    // with later.
    b->remember_file();
    // Must precede the move of found.tables below, which may leave the list empty.
    b->set_has_tables(!found.tables.empty());
    // Registered for UTF-16 and the next one for UTF-8, the form each reads first, which spares
    // conversions. Deterministic promises the same result for the same arguments, which SQLite
    // requires of a function used in an index.
    sqlite3_create_function_v2(db, "like_pattern", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                               like_pattern_sql, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "tallyra_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fold_sql,
                               nullptr, nullptr, nullptr);
    tables = std::move(found.tables);
    return b;
}

}  // namespace tallyra::engine::detail
