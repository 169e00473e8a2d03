/*
 * Runs a SQLite file behind record-set cursors with current rows, indexes, edits and numbered
 * errors. Database owns the connection, the cache of prepared statements, the table descriptions
 * and the bookkeeping of who owns the open transaction; cursors borrow statements from it through
 * Use and report failures through Database::fail. A query cursor reads its whole result when it is
 * made, while a table cursor reads rows as moves, seeks and field reads need them. Writes made
 * through the connection raise generation_, which tells a table cursor that its snapshot of the
 * row order is stale.
 */
#include "frame/engine.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/os.hpp"

namespace tallyra::engine {

namespace {

// SQLite waits up to these 15 seconds for another connection's lock before it answers busy, which
// fail() then turns into LockedByOther.
constexpr int kBusyTimeoutMs = 15000;

[[noreturn]] void raise_engine(int32_t number, Text description) {
    throw AutomationError(number, kEngineSource, std::move(description));
}

Text path_text(const std::filesystem::path& p) {
    return from_utf8(p.string());
}

// Table and column names cannot be bound as parameters, so they go into the SQL text as quoted
// identifiers. An inner quote is doubled to keep it part of the name: a"b becomes "a""b".
std::string quote(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

std::string upper(std::string s) {
    // The cast is needed: std::toupper is undefined for negative values other than EOF, and a
    // UTF-8 byte above 127 is negative where char is signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compares the whole declared type, so a form with a length such as VARCHAR(50) matches no line
// and falls through to Text. An INTEGER key is the automatic number because SQLite makes such a
// column an alias of the rowid; an INT key is not one and reads as Long.
FieldType type_from_decl(const std::string& decl, bool pk) {
    std::string d = upper(decl);
    if (pk && d == "INTEGER") return FieldType::AutoNumber;
    if (d == "INTEGER" || d == "LONG" || d == "INT") return FieldType::Long;
    if (d == "SHORT" || d == "SMALLINT") return FieldType::Integer;
    if (d == "BOOLEAN" || d == "BIT" || d == "YESNO") return FieldType::Boolean;
    if (d == "DATETIME" || d == "DATE") return FieldType::Date;
    if (d == "DOUBLE" || d == "REAL" || d == "FLOAT") return FieldType::Double;
    if (d == "LONGBINARY" || d == "BLOB") return FieldType::LongBinary;
    return FieldType::Text;
}

// Resets and unbinds a cached statement when the use ends.
class Use {
  public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    // A statement left in the middle of its rows would keep its read open, and old bindings would
    // leak into the next use of the same cached SQL. Doing both in the destructor covers the paths
    // that leave by an exception too.
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* get() const { return s_; }

  private:
    sqlite3_stmt* s_;
};

// Binds one value to parameter i, counted from 1. The storage chosen here is what read_column
// expects to find later, so the two must change together.
void bind_value(Database& db, sqlite3_stmt* s, int i, const Variant& v) {
    int rc;
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            rc = sqlite3_bind_null(s, i);
            break;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            rc = sqlite3_bind_int64(s, i, to_long(v));
            break;
        case VarType::Boolean:
            // True is stored as -1, not 1. read_column takes anything but 0 as true, but SQL that
            // compares a stored Boolean with 1 would miss these rows.
            rc = sqlite3_bind_int(s, i, v.boolean() ? -1 : 0);
            break;
        case VarType::Double:
            rc = sqlite3_bind_double(s, i, v.dbl());
            break;
        case VarType::Date:
            rc = sqlite3_bind_double(s, i, v.date().days);
            break;
        case VarType::String:
            // An unpaired surrogate has no valid UTF-8 form, so such text is refused here rather
            // than stored as something else that would no longer compare equal.
            if (has_lone_surrogate(v.text()))
                raise(err::InvalidCall, u"",
                      u"Invalid procedure call or argument: the text holds an unpaired surrogate and cannot "
                      u"be stored or compared.");
            // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy
            // the text, since the Variant may be gone before the statement runs.
            rc = sqlite3_bind_text16(s, i, v.text().data(), static_cast<int>(v.text().size() * 2),
                                     SQLITE_TRANSIENT);
            break;
        case VarType::Array: {
            const auto& b = v.array().bytes();
            // An empty vector may give a null pointer, which SQLite would bind as NULL. The
            // pointer to "" keeps an empty array a blob of length zero, distinct from Null.
            rc = sqlite3_bind_blob(s, i, b.empty() ? "" : reinterpret_cast<const char*>(b.data()),
                                   static_cast<int>(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default:
            raise(err::TypeMismatch);
    }
    if (rc != SQLITE_OK) db.fail(rc, "bind");
}

Variant read_text(sqlite3_stmt* s, int i) {
    // The text has to be asked for before its length: this call may convert the value to UTF-16,
    // and the byte count is that of the converted form. Three plain letters give 6 bytes, hence 3
    // units.
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(s, i));
    int n = sqlite3_column_bytes16(s, i);
    return Text(p ? p : u"", static_cast<size_t>(n) / 2);
}

Variant read_column(sqlite3_stmt* s, int i, FieldType t) {
    // The storage class is read before any value is fetched, because fetching may convert the
    // value and leave the reported type undefined.
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return Variant::null();
    switch (t) {
        case FieldType::AutoNumber:
        case FieldType::Long: {
            int64_t v = sqlite3_column_int64(s, i);
            // SQLite integers have 64 bits and a Long has 32. A stored 3000000000 raises Overflow
            // here instead of being cut to some other number.
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                raise(err::Overflow);
            return static_cast<int32_t>(v);
        }
        case FieldType::Integer: {
            int64_t v = sqlite3_column_int64(s, i);
            if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                raise(err::Overflow);
            return static_cast<int16_t>(v);
        }
        case FieldType::Boolean:
            return sqlite3_column_int64(s, i) != 0;
        case FieldType::Date:
            return Date{sqlite3_column_double(s, i)};
        case FieldType::Double:
            return sqlite3_column_double(s, i);
        case FieldType::Text:
            return read_text(s, i);
        case FieldType::LongBinary:
            // A long binary field keeps the value it was given: bytes, or a text or number as such.
            switch (sqlite3_column_type(s, i)) {
                case SQLITE_TEXT:
                    return read_text(s, i);
                case SQLITE_INTEGER:
                    // The recursion applies the 32-bit range check, so a larger integer kept in a
                    // long binary field raises Overflow as it would in a Long field.
                    return read_column(s, i, FieldType::Long);
                case SQLITE_FLOAT:
                    return sqlite3_column_double(s, i);
                default: {
                    // SQLite answers a null pointer for a blob of length zero; with n at 0 the
                    // range is empty and the result is an empty byte array, not Null.
                    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
                    int n = sqlite3_column_bytes(s, i);
                    return Array::of_bytes(std::vector<uint8_t>(p, p + n));
                }
            }
    }
    return Variant::null();
}

// The value as a field of the given type stores it.
Variant to_field(const Variant& v, FieldType t) {
    // Empty and Null part ways only for a Text field, where Empty becomes the empty text and Null
    // stays Null. In a field of any other type both are stored as Null.
    if (v.is_null() || v.is_empty())
        return t == FieldType::Text && v.is_empty() ? Variant(Text()) : Variant::null();
    switch (t) {
        case FieldType::AutoNumber:
        case FieldType::Long:
            return to_long(v);
        case FieldType::Integer:
            return to_integer(v);
        case FieldType::Boolean:
            return to_bool(v);
        case FieldType::Date:
            return to_date(v);
        case FieldType::Double:
            return to_double(v);
        case FieldType::Text:
            return to_text(v);
        case FieldType::LongBinary:
            // Only a one-dimensional array of bytes counts as binary content. Any other array ends
            // in the type mismatch of the inner switch.
            if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() == 1) return v;
            switch (v.type()) {
                case VarType::String:
                case VarType::Double:
                case VarType::Long:
                    return v;
                // SQLite keeps one class of integers, so the narrow types are widened before
                // storing. They read back from a long binary field as Long, True as the number
                // to_long makes of it.
                case VarType::Integer:
                case VarType::Byte:
                case VarType::Boolean:
                    return to_long(v);
                // A date keeps only its day count here, so it comes back from a long binary field
                // as a Double and not as a Date.
                case VarType::Date:
                    return v.date().days;
                default:
                    raise(err::TypeMismatch);
            }
    }
    raise(err::TypeMismatch);
}

// ---- pattern matching of stored conditions ------------------------------------------------------

char16_t fold1(char16_t c) {
    // Folds one UTF-16 unit to one unit, so lengths never change while matching. A character
    // outside the basic plane is two units, and the pattern needs two ? tokens to cover it.
    return static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

// Whether the one-character token of p at pi accepts vc; next is set to the token's end.
bool token_accepts(TextView p, size_t pi, char16_t vc, size_t& next) {
    char16_t pc = p[pi];
    next = pi + 1;
    if (pc == u'?') return true;
    if (pc == u'#') return u_isdigit(vc);
    if (pc == u'[') {
        // The search starts right after the bracket, so [] is an empty set that accepts nothing,
        // and [!] is a negated empty set that accepts any one character.
        size_t close = p.find(u']', pi + 1);
        if (close == TextView::npos) return fold1(vc) == u'[';  // a lone [ stands for itself
        next = close + 1;
        TextView set = p.substr(pi + 1, close - pi - 1);
        bool negate = !set.empty() && set[0] == u'!';
        if (negate) set.remove_prefix(1);
        bool hit = false;
        char16_t f = fold1(vc);
        for (size_t k = 0; k < set.size() && !hit; ++k) {
            // A hyphen makes a range only with a character on both sides. In [a-c] the test holds
            // at k = 0, since 2 < 3; in [a-] it fails, since 2 < 2 is false, and the hyphen is
            // then compared as itself.
            if (k + 2 < set.size() && set[k + 1] == u'-') {
                char16_t lo = fold1(set[k]), hi = fold1(set[k + 2]);
                // The range is tried folded and as written. In [A-z] the underscore lies between Z
                // and a: it fails the folded range a to z but passes the written one.
                hit = (f >= lo && f <= hi) || (vc >= set[k] && vc <= set[k + 2]);
                k += 2;
            } else {
                hit = fold1(set[k]) == f;
            }
        }
        return hit != negate;
    }
    return fold1(pc) == fold1(vc);
}

// Every token but * takes exactly one character, so on a mismatch only the latest * needs to
// take one more character: no other backtracking point can lead to a match the latest one misses.
// That keeps the work at value length times pattern length at worst, whatever the number of stars.
bool like_match(TextView v, TextView p) {
    // Walks value and pattern together and remembers the latest star. With value abcbd and pattern
    // a*bd, the star first takes nothing and bd fails at c; the star then takes b, then c, and bd
    // matches the rest.
    size_t vi = 0, pi = 0;
    size_t star_p = TextView::npos, star_v = 0;
    while (vi < v.size()) {
        if (pi < p.size() && p[pi] == u'*') {
            while (pi < p.size() && p[pi] == u'*') ++pi;
            star_p = pi;
            star_v = vi;
            continue;
        }
        size_t next;
        if (pi < p.size() && token_accepts(p, pi, v[vi], next)) {
            pi = next;
            ++vi;
            continue;
        }
        // Without a star behind it a mismatch is final, since each earlier token had exactly one
        // way to match.
        if (star_p == TextView::npos) return false;
        pi = star_p;
        vi = ++star_v;
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    // The value is used up, so only stars may be left in the pattern; any other remaining token
    // would still need a character. An empty pattern matches only an empty value.
    return pi == p.size();
}

void like_pattern_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A Null on either side answers NULL, as SQL's own comparisons do. In a WHERE clause that row
    // is not selected, nor is it under NOT.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text = [](sqlite3_value* v) {
        auto* p = static_cast<const char16_t*>(sqlite3_value_text16(v));
        return TextView(p ? p : u"", static_cast<size_t>(sqlite3_value_bytes16(v)) / 2);
    };
    sqlite3_result_int(ctx, like_pattern(text(argv[0]), text(argv[1])) ? 1 : 0);
}

// fold_case as an SQL function, for filling folded key columns of a file written before they existed.
void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Null stays Null, so the folded column is Null exactly where the field it folds is, as
    // set_field also leaves it.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* p = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    Text folded = fold_case(TextView(p ? p : u"", static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2));
    // SQLite must copy the text here, because folded is destroyed when the function returns.
    sqlite3_result_text16(ctx, folded.data(), static_cast<int>(folded.size() * 2), SQLITE_TRANSIENT);
}

}  // namespace

bool like_pattern(TextView value, TextView pattern) {
    return like_match(value, pattern);
}

// Answers the field's position in columns, or -1 when the table has no such field. The same number
// is the position of the field's value in a TableCursor's row_ and the key of its pending change
// in edits_.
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

// Opening a SQLite file does not yet read it, so a wrong format, a missing right or a lock shows
// up only at a first query. Listing the tables serves as that query and also gives open() the
// names it checks. On success rc is turned from SQLITE_DONE into SQLITE_OK, so callers test one
// value.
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
    // The bytes are taken as unsigned so that %02X prints two digits for those above 127. A path
    // /data/a b?.db with the query mode=ro gives file:/data/a%20b%3F.db?mode=ro.
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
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

// Tries up to three ways of opening, from read-write to unchanging, and keeps the first whose
// probe succeeds. Required tables are checked before any setting is written, so a file that lacks
// one is closed again without a change of its journal mode.
std::shared_ptr<Database> Database::open(const std::filesystem::path& path,
                                         std::span<const char* const> required_tables) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        raise_engine(code::FileNotFound, u"Could not find file '" + path_text(path) + u"'.");
    // SQLite takes a file of length zero as a valid database without tables, so this case has to
    // be refused by hand.
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        raise_engine(code::UnrecognizedFormat,
                     u"Unrecognized database format '" + path_text(path) + u"': the file is empty.");
    std::shared_ptr<Database> db(new Database(path));
    // Where this process cannot write the file, or create the log files beside it, the file is read
    // as it is; where the log files cannot be made at all, it is taken as unchanging.
    bool writable = os::can_write(path) && os::can_create_in(path.parent_path());
    std::vector<std::pair<std::string, int>> attempts;
    if (writable) attempts.emplace_back(path.string(), SQLITE_OPEN_READWRITE);
    attempts.emplace_back(file_uri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    attempts.emplace_back(file_uri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    Probe found;
    for (size_t k = 0; k < attempts.size(); ++k) {
        // Releases the handle of the attempt before; SQLite usually hands one out even when
        // opening fails. On the first pass there is nothing to close.
        db->close();
        // SQLITE_OPEN_NOMUTEX turns off SQLite's own lock on the connection. A Database and its
        // cursors must therefore not be used by two threads at the same time.
        int rc = sqlite3_open_v2(attempts[k].first.c_str(), &db->db_, attempts[k].second | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            found.rc = rc;
            continue;
        }
        // Result codes now carry detail in their upper bits, which is why the primary code is
        // taken with & 0xFF before it is compared.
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
        // The message belongs to the connection and has to be copied before close() ends it.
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
        // SQLite ignores the case of ASCII letters in table names, so the required names are
        // compared the same way.
        bool present = std::any_of(found.tables.begin(), found.tables.end(),
                                   [&](const std::string& n) { return upper(n) == upper(t); });
        if (!present) {
            db->close();
            raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" +
                                                  from_utf8(t) + u"' in '" + path_text(path) +
                                                  u"'. Make sure it exists.");
        }
    }
    // Remembers which file was opened, not just its path, so that same_file() can notice when
    // another one has taken its place.
    if (auto id = os::file_id(path)) db->file_id_ = std::pair(id->device, id->inode);
    if (!db->read_only_) {
        // The write-ahead log lets readers and a writer of other processes work side by side. A file
        // the tool made is in that mode already; switching another one needs it to be idle, and when
        // it is not, the file is used in the mode it has.
        if (!found.tables.empty()) sqlite3_exec(db->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // With a write-ahead log this level spares a disk sync at most commits. A power failure
        // may then lose the last commits but does not damage the file.
        db->run("PRAGMA synchronous=NORMAL");
    }
    // Functions belong to one connection, so they are registered at each open, also for a
    // read-only file. SQL that names them fails to prepare on a connection without them.
    sqlite3_create_function_v2(db->db_, "like_pattern", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                               like_pattern_sql, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db->db_, "tallyra_fold", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                               fold_sql, nullptr, nullptr, nullptr);
    return db;
}

// Compares the file now at the path with the one opened. It answers false when the path leads to a
// replacement, when the file is gone, and when no identity could be read at opening.
bool Database::same_file() const {
    auto id = os::file_id(path_);
    return id && file_id_ && id->device == file_id_->first && id->inode == file_id_->second;
}

std::vector<Text> Database::integrity_problems() {
    std::vector<Text> problems;
    sqlite3_stmt* s = nullptr;
    // SQLite lists at most 100 problems here, or the single row ok for a sound file, which is
    // filtered out. An empty answer thus means that nothing was found. The statement stays outside
    // the cache and is finalized below.
    int rc = sqlite3_prepare_v2(handle(), "PRAGMA integrity_check(100)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (line && std::string_view(line) != "ok") problems.push_back(from_utf8(line));
        }
    }
    // A check that breaks off is reported as one more problem instead of being raised. The message
    // is read before the finalize, while it still describes this failure.
    if (rc != SQLITE_DONE) problems.push_back(from_utf8(sqlite3_errmsg(db_)));
    sqlite3_finalize(s);
    return problems;
}

Database::~Database() {
    close();
}

// Can be called again without effect. Cached statements are finalized first, because
// sqlite3_close_v2 keeps the connection alive as long as one of them exists. Cursors may outlive
// this call: they hold the Database object, find it closed in live(), and raise ObjectInvalid.
void Database::close() noexcept {
    if (!db_) return;
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    cache_.clear();
    // Table cursors point into this map, so after this line their t_ must not be followed. Their
    // live() check has to come before they use it.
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

// Turns a SQLite failure into a numbered engine error, from the most exact source to the vaguest:
// the extended code, then the primary code, then the wording of the message. It does not return.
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
    // SQLite reports a missing table or column with its general error code, so only the start of
    // the message tells them apart. The test uses msg without the context, which would otherwise
    // stand in front.
    if (msg.starts_with("no such table"))
        raise_engine(code::TableNotFound, u"Table not found (" + text + u").");
    if (msg.starts_with("no such column"))
        raise_engine(code::ItemNotFound, u"Item not found (" + text + u").");
    raise_engine(code::SyntaxError, text);
}

void Database::run(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(handle(), sql, nullptr, nullptr, &err);
    // The separate copy of the message is not needed, since fail() asks the connection for it. It
    // is freed before fail() because that call leaves by an exception.
    sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc, sql);
}

// The statement stays the property of the cache: callers wrap it in Use and never finalize it. The
// SQL text is the key, so two overlapping uses of the same text would share one statement and
// reset each other.
sqlite3_stmt* Database::prepare(const std::string& sql) {
    sqlite3* h = handle();
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        it->second.last_use = ++uses_;
        return it->second.stmt;
    }
    // Room is made before the new statement exists, so the eviction cannot take it.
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
    // With uses_ at 100, a statement last used at 83 qualifies, since 83 + 16 is below 100, and
    // one used at 84 does not.
    for (auto& [sql, c] : cache_)
        if (c.last_use + kRecent < uses_ && !sqlite3_stmt_busy(c.stmt)) old.emplace_back(c.last_use, sql);
    std::sort(old.begin(), old.end());
    // Takes a quarter of the cache but at least one, and never more than qualify: of 64 statements
    // up to 16 go. When none qualifies nothing is removed, and the cache grows past its limit for
    // a while.
    size_t n = std::min(old.size(), std::max<size_t>(1, cache_.size() / 4));
    for (size_t i = 0; i < n; ++i) {
        auto it = cache_.find(old[i].second);
        sqlite3_finalize(it->second.stmt);
        cache_.erase(it);
    }
}

