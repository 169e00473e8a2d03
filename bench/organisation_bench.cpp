// The organisation dictionary through the component, as a client calls it, against the same reads
// and writes made with SQLite directly: 20,000 companies with 5 properties each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "frame/schema.hpp"
#include "tallyra/client.hpp"

using namespace tallyra;

namespace {

// Also the count that QVCompany_GetList checks its result against.
constexpr int kCompanies = 20000;
// Values that prepare gives each company. That makes 100,000 rows in rtClsValue.
constexpr int kClasses = 5;
// Rows written by the replace benchmarks, which use more classes than prepare fills.
constexpr int kProperties = 50;

// Set by main before prepare runs; the database path is derived from it.
std::filesystem::path g_home;

std::filesystem::path database() {
    return g_home / "RptSysInfo.mdb";
}

// Company i (1-based) sits under company 1 + i % 100 for i > 100; the first 100 are roots. Its value
// under class k is "V" followed by (i * k) % 10, so each value of a class is held by 2,000 companies.
void prepare() {
    std::filesystem::create_directories(g_home);
    frame::create_system_database(database());
    sqlite3* db;
    sqlite3_open(database().c_str(), &db);
    // The 120,000 inserts below share one transaction, as separate commits would make the
    // preparation very slow.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *company, *value;
    sqlite3_prepare_v2(db,
                       "INSERT INTO rtCompany (FCompanyID, FName, FName_folded, FNumber, FLevel, FMotherID) "
                       "VALUES (?1, ?2, lower(?2), ?3, ?4, ?5)",
                       -1, &company, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rtClsValue (FClsID, FCompanyID, FContent) VALUES (?1, ?2, ?3)", -1, &value,
                       nullptr);
    for (int i = 1; i <= kCompanies; ++i) {
        std::string name = "Company " + std::to_string(i), number = "C" + std::to_string(i);
        // Company 100 is a root with level 1 and mother 0. Company 250 has level 2 and mother 1 +
        // 250 % 100 = 51. Mothers are always between 1 and 100, so the tree has two levels.
        bool root = i <= 100;
        sqlite3_bind_int(company, 1, i);
        sqlite3_bind_text(company, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(company, 3, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(company, 4, root ? 1 : 2);
        sqlite3_bind_int(company, 5, root ? 0 : 1 + i % 100);
        sqlite3_step(company);
        sqlite3_reset(company);
        for (int k = 1; k <= kClasses; ++k) {
            // Company 7 gets "V1" under class 3, because 7 * 3 = 21 and 21 % 10 = 1. Under class 2
            // the products are even, so only V0, V2, V4, V6 and V8 occur there.
            std::string content = "V" + std::to_string((i * k) % 10);
            sqlite3_bind_int(value, 1, k);
            sqlite3_bind_int(value, 2, i);
            sqlite3_bind_text(value, 3, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(value);
            sqlite3_reset(value);
        }
    }
    sqlite3_finalize(company);
    sqlite3_finalize(value);
    // ANALYZE comes after the rows are in, so that SQLite's planner works from the real
    // distribution of the data.
    sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::ofstream(g_home / "host.json")
        << R"({"user":"admin","properties":"User=admin;Language=CHS","users":{"admin":{"rights":["All"]}}})";
}

// For the baselines only. The database must exist already, and the caller closes the connection.
sqlite3* open_direct() {
    sqlite3* db;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

// Copies a column out of SQLite's memory. A NULL column gives a null pointer and length 0, and
// becomes an empty string. The text is fetched before its length, since asking for UTF-16 may
// convert the value.
std::u16string column_text(sqlite3_stmt* s, int i) {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(s, i));
    return std::u16string(p ? p : u"", static_cast<size_t>(sqlite3_column_bytes16(s, i)) / 2);
}

// ---- companies selected by a condition of three terms ------------------------------------------

void Baseline_CompaniesOfACondition(benchmark::State& state) {
    sqlite3* db = open_direct();
    sqlite3_stmt* q;
    sqlite3_prepare_v2(db,
                       "SELECT FCompanyID, FName FROM rtCompany WHERE FCompanyID IN (SELECT FCompanyID FROM "
                       "rtClsValue WHERE (FClsID = ?1 AND FContent = ?2) OR (FClsID = ?3 AND FContent = ?4) OR "
                       "(FClsID = ?5 AND FContent = ?6))",
                       -1, &q, nullptr);
    size_t rows = 0;
    for (auto _ : state) {
        // The terms are class 1 = V3, class 2 = V4 and class 3 = V5. By prepare's rule they hold
        // for company numbers ending in 3, in 2 or 7, and in 5, so 8,000 of the 20,000 companies
        // are selected.
        sqlite3_bind_int(q, 1, 1);
        sqlite3_bind_text(q, 2, "V3", -1, SQLITE_STATIC);
        sqlite3_bind_int(q, 3, 2);
        sqlite3_bind_text(q, 4, "V4", -1, SQLITE_STATIC);
        sqlite3_bind_int(q, 5, 3);
        sqlite3_bind_text(q, 6, "V5", -1, SQLITE_STATIC);
        std::vector<std::pair<int, std::u16string>> out;
        while (sqlite3_step(q) == SQLITE_ROW) out.emplace_back(sqlite3_column_int(q, 0), column_text(q, 1));
        sqlite3_reset(q);
        // Reported as a counter next to the time, so that one can see both benchmarks return
        // equally many companies.
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(q);
    sqlite3_close(db);
}
BENCHMARK(Baseline_CompaniesOfACondition)->Unit(benchmark::kMillisecond);

// The condition is stored once before the loop; only the evaluation by GetCompanyList is timed.
void QVSumCond_GetCompanyList(benchmark::State& state) {
    Object s = Object::create(u"Tallyra.QVSumCond");
    // Number, operator and value of each term, and the Or between terms, are all separated by
    // tabs. These are the three terms that the baseline binds.
    Text sql = s.call(u"GetSql", Text(u"1\t=\tV3\tOr\t2\t=\tV4\tOr\t3\t=\tV5")).text();
    // The function is entered several times in a run, and the condition of the earlier entry is
    // still stored under this name.
    s.call(u"Remove", u"Three terms");
    s.call(u"Add", u"Three terms", u"-1\t" + sql, u"");
    size_t rows = 0;
    for (auto _ : state) {
        Variant list = s.call(u"GetCompanyList", u"Three terms");
        // An empty Variant is taken as no companies. Otherwise the upper bound of the first
        // dimension serves as the row count.
        rows = list.is_empty() ? 0 : static_cast<size_t>(list.array().ubound(1));
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(QVSumCond_GetCompanyList)->Unit(benchmark::kMillisecond);

// ---- the list of every company -----------------------------------------------------------------

void Baseline_ListCompanies(benchmark::State& state) {
    sqlite3* db = open_direct();
    sqlite3_stmt* q;
    // Ordering by level puts the 100 roots ahead of the companies below them.
    sqlite3_prepare_v2(db, "SELECT FName, FNumber, FLevel, FCompanyID, FMotherID FROM rtCompany ORDER BY FLevel",
                       -1, &q, nullptr);
    struct Row {
        std::u16string name, number;
        int level, id, mother;
    };
    for (auto _ : state) {
        std::vector<Row> out;
        while (sqlite3_step(q) == SQLITE_ROW)
            out.push_back({column_text(q, 0), column_text(q, 1), sqlite3_column_int(q, 2), sqlite3_column_int(q, 3),
                           sqlite3_column_int(q, 4)});
        sqlite3_reset(q);
        benchmark::DoNotOptimize(out);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
}
BENCHMARK(Baseline_ListCompanies)->Unit(benchmark::kMillisecond);

void QVCompany_GetList(benchmark::State& state) {
    Object c = Object::create(u"Tallyra.QVCompany");
    for (auto _ : state) {
        Variant list = c.call(u"GetList");
        // The bound is compared with the number of companies prepared, so a short or empty list is
        // reported and not timed as a fast one.
        if (list.is_empty() || list.array().ubound(1) != kCompanies) state.SkipWithError("wrong count");
    }
}
BENCHMARK(QVCompany_GetList)->Unit(benchmark::kMillisecond);

// ---- replacing the 50 properties of one company ------------------------------------------------

void Baseline_ReplaceProperties(benchmark::State& state) {
    // Replaces everything company 7 has. The first pass deletes the five values from prepare and
    // later passes delete the 50 written before, so the table does not grow.
    sqlite3* db = open_direct();
    sqlite3_stmt *del, *ins;
    sqlite3_prepare_v2(db, "DELETE FROM rtClsValue WHERE FCompanyID = ?1", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rtClsValue (FClsID, FCompanyID, FContent) VALUES (?1, ?2, ?3)", -1, &ins,
                       nullptr);
    for (auto _ : state) {
        // IMMEDIATE takes the write lock at the start, not at the first change. Delete and inserts
        // commit together, so other connections never see the company half filled.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int(del, 1, 7);
        sqlite3_step(del);
        sqlite3_reset(del);
        for (int k = 1; k <= kProperties; ++k) {
            std::u16string content = from_utf8("Value " + std::to_string(k));
            sqlite3_bind_int(ins, 1, k);
            sqlite3_bind_int(ins, 2, 7);
            sqlite3_bind_text16(ins, 3, content.data(), static_cast<int>(content.size() * 2), SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    sqlite3_close(db);
}
BENCHMARK(Baseline_ReplaceProperties)->Unit(benchmark::kMicrosecond);

// Sends all 50 properties of company 7 in a single call, where the baseline runs 51 statements.
void QVClass_SetCompanyProp(benchmark::State& state) {
    Object k = Object::create(u"Tallyra.QVClass");
    // Two dimensions, both counted from 1: 50 rows, with the class number in column 1 and its
    // value in column 2.
    Array props(VarType::Variant, {Bound{1, kProperties}, Bound{1, 2}});
    for (int32_t r = 1; r <= kProperties; ++r) {
        props.set({r, 1}, Variant(r));
        props.set({r, 2}, Variant(from_utf8("Value " + std::to_string(r))));
    }
    // The array is built and wrapped once, so filling it is not part of the measured time.
    Variant arg(props);
    for (auto _ : state)
        if (!to_bool(k.call(u"SetCompanyProp", int32_t{7}, arg))) state.SkipWithError("refused");
}
BENCHMARK(QVClass_SetCompanyProp)->Unit(benchmark::kMicrosecond);

}  // namespace

// The steps depend on each other: g_home feeds the environment and prepare, the libraries must be
// registered before a benchmark creates an object, and the data must be there before the first
// benchmark runs.
int main(int argc, char** argv) {
    auto root = std::filesystem::temp_directory_path() / ("tallyra-organisation-bench-" + std::to_string(::getpid()));
    g_home = root / "home";
    ::setenv("TALLYRA_REGISTRY", (root / "registry").c_str(), 1);
    ::setenv("TALLYRA_HOME", g_home.c_str(), 1);
    register_server(TALLYRA_COMPONENT_PATH);
    register_server(TALLYRA_HOST_PATH);
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Takes the registry along with the home directory, as both lie under root.
    std::filesystem::remove_all(root);
}
