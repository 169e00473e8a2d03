// The shared session's life as objects come and go: release order, threads, process exit and a
// database file replaced under a running process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// Runs body in a child process and answers its exit status (or 128 + the signal that ended it).
template <class F>
int in_child(F&& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SessionLifetime, ObjectsHeldInStaticsAreReleasedSafelyAtExit) {
    test::TestHome home;
    int status = in_child([] {
        // Destroyed after the thread's own storage, as a client's static object is.
        static Object rpts = Object::create(u"Tallyra.QVRpts");
        static Object target = Object::create(u"Tallyra.QVTarget");
        rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"pw");
        target.call(u"Add", u"Sales", int32_t{1}, u"", u"");
    });
    EXPECT_EQ(status, 0);
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u"pw"));
}

TEST(SessionLifetime, ObjectsOutlivingTheirThreadAreReleasedSafely) {
    test::TestHome home;
    Object rpts, target;
    std::thread([&] {
        rpts = Object::create(u"Tallyra.QVRpts");
        target = Object::create(u"Tallyra.QVTarget");
        rpts.call(u"Add", u"Budget", u"/a.xls");
    }).join();
    rpts = Object();
    target = Object();
    Object again = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(again.get(u"Count"), Variant(int32_t{1}));
}

TEST(SessionLifetime, ANewObjectNoticesThatTheFileWasReplaced) {
    test::TestHome home;
    Object first = Object::create(u"Tallyra.QVTarget");
    first.call(u"Add", u"Old", int32_t{1}, u"", u"");
    // Another program makes a new, empty database under the same name.
    frame::create_system_database(home.database(), true);
    Object second = Object::create(u"Tallyra.QVTarget");
    EXPECT_TRUE(second.call(u"GetList").is_empty());
    EXPECT_EQ(second.call(u"Add", u"New", int32_t{2}, u"", u""), Variant(true));
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(home.database().c_str(), &h), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT group_concat(FName) FROM rtTarget", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "New");
    sqlite3_finalize(s);
    sqlite3_close(h);
}

}  // namespace
