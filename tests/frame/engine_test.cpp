#include "frame/engine.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "frame/schema.hpp"
#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/temp_home.hpp"

using namespace tallyra;
using namespace tallyra::engine;

namespace {

// The engine's contract holds on both databases: the suite runs on a file, and once more on a
// schema of its own on the PostgreSQL server TALLYRA_TEST_DATABASE names, when it is set.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::on_server()) {
            schema_ = "engine_" + dir.path().filename().string();
            for (auto& c : schema_)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            test::run_server_sql(test::server_database(), "CREATE SCHEMA " + schema_);
            connection_ = std::string(test::server_database()) + " options='-c search_path=" + schema_ + "'";
            frame::create_server_database(connection_, false);
        } else {
            frame::create_system_database(path());
        }
        db = open();
    }
    void TearDown() override {
        db.reset();
        if (!schema_.empty()) test::run_server_sql(test::server_database(), "DROP SCHEMA " + schema_ + " CASCADE");
    }
    std::filesystem::path path() const { return dir.path() / "RptSysInfo.mdb"; }
    // Another connection to the test's database.
    std::shared_ptr<Database> open() const {
        return test::on_server() ? Database::open_server(connection_) : Database::open(path());
    }

    // Uses a cursor of its own on the shared connection, so the test's own cursors keep their
    // positions, and the write joins any transaction open on db. Errors from set_field and update
    // pass through to the caller, which the duplicate key and surrogate tests depend on.
    void add_target(const Text& name, int32_t group) {
        auto c = db->open_table("rtTarget");
        c->add_new();
        c->set_field(u"FName", name);
        c->set_field(u"FGroupID", group);
        c->update();
    }

    test::TempDir dir;
    std::shared_ptr<Database> db;
    std::string schema_, connection_;
};

TEST_F(Engine, OpeningFailuresNameTheirCause) {
    // A plain try block, because the description is checked as well as the number. Reaching FAIL
    // would mean that opening a missing file had succeeded, for instance by creating it.
    try {
        Database::open(dir.path() / "missing.mdb");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), code::FileNotFound);
        EXPECT_NE(to_utf8(e.description()).find("missing.mdb"), std::string::npos);
    }
    // A file that is no database is refused and left exactly as it was.
    auto junk = dir.path() / "junk.mdb";
    std::string content(5000, 'j');
    std::ofstream(junk, std::ios::binary) << content;
    EXPECT_EQ(test::error_number([&] { Database::open(junk); }), code::UnrecognizedFormat);
    std::ifstream in(junk, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    // SQLite keeps its write-ahead log in a file with this suffix. One lying here would show that
    // the open had started work on the file before refusing it.
    EXPECT_FALSE(std::filesystem::exists(junk.string() + "-wal"));
    EXPECT_EQ(test::error_number([&] { db->open_table("rtNoSuchTable"); }), code::TableNotFound);
}

TEST_F(Engine, SeekOnSecondKeyIgnoresAsciiLetterCase) {
    add_target(u"Revenue", 7);
    add_target(u"Cost", 8);
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    Variant key(u"REVENUE");
    // The key is a span even for a single value, since an index may cover several fields.
    ASSERT_TRUE(c->seek(std::span(&key, 1)));
    EXPECT_EQ(c->field(u"FGroupID"), Variant(int32_t{7}));
    EXPECT_EQ(c->field(u"FRecentForm"), Variant::null());  // an empty field is Null
    key = Variant(u"Nothing");
    // A seek that fails also gives up the position it had: the row found before is no longer
    // current, and reading a field raises until the cursor is placed again.
    EXPECT_FALSE(c->seek(std::span(&key, 1)));
    EXPECT_TRUE(c->no_match());
    EXPECT_EQ(test::error_number([&] { c->field(u"FName"); }), code::NoCurrentRecord);
    EXPECT_EQ(test::error_number([&] { c->set_index("ThirdKey"); }), code::NotAnIndex);
    EXPECT_EQ(test::error_number([&] { c->field(u"NoField"); }), code::ItemNotFound);
}

