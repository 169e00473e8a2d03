// The server's errors as the engine's: one number for each kind of failure, whatever the server's
// language, told apart by SQLSTATE and by what libpq knows of the connection.
#include "frame/engine/postgres_internal.hpp"

namespace tallyra::engine::detail::pg {

// The server's error (SQLSTATE and message) as the engine's error.
void fail(PGconn* conn, const PGresult* res, std::string_view context) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    Text text = from_utf8(context.empty() ? msg : std::string(context) + ": " + msg);
    std::string_view s = state ? state : "";
    if (PQstatus(conn) != CONNECTION_OK || s.starts_with("08") || s == "57P01" || s == "57P02" ||
        s == "57P03")
        raise_engine(code::ConnectionFailed,
                     u"The connection to the database server failed (" + text + u").");
    // What libpq refuses itself (a statement it cannot send) has no SQLSTATE and leaves the
    // connection as it was.
    if (!state) raise_engine(code::InvalidOperation, text);
    if (s == "25P02")
        raise_engine(code::TransactionLost,
                     u"The transaction was lost: the database server had rolled it back (" + text + u").");
    if (s == "57014") raise_engine(code::Cancelled, u"Operation canceled (" + text + u").");
    if (s == "23505")
        raise_engine(code::DuplicateKey,
                     u"The change would create a duplicate value in the index (" + text + u").");
    if (s == "23502") raise_engine(code::FieldIsNull, u"A required field is Null (" + text + u").");
    if (s == "55P03" || s == "40P01" || s == "40001")
        raise_engine(code::LockedByOther,
                     u"Could not update; currently locked by another session (" + text + u").");
    if (s == "25006")
        raise_engine(code::ReadOnly, u"Cannot update. Database or object is read-only (" + text + u").");
    if (s == "42P01") raise_engine(code::TableNotFound, u"Table not found (" + text + u").");
    if (s == "42703") raise_engine(code::ItemNotFound, u"Item not found (" + text + u").");
    if (s == "28P01" || s == "28000")
        raise_engine(code::NotAValidLogin, u"Not a valid account name or password (" + text + u").");
    if (s == "3D000") raise_engine(code::FileNotFound, u"Could not find the database (" + text + u").");
    if (s.starts_with("53"))
        raise_engine(code::ResourceExceeded, u"System resource exceeded (" + text + u").");
    if (s == "22003") raise(err::Overflow, u"", u"Overflow (" + text + u").");
    if (s.starts_with("22")) raise_engine(code::InvalidOperation, text);
    raise_engine(code::SyntaxError, text);
}

}  // namespace tallyra::engine::detail::pg
