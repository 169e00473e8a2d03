// The system database on a PostgreSQL server over a Unix socket: a seek by name, adding a row and
// QVRpts creation over 10,000 reports, through the component against the same statements sent
// with libpq directly. Wall-clock time: most of either side's time is the server's.
//
// The server is TALLYRA_BENCH_DATABASE's (a connection text), else a private one started in a
// temporary folder with scripts/postgres.sh and stopped at the end. Each run works in a schema
// of its own, dropped at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "frame/engine.hpp"
#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "tallyra/client.hpp"
#include "tallyra/edition.hpp"
#include "unscramble.hpp"

using namespace tallyra;

namespace {

// fill writes this many reports, the seeks wrap their names at it, and the load benchmarks check
// their counts against it.
constexpr int kReports = 10000;

// Holds the home, the registry and, if the run starts its own server, that server's folder.
// teardown removes it last.
std::filesystem::path g_root;
std::string g_server;      // the server's connection text
std::string g_connection;  // with the run's schema first in the search path
// The schema's name is put into SQL without quotes, which works because it is made of lower-case
// letters, an underscore and digits.
std::string g_schema;
// Set only once the start script has succeeded, so teardown never stops a server that the run was
// given.
bool g_own_server = false;

// Holds one libpq connection for the object's lifetime and turns connection and statement errors
// into exceptions. exec is the exception to that: it hands the raw result to the caller.
struct Conn {
    PGconn* c;
    explicit Conn(const std::string& text) : c(PQconnectdb(text.c_str())) {
        if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    }
    ~Conn() { PQfinish(c); }
    // Accepts statements with and without rows and discards the rows. PQexec also takes several
    // statements in one string, which teardown relies on.
    void run(const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        // The message belongs to the result, so it is copied before PQclear frees it.
        std::string err = PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) throw std::runtime_error(err);
    }
    // No parameter types are given, so the server infers them from the statement. The name is
    // known to this connection only, and another Conn can use it again.
    void prepare(const char* name, const char* sql) {
        PGresult* r = PQprepare(c, name, sql, 0, nullptr);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        std::string err = PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) throw std::runtime_error(err);
    }
    // Sends every value as text and asks for text back. The caller must check the status where it
    // matters and must free the result with PQclear. The value pointers need to hold only until
    // the call returns.
    PGresult* exec(const char* name, std::initializer_list<const char*> values) {
        std::vector<const char*> v(values);
        return PQexecPrepared(c, name, static_cast<int>(v.size()), v.data(), nullptr, nullptr, 0);
    }
};

// Goes through the component's own text type and fold_case rather than SQL's lower, so the
// baselines build their keys with the component's folding.
std::string folded(const std::string& name) {
    return to_utf8(fold_case(from_utf8(name)));
}

// 10,000 reports, each with a scrambled manager and super password, in one transaction.
void fill(const std::string& connection) {
    // The tables have to exist before the statements below are prepared, because the server checks
    // a statement against them at that point.
    frame::create_server_database(connection, false);
    Conn db(connection);
    db.run("BEGIN");
    // RETURNING brings the new id back with the insert, which saves a second query for each
    // password.
    db.prepare("pwd", "INSERT INTO rtpwd (fpassword, fseed) VALUES ($1, $2) RETURNING fpwdid");
    db.prepare("rpt",
               "INSERT INTO rtreport (frptname, frptpath, fowner, fpwdid, fsuperpwdid, fpermissions) VALUES "
               "($1, $2, "
               "$3, $4, $5, $6)");
    // Returns the id as text, since it goes straight back to the server as a text parameter of the
    // report's row.
    auto store = [&](const std::string& clear, int16_t seed) {
        std::vector<uint8_t> bytes(clear.begin(), clear.end());
        frame::PrivateFunc::ScrambleBytes(bytes, seed);
        std::string stored = to_utf8(frame::bytes_to_stored_text(bytes)), s = std::to_string(seed);
        PGresult* r = db.exec("pwd", {stored.c_str(), s.c_str()});
        std::string id = PQgetvalue(r, 0, 0);
        PQclear(r);
        return id;
    };
    for (int i = 0; i < kReports; ++i) {
        std::string n = std::to_string(i);
        // With 10,000 reports the manager's seed is simply i, while the super password's wraps:
        // report 1429 gives 10003 % 10001 = 2.
        std::string man = store("manager-" + n, static_cast<int16_t>(i % 10001));
        std::string super = store("super-" + n, static_cast<int16_t>((i * 7) % 10001));
        std::string name = "Report " + n, path = "/data/report" + n + ".xls",
                    owner = "owner" + std::to_string(i % 50);
        PQclear(db.exec("rpt",
                        {name.c_str(), path.c_str(), owner.c_str(), man.c_str(), super.c_str(), n.c_str()}));
    }
    db.run("COMMIT");
    // Gives the planner statistics on the freshly filled tables, so the timed queries are not
    // planned from default estimates.
    db.run("ANALYZE");
}

