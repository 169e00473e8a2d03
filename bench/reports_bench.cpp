// Loading the report register and adding targets, through the component as a client does, against
// the same reads and writes made with SQLite directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "tallyra/client.hpp"
#include "unscramble.hpp"

using namespace tallyra;

namespace {

// The run's folder, named in main before a benchmark runs. Every home lies below it, so databases
// built for one benchmark can serve the next, and removing this one folder clears them all.
std::filesystem::path g_root;

// One home for each report count, such as home10000 below g_root, so that a baseline and its
// component benchmark read the same file while different sizes stay apart.
std::filesystem::path home_for(int reports) {
    return g_root / ("home" + std::to_string(reports));
}

// A home with n reports, each with a manager and a super password, written straight into the file.
void prepare(int reports) {
    auto home = home_for(reports);
    std::filesystem::create_directories(home);
    auto db_path = home / "RptSysInfo.mdb";
    // The database file marks the home as ready. The library may call a benchmark function more
    // than once to settle its iteration count, and without this return each call would insert the
    // reports again.
    if (std::filesystem::exists(db_path)) return;
    frame::create_system_database(db_path);
    sqlite3* db;
    sqlite3_open(db_path.c_str(), &db);
    // One transaction holds all the inserts. Without it SQLite would commit row by row, 300,000
    // times for 100,000 reports of three rows each.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *pwd, *rpt;
    sqlite3_prepare_v2(db, "INSERT INTO rtPWD (FPassWord, FSeed) VALUES (?1, ?2)", -1, &pwd, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO rtReport (FRptName, FRptName_folded, FRptPath, FOwner, FPwdID, FSuperPwdID, "
        "FPermissions) VALUES (?1, lower(?1), ?2, ?3, ?4, ?5, ?6)",
        -1, &rpt, nullptr);
    // Scrambles the clear text with the seed and stores both in one rtPWD row, as the seed is
    // needed again to unscramble. The new row's id is returned and goes into the report's FPwdID
    // or FSuperPwdID.
    auto store = [&](const std::string& clear, int16_t seed) {
        std::vector<uint8_t> bytes(clear.begin(), clear.end());
        frame::PrivateFunc::ScrambleBytes(bytes, seed);
        std::string stored = to_utf8(frame::bytes_to_stored_text(bytes));
        // Bindings outlive sqlite3_reset, but this string ends with the call, so SQLite is told to
        // take its own copy.
        sqlite3_bind_text(pwd, 1, stored.c_str(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(pwd, 2, seed);
        sqlite3_step(pwd);
        sqlite3_reset(pwd);
        // This must be read before the next insert on the connection, which would replace it.
        return sqlite3_last_insert_rowid(db);
    };
    for (int i = 0; i < reports; ++i) {
        std::string n = std::to_string(i);
        // Both seeds stay in 0 to 10000, which fits int16_t. The manager's seed starts again at 0
        // with report 10001; the super password's wraps earlier, as report 1429 gives 10003 %
        // 10001 = 2.
        auto man = store("manager-" + n, static_cast<int16_t>(i % 10001));
        auto super = store("super-" + n, static_cast<int16_t>((i * 7) % 10001));
        std::string name = "Report " + n, path = "/data/report" + n + ".xls",
                    owner = "owner" + std::to_string(i % 50);
        sqlite3_bind_text(rpt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(rpt, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(rpt, 3, owner.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(rpt, 4, man);
        sqlite3_bind_int64(rpt, 5, super);
        sqlite3_bind_int(rpt, 6, i);
        sqlite3_step(rpt);
        sqlite3_reset(rpt);
    }
    // The statements go before sqlite3_close, which refuses to close a connection that still has
    // unfinalized ones.
    sqlite3_finalize(pwd);
    sqlite3_finalize(rpt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // SQLite cannot switch to WAL inside a transaction, so this follows the COMMIT. The mode is
    // kept in the file, and later connections find it there.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::ofstream(home / "host.json")
        << R"({"user":"admin","properties":"User=admin;Language=CHS","users":{"admin":{"rights":["All"]}}})";
}

// Points the whole process at one home. A benchmark must call this before it creates a component
// object, since an earlier benchmark may have left another home set. The baselines need no such
// call because they open the file by its path.
void use_home(int reports) {
    ::setenv("TALLYRA_HOME", home_for(reports).c_str(), 1);
}

// The same reads with SQLite: the reports' passwords unscrambled, in one statement, and every report
// in name order.
void Baseline_LoadReports(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    prepare(n);
    // The key is fetched once, outside the timed loop, and serves every password.
    std::string key = frame::scramble_key();
    for (auto _ : state) {
        sqlite3* db;
        sqlite3_open_v2((home_for(n) / "RptSysInfo.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // With an explicit transaction both SELECTs read the same snapshot, so the password ids in
        // the reports match the passwords already loaded.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *rows, *pwd;
        // UNION ALL keeps every row and spares the duplicate check of a plain UNION: n reports
        // give 2n rows, one for each password, which is also the size reserved below.
        sqlite3_prepare_v2(
            db,
            "SELECT p.FPwdID, p.FPassWord, p.FSeed FROM rtReport r JOIN rtPWD p ON p.FPwdID = r.FPwdID UNION "
            "ALL SELECT p.FPwdID, p.FPassWord, p.FSeed FROM rtReport r JOIN rtPWD p ON p.FPwdID = "
            "r.FSuperPwdID",
            -1, &pwd, nullptr);
        std::unordered_map<int32_t, std::u16string> passwords;
        passwords.reserve(static_cast<size_t>(2 * n));
        while (sqlite3_step(pwd) == SQLITE_ROW) {
            // The text is copied because SQLite's pointer holds only until the next step. The size
            // comes in bytes and a UTF-16 unit takes two, so 10 bytes make 5 units.
            std::u16string stored(static_cast<const char16_t*>(sqlite3_column_text16(pwd, 1)),
                                  static_cast<size_t>(sqlite3_column_bytes16(pwd, 1)) / 2);
            int seed = sqlite3_column_int(pwd, 2);
            // If two reports shared a password row, emplace would keep the first entry and ignore
            // the second.
            passwords.emplace(sqlite3_column_int(pwd, 0), bench::unscramble(stored, seed, key));
        }
        sqlite3_prepare_v2(
            db,
            "SELECT FRptName, FRptPath, FOwner, FPermissions, FPwdID, FSuperPwdID FROM rtReport "
            "ORDER BY FRptName",
            -1, &rows, nullptr);
        // An id without a password row gives an empty text instead of stopping the load.
        auto password = [&](int32_t id) {
            auto it = passwords.find(id);
            return it == passwords.end() ? std::u16string() : it->second;
        };
        struct Row {
            std::u16string name, path, owner, man, super;
            int perm;
        };
        std::vector<Row> loaded;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            auto text = [&](int i) {
                return std::u16string(static_cast<const char16_t*>(sqlite3_column_text16(rows, i)),
                                      static_cast<size_t>(sqlite3_column_bytes16(rows, i)) / 2);
            };
            // The two passwords start empty and are filled by the lookups that follow, which is
            // why the password query has to be read to its end first.
            Row r{text(0), text(1), text(2), {}, {}, sqlite3_column_int(rows, 3)};
            r.man = password(sqlite3_column_int(rows, 4));
            r.super = password(sqlite3_column_int(rows, 5));
            loaded.push_back(std::move(r));
        }
        // Keeps the compiler from dropping work whose result is not used afterwards.
        benchmark::DoNotOptimize(loaded);
        sqlite3_finalize(rows);
        sqlite3_finalize(pwd);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.counters["reports"] = n;
}
BENCHMARK(Baseline_LoadReports)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Creating a QVRpts (which opens the session and loads every report) and releasing it.
void QVRpts_Create(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    prepare(n);
    use_home(n);
    for (auto _ : state) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        // A home that was not found or not fully loaded fails the run here instead of showing up
        // as a fast time.
        if (to_long(rpts.get(u"Count")) != n) state.SkipWithError("wrong count");
    }
    state.counters["reports"] = n;
}
BENCHMARK(QVRpts_Create)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same creation over 2,000 reports whose print settings hold the given number of bytes each:
// the collection never reads them, so 16 KB each should cost what none does (the 0 run is the
// baseline of the same run).
void QVRpts_CreateWithPrintSettings(benchmark::State& state) {
    const int n = 2000;
    const auto bytes = static_cast<int>(state.range(0));
    prepare(n);
    auto home = g_root / ("printed" + std::to_string(bytes));
    if (!std::filesystem::exists(home / "RptSysInfo.mdb")) {
        std::filesystem::create_directories(home);
        // Copying the main file alone is enough: prepare closed the only connection to this home,
        // and SQLite then moves the write-ahead log back into the database.
        std::filesystem::copy_file(home_for(n) / "RptSysInfo.mdb", home / "RptSysInfo.mdb");
        std::filesystem::copy_file(home_for(n) / "host.json", home / "host.json");
        sqlite3* db;
        sqlite3_open((home / "RptSysInfo.mdb").c_str(), &db);
        // There is no WHERE, so every report gets a blob of that many zero bytes: 16,384 bytes
        // times 2,000 reports adds about 32.8 MB to the file.
        sqlite3_exec(db, ("UPDATE rtReport SET FPrintData = zeroblob(" + std::to_string(bytes) + "), FPrintType = 8209")
                             .c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ::setenv("TALLYRA_HOME", home.c_str(), 1);
    for (auto _ : state) {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        if (to_long(rpts.get(u"Count")) != n) state.SkipWithError("wrong count");
    }
    state.counters["print_bytes"] = bytes;
}
BENCHMARK(QVRpts_CreateWithPrintSettings)->Arg(0)->Arg(16384)->Unit(benchmark::kMillisecond);

// Add brackets itself with BeginModify / EndModify, and the edit transaction has one level: the
// caller's BeginModify is committed by the first Add, and every Add after it commits on its own.
// The baseline therefore commits each row too.
void Baseline_AddTargets(benchmark::State& state) {
    // With a count of 0 the home has all its tables but no reports. The component benchmark below
    // uses the same home.
    prepare(0);
    for (auto _ : state) {
        // Opening the connection and clearing the targets of the previous iteration stay off the
        // clock.
        state.PauseTiming();
        sqlite3* db;
        sqlite3_open_v2((home_for(0) / "RptSysInfo.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The synchronous setting belongs to the connection, so it is set again for each one. In
        // WAL mode NORMAL does not sync the log at every commit.
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL; DELETE FROM rtTarget", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt *find, *add;
        sqlite3_prepare_v2(db, "SELECT rowid FROM rtTarget WHERE FName_folded = lower(?1)", -1, &find,
                           nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO rtTarget (FGroupID, FName, FName_folded, FRecentForm, FPrevForm) "
                           "VALUES (?1, ?2, lower(?2), ?3, ?4)",
                           -1, &add, nullptr);
        for (int i = 0; i < 10000; ++i) {
            // IMMEDIATE takes the write lock before the lookup, so no other writer can add the
            // name between the search and the insert.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            std::u16string name = from_utf8("Target " + std::to_string(i));
            sqlite3_bind_text16(find, 1, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
            // The result is not used: the table was emptied and the names differ, so nothing is
            // found. The step is there for its cost.
            sqlite3_step(find);
            sqlite3_reset(find);
            sqlite3_bind_int(add, 1, i);
            sqlite3_bind_text16(add, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
            // Six bytes are the three UTF-16 units of the text. A literal lives as long as the
            // program, so SQLite need not copy it.
            sqlite3_bind_text16(add, 3, u"=A1", 6, SQLITE_STATIC);
            sqlite3_bind_text16(add, 4, u"=B1", 6, SQLITE_STATIC);
            sqlite3_step(add);
            sqlite3_reset(add);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(find);
        sqlite3_finalize(add);
        sqlite3_close(db);
    }
}
BENCHMARK(Baseline_AddTargets)->Unit(benchmark::kMillisecond);

void QVTarget_Add10000InOneTransaction(benchmark::State& state) {
    prepare(0);
    use_home(0);
    for (auto _ : state) {
        state.PauseTiming();
        Object t = Object::create(u"Tallyra.QVTarget");
        t.call(u"BeginModify");
        // The list is taken before the first Delete, so the loop walks a fixed array while the
        // targets go. An empty Variant means there is no array to walk. Targets left by the
        // baseline in this home are removed too.
        Variant names = t.call(u"GetNameList");
        if (!names.is_empty())
            for (int32_t i = 1; i <= names.array().ubound(); ++i) t.call(u"Delete", names.array().get({i}));
        t.call(u"EndModify");
        state.ResumeTiming();
        t.call(u"BeginModify");
        for (int i = 0; i < 10000; ++i)
            t.call(u"Add", from_utf8("Target " + std::to_string(i)), int32_t{i}, u"=A1", u"=B1");
        t.call(u"EndModify");
    }
}
BENCHMARK(QVTarget_Add10000InOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace

// The process id in the folder name keeps runs side by side apart. The registry variable is set
// before the servers are registered, and both come before any benchmark creates an object. The
// folder is removed last, after the benchmarks have finished.
int main(int argc, char** argv) {
    g_root = std::filesystem::temp_directory_path() / ("tallyra-reports-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_root);
    ::setenv("TALLYRA_REGISTRY", (g_root / "registry").c_str(), 1);
    register_server(TALLYRA_COMPONENT_PATH);
    register_server(TALLYRA_HOST_PATH);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
}
