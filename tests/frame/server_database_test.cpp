// What only a system database on a server brings: names longer than a server's index entry, a
// connection the server drops, a home whose connection text is wrong. Run in the suite's
// PostgreSQL pass; the file passes leave them out.
#include <gtest/gtest.h>

#include "frame/engine.hpp"
#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

constexpr const char* kTables[] = {"rtPWD",     "rtSetting",  "rtUser",       "rtRptPerm",    "rtReport",
                                   "rtCompany", "rtClass",    "rtClsList",    "rtClsValue",   "rtSumCond",
                                   "rtTarget",  "rtRptGroup", "rtSumFormula", "rtRptContent", "rtRptDetail"};

// Every table's rows in their order, each field read as its type reads.
std::map<std::string, std::vector<std::vector<Variant>>> contents(engine::Database& db) {
    std::map<std::string, std::vector<std::vector<Variant>>> out;
    for (const char* name : kTables) {
        const engine::TableInfo& t = db.table(name);
        std::string columns;
        for (const auto& c : t.columns) columns += (columns.empty() ? "" : ", ") + c.sql_name;
        auto rows = db.open_query("SELECT " + columns + " FROM " + t.quoted + " ORDER BY " + t.rowid);
        for (; !rows->eof(); rows->move_next()) {
            out[name].emplace_back();
            for (int k = 0; k < static_cast<int>(t.columns.size()); ++k)
                out[name].back().push_back(rows->take_field(k));
        }
    }
    return out;
}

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

// Every kind of row: scrambled passwords, Unicode and long names, blobs with every byte, texts and
// numbers in blob fields, a text holding NUL, dates with a time of day, Booleans, and a sequence
// past the highest row (a deleted company).
TEST_F(ServerDatabase, MigrateCopiesEveryRowBothWaysValueByValue) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Budget", u"/data/budget.xls", u"Alice", int32_t{536870912}, u"man", u"super");
    rpts.call(u"Add", u"\u6708\u5831 \u00c4rger \U0001F600", u"/data/\u6708.xls");
    rpts.call(u"Add", Text(3000, u'\u00e9'), u"/data/long.xls");
    Object companies = Object::create(u"Tallyra.QVCompany");
    int32_t root = to_long(companies.call(u"Add", u"Straße", u"001"));
    companies.call(u"Add", u"Zweig", u"002", u"Straße");
    int32_t gone = to_long(companies.call(u"Add", u"Gone"));
    companies.call(u"Delete", Variant(from_utf8(std::to_string(gone))));
    Object classes = Object::create(u"Tallyra.QVClass");
    int32_t region = to_long(classes.call(u"Add", u"Region", int16_t{1}));
    classes.call(u"AddClsList", region, Variant(u"North"));
    classes.call(u"AddClsList", region, Variant(u"South"));
    Object::create(u"Tallyra.QVTarget").call(u"Add", u"Revenue", int32_t{1}, u"A1+B2", u"C3");
    {
        // What the classes do not write in every form: straight into the home's database.
        auto db = engine::Database::open_server(home.connection());
        std::vector<uint8_t> every(256);
        for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        std::vector<Variant> group{Variant(u"Balance"), Variant(Array::of_bytes(every)),
                                   Variant(u"Letter\u2014A4"), Variant(true)};
        db->execute(
            "INSERT INTO rtRptGroup (FGroupName, FContent, FPrintData, FHasSPwd) VALUES (?1, ?2, ?3, ?4)",
            group);
        std::vector<Variant> content{Variant(Array::of_bytes({})), Variant(2.5), Variant(Date{46000.75})};
        db->execute("INSERT INTO rtRptContent (FContent, FPrintData, FDate) VALUES (?1, ?2, ?3)", content);
        std::vector<Variant> formula{Variant(Text(u"=A1\0B", 5))};
        db->execute("INSERT INTO rtSumFormula (FGroupID, FRow, FCol, FFormula) VALUES (2, 1, 1, ?1)",
                    formula);
        db->execute(
            "INSERT INTO rtRptDetail (FCompanyID, FRptGroupID, FYear, FPeriod, FRptID, FPage) VALUES (1, 2, "
            "2026, "
            "3, 1, 1)");
        db->execute(
            "INSERT INTO rtSumCond (FName, FSumCond, FOrgText) VALUES ('All', 'FName Like ''*''', '*')");
        db->execute("INSERT INTO rtClass (FClsID, FName, FType) VALUES (-7, 'Written elsewhere', 3)");
    }
    auto original = contents(*engine::Database::open_server(home.connection()));
    ASSERT_FALSE(original["rtPWD"].empty());
    ASSERT_FALSE(original["rtRptGroup"].empty());

    // To a file, and the home uses it.
    std::filesystem::path file = home.root() / "copied.mdb";
    auto copy = [](const Text& how, const Text& where) {
        install_server(test::component_path(), true, how + where);
    };
    copy(u"copy to ", from_utf8(file.string()));
    std::ofstream(home.home() / kServerDatabaseFile) << file.string() << '\n';
    EXPECT_EQ(contents(*engine::Database::open(file)), original);
    // A copy onto a database that is there is refused.
    EXPECT_EQ(test::raised_by([&] { copy(u"copy to ", from_utf8(file.string())); }).number(), 58);
    // Back to another schema on the server.
    std::string schema = home.schema() + "_back";
    home.run_sql("CREATE SCHEMA " + schema);
    std::string back = std::string(test::server_database()) + " options='-c search_path=" + schema + "'";
    copy(u"copy to ", from_utf8(back));
    EXPECT_EQ(contents(*engine::Database::open_server(back)), original);
    // Numbers go on from the highest ever handed out, on the file and on the server.
    EXPECT_EQ(Object::create(u"Tallyra.QVCompany").call(u"Add", u"Next"), Variant(gone + 1));
    std::ofstream(home.home() / kServerDatabaseFile) << back << '\n';
    Object again = Object::create(u"Tallyra.QVCompany");
    EXPECT_EQ(again.call(u"Add", u"Next"), Variant(gone + 1));
    EXPECT_EQ(again.call(u"GetID", u"STRASSE"), Variant(root));
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"\u6708\u5831 \u00e4RGER \U0001F600"),
              Variant(true));
    home.run_sql("DROP SCHEMA " + schema + " CASCADE");
}

TEST_F(ServerDatabase, AHomeNamingNoReachableServerFailsClearly) {
    test::TestHome home;
    std::ofstream(home.home() / kServerDatabaseFile) << "host=/nonexistent/socket dbname=none\n";
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVTarget"); });
    EXPECT_EQ(e.number(), 3151) << to_utf8(e.description());
    EXPECT_NE(e.description().find(u"/nonexistent/socket"), Text::npos);
}

}  // namespace
