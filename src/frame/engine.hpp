// The database engine: tables, cursors and transactions for the system database, kept in an
// SQLite file or in a PostgreSQL database (backend.hpp); what follows holds for both unless it
// names one.
//
// A text key compares by its Unicode case folding: beside a key field X the table keeps a plain
// text column X_folded holding fold_case(X), written by the cursor with every change of X, and the
// index is on that column. Seeks fold the key they are given, so a name equal to a stored one under
// case folding finds it and a unique index refuses it; the file stays readable by the ordinary
// sqlite3 tool (no custom collation in the schema). Texts compare by their whole length, a NUL
// included; a text holding a lone surrogate is refused (error 5) before anything is written.
//
// Several processes may open one file (write-ahead log; a writer waits for the lock up to the busy
// timeout), or one server database (writers take turns the same way). Statements are prepared once
// per open database and cached, so a seek costs no parse. Every caller value is bound as a
// parameter.
//
// Failures raise AutomationError with the numbers the component's clients have always seen:
//   3021 no current record          3022 duplicate value in a unique index
//   3024 file not found             3343 not a database / unrecognised format
//   3078 table not found            3260 locked by another session (busy timeout ran out)
//   3218 locked within this session 3265 no such field         3015 no such index
//   3020 update without add-new or edit                            3075 malformed SQL
//   3420 the database was closed    3027 read-only                 3314 a required field is Null
//   3151 the connection to the database server failed or was lost
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tallyra/variant.hpp"