TEST_F(Engine, FourFieldKeySeek) {
    auto c = db->open_table("rtRptDetail");
    // Only the period differs between the three rows, so a seek that ignored the fourth key value
    // could land on the wrong one. The report ids become 100, 200 and 300.
    for (int32_t period : {1, 2, 3}) {
        c->add_new();
        c->set_field(u"FCompanyID", int32_t{5});
        c->set_field(u"FRptGroupID", int32_t{9});
        c->set_field(u"FYear", int32_t{2024});
        c->set_field(u"FPeriod", period);
        c->set_field(u"FRptID", period * 100);
        c->update();
    }
    c->set_index("SecondKey");
    // The values stand in the order of the index fields: company, group, year, period. Period 2
    // leads to the row with report id 200.
    std::vector<Variant> key{Variant(int32_t{5}), Variant(int32_t{9}), Variant(int32_t{2024}),
                             Variant(int32_t{2})};
    ASSERT_TRUE(c->seek(key));
    EXPECT_EQ(c->field(u"FRptID"), Variant(int32_t{200}));
    // The same four values again break the index.
    c->add_new();
    c->set_field(u"FCompanyID", int32_t{5});
    c->set_field(u"FRptGroupID", int32_t{9});
    c->set_field(u"FYear", int32_t{2024});
    c->set_field(u"FPeriod", int32_t{2});
    // The clash shows up when the row is stored, not when the fields are set.
    EXPECT_EQ(test::error_number([&] { c->update(); }), code::DuplicateKey);
    // The failed update leaves the new row pending, so it is dropped explicitly before the cursor
    // is used further.
    c->cancel_update();
    EXPECT_EQ(c->record_count(), 3);
}

TEST_F(Engine, MovesFollowTheIndexAndFlagTheEnds) {
    // Added out of order, so that the walk proves it follows the index and not the order of
    // insertion.
    for (const char16_t* n : {u"b", u"c", u"a"}) add_target(n, 0);
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    std::vector<Text> names;
    for (c->move_first(); !c->eof(); c->move_next()) names.push_back(to_text(c->field(u"FName")));
    EXPECT_EQ(names, (std::vector<Text>{u"a", u"b", u"c"}));
    // Standing at the end is a normal state, but stepping further from there is an error.
    // move_last below still works from this position.
    EXPECT_EQ(test::error_number([&] { c->move_next(); }), code::NoCurrentRecord);
    c->move_last();
    EXPECT_EQ(c->field(u"FName"), Variant(u"c"));
    // From c the three steps lead to b, to a, and then in front of the first row, where bof
    // becomes true.
    c->move_previous();
    c->move_previous();
    c->move_previous();
    EXPECT_TRUE(c->bof());
    EXPECT_EQ(c->record_count(), 3);

    // Deleting the current row and moving on continues with the next one.
    c->move_first();
    // The cursor stays at the place of the deleted row. Nothing can be read there, but the next
    // step still knows where to go.
    c->remove();
    EXPECT_EQ(test::error_number([&] { c->field(u"FName"); }), code::RecordDeleted);
    c->move_next();
    EXPECT_EQ(c->field(u"FName"), Variant(u"b"));

    auto empty = db->open_table("rtClass");
    // With no rows the cursor is at both ends at once. Unlike a loop guarded by eof, a bare
    // move_first raises here, so code must test for an empty table before walking it.
    EXPECT_TRUE(empty->eof() && empty->bof());
    EXPECT_EQ(test::error_number([&] { empty->move_first(); }), code::NoCurrentRecord);
}

