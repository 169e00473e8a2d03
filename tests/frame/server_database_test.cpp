// What only a system database on a server brings: names longer than a server's index entry, a
// connection the server drops, a home whose connection text is wrong. Run in the suite's
// PostgreSQL pass; the file passes leave them out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "frame/engine.hpp"
#include "tallyra/counters.hpp"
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
        // The form a server keeps its values in is the database's own, not a row that is copied.
        std::string only = std::string(name) == "rtSetting"
                               ? std::string(" WHERE FName NOT IN ('") + engine::kValueFormatSetting +
                                     "', '" + frame::kServerSchemaSetting + "')"
                               : "";
        auto rows = db.open_query("SELECT " + columns + " FROM " + t.quoted + only + " ORDER BY " + t.rowid);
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

// The end is seen before the next call (the server closed the socket): that call connects anew
// and works, on the object made before the end too.
// A database whose folded keys another Unicode version made is read here but not written: the
// keys this workstation would write could not be found by the others.
TEST_F(ServerDatabase, AWorkstationThatFoldsOtherwiseReadsButDoesNotWrite) {
    test::TestHome home;
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtSetting WHERE FName = 'FoldVersion' AND FValue = '" +
                          std::string(unicode_version()) + "'"),
              1);
    // Another workstation's tables, of another Unicode version, with a company it wrote.
    home.run_sql(
        "UPDATE rtSetting SET FValue = '99.0.0' WHERE FName = 'FoldVersion';"
        "INSERT INTO rtCompany (FName, FNumber, FLevel, FMotherID) VALUES ('Straße', '1', 1, 0);");
    Object companies = Object::create(u"Tallyra.QVCompany");
    EXPECT_GT(to_long(companies.call(u"GetID", u"STRASSE")), 0);
    EXPECT_EQ(to_long(companies.call(u"Add", u"Neu", u"2")), -1);  // refused: its failure value
    EXPECT_NE(home.messages().find("folds names by Unicode 99.0.0"), std::string::npos) << home.messages();
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtCompany"), 1);
}

