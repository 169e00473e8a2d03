// The console's API against the same members called directly from C++, serialising included: the
// company list of 20,000 companies and a page of a register of 100,000 reports. The console is a
// tallyra serve of its own on a free port, asked over loopback HTTP by a client that keeps its
// connection, as a browser does; times are wall-clock (the work is done in the server's process).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "tallyra/client.hpp"

using namespace tallyra;
using nlohmann::json;

namespace {

constexpr int kCompanies = 20000;
constexpr int kReports = 100000;

std::filesystem::path g_root;
pid_t g_server = -1;
std::string g_cookie;
int g_port = 0;

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) throw std::runtime_error(error ? error : "sql");
}

void prepare() {
    g_root = std::filesystem::temp_directory_path() / ("tallyra-console-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_root);
    setenv("TALLYRA_REGISTRY", (g_root / "registry").c_str(), 1);
    setenv("TALLYRA_HOME", (g_root / "home").c_str(), 1);
    setenv("TALLYRA_MESSAGE_LOG", (g_root / "messages.log").c_str(), 1);
    std::string init = std::string("'") + TALLYRA_CLI_PATH + "' init --user admin >/dev/null";
    if (std::system(init.c_str()) != 0) throw std::runtime_error("tallyra init failed");
    sqlite3* db;
    sqlite3_open((g_root / "home" / "RptSysInfo.mdb").c_str(), &db);
    sql(db, "BEGIN");
    sqlite3_stmt *company, *report;
    sqlite3_prepare_v2(db,
                       "INSERT INTO rtCompany (FCompanyID, FName, FName_folded, FNumber, FLevel, FMotherID) "
                       "VALUES (?1, ?2, lower(?2), ?3, ?4, ?5)",
                       -1, &company, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO rtReport (FRptName, FRptName_folded, FRptPath, FOwner, FPwdID, FSuperPwdID, "
                       "FPermissions) VALUES (?1, lower(?1), ?2, '', 0, 0, 536870912)",
                       -1, &report, nullptr);
    for (int i = 1; i <= kCompanies; ++i) {
        std::string name = "Company " + std::to_string(i), number = "C" + std::to_string(i);
        bool root = i <= 100;
        sqlite3_bind_int(company, 1, i);
        sqlite3_bind_text(company, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(company, 3, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(company, 4, root ? 1 : 2);
        sqlite3_bind_int(company, 5, root ? 0 : 1 + i % 100);
        sqlite3_step(company);
        sqlite3_reset(company);
    }
    for (int i = 1; i <= kReports; ++i) {
        std::string name = "Report " + std::to_string(i), path = "/data/r" + std::to_string(i) + ".xls";
        sqlite3_bind_text(report, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(report, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(report);
        sqlite3_reset(report);
    }
    sqlite3_finalize(company);
    sqlite3_finalize(report);
    sql(db, "COMMIT");
    sqlite3_close(db);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    g_server = fork();
    if (g_server == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(TALLYRA_CLI_PATH, TALLYRA_CLI_PATH, "serve", "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    char line[512] = {};
    if (!fgets(line, sizeof line, from)) throw std::runtime_error("tallyra serve printed nothing");
    std::smatch m;
    std::string text = line;
    if (!std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/login\?key=\w+))")))
        throw std::runtime_error("tallyra serve printed " + text);
    g_port = std::stoi(m[1]);
    httplib::Client c("127.0.0.1", g_port);
    auto res = c.Get(m[2].str());
    if (!res || res->status != 303) throw std::runtime_error("no session");
    std::string cookie = res->get_header_value("Set-Cookie");
    g_cookie = cookie.substr(0, cookie.find(';'));
}

void finish() {
    if (g_server > 0) {
        kill(g_server, SIGINT);
        waitpid(g_server, nullptr, 0);
    }
    std::filesystem::remove_all(g_root);
}

// The same JSON the API gives, made from the same member's answer.
std::string company_json() {
    Object co = Object::create(u"Tallyra.QVCompany");
    Variant list = co.call(u"GetList");
    json rows = json::array();
    const Array& a = list.array();
    for (int32_t r = a.lbound(1); r <= a.ubound(1); ++r)
        rows.push_back({to_long(a.get({r, 4})), to_utf8(to_text(a.get({r, 1}))), to_utf8(to_text(a.get({r, 2}))),
                        to_long(a.get({r, 3})), to_long(a.get({r, 5}))});
    return json{{"columns", {"id", "name", "number", "level", "parent"}}, {"rows", rows}}.dump();
}

std::string report_page_json() {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    json rows = json::array();
    int32_t total = to_long(rpts.get(u"Count"));
    for (int32_t i = 1; i <= total && i <= 200; ++i) {
        Object rpt(rpts.get(u"Item", i));
        Variant name = rpt.get(u"Name");
        rows.push_back({{"name", to_utf8(to_text(name))},
                        {"path", to_utf8(to_text(rpt.get(u"Path")))},
                        {"owner", to_utf8(to_text(rpt.get(u"Owner")))},
                        {"permissions", to_long(rpts.call(u"GetRptPerm", name))},
                        {"has_manager_password", !to_text(rpts.call(u"GetRptManagerPW", name)).empty()},
                        {"has_super_password", !to_text(rpts.call(u"GetRptSuperPW", name)).empty()},
                        {"super_password_flag", to_bool(rpts.call(u"HasSPwd", name))}});
    }
    return json{{"total", total}, {"rows", rows}}.dump();
}

void Direct_CompanyList(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(company_json());
}
BENCHMARK(Direct_CompanyList)->Unit(benchmark::kMillisecond)->UseRealTime();

void Direct_ReportPage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(report_page_json());
}
BENCHMARK(Direct_ReportPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void console_get(benchmark::State& state, const char* path, size_t at_least) {
    httplib::Client c("127.0.0.1", g_port);
    c.set_keep_alive(true);
    c.set_read_timeout(60);
    for (auto _ : state) {
        auto res = c.Get(path, {{"Cookie", g_cookie}});
        if (!res || res->status != 200 || res->body.size() < at_least) {
            state.SkipWithError("the console did not answer");
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
}

void Console_CompanyList(benchmark::State& state) {
    console_get(state, "/api/companies", kCompanies * 20);
}
BENCHMARK(Console_CompanyList)->Unit(benchmark::kMillisecond)->UseRealTime();

void Console_ReportPage(benchmark::State& state) {
    console_get(state, "/api/reports?limit=200", 200 * 50);
}
BENCHMARK(Console_ReportPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        prepare();
    } catch (const std::exception& e) {
        fprintf(stderr, "console_bench: %s\n", e.what());
        finish();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    finish();
    return 0;
}
