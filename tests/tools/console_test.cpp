// tallyra serve over plain HTTP, as a browser and as another page would reach it: the session, the
// token and the origin a change needs, the host user's rights, bounds and a clean stop. Each test
// starts its own server on a free port and stops it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

// Drives the built command-line program as a child process and checks what its serve command
// answers over HTTP. A test's temp dir holds the home and both registries, so what run_cli writes
// is what a Console serves, and run_cli can later confirm from a separate process what was or was
// not stored. The order is fixed: SetUp makes the user, Console starts the server and reads
// address and secret from its first line, login turns the secret into a cookie, and post uses that
// cookie to fetch the token a change needs.
extern char** environ;

namespace {

using nlohmann::json;

// Runs one command to its end and returns stdout and stderr together; the exit status is dropped,
// so callers judge by the text. args goes to the shell as it stands, so a caller quotes its own
// values, as the test with the <img> name does.
std::string run_cli(const tallyra::test::TempDir& dir, const std::string& args) {
    std::string cmd = "TALLYRA_MACHINE_REGISTRY='" + (dir.path() / "machine-registry").string() + "' TALLYRA_REGISTRY='" +
                      (dir.path() / "registry").string() + "' '" TALLYRA_CLI_PATH "' --home '" +
                      (dir.path() / "home").string() + "' " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// A running tallyra serve: its address and secret, read from what it prints.
class Console {
  public:
    // Returns only when the child has printed a line or closed its output. A server that refuses
    // to start does not throw here: port_ stays 0, started() is false and first_line() holds the
    // reason, which is why tests assert started() with that text.
    Console(const tallyra::test::TempDir& dir, std::vector<std::string> extra = {}, std::string path = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        // Port 0 lets the system pick a free port; the real one is known only from the line the
        // server prints.
        std::vector<std::string> argv = {TALLYRA_CLI_PATH, "--home", (dir.path() / "home").string(), "serve",
                                         "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // posix_spawn wants char pointers ended by a null. These point into the strings of argv,
        // so argv must not grow or change from here on.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::string registry = "TALLYRA_REGISTRY=" + (dir.path() / "registry").string();
        std::string machine = "TALLYRA_MACHINE_REGISTRY=" + (dir.path() / "machine-registry").string();
        // Holds borrowed pointers into environ and into the local strings above, which must live
        // until posix_spawn returns.
        std::vector<char*> env;
        std::string path_setting = "PATH=" + path;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            // The inherited PATH is dropped only when the caller gives another; otherwise the
            // child keeps the test's own.
            if (v.rfind("TALLYRA_REGISTRY=", 0) == 0 || (!path.empty() && v.rfind("PATH=", 0) == 0)) continue;
            env.push_back(*e);
        }
        env.push_back(registry.data());
        env.push_back(machine.data());
        if (!path.empty()) env.push_back(path_setting.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both output streams go to the pipe, so a refusal written to stderr is caught as the
        // first line too.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn takes args[0] as a path and does not search PATH, so a replaced PATH cannot
        // change which program is started.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or reading to the end of the output in
        // interrupt() would never finish.
        close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[512];
        if (fgets(line, sizeof line, output_)) first_line_ = line;
        auto at = first_line_.find("http://");
        if (at == std::string::npos) return;  // it refused to start: first_line_ says why
        std::string url = first_line_.substr(at);
        url.erase(url.find_last_not_of("\r\n") + 1);
        base_ = url.substr(0, url.find("/login"));
        secret_ = url.substr(url.find("key=") + 4);
        // The last colon is the one before the port; the first belongs to http:.
        port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
    }
    // Ends and reaps the child unless interrupt() has done so. After a wait the pid may belong to
    // another process, so stopped_ keeps it from being signalled again.
    ~Console() {
        if (pid_ > 0 && !stopped_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
    }
    // Stops it as Ctrl-C does; answers its exit status and what it printed last.
    std::pair<int, std::string> interrupt() {
        kill(pid_, SIGINT);
        // The output is read to its end before the wait, so a child with much left to print cannot
        // block on a full pipe while the test waits for it.
        std::string rest;
        char line[512];
        while (fgets(line, sizeof line, output_)) rest += line;
        int status = 0;
        waitpid(pid_, &status, 0);
        stopped_ = true;
        // A server killed by the signal instead of handling it gives -1, so a test expecting 0
        // tells a clean stop from a mere death.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rest};
    }
    int exit_status() {
        int status = 0;
        waitpid(pid_, &status, 0);
        stopped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A new client for each call: no connection or header carries over, so a request holds just
    // the cookie and token its test gives it.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30);
        return c;
    }
    // A session as a browser gets one: the secret brought once, the cookie kept.
    std::string login() const {
        // The client does not follow redirects unless told to, so the 303 and its cookie are seen
        // here. On failure the answer is an empty string, not an exception.
        auto res = client().Get("/login?key=" + secret_);
        if (!res || res->status != 303) return {};
        std::string cookie = res->get_header_value("Set-Cookie");
        // Cuts the attributes: "a=b; HttpOnly" becomes "a=b", the form a Cookie header takes.
        return cookie.substr(0, cookie.find(';'));
    }
    const std::string& first_line() const { return first_line_; }
    const std::string& base() const { return base_; }
    const std::string& secret() const { return secret_; }
    bool started() const { return port_ > 0; }

  private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::string first_line_, base_, secret_;
    int port_ = 0;
    bool stopped_ = false;
};

class Serve : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running against a home without its user.
    void SetUp() override { ASSERT_NE(run_cli(dir, "init --user admin").find("admin"), std::string::npos); }
    // A GET or POST inside the session; the token is the session's unless another is given.
    httplib::Result get(const Console& c, const std::string& cookie, const std::string& path) {
        return c.client().Get(path, {{"Cookie", cookie}});
    }
    // Asks the server each time and gives an empty string when the cookie opens no session.
    std::string token(const Console& c, const std::string& cookie) {
        auto res = get(c, cookie, "/api/session");
        return res && res->status == 200 ? json::parse(res->body)["token"].get<std::string>() : "";
    }
    // The extra headers are added beside the cookie. Unless they hold a token, each post first
    // makes a GET for the session's own.
    httplib::Result post(const Console& c, const std::string& cookie, const std::string& path, const json& body,
                         httplib::Headers extra = {}) {
        httplib::Headers h = {{"Cookie", cookie}};
        h.insert(extra.begin(), extra.end());
        if (!h.count("X-Tallyra-Token")) h.emplace("X-Tallyra-Token", token(c, cookie));
        return c.client().Post(path, h, body.dump(), "application/json");
    }
    tallyra::test::TempDir dir;
};

TEST_F(Serve, NothingIsAnsweredWithoutTheSessionTheSecretGives) {
    Console c(dir);
    ASSERT_TRUE(c.started()) << c.first_line();
    // A page and a script file are tried along with the API paths, so the session guards more than
    // data.
    for (const char* path : {"/api/companies", "/api/reports", "/api/session", "/reports", "/app.js"}) {
        auto res = c.client().Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << path;
    }
    // The key ends in the true secret, so matching only a part of it would not be enough.
    EXPECT_EQ(c.client().Get("/login?key=wrong" + c.secret())->status, 401);
    EXPECT_EQ(c.client().Get("/login")->status, 401);
    EXPECT_EQ(get(c, "tallyra_console=forged", "/api/companies")->status, 401);
    auto login = c.client().Get("/login?key=" + c.secret());
    ASSERT_EQ(login->status, 303);
    std::string cookie = login->get_header_value("Set-Cookie");
    // HttpOnly keeps scripts from reading the cookie; SameSite=Strict keeps the browser from
    // sending it with requests that start on other sites.
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    auto page = get(c, cookie.substr(0, cookie.find(';')), "/companies");
    ASSERT_EQ(page->status, 200);
    std::string policy = page->get_header_value("Content-Security-Policy");
    // Under this policy the browser runs only script files from the console's own origin, so an
    // inline script would be blocked; the page must therefore hold none.
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);  // no inline script in the page
    // A name the browser would reach through another host name (a rebinding) is refused.
    EXPECT_EQ(c.client().Get("/api/companies", {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Host", "evil.example"}})->status, 403);
}

// The refused posts carry a valid cookie and a body that would be accepted, so each 403 comes from
// the token or the origin alone. The same body goes through at the end.
TEST_F(Serve, AChangeNeedsTheTokenAndTheConsolesOwnOrigin) {
    Console c(dir);
    ASSERT_TRUE(c.started()) << c.first_line();
    std::string cookie = c.login();
    json add = {{"name", "North"}};
    EXPECT_EQ(post(c, cookie, "/api/companies/add", add, {{"X-Tallyra-Token", "0"}})->status, 403);
    // Sent without post(), which would fill in the missing token.
    EXPECT_EQ(c.client().Post("/api/companies/add", {{"Cookie", cookie}}, add.dump(), "application/json")->status, 403);
    // A page of another origin: another port of this host, and a sandboxed page's origin.
    std::string port = c.base().substr(c.base().rfind(':') + 1);
    std::string other_port = c.base().substr(0, c.base().rfind(':') + 1) + std::to_string(std::stoi(port) + 1);
    EXPECT_EQ(post(c, cookie, "/api/companies/add", add, {{"Origin", other_port}})->status, 403);
    EXPECT_EQ(post(c, cookie, "/api/companies/add", add, {{"Origin", "null"}})->status, 403);
    // No Origin is sent here; this header alone is enough for the refusal.
    EXPECT_EQ(post(c, cookie, "/api/companies/add", add, {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
    // Another session's token is not this one's.
    std::string other = c.login();
    // Both sessions are open at once, so the token is a real one, only tied to the other cookie.
    EXPECT_EQ(post(c, cookie, "/api/companies/add", add, {{"X-Tallyra-Token", token(c, other)}})->status, 403);
    // Read by a separate process from the same home, this shows that none of the refused posts
    // stored anything.
    EXPECT_EQ(run_cli(dir, "companies list"), "No companies.\n");
    auto ok = post(c, cookie, "/api/companies/add", add, {{"Origin", c.base()}});
    ASSERT_EQ(ok->status, 200) << ok->body;
    EXPECT_NE(run_cli(dir, "companies list").find("North"), std::string::npos);
}

TEST_F(Serve, AChangeNeedsTheHostUsersRightAndTheClassesRefusalsAreShown) {
    // A host user who holds no right: reading works, changing is refused and nothing changes.
    run_cli(dir, "companies add North");
    json host;
    std::ifstream(dir.path() / "home" / "host.json") >> host;
    host["users"]["admin"]["rights"] = json::array();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts.
    std::ofstream(dir.path() / "home" / "host.json") << host.dump();
    {
        // The inner block ends this server before the rights are put back, so the next one starts
        // on the changed host.json.
        Console c(dir);
        ASSERT_TRUE(c.started()) << c.first_line();
        std::string cookie = c.login();
        EXPECT_EQ(json::parse(get(c, cookie, "/api/session")->body)["manager"], false);
        EXPECT_EQ(get(c, cookie, "/api/companies")->status, 200);
        for (auto [path, body] : {std::pair("/api/companies/add", json{{"name", "South"}}),
                                  std::pair("/api/companies/remove", json{{"id", 1}}),
                                  std::pair("/api/reports/add", json{{"name", "R"}, {"path", "/r.xls"}})}) {
            auto res = post(c, cookie, path, body);
            EXPECT_EQ(res->status, 403) << path;
            // The word in the message tells this 403 from one for a bad token or origin, which
            // would have the same status.
            EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find("right"), std::string::npos);
        }
        EXPECT_EQ(run_cli(dir, "companies list").find("South"), std::string::npos);
        EXPECT_NE(run_cli(dir, "companies list").find("North"), std::string::npos);
        EXPECT_EQ(run_cli(dir, "reports list"), "No reports are registered.\n");
    }
    host["users"]["admin"]["rights"] = json::array({"All"});
    std::ofstream(dir.path() / "home" / "host.json") << host.dump();
    Console c(dir);
    std::string cookie = c.login();
    // What a class refuses comes back with its number and message, and nothing is stored.
    ASSERT_EQ(post(c, cookie, "/api/reports/add", {{"name", "R"}, {"path", "/r.xls"}})->status, 200);
    ASSERT_EQ(post(c, cookie, "/api/reports/add", {{"name", "S"}, {"path", "/s.xls"}})->status, 200);
    // S is taken and the new name is s, so names that differ only in case clash; the add of r
    // beside R below is refused likewise.
    auto taken = post(c, cookie, "/api/reports/rename", {{"name", "R"}, {"new_name", "s"}});
    EXPECT_EQ(taken->status, 409) << taken->body;
    EXPECT_EQ(post(c, cookie, "/api/reports/add", {{"name", "r"}, {"path", "/x.xls"}})->status, 409);
    EXPECT_NE(run_cli(dir, "reports list").find("/r.xls"), std::string::npos);
    auto unknown = post(c, cookie, "/api/companies/move", {{"id", 999}, {"parent", 0}});
    EXPECT_EQ(unknown->status, 404);
    // The field is there but holds a number, which is a bad request (400), not a conflict (409) or
    // an unknown id (404).
    auto bad = post(c, cookie, "/api/companies/add", {{"name", 5}});
    EXPECT_EQ(bad->status, 400);
    // The body parses as JSON but is an array where the call needs an object with fields.
    auto not_json = c.client().Post("/api/companies/add", {{"Cookie", cookie}, {"X-Tallyra-Token", token(c, cookie)}}, "[1]",
                                    "application/json");
    EXPECT_EQ(not_json->status, 400);
}

TEST_F(Serve, NamesComeBackAsTheirCharactersAndPasswordsOnlyWhenAsked) {
    const std::string hostile = "<img src=x onerror=alert(1)>";
    run_cli(dir, "companies add '" + hostile + "'");
    run_cli(dir, "reports add Budget /b.xls --manager-password s3cret");
    Console c(dir);
    std::string cookie = c.login();
    auto companies = json::parse(get(c, cookie, "/api/companies")->body);
    // The name comes back unescaped, exactly as stored; the JSON content type checked below keeps
    // a browser from reading it as markup.
    EXPECT_EQ(companies["rows"][0][1], hostile);
    auto res = get(c, cookie, "/api/reports");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // The whole raw body is searched, so the password would be found under any field name; only
    // the flag checked next tells that there is one.
    EXPECT_EQ(res->body.find("s3cret"), std::string::npos);
    EXPECT_EQ(json::parse(res->body)["rows"][0]["has_manager_password"], true);
    auto shown = post(c, cookie, "/api/reports/password", {{"name", "Budget"}});
    EXPECT_EQ(json::parse(shown->body)["password"], "s3cret");
    EXPECT_EQ(c.client().Get("/api/reports/password", {{"Cookie", cookie}})->status, 404);  // never by GET
}

TEST_F(Serve, TheConsolidationServerAndTheRightsWordAreReadThroughTheClasses) {
    run_cli(dir, "server add-group M01 Monthly --cycle month");
    run_cli(dir, "server add-currency RMB Renminbi");
    Console c(dir);
    std::string cookie = c.login();
    auto cs = json::parse(get(c, cookie, "/api/consolidation")->body);
    ASSERT_EQ(cs["groups"].size(), 1u);
    EXPECT_EQ(cs["groups"][0]["sRptGroupNum"], "M01");
    EXPECT_EQ(cs["currencies"][0]["number"], "RMB");
    EXPECT_EQ(json::parse(get(c, cookie, "/api/consolidation/deleted")->body), json::array());
    // Every bit of the rights word has its box, the manager's (the sign bit) too.
    auto rights = json::parse(get(c, cookie, "/api/reports")->body)["rights"];
    bool manager = false;
    // The sign bit alone is INT32_MIN as a signed 32-bit number, so the value is compared as a
    // negative one.
    for (const auto& r : rights) manager = manager || r["value"] == INT32_MIN;
    EXPECT_TRUE(manager) << rights.dump();
    // INT32_MIN | 256 is -2147483392. It must pass through the request, the store and the command
    // line's JSON without losing its sign or its low bit.
    ASSERT_EQ(post(c, cookie, "/api/reports/add", {{"name", "R"}, {"path", "/r"}, {"permissions", INT32_MIN | 256}})->status, 200);
    auto listed = json::parse(run_cli(dir, "--json reports list"));
    EXPECT_EQ(listed[0]["permissions"], INT32_MIN | 256);
}

TEST_F(Serve, AFloodOfClientsIsServedAndTheServerGoesOn) {
    Console c(dir);
    ASSERT_TRUE(c.started()) << c.first_line();
    std::string cookie = c.login();
    // Atomic because 64 threads count into them. refused takes both other statuses and requests
    // that got no answer at all.
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i)
        clients.emplace_back([&] {
            // One client for each thread, used for its five requests in turn.
            auto client = c.client();
            for (int k = 0; k < 5; ++k) {
                auto res = client.Get("/api/companies", {{"Cookie", cookie}});
                (res && res->status == 200 ? answered : refused)++;
            }
        });
    for (auto& t : clients) t.join();
    // Turning some clients away under load is allowed, so only one success is required; the sum
    // shows that all 64 x 5 = 320 requests came to an end.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(answered + refused, 320);
    EXPECT_EQ(get(c, cookie, "/api/session")->status, 200);
    EXPECT_EQ(c.interrupt().first, 0);
}

TEST_F(Serve, OpenHandsTheAddressToTheDesktopsOpener) {
    // An opener of the test's own, first in the PATH: it notes the address it was given.
    auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    auto noted = dir.path() / "opened.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" > '" << noted.string() << "'\n";
    // The execute bit is needed for the script to be run as a program.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The test's folder stands before the inherited PATH, so this xdg-open is found ahead of an
    // installed one.
    Console c(dir, {"--open"}, bin.string() + ":" + std::getenv("PATH"));
    ASSERT_TRUE(c.started()) << c.first_line();
    std::string opened;
    // The opener runs as a process of its own and may finish after the first line is printed, so
    // the file is polled for up to 100 x 50 ms, about 5 seconds. The shell creates it before echo
    // writes, so an empty line means try again.
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(noted);
        std::getline(in, opened);
        if (opened.empty()) usleep(50000);
    }
    EXPECT_EQ(opened, c.base() + "/login?key=" + c.secret());
    EXPECT_EQ(c.interrupt().first, 0);
}

// run_cli waits for the command to end, so these calls return only because each address is refused
// at the start; a server that did start would hold the test here.
TEST_F(Serve, AnAddressOtherThanLoopbackNeedsTLS) {
    tallyra::test::TempDir other;
    std::string out = run_cli(dir, "serve --listen 0.0.0.0:0");
    EXPECT_NE(out.find("needs TLS"), std::string::npos) << out;
    // One of the two options without the other is refused with a message about the pair, not about
    // the file that does not exist.
    out = run_cli(dir, "serve --listen 0.0.0.0:0 --tls-cert /nonexistent.pem");
    EXPECT_NE(out.find("both --tls-cert and --tls-key"), std::string::npos) << out;
    // A port has 16 bits, so 65535 is the highest and 99999 is out of range.
    out = run_cli(dir, "serve --listen 127.0.0.1:99999");
    EXPECT_NE(out.find("port"), std::string::npos) << out;
}

TEST_F(Serve, UploadsAreBoundedSlowAndVanishingClientsAreSurvivedAndCtrlCStopsIt) {
    Console c(dir);
    ASSERT_TRUE(c.started()) << c.first_line();
    std::string cookie = c.login();
    // 17 x 2^20 bytes, 17,825,792 in all.
    std::string huge(17u << 20, 'x');
    auto res = c.client().Post("/api/templates/upload?name=Big", {{"Cookie", cookie}, {"X-Tallyra-Token", token(c, cookie)}},
                               huge, "application/octet-stream");
    // The server may answer 413 or cut the connection while the body is still being sent, which
    // leaves no response; both count as a refusal.
    EXPECT_TRUE(!res || res->status == 413);
    // A client that sends half a request and goes, and one that sends nothing for a while.
    for (int i = 0; i < 20; ++i) {
        httplib::Client raw("127.0.0.1", std::stoi(c.base().substr(c.base().rfind(':') + 1)));
        raw.set_connection_timeout(1);
        // 0 seconds and 200,000 microseconds: each client gives up after 0.2 seconds without an
        // answer.
        raw.set_read_timeout(0, 200000);
        // The header promises 1000 bytes and the body brings one, so the server is left waiting
        // for the rest when the client goes. The result is ignored; what counts is that the next
        // request is answered.
        raw.Post("/api/companies/add", {{"Cookie", cookie}, {"Content-Length", "1000"}}, "{", "application/json");
    }
    EXPECT_EQ(get(c, cookie, "/api/companies")->status, 200);
    // Comes after the broken requests, so it also shows that they do not keep the server from
    // stopping with status 0.
    auto [status, rest] = c.interrupt();
    EXPECT_EQ(status, 0);
    EXPECT_NE(rest.find("stopped"), std::string::npos) << rest;
}

}  // namespace
