// The system database in a PostgreSQL database, through libpq: the connection and its prepared
// statements.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#if defined(_WIN32)
#include <process.h>
#include <winsock2.h>
#else
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "frame/engine/postgres_internal.hpp"
#include "tallyra/counters.hpp"

namespace tallyra::engine::detail {

namespace {
// A statement sent alone and its answer awaited: one round trip.
PGresult* exec_waiting(PGconn* conn, const char* sql) {
    counters::add_server_round_trips(1);
    return PQexec(conn, sql);
}

// Whether a socket has something to read (or was closed by its peer), without waiting.
bool readable(int socket) {
#if defined(_WIN32)
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) > 0;
#else
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
#endif
}

}  // namespace

namespace {

using namespace pg;

// libpq takes a message of at most 30,000 bytes for a statement's description: 4 bytes a parameter.
constexpr size_t kDescribedParameters = 7000;

class PostgresBackend;
// A transaction begun and not yet sent: it goes with its first statement.
enum class Begin { None, Read, Write };

class PostgresStatement final : public Statement {
  public:
    PostgresStatement(PostgresBackend& b, std::string name, std::string sql, std::vector<Oid> params,
                      uint64_t connection)
        : b_(b),
          name_(std::move(name)),
          sql_(std::move(sql)),
          types_(std::move(params)),
          values_(types_.size()),
          set_(types_.size(), false),
          connection_(connection) {}
    ~PostgresStatement() override;

    void bind(int i, const Variant& v) override {
        size_t k = slot(i);
        set_[k] = true;
        if (v.is_empty() || v.is_null()) {
            set_[k] = false;
            return;
        }
        values_[k] = parameter_text(v, types_[k]);
    }
    void bind_integer(int i, int64_t v) override {
        size_t k = slot(i);
        set_[k] = true;
        values_[k] = std::to_string(v);
    }
    bool step() override;
    void reset() noexcept override {
        res_ = Result();
        row_ = -1;
        running_ = false;
        std::fill(set_.begin(), set_.end(), false);
    }
    bool running() const noexcept override { return running_; }
    int64_t changes() const override {
        const char* n = res_.r ? PQcmdTuples(res_.r) : "";
        return *n ? std::strtoll(n, nullptr, 10) : 0;
    }

    int column_count() const override { return res_.r ? PQnfields(res_.r) : 0; }
    Text column_name(int i) const override { return from_utf8(PQfname(res_.r, i)); }
    std::optional<FieldType> column_type(int i) const override;
    bool is_null(int i) const override { return PQgetisnull(res_.r, row_, i) != 0; }
    int64_t integer(int i) const override {
        const char* p = PQgetvalue(res_.r, row_, i);
        if (PQftype(res_.r, i) == kBool) return *p == 't' ? 1 : 0;
        return std::strtoll(p, nullptr, 10);
    }
    Variant value(int i, FieldType t) const override {
        if (PQgetisnull(res_.r, row_, i)) return Variant::null();
        const char* p = PQgetvalue(res_.r, row_, i);
        auto n = static_cast<size_t>(PQgetlength(res_.r, row_, i));
        switch (t) {
            case FieldType::AutoNumber:
            case FieldType::Long:
                return in_range(std::strtoll(p, nullptr, 10), std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
            case FieldType::Integer:
                return static_cast<int16_t>(in_range(std::strtoll(p, nullptr, 10),
                                                     std::numeric_limits<int16_t>::min(),
                                                     std::numeric_limits<int16_t>::max()));
            case FieldType::Boolean:
                return *p == 't' || (*p != 'f' && std::strtoll(p, nullptr, 10) != 0);
            case FieldType::Date:
                return Date{number_of(p, n)};
            case FieldType::Double:
                return number_of(p, n);
            case FieldType::Text:
                return read_stored_text(p, n);
            case FieldType::LongBinary:
                if (PQftype(res_.r, i) != kBytea) return computed(i);
                return kept_value(bytea_bytes(p, n));
        }
        return Variant::null();
    }
    Variant computed(int i) const override {
        if (PQgetisnull(res_.r, row_, i)) return Variant::null();
        const char* p = PQgetvalue(res_.r, row_, i);
        auto n = static_cast<size_t>(PQgetlength(res_.r, row_, i));
        switch (PQftype(res_.r, i)) {
            case kInt2:
            case kInt4:
            case kInt8: {
                long long v = std::strtoll(p, nullptr, 10);
                return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()
                           ? Variant(static_cast<int32_t>(v))
                           : Variant(static_cast<double>(v));
            }
            case kFloat4:
            case kFloat8:
            case kNumeric:
                return number_of(p, n);
            case kBool:
                return Variant(static_cast<int32_t>(*p == 't' ? 1 : 0));
            case kBytea:
                return Array::of_bytes(bytea_bytes(p, n));
            default:
                return read_stored_text(p, n);
        }
    }

  private:
    // Parameters count from 1, as in ?1, and the vectors from 0. The test for i < 1 comes first,
    // because a negative number cast to size_t would turn into a huge one.
    size_t slot(int i) const {
        if (i < 1 || static_cast<size_t>(i) > types_.size())
            raise_engine(code::InvalidOperation,
                         u"The statement has no parameter " + from_utf8(std::to_string(i)) + u".");
        return static_cast<size_t>(i - 1);
    }

    PostgresBackend& b_;
    std::string name_, sql_;
    std::vector<Oid> types_;
    std::vector<std::string> values_;
    std::vector<bool> set_;
    uint64_t connection_;  // the connection it was prepared on (PostgresBackend::connections_)
    Result res_;
    int row_ = -1;
    bool running_ = false;
};

// What a connection learns of its schema's tables: their names, shapes and columns' types, in
// one round trip at the first look (not a query per table); the schema of a server database does
// not change under a running component, and what this connection changes itself (a new database,
// an upgrade) is learnt again. Another connection, as a new process, learns a changed schema anew.
struct SchemaSnapshot {
    std::vector<std::string> tables;
    std::map<std::string, TableShape> shapes;  // by lower-case name
    std::map<std::pair<Oid, int>, std::string> declared;  // (table, column) -> format_type
};

long process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<long>(::getpid());
#endif
}

// The schema's fingerprint: its tables' and indexes' catalogue rows, which any change of their
// shape rewrites (a new column, type or index; a table made anew).
constexpr const char* kSchemaFingerprint =
    "(SELECT coalesce(md5(string_agg(c.oid::text || ':' || c.xmin::text, ',' ORDER BY c.oid)), '') "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema())";

