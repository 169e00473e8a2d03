// Many client processes writing at once, and writers killed at random moments: nothing an
// acknowledged call wrote is lost, no call fails for want of waiting, and the file stays sound.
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

    Writer(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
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

// Rows read by another connection, as a separate program would.
std::vector<std::vector<std::string>> query(const std::filesystem::path& db, const char* sql) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt* s = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row.emplace_back(t ? t : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return rows;
}

std::string one(const std::filesystem::path& db, const char* sql) {
    auto rows = query(db, sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// Every report points at password rows that exist, and every password row has its report.
void expect_passwords_consistent(const std::filesystem::path& db) {
    EXPECT_EQ(one(db,
                  "SELECT count(*) FROM rtReport r WHERE (r.FPwdID <> 0 AND NOT EXISTS (SELECT 1 FROM rtPWD "
                  "p WHERE p.FPwdID = r.FPwdID)) OR (r.FSuperPwdID <> 0 AND NOT EXISTS (SELECT 1 FROM "
                  "rtPWD p WHERE p.FPwdID = r.FSuperPwdID))"),
              "0");
    EXPECT_EQ(one(db,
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
            std::vector<std::string>{"batch", std::to_string(p), std::to_string(kEach)}));
    for (auto& w : writers) {
        EXPECT_EQ(w->wait(), 0);
        auto acks = w->acks();
        EXPECT_EQ(acks['A'].size(), static_cast<size_t>(kEach));
        EXPECT_EQ(acks['C'].size(), static_cast<size_t>(kEach));
    }
    auto db = home.database();
    EXPECT_EQ(one(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(db, "SELECT count(*) FROM rtReport"), std::to_string(kProcesses * kEach));
    EXPECT_EQ(one(db, "SELECT count(*) FROM rtTarget"), std::to_string(kProcesses * kEach));
    EXPECT_EQ(one(db, "SELECT count(*) FROM rtPWD"), std::to_string(2 * kProcesses * kEach));
    expect_passwords_consistent(db);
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

TEST(Reliability, WritersKilledAtRandomMomentsLoseNothingAcknowledged) {
    constexpr int kKills = 40;
    test::TestHome home;
    auto db = home.database();
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay_ms(5, 120);
    std::map<std::string, bool> acknowledged;  // report name -> its password change was acknowledged
    for (int k = 0; k < kKills; ++k) {
        Writer w({"loop", std::to_string(1000 + k)});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(w.pid, SIGKILL);
        w.wait();
        auto acks = w.acks();
        for (auto& name : acks['A']) acknowledged[name] = false;
        for (auto& name : acks['C']) acknowledged[name] = true;
    }
    EXPECT_EQ(one(db, "PRAGMA integrity_check"), "ok");
    expect_passwords_consistent(db);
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
