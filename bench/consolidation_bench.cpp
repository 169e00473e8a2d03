// CsRpt through the reference host's report server against the same reads done with the SQLite C
// API on the server's file: the group list with its sample flags (for 500 and 2,000 groups, to show
// that the per-group sample filter keeps it linear) and a 1 MB data workbook.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "frame/schema.hpp"
#include "tallyra/client.hpp"

using namespace tallyra;

namespace {

// Every path of the run lies under this directory, which main sets before anything else and
// removes at the end.
std::filesystem::path g_root;
// Filled by main from the component's type library before the benchmarks run. It stays null if the
// library has no record called TRptGroup.
RecordTypeRef g_group_type;
// Group count now in the server's file, so that load can skip work already done. The start value
// -1 equals no requested count, so the first load always writes.
int64_t g_groups_loaded = -1;
// 1 << 20 is 1,048,576 bytes. load writes a workbook of this size and both workbook benchmarks
// check what they read against it.
constexpr int kWorkbookBytes = 1 << 20;

// The report server makes this file itself. main's first call to the server has to come before any
// open_server, which opens without the flag that would create it.
std::filesystem::path server_file() {
    return g_root / "home" / "CsReport.db";
}

// The caller owns the connection and must close it, after finalizing its statements.
sqlite3* open_server() {
    sqlite3* db;
    // As the report server opens it: one connection used by one thread at a time.
    sqlite3_open_v2(server_file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The server may hold a lock on the same file, so a blocked statement retries for up to 5
    // seconds before it gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// n groups, every one with an individual sample and every other one with an elimination sample,
// plus 2,000 small data workbooks and one of 1 MB.
void load(int64_t n) {
    // The library calls a benchmark function several times while it looks for a good iteration
    // count, and several benchmarks use 500 groups. Only a change of size, such as 500 to 2,000,
    // pays for a reload.
    if (g_groups_loaded == n) return;
    sqlite3* db = open_server();
    // Old rows go and new rows come in one transaction, so the thousands of inserts below share
    // one commit instead of syncing the file once each.
    sqlite3_exec(db,
                 "BEGIN; DELETE FROM RptContent; DELETE FROM RptSample; DELETE FROM RptGroup; DELETE FROM Currency;"
                 "INSERT INTO Currency(FCurrencyID, FNumber, FName) VALUES(1, 'RMB', 'Renminbi');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *group, *sample, *content;
    // All three placeholders receive the group's number. Group 7 becomes 'G00007' and 'Group 7';
    // the zero padding makes the text order of FRptGroupNum equal the numeric order up to 99,999.
    sqlite3_prepare_v2(db,
                       "INSERT INTO RptGroup(FRptGroupID, FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FIsModule, "
                       "FUptDate) VALUES(?, printf('G%05d', ?), printf('Group %d', ?), 1, 0, 0, 46000.5)",
                       -1, &group, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO RptSample(FRptGroupID, FRptType, FContentType, FRptContent) VALUES(?, ?, 8209, ?)",
                       -1, &sample, nullptr);
    // Bound with SQLITE_STATIC below, so SQLite keeps only the pointer. The buffer must stay alive
    // and unchanged until the last step that uses it.
    std::vector<uint8_t> small(512, 3);
    for (int64_t i = 1; i <= n; ++i) {
        for (int k = 1; k <= 3; ++k) sqlite3_bind_int64(group, k, i);
        sqlite3_step(group);
        sqlite3_reset(group);
        for (int type : {1, 5}) {
            // Even groups get type 1 only and odd groups get both types. For n = 500 that makes
            // 500 + 250 = 750 samples, and it gives the flag logic both cases to tell apart.
            if (type == 5 && i % 2 == 0) continue;
            sqlite3_bind_int64(sample, 1, i);
            sqlite3_bind_int(sample, 2, type);
            sqlite3_bind_blob(sample, 3, small.data(), static_cast<int>(small.size()), SQLITE_STATIC);
            sqlite3_step(sample);
            sqlite3_reset(sample);
        }
    }
    sqlite3_prepare_v2(db,
                       "INSERT INTO RptContent(FRptGroupID, FRptType, FCompanyNum, FCurrencyID, FYear, FPeriod, FDay, "
                       "FContentType, FRptContent) VALUES(?, 1, printf('%04d', ?), 1, 2026, 5, 46159, 8209, ?)",
                       -1, &content, nullptr);
    // Spreads the rows over the groups, with company numbers from "0100" to "2099". For n = 500, i
    // = 0 gives group 1 and company "0100", i = 1 gives group 2 and "0101", and i = 500 is back at
    // group 1 with "0600".
    for (int i = 0; i < 2000; ++i) {
        sqlite3_bind_int64(content, 1, 1 + i % n);
        sqlite3_bind_int(content, 2, i + 100);
        sqlite3_bind_blob(content, 3, small.data(), static_cast<int>(small.size()), SQLITE_STATIC);
        sqlite3_step(content);
        sqlite3_reset(content);
    }
    std::vector<uint8_t> big(kWorkbookBytes);
    // 31 is odd, so the bytes run through all 256 values before they repeat: 0, 31, 62 and so on.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
    // Group 1 with company "0101" is free for the large workbook, because the loop above gave that
    // company to group 2. A lookup by this key therefore meets one row.
    sqlite3_bind_int64(content, 1, 1);
    sqlite3_bind_int(content, 2, 101);  // company "0101"
    sqlite3_bind_blob(content, 3, big.data(), static_cast<int>(big.size()), SQLITE_STATIC);
    sqlite3_step(content);
    // Statements have to be finalized before the close, since sqlite3_close refuses a connection
    // that still has some.
    sqlite3_finalize(group);
    sqlite3_finalize(sample);
    sqlite3_finalize(content);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Set after the commit, so the early return at the top stands for rows that were written.
    g_groups_loaded = n;
}

// Times the call through the component. Loading the groups and creating the object happen before
// the loop and are not counted.
void CsRpt_GetLocalRptList(benchmark::State& state) {
    load(state.range(0));
    Object rpt = Object::create(u"Tallyra.CsRpt");
    for (auto _ : state) {
        // A new, empty record array goes in on every pass, so no call starts from what an earlier
        // one left in args.
        std::vector<Variant> args{Variant(Array(VarType::Record, g_group_type))};
        if (!to_bool(rpt.invoke(u"GetLocalRptList", InvokeKind::Method, args))) state.SkipWithError("no list");
        benchmark::DoNotOptimize(args);
    }
    // Inverting the rate gives elapsed time / (iterations * groups), in seconds, which the report
    // prints with an SI prefix. A list of 500 groups that takes 5 ms shows as 10u. If the work is
    // linear, the figure for 2,000 groups is about the same as for 500.
    state.counters["us_per_group"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// The same list with the C API: the groups in number order, the samples of both types, the two
// flags of each group from the samples counted per group.
void Baseline_GroupsWithSampleFlags(benchmark::State& state) {
    load(state.range(0));
    for (auto _ : state) {
        // Opening the file, compiling both statements and closing again are inside the timed loop,
        // so each pass pays for a complete read from nothing.
        sqlite3* db = open_server();
        sqlite3_stmt *groups, *samples;
        // One pass over the samples before the groups are read. Asking for the samples group by
        // group would add a query for each group.
        sqlite3_prepare_v2(db, "SELECT FRptGroupID, FRptType FROM RptSample WHERE FRptType = 1 OR FRptType = 5", -1,
                           &samples, nullptr);
        std::unordered_map<int64_t, std::pair<int, int>> found;  // count, first type
        while (sqlite3_step(samples) == SQLITE_ROW) {
            auto& f = found[sqlite3_column_int64(samples, 0)];
            // The first sample of a group records its type and later ones only raise the count. An
            // odd group ends with count 2, an even group with count 1 and type 1.
            if (f.first++ == 0) f.second = sqlite3_column_int(samples, 1);
        }
        sqlite3_finalize(samples);
        sqlite3_prepare_v2(db,
                           "SELECT FRptGroupID, FRptGroupNum, FRptGroupName, FCycleID, FBaseRptStyle, FIsModule, FUptDate "
                           "FROM RptGroup ORDER BY FRptGroupNum",
                           -1, &groups, nullptr);
        std::vector<std::tuple<int64_t, std::string, std::string, int, int, bool, double, bool, bool>> list;
        while (sqlite3_step(groups) == SQLITE_ROW) {
            int64_t id = sqlite3_column_int64(groups, 0);
            // A group without samples is not in the map yet. The subscript then adds a zeroed
            // pair, which makes both flags false.
            auto f = found[id];
            // The texts are copied into strings here because SQLite's pointers end with the next
            // step. Count 2 sets both flags, which holds only while a group has at most one sample
            // of each type, as load writes them. Count 1 sets the flag of the type that was found.
            list.emplace_back(id, reinterpret_cast<const char*>(sqlite3_column_text(groups, 1)),
                              reinterpret_cast<const char*>(sqlite3_column_text(groups, 2)), sqlite3_column_int(groups, 3),
                              sqlite3_column_int(groups, 4), sqlite3_column_int(groups, 5) != 0,
                              sqlite3_column_double(groups, 6), f.first == 2 || (f.first == 1 && f.second == 1),
                              f.first == 2 || (f.first == 1 && f.second == 5));
        }
        sqlite3_finalize(groups);
        sqlite3_close(db);
        benchmark::DoNotOptimize(list);
    }
    // The same formula as in CsRpt_GetLocalRptList, so the two columns can be compared directly.
    state.counters["us_per_group"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// Fetches the 1 MB workbook of group 1 and company "0101". Both the call and taking the content
// out of the returned object are timed.
void CsRpt_GetCsDataQvs_1MB(benchmark::State& state) {
    load(500);
    Object rpt = Object::create(u"Tallyra.CsRpt");
    for (auto _ : state) {
        // These values have to match the row that load writes last. Another company or period
        // would not lead to the large workbook.
        std::vector<Variant> args{Variant(int32_t{1}), Variant(int32_t{1}), Variant(u"0101"), Variant(int32_t{2026}),
                                  Variant(int32_t{5}), Variant(make_date(2026, 5, 17))};
        Variant bag = rpt.invoke(u"GetCsDataQvs", InvokeKind::Method, args);
        if (!bag.is_object() || !bag.object()) state.SkipWithError("no workbook");
        // The content is a field of the returned object, not the call's direct result, so a second
        // late-bound call is part of every pass.
        Variant content = Object(bag).call(u"GetField", u"FRptContent");
        if (content.array().bytes().size() != kWorkbookBytes) state.SkipWithError("wrong size");
    }
    // Makes the report show bytes per second. Ten iterations, for example, count as 10,485,760
    // bytes.
    state.SetBytesProcessed(state.iterations() * kWorkbookBytes);
}

// Reads the same row with SQLite alone. As in the group baseline, opening and closing the file are
// part of the time.
void Baseline_ReadWorkbook_1MB(benchmark::State& state) {
    load(500);
    for (auto _ : state) {
        sqlite3* db = open_server();
        sqlite3_stmt* st;
        sqlite3_prepare_v2(db,
                           "SELECT FRptContent FROM RptContent WHERE FRptGroupID = ? AND FCurrencyID = ? AND FRptType = ? "
                           "AND FCompanyNum = ? AND FYear = ? AND FPeriod = ?",
                           -1, &st, nullptr);
        // Group 1, currency 1 and report type 1, then the company, year and period that load gave
        // the large workbook.
        sqlite3_bind_int(st, 1, 1);
        sqlite3_bind_int(st, 2, 1);
        sqlite3_bind_int(st, 3, 1);
        sqlite3_bind_text(st, 4, "0101", -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 5, 2026);
        sqlite3_bind_int(st, 6, 5);
        std::vector<uint8_t> bytes;
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The blob belongs to SQLite and is valid only until the statement moves on or is
            // finalized, so the bytes are copied out first.
            auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
            bytes.assign(p, p + sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        // Also catches a missing row, since bytes is then still empty.
        if (bytes.size() != kWorkbookBytes) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * kWorkbookBytes);
}

// Each Arg arrives in the function as state.range(0) and is the number of groups to load. The
// workbook benchmarks take no argument and load 500 themselves.
BENCHMARK(CsRpt_GetLocalRptList)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_GroupsWithSampleFlags)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(CsRpt_GetCsDataQvs_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ReadWorkbook_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

// The order matters: the environment variables come first, then the registration of both
// libraries, the files in the home directory and the first call to the server. load can only work
// once that call has made the tables.
int main(int argc, char** argv) {
    // The process id keeps runs that go on at the same time in separate directories.
    g_root = std::filesystem::temp_directory_path() / ("tallyra-consolidation-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_root / "home");
    ::setenv("TALLYRA_REGISTRY", (g_root / "registry").c_str(), 1);
    ::setenv("TALLYRA_HOME", (g_root / "home").c_str(), 1);
    // Both libraries have to be registered before Object::create is asked for one of their classes
    // by name.
    register_server(TALLYRA_COMPONENT_PATH);
    register_server(TALLYRA_HOST_PATH);
    frame::create_system_database(g_root / "home" / "RptSysInfo.mdb");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server is first called. The user named here is the one the call below passes.
    std::ofstream(g_root / "home" / "host.json")
        << R"({"user":"admin","properties":"User=admin;Language=CHS","users":{"admin":{"rights":["All"]}}})";
    // The record type comes from the library's own description, which spares the benchmark a
    // second definition of the record.
    for (const auto& r : load_type_library(TALLYRA_COMPONENT_PATH).records)
        if (r->name() == u"TRptGroup") g_group_type = r;
    // The server makes its tables on first use.
    Object::create(u"NuvCSSystem.CurrencyInfo").call(u"GetNameList", u"User=admin", u"", u"");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the server's file, the system database and the registry together, once the
    // benchmarks are over.
    std::filesystem::remove_all(g_root);
}