namespace tallyra::engine {

namespace detail {
class Backend;
class Statement;
}  // namespace detail

// The class of the advisory lock writers of a server database take in turn (its key: the schema's).
inline constexpr int32_t kServerLockClass = 1413565529;

// The setting (rtSetting) that names the form a server database keeps binary fields in.
inline constexpr const char* kValueFormatSetting = "ServerValueFormat";

namespace code {
inline constexpr int32_t InvalidOperation = 3001;
inline constexpr int32_t NotAnIndex = 3015;
inline constexpr int32_t NoIndexSelected = 3019;
inline constexpr int32_t UpdateWithoutEdit = 3020;
inline constexpr int32_t NoCurrentRecord = 3021;
inline constexpr int32_t DuplicateKey = 3022;
inline constexpr int32_t FileNotFound = 3024;
inline constexpr int32_t ReadOnly = 3027;
inline constexpr int32_t NotAValidLogin = 3029;
inline constexpr int32_t ResourceExceeded = 3035;
inline constexpr int32_t ConnectionFailed = 3151;
// A transaction the database ended on its own (a server that rolled it back): nothing of it stays.
inline constexpr int32_t TransactionLost = 3034;
inline constexpr int32_t NotInTransactions = 3246;
inline constexpr int32_t Cancelled = 3059;  // a statement cancelled (by an administrator, a timeout)
inline constexpr int32_t TableNotFound = 3078;
inline constexpr int32_t SyntaxError = 3075;
inline constexpr int32_t RecordDeleted = 3167;
inline constexpr int32_t LockedInSession = 3218;
inline constexpr int32_t LockedByOther = 3260;
inline constexpr int32_t ItemNotFound = 3265;
inline constexpr int32_t FieldIsNull = 3314;
inline constexpr int32_t UnrecognizedFormat = 3343;
inline constexpr int32_t ObjectInvalid = 3420;
}  // namespace code

inline constexpr char16_t kEngineSource[] = u"TallyraEngine";

enum class FieldType { AutoNumber, Long, Integer, Boolean, Date, Double, Text, LongBinary };

struct Column {
    Text name;
    std::string sql_name;  // quoted identifier
    FieldType type;
    int folded = -1;         // the column that keeps this one's folded form, or -1
    bool is_folded = false;  // this column is such a folded form
    bool hashed = false;     // its index keeps the value's hash (a server's index entries are short)
};

// The column name that keeps the folded form of field.
inline std::string folded_column(std::string_view field) {
    return std::string(field) + "_folded";
}

struct TableInfo {
    std::string name;
    std::string quoted;
    std::vector<Column> columns;
    std::string rowid;                                // the SQL naming a row's identity
    int autonumber = -1;                              // column index, or -1
    std::map<std::string, std::vector<int>> indexes;  // "PrimaryKey" / "SecondKey" -> columns
    int column(TextView name) const;                  // -1 when absent
};

class Cursor;

class Database : public std::enable_shared_from_this<Database> {
  public:
    // Opens an existing file shared, read and write; where this process cannot write the file or
    // its folder, read-only (writes then raise 3027). A missing file raises 3024; an empty file or
    // one that is no database raises 3343; a database that lacks one of the required tables raises
    // 3078. Nothing is written to a file before it has passed these checks; then it is switched to
    // the write-ahead log when it can be.
    static std::shared_ptr<Database> open(const std::filesystem::path& path,
                                          std::span<const char* const> required_tables = {});
    // Connects to a PostgreSQL database named by a connection text (a URI or keyword string); the
    // password comes from the connection's own password or service file, or from password when
    // the text names none. A server that cannot be reached raises 3151; a database that lacks one
    // of the required tables 3078.
    static std::shared_ptr<Database> open_server(const std::string& connection,
                                                 std::span<const char* const> required_tables = {},
                                                 const std::string& password = {});
    // Whether a system database's location names a server database rather than a file: a
    // postgresql:// or postgres:// URI, or a keyword string ("host=... dbname=...").
    static bool is_server(TextView location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void close() noexcept;
    bool is_open() const noexcept { return backend_ != nullptr; }
    bool read_only() const noexcept { return read_only_; }
    bool on_server() const noexcept { return path_.empty(); }
    // The file opened; empty for a server database.
    const std::filesystem::path& path() const noexcept { return path_; }
    // The file's path, or the server database's connection text without any password.
    const Text& location() const noexcept { return location_; }
    // False once the database is no longer the one opened: the file at path() deleted or replaced,
    // the connection to the server lost.
    bool valid() const;
    // The engine's own consistency check: empty when the file is sound, else what it found.
    std::vector<Text> integrity_problems();

    // An action statement (insert, update, delete) with its values bound to ?1, ?2, ...
    // Answers the number of rows it changed.
    int execute(std::string_view sql, std::span<const Variant> params = {});
    // A statement without rows or parameters, as it stands (schema changes).
    void run(const std::string& sql);

    std::unique_ptr<Cursor> open_table(std::string_view table);
    // Opens the table after looking for it in the database again, not only in what this session
    // learnt before (a client's Refresh): 3078 when another program dropped it.
    std::unique_ptr<Cursor> reopen_table(std::string_view table);
    // A cursor over the rows of a selection, positioned on the first row.
    std::unique_ptr<Cursor> open_query(std::string_view sql, std::span<const Variant> params = {});

    void begin();
    // Commit and roll back with no open transaction do nothing.
    void commit();
    void rollback();
    // Also while a transaction lost with its connection has not yet been ended by the caller.
    bool in_transaction() const noexcept { return user_txn_ || lost_; }

    // A nested unit of work inside or outside a transaction: released, its changes belong to the
    // enclosing transaction (or are stored); rolled back, none of them stays. Outside a transaction
    // it takes the write lock up front (waiting up to the busy timeout), so that its first write
    // never has to upgrade a read lock, which another writer could refuse at once.
    void savepoint(const char* name);
    void release(const char* name);
    void rollback_to(const char* name) noexcept;
    // Several reads seeing one state of the database: a read transaction unless one is open already.
    void begin_read();
    void end_read() noexcept;

    const TableInfo& table(std::string_view name);

    // Fills the folded key columns of t that another program left empty: rows it inserted, or
    // renamed (the schema's triggers empty the folded column when a name changes without it).
    // Looked at only after a commit of another connection or a write of this one since the last
    // look; written where a write may start now (no transaction, or a write transaction), else
    // left for the next look. Names that fold equal to another row's stay unfilled and are
    // reported in the message log. Answers whether it filled any. Asked when a seek by name
    // misses, not on every seek. A server database fills them itself: nothing to do there.
    bool heal_folded_keys(const TableInfo& t);

    // A row of rtSetting, as the table stood when a setting was first asked for since the last
    // statement of this Database that was not a query: the whole table in one read (a server's
    // round trip), then each from it. Empty when it has no such row; the table's absence is the
    // engine's error.
    std::optional<std::string> setting(std::string_view name);

    // ---- for cursors -----------------------------------------------------------------------------
    detail::Statement& prepare(const std::string& sql);  // cached; reset and unbound
    size_t cached_statements() const noexcept { return cache_.size(); }
    static constexpr size_t kMaxCachedStatements = 256;
    uint64_t generation() const noexcept { return generation_; }
    void wrote() noexcept { ++generation_; }
    // Write transactions a cursor opens between add-new and update when it hands out an
    // automatic number before the row is written.
    void begin_implicit(Cursor* owner);
    void end_implicit(Cursor* owner, bool keep);
    int32_t reserve_autonumber(const TableInfo& t);
    // The condition that key field c equals parameter slot, as the database's index finds it.
    std::string key_equals(const Column& c, const std::string& slot);
    // The highest number each table has handed out where its rows no longer show it, by table
    // name in lower case, and keeping one in the database (never lowering it): for copies.
    std::vector<std::pair<std::string, int32_t>> sequences();
    void keep_sequence(const TableInfo& t, int32_t seq);
    void note_write_by(const Cursor* c) noexcept;

  private:
    Database(std::filesystem::path path, Text location);
    detail::Backend& backend();
    void recover();
    [[noreturn]] void raise_lost() const;
    static std::shared_ptr<Database> opened(std::shared_ptr<Database> db,
                                            const std::vector<std::string>& found,
                                            std::span<const char* const> required_tables);

    std::unique_ptr<detail::Backend> backend_;
    std::filesystem::path path_;
    Text location_;
    bool read_only_ = false;
    std::vector<std::string> outer_savepoints_;  // savepoints that opened the transaction themselves
    bool read_owned_ = false;
    // Prepared statements by text, with the use count of their last use. Bounded: texts that vary
    // (stored conditions, say) would otherwise keep a statement each for the connection's life.
    struct Cached {
        std::unique_ptr<detail::Statement> stmt;
        uint64_t last_use;
    };
    std::unordered_map<std::string, Cached> cache_;
    uint64_t uses_ = 0;
    void evict_statements() noexcept;
    std::map<std::string, TableInfo, std::less<>> tables_;
    std::optional<std::map<std::string, std::string, std::less<>>> settings_;  // see setting()
    // The state of each table's last look: another connection's commits and this one's writes
    // (generation_), whose renames the triggers may have emptied too.
    std::map<std::string, std::pair<int64_t, uint64_t>, std::less<>> healed_at_;
    uint64_t generation_ = 0;
    bool user_txn_ = false;
    // The connection to the server ended while the caller's transaction was open: every write is
    // refused until the caller ends it (commit then reports it lost, a rollback has nothing left
    // to do), so that no part of it is stored as if it stood alone.
    bool lost_ = false;
    Cursor* implicit_owner_ = nullptr;
    bool implicit_other_writes_ = false;
    std::map<std::string, int32_t> reserved_;  // highest automatic number handed out in this transaction
};

// A cursor on a table (index selection, seeks, edits) or over a query's rows.
class Cursor {
  public:
    virtual ~Cursor() = default;