TEST_F(Engine, AWalkThatEditsOrDeletesVisitsEveryRowOnce) {
    for (int i = 0; i < 40; ++i) add_target(from_utf8("T" + std::to_string(100 + i)), 0);
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    int visited = 0;
    for (c->move_first(); !c->eof(); c->move_next()) {
        ++visited;
        // Odd visits delete and even visits edit, so T100 goes, T101 gets group 2, T102 goes, T103
        // gets group 4, and so on.
        if (visited % 2) {
            c->remove();
        } else {
            c->edit();
            c->set_field(u"FGroupID", visited);
            c->update();
        }
    }
    EXPECT_EQ(visited, 40);
    auto q = db->open_query("Select FName, FGroupID From rtTarget Order By FName");
    ASSERT_EQ(q->record_count(), 20);
    // A query stands on its first row as soon as it is opened, so there is no move_first. Survivor
    // k is named T(101 + 2k) and carries the number of its visit, 2k + 2: for k = 3 that is T107
    // with 8.
    for (int k = 0; !q->eof(); ++k, q->move_next()) {
        EXPECT_EQ(q->field(u"FName"), Variant(from_utf8("T" + std::to_string(101 + 2 * k))));
        EXPECT_EQ(q->field(u"FGroupID"), Variant(int32_t{2 * k + 2}));
    }
    // A rename moves the row in the order: the walk finds its place again and goes on from there.
    int renamed = 0;
    // T101 is now the first row, and T999 sorts behind all the others, so the rename carries the
    // row from one end of the order to the other in the middle of the walk.
    for (c->move_first(); !c->eof(); c->move_next()) {
        if (to_text(c->field(u"FName")) == u"T101") {
            c->edit();
            c->set_field(u"FName", u"T999");
            c->update();
            ++renamed;
        }
    }
    EXPECT_EQ(renamed, 1);
}

// Walks that read no field, walks that read some rows only, and edits of changing sets of fields,
// one after another on one cursor: every row is visited once and every value read is the stored one.
TEST_F(Engine, WalksThatReadFewOrNoFieldsSeeAndWriteTheStoredRows) {
    for (int i = 0; i < 30; ++i) add_target(from_utf8("T" + std::to_string(100 + i)), i);
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    // Hands each row's position to at_row and reads no field itself, so what is read in a walk is
    // decided by the callback alone. Returns the number of rows visited.
    auto walk = [&](auto&& at_row) {
        int k = 0;
        for (c->move_first(); !c->eof(); c->move_next()) at_row(k++);
        return k;
    };
    // The same cursor is used throughout, so each walk starts with whatever the one before it left
    // behind.
    for (int round = 0; round < 3; ++round) {
        // No field read (twice: a walk after one that read nothing reads no row either): the edits
        // alternate between one field and two.
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(walk([&](int k) {
                          c->edit();
                          // The round is part of the value, so a stale row from an earlier round
                          // cannot pass: row 3 holds 3, then 1003, then 2003.
                          c->set_field(u"FGroupID", 1000 * round + k);
                          if (k % 2) c->set_field(u"FRecentForm", from_utf8("form " + std::to_string(k)));
                          c->update();
                      }),
                      30);
        // Fields read from the middle on only, after an edit of the row read.
        EXPECT_EQ(walk([&](int k) {
                      if (k < 15) return;
                      // Row 15 is edited before anything in this walk has been read, and the
                      // stored value must be readable straight after update without moving.
                      if (k == 15) {
                          c->edit();
                          c->set_field(u"FPrevForm", u"prev");
                          c->update();
                          EXPECT_EQ(c->field(u"FPrevForm"), Variant(u"prev"));
                      }
                      EXPECT_EQ(c->field(u"FName"), Variant(from_utf8("T" + std::to_string(100 + k))));
                      EXPECT_EQ(c->field(u"FGroupID"), Variant(int32_t{1000 * round + k}));
                      // Even rows were never given this field in any round, so a text here would
                      // have leaked over from a neighbouring odd row.
                      EXPECT_EQ(c->field(u"FRecentForm"),
                                k % 2 ? Variant(from_utf8("form " + std::to_string(k))) : Variant::null());
                  }),
                  30);
    }
    // Deletes in a walk that reads nothing, then in one that reads each row before it deletes.
    std::vector<Text> model;
    // The model holds the names that should still be in the table, in index order, and is thinned
    // by the same rule as the table.
    for (int i = 0; i < 30; ++i) model.push_back(from_utf8("T" + std::to_string(100 + i)));
    // Drops positions 0, n, 2n and so on, as the walks do when k % n is 0. Of 30 names
    // drop_every(4) removes 8 and leaves 22; drop_every(3) then removes 8 of those and leaves 14.
    auto drop_every = [&](size_t n) {
        std::vector<Text> kept;
        for (size_t k = 0; k < model.size(); ++k)
            if (k % n) kept.push_back(model[k]);
        model = kept;
    };
    // Reads nothing, so that the deleting walk after it starts on a cursor that has had no reason
    // to load fields.
    walk([](int) {});
    // Still 30, although rows vanish on the way: a delete neither ends the walk early nor makes it
    // skip the row that follows.
    EXPECT_EQ(walk([&](int k) {
                  if (k % 4 == 0) c->remove();
              }),
              30);
    drop_every(4);
    std::vector<Text> before = model;
    EXPECT_EQ(walk([&](int k) {
                  EXPECT_EQ(c->field(u"FName"), Variant(before[static_cast<size_t>(k)]));
                  if (k % 3 == 0) c->remove();
              }),
              static_cast<int>(before.size()));
    drop_every(3);
    std::vector<Text> names;
    walk([&](int) { names.push_back(to_text(c->field(u"FName"))); });
    EXPECT_EQ(names, model);
}