TEST_F(ServerDatabase, AConnectionTheServerDropsIsMadeAnewByTheNextCall) {
    test::TestHome home;
    Object targets = Object::create(u"Tallyra.QVTarget");
    EXPECT_EQ(targets.call(u"Add", u"Before", int32_t{1}, u"", u""), Variant(true));
    // The server ends the component's connection to this home (the home names itself as the
    // connection's application), as a restart or an administrator would, and the session is gone
    // before the next call.
    const std::string mine =
        "FROM pg_stat_activity WHERE application_name = '" + home.schema() + "' AND pid <> pg_backend_pid()";
    home.run_sql("SELECT pg_terminate_backend(pid) " + mine);
    for (int i = 0; i < 500 && home.scalar("SELECT count(*) " + mine) > 0; ++i) ::usleep(10000);
    ASSERT_EQ(home.scalar("SELECT count(*) " + mine), 0);
    EXPECT_EQ(targets.call(u"Add", u"During", int32_t{1}, u"", u""), Variant(true)) << home.messages();
    Object fresh = Object::create(u"Tallyra.QVTarget");
    EXPECT_EQ(fresh.call(u"Add", u"After", int32_t{1}, u"", u""), Variant(true));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtTarget"), 3);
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

namespace {

// The component's own connections to a home's schema (each home names itself as the application).
std::string own_sessions(const test::TestHome& home) {
    return "FROM pg_stat_activity WHERE application_name = '" + home.schema() +
           "' AND pid <> pg_backend_pid()";
}

TEST_F(ServerDatabase, AFailedQueryInsideAnEditTransactionLeavesTheTransactionWhole) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    Object companies = Object::create(u"Tallyra.QVCompany");
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"K1", u"/k1.xls");
    // An administrator locks the company table; the component's query waits for the lock and is
    // cancelled, as an administrator's cancel or a statement timeout ends it.
    PGconn* admin = PQconnectdb(home.connection().c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
    PQclear(PQexec(admin, "BEGIN; LOCK TABLE rtcompany"));
    std::thread cancel([&] {
        for (int i = 0; i < 500; ++i) {
            if (home.scalar("SELECT count(*) " + own_sessions(home) + " AND wait_event_type = 'Lock'") > 0) {
                home.run_sql("SELECT pg_cancel_backend(pid) " + own_sessions(home));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Variant list = companies.call(u"GetList");
    cancel.join();
    PQclear(PQexec(admin, "ROLLBACK"));
    PQfinish(admin);
    EXPECT_TRUE(list.is_empty());
    EXPECT_NE(home.messages().find("3059"), std::string::npos) << home.messages();
    // The transaction goes on as on a file: what came before the failure and after it is stored.
    rpts.call(u"Add", u"K2", u"/k2.xls");
    rpts.call(u"EndModify");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName IN ('K1', 'K2')"), 2);
}

// A writer waits for the writers' lock with its transaction's first statement; when the wait is
// ended (the busy timeout, or an administrator's cancel as here), that statement fails and the
// transaction is still open and empty, for the caller to go on with.
TEST_F(ServerDatabase, AWriteThatCannotHaveTheWritersLockFailsAndLeavesTheTransactionOpen) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    PGconn* other = PQconnectdb(home.connection().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    // Another writer holds the lock, as a transaction of another workstation does.
    PQclear(PQexec(other, ("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(engine::kServerLockClass) +
                           ", hashtext(coalesce(current_schema(), '')))")
                              .c_str()));
    rpts.call(u"BeginModify");
    std::thread cancel([&] {
        for (int i = 0; i < 500; ++i) {
            if (home.scalar("SELECT count(*) " + own_sessions(home) + " AND wait_event = 'advisory'") > 0) {
                home.run_sql("SELECT pg_cancel_backend(pid) " + own_sessions(home) + " AND wait_event = 'advisory'");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int32_t failed = test::error_number([&] { rpts.call(u"Add", u"Waited", u"/w.xls"); });
    cancel.join();
    EXPECT_NE(failed, 0);
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    // The transaction goes on: the lock is taken with the next statement, and the commit stores it.
    rpts.call(u"Add", u"After", u"/after.xls");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 0) << "not committed yet";
    rpts.call(u"EndModify");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName = 'After'"), 1);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName = 'Waited'"), 0);
}

// What a member costs in exchanges with the server, at a branch office its user's wait: the schema
// is learnt once per connection, a statement is prepared (parsed and described) in one round trip
// and kept for the next, a write inside an edit transaction is one round trip with its savepoint,
// and a read's transaction begins with its first statement.
TEST_F(ServerDatabase, EachMemberTakesTheRoundTripsItsWorkNeeds) {
    test::TestHome home;
    auto trips = [](auto&& work) {
        uint64_t before = counters::server_round_trips();
        work();
        return counters::server_round_trips() - before;
    };
    Object rpts;
    uint64_t first = trips([&] { rpts = Object::create(u"Tallyra.QVRpts"); });
    EXPECT_GT(first, 0u) << "the component counts in the run time this process shares";
    EXPECT_LE(first, 8u) << "a connection, its settings, the database's settings, the schema, the register read";
    rpts.call(u"Add", u"Warm", u"/warm.xls");  // the statements an Add sends, prepared once
    rpts.call(u"Remove", u"Warm");
    EXPECT_LE(trips([&] { Object::create(u"Tallyra.QVRpts"); }), 1u)
        << "the rows, with the read's BEGIN; its COMMIT goes with the next exchange";
    rpts.call(u"BeginModify");
    uint64_t add = trips([&] { rpts.call(u"Add", u"R1", u"/r1.xls"); });
    uint64_t second = trips([&] { rpts.call(u"Add", u"R2", u"/r2.xls"); });
    rpts.call(u"EndModify");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName IN ('R1', 'R2')"), 2);
    // A company's savepoint goes with its first statement and its release with the commit; the
    // transaction's BEGIN and the writers' lock with the first statement too.
    Object companies = Object::create(u"Tallyra.QVCompany");
    companies.call(u"BeginModify");
    companies.call(u"Add", u"Warm", u"W", u"");
    companies.call(u"EndModify");
    companies.call(u"BeginModify");
    uint64_t company = trips([&] { companies.call(u"Add", u"Branch", u"B", u"Warm"); });
    EXPECT_EQ(trips([&] { companies.call(u"EndModify"); }), 1u) << "the savepoint's release with the commit";
    EXPECT_LE(company, 4u) << "the mother's and the name's lookups, the next number, the row";
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtCompany WHERE FName = 'Branch'"), 1);
    EXPECT_LE(second, add) << "a statement sent before is not prepared again";
    EXPECT_LE(second, 2u) << "the name's lookup, the row";
    // A failed statement inside the transaction still leaves it whole.
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"R3", u"/r3.xls");
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"R3", u"/again.xls"); }), 1002);
    rpts.call(u"Add", u"R4", u"/r4.xls");
    rpts.call(u"EndModify");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName IN ('R3', 'R4')"), 2);
    // Released, the last object closes the database; the next one takes its connection again,
    // with what it learnt, after reading the schema's fingerprint.
    rpts = Object();
    uint64_t again = trips([&] { rpts = Object::create(u"Tallyra.QVRpts"); });
    EXPECT_LT(again, first) << "no connection, no schema";
    EXPECT_LE(again, 5u) << "the fingerprint with the database's settings, the register read";
    EXPECT_EQ(rpts.call(u"Exist", u"R4"), Variant(true));
}

TEST_F(ServerDatabase, ACommitTheServerTurnsIntoARollbackIsNeverSuccess) {
    test::TestHome home;
    auto db = engine::Database::open_server(home.connection());
    db->begin();
    db->execute("INSERT INTO rtTarget (FName, FGroupID) VALUES ('Spoilt', 1)");
    // A statement outside the engine's guard spoils the whole server transaction.
    EXPECT_NE(test::error_number([&] { db->run("SELECT 1 / 0"); }), 0);
    EXPECT_EQ(test::error_number([&] { db->commit(); }), engine::code::TransactionLost);
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtTarget"), 0);
    // The database goes on with the next transaction.
    db->begin();
    db->execute("INSERT INTO rtTarget (FName, FGroupID) VALUES ('Kept', 1)");
    db->commit();
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtTarget"), 1);
}

// A home on a server of the test's own, which the test restarts and stops.
class RestartedServer : public ServerDatabase {
  protected:
    void SetUp() override {
        ServerDatabase::SetUp();
        if (IsSkipped()) return;
        server = std::make_unique<test::PrivateServer>();
        home = std::make_unique<test::TestHome>();
        install_server(test::component_path(), true, u"create " + from_utf8(server->connection()));
        std::ofstream(home->home() / kServerDatabaseFile) << server->connection() << '\n';
    }
    int64_t reports() const {
        auto db = engine::Database::open_server(server->connection());
        auto c = db->open_query("SELECT count(*) AS n FROM rtReport");
        return to_long(c->field(u"n"));
    }
    std::unique_ptr<test::PrivateServer> server;
    std::unique_ptr<test::TestHome> home;
};

TEST_F(RestartedServer, ObjectsKeptAcrossARestartGoOnWorking) {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Before", u"/before.xls");
    server->restart();
    // The call after the restart works on the object made before it.
    rpts.call(u"Add", u"After", u"/after.xls");
    EXPECT_EQ(rpts.call(u"Exist", u"Before"), Variant(true));
    // While the server is down calls fail with the engine's error; once it is back they work.
    server->halt();
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"Down", u"/down.xls"); }),
              engine::code::ConnectionFailed);
    server->start();
    rpts.call(u"Add", u"Back", u"/back.xls");
    EXPECT_EQ(Object::create(u"Tallyra.QVTarget").call(u"Add", u"T", int32_t{1}, u"", u""), Variant(true));
    EXPECT_EQ(reports(), 3);
}