// Reads a table's columns, folded keys and indexes from SQLite once and keeps them until close().
// A change of the schema through SQL is not noticed before then. The answer is a reference into
// the cache, which table cursors hold on to.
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
    // SQLite answers no rows, not an error, for an unknown table, so an empty column list is what
    // shows that it is missing.
    if (t.columns.empty())
        raise_engine(code::TableNotFound, u"The database engine cannot find the input table '" + tname +
                                              u"'. Make sure it exists.");
    for (auto& c : t.columns) {
        // Links a field with the column that holds its folded form, when the table has one under
        // the name folded_column gives. The field gets the position in folded, and the key column
        // is marked so that set_field refuses direct writes and seek folds its key.
        int f = t.column(from_utf8(folded_column(to_utf8(c.name))));
        if (f < 0) continue;
        c.folded = f;
        t.columns[static_cast<size_t>(f)].is_folded = true;
    }
    // SQLite lists no index for a rowid alias, so the automatic number is entered by hand under
    // the name PrimaryKey and can be selected and sought like the others.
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
        // Only indexes named after the table are offered, under the rest of their name: in a table
        // T, T_ByName is known as ByName. SQLite's own automatic indexes lack the prefix and are
        // passed over.
        if (iname.size() <= prefix.size() || upper(iname.substr(0, prefix.size())) != upper(prefix)) continue;
        std::vector<int> cols;
        Use q(prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
        bind_value(*this, q.get(), 1, Variant(from_utf8(iname)));
        while (sqlite3_step(q.get()) == SQLITE_ROW) {
            const char* col = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
            // SQLite gives no column name for an expression in an index. The -1 then keeps the
            // whole index out of the list, since a seek needs a real field for each of its parts.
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
    // Steps to the end and drops any rows, so that a statement which also returns rows still
    // completes its work.
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
    // Each statement run here counts as a write by someone other than a cursor, whatever it does.
    // Table cursors then read their order again, and a pending add-new knows that its transaction
    // holds more than its own work.
    note_write_by(nullptr);
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE. After a statement of another
    // kind the number is left over from an earlier one and says nothing.
    return sqlite3_changes(db_);
}

// There is no nesting: a second begin() changes nothing, and the first commit() ends the
// transaction for everyone.
void Database::begin() {
    if (user_txn_) return;
    if (implicit_owner_) {
        implicit_owner_ = nullptr;  // the pending add-new's transaction becomes the caller's
    } else {
        // IMMEDIATE takes the write lock now, so a lock held by another session shows here and not
        // halfway through the caller's changes.
        run("BEGIN IMMEDIATE");
    }
    user_txn_ = true;
}

void Database::commit() {
    if (!user_txn_) return;
    // When the commit fails this raises before the flag is cleared, so the transaction still
    // counts as open and rollback() can end it.
    run("COMMIT");
    user_txn_ = false;
    reserved_.clear();
}

void Database::rollback() {
    if (!user_txn_) return;
    run("ROLLBACK");
    user_txn_ = false;
    reserved_.clear();
    // Rows may have gone back to earlier values, so snapshots taken during the transaction are no
    // longer to be trusted by cursors.
    ++generation_;
}

void Database::savepoint(const char* name) {
    // With no transaction open, the savepoint becomes a full transaction that holds the write lock
    // from the start, and its name is noted. Inside another transaction it is a plain SAVEPOINT.
    // release() and rollback_to() use the noted name to tell the two apart, so savepoints must be
    // ended in reverse order of their making.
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
    // A noted name stands for the whole transaction, so all of it is rolled back and the reserved
    // numbers are free again.
    if (!outer_savepoints_.empty() && outer_savepoints_.back() == name) {
        outer_savepoints_.pop_back();
        if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        reserved_.clear();
        ++generation_;
        return;
    }
    try {
        // ROLLBACK TO undoes the changes but leaves the savepoint in place, hence the RELEASE
        // after it. Failures are swallowed, as the function may not throw. reserved_ is kept, so
        // numbers handed out meanwhile are skipped and not used twice.
        run((std::string("ROLLBACK TO ") + name).c_str());
        run((std::string("RELEASE ") + name).c_str());
    } catch (...) {
    }
    ++generation_;
}

void Database::begin_read() {
    // Inside an open transaction this does nothing, and read_owned_ stays false, so the matching
    // end_read() leaves that transaction alone.
    if (!sqlite3_get_autocommit(handle())) return;
    // A plain BEGIN takes no lock yet; the consistent view starts with the first read after it and
    // holds until end_read().
    run("BEGIN");
    read_owned_ = true;
}

void Database::end_read() noexcept {
    if (!read_owned_) return;
    read_owned_ = false;
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// Opens the transaction that guards the number of a pending add-new: while it holds the write
// lock, no other connection can take the same number. Where a transaction is open already, that
// one gives the protection, no owner is recorded, and end_implicit() will do nothing.
void Database::begin_implicit(Cursor* owner) {
    if (user_txn_ || implicit_owner_ || !sqlite3_get_autocommit(handle())) return;
    run("BEGIN IMMEDIATE");
    implicit_owner_ = owner;
    implicit_other_writes_ = false;
}

void Database::end_implicit(Cursor* owner, bool keep) {
    // Also returns when begin() has taken the transaction over in the meantime, since the owner is
    // then cleared and the caller decides its end.
    if (!owner || implicit_owner_ != owner) return;
    implicit_owner_ = nullptr;
    reserved_.clear();
    // A rollback would take other writes with it. If a cursor reads its new number, execute()
    // stores some row, and the add-new is then cancelled, the commit keeps that row; the cancelled
    // one was never inserted.
    if (keep || implicit_other_writes_) {
        run("COMMIT");
    } else {
        run("ROLLBACK");
        ++generation_;
    }
}

// Tells all table cursors that their order may be stale. A cursor passes itself so that its own
// write does not count as foreign; the null that execute() passes always does while an add-new is
// pending.
void Database::note_write_by(const Cursor* c) noexcept {
    ++generation_;
    if (implicit_owner_ && c != implicit_owner_) implicit_other_writes_ = true;
}

int32_t Database::reserve_autonumber(const TableInfo& t) {
    // The sequence remembers numbers of deleted rows, while the highest rowid covers rows stored
    // without it. With a sequence of 7 and a highest rowid of 9 the next number is 10. An empty
    // table that has no sequence entry starts at 1.
    Use s(
        prepare("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?1), 0), "
                "coalesce((SELECT max(rowid) FROM " +
                t.quoted + "), 0))"));
    bind_value(*this, s.get(), 1, Variant(from_utf8(t.name)));
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) fail(rc, "automatic number");
    // reserved_ holds numbers handed out but not yet stored, and starts at 0 for a new name. A
    // second request before the first row is written thus gets 11 after 10.
    int64_t next = std::max<int64_t>(sqlite3_column_int64(s.get(), 0), reserved_[t.name]) + 1;
    // The number is a 32-bit field, so after 2147483647 no further one is given.
    if (next > std::numeric_limits<int32_t>::max()) raise(err::Overflow);
    reserved_[t.name] = static_cast<int32_t>(next);
    return static_cast<int32_t>(next);
}

// ---- cursors -------------------------------------------------------------------------------------

// What only a table cursor can do; a query cursor refuses it.
namespace {
[[noreturn]] void table_only() {
    raise_engine(code::InvalidOperation, u"Operation is not supported for this type of object.");
}
}  // namespace

void Cursor::set_index(std::string_view) {
    table_only();
}
bool Cursor::seek(std::span<const Variant>) {
    table_only();
}
void Cursor::add_new() {
    table_only();
}
void Cursor::edit() {
    table_only();
}
void Cursor::set_field(TextView, const Variant&) {
    table_only();
}
void Cursor::update() {
    table_only();
}
void Cursor::cancel_update() {
    table_only();
}
void Cursor::remove() {
    table_only();
}

namespace {

[[noreturn]] void no_current() {
    raise_engine(code::NoCurrentRecord, u"No current record.");
}

// Holds its whole result in memory. The statement is free again when the constructor ends, later
// writes do not show in the rows, and the cursor keeps no hold on the Database. A large result
// costs memory accordingly.
class QueryCursor final : public Cursor {
  public:
    QueryCursor(Database& db, std::string_view sql, std::span<const Variant> params) {
        Use s(db.prepare(std::string(sql)));
        for (size_t i = 0; i < params.size(); ++i) bind_value(db, s.get(), static_cast<int>(i + 1), params[i]);
        int n = sqlite3_column_count(s.get());
        std::vector<FieldType> types;
        for (int i = 0; i < n; ++i) {
            names_.push_back(from_utf8(sqlite3_column_name(s.get(), i)));
            // SQLite knows a declared type only for a plain table column and answers null for an
            // expression such as count(*). Those columns are typed row by row from the stored
            // value.
            const char* decl = sqlite3_column_decltype(s.get(), i);
            types.push_back(decl ? type_from_decl(decl, false) : FieldType::Text);
            has_decl_.push_back(decl != nullptr);
        }
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::vector<Variant> row;
            row.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                if (has_decl_[static_cast<size_t>(i)]) {
                    row.push_back(read_column(s.get(), i, types[static_cast<size_t>(i)]));
                    continue;
                }
                // A computed column: its value's own storage class decides.
                switch (sqlite3_column_type(s.get(), i)) {
                    case SQLITE_INTEGER: {
                        int64_t v = sqlite3_column_int64(s.get(), i);
                        // A computed integer outside 32 bits becomes a Double, so a sum of
                        // 3000000000 still arrives. The same value in a column declared Long
                        // raises Overflow in read_column.
                        row.push_back(v >= std::numeric_limits<int32_t>::min() &&
                                              v <= std::numeric_limits<int32_t>::max()
                                          ? Variant(static_cast<int32_t>(v))
                                          : Variant(static_cast<double>(v)));
                        break;
                    }
                    case SQLITE_FLOAT:
                        row.push_back(sqlite3_column_double(s.get(), i));
                        break;
                    case SQLITE_BLOB:
                        row.push_back(read_column(s.get(), i, FieldType::LongBinary));
                        break;
                    case SQLITE_NULL:
                        row.push_back(Variant::null());
                        break;
                    default:
                        row.push_back(read_text(s.get(), i));
                }
            }
            rows_.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) db.fail(rc);
        pos_ = 0;
    }

    // An empty result is at both ends at once. Otherwise positions run from -1, before the first
    // row, to the number of rows, after the last.
    bool eof() const override { return rows_.empty() || pos_ >= static_cast<std::ptrdiff_t>(rows_.size()); }
    bool bof() const override { return rows_.empty() || pos_ < 0; }
    void move_first() override {
        if (rows_.empty()) no_current();
        pos_ = 0;
    }
    void move_last() override {
        if (rows_.empty()) no_current();
        pos_ = static_cast<std::ptrdiff_t>(rows_.size()) - 1;
    }
    void move_next() override {
        // Stepping off the last row is allowed and leads to the end; a further step from there
        // raises. move_previous() mirrors this at the front.
        if (eof()) no_current();
        ++pos_;
    }
    void move_previous() override {
        if (bof()) no_current();
        --pos_;
    }
    int32_t record_count() override { return static_cast<int32_t>(rows_.size()); }
    Variant field(TextView name) override {
        for (size_t i = 0; i < names_.size(); ++i) {
            // The first column of that name wins when a query has several. The name is looked up
            // before the position is checked, so an unknown name raises ItemNotFound even at the
            // end.
            if (equals_nocase(names_[i], name)) {
                if (eof() || bof()) no_current();
                return rows_[static_cast<size_t>(pos_)][i];
            }
        }
        raise_engine(code::ItemNotFound, u"Item not found in this collection: " + Text(name));
    }
    void close() noexcept override { rows_.clear(); }

  private:
    std::vector<Text> names_;
    std::vector<bool> has_decl_;
    std::vector<std::vector<Variant>> rows_;
    std::ptrdiff_t pos_ = 0;
};

