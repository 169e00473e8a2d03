/*
 * These tests drive the process-wide session through PrivateFunc: opening and closing the
 * database, its cursors, the one-level edit transaction, and the errors HandleError raises.
 * InitSysInfo has to run before a test touches a table or cursor, because after CloseDB those
 * calls raise ObjectInvalid until it runs again. Separate tests cover joining the database path,
 * splitting registry paths and reading registry values by type.
 */
#include "frame/session.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "frame/host_bridge.hpp"
#include "frame/reg.hpp"
#include "support/errors.hpp"
#include "support/home.hpp"
#include "tallyra/registry.hpp"

using namespace tallyra;
using namespace tallyra::frame;

namespace {

// The session outlives a single test, so it is reset on both sides of each one. The home is a
// member, so it exists before SetUp and is removed only after TearDown has closed the database
// inside it.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { session() = Session{}; }
    void TearDown() override {
        PrivateFunc::CloseDB();
        session() = Session{};
    }
    void sql(const char* statement) {
        sqlite3* db;
        ASSERT_EQ(sqlite3_open(home.database().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Counts through the session's own database, the one add_target writes to, so it needs an open
    // session.
    int count(const char* table) {
        auto q = PrivateFunc::database().open_query(std::string("Select count(*) As n From ") + table);
        return to_long(q->field(u"n"));
    }
    void add_target(const char16_t* name) {
        auto c = PrivateFunc::database().open_table("rtTarget");
        c->add_new();
        c->set_field(u"FName", name);
        c->update();
    }
    test::TestHome home;
};

TEST_F(SessionTest, OpensOnceWithItsFourCursors) {
    PrivateFunc::InitSysInfo();
    Session& s = session();
    ASSERT_TRUE(s.complete());
    EXPECT_TRUE(s.passwords);
    // The address is kept so that the second InitSysInfo can be shown to leave the same database
    // object in place.
    auto* db = s.db.get();
    PrivateFunc::InitSysInfo();  // complete: nothing is opened again
    EXPECT_EQ(s.db.get(), db);
}

TEST_F(SessionTest, TheTwoUnusedTablesMustExist) {
    TALLYRA_FILE_ONLY();
    for (const char* table : {"rtUser", "rtRptPerm"}) {
        SCOPED_TRACE(table);
        // Each pass starts from an empty session; one that was already complete would make
        // InitSysInfo return without looking for the tables.
        session() = Session{};
        // This home hides the fixture's, and the test relies on InitSysInfo opening the newer one.
        // A fresh database per pass means just one table is missing each time.
        test::TestHome other;
        sqlite3* db;
        ASSERT_EQ(sqlite3_open(other.database().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, (std::string("DROP TABLE ") + table).c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        EXPECT_EQ(test::raised_by([] { PrivateFunc::InitSysInfo(); }).number(), engine::code::TableNotFound);
        EXPECT_FALSE(session().complete());
    }
}

TEST_F(SessionTest, NoFileGives3024WithThePath) {
    TALLYRA_FILE_ONLY();
    std::filesystem::remove(home.database());
    AutomationError e = test::raised_by([] { PrivateFunc::InitSysInfo(); });
    EXPECT_EQ(e.number(), 3024);
    EXPECT_NE(to_utf8(e.description()).find(home.database().string()), std::string::npos);
    // The next creation tries again.
    create_system_database(home.database());
    PrivateFunc::InitSysInfo();
    EXPECT_TRUE(session().complete());
}

TEST_F(SessionTest, LocatingCreatesTheRegistryKeyAndIgnoresItsValue) {
    TALLYRA_FILE_ONLY();
    registry::HKey key;
    // The key has to be absent here, or finding it after LocateSystemDatabase would prove nothing.
    EXPECT_EQ(registry::open_key(registry::kCurrentUser, u"SoftWare\\Morvane\\Report\\Jet", key),
              registry::kFileNotFound);
    EXPECT_EQ(PrivateFunc::LocateSystemDatabase(), from_utf8(home.database().string()));
    ASSERT_EQ(registry::open_key(registry::kCurrentUser, u"SoftWare\\Morvane\\Report\\Jet", key),
              registry::kSuccess);
    registry::set_text(key, u"SystemDB", u"/elsewhere/other.mdb");
    EXPECT_EQ(PrivateFunc::LocateSystemDatabase(), from_utf8(home.database().string()));
}

// A separator is added only when the folder doesn't already end in one, so the root "/" doesn't
// become "//RptSysInfo.mdb".
TEST(DatabasePath, OneSeparatorBetweenFolderAndFile) {
    EXPECT_EQ(join_database_path(u"/"), u"/RptSysInfo.mdb");
    EXPECT_EQ(join_database_path(u"/opt/report"), u"/opt/report/RptSysInfo.mdb");
    EXPECT_EQ(join_database_path(u"/opt/report/"), u"/opt/report/RptSysInfo.mdb");
}

TEST_F(SessionTest, CloseDBClosesForEveryoneAndTheNextCreationReopens) {
    PrivateFunc::InitSysInfo();
    // Creates the company cursor before closing, so that using it after the reopening shows that
    // no cursor of the closed database is reused.
    PrivateFunc::company_cursor();
    PrivateFunc::CloseDB();
    PrivateFunc::CloseDB();  // closing twice is harmless
    EXPECT_EQ(test::raised_by([] { PrivateFunc::database(); }).number(), engine::code::ObjectInvalid);
    // The password cursor is left on the closed database: it fails cleanly.
    EXPECT_EQ(test::raised_by([] { PrivateFunc::GetPassWord(1); }).number(), engine::code::ObjectInvalid);
    PrivateFunc::InitSysInfo();
    PrivateFunc::company_cursor().add_new();  // a fresh company cursor on the new database
    PrivateFunc::company_cursor().cancel_update();
    Text pwd = u"p";
    EXPECT_EQ(PrivateFunc::GetPassWord(PrivateFunc::SetPassWord(pwd)), u"p");
}

TEST_F(SessionTest, EditTransactionHasOneLevel) {
    PrivateFunc::InitSysInfo();
    // Begin, two changes, cancel: neither change stays.
    PrivateFunc::ToDo();
    add_target(u"a");
    add_target(u"b");
    PrivateFunc::UnDoIt();
    EXPECT_EQ(count("rtTarget"), 0);
    // Begin twice, end once: everything is committed; a second end does nothing.
    PrivateFunc::ToDo();
    add_target(u"a");
    // A second begin neither nests nor commits: the single DoIt below stores both a and b, giving
    // the count of 2.
    PrivateFunc::ToDo();
    add_target(u"b");
    PrivateFunc::DoIt();
    EXPECT_FALSE(session().in_transaction);
    PrivateFunc::DoIt();
    // With the transaction already ended, cancelling must not take back the two committed rows.
    PrivateFunc::UnDoIt();
    EXPECT_EQ(count("rtTarget"), 2);
    // Without a begin, each change is stored at once.
    add_target(u"c");
    PrivateFunc::UnDoIt();
    EXPECT_EQ(count("rtTarget"), 3);
}

TEST_F(SessionTest, ClosingTheSessionKeepsTheFlagAndTheNextEndIsHarmless) {
    PrivateFunc::InitSysInfo();
    PrivateFunc::ToDo();
    add_target(u"lost");
    PrivateFunc::CloseDB();  // the open transaction goes with the database
    EXPECT_TRUE(session().in_transaction);
    PrivateFunc::InitSysInfo();
    // The flag is still set but the reopened database has no transaction, so DoIt must clear the
    // flag without raising. The count of 0 shows that the row added before the close was not kept.
    PrivateFunc::DoIt();
    EXPECT_FALSE(session().in_transaction);
    EXPECT_EQ(count("rtTarget"), 0);
}

TEST_F(SessionTest, HandleErrorRaisesTheComponentsMessages) {
    int32_t n = errHasRpt;
    AutomationError e = test::raised_by([&] { PrivateFunc::HandleError(n); });
    EXPECT_EQ(e.number(), 1002);
    EXPECT_EQ(e.source(), u"QVUserInfo.QVUsers");
    EXPECT_EQ(e.description(), u"报表名重复！");
    // The result code is 0x800A0000 plus the error number: 1002 is 0x3EA, which gives 0x800A03EA.
    EXPECT_EQ(e.hresult(), static_cast<HResult>(0x800A03EAu));

    // Unlike errHasRpt, this number carries no source and takes the runtime's standard message.
    n = errPWD;
    e = test::raised_by([&] { PrivateFunc::HandleError(n); });
    EXPECT_EQ(e.number(), 1005);
    EXPECT_EQ(e.source(), u"");
    EXPECT_EQ(e.description(), runtime_message(1005));
}

TEST_F(SessionTest, HandleErrorTranslatesIntoTheLoginsLanguage) {
    home.host()["properties"] = "User=admin;Language=ENU";
    home.save();
    home.translations("ENU", {{"报表名重复！", "Report name exists!"}, {"没有权限！", "No permission!"}});
    int32_t n = errHasRpt;
    EXPECT_EQ(test::raised_by([&] { PrivateFunc::HandleError(n); }).description(), u"Report name exists!");
    // Only the text between the quotes is looked up; the quotes and the spaces around them come
    // back unchanged.
    EXPECT_EQ(TranslateText(u"  '没有权限！' "), u"  'No permission!' ");
    EXPECT_EQ(TranslateText(u"不在资源里"), u"不在资源里");  // a key the file lacks comes back
}

TEST(RegTest, SplitAndCut) {
    Reg reg;
    Text path = u"SoftWare\\Morvane\\Report", part;
    // Starts at a value that neither call returns, so both results must have been written by
    // SplitFirstKey.
    int16_t pos = -1;
    reg.SplitFirstKey(path, part, pos);
    EXPECT_EQ(part, u"SoftWare");
    EXPECT_EQ(path, u"Morvane\\Report");
    // The position counts from 1: "SoftWare" has 8 characters, so the separator is the 9th.
    // Without a separator the position is 0, the whole text becomes the part and the path is left
    // empty.
    EXPECT_EQ(pos, 9);
    path = u"Report";
    reg.SplitFirstKey(path, part, pos);
    EXPECT_EQ(part, u"Report");
    EXPECT_EQ(path, u"");
    EXPECT_EQ(pos, 0);
    // The explicit length of 7 keeps the NUL and "def" in the text; built from the bare literal,
    // it would end at "abc" and hold no NUL to cut at.
    EXPECT_EQ(reg.CutAtNul(Text(u"abc\0def", 7)), u"abc");
    EXPECT_EQ(test::raised_by([&] { reg.CutAtNul(u"no nul"); }).number(), err::InvalidCall);
}

TEST(RegTest, GetValueByType) {
    test::ScopedRegistry scope;
    Reg reg;
    int32_t key = reg.Create(registry::kCurrentUser, u"SoftWare\\\\Test\\");  // empty parts are skipped
    // 254 and 255 characters sit on either side of the longest text GetValue accepts.
    registry::set_text(key, u"Short", Text(254, u'a'));
    registry::set_text(key, u"Long", Text(255, u'a'));
    registry::set_dword(key, u"Word", 77);
    Variant v;
    // The caller passes the type it expects: here 1 matches a value stored by set_text and 4 one
    // stored by set_dword. It goes in as a variable, so it is set again before each call.
    int32_t type = 1;
    EXPECT_TRUE(reg.GetValue(registry::kCurrentUser, u"SoftWare\\Test", u"Short", v, type));
    EXPECT_EQ(v, Variant(Text(254, u'a')));
    EXPECT_EQ(type, 1);
    type = 1;
    EXPECT_FALSE(
        reg.GetValue(registry::kCurrentUser, u"SoftWare\\Test", u"Long", v, type));  // 255 bytes and more
    type = 4;
    EXPECT_TRUE(reg.GetValue(registry::kCurrentUser, u"SoftWare\\Test", u"Word", v, type));
    EXPECT_EQ(v, Variant(int32_t{77}));
    // The value exists, but type 2 is not answered: the call returns false and leaves the type as
    // it was.
    type = 2;
    EXPECT_FALSE(reg.GetValue(registry::kCurrentUser, u"SoftWare\\Test", u"Short", v, type));
    EXPECT_EQ(type, 2);
    type = 1;
    EXPECT_FALSE(reg.GetValue(registry::kCurrentUser, u"SoftWare\\Test", u"Absent", v, type));
}

}  // namespace