TEST_F(RestartedServer, ATransactionLostWithTheServerIsReportedOnceAndNeverReplayed) {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"InLost", u"/lost.xls");
    server->restart();
    // A write in the lost transaction is refused: stored alone, it would break the all-or-nothing
    // the caller asked for. Reads go on.
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"AfterLoss", u"/after.xls"); }),
              engine::code::ConnectionFailed);
    EXPECT_EQ(Object::create(u"Tallyra.QVTarget").call(u"GetList"), Variant());
    AutomationError lost = test::raised_by([&] { rpts.call(u"EndModify"); });
    EXPECT_EQ(lost.number(), engine::code::ConnectionFailed);
    EXPECT_NE(lost.description().find(u"lost"), Text::npos) << to_utf8(lost.description());
    EXPECT_EQ(reports(), 0);
    // Reported once, then cleared: the session writes again, and new objects work too.
    rpts.call(u"Add", u"Later", u"/later.xls");
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"Later"), Variant(true));
    // Cancelling a lost transaction has nothing left to undo and succeeds.
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"Cancelled", u"/c.xls");
    server->restart();
    rpts.call(u"CancelModify");
    rpts.call(u"Add", u"AfterCancel", u"/ac.xls");
    EXPECT_EQ(reports(), 2);
}

}  // namespace