// Statements prepared on a connection that no one uses now, by their text.
struct Prepared {
    std::string name;
    std::vector<Oid> params;
};
using IdleStatements = std::unordered_multimap<std::string, Prepared>;

// Connections a closed system database left, idle, for the next open of the same database in this
// process: releasing a QVRpts closes its database, and a client that makes one per task would
// otherwise pay a connection, its settings and the schema each time (on a distant link, most of
// the task). Kept with what they learnt; taken back only by the process that made them, after the
// schema's fingerprint is read again (a changed schema is learnt anew).
struct KeptConnection {
    PGconn* conn = nullptr;
    long pid = 0;
    std::string lock_key, fingerprint;
    std::shared_ptr<const SchemaSnapshot> snapshot;
    IdleStatements idle_statements;
    uint64_t prepared = 0;
    bool format_checked = false;
    bool commit_in_flight = false;  // a read's COMMIT sent, its answer not read yet
};
constexpr size_t kKeptConnections = 4;  // per database
// The kept connections, ended when the process ends (or the library is unloaded); a database
// closed after that ends its connection itself.
bool g_kept_closed = false;
struct KeptConnections;
KeptConnections& kept_connections();
struct KeptConnections {
    std::mutex mutex;
    std::multimap<std::string, KeptConnection> all;
    ~KeptConnections() {
        std::lock_guard lock(mutex);
        for (auto& entry : all) PQfinish(entry.second.conn);
        all.clear();
        g_kept_closed = true;
    }
};
#if !defined(_WIN32)
// A forked child leaves its parent's kept connections alone: their sockets are closed in the child
// only (no word to the server on them) and their memory freed.
void forget_parents_connections() {
    KeptConnections& kept = kept_connections();
    for (auto& entry : kept.all) {
        ::close(PQsocket(entry.second.conn));
        PQfinish(entry.second.conn);
    }
    kept.all.clear();
}
#endif
KeptConnections& kept_connections() {
    static KeptConnections kept;
#if !defined(_WIN32)
    static const bool watched = (::pthread_atfork(nullptr, nullptr, forget_parents_connections), true);
    (void)watched;
#endif
    return kept;
}

class PostgresBackend final : public Backend {
  public:
    PostgresBackend() = default;
    ~PostgresBackend() override { close(); }

    void connect(const std::string& connection, const std::string& password) {
        connection_ = connection;
        password_ = password;
        location_ = shown_connection(connection);
        if (take_kept()) return;
        conn_ = open_connection(false);
        // The engine login's password is a last resort: what the password file or a service file
        // gives for the server is tried first, as every other client of the server does.
        if (PQstatus(conn_) != CONNECTION_OK && !password_.empty() && PQconnectionNeedsPassword(conn_)) {
            PQfinish(conn_);
            conn_ = open_connection(true);
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = PQerrorMessage(conn_);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            // Told apart by what libpq knows, not by the server's message texts, which its language
            // setting changes; a database that does not exist is told only in words.
            int32_t number = PQconnectionNeedsPassword(conn_) || PQconnectionUsedPassword(conn_)
                                 ? code::NotAValidLogin
                             : why.find("does not exist") != std::string::npos ? code::FileNotFound
                                                                               : code::ConnectionFailed;
            PQfinish(std::exchange(conn_, nullptr));
            raise_engine(number,
                         u"Cannot connect to the system database '" + location_ + u"': " + from_utf8(why));
        }
        // The server's notices (a cascade's list of what it dropped) are for people at a console.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // Writers take turns under one lock per schema, so that homes sharing a server keep apart.
        // A transaction left open by a client that stopped answering is ended by the server after
        // kIdleTransactionSeconds (or what the connection text's options set), so that it cannot
        // hold the write lock from every other workstation for ever. Doubles are read back with
        // every digit whatever the role's default. The server compiles a statement it thinks
        // costly to machine code first; a stored condition of thousands of terms would spend
        // minutes there to save milliseconds.
        std::string idle = "SET idle_in_transaction_session_timeout = " +
                           std::to_string(kIdleTransactionSeconds * 1000) + "; ";
        if (PQconninfoOption* used = PQconninfo(conn_)) {
            for (PQconninfoOption* o = used; o->keyword; ++o)
                if (std::string_view(o->keyword) == "options" && o->val &&
                    std::string_view(o->val).find("idle_in_transaction_session_timeout") != std::string_view::npos)
                    idle.clear();
            PQconninfoFree(used);
        }
        Result r(exec_waiting(conn_, ("SET lock_timeout = " + std::to_string(kBusyTimeoutMs) + "; " + idle +
                                "SET extra_float_digits = 3; SET jit = off; "
                                "SELECT hashtext(coalesce(current_schema(), '')), " + kSchemaFingerprint)
                                   .c_str()));
        if (!r.ok()) fail(conn_, r.r, "session settings");
        lock_key_ = PQgetvalue(r.r, 0, 0);
        fingerprint_ = PQgetvalue(r.r, 0, 1);
    }