// Works in a fixed order: server, schema, tables and rows, the home's files, then environment and
// registration. Any step may throw, and main then calls teardown, which copes with a setup that
// stopped halfway.
void setup() {
    g_root = std::filesystem::temp_directory_path() / ("tallyra-server-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_root / "home");
    if (const char* given = std::getenv("TALLYRA_BENCH_DATABASE")) {
        g_server = given;
    } else {
        std::string cmd = std::string(TALLYRA_SOURCE_DIR "/scripts/postgres.sh start '") +
                          (g_root / "server").string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[1024] = {};
        // The script's first output line is taken as the connection text. pclose waits for the
        // script and returns its exit status, so a script that prints a line and then fails is
        // still an error.
        if (!p || !std::fgets(line, sizeof line, p) || pclose(p) != 0)
            throw std::runtime_error("cannot start a PostgreSQL server (scripts/postgres.sh)");
        // fgets keeps the line end, which would otherwise land in the middle of g_connection, so
        // it is cut off next.
        g_server = line;
        while (!g_server.empty() && g_server.back() == '\n') g_server.pop_back();
        g_own_server = true;
    }
    g_schema = "bench_" + std::to_string(::getpid());
    Conn(g_server).run("CREATE SCHEMA " + g_schema);
    // Every connection made with this text, the component's included, starts in the run's schema,
    // so table names need no prefix. For process 4242 the addition is options='-c
    // search_path=bench_4242'. Appending it requires a server text in keyword=value form, not a
    // URI.
    g_connection = g_server + " options='-c search_path=" + g_schema + "'";
    fill(g_connection);
    // Server_QVRptsCreate passes no connection of its own, so the text is left in the home that
    // TALLYRA_HOME names below.
    std::ofstream(g_root / "home" / kServerDatabaseFile) << g_connection << '\n';
    std::ofstream(g_root / "home" / "host.json")
        << R"({"user":"admin","properties":"User=admin;Language=CHS","users":{"admin":{"rights":["All"]}}})";
    ::setenv("TALLYRA_HOME", (g_root / "home").c_str(), 1);
    ::setenv("TALLYRA_REGISTRY", (g_root / "registry").c_str(), 1);
    register_server(TALLYRA_COMPONENT_PATH);
    register_server(TALLYRA_HOST_PATH);
}

// Also runs after a failed setup, when the schema or even the server may be missing, so errors
// from the drop are swallowed. The server is stopped before its folder is removed.
void teardown() {
    try {
        // CASCADE would report the dropped objects in a notice. The setting holds for the session,
        // so both statements go through the same connection.
        Conn(g_server).run("SET client_min_messages = warning; DROP SCHEMA " + g_schema + " CASCADE");
    } catch (...) {
    }
    if (g_own_server) {
        std::string cmd = std::string(TALLYRA_SOURCE_DIR "/scripts/postgres.sh stop '") +
                          (g_root / "server").string() + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "server_bench: could not stop the server\n");
    }
    std::filesystem::remove_all(g_root);
}

// The count runs on through the whole process. The library may call a benchmark function several
// times and the added rows stay in the table, so a counter local to the function would repeat
// names.
int next_number() {
    static int n = 0;
    return n++;
}

// The seek the engine sends: the key's hash through the unique index, then the whole key.
void ServerBaseline_SeekSecondKey(benchmark::State& state) {
    Conn db(g_connection);
    // The cast settles the type of $1, since md5 accepts both text and bytea and no parameter
    // types are sent.
    db.prepare("seek",
               "SELECT frptpath, fpermissions FROM rtreport WHERE md5(frptname_folded) = md5($1::text) AND "
               "frptname_folded = $1 LIMIT 1");
    int i = 0;
    for (auto _ : state) {
        // Walks the reports in order and starts again at Report 0 after Report 9999. Folding the
        // name is part of the timed work.
        std::string key = folded("Report " + std::to_string(i++ % kReports));
        PGresult* r = db.exec("seek", {key.c_str()});
        if (PQntuples(r) == 1) {
            std::u16string path = from_utf8(PQgetvalue(r, 0, 0));
            int32_t perm = static_cast<int32_t>(std::strtol(PQgetvalue(r, 0, 1), nullptr, 10));
            benchmark::DoNotOptimize(path);
            benchmark::DoNotOptimize(perm);
        }
        PQclear(r);
    }
}
BENCHMARK(ServerBaseline_SeekSecondKey)->UseRealTime();

void Server_SeekSecondKey(benchmark::State& state) {
    // Connecting, opening the table and choosing the index happen once, before the loop, just as
    // the baseline connects and prepares outside its own.
    auto db = engine::Database::open_server(g_connection);
    auto c = db->open_table("rtReport");
    c->set_index("SecondKey");
    int i = 0;
    for (auto _ : state) {
        Variant key(from_utf8("Report " + std::to_string(i++ % kReports)));
        // The key is a span of values; this index is searched with one, the name as it stands,
        // where the baseline folds it first.
        if (c->seek(std::span(&key, 1))) {
            Variant path = c->field(u"FRptPath");
            Variant perm = c->field(u"FPermissions");
            benchmark::DoNotOptimize(path);
            benchmark::DoNotOptimize(perm);
        }
    }
}
BENCHMARK(Server_SeekSecondKey)->UseRealTime();

