// status: the home, the host user's rights, the rows kept and the file's soundness.
#if defined(TALLYRA_HAVE_LIBPQ)
#include <libpq-fe.h>
#endif
#include <sqlite3.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "shared/home.hpp"
#include "shared/values.hpp"
#include "sqlite/statement.hpp"
#include "tallyra/client.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// Reports where a home's system database is, what the host user may do, how many rows these tables
// hold and what the checks found. cmd_status first settles whether the database is a file or on a
// server, then checks a file, asks the user object for its rights and counts the rows. A database
// that cannot be opened does not stop the helpers: they return what they have. Findings gather in
// problems, which turns the exit status from 0 to 3.
constexpr const char* kTables[] = {"rtReport",   "rtPWD",        "rtCompany",    "rtClass",
                                   "rtClsList",  "rtClsValue",   "rtSumCond",    "rtTarget",
                                   "rtRptGroup", "rtSumFormula", "rtRptContent", "rtRptDetail"};

// Row counts of a server's system database, read in one read-only transaction; a server that
// cannot be reached is reported in problems.
std::vector<std::pair<std::string, int64_t>> server_counts(const std::string& connection,
                                                           std::vector<std::string>& problems) {
    std::vector<std::pair<std::string, int64_t>> out;
#if !defined(TALLYRA_HAVE_LIBPQ)
    // A build without a server client: the component itself refuses such a home (3151).
    (void)connection;
    problems.emplace_back("this build cannot reach a database server");
    return out;
#else
    // A failed connection still comes back as an object that holds the error text, so it is read
    // first and PQfinish releases it on both paths.
    PGconn* c = PQconnectdb(connection.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        problems.emplace_back(PQerrorMessage(c));
        PQfinish(c);
        return out;
    }
    // Repeatable read gives the counts one snapshot, so rows committed by others between two
    // queries do not show in the later counts.
    PQclear(PQexec(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    for (const char* t : kTables) {
        PGresult* r = PQexec(c, (std::string("SELECT count(*) FROM ") + t).c_str());
        // A failed query leaves its table out of the result instead of counting it as 0.
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            out.emplace_back(t, std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10));
        PQclear(r);
    }
    PQfinish(c);
    return out;
#endif
}

// Row counts of the system database, read without writing.
std::vector<std::pair<std::string, int64_t>> table_counts(const fs::path& db) {
    std::vector<std::pair<std::string, int64_t>> out;
    sqlite3* h = nullptr;
    // Opened without the create flag, so a missing file is an error and not a new empty database.
    // A failed open can still leave a handle, hence the close, which does nothing on null.
    if (sqlite3_open_v2(tools::utf8(db).c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return out;
    }
    for (const char* t : kTables) {
        int rc;
        // The statement lives for one turn of the loop, because sqlite3_close refuses a connection
        // with statements still open. A table the file lacks fails to prepare and is left out.
        sqlite::Statement s = sqlite::prepare(h, std::string("SELECT count(*) FROM \"") + t + "\"", rc);
        if (s && sqlite3_step(s.get()) == SQLITE_ROW) out.emplace_back(t, sqlite3_column_int64(s.get(), 0));
    }
    sqlite3_close(h);
    return out;
}

// The engine's consistency check of the file: empty when it is sound, else what it found.
std::vector<std::string> integrity_problems(const fs::path& db) {
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(tools::utf8(db).c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.emplace_back(h ? sqlite3_errmsg(h) : "cannot open the database");
        sqlite3_close(h);
        return out;
    }
    // Waits up to 5 seconds for another program's lock, so that a file briefly in use is not at
    // once reported as a problem.
    sqlite3_busy_timeout(h, 5000);
    int rc;
    if (sqlite::Statement s = sqlite::prepare(h, "PRAGMA integrity_check(20)", rc)) {
        // A sound file answers the single row "ok", which is not kept; a damaged one answers a row
        // for each finding, up to the 20 asked for.
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            if (line && std::string_view(line) != "ok") out.emplace_back(line);
        }
    }
    // A failed prepare skips the loop and a failed step ends it, both leaving rc at an error code,
    // so a check that could not finish counts as a problem too.
    if (rc != SQLITE_DONE) out.emplace_back(sqlite3_errmsg(h));
    sqlite3_close(h);
    return out;
}

int cmd_status(const Options& o) {
    use_home(o);
    fs::path home = home_path(), db;
    std::string server = current_database();
    // From here on an empty server means a file: exchange moves the path into db and clears
    // server. For a server the connection text stays and db is left empty.
    if (!names_server_database(std::string_view(server)))
        db = tools::path_of(std::exchange(server, std::string()));
    if (server.empty() && !fs::exists(db)) {
        std::cerr << "tallyra: there is no system database " << tools::utf8(db) << "; run tallyra"
                  << (compat_edition() ? " --edition compat" : "") << " init to make one\n";
        return 1;
    }
    // A server checks its own database; the file is checked here.
    std::vector<std::string> problems;
    if (server.empty()) problems = integrity_problems(db);
    auto report_damage = [&] {
        std::cerr << "tallyra: the system database " << tools::utf8(db) << " is damaged:\n";
        for (auto& p : problems) std::cerr << "  " << p << '\n';
    };
    Object users;
    try {
        users = Object::create(u"Tallyra.QVUsers");
    } catch (const AutomationError&) {
        // With findings in hand, a component that cannot start is put down to the damage, and they
        // are printed with status 3. Without any, the error is of another kind and goes on to the
        // caller.
        if (problems.empty()) throw;
        report_damage();
        return 3;
    }
    Object user(users.get(u"Item", int32_t{1}));
    int32_t word = to_long(user.get(u"Permissions"));
    std::vector<std::string> rights = right_names(word);
    // These two rights come from methods of their own and are added after the names taken from the
    // permission word.
    if (to_bool(user.call(u"CanOpenAllRpt"))) rights.push_back("OpenAllReports");
    if (to_bool(user.call(u"CanDelCsSample"))) rights.push_back("DeleteCsSample");
    std::string name = u8(user.get(u"Name"));
    users = Object();
    // Must come before exit_status is worked out, since server_counts can still add to problems.
    auto counts = server.empty() ? table_counts(db) : server_counts(server, problems);
    std::string where = server.empty() ? tools::utf8(db) : server;
    // A damaged file is the one thing status must never pass over: it exits with its own status.
    int exit_status = problems.empty() ? 0 : 3;
    if (o.json) {
        // Starts as an object so that no counts at all print as {} and not as null.
        json c = json::object();
        for (auto& [t, n] : counts) c[t] = n;
        std::cout << json{{"home", tools::utf8(home)},
                          {"database", where},
                          {"user", name},
                          {"permissions", word},
                          {"rights", rights},
                          {"counts", c},
                          {"integrity", problems.empty() ? json("ok") : json(problems)}}
                         .dump(2)
                  << '\n';
        return exit_status;
    }
    std::cout << "home        " << tools::utf8(home) << "\ndatabase    " << where << "\nhost user   " << name
              << "\nrights      " << joined(rights) << "\nintegrity   "
              << (problems.empty() ? "ok" : "DAMAGED") << "\n\n";
    std::vector<std::vector<std::string>> rows;
    for (auto& [t, n] : counts) rows.push_back({t, std::to_string(n)});
    print_table({"table", "rows"}, rows);
    if (!problems.empty()) report_damage();
    return exit_status;
}

}  // namespace

std::vector<Verb> status_verbs() {
    return {{"",
             "status",
             "Show the home, the host user's rights and the records kept",
             {},
             nullptr,
             [](Call& c) { return cmd_status(c.options); }}};
}

}  // namespace tallyra::cli
