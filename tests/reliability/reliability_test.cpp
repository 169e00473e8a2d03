// Many client processes writing at once, and writers killed at random moments: nothing an
// acknowledged call wrote is lost, no call fails for want of waiting, and the database stays
// sound. Each writer is a workstation: a process with a home of its own whose setting names the
// one shared system database, a file or (TALLYRA_TEST_DATABASE) a server database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/home.hpp"

using namespace tallyra;

namespace {

// A writer process with its standard output on a pipe.
struct Writer {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;

    Writer(const std::filesystem::path& home, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::setenv("TALLYRA_HOME", home.c_str(), 1);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(RELIABILITY_WRITER_PATH)};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~Writer() {
        if (out >= 0) ::close(out);
    }
    // Reads what is there now (or everything up to the end when blocking).
    void drain(bool until_end) {
        if (!until_end) ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0) buffer.append(buf, static_cast<size_t>(n));
    }
    int wait() {
        drain(true);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The whole lines written, by kind.
    std::map<char, std::vector<std::string>> acks() const {
        std::map<char, std::vector<std::string>> out;
        std::istringstream in(buffer);
        std::string line;
        while (std::getline(in, line))
            if (!in.eof() && line.size() > 2) out[line[0]].push_back(line.substr(2));
        return out;
    }
};

// A workstation's home: the host's configuration and a setting naming the shared database.
std::filesystem::path workstation(const test::TestHome& home, int k) {
    std::filesystem::path ws = home.root() / ("workstation-" + std::to_string(k));
    std::filesystem::create_directories(ws);
    std::filesystem::copy_file(home.home() / "host.json", ws / "host.json");
    std::ofstream(ws / kServerDatabaseFile)
        << (test::on_server() ? home.connection() : home.database().string()) << '\n';
    return ws;
}

std::string one(const test::TestHome& home, const std::string& sql) {
    auto rows = home.query(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// The engine's own check of a file; a server checks its own pages.
void expect_sound(const test::TestHome& home) {
    if (!test::on_server()) {
        EXPECT_EQ(one(home, "PRAGMA integrity_check"), "ok");
    }
}

// Every report points at password rows that exist, and every password row has its report.
void expect_passwords_consistent(const test::TestHome& home) {
    EXPECT_EQ(one(home,
                  "SELECT count(*) FROM rtReport r WHERE (r.FPwdID <> 0 AND NOT EXISTS (SELECT 1 FROM rtPWD "
                  "p WHERE p.FPwdID = r.FPwdID)) OR (r.FSuperPwdID <> 0 AND NOT EXISTS (SELECT 1 FROM "
                  "rtPWD p WHERE p.FPwdID = r.FSuperPwdID))"),
              "0");
    EXPECT_EQ(one(home,
                  "SELECT count(*) FROM rtPWD p WHERE NOT EXISTS (SELECT 1 FROM rtReport r WHERE "
                  "r.FPwdID = p.FPwdID OR r.FSuperPwdID = p.FPwdID)"),
              "0");
}

TEST(Reliability, ManyProcessesWriteAtOnceAndNoCallFails) {
    constexpr int kProcesses = 8, kEach = 200;
    test::TestHome home;
    std::vector<std::unique_ptr<Writer>> writers;
    for (int p = 0; p < kProcesses; ++p)
        writers.push_back(std::make_unique<Writer>(
            workstation(home, p),
            std::vector<std::string>{"batch", std::to_string(p), std::to_string(kEach)}));
    for (auto& w : writers) {
        EXPECT_EQ(w->wait(), 0);
        auto acks = w->acks();
        EXPECT_EQ(acks['A'].size(), static_cast<size_t>(kEach));
        EXPECT_EQ(acks['C'].size(), static_cast<size_t>(kEach));
    }
    expect_sound(home);
    EXPECT_EQ(one(home, "SELECT count(*) FROM rtReport"), std::to_string(kProcesses * kEach));
    EXPECT_EQ(one(home, "SELECT count(*) FROM rtTarget"), std::to_string(kProcesses * kEach));
    EXPECT_EQ(one(home, "SELECT count(*) FROM rtPWD"), std::to_string(2 * kProcesses * kEach));
    expect_passwords_consistent(home);
    // Each report reads back its own passwords, the changed one included.
    Object rpts = Object::create(u"Tallyra.QVRpts");
    int wrong = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i) {
            std::string name = "P" + std::to_string(p) + "-R" + std::to_string(i);
            Text n = from_utf8(name);
            wrong += rpts.call(u"GetRptManagerPW", n) != Variant(from_utf8("c-" + name));
            wrong += rpts.call(u"GetRptSuperPW", n) != Variant(from_utf8("s-" + name));
        }
    EXPECT_EQ(wrong, 0);
}

// Workstations adding the same names at the same moment: for each name one succeeds and every other
// gets the duplicate-name error, and the name is stored once.
TEST(Reliability, TheSameNameAddedAtOnceIsAddedOnceAndRefusedElsewhere) {
    constexpr int kProcesses = 6, kNames = 150;
    test::TestHome home;
    std::vector<std::unique_ptr<Writer>> writers;
    std::filesystem::path go = home.root() / "go";
    for (int p = 0; p < kProcesses; ++p)
        writers.push_back(std::make_unique<Writer>(
            workstation(home, p),
            std::vector<std::string>{"same", std::to_string(p), std::to_string(kNames), go.string()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them connected
    std::ofstream{go};
    std::map<std::string, int> added, refused;
    for (auto& w : writers) {
        EXPECT_EQ(w->wait(), 0);
        auto acks = w->acks();
        for (auto& name : acks['A']) ++added[name];
        for (auto& name : acks['D']) ++refused[name];
    }
    for (int i = 0; i < kNames; ++i) {
        std::string name = "Shared-" + std::to_string(i);
        EXPECT_EQ(added[name], 1) << name;
        EXPECT_EQ(refused[name], kProcesses - 1) << name;
    }
    EXPECT_EQ(one(home, "SELECT count(*) FROM rtReport"), std::to_string(kNames));
    expect_sound(home);
}

TEST(Reliability, WritersKilledAtRandomMomentsLoseNothingAcknowledged) {
    constexpr int kKills = 40;
    test::TestHome home;
    std::filesystem::path ws = workstation(home, 0);
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay_ms(5, 120);
    std::map<std::string, bool> acknowledged;  // report name -> its password change was acknowledged
    for (int k = 0; k < kKills; ++k) {
        Writer w(ws, {"loop", std::to_string(1000 + k)});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(w.pid, SIGKILL);
        w.wait();
        auto acks = w.acks();
        for (auto& name : acks['A']) acknowledged[name] = false;
        for (auto& name : acks['C']) acknowledged[name] = true;
    }
    expect_sound(home);
    expect_passwords_consistent(home);
    Object rpts = Object::create(u"Tallyra.QVRpts");
    int lost = 0, wrong = 0;
    for (auto& [name, changed] : acknowledged) {
        Text n = from_utf8(name);
        if (rpts.call(u"Exist", n) != Variant(true)) {
            ++lost;
            continue;
        }
        Variant pw = rpts.call(u"GetRptManagerPW", n);
        // A change in flight at the kill may or may not have landed; an acknowledged one has.
        bool ok =
            pw == Variant(from_utf8("c-" + name)) || (!changed && pw == Variant(from_utf8("m-" + name)));
        wrong += !ok;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wrong, 0);
    RecordProperty("kills", kKills);
    RecordProperty("acknowledged_reports", static_cast<int>(acknowledged.size()));
}

}  // namespace