    // libpq's connection with the component's defaults; the connection text comes after them, so
    // that what it names wins. Keepalives let a dead server or link be noticed on an idle
    // connection over TCP.
    PGconn* open_connection(bool with_password) const {
        std::vector<const char*> keys{"application_name", "connect_timeout",    "client_encoding",
                                      "keepalives",       "keepalives_idle",    "keepalives_interval",
                                      "keepalives_count", "dbname"};
        std::vector<const char*> values{"tallyra", "10", "UTF8", "1", "60", "10", "6", connection_.c_str()};
        if (with_password) {
            keys.push_back("password");
            values.push_back(password_.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        counters::add_server_round_trips(1);
        return PQconnectdbParams(keys.data(), values.data(), 1);
    }

    std::vector<std::string> table_names() { return snapshot().tables; }

    // The schema's snapshot, learnt at the first look in one round trip (the columns and the
    // indexes of every table of the schema).
    const SchemaSnapshot& snapshot() {
        if (snapshot_) return *snapshot_;
        static const char* const columns =
            "SELECT c.relname, c.oid, a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), "
            "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = "
            "ANY(i.indkey)) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') ORDER BY c.relname, a.attnum";
        static const char* const indexes =
            "SELECT c.relname, ic.relname, pg_get_indexdef(i.indexrelid, k, true) FROM pg_index i "
            "JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_class c ON c.oid = i.indrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace, generate_series(1, i.indnkeyatts) k "
            "WHERE n.nspname = current_schema() ORDER BY c.relname, ic.relname, k";
        std::vector<Result> r = guarded_all({plain(columns), plain(indexes)}, "table information");
        auto fresh = std::make_shared<SchemaSnapshot>();
        for (int i = 0; i < PQntuples(r[0].r); ++i) {
            std::string table = PQgetvalue(r[0].r, i, 0);
            if (fresh->tables.empty() || fresh->tables.back() != table) fresh->tables.push_back(table);
            if (PQgetisnull(r[0].r, i, 2)) continue;  // a table without columns
            Oid oid = static_cast<Oid>(std::strtoul(PQgetvalue(r[0].r, i, 1), nullptr, 10));
            int attnum = std::atoi(PQgetvalue(r[0].r, i, 2));
            std::string col = PQgetvalue(r[0].r, i, 3), decl = PQgetvalue(r[0].r, i, 4);
            fresh->declared[{oid, attnum}] = decl;
            TableShape& t = fresh->shapes[ascii_lower(table)];
            FieldType type = type_from_decl(decl, *PQgetvalue(r[0].r, i, 5) == 't');
            if (col == "rowid") {
                t.rowid = "rowid";
                continue;
            }
            if (type == FieldType::AutoNumber) t.rowid = quote(col);
            t.columns.push_back(Column{from_utf8(col), quote(col), type});
        }
        for (int i = 0; i < PQntuples(r[1].r); ++i) {
            std::string table = ascii_lower(PQgetvalue(r[1].r, i, 0));
            auto found = fresh->shapes.find(table);
            if (found == fresh->shapes.end()) continue;
            TableShape& t = found->second;
            std::string iname = PQgetvalue(r[1].r, i, 1), key = PQgetvalue(r[1].r, i, 2);
            const std::string prefix = table + "_";
            if (iname.size() <= prefix.size() || ascii_lower(iname.substr(0, prefix.size())) != prefix) continue;
            std::string own = iname.substr(prefix.size());
            if (key.starts_with("md5(") && key.ends_with(")")) {
                key = key.substr(4, key.size() - 5);
                t.hashed.push_back(key);
            }
            if (key.size() > 1 && key.front() == '"') key = key.substr(1, key.size() - 2);
            if (t.indexes.empty() || t.indexes.back().first != own)
                t.indexes.emplace_back(own, std::vector<std::string>{});
            t.indexes.back().second.push_back(key);
        }
        return *(snapshot_ = std::move(fresh));
    }
    // This connection changed the schema, or a client opens a table anew: what it knew of the
    // schema is learnt again at the next look, and the statements prepared against the old one are
    // not used again.
    void forget_schema() override {
        snapshot_.reset();
        idle_statements_.clear();
    }

    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        live();
        std::string text = server_dialect(sql);
        // A statement this connection prepared before and no one uses now is used again: no
        // round trip (the schema does not change under a running component).
        auto [first, last] = idle_statements_.equal_range(text);
        if (first != last) {
            Prepared kept = std::move(first->second);
            idle_statements_.erase(first);
            return std::make_unique<PostgresStatement>(*this, kept.name, text, std::move(kept.params), connections_);
        }
        std::string name = "t" + std::to_string(++prepared_);
        // The server's description of many parameters is a message longer than libpq takes (it
        // loses the connection); such a statement's values go untyped, for the server to read as
        // their places need. Parsing and describing go in one pipeline: one round trip.
        std::vector<Oid> params(parameter_count(text), 0);
        if (params.size() <= kDescribedParameters) {
            std::vector<Result> r = guarded_all(
                {[&] { return PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr) != 0; },
                 [&] { return PQsendDescribePrepared(conn_, name.c_str()) != 0; }});
            params.resize(static_cast<size_t>(PQnparams(r[1].r)));
            for (size_t i = 0; i < params.size(); ++i) params[i] = PQparamtype(r[1].r, static_cast<int>(i));
        } else {
            guarded([&] { return PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr); });
        }
        return std::make_unique<PostgresStatement>(*this, name, text, std::move(params), connections_);
    }

    // Runs a prepared statement with its parameters; raises the server's error.
    Result execute(const std::string& name, const std::vector<std::string>& values,
                   const std::vector<bool>& set, const std::vector<Oid>& types) {
        live();
        std::vector<const char*> p(values.size());
        std::vector<int> lengths(values.size()), formats(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            p[i] = set[i] ? values[i].data() : nullptr;
            lengths[i] = static_cast<int>(values[i].size());
            formats[i] = types[i] == kBytea ? 1 : 0;
        }
        // Every statement, a query too, is guarded inside a transaction.
        return guarded([&] {
            return PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(p.size()), p.data(), lengths.data(),
                                       formats.data(), 0);
        });
    }

    // A statement no longer used: kept prepared for the next that sends the same text, up to
    // kKeptStatements of them; beyond that deallocated.
    void release(std::string name, const std::string& text, std::vector<Oid> params, uint64_t connection) noexcept {
        // A statement of an ended connection ended with it; and a failed DEALLOCATE would spoil
        // an open transaction.
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK || connection != connections_ ||
            PQtransactionStatus(conn_) == PQTRANS_INERROR)
            return;
        try {
            if (idle_statements_.size() < kKeptStatements) {
                idle_statements_.emplace(text, Prepared{std::move(name), std::move(params)});
                return;
            }
        } catch (...) {
        }
        PQclear(exec(("DEALLOCATE " + name).c_str()));
    }

    // The field type of column col of the table with identity table, as the schema declares it.
    std::optional<FieldType> field_type(Oid table, int col) {
        const SchemaSnapshot& known = snapshot();
        auto it = known.declared.find({table, col});
        if (it == known.declared.end()) return std::nullopt;
        return type_from_decl(it->second, false);
    }

    void run(const std::string& sql) override {
        live();
        if (end_unsent(sql) || queue(sql)) return;
        Result r(exec_with_waiting(sql));
        if (!r.ok()) fail(conn_, r.r, sql.size() < 60 ? sql : sql.substr(0, 60) + "...");
        if (changes_schema(sql)) forget_schema();
    }
    static bool changes_schema(const std::string& sql) {
        std::string lower = ascii_lower(sql);
        for (const char* word : {"create ", "alter ", "drop "})
            if (lower.find(word) != std::string::npos) return true;
        return false;
    }
    // Savepoints inside a transaction go with the transaction's next exchange (its next statement,
    // or its commit) instead of a round trip each; one that nothing ran under is never sent, and
    // rolling back to it undoes nothing. Answers whether sql was taken so.
    bool queue(const std::string& sql) {
        if (sql.find(';') != std::string::npos) return false;
        if (pending_ == Begin::None && (commit_in_flight_ || PQtransactionStatus(conn_) != PQTRANS_INTRANS))
            return false;
        auto named = [&](std::string_view verb) -> std::optional<std::string> {
            if (!sql.starts_with(verb)) return std::nullopt;
            return "SAVEPOINT " + sql.substr(verb.size());
        };
        if (sql.starts_with("SAVEPOINT ")) {
            queued_.push_back(sql);
            return true;
        }
        if (auto taken = named("RELEASE ")) {
            if (!queued_.empty() && queued_.back() == *taken)
                queued_.pop_back();
            else
                queued_.push_back(sql);
            return true;
        }
        if (auto taken = named("ROLLBACK TO ")) return !queued_.empty() && queued_.back() == *taken;
        return false;
    }
    // A transaction's end (sql is COMMIT or ROLLBACK): one that ran nothing yet ends without a
    // word to the server (answers true); a rollback drops the savepoints still waiting.
    bool end_unsent(std::string_view sql) {
        if (sql != "ROLLBACK" && sql != "COMMIT") return false;
        reading_ = false;
        if (sql == "ROLLBACK") queued_.clear();
        if (pending_ == Begin::None) return false;
        pending_ = Begin::None;
        queued_.clear();
        return true;
    }
    void run_quietly(const char* sql) noexcept override {
        if (end_unsent(sql)) return;
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
        try {
            exec_with_waiting(sql);
        } catch (...) {
        }
    }
    bool idle() override {
        live();
        return pending_ == Begin::None && (commit_in_flight_ || PQtransactionStatus(conn_) == PQTRANS_IDLE);
    }
    // The statements that open the pending transaction: a read's, or a write's with the writers'
    // lock.
    std::vector<std::string> begin_statements(Begin kind) const {
        if (kind == Begin::Read) return {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};
        return {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(kServerLockClass) + ", " + lock_key_ + ")"};
    }
    // What waits to go ahead of the next exchange: the pending transaction's opening, then the
    // savepoints queued; taken, with how many of them open the transaction.
    struct Waiting {
        Begin kind = Begin::None;
        size_t opening = 0;
        std::vector<std::string> parts, queued;
    };
    Waiting take_waiting() {
        Waiting w;
        w.kind = std::exchange(pending_, Begin::None);
        if (w.kind != Begin::None) w.parts = begin_statements(w.kind);
        w.opening = w.parts.size();
        w.queued = std::exchange(queued_, {});
        w.parts.insert(w.parts.end(), w.queued.begin(), w.queued.end());
        return w;
    }
    // Raises the failure of what went ahead of a statement, if any did fail. A transaction whose
    // opening failed (the writers' lock not had within the busy timeout, a broken connection) is
    // still pending, and empty, with its savepoints, for the caller to go on with.
    void check_waiting(Waiting& w, std::vector<Result>& results) {
        for (size_t i = 0; i < w.parts.size() && i < results.size(); ++i) {
            if (results[i].ok()) continue;
            Result why = std::move(results[i]);
            if (i >= w.opening) fail(conn_, why.r, w.parts[i]);
            if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
                PQclear(exec("ROLLBACK"));
            pending_ = w.kind;
            queued_ = std::move(w.queued);
            fail(conn_, why.r, w.kind == Begin::Write ? "the writers' lock" : "BEGIN");
        }
    }
    // Sends what waits and then sql (when it is one statement), in one round trip; answers sql's
    // result.
    Result exec_with_waiting(const std::string& sql) {
        Waiting w = take_waiting();
        if (w.parts.empty()) return Result(exec(sql.c_str()));
        const bool with_sql = !sql.empty() && sql.find(';') == std::string::npos;
        settings_read_.reset();
        counters::add_server_round_trips(1);
        std::vector<std::function<bool()>> messages;
        for (const std::string& part : w.parts) messages.push_back(plain(part));
        if (with_sql) messages.push_back(plain(sql));
        bool sent = false;
        std::vector<Result> results = pipeline(messages, sent);
        if (!sent) fail(conn_, nullptr, sql);
        check_waiting(w, results);
        if (with_sql || sql.empty()) return std::move(results.back());
        return Result(exec(sql.c_str()));
    }
    bool send_plain(const char* sql) {
        return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    }
    // A message that sends sql, without parameters.
    std::function<bool()> plain(std::string sql) {
        return [this, sql = std::move(sql)] { return send_plain(sql.c_str()); };
    }
    // Sends the messages in one pipeline and answers their results in order: an empty one for
    // each that was not sent when sending failed part way (sent tells). A read's commit in flight
    // holds a pipeline open already; its answer comes first and is dropped.
    std::vector<Result> pipeline(const std::vector<std::function<bool()>>& messages, bool& sent) {
        const bool settling = std::exchange(commit_in_flight_, false);
        std::vector<Result> results(messages.size());
        sent = settling || PQenterPipelineMode(conn_);
        if (!sent) return results;
        for (const auto& message : messages) sent = sent && message();
        sent = sent && PQpipelineSync(conn_);
        if (settling) {
            next_in_pipeline();
            end_of_pipeline();
        }
        if (sent)
            for (Result& r : results) r = next_in_pipeline();
        // The rest, up to the end of the pipeline (all of it when sending failed part way).
        end_of_pipeline();
        PQexitPipelineMode(conn_);
        return results;
    }
    // Sends what waits, for a statement that goes alone.
    void flush_waiting() {
        if (pending_ == Begin::None && queued_.empty()) return;
        exec_with_waiting({});
    }
    // Whether a transaction is open; one that the server has aborted is reported as lost.
    bool in_transaction() {
        live();
        if (pending_ != Begin::None) return true;
        if (commit_in_flight_) return false;  // a read's end on its way
        switch (PQtransactionStatus(conn_)) {
            case PQTRANS_IDLE:
                return false;
            case PQTRANS_INERROR:
                raise_engine(code::TransactionLost,
                             u"The transaction was lost: the database server rolled it back after a failed "
                             u"statement; none of its changes were stored.");
            default:
                return true;
        }
    }
    void commit() override {
        if (end_unsent("COMMIT")) return;
        in_transaction();
        Result r(exec_with_waiting("COMMIT"));
        if (!r.ok()) fail(conn_, r.r, "COMMIT");
        // A server answers COMMIT of a transaction it had aborted with ROLLBACK, not an error.
        if (std::string_view(PQcmdStatus(r.r)) == "ROLLBACK")
            raise_engine(code::TransactionLost,
                         u"The transaction was lost: the database server rolled it back instead of committing "
                         u"it; none of its changes were stored.");
    }
    // A write's transaction and the writers' lock begin with its first statement, in that
    // statement's round trip: the lock is held from there to the commit, and a transaction that
    // runs nothing costs nothing.
    void begin_write() override {
        live();
        flush_waiting();  // a read begun and not yet sent goes first, as it would have
        reading_ = false;
        pending_ = Begin::Write;
    }
    // A read's transaction begins with its first statement, in that statement's round trip; one
    // that runs none costs none.
    void begin_read() override {
        live();
        flush_waiting();
        pending_ = Begin::Read;
        reading_ = true;
    }
    std::optional<std::vector<std::pair<std::string, std::string>>> take_settings() override {
        return std::exchange(settings_read_, std::nullopt);
    }
    // A read's end is sent and not waited for: its answer is read with the next exchange on the
    // connection (in that exchange's pipeline), so that ending a read costs no round trip of its
    // own. Only a read's: a write's commit is waited for before it is reported stored.
    void end_read() noexcept override {
        if (pending_ == Begin::Read) {
            pending_ = Begin::None;
            reading_ = false;
            return;
        }
        if (!std::exchange(reading_, false) || pending_ != Begin::None || commit_in_flight_ || !conn_ ||
            PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_INTRANS ||
            PQpipelineStatus(conn_) != PQ_PIPELINE_OFF || !PQenterPipelineMode(conn_)) {
            run_quietly("COMMIT");
            return;
        }
        // Sent or not, what comes back is read by settle(); a connection that broke meanwhile is
        // found by the next call.
        commit_in_flight_ = true;
        if (PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0)) PQpipelineSync(conn_);
    }

    TableShape describe(std::string_view table) override {
        std::string name = ascii_lower(std::string(table));
        const SchemaSnapshot& known = snapshot();
        auto it = known.shapes.find(name);
        if (it == known.shapes.end() || it->second.columns.empty())
            raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" +
                                                  from_utf8(table) + u"'. Make sure it exists.");
        return it->second;
    }

    std::string highest_number_sql(const TableInfo& t) override {
        // Takes the larger of the recorded number and the highest one in the table, with 0 for
        // either if absent: a sequence at 12 and a highest row of 9 give 12. The caller binds the
        // table's name as ?1.
        return "SELECT greatest(coalesce((SELECT seq FROM tallyra_sequence WHERE name = lower(?1)), 0), "
               "coalesce((SELECT max(" +
               t.rowid + ") FROM " + t.quoted + "), 0))";
    }

    std::vector<std::pair<std::string, int32_t>> sequences() override {
        std::vector<std::pair<std::string, int32_t>> out;
        auto s = prepare("SELECT name, seq FROM tallyra_sequence");
        while (s->step()) out.emplace_back(ascii_lower(to_utf8(to_text(s->computed(0)))), to_long(s->computed(1)));
        return out;
    }
    void keep_sequence(const TableInfo& t, int32_t seq) override {
        auto s = prepare(
            "INSERT INTO tallyra_sequence (name, seq) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET seq = "
            "greatest(tallyra_sequence.seq, EXCLUDED.seq)");
        s->bind(1, Variant(from_utf8(ascii_lower(t.name))));
        s->bind(2, Variant(seq));
        while (s->step()) {
        }
    }
    // A key kept by its hash (a name may be longer than an index entry) is found through the hash,
    // then compared whole.
    std::string key_equals(const Column& c, const std::string& slot) const override {
        std::string whole = c.sql_name + " = " + slot;
        return c.hashed ? "md5(" + c.sql_name + ") = md5(" + slot + "::text) AND " + whole : whole;
    }

    bool valid() override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
    bool lost() override {
        if (!conn_) return !closed_;  // a connection made anew that could not be made yet
        if (PQstatus(conn_) == CONNECTION_OK) {
            // A server that restarted or ended the session said so and closed the socket: seen
            // without a round trip, so that the call after a restart need not be the one that fails.
            // Its last message and the end of the stream may come apart: read while there is more.
            for (int reads = 0; reads < 4 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
                if (PQsocket(conn_) < 0 || !readable(PQsocket(conn_))) break;
                if (!PQconsumeInput(conn_)) break;
                // Notifications are read and dropped; an idle connection expects nothing else.
                while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
            }
        }
        return PQstatus(conn_) != CONNECTION_OK;
    }
    void reconnect() override {
        PQfinish(std::exchange(conn_, nullptr));
        ++connections_;
        idle_statements_.clear();
        snapshot_.reset();
        pending_ = Begin::None;
        queued_.clear();
        reading_ = commit_in_flight_ = false;
        connect(connection_, password_);
    }
    std::vector<Text> integrity_problems() override { return {}; }
    std::optional<int64_t> others_commits() override { return std::nullopt; }
    bool may_write() override { return true; }
    // A database made before binary fields kept bytes as they are (each value behind a type byte)
    // is brought to the present form once, by the first connection that may write it.
    void ready() override {
        if (format_checked_) return;
        if (value_format_current()) {
            format_checked_ = true;
            return;
        }
        try {
            begin_write();
            if (!value_format_current()) {
                Result cols(guarded([&] {
                    return PQsendQueryParams(conn_,
                                  "SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = "
                                  "a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                                  "current_schema() AND c.relkind = 'r' AND c.relname LIKE 'rt%' AND a.attnum > 0 "
                                  "AND NOT a.attisdropped AND a.atttypid = 17",
                                  0, nullptr, nullptr, nullptr, nullptr, 0);
                }));
                for (int i = 0; i < PQntuples(cols.r); ++i) {
                    std::string t = quote(PQgetvalue(cols.r, i, 0)), c = quote(PQgetvalue(cols.r, i, 1));
                    run("UPDATE " + t + " SET " + c + " = CASE get_byte(" + c + ", 0) WHEN 0 THEN substr(" + c +
                        ", 2) WHEN 1 THEN " + kept_mark_sql('T') + " || substr(" + c + ", 2) WHEN 2 THEN " +
                        kept_mark_sql('L') + " || substr(" + c + ", 2) WHEN 3 THEN " + kept_mark_sql('D') +
                        " || substr(" + c + ", 2) ELSE " + c + " END WHERE octet_length(" + c + ") > 0");
                }
                run(std::string("INSERT INTO rtsetting (fname, fvalue) VALUES ('") + kValueFormatSetting + "', '" +
                    kValueFormat + "')");
            }
            commit();
            format_checked_ = true;
        } catch (const AutomationError&) {
            // A role that may not write leaves the database for one that may; it reads as before.
            run_quietly("ROLLBACK");
        }
    }
    // Whether the database's binary fields are in the present form (or it holds no system tables).
    bool value_format_current() {
        std::string sql = std::string("SELECT count(*) FROM rtsetting WHERE fname = '") + kValueFormatSetting +
                          "' AND fvalue = '" + kValueFormat + "'";
        flush_waiting();
        Result r(exec(sql.c_str()));
        if (!r.ok()) {
            if (PQtransactionStatus(conn_) == PQTRANS_INERROR) run_quietly("ROLLBACK");
            return true;  // no settings table: nothing made by this system to bring along
        }
        return std::string_view(PQgetvalue(r.r, 0, 0)) != "0";
    }
    Text location() const override { return location_; }

    void close() noexcept override {
        closed_ = true;
        if (!conn_) return;
        if (keep()) return;
        PQfinish(conn_);  // an open transaction is rolled back by the server
        conn_ = nullptr;
    }

  private:
    // A kept connection is taken again only under the same credentials: the same connection text,
    // engine password and the libpq settings that find a password.
    std::string kept_key() const {
        std::string key = connection_ + '\n' + password_;
        for (const char* name : {"PGPASSFILE", "PGSERVICE", "PGSERVICEFILE", "PGUSER", "HOME"}) {
            const char* v = std::getenv(name);
            key += '\n';
            key += v ? v : "";
        }
        return key;
    }
    // Hands an idle, healthy connection to the kept ones; answers whether it did.
    bool keep() noexcept {
        try {
            // A read's commit may be in flight: the connection is kept with it, and its answer
            // read with the next exchange, the fingerprint's.
            if (PQstatus(conn_) != CONNECTION_OK || pending_ != Begin::None || !queued_.empty() ||
                (!commit_in_flight_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) || lost())
                return false;
            KeptConnection k;
            k.conn = conn_;
            k.pid = process_id();
            k.lock_key = lock_key_;
            k.fingerprint = fingerprint_;
            k.snapshot = snapshot_;
            k.idle_statements = std::move(idle_statements_);
            k.prepared = prepared_;
            k.format_checked = format_checked_;
            k.commit_in_flight = commit_in_flight_;
            if (g_kept_closed) return false;
            KeptConnections& kept = kept_connections();
            std::lock_guard lock(kept.mutex);
            if (kept.all.count(kept_key()) >= kKeptConnections) return false;
            kept.all.emplace(kept_key(), std::move(k));
            conn_ = nullptr;
            commit_in_flight_ = false;
            return true;
        } catch (...) {
            return false;
        }
    }
    // Takes a kept connection of this database, if one is still good: the schema's fingerprint is
    // read again (one round trip, which also tells a connection the server ended).
    bool take_kept() {
        for (;;) {
            KeptConnection k;
            {
                if (g_kept_closed) return false;
                KeptConnections& kept = kept_connections();
                std::lock_guard lock(kept.mutex);
                auto it = kept.all.find(kept_key());
                if (it == kept.all.end()) return false;
                k = std::move(it->second);
                kept.all.erase(it);
            }
            if (k.pid != process_id()) continue;  // a forked child's copy of its parent's socket
            conn_ = k.conn;
            commit_in_flight_ = k.commit_in_flight;
            // The database's settings come in the same round trip, for the session that opens it
            // (where the schema had them).
            const bool settings = k.snapshot && k.snapshot->shapes.count("rtsetting") > 0;
            const std::string check = std::string("SELECT ") + kSchemaFingerprint;
            std::vector<Result> answers;
            try {
                answers = settings ? guarded_all({plain(check), plain("SELECT fname, fvalue FROM rtsetting")})
                                   : guarded_all({plain(check)});
            } catch (const AutomationError&) {
            }
            Result r;
            if (!answers.empty()) r = std::move(answers[0]);
            if (!r.ok() || PQstatus(conn_) != CONNECTION_OK) {
                PQfinish(std::exchange(conn_, nullptr));
                commit_in_flight_ = false;
                continue;
            }
            lock_key_ = k.lock_key;
            prepared_ = k.prepared;
            fingerprint_ = PQgetvalue(r.r, 0, 0);
            if (fingerprint_ == k.fingerprint) {
                format_checked_ = k.format_checked;
                snapshot_ = std::move(k.snapshot);
                idle_statements_ = std::move(k.idle_statements);
            } else {
                PQclear(exec("DEALLOCATE ALL"));  // prepared against the old schema
            }
            if (answers.size() > 1) {
                const PGresult* rows = answers[1].r;
                std::vector<std::pair<std::string, std::string>> all;
                for (int i = 0; i < PQntuples(rows); ++i) {
                    if (PQgetisnull(rows, i, 0)) continue;
                    auto text = [&](int col) {
                        return to_utf8(read_stored_text(PQgetvalue(rows, i, col),
                                                        static_cast<size_t>(PQgetlength(rows, i, col))));
                    };
                    all.emplace_back(text(0), PQgetisnull(rows, i, 1) ? std::string() : text(1));
                }
                settings_read_ = std::move(all);
            }
            return true;
        }
    }

    // Runs one statement (send answers its result); inside a transaction under a savepoint of its
    // own, so that a failed one (a lock or statement timeout, a cancel, a division by zero) leaves
    // the transaction as it was, as the file's engine does, instead of spoiling all of it.
    // send sends the statement (PQsend...) and answers whether it could.
    template <class Send>
    Result guarded(Send&& send, std::string_view context = {}) {
        return std::move(guarded_all({std::function<bool()>(std::forward<Send>(send))}, context)[0]);
    }
    // Sends the messages (each send answers whether it could: a statement, a parse, a describe)
    // and answers their results, in one round trip: in one pipeline, inside a transaction between
    // a savepoint and its release, so that a failure leaves the transaction as it was. One
    // statement outside a transaction goes alone.
    std::vector<Result> guarded_all(std::initializer_list<std::function<bool()>> sends, std::string_view context = {}) {
        counters::add_server_round_trips(1);
        settings_read_.reset();
        const bool transaction = in_transaction();
        Waiting w = take_waiting();
        std::vector<Result> out;
        if (!transaction && sends.size() == 1 && !commit_in_flight_ && w.parts.empty()) {
            if (!(*sends.begin())()) fail(conn_, nullptr, context);
            Result last;
            while (PGresult* r = PQgetResult(conn_)) last = Result(r);
            if (!last.ok()) fail(conn_, last.r, context);
            out.push_back(std::move(last));
            return out;
        }
        std::vector<std::function<bool()>> messages;
        for (const std::string& part : w.parts) messages.push_back(plain(part));
        if (transaction) messages.push_back(plain("SAVEPOINT tallyra_statement"));
        messages.insert(messages.end(), sends.begin(), sends.end());
        if (transaction) messages.push_back(plain("RELEASE tallyra_statement"));
        bool sent = false;
        std::vector<Result> results = pipeline(messages, sent);
        if (!sent) fail(conn_, nullptr, context);
        check_waiting(w, results);
        // The statement's own results, between its savepoint and release inside a transaction.
        const std::span<Result> step(results.data() + w.parts.size(), results.size() - w.parts.size());
        const size_t first = transaction ? 1 : 0;
        for (size_t i = first; i < first + sends.size(); ++i) {
            if (step[i].ok()) continue;
            if (transaction && step[0].ok()) run_quietly("ROLLBACK TO tallyra_statement");
            fail(conn_, step[i].r, context);
        }
        if (transaction && !step.front().ok()) fail(conn_, step.front().r, context);
        if (transaction && !step.back().ok()) fail(conn_, step.back().r, context);
        for (size_t i = first; i < first + sends.size(); ++i) out.push_back(std::move(step[i]));
        return out;
    }
    // Reads a pipeline's results up to and with its synchronisation point.
    void end_of_pipeline() {
        while (PGresult* r = PQgetResult(conn_)) {
            bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (end) break;
        }
    }
    // Waits for the answer to a read's commit in flight, before a statement that goes alone.
    void settle() {
        if (!std::exchange(commit_in_flight_, false)) return;
        // A wait only when the answer has not come yet.
        if (!PQconsumeInput(conn_) || PQisBusy(conn_)) counters::add_server_round_trips(1);
        next_in_pipeline();  // dropped: a read-only transaction has nothing to lose
        end_of_pipeline();
        PQexitPipelineMode(conn_);
    }
    // A statement sent alone and its answer awaited.
    PGresult* exec(const char* sql) {
        settings_read_.reset();
        settle();
        return exec_waiting(conn_, sql);
    }
    // The result of the next statement of a pipeline; the empty result that ends it is read too.
    Result next_in_pipeline() {
        Result r(PQgetResult(conn_));
        if (r.r)
            while (PGresult* more = PQgetResult(conn_)) PQclear(more);
        return r;
    }
    void live() {
        if (!conn_) database_closed();
        if (PQstatus(conn_) != CONNECTION_OK)
            raise_engine(code::ConnectionFailed, u"The connection to the database server '" + location_ +
                                                     u"' was lost: " + from_utf8(PQerrorMessage(conn_)));
    }

    PGconn* conn_ = nullptr;
    std::string connection_, password_;
    bool closed_ = false;
    Text location_;
    std::string lock_key_ = "0";
    uint64_t prepared_ = 0;
    uint64_t connections_ = 0;  // connections made so far: a statement's belongs to one of them
    static constexpr size_t kKeptStatements = 256;
    IdleStatements idle_statements_;
    std::shared_ptr<const SchemaSnapshot> snapshot_;
    std::string fingerprint_;    // the schema's, when this connection learnt it
    bool format_checked_ = false;  // the binary fields are known to be in the present form
    Begin pending_ = Begin::None;    // a transaction begun, sent with its first statement
    std::optional<std::vector<std::pair<std::string, std::string>>> settings_read_;  // with the check
    std::vector<std::string> queued_;  // savepoints taken and released, sent with the next exchange
    bool reading_ = false;           // the open (or pending) transaction is a read's
    bool commit_in_flight_ = false;  // a read's COMMIT sent, its answer not read yet
};