// A field taken is the reader's: asked for again, it is read again from the row, and a walk that
// took the row's key still finds its way on after deleting the row.
TEST_F(Engine, AFieldTakenIsReadAgainWhenAskedForAgain) {
    for (const char16_t* n : {u"a", u"b", u"c", u"d"}) add_target(n, 7);
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    c->move_first();
    // The folded name is what SecondKey is ordered by, as opposed to the name as it was typed.
    const int name = c->field_index(u"FName"), key = c->field_index(u"FName_folded");
    // Taking the value twice must give it twice. A second empty result would mean that the cursor
    // had passed on its only copy without reading the row again.
    EXPECT_EQ(c->take_field(name), Variant(u"a"));
    EXPECT_EQ(c->take_field(name), Variant(u"a"));
    EXPECT_EQ(c->field(u"FName"), Variant(u"a"));
    c->move_next();
    EXPECT_EQ(c->take_field(key), Variant(u"b"));
    // A write through the connection makes the walk read its order again after the delete: it
    // goes on from where the deleted row's key stood.
    add_target(u"e", 7);
    // Deletes b after its key has been taken and the order has become outdated, so the step to c
    // cannot rest on either.
    c->remove();
    c->move_next();
    EXPECT_EQ(c->take_field(name), Variant(u"c"));
    EXPECT_EQ(c->take_field(c->field_index(u"FGroupID")), Variant(int32_t{7}));
}

TEST_F(Engine, StatementsOfVaryingTextDoNotPileUp) {
    add_target(u"a", 1);
    // The number is written into the text, which makes each of the 1000 statements a new one for
    // the cache. The only row has group 1, so i = 1 is the single case that finds nothing.
    for (int i = 0; i < 1000; ++i) {
        std::string sql = "Select FName From rtTarget Where FGroupID <> " + std::to_string(i);
        EXPECT_EQ(db->open_query(sql)->record_count(), i == 1 ? 0 : 1);
    }
    EXPECT_LE(db->cached_statements(), Database::kMaxCachedStatements);
    // The statements in constant use are still there and still right.
    auto c = db->open_table("rtTarget");
    c->set_index("SecondKey");
    Variant key(u"A");
    EXPECT_TRUE(c->seek(std::span(&key, 1)));
}

