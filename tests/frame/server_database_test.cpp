// What only a system database on a server brings: names longer than a server's index entry, a
// connection the server drops, a home whose connection text is wrong. Run in the suite's
// PostgreSQL pass; the file passes leave them out.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

class ServerDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::on_server()) GTEST_SKIP() << "the suite keeps its homes in files";
    }
};

TEST_F(ServerDatabase, NamesLongerThanAnIndexEntryAreKeptFoundAndKeptUnique) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    // Far past the 2.7 KB a server's index entry holds, and outside ASCII, so that folding matters.
    Text name(4000, u'\u00e9');
    name += u"Budget";
    Text path = u"/" + Text(3000, u'x') + u".xls";
    rpts.call(u"Add", name, path);
    Text upper(4000, u'\u00c9');
    upper += u"BUDGET";
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", upper, u"/other.xls"); }), 1002);
    Object again = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(again.call(u"Exist", upper), Variant(true));
    EXPECT_EQ(again.call(u"GetNameFromPath", path), Variant(name));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 1);
    // What another program inserts gets its folded key from the server itself.
    home.run_sql("INSERT INTO rtReport (FRptName, FRptPath) VALUES ('Manual ÄRGER', '/m.xls')");
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"manual ärger"), Variant(true));
}

TEST_F(ServerDatabase, AConnectionTheServerDropsIsReportedAndTheNextObjectWorks) {
    test::TestHome home;
    Object targets = Object::create(u"Tallyra.QVTarget");
    EXPECT_EQ(targets.call(u"Add", u"Before", int32_t{1}, u"", u""), Variant(true));
    // The server ends the component's connection to this home (the home names itself as the
    // connection's application), as a restart or an administrator would.
    home.run_sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
                 home.schema() + "' AND pid <> pg_backend_pid()");
    // Add answers failure, as it does for any engine error, and the message log names the error.
    EXPECT_EQ(targets.call(u"Add", u"During", int32_t{1}, u"", u""), Variant(false));
    EXPECT_NE(home.messages().find("3151"), std::string::npos) << home.messages();
    // Nothing is answered from a stale session: the next object connects anew.
    Object fresh = Object::create(u"Tallyra.QVTarget");
    EXPECT_EQ(fresh.call(u"Add", u"After", int32_t{1}, u"", u""), Variant(true));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtTarget"), 2);
}

TEST_F(ServerDatabase, AHomeNamingNoReachableServerFailsClearly) {
    test::TestHome home;
    std::ofstream(home.home() / kServerDatabaseFile) << "host=/nonexistent/socket dbname=none\n";
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVTarget"); });
    EXPECT_EQ(e.number(), 3151) << to_utf8(e.description());
    EXPECT_NE(e.description().find(u"/nonexistent/socket"), Text::npos);
}

}  // namespace
