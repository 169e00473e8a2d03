// What the engine asks of the database it keeps the system tables in: a connection that prepares
// statements, opens transactions and describes a table. One implementation over an SQLite file
// (sqlite_backend.cpp), one over a PostgreSQL server (postgres_backend.cpp); the cursors, the
// transaction rules and the error numbers above them are the same for both. Not for use outside
// the engine.
//
// Statement texts are written in the common dialect: parameters ?1, ?2, ... and a row's identity
// under the name the table's description gives. Each statement raises the engine's error numbers
// itself (engine.hpp), so a failure reads the same whichever database made it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/engine.hpp"

namespace tallyra::engine::detail {

// A prepared statement of one connection, cached by the Database and used by one caller at a
// time: bind, step through the rows, reset.
class Statement {
  public:
    virtual ~Statement() = default;
    // Binds v as parameter i (from 1): Empty and Null bind NULL, a one-dimensional Byte array
    // bytes. A text with a lone surrogate is refused (error 5), a date outside the years 100 to
    // 9999 raises 6, a type with no stored form 13.
    virtual void bind(int i, const Variant& v) = 0;
    virtual void bind_integer(int i, int64_t v) = 0;
    // The next row: true when there is one, false when the statement is done.
    virtual bool step() = 0;
    // Ends the current use: unbinds, forgets the rows. A statement is reset before it is used again.
    virtual void reset() noexcept = 0;
    // Whether a use has started and is not yet reset.
    virtual bool running() const noexcept = 0;
    // Rows the last action statement changed.
    virtual int64_t changes() const = 0;

    virtual int column_count() const = 0;
    virtual Text column_name(int i) const = 0;
    // The field type of a result column that is a table's field; nothing for a computed column.
    virtual std::optional<FieldType> column_type(int i) const = 0;
    virtual bool is_null(int i) const = 0;
    virtual int64_t integer(int i) const = 0;  // a Boolean reads 1 or 0
    // The current row's value as a field of type t reads (Null for NULL).
    virtual Variant value(int i, FieldType t) const = 0;
    // A computed column's value, by the type of the value itself.
    virtual Variant computed(int i) const = 0;
};

// What a table is made of, as the database describes it.
struct TableShape {
    std::vector<Column> columns;  // the fields a caller sees
    std::string rowid;            // the SQL naming a row's identity
    // Indexes whose names begin with the table's name and "_": the rest of the name, and the
    // fields in key order (a key kept by its hash names its field).
    std::vector<std::pair<std::string, std::vector<std::string>>> indexes;
    std::vector<std::string> hashed;  // fields whose index entries are their hashes
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<Statement> prepare(const std::string& sql) = 0;
    // A statement without rows or parameters (transaction control, schema changes).
    virtual void run(const std::string& sql) = 0;
    // The same where a failure has nowhere to go (a rollback on the way out).
    virtual void run_quietly(const char* sql) noexcept = 0;
    // Ends the transaction, storing its changes. A database that had rolled the transaction back
    // instead (a server that aborted it) raises rather than answer success.
    virtual void commit() { run("COMMIT"); }
    // No transaction is open on the connection.
    virtual bool idle() = 0;
    // Opens a transaction holding the write lock, waiting for another writer up to the busy
    // timeout (then 3260): writers take turns, as on a file, so a transaction that has begun
    // never fails for a write another one made meanwhile. A backend may take the lock with the
    // transaction's first statement (which then fails with 3260, leaving the transaction open and
    // empty) rather than at once.
    virtual void begin_write() = 0;
    // Opens a transaction that reads one state of the database, and ends it.
    virtual void begin_read() = 0;
    virtual void end_read() noexcept { run_quietly("COMMIT"); }
    // The database's settings (rtSetting's names and values), when the backend read them with its
    // connection's own check and nothing has run since; taken once.
    virtual std::optional<std::vector<std::pair<std::string, std::string>>> take_settings() { return std::nullopt; }
    // The table's fields and indexes; 3078 when there is no such table.
    virtual TableShape describe(std::string_view table) = 0;
    // What the backend knows of the schema is learnt again at the next describe (a table opened
    // anew on a client's request).
    virtual void forget_schema() {}
    // One row with one value, the highest automatic number table t has handed out (?1 is the
    // table's name).
    virtual std::string highest_number_sql(const TableInfo& t) = 0;
    // The highest number each table has handed out where its rows no longer show it (its highest
    // rows deleted), by table name in lower case; and keeping one (never lowering it): how a copy
    // carries the numbers over.
    virtual std::vector<std::pair<std::string, int32_t>> sequences() = 0;
    virtual void keep_sequence(const TableInfo& t, int32_t seq) = 0;
    // The condition that the key field c equals parameter slot, as its index finds it.
    virtual std::string key_equals(const Column& c, const std::string& slot) const { return c.sql_name + " = " + slot; }
    // False once the database is no longer the one opened: the file replaced, the server gone.
    virtual bool valid() = 0;
    // The connection ended under the caller (a server restarted, a session ended by its
    // administrator) and may be made again; whatever transaction it had is gone with it.
    virtual bool lost() { return false; }
    // Makes the connection anew with the same settings; raises 3151 while the server cannot be
    // reached. Statements prepared before are no longer usable.
    virtual void reconnect() {}
    virtual std::vector<Text> integrity_problems() = 0;
    // Folded keys another program left empty can only be where the database does not fill them
    // itself. A count that changes whenever another connection commits, or nothing where the
    // database keeps its folded keys itself.
    virtual std::optional<int64_t> others_commits() = 0;
    // Whether a write may start now: no transaction, or one that already writes.
    virtual bool may_write() = 0;
    // Called once the database has passed the checks of opening: what the connection sets up
    // that may write (a file's journal mode).
    virtual void ready() = 0;
    // The file's path or the server database's connection text, without any password.
    virtual Text location() const = 0;
    virtual void close() noexcept = 0;
};

// An SQLite file, opened as Database::open describes; read_only tells whether it was opened so,
// tables the tables it holds.
std::unique_ptr<Backend> open_sqlite(const std::filesystem::path& path, bool& read_only,
                                     std::vector<std::string>& tables);
// A PostgreSQL database named by a connection text; tables the tables it holds.
// password is used where the connection text and the password file give none.
std::unique_ptr<Backend> open_postgres(const std::string& connection, const std::string& password,
                                       std::vector<std::string>& tables);

}  // namespace tallyra::engine::detail