    virtual bool eof() const = 0;
    virtual bool bof() const = 0;
    virtual void move_first() = 0;
    virtual void move_last() = 0;
    virtual void move_next() = 0;
    virtual void move_previous() = 0;
    virtual int32_t record_count() = 0;
    // The current row's value (Null for an empty field); in add-new or edit, the edited value.
    virtual Variant field(TextView name) = 0;
    // For reading many rows: a field's position, looked up once (3265 when there is no such
    // field), and the current row's value at that position, handed over: a query cursor's field
    // is taken at most once a row; a table cursor reads a field taken before again from the table.
    virtual int field_index(TextView name) const = 0;
    virtual Variant take_field(int index) = 0;
    virtual void close() noexcept = 0;

    // Table cursors only; a query cursor raises 3001.
    virtual void set_index(std::string_view index);
    virtual bool seek(std::span<const Variant> key);  // "=": answers true when a row matched
    bool no_match() const noexcept { return no_match_; }
    virtual void add_new();
    virtual void edit();
    virtual void set_field(TextView name, const Variant& value);
    virtual void update();
    virtual void cancel_update();
    virtual void remove();

  protected:
    bool no_match_ = false;
};

// The pattern matching of stored conditions, letter case ignored: * any run, ? one character, # one digit,
// [abc] [a-z] one of, [!a-z] none of.
bool like_pattern(TextView value, TextView pattern);

}  // namespace tallyra::engine