namespace {

TEST_F(ServerDatabase, ASystemDatabaseOnTheServerIsMadeAnewOverItself) {
    test::TestHome home;
    Object::create(u"Tallyra.QVRpts").call(u"Add", u"Old", u"/old.xls");
    install_server(test::component_path(), true, u"replace " + from_utf8(home.connection()));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 0);
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"New", u"/new.xls");
    EXPECT_EQ(rpts.call(u"Exist", u"NEW"), Variant(true));
    // A copy over another that holds a system database.
    std::string schema = home.schema() + "_over";
    home.run_sql("CREATE SCHEMA " + schema);
    std::string over = std::string(test::server_database()) + " options='-c search_path=" + schema + "'";
    install_server(test::component_path(), true, u"create " + from_utf8(over));
    install_server(test::component_path(), true, u"copy over " + from_utf8(over));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM " + schema + ".rtReport"), 1);
    home.run_sql("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace

namespace {

// An environment variable set for one test's length.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The server's password comes from its password file; the compatibility edition's engine password
// is sent only where that file gives none.
TEST_F(ServerDatabase, ThePasswordFileComesBeforeTheEnginePassword) {
    test::PrivateServer server("server-secret");
    test::TestHome home;
    std::filesystem::path pgpass = home.root() / "pgpass";
    std::ofstream(pgpass) << "*:*:*:tallyra:server-secret\n";
    std::filesystem::permissions(pgpass,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ScopedEnv passfile("PGPASSFILE", pgpass.string());
    ScopedEnv engine("TALLYRA_ENGINE_PASSWORD", "engine-secret");
    install_server(test::component_path(), true, u"create " + from_utf8(server.connection()));
    std::ofstream(home.home() / kServerDatabaseFile) << server.connection() << '\n';
    Object::create(u"Tallyra.QVRpts").call(u"Add", u"Through the password file", u"/p.xls");

    // No entry in the password file, and the server's password is now the engine password.
    test::run_server_sql(server.connection(), "ALTER ROLE tallyra PASSWORD 'engine-secret'");
    ScopedEnv none("PGPASSFILE", (home.root() / "none").string());
    if (test::compat()) {
        EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"Through the password file"),
                  Variant(true));
    } else {
        // The current edition has no engine login: nothing else is sent.
        AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVRpts"); });
        EXPECT_EQ(e.number(), engine::code::NotAValidLogin) << to_utf8(e.description());
        EXPECT_EQ(e.description().find(u"secret"), Text::npos);
    }
}

}  // namespace