TEST_F(Engine, AddNewAndEditWriteAtUpdateOnly) {
    auto c = db->open_table("rtTarget");
    c->add_new();
    c->set_field(u"FName", u"x");
    Variant id = c->field(u"FID");  // the number the row will keep
    auto other = db->open_query("Select count(*) As n From rtTarget");
    // The query runs on the same connection and still counts no row, so the pending row lives in
    // the cursor and not in the table.
    EXPECT_EQ(other->field(u"n"), Variant(int32_t{0}));
    c->update();
    auto q = db->open_query("Select FID, FName From rtTarget");
    EXPECT_EQ(q->field(u"FID"), id);

    c->set_index("SecondKey");
    Variant key(u"x");
    ASSERT_TRUE(c->seek(std::span(&key, 1)));
    c->edit();
    c->set_field(u"FGroupID", u"12");  // converted to the field's type
    c->update();
    // After update the cursor is still on the edited row, so the converted value can be read
    // without another seek.
    EXPECT_EQ(c->field(u"FGroupID"), Variant(int32_t{12}));
    EXPECT_EQ(test::error_number([&] { c->set_field(u"FGroupID", int32_t{1}); }), code::UpdateWithoutEdit);
    c->edit();
    // The refused value does not end the edit. If it did, the next line would raise
    // UpdateWithoutEdit instead of the error for writing the automatic number.
    EXPECT_EQ(test::error_number([&] { c->set_field(u"FGroupID", u"many"); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([&] { c->set_field(u"FID", int32_t{99}); }), code::InvalidOperation);
}

TEST_F(Engine, AbandonedAddNewLeavesNothingAndBurnsNoRow) {
    auto c = db->open_table("rtPWD");
    c->add_new();
    c->set_field(u"FPassWord", u"a");
    Variant first = c->field(u"FPwdID");
    c->cancel_update();
    EXPECT_EQ(c->record_count(), 0);
    c->add_new();
    c->set_field(u"FPassWord", u"b");
    Variant second = c->field(u"FPwdID");
    c->update();
    EXPECT_EQ(c->record_count(), 1);
    // Not an equality: the number of the abandoned row may be handed out again or skipped, but
    // numbering must not go backwards.
    EXPECT_GE(to_long(second), to_long(first));
}

TEST_F(Engine, ValuesKeepTheirTypes) {
    auto c = db->open_table("rtRptContent");
    std::vector<uint8_t> bytes{0, 1, 2, 0, 255};
    c->add_new();
    c->set_field(u"FContent", Array::of_bytes(bytes, 1));  // bounds of the caller's array do not matter
    c->set_field(u"FHasSPwd", true);
    c->set_field(u"FDate", make_date(2024, 3, 31));
    c->update();
    auto q = db->open_query("Select * From rtRptContent");
    EXPECT_EQ(q->field(u"FContent").array().bytes(), bytes);
    EXPECT_EQ(q->field(u"FHasSPwd"), Variant(true));
    EXPECT_EQ(q->field(u"FDate"), Variant(make_date(2024, 3, 31)));
    EXPECT_EQ(q->field(u"FPrintData"), Variant::null());
    if (!test::on_server()) {  // a file has no Boolean type: true is stored as -1
        auto raw = db->open_query("Select FHasSPwd + 0 As raw From rtRptContent");
        EXPECT_EQ(raw->field(u"raw"), Variant(int32_t{-1}));
    }
}

TEST_F(Engine, CallerValuesNeverBecomeSql) {
    add_target(u"keep", 1);
    const Text hostile = u"x' Or '1'='1";
    Variant p(hostile);
    // As a bound value the text is only a name that no row has, so nothing is deleted. Pasted into
    // the statement, its Or part would hold for every row and "keep" would be lost.
    EXPECT_EQ(db->execute("Delete From rtTarget Where FName = ?1", std::span(&p, 1)), 0);
    add_target(hostile, 2);
    // The same call now removes one row, the target that really bears this name.
    EXPECT_EQ(db->execute("Delete From rtTarget Where FName = ?1", std::span(&p, 1)), 1);
    auto q = db->open_query("Select FName From rtTarget");
    EXPECT_EQ(q->record_count(), 1);
    EXPECT_EQ(q->field(u"FName"), Variant(u"keep"));
    EXPECT_EQ(test::error_number([&] { db->execute("Delete Frm rtTarget"); }), code::SyntaxError);
}

TEST_F(Engine, TransactionsStandOrFallTogether) {
    db->begin();
    // add_target opens and drops its own cursor each time, so the transaction belongs to the
    // connection and not to a cursor.
    add_target(u"one", 1);
    add_target(u"two", 2);
    db->rollback();
    EXPECT_EQ(db->open_table("rtTarget")->record_count(), 0);
    db->begin();
    add_target(u"one", 1);
    db->commit();
    db->commit();  // nothing open: nothing happens
    // A rollback with nothing open must not undo the commit above, hence the count of 1.
    db->rollback();
    EXPECT_EQ(db->open_table("rtTarget")->record_count(), 1);
}

// A statement that fails inside a transaction (one the database refuses to prepare, a write it
// refuses, a query it cannot answer) leaves the transaction as it was: what came before and after
// is committed together.
TEST_F(Engine, AFailedStatementLeavesTheTransactionWhole) {
    db->begin();
    add_target(u"before", 1);
    EXPECT_NE(test::error_number([&] { db->open_query("Select FNoSuchField From rtTarget"); }), 0);
    EXPECT_NE(test::error_number([&] { db->execute("Insert Into rtTarget (FID, FName) Values (1, 'twice')"); }), 0);
    // A division by zero: an error on a server, Null on a file.
    test::error_number([&] { db->open_query("Select FName From rtTarget Where FGroupID = 1 / (FGroupID - 1)"); });
    add_target(u"after", 2);
    EXPECT_TRUE(db->in_transaction());
    db->commit();
    EXPECT_EQ(open()->open_table("rtTarget")->record_count(), 2);
}

struct LikeCase {
    const char16_t* value;
    const char16_t* pattern;
    bool match;
};

TEST(LikePattern, Wildcards) {
    // A pattern has to cover the whole value, whatever the letter case: "Bei" does not match
    // Beijing, but "B*G" matches beijing. In "*ab?" against abcabd the first "ab" with "c" leaves
    // "abd" over, so the star must give up that place and take "abc" to let the second "ab" match.
    // The signs % and _ have no special meaning here, unlike in SQL's own LIKE.
    const LikeCase cases[] = {
        {u"Beijing", u"B*", true},
        {u"beijing", u"B*G", true},
        {u"Beijing", u"*jin?", true},
        {u"Beijing", u"?eijing", true},
        {u"Beijing", u"Bei", false},
        {u"A12", u"A##", true},
        {u"A1x", u"A##", false},
        {u"cat", u"[bc]at", true},
        {u"rat", u"[!bc]at", true},
        {u"bat", u"[!bc]at", false},
        {u"mat", u"[a-m]at", true},
        {u"50%", u"50%", true},
        {u"a_b", u"a_b", true},
        {u"axb", u"a_b", false},
        {u"北京分公司", u"北京*", true},
        {u"", u"*", true},
        {u"x", u"", false},
        {u"[x", u"[x", true},  // a lone [ stands for itself
        {u"abcabd", u"*ab?", true},
        {u"abcabd", u"a*c*d", true},
        {u"abcabd", u"a*c*c", false},
        {u"a1b2", u"*#*#", true},
        {u"ab", u"**a**b**", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(like_pattern(c.value, c.pattern), c.match)
            << to_utf8(c.value) << " ~ " << to_utf8(c.pattern);
}

TEST(LikePattern, ManyStarsOnALongValueStayCheap) {
    // Backtracking over every star would take minutes here; one pass per star position does not.
    Text value(200, u'a');
    // There are about 82 thousand million ways to choose six of the 200 letters for the six a's,
    // and all of them fail for want of a b. Trying each would show at once in the running time.
    EXPECT_FALSE(like_pattern(value, u"*a*a*a*a*a*a*b"));
    EXPECT_TRUE(like_pattern(value, u"*a*a*a*a*a*a"));
    EXPECT_FALSE(like_pattern(value, u"*[b-z]*?*#*a*?*"));
    // The digit sign has to take the 7 and [!a] the x, so the match works out only when the last
    // star stops just before the last two characters.
    EXPECT_TRUE(like_pattern(value + u"7x", u"*a*a*a*#[!a]"));
}

TEST_F(Engine, NamesEqualUnderUnicodeCaseFoldingAreOneKey) {
    struct Case {
        const char16_t* stored;
        const char16_t* sought;
    } cases[] = {
        {u"Ärger", u"äRGER"}, {u"Straße", u"STRASSE"}, {u"ΣΊΣΥΦΟΣ", u"σίσυφος"}, {u"Revenue", u"REVENUE"}};
    // Numbers the rows 1 to 4 in the order of the cases, so the group proves that the seek found
    // the right row and not just some row.
    int32_t group = 0;
    for (auto& c : cases) add_target(c.stored, ++group);
    auto t = db->open_table("rtTarget");
    t->set_index("SecondKey");
    group = 0;
    // Folding is more than swapping letters one for one: ß folds to ss, which changes the length,
    // and the final sigma ς folds to the same letter as σ.
    for (auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.sought));
        Variant key(c.sought);
        ASSERT_TRUE(t->seek(std::span(&key, 1)));
        EXPECT_EQ(t->field(u"FName"), Variant(c.stored));
        EXPECT_EQ(t->field(u"FGroupID"), Variant(++group));
        // The index is unique on the folded name, so the other spelling is refused as a duplicate
        // although the two texts differ.
        EXPECT_EQ(test::error_number([&] { add_target(c.sought, 99); }), code::DuplicateKey);
    }
    EXPECT_EQ(t->record_count(), 4);
    // Renaming a row keeps its folded key in step.
    Variant key(u"revenue");
    ASSERT_TRUE(t->seek(std::span(&key, 1)));
    t->edit();
    // Only FName is set, so the folded key has to be derived again as part of the write. Otherwise
    // the row would still be found as Revenue and not as Income.
    t->set_field(u"FName", u"Income");
    t->update();
    key = Variant(u"INCOME");
    EXPECT_TRUE(t->seek(std::span(&key, 1)));
    key = Variant(u"Revenue");
    EXPECT_FALSE(t->seek(std::span(&key, 1)));
}

TEST_F(Engine, TextsCompareByTheirWholeLength) {
    // The length is passed because a literal read up to its first NUL would give "T" for all
    // three.
    const Text a(u"T\0a", 3), b(u"T\0b", 3), c(u"T\0c", 3);
    add_target(a, 1);
    // Getting past this line already proves something: if keys were compared up to the NUL only,
    // this would be a duplicate of a.
    add_target(b, 2);
    auto t = db->open_table("rtTarget");
    t->set_index("SecondKey");
    Variant key(b);
    ASSERT_TRUE(t->seek(std::span(&key, 1)));
    EXPECT_EQ(t->field(u"FGroupID"), Variant(int32_t{2}));
    EXPECT_EQ(t->field(u"FName"), Variant(b));  // read back with its NUL
    key = Variant(c);
    // Neither a text that differs after the NUL nor the bare "T" in front of it may find a row.
    EXPECT_FALSE(t->seek(std::span(&key, 1)));
    key = Variant(u"T");
    EXPECT_FALSE(t->seek(std::span(&key, 1)));
}

TEST_F(Engine, TextsWithALoneSurrogateAreRefusedBeforeAnythingIsWritten) {
    // The three ways a surrogate can lack its partner: a high one at the end, a low one at the
    // start, and a high one followed by an ordinary letter. Valid UTF-8 has no form for any of
    // them.
    const Text lone[] = {Text(u"x") + char16_t(0xD800), Text(1, char16_t(0xDC00)) + u"y",
                         Text(u"a") + char16_t(0xDBFF) + u"b"};
    for (const Text& name : lone) {
        EXPECT_EQ(test::error_number([&] { add_target(name, 1); }), err::InvalidCall);
        auto t = db->open_table("rtTarget");
        t->set_index("SecondKey");
        Variant key(name);
        // A seek refuses such a key with the same error instead of reporting that nothing was
        // found.
        EXPECT_EQ(test::error_number([&] { t->seek(std::span(&key, 1)); }), err::InvalidCall);
    }
    EXPECT_EQ(db->open_table("rtTarget")->record_count(), 0);
    const Text pair = Text(u"ok") + char16_t(0xD83D) + char16_t(0xDE00);  // a whole pair is fine
    add_target(pair, 1);
    auto t = db->open_table("rtTarget");
    t->move_first();
    EXPECT_EQ(t->field(u"FName"), Variant(pair));
}

TEST_F(Engine, LikeIsAvailableInStatements) {
    add_target(u"Beijing", 1);
    add_target(u"Shanghai", 2);
    Variant pattern(u"*jing");
    // The statement calls the engine's own pattern function, so the * wildcard and the disregard
    // of letter case apply in SQL too, with the pattern passed as a value.
    auto q =
        db->open_query("Select FName From rtTarget Where like_pattern(FName, ?1)", std::span(&pattern, 1));
    ASSERT_EQ(q->record_count(), 1);
    EXPECT_EQ(q->field(u"FName"), Variant(u"Beijing"));
}

// Two processes add rows at once, each reading its automatic number before the row is written.
TEST_F(Engine, ConcurrentAddersGetDistinctStableNumbers) {
    constexpr int kRows = 60;
    db.reset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        if (kids[k] == 0) {
            close(fds[0]);
            try {
                auto mine = open();
                auto c = mine->open_table("rtPWD");
                for (int i = 0; i < kRows; ++i) {
                    c->add_new();
                    c->set_field(u"FPassWord", from_utf8(std::to_string(k) + ":" + std::to_string(i)));
                    int32_t id = to_long(c->field(u"FPwdID"));
                    c->update();
                    std::string line =
                        std::to_string(id) + " " + std::to_string(k) + ":" + std::to_string(i) + "\n";
                    if (write(fds[1], line.data(), line.size()) < 0) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    for (pid_t kid : kids) {
        int status = 0;
        waitpid(kid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    db = open();
    std::istringstream lines(out);
    std::set<int32_t> ids;
    int32_t id;
    std::string text;
    auto c = db->open_table("rtPWD");
    c->set_index("PrimaryKey");
    while (lines >> id >> text) {
        EXPECT_TRUE(ids.insert(id).second) << "number " << id << " handed out twice";
        Variant key(id);
        ASSERT_TRUE(c->seek(std::span(&key, 1)));
        EXPECT_EQ(to_utf8(to_text(c->field(u"FPassWord"))), text);  // the row kept the number it was given
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kRows));
    EXPECT_EQ(c->record_count(), 2 * kRows);
}

TEST_F(Engine, AProcessKilledInsideATransactionLeavesNothing) {
    add_target(u"before", 1);
    db.reset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t kid = fork();
    if (kid == 0) {
        auto mine = open();
        mine->begin();
        auto c = mine->open_table("rtTarget");
        for (int i = 0; i < 100; ++i) {
            c->add_new();
            c->set_field(u"FName", from_utf8("t" + std::to_string(i)));
            c->update();
        }
        mine->execute("Delete From rtTarget Where FName = 'before'");
        if (write(fds[1], "x", 1) < 0) _exit(3);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    db = open();
    auto q = db->open_query("Select FName From rtTarget");
    ASSERT_EQ(q->record_count(), 1);
    EXPECT_EQ(q->field(u"FName"), Variant(u"before"));
    add_target(u"after", 2);  // and the file takes writes again
}

// Another connection takes the write lock, writes a row, and lets the lock go after a pause.
std::thread hold_write_lock_briefly(std::shared_ptr<Database> other) {
    // The lock is taken and the row written on the caller's thread, before the new thread starts,
    // so the lock is certainly held when this function returns.
    other->begin();
    other->execute("Insert Into rtTarget (FName) Values ('held')");
    // The lambda holds its own shared pointer, which keeps the connection alive until the commit.
    // The caller has to join the returned thread before it is destroyed.
    return std::thread([other] {
        usleep(300 * 1000);
        other->commit();
    });
}

TEST_F(Engine, AWriterWaitsForTheLockInsteadOfFailing) {
    std::thread release = hold_write_lock_briefly(open());
    EXPECT_NO_THROW(add_target(u"waited", 1));  // blocks until the commit above
    release.join();
    EXPECT_EQ(db->open_table("rtTarget")->record_count(), 2);
}

// A unit of work that reads before it writes must not start on a snapshot that another writer then
// makes stale: it would be refused at its first write without waiting.
TEST_F(Engine, AUnitOfWorkOutsideATransactionWaitsForTheLockUpFront) {
    std::thread release = hold_write_lock_briefly(open());
    db->savepoint("unit");
    auto t = db->open_table("rtTarget");
    t->set_index("SecondKey");
    Variant key(u"waited");
    EXPECT_NO_THROW({
        EXPECT_FALSE(t->seek(std::span(&key, 1)));
        add_target(u"waited", 1);
        db->release("unit");
    });
    release.join();
    EXPECT_EQ(db->open_table("rtTarget")->record_count(), 2);
}

}  // namespace
