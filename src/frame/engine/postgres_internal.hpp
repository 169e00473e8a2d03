// What the server side of the engine shares: the server's types, how values are kept, its errors
// and its dialect (postgres_values.cpp, postgres_errors.cpp, postgres_dialect.cpp), used by the
// connection and its statements (postgres_backend.cpp). Not for use outside the engine.
//
// The schema (frame/server_schema.cpp) keeps the file's tables with the same fields under
// lower-case names; a table without an automatic number has a hidden identity column "rowid". How
// values are kept where the server's types differ from the file's:
//   Boolean    boolean
//   Date       tallyra_date, a domain over double precision: the automation date's days, exactly
//   Text       text; a NUL, which the server's texts cannot hold, is kept as U+FFFF "0", and U+FFFF
//              itself as U+FFFF U+FFFF, so every text reads back as it was written
//   LongBinary bytea: bytes as they are; a text or a number after a mark that names its type
//              (kept_bytes), so that a field keeps a text or a number as such, as the file does
// Parameters are sent as text (bytea as binary) after the server has said each one's type, so that
// a value is converted for the field it meets as the file's engine converts it.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/engine/internal.hpp"

namespace tallyra::engine::detail::pg {

// Type identifiers of the server's built-in types (pg_type.oid), fixed since the types exist.
inline constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
                     kFloat8 = 701, kNumeric = 1700;

// ---- values (postgres_values.cpp) ----------------------------------------------------------------
// A text as the server keeps it; a lone surrogate is refused (error 5).
std::string stored_text(const Text& t);
Text read_stored_text(const char* p, size_t n);
// Numbers travel as text in the C form whatever the process's locale.
std::string number_text(double d);
double number_of(const char* p, size_t n);
// bytea as the server writes it in text form: "\x" and two hex digits a byte.
std::vector<uint8_t> bytea_bytes(const char* p, size_t n);
// A value a binary field keeps as the client gave it, and back.
std::string kept_bytes(const Variant& v);
Variant kept_value(const std::vector<uint8_t>& b);
// The mark of a kept value of the type letter, as an SQL expression.
std::string kept_mark_sql(char type);
// The present form of kept values, as the database's settings name it.
inline constexpr const char* kValueFormat = "2";
// The text (bytes for bytea) of a caller's value as a parameter of the server's type t.
std::string parameter_text(const Variant& v, Oid t);
// v as a 32-bit integer; 6 when it lies outside lo to hi.
int32_t in_range(int64_t v, int64_t lo, int64_t hi);

// ---- errors (postgres_errors.cpp) -----------------------------------------------------------------
// The server's error (SQLSTATE and message) as the engine's error.
[[noreturn]] void fail(PGconn* conn, const PGresult* res, std::string_view context = {});

// ---- texts (postgres_dialect.cpp) -----------------------------------------------------------------
// The statement in the server's dialect: ?N becomes $N, quoted names in lower case.
std::string server_dialect(const std::string& sql);
// The highest $N of a statement in the server's dialect.
size_t parameter_count(const std::string& sql);
// The connection text as it may be shown; one that names a password is refused (3029).
Text shown_connection(const std::string& connection);

// A result of libpq's, freed when it goes.
struct Result {
    PGresult* r = nullptr;
    Result() = default;
    explicit Result(PGresult* p) : r(p) {}
    ~Result() { PQclear(r); }
    Result(Result&& o) noexcept : r(std::exchange(o.r, nullptr)) {}
    Result& operator=(Result&& o) noexcept {
        if (this != &o) {
            PQclear(r);
            r = std::exchange(o.r, nullptr);
        }
        return *this;
    }
    bool ok() const {
        auto st = PQresultStatus(r);
        return r && (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK);
    }
};

}  // namespace tallyra::engine::detail::pg
