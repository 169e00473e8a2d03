// The shared session's life as objects come and go: release order, threads, process exit and a
// database file replaced under a running process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "support/errors.hpp"
#include "frame/engine.hpp"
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

// An object works on the session it was made with from whichever thread calls it: the real
// answers, never those of the calling thread's own (unopened) session.
TEST(SessionLifetime, AnObjectAnswersFromAnyThreadOnItsOwnSession) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Budget", u"/b.xls", u"", int32_t{0}, u"pw");
    std::thread([&] {
        EXPECT_EQ(rpts.get(u"Count"), Variant(int32_t{1}));
        EXPECT_EQ(rpts.call(u"Exist", u"Budget"), Variant(true));
        EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u"pw"));
        // An edit transaction begun here and ended on the thread that made the object.
        rpts.call(u"BeginModify");
        rpts.call(u"Add", u"Plan", u"/p.xls");
    }).join();
    rpts.call(u"EndModify");
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").get(u"Count"), Variant(int32_t{2}));

    // Made on a thread that has ended, called here.
    Object target;
    std::thread([&] { target = Object::create(u"Tallyra.QVTarget"); }).join();
    EXPECT_EQ(target.call(u"Add", u"Sales", int32_t{1}, u"", u""), Variant(true));
    EXPECT_EQ(target.call(u"GetNameList").array().get({1}), Variant(u"Sales"));

    // Two threads calling one object at once take turns; every change is kept.
    auto add_many = [&](const char16_t* prefix) {
        for (int i = 0; i < 40; ++i) {
            Text name = Text(prefix) + from_utf8(std::to_string(i));
            EXPECT_NO_THROW(rpts.call(u"Add", name, u"/" + name));
        }
    };
    std::thread a(add_many, u"a"), b(add_many, u"b");
    a.join();
    b.join();
    EXPECT_EQ(rpts.get(u"Count"), Variant(int32_t{82}));
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").get(u"Count"), Variant(int32_t{82}));
}

// A copy made by a process whose objects are live: refused while its edit transaction is open (the
// copy would hold rows never committed), and it leaves the live objects working.
TEST(SessionLifetime, ACopyMadeInALiveProcessKeepsItsObjectsAndItsTransaction) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Kept", u"/kept.xls");
    const std::filesystem::path copy = home.root() / "copy.mdb";
    const Text target = u"copy to " + from_utf8(copy.string());
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"Pending", u"/pending.xls");
    EXPECT_EQ(test::error_number([&] { install_server(test::component_path(), true, target); }), 3246);
    EXPECT_FALSE(std::filesystem::exists(copy));
    rpts.call(u"EndModify");
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"Pending"), Variant(true));
    install_server(test::component_path(), true, target);
    // The live objects go on.
    rpts.call(u"Add", u"After", u"/after.xls");
    EXPECT_EQ(rpts.get(u"Count"), Variant(int32_t{3}));
    auto copied = engine::Database::open(copy);
    auto n = copied->open_query("SELECT count(*) AS n FROM rtReport");
    EXPECT_EQ(to_long(n->field(u"n")), 2);
}

// A setting that names a file by a relative name (one holding "=", which a connection text would
// too) opens that file beside the home.
TEST(SessionLifetime, AHomeSettingNamingARelativeFileOpensItBesideTheHome) {
    test::TestHome home;
    const std::filesystem::path file = home.home() / "backup=1.mdb";
    install_server(test::component_path(), true, u"create " + from_utf8(file.string()));
    std::ofstream(home.home() / kServerDatabaseFile) << "backup=1.mdb\n";
    Object::create(u"Tallyra.QVRpts").call(u"Add", u"InBackup", u"/b.xls");
    auto db = engine::Database::open(file);
    EXPECT_EQ(to_long(db->open_query("SELECT count(*) AS n FROM rtReport")->field(u"n")), 1);
}

TEST(SessionLifetime, ANewObjectNoticesThatTheFileWasReplaced) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    Object first = Object::create(u"Tallyra.QVTarget");
    first.call(u"Add", u"Old", int32_t{1}, u"", u"");
    // Another program makes a new, empty database under the same name.
    home.create_database(true);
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

namespace {

TEST(OpeningTheFile, ForeignEmptyAndUnwritableFilesAreHandledWithoutChangingThem) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    auto db = home.database();
    // Another application's database: refused for its missing tables, and not switched to the log.
    std::filesystem::remove(db);
    test::run_sql(db, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
    auto before = test::file_bytes(db);
    EXPECT_EQ(test::error_number([] { Object::create(u"Tallyra.QVTarget"); }), 3078);
    EXPECT_EQ(test::file_bytes(db), before);
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    // An empty file is no database.
    std::filesystem::remove(db);
    std::ofstream(db).close();
    EXPECT_EQ(test::error_number([] { Object::create(u"Tallyra.QVTarget"); }), 3343);
    EXPECT_EQ(std::filesystem::file_size(db), 0u);
}

TEST(OpeningTheFile, AReadOnlyHomeAnswersReadsAndRefusesWrites) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{3}, u"pw");
    }
    using std::filesystem::perms;
    std::filesystem::permissions(home.database(),
                                 perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::filesystem::permissions(home.home(), perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
    int status = in_child([] {
        // The superuser writes anywhere; as another user the folder is read-only for real.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(10);
        try {
            Object rpts = Object::create(u"Tallyra.QVRpts");
            if (rpts.get(u"Count") != Variant(int32_t{1})) std::_Exit(11);
            if (rpts.call(u"GetRptManagerPW", u"Budget") != Variant(u"pw")) std::_Exit(12);
            if (rpts.call(u"GetRptPerm", u"Budget") != Variant(int32_t{3})) std::_Exit(13);
            int n = test::error_number([&] { rpts.call(u"Add", u"Plan", u"/p.xls"); });
            if (n != 3027) {
                std::fprintf(stderr, "Add raised %d\n", n);
                std::_Exit(14);
            }
            Object target = Object::create(u"Tallyra.QVTarget");
            if (target.call(u"Add", u"T", int32_t{1}, u"", u"") != Variant(false)) std::_Exit(15);
        } catch (const AutomationError& e) {
            std::fprintf(stderr, "error %d: %s\n", e.number(), to_utf8(e.description()).c_str());
            std::_Exit(16);
        }
        std::_Exit(0);
    });
    std::filesystem::permissions(home.home(), perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(status, 0);
}

}  // namespace
