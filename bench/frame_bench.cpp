// The engine's and the password store's costs against the same work done with SQLite directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "frame/engine.hpp"
#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "unscramble.hpp"

using namespace tallyra;

namespace {

// Number of rows in rtReport. The seek benchmarks take their row number modulo this, so every name
// they ask for exists.
constexpr int kReports = 10000;

// Builds a private home directory with a system database and 10,000 reports, and points the
// environment at it. The object owns the directory and deletes it when it is destroyed.
struct Fixture {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tallyra-bench-" + std::to_string(::getpid()));
    // Built from dir, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    std::filesystem::path path = dir / "RptSysInfo.mdb";
    Fixture() {
        // Clears what an earlier process with the same id may have left, so the row counts start
        // from a new database.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        frame::create_system_database(path);
        sqlite3* db;
        sqlite3_open(path.c_str(), &db);
        // Without a surrounding transaction each of the 10,000 inserts would commit on its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s;
        // ?1 is used twice: "Report 12" is stored as it is in FRptName and as "report 12" in
        // FRptName_folded, the column the baseline seek compares.
        sqlite3_prepare_v2(db,
                           "INSERT INTO rtReport (FRptName, FRptName_folded, FRptPath, FPermissions) "
                           "VALUES (?1, lower(?1), ?2, ?3)",
                           -1, &s, nullptr);
        for (int i = 0; i < kReports; ++i) {
            std::string name = "Report " + std::to_string(i), p = "/data/r" + std::to_string(i) + ".xls";
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on
            // strings that end with this pass of the loop.
            sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, p.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 3, i);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ::setenv("TALLYRA_HOME", dir.c_str(), 1);
        ::setenv("TALLYRA_REGISTRY", (dir / "registry").c_str(), 1);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on the first call and destroyed at program exit. Because the constructor also sets the
// environment variables, code that needs the home directory must call this first.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Going through fixture() makes sure the file exists, since the open flags would not create it.
// The caller closes the connection.
sqlite3* raw_open() {
    sqlite3* db;
    sqlite3_open_v2(fixture().path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // This setting belongs to a connection and not to the file, so it is made again on each open.
    // It reduces how often SQLite waits for the disk.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

// Names stay unique across the repeated runs a benchmark makes.
int next_number() {
    // One counter for all the add benchmarks. It is never reset, because the rows of earlier runs
    // stay in rtTarget.
    static int n = 0;
    return n++;
}

// Must build the same text as the Fixture constructor, such as "Report 12", or the seeks would
// find nothing.
std::u16string name_of(int i) {
    return from_utf8("Report " + std::to_string(i));
}

// Connection and statement are prepared once outside the loop, so a pass costs one bind, one index
// lookup or scan as SQLite plans it, and the copying of two columns.
void Baseline_SeekSecondKey(benchmark::State& state) {
    sqlite3* db = raw_open();
    sqlite3_stmt* s;
    sqlite3_prepare_v2(
        db, "SELECT FRptPath, FPermissions FROM rtReport WHERE FRptName_folded = lower(?1) LIMIT 1", -1, &s,
        nullptr);
    int i = 0;
    for (auto _ : state) {
        // Runs through the names in order and starts again at "Report 0" after "Report 9999".
        std::u16string name = name_of(i++ % kReports);
        // The length is in bytes, two for each UTF-16 unit: "Report 12" has 9 units and is passed
        // as 18.
        sqlite3_bind_text16(s, 1, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) {
            std::u16string path(static_cast<const char16_t*>(sqlite3_column_text16(s, 0)),
                                static_cast<size_t>(sqlite3_column_bytes16(s, 0)) / 2);
            int perm = sqlite3_column_int(s, 1);
            benchmark::DoNotOptimize(path);
            benchmark::DoNotOptimize(perm);
        }
        // Resetting makes the statement ready for the next name and ends its read.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(Baseline_SeekSecondKey);

// The counterpart of Baseline_SeekSecondKey: table and index are opened once, and a pass makes a
// key, seeks it and reads the same two fields as Variants.
void Engine_SeekSecondKey(benchmark::State& state) {
    auto db = engine::Database::open(fixture().path);
    auto c = db->open_table("rtReport");
    // Seeking works on the index chosen here, so this has to come before the loop.
    c->set_index("SecondKey");
    int i = 0;
    for (auto _ : state) {
        Variant key(name_of(i++ % kReports));
        // seek takes a span of key values. This key has a single value, so the span covers just
        // the one Variant.
        if (c->seek(std::span(&key, 1))) {
            Variant path = c->field(u"FRptPath");
            Variant perm = c->field(u"FPermissions");
            benchmark::DoNotOptimize(path);
            benchmark::DoNotOptimize(perm);
        }
    }
}
BENCHMARK(Engine_SeekSecondKey);

// There is no surrounding transaction, so each insert commits on its own and that commit is part
// of the time. The rows are kept, and the table grows with every run.
void Baseline_AddRow(benchmark::State& state) {
    sqlite3* db = raw_open();
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "INSERT INTO rtTarget (FName, FName_folded, FGroupID) VALUES (?1, lower(?1), ?2)",
                       -1, &s, nullptr);
    int i = 0;
    for (auto _ : state) {
        std::u16string name = from_utf8("base " + std::to_string(next_number()));
        ++i;
        sqlite3_bind_text16(s, 1, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, i);
        sqlite3_step(s);
        sqlite3_reset(s);
        // Reads the new row's number, as a caller that needs the automatic number would.
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(Baseline_AddRow);

// add_new starts a row, set_field fills it and update writes it, in that order. The prefix "engine
// " and the shared counter keep its names apart from those of the other add benchmarks.
void Engine_AddRow(benchmark::State& state) {
    auto db = engine::Database::open(fixture().path);
    auto c = db->open_table("rtTarget");
    int i = 0;
    for (auto _ : state) {
        c->add_new();
        c->set_field(u"FName", from_utf8("engine " + std::to_string(next_number())));
        ++i;
        c->set_field(u"FGroupID", int32_t{i});
        c->update();
    }
}
BENCHMARK(Engine_AddRow);

// The same add with the automatic number read before the row is written, as the password store does.
void Engine_AddRowReadingItsNumber(benchmark::State& state) {
    auto db = engine::Database::open(fixture().path);
    auto c = db->open_table("rtTarget");
    int i = 0;
    for (auto _ : state) {
        c->add_new();
        c->set_field(u"FName", from_utf8("numbered " + std::to_string(next_number())));
        ++i;
        c->set_field(u"FGroupID", int32_t{i});
        // Stands between add_new and update on purpose: the number has to be known while the row
        // is not yet written. The rest equals Engine_AddRow, so the difference in time is the cost
        // of this read.
        benchmark::DoNotOptimize(c->field(u"FID"));
        c->update();
    }
}
BENCHMARK(Engine_AddRowReadingItsNumber);

// Stores 1,000 passwords and returns their ids. The static makes this happen once, however often
// the two password benchmarks are entered.
std::vector<int32_t> stored_passwords() {
    static std::vector<int32_t> ids = [] {
        fixture();  // the home the session opens
        // Has to follow fixture(), which sets the home directory, and come before the first
        // SetPassWord.
        frame::PrivateFunc::InitSysInfo();
        std::vector<int32_t> v;
        for (int i = 0; i < 1000; ++i) {
            Text p = from_utf8("password-" + std::to_string(i));
            v.push_back(frame::PrivateFunc::SetPassWord(p));
        }
        return v;
    }();
    return ids;
}

// Does by hand what the store is asked for: read the stored text and its seed by id, then turn
// them back with the key.
void Baseline_GetPassWord(benchmark::State& state) {
    // Comes first because it writes the rows that the statement below looks up.
    auto ids = stored_passwords();
    // Fetched once, so getting the key is not part of the measured time.
    std::string key = frame::scramble_key();
    sqlite3* db = raw_open();
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "SELECT FPassWord, FSeed FROM rtPWD WHERE FPwdID = ?1", -1, &s, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int(s, 1, ids[i++ % ids.size()]);
        if (sqlite3_step(s) == SQLITE_ROW) {
            std::u16string stored(static_cast<const char16_t*>(sqlite3_column_text16(s, 0)),
                                  static_cast<size_t>(sqlite3_column_bytes16(s, 0)) / 2);
            int seed = sqlite3_column_int(s, 1);
            std::u16string clear = bench::unscramble(stored, seed, key);
            benchmark::DoNotOptimize(clear);
        }
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(Baseline_GetPassWord);

// Same ids in the same order as the baseline, with lookup and unscrambling both left to the store.
void PasswordStore_GetPassWord(benchmark::State& state) {
    auto ids = stored_passwords();
    size_t i = 0;
    for (auto _ : state) {
        Text clear = frame::PrivateFunc::GetPassWord(ids[i++ % ids.size()]);
        benchmark::DoNotOptimize(clear);
    }
}
BENCHMARK(PasswordStore_GetPassWord);

}  // namespace

// A walk over 2,000 rows in key order that edits every row it passes, against the same updates by
// row number with SQLite directly. The walk must stay linear: a re-read of the table after each
// edit would make it quadratic.
constexpr int kWalkRows = 2000;

// A file of its own, because the add benchmarks make rtTarget in the main file grow and the walk
// needs exactly 2,000 rows. It lies in the fixture's directory and is deleted with it.
std::filesystem::path walk_file() {
    static std::filesystem::path p = [] {
        auto path = fixture().dir / "walk.mdb";
        frame::create_system_database(path, true);
        sqlite3* db;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kWalkRows; ++i) {
            // The names are in lower case already, so the same text serves for FName and
            // FName_folded. The baseline updates by rowid and relies on these rows having the
            // numbers 1 to 2,000.
            std::string sql = "INSERT INTO rtTarget (FName, FName_folded, FGroupID) VALUES ('t" +
                              std::to_string(i) + "', 't" + std::to_string(i) + "', 0)";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    }();
    return p;
}

void Baseline_UpdateEveryRow(benchmark::State& state) {
    sqlite3* db;
    sqlite3_open(walk_file().c_str(), &db);
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "UPDATE rtTarget SET FGroupID = ?1 WHERE rowid = ?2", -1, &s, nullptr);
    int n = 0;
    for (auto _ : state) {
        // One transaction for each walk, matching begin and commit in the engine's version.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 1; i <= kWalkRows; ++i) {
            // n keeps counting across passes, so a row gets a new value each time: 1 to 2,000 in
            // the first pass, 2,001 to 4,000 in the second.
            sqlite3_bind_int(s, 1, ++n);
            sqlite3_bind_int(s, 2, i);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(Baseline_UpdateEveryRow)->Unit(benchmark::kMillisecond);

// One cursor is kept for the whole run and move_first brings it back to the start for each pass.
void Engine_WalkEditingEveryRow(benchmark::State& state) {
    auto db = engine::Database::open(walk_file());
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    int n = 0;
    for (auto _ : state) {
        db->begin();
        for (c->move_first(); !c->eof(); c->move_next()) {
            // edit opens the current row for change and update writes it. The cursor must keep its
            // place through both, so that move_next goes on to the following key.
            c->edit();
            c->set_field(u"FGroupID", ++n);
            c->update();
        }
        db->commit();
    }
}
BENCHMARK(Engine_WalkEditingEveryRow)->Unit(benchmark::kMillisecond);

// Six stars on 200 characters, the value and pattern given: the same question to SQLite's GLOB
// and to the matcher of stored conditions. "ends" fails at the pattern's end; "middle" fails only
// after the stars have been tried along the whole value.
struct StarCase {
    const char* value_tail;
    const char* pattern;
};
// The benchmark argument is the index here. Case 0 has no b in the value for the pattern's last
// letter; case 1 ends in b but has no c. Neither pattern matches.
constexpr StarCase kStarCases[] = {{"", "*a*a*a*a*a*a*b"}, {"b", "*a*a*a*a*a*a*c*b"}};

void Baseline_GlobManyStars(benchmark::State& state) {
    const StarCase& c = kStarCases[state.range(0)];
    sqlite3* db;
    // The query uses no table, so an empty database in memory is enough and no file access enters
    // the time.
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "SELECT ?1 GLOB ?2", -1, &s, nullptr);
    // Must outlive the loop, because it is bound with SQLITE_STATIC and SQLite reads it in place.
    // It has 200 characters in case 0 and 201 in case 1.
    std::string value = std::string(200, 'a') + c.value_tail;
    // Bound once: a reset keeps the bindings, so the pattern stays for every pass.
    sqlite3_bind_text(s, 2, c.pattern, -1, SQLITE_STATIC);
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, value.c_str(), static_cast<int>(value.size()), SQLITE_STATIC);
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(Baseline_GlobManyStars)->Arg(0)->Arg(1);

void Engine_LikeManyStars(benchmark::State& state) {
    const StarCase& c = kStarCases[state.range(0)];
    // Conversion to UTF-16 is done before the loop, which leaves only the matcher to be timed.
    Text value = Text(200, u'a') + from_utf8(c.value_tail), pattern = from_utf8(c.pattern);
    for (auto _ : state) benchmark::DoNotOptimize(engine::like_pattern(value, pattern));
}
BENCHMARK(Engine_LikeManyStars)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