PostgresStatement::~PostgresStatement() {
    b_.release(std::move(name_), sql_, std::move(types_), connection_);
}

bool PostgresStatement::step() {
    if (!running_) {
        for (size_t k = 0; k < set_.size(); ++k)
            if (!set_[k]) values_[k].clear();
        res_ = b_.execute(name_, values_, set_, types_);
        running_ = true;
        row_ = -1;
    }
    return ++row_ < PQntuples(res_.r);
}

std::optional<FieldType> PostgresStatement::column_type(int i) const {
    Oid table = PQftable(res_.r, i);
    // An expression, such as a sum, belongs to no table and has no declared type; callers get
    // nothing and can read it through computed().
    if (table == InvalidOid) return std::nullopt;
    return b_.field_type(table, PQftablecol(res_.r, i));
}

}  // namespace

// Returns a connected backend and fills tables with the names in the current schema. If connecting
// or listing raises, the backend is destroyed on the way out, which closes its connection, and
// tables keeps what it held.
std::unique_ptr<Backend> open_postgres(const std::string& connection, const std::string& password,
                                       std::vector<std::string>& tables) {
    auto b = std::make_unique<PostgresBackend>();
    b->connect(connection, password);
    tables = b->table_names();
    return b;
}

}  // namespace tallyra::engine::detail