namespace {

// Binary fields hold bytes as they are, for other programs to read and write; a text or a number
// the component keeps there reads back as such. A database whose fields were written in the
// earlier form (a type byte before each value) is brought along when it is first opened.
TEST_F(ServerDatabase, BinaryFieldsHoldBytesAsTheyAreAndOlderRowsAreBroughtAlong) {
    test::TestHome home;
    auto content = [&](int32_t id) {
        auto db = engine::Database::open_server(home.connection());
        Variant key(id);
        auto c = db->open_query("SELECT FContent FROM rtRptContent WHERE FRptID = ?1", std::span(&key, 1));
        return c->field(u"FContent");
    };
    home.run_sql(
        "DELETE FROM rtSetting WHERE FName = 'ServerValueFormat';"
        "INSERT INTO rtRptContent (FRptID, FContent) VALUES (1, '\\x00010203'), (2, '\\x014142'), "
        "(3, '\\x023432'), (4, '\\x03322e35'), (5, '\\x')");
    EXPECT_EQ(content(1), Variant(Array::of_bytes({1, 2, 3})));
    EXPECT_EQ(content(2), Variant(u"AB"));
    EXPECT_EQ(content(3), Variant(int32_t{42}));
    EXPECT_EQ(content(4), Variant(2.5));
    EXPECT_EQ(content(5), Variant(Array::of_bytes({})));
    // What another program writes now reads as the bytes it wrote, whatever its first byte.
    home.run_sql(
        "INSERT INTO rtRptContent (FRptID, FContent) VALUES (6, '\\x01020304'), (7, '\\x00ff'), (8, "
        "'\\x03')");
    EXPECT_EQ(content(6), Variant(Array::of_bytes({1, 2, 3, 4})));
    EXPECT_EQ(content(7), Variant(Array::of_bytes({0, 255})));
    EXPECT_EQ(content(8), Variant(Array::of_bytes({3})));
    // And another program reads the component's bytes as they are.
    {
        auto db = engine::Database::open_server(home.connection());
        std::vector<Variant> row{Variant(int32_t{9}), Variant(Array::of_bytes({0, 1, 2, 3}))};
        db->execute("INSERT INTO rtRptContent (FRptID, FContent) VALUES (?1, ?2)", row);
        std::vector<Variant> text{Variant(int32_t{10}), Variant(u"Text kept as text")};
        db->execute("INSERT INTO rtRptContent (FRptID, FContent) VALUES (?1, ?2)", text);
    }
    EXPECT_EQ(home.query("SELECT encode(FContent, 'hex') FROM rtRptContent WHERE FRptID = 9")[0][0],
              "00010203");
    EXPECT_EQ(content(10), Variant(u"Text kept as text"));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtSetting WHERE FName = 'ServerValueFormat'"), 1);
}

}  // namespace