// A cursor on one table. Moves follow the selected index (or the table's own order); the
// ordered row identities are read when a move needs them and read again after any write.
class TableCursor final : public Cursor {
  public:
    TableCursor(std::shared_ptr<Database> db, const TableInfo& t) : db_(std::move(db)), t_(&t) {
        // The rowid comes first in the select list, so the field at position i is found in result
        // column i + 1. load_row() and read_ids() both count on that.
        std::string cols = "rowid";
        for (auto& c : t.columns) cols += ", " + c.sql_name;
        select_ = "SELECT " + cols + " FROM " + t.quoted;
        fetch_sql_ = select_ + " WHERE rowid = ?1";
    }
    ~TableCursor() override { close(); }

    bool eof() const override {
        // Asking for the end is enough to make a new cursor look up its first row, hence the cast
        // in a const method. After a seek without a match both ends answer false, though there is
        // no current row.
        const_cast<TableCursor*>(this)->resolve();
        return state_ == State::Eof || state_ == State::Empty;
    }
    bool bof() const override {
        const_cast<TableCursor*>(this)->resolve();
        return state_ == State::Bof || state_ == State::Empty;
    }

    void move_first() override { step_to_end(true); }
    void move_last() override { step_to_end(false); }
    void move_next() override { step(+1); }
    void move_previous() override { step(-1); }

