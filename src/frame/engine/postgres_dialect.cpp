// Texts the server reads: a statement in its dialect, and the connection text as it may be shown.
#include "frame/engine/postgres_internal.hpp"

namespace tallyra::engine::detail::pg {

// The statement in the server's dialect: ?N becomes $N, and a quoted name is written in lower case
// as the schema's names are. Literals stay as they are.
std::string server_dialect(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'') {
            size_t end = i + 1;
            while (end < sql.size() && !(sql[end] == '\'' && (end + 1 >= sql.size() || sql[end + 1] != '\'')))
                end += sql[end] == '\'' ? 2 : 1;
            out.append(sql, i, end - i + 1);
            i = end;
        } else if (c == '"') {
            out += '"';
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == '"' && (i + 1 >= sql.size() || sql[i + 1] != '"')) break;
                if (sql[i] == '"') out += sql[i++];
                out += ascii_lower(sql[i]);
            }
            out += '"';
        } else if (c == '?' && i + 1 < sql.size() && ascii_digit(sql[i + 1])) {
            out += '$';
        } else {
            out += c;
        }
    }
    return out;
}

// The highest $N of a statement in the server's dialect.
size_t parameter_count(const std::string& sql) {
    size_t n = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '$' || i + 1 >= sql.size() || !ascii_digit(sql[i + 1])) continue;
        size_t k = 0;
        while (i + 1 < sql.size() && ascii_digit(sql[i + 1]))
            k = k * 10 + static_cast<size_t>(sql[++i] - '0');
        n = std::max(n, k);
    }
    return n;
}

// The connection text as it may be shown: every setting but none that could be a secret. A text
// that names a password is refused: a home's settings are read by more than their owner, and a
// password belongs in the server's password file or a service file. Parsed by libpq itself, so
// that what is refused is exactly what libpq would read as a password.
Text shown_connection(const std::string& connection) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(connection.c_str(), &err);
    if (!opts) {
        std::string why = err ? err : "malformed";
        PQfreemem(err);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        raise_engine(code::ConnectionFailed,
                     u"The connection text of the system database is malformed: " + from_utf8(why));
    }
    std::string shown;
    bool secret = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        if (std::string_view(o->keyword).find("password") != std::string_view::npos) {
            secret = true;
            continue;
        }
        shown += (shown.empty() ? "" : " ") + std::string(o->keyword) + "=" + o->val;
    }
    PQconninfoFree(opts);
    if (secret)
        raise_engine(
            code::NotAValidLogin,
            u"The connection text of the system database '" + from_utf8(shown) +
                u"' holds a password, and a home never keeps one in the clear: give it in the server's "
                u"password file (~/.pgpass, PGPASSFILE) or a service file (PGSERVICE) instead.");
    return from_utf8(shown);
}

}  // namespace tallyra::engine::detail::pg