// One row stored, outside a transaction: the insert the engine sends, with the folded name.
void ServerBaseline_AddRow(benchmark::State& state) {
    Conn db(g_connection);
    db.prepare("add", "INSERT INTO rttarget (fname, fgroupid, fname_folded) VALUES ($1, $2, $3)");
    int i = 0;
    for (auto _ : state) {
        // The name is new in the whole process, while the group number counts from 1 in each call
        // of the function.
        std::string name = "base " + std::to_string(next_number()), group = std::to_string(++i);
        std::string key = folded(name);
        PGresult* r = db.exec("add", {name.c_str(), group.c_str(), key.c_str()});
        // The error text is read before PQclear frees the result that owns it.
        if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
        PQclear(r);
    }
}
BENCHMARK(ServerBaseline_AddRow)->UseRealTime();

void Server_AddRow(benchmark::State& state) {
    auto db = engine::Database::open_server(g_connection);
    auto c = db->open_table("rtTarget");
    int i = 0;
    for (auto _ : state) {
        // A row is begun with add_new, filled field by field and stored by update, so all three
        // steps belong to the time of one row.
        c->add_new();
        c->set_field(u"FName", from_utf8("engine " + std::to_string(next_number())));
        c->set_field(u"FGroupID", int32_t{++i});
        c->update();
    }
}
BENCHMARK(Server_AddRow)->UseRealTime();

// What creating a QVRpts reads, sent with libpq: in one read transaction, the reports' passwords
// (unscrambled) and every report in name order.
void ServerBaseline_LoadReports(benchmark::State& state) {
    std::string key = frame::scramble_key();
    for (auto _ : state) {
        // The connection is made inside the loop because creating a QVRpts connects too.
        Conn db(g_connection);
        // REPEATABLE READ gives both queries one snapshot. At the default level each statement
        // would take its own, and the ids in the reports might not match the passwords read
        // before.
        db.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        PGresult* pwd =
            PQexec(db.c,
                   "SELECT p.fpwdid, p.fpassword, p.fseed FROM rtreport r JOIN rtpwd p ON p.fpwdid = "
                   "r.fpwdid UNION ALL SELECT p.fpwdid, p.fpassword, p.fseed FROM rtreport r JOIN "
                   "rtpwd p ON p.fpwdid = r.fsuperpwdid");
        std::unordered_map<int32_t, std::u16string> passwords;
        // PQexec has already brought the whole result to the client, so the row count is known and
        // the map need not grow while it is filled.
        passwords.reserve(static_cast<size_t>(PQntuples(pwd)));
        for (int i = 0; i < PQntuples(pwd); ++i) {
            std::u16string stored = from_utf8(PQgetvalue(pwd, i, 1));
            int seed = std::atoi(PQgetvalue(pwd, i, 2));
            passwords.emplace(std::atoi(PQgetvalue(pwd, i, 0)), bench::unscramble(stored, seed, key));
        }
        PQclear(pwd);
        PGresult* rows =
            PQexec(db.c,
                   "SELECT frptname, frptpath, fowner, fpermissions, fpwdid, fsuperpwdid FROM rtreport "
                   "ORDER BY frptname_folded");
        // Takes the id as the text libpq delivers. An id without a password gives an empty text.
        auto password = [&](const char* id) {
            auto it = passwords.find(std::atoi(id));
            return it == passwords.end() ? std::u16string() : it->second;
        };
        struct Row {
            std::u16string name, path, owner, man, super;
            int perm;
        };
        std::vector<Row> loaded;
        loaded.reserve(static_cast<size_t>(PQntuples(rows)));
        for (int i = 0; i < PQntuples(rows); ++i) {
            Row r{from_utf8(PQgetvalue(rows, i, 0)),
                  from_utf8(PQgetvalue(rows, i, 1)),
                  from_utf8(PQgetvalue(rows, i, 2)),
                  {},
                  {},
                  std::atoi(PQgetvalue(rows, i, 3))};
            r.man = password(PQgetvalue(rows, i, 4));
            r.super = password(PQgetvalue(rows, i, 5));
            loaded.push_back(std::move(r));
        }
        PQclear(rows);
        db.run("COMMIT");
        // Fails the run if the reports were not all read, so an incomplete load does not pass for
        // a fast one.
        if (loaded.size() != kReports) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(ServerBaseline_LoadReports)->UseRealTime()->Unit(benchmark::kMillisecond);

// Creating a QVRpts (which connects, opens the session and loads every report) and releasing it.
void Server_QVRptsCreate(benchmark::State& state) {
    for (auto _ : state) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        if (to_long(rpts.get(u"Count")) != kReports) state.SkipWithError("wrong count");
    }
}
BENCHMARK(Server_QVRptsCreate)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The flags are read before setup, so a run that only asks for help ends without starting a
    // server.
    benchmark::Initialize(&argc, argv);
    try {
        setup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_bench: %s\n", e.what());
        // setup may have started the server or made the schema before it threw, so what exists is
        // cleaned up before leaving with an error code.
        teardown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    teardown();
}