    int32_t record_count() override {
        live();
        // Counts in the table itself, so pending edits are not included and a snapshot taken
        // earlier does not matter.
        Use s(db_->prepare("SELECT count(*) FROM " + t_->quoted));
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) db_->fail(rc);
        return static_cast<int32_t>(sqlite3_column_int64(s.get(), 0));
    }

    Variant field(TextView name) override {
        live();
        int i = column(name);
        // While an edit is pending, the values already set are seen first. A field not yet set
        // reads as Null in an add-new, but as the current row's value in an edit.
        if (mode_ != Mode::None) {
            auto it = edits_.find(i);
            if (it != edits_.end()) return it->second;
            if (mode_ == Mode::Add) {
                // Reading the automatic number before update() fixes it. This opens the implicit
                // transaction, and the write lock is then held until the add-new is stored or
                // cancelled.
                if (i == t_->autonumber) return reserve();
                return Variant::null();
            }
        }
        resolve();
        if (state_ == State::Deleted) raise_engine(code::RecordDeleted, u"Record is deleted.");
        if (state_ != State::Row) no_current();
        return row_[static_cast<size_t>(i)];
    }

    void close() noexcept override {
        if (db_) {
            try {
                // Gives up a pending add-new, so that its implicit transaction does not keep the
                // file locked after the cursor is gone.
                cancel_update();
            } catch (...) {
            }
        }
        db_.reset();
        state_ = State::Empty;
    }

    void set_index(std::string_view index) override {
        live();
        auto it = t_->indexes.find(std::string(index));
        if (it == t_->indexes.end())
            raise_engine(code::NotAnIndex, u"'" + from_utf8(index) + u"' isn't an index in table " +
                                               from_utf8(t_->name) + u".");
        // Selecting the current index again keeps the snapshot and the place in it. A real change
        // drops the snapshot but not the current row, which the next move finds in the new order.
        if (index_ == index) return;
        order_ = it->second;
        index_ = std::string(index);
        order_ids_.clear();
        ids_valid_ = false;
        // The statements of a seek on one to four key fields, prepared once per index.
        seek_sql_.clear();
        for (size_t n = 1; n <= std::min<size_t>(4, order_.size()); ++n) {
            std::string sql = select_ + " WHERE ";
            for (size_t k = 0; k < n; ++k) {
                if (k) sql += " AND ";
                sql += t_->columns[static_cast<size_t>(order_[k])].sql_name + " = ?" + std::to_string(k + 1);
            }
            // A seek on fewer values than the index has fields can match several rows, and the
            // order decides which is taken. In an index on A and B, a seek on A alone lands on the
            // row with the lowest B.
            seek_sql_.push_back(sql + order_by(false) + " LIMIT 1");
        }
    }

    bool seek(std::span<const Variant> key) override {
        live();
        leave_edit();
        if (index_.empty())
            raise_engine(code::NoIndexSelected, u"Operation invalid without a current index.");
        if (key.empty() || key.size() > 4 || key.size() > order_.size())
            raise_engine(code::InvalidOperation,
                         u"A seek takes one to four key values of the current index.");
        Use s(db_->prepare(seek_sql_[key.size() - 1]));
        for (size_t k = 0; k < key.size(); ++k) {
            const Column& c = t_->columns[static_cast<size_t>(order_[k])];
            // The key is brought to the field's type first, so a text 12 finds the number 12 in a
            // Long field. A Null key finds nothing, because SQL's = is not true for NULL.
            Variant v = key[k].is_null() ? key[k] : to_field(key[k], c.type);
            // A folded column holds folded text, so the caller's spelling has to be folded too
            // before the two can match.
            if (c.is_folded && v.is_text()) v = fold_case(v.text());
            bind_value(*db_, s.get(), static_cast<int>(k + 1), v);
        }
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            load_row(s.get());
            no_match_ = false;
        } else if (rc == SQLITE_DONE) {
            // The former row is given up: reading a field, editing or stepping now raises until
            // another seek or a move to either end succeeds.
            state_ = State::None;
            no_match_ = true;
        } else {
            db_->fail(rc);
        }
        ids_valid_ = false;  // the position in the order is found again on the next move
        return !no_match_;
    }

    void add_new() override {
        live();
        leave_edit();
        // Writes nothing yet. The former row stays current, and storing the new one does not move
        // the cursor onto it.
        mode_ = Mode::Add;
    }

    void edit() override {
        live();
        leave_edit();
        resolve();
        if (state_ != State::Row) no_current();
        mode_ = Mode::Edit;
    }

    void set_field(TextView name, const Variant& value) override {
        live();
        if (mode_ == Mode::None)
            raise_engine(code::UpdateWithoutEdit, u"Update or CancelUpdate without AddNew or Edit.");
        int i = column(name);
        const Column& c = t_->columns[static_cast<size_t>(i)];
        if (i == t_->autonumber)
            raise_engine(code::InvalidOperation, u"An automatic number field cannot be set.");
        if (c.is_folded)
            raise_engine(code::InvalidOperation, u"A folded key field is written with the field it folds.");
        Variant v = to_field(value, c.type);
        // The folded key is set together with its field, so the two cannot drift apart. It has to
        // come first, because the next line moves v away.
        if (c.folded >= 0) edits_[c.folded] = v.is_text() ? Variant(fold_case(v.text())) : v;
        edits_[i] = std::move(v);
    }

    void update() override {
        live();
        if (mode_ == Mode::None)
            raise_engine(code::UpdateWithoutEdit, u"Update or CancelUpdate without AddNew or Edit.");
        try {
            if (mode_ == Mode::Add)
                insert();
            else
                rewrite();
        } catch (...) {
            // Releases the implicit transaction but leaves the mode and the values set, so the
            // caller can still change them or cancel.
            db_->end_implicit(this, false);
            throw;
        }
        db_->end_implicit(this, true);
        mode_ = Mode::None;
        edits_.clear();
        reserved_id_.reset();
    }

    void cancel_update() override {
        if (!db_) return;
        mode_ = Mode::None;
        edits_.clear();
        reserved_id_.reset();
        // Unlike update(), cancelling without a pending edit is no error. On a closed database
        // there is no transaction left to end.
        if (db_->is_open()) db_->end_implicit(this, false);
    }

    void remove() override {
        live();
        leave_edit();
        resolve();
        if (state_ != State::Row) no_current();
        Use s(db_->prepare("DELETE FROM " + t_->quoted + " WHERE rowid = ?1"));
        sqlite3_bind_int64(s.get(), 1, rowid_);
        // Must be asked before the delete is noted, since that raises the generation and would
        // make every snapshot look stale.
        bool order_known = ids_current();
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_DONE) db_->fail(rc);
        db_->note_write_by(this);
        // The walk's order stays as it was: the deleted row is skipped when a move reaches it.
        if (order_known) ids_generation_ = db_->generation();
        // rowid_ and row_ keep the deleted row's identity and values, which step() needs to find
        // the place to go on from.
        state_ = State::Deleted;
    }

  private:
    // Fresh has not read its first row yet; None follows a seek without a match; Deleted follows
    // remove(). In each of these row_ is not a current row, so methods call resolve() and then
    // test for Row.
    enum class State { Fresh, None, Row, Bof, Eof, Empty, Deleted };
    enum class Mode { None, Add, Edit };

    void live() const {
        // Comes before any use of t_, which points into the Database's cache and is invalid once
        // the database is closed.
        if (!db_ || !db_->is_open())
            raise_engine(code::ObjectInvalid, u"Object invalid or no longer set: the database is closed.");
    }

    int column(TextView name) const {
        int i = t_->column(name);
        if (i < 0) raise_engine(code::ItemNotFound, u"Item not found in this collection: " + Text(name));
        return i;
    }

    // A move abandons a pending add-new or edit, as the engine does.
    void leave_edit() {
        if (mode_ != Mode::None) cancel_update();
    }

    std::string order_by(bool descending) const {
        std::string s = " ORDER BY ";
        const char* dir = descending ? " DESC" : "";
        for (int c : order_) s += t_->columns[static_cast<size_t>(c)].sql_name + dir + ", ";
        // The rowid breaks ties between equal keys, so the order is the same at each reading.
        // locate_gap() compares by the same fields and relies on it. Without an index the order is
        // the rowid alone.
        return s + "rowid" + dir;
    }

    void load_row(sqlite3_stmt* s) {
        rowid_ = sqlite3_column_int64(s, 0);
        row_.resize(t_->columns.size());
        for (size_t i = 0; i < t_->columns.size(); ++i)
            row_[i] = read_column(s, static_cast<int>(i + 1), t_->columns[i].type);
        state_ = State::Row;
    }

    bool fetch(int64_t id) {
        Use s(db_->prepare(fetch_sql_));
        sqlite3_bind_int64(s.get(), 1, id);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            load_row(s.get());
            return true;
        }
        if (rc != SQLITE_DONE) db_->fail(rc);
        return false;
    }

    // Reads the rows in the cursor's order in one pass; moves then walk this snapshot until the
    // database is written through this connection.
    void read_ids() {
        // Loads each row in full, binary fields included, so a walk over a table of large contents
        // holds them in memory until they are handed over.
        order_ids_.clear();
        order_rows_.clear();
        Use s(db_->prepare(select_ + order_by(false)));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            order_ids_.push_back(sqlite3_column_int64(s.get(), 0));
            std::vector<Variant> row(t_->columns.size());
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = read_column(s.get(), static_cast<int>(i + 1), t_->columns[i].type);
            order_rows_.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) db_->fail(rc);
        ids_generation_ = db_->generation();
        ids_valid_ = true;
    }

    // The generation counts writes of this connection only. Rows changed by another process do not
    // make the snapshot stale, so a walk goes on with what it read.
    bool ids_current() const { return ids_valid_ && ids_generation_ == db_->generation(); }

    // A new cursor stands on the table's first row. It is found when first needed, so that a cursor
    // opened only to seek or add costs no read.
    void resolve() {
        if (state_ != State::Fresh) return;
        live();
        Use s(db_->prepare(select_ + order_by(false) + " LIMIT 1"));
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW)
            load_row(s.get());
        else if (rc == SQLITE_DONE)
            state_ = State::Empty;
        else
            db_->fail(rc);
    }

    // Stands on the row at pos_, or on the end that pos_ has passed. A snapshot row is handed over
    // once; a row visited again is read afresh (and skipped if it is gone).
    void settle(int dir) {
        while (pos_ >= 0 && pos_ < static_cast<std::ptrdiff_t>(order_ids_.size())) {
            auto& cached = order_rows_[static_cast<size_t>(pos_)];
            // An empty entry marks a row handed over before. A real row is never empty, since
            // table() refuses a table without columns.
            if (!cached.empty()) {
                rowid_ = order_ids_[static_cast<size_t>(pos_)];
                row_ = std::move(cached);
                cached.clear();
                state_ = State::Row;
                return;
            }
            if (fetch(order_ids_[static_cast<size_t>(pos_)])) return;
            // The row has been deleted, so the search goes on in the direction of the move until a
            // row or an end is reached.
            pos_ += dir;
        }
        state_ = pos_ < 0 ? State::Bof : State::Eof;
    }

    void step_to_end(bool first) {
        live();
        leave_edit();
        // Reads the order anew even when the snapshot is current, so moving to either end also
        // picks up what other processes have stored.
        read_ids();
        if (order_ids_.empty()) {
            state_ = State::Empty;
            no_current();
        }
        pos_ = first ? 0 : static_cast<std::ptrdiff_t>(order_ids_.size()) - 1;
        settle(first ? +1 : -1);
    }

    void step(int dir) {
        live();
        leave_edit();
        resolve();
        // After Deleted a step is allowed and goes to a neighbour. At an end only the way back is
        // open.
        if (state_ == State::Empty || (dir > 0 && state_ == State::Eof) ||
            (dir < 0 && state_ == State::Bof) || state_ == State::None)
            no_current();
        if (!ids_current()) {
            // Find where the current (or deleted) row stands in the fresh order.
            int64_t here = rowid_;
            read_ids();
            auto it = std::find(order_ids_.begin(), order_ids_.end(), here);
            if (it == order_ids_.end()) {
                // The row is gone: continue from where its key would stand.
                pos_ = locate_gap(dir);
                // The gap already is the neighbour in that direction, so pos_ is not advanced
                // again; doing so would skip a row.
                settle(dir);
                return;
            }
            pos_ = it - order_ids_.begin();
        }
        pos_ += dir;
        settle(dir);
    }

    // The position just after (dir > 0) or before (dir < 0) the last loaded row's key.
    std::ptrdiff_t locate_gap(int dir) {
        std::string where;
        std::vector<Variant> key;
        for (size_t k = 0; k < order_.size(); ++k) {
            where += (k ? ", " : "") + t_->columns[static_cast<size_t>(order_[k])].sql_name;
            key.push_back(row_[static_cast<size_t>(order_[k])]);
        }
        // Counts the rows that sort before the lost one. With keys 10, 20 and 30 and 20 deleted
        // the count is 1: forward that is position 1, the row with 30, and backward 1 - 1 = 0, the
        // row with 10.
        std::string sql = "SELECT count(*) FROM " + t_->quoted + " WHERE (" +
                          (where.empty() ? "" : where + ", ") + "rowid) < (";
        // Runs one past the number of keys, because the last placeholder is for the rowid.
        for (size_t k = 0; k <= key.size(); ++k) sql += (k ? ", ?" : "?") + std::to_string(k + 1);
        sql += ")";
        Use s(db_->prepare(sql));
        for (size_t k = 0; k < key.size(); ++k) bind_value(*db_, s.get(), static_cast<int>(k + 1), key[k]);
        sqlite3_bind_int64(s.get(), static_cast<int>(key.size() + 1), rowid_);
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) db_->fail(rc);
        auto before = static_cast<std::ptrdiff_t>(sqlite3_column_int64(s.get(), 0));
        return dir > 0 ? before : before - 1;
    }

    Variant reserve() {
        if (!reserved_id_) {
            // The lock has to be held before the number is worked out, or another process could
            // arrive at the same one in between.
            db_->begin_implicit(this);
            reserved_id_ = db_->reserve_autonumber(*t_);
        }
        return *reserved_id_;
    }

    void insert() {
        std::string cols, vals;
        std::vector<Variant> values;
        // Stores the number the caller has already seen. When it was never asked for, the column
        // is left out and SQLite assigns one.
        if (reserved_id_) edits_[t_->autonumber] = *reserved_id_;
        for (auto& [i, v] : edits_) {
            cols += (values.empty() ? "" : ", ") + t_->columns[static_cast<size_t>(i)].sql_name;
            vals += (values.empty() ? "?" : ", ?") + std::to_string(values.size() + 1);
            values.push_back(v);
        }
        // SQL does not allow empty column and value lists, so an add-new with no field set needs
        // this form.
        std::string sql = values.empty()
                              ? "INSERT INTO " + t_->quoted + " DEFAULT VALUES"
                              : "INSERT INTO " + t_->quoted + " (" + cols + ") VALUES (" + vals + ")";
        write(sql, values, std::nullopt, false);
    }

    void rewrite() {
        // An edit that changed nothing writes nothing, and snapshots stay current.
        if (edits_.empty()) return;
        std::string sets;
        std::vector<Variant> values;
        for (auto& [i, v] : edits_) {
            sets += (values.empty() ? "" : ", ") + t_->columns[static_cast<size_t>(i)].sql_name + " = ?" +
                    std::to_string(values.size() + 1);
            values.push_back(v);
        }
        // A change that leaves the index's fields alone leaves the order as it was, so a walk that
        // edits row after row reads the table once, not once per row.
        bool keeps_order = std::none_of(edits_.begin(), edits_.end(), [&](const auto& e) {
            return std::find(order_.begin(), order_.end(), e.first) != order_.end();
        });
        // The rowid takes the parameter after the values: with two changed fields it is ?3, which
        // write() binds at the same position.
        write(
            "UPDATE " + t_->quoted + " SET " + sets + " WHERE rowid = ?" + std::to_string(values.size() + 1),
            values, rowid_, keeps_order);
        // Runs only after the write has succeeded, so a failed update leaves the current row as it
        // was read.
        for (auto& [i, v] : edits_) row_[static_cast<size_t>(i)] = v;
    }

    void write(const std::string& sql, const std::vector<Variant>& values, std::optional<int64_t> rowid,
               bool keeps_order) {
        Use s(db_->prepare(sql));
        for (size_t k = 0; k < values.size(); ++k) bind_value(*db_, s.get(), static_cast<int>(k + 1), values[k]);
        if (rowid) sqlite3_bind_int64(s.get(), static_cast<int>(values.size() + 1), *rowid);
        bool order_known = ids_current();
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_DONE) db_->fail(rc);
        db_->note_write_by(this);
        // Accepts the snapshot for the new generation, but only if it was current before this
        // write; an older one may lack changes made by others.
        if (order_known && keeps_order) ids_generation_ = db_->generation();
    }

    std::shared_ptr<Database> db_;
    // Points into the Database's cache of tables; db_ keeps that object alive, but close() still
    // empties the cache.
    const TableInfo* t_;
    std::string select_;
    std::string fetch_sql_;
    std::vector<std::string> seek_sql_;  // by number of key values
    std::string index_;
    std::vector<int> order_;
    State state_ = State::Fresh;
    int64_t rowid_ = 0;
    std::vector<Variant> row_;
    std::vector<int64_t> order_ids_;
    // Runs parallel to order_ids_, with an entry emptied once its row has been handed over.
    std::vector<std::vector<Variant>> order_rows_;
    bool ids_valid_ = false;
    uint64_t ids_generation_ = 0;
    std::ptrdiff_t pos_ = 0;
    Mode mode_ = Mode::None;
    // Pending values by column position. The map's order fixes the order of columns in the SQL, so
    // edits of the same fields produce the same text and reuse one cached statement.
    std::map<int, Variant> edits_;
    std::optional<int32_t> reserved_id_;
};

}  // namespace

std::unique_ptr<Cursor> Database::open_table(std::string_view table_name) {
    const TableInfo& t = table(table_name);
    // The cursor shares ownership, so the Database outlives each table cursor opened on it. An
    // unknown table raises in table() before a cursor exists.
    return std::make_unique<TableCursor>(shared_from_this(), t);
}

std::unique_ptr<Cursor> Database::open_query(std::string_view sql, std::span<const Variant> params) {
    return std::make_unique<QueryCursor>(*this, sql, params);
}

}  // namespace tallyra::engine