namespace {

// Stored conditions' patterns match on the server exactly as on a file: a table of values and
// patterns, each asked of both databases and of the component's own matcher.
TEST_F(ServerDatabase, PatternsMatchOnTheServerAsOnAFile) {
    test::TestHome home;
    test::TempDir dir;
    frame::create_system_database(dir.path() / "patterns.mdb");
    auto file = engine::Database::open(dir.path() / "patterns.mdb");
    auto server = engine::Database::open_server(home.connection());
    struct Case {
        const char16_t* value;
        const char16_t* pattern;
    };
    const Case cases[] = {
        {u"North", u"n*"},
        {u"NORTH", u"[m-o]orth"},
        {u"north", u"[M-O]ORTH"},
        {u"\U0001F600", u"?"},
        {u"\U0001F600", u"??"},
        {u"\U0001F600x", u"*x"},
        {u"a\U0001F600b", u"a*b"},
        {u"a\U0001F600b", u"a??b"},
        {u"\U0001F600", u"\U0001F600"},
        {u"\U0001F600", u"[\U0001F600]"},
        {u"\U0001F600", u"[\U0001F600][\U0001F600]"},
        {u"z", u"[Z-a]"},
        {u"b", u"[A-C]"},
        {u"\u00e9", u"[\u00c0-\u00dd]"},
        {u"b", u"[!a-c]"},
        {u"d", u"[!a-c]"},
        {u"\u00c9t\u00e9", u"\u00e9T\u00c9"},
        {u"7", u"#"},
        {u"\u0663", u"#"},
        {u"x", u"#"},
        {u"[", u"["},
        {u"a]", u"a]"},
        {u"a.b", u"a?b"},
        {u"a+b", u"a+b"},
        {u"(x)", u"(*)"},
        {u"\\", u"\\"},
        {u"Stra\u00dfe", u"STRASSE"},
        {u"\u03a3", u"\u03c3"},
        {u"\u0130", u"i"},
        {u"", u"*"},
        {u"", u"?"},
        {u"abc", u"a[]c"},
    };
    for (const Case& k : cases) {
        std::vector<Variant> args{Variant(Text(k.value)), Variant(Text(k.pattern))};
        bool own = engine::like_pattern(k.value, k.pattern);
        auto on = [&](engine::Database& db) {
            auto c = db.open_query("SELECT like_pattern(?1, ?2) AS m", args);
            return to_bool(c->field(u"m"));
        };
        EXPECT_EQ(on(*file), own) << to_utf8(k.value) << " Like " << to_utf8(k.pattern);
        EXPECT_EQ(on(*server), own) << to_utf8(k.value) << " Like " << to_utf8(k.pattern);
    }
}

// An administrator's ordinary SQL works on the name columns, and a database made before names
// compared by their bytes is brought along when it is first opened.
TEST_F(ServerDatabase, NameColumnsTakeAnAdministratorsSqlAndOlderDatabasesAreBroughtAlong) {
    test::TestHome home;
    Object::create(u"Tallyra.QVRpts").call(u"Add", u"Budget", u"/b.xls");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName LIKE 'Bud%'"), 1);
    // As an older database was: a case-blind collation on the name columns.
    home.run_sql(
        "CREATE COLLATION tallyra_nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = "
        "false); DROP TRIGGER rtreport_fold ON rtreport; "
        "ALTER TABLE rtReport ALTER COLUMN FRptName TYPE text COLLATE tallyra_nocase; "
        "CREATE TRIGGER rtreport_fold BEFORE INSERT OR UPDATE OF frptname ON rtreport FOR EACH ROW "
        "EXECUTE FUNCTION rtreport_fold(); DELETE FROM rtSetting WHERE FName = 'ServerSchema'");
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(rpts.call(u"Exist", u"BUDGET"), Variant(true));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName LIKE 'Bud%'"), 1);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM pg_collation WHERE collname = 'tallyra_nocase'"), 0);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtSetting WHERE FName = 'ServerSchema' AND FValue = '3'"), 1);
    // The folded key is still kept by the server for what another program writes.
    home.run_sql("INSERT INTO rtReport (FRptName, FRptPath) VALUES ('\u00c4rger', '/a.xls')");
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"Exist", u"\u00e4RGER"), Variant(true));
}

}  // namespace

namespace {

// A transaction a workstation leaves open and idle is ended by the server after the bound (here
// the connection text's own, a second), so that other workstations write meanwhile; the idle one
// learns of it once, and is never replayed.
TEST_F(ServerDatabase, ATransactionLeftIdleIsEndedByTheServerAndReportedLost) {
    test::TestHome home;
    std::ofstream(home.home() / kServerDatabaseFile)
        << std::string(test::server_database()) << " application_name=" << home.schema()
        << " options='-c search_path=" << home.schema() << " -c idle_in_transaction_session_timeout=1000'\n";
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"Idle", u"/idle.xls");
    // Another workstation takes the write lock once the server has ended the idle transaction.
    auto other = engine::Database::open_server(home.connection());
    other->begin();
    other->execute("INSERT INTO rtTarget (FName, FGroupID) VALUES ('Other', 1)");
    other->commit();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(test::error_number([&] { rpts.call(u"EndModify"); }), engine::code::ConnectionFailed);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 0);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtTarget"), 1);
    rpts.call(u"Add", u"Later", u"/later.xls");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 1);
}

}  // namespace
