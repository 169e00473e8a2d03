// QVSumCond driven late-bound through the registered component, as clients use it.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// Joins the tokens with single tabs and none at either end. Empty tokens keep their place: 3, an
// empty operator and North become 3, two tabs, North.
Text tabbed(const std::vector<Text>& tokens) {
    Text out;
    for (size_t i = 0; i < tokens.size(); ++i) out += (i == 0 ? Text() : Text(1, u'\t')) + tokens[i];
    return out;
}

Text number(int32_t n) {
    return from_utf8(std::to_string(n));
}

// A condition is a run of terms, each made of class, operator and value, with a connector between
// terms. Well-formed input thus has 4n - 1 tokens: 3, 7, 11 and so on. Any other count gives an
// empty text.
TEST(SumCondSql, TranslatesEveryWellFormedConditionAndNothingElse) {
    test::TestHome home;
    Object s = Object::create(u"Tallyra.QVSumCond");
    // Ends without a space, because every translated term brings its own space before the bracket
    // and after it.
    const Text head = u"Select FCompanyID From rtClsValue Where";
    struct Case {
        Text condition;
        Text sql;
    };
    // GetSql judges the number of tokens, not their meaning. Spaces around a class or operator,
    // and even empty ones, are copied into the SQL unchanged. GetCompanyList decides later whether
    // such a text may run.
    const Case cases[] = {
        {tabbed({u"3", u"=", u"North", u"Or", u"3", u"=", u"South"}),
         head + u" (FClsID = 3 And FContent = 'North') Or (FClsID = 3 And FContent = 'South') "},
        {tabbed({u"3", u"=", u"North"}), head + u" (FClsID = 3 And FContent = 'North') "},
        {tabbed({u"3", u"=", u"North", u"And", u"4", u"Like", u"E*"}),
         head + u" (FClsID = 3 And FContent = 'North') And (FClsID = 4 And FContent Like 'E*') "},
        {tabbed({u"3", u"", u"North"}), head + u" (FClsID = 3 And FContent  'North') "},
        {tabbed({u" 3 ", u" <> ", u" two words "}), head + u" (FClsID =  3  And FContent  <>  ' two words ') "},
        {tabbed({u"", u"", u""}), head + u" (FClsID =  And FContent  '') "},
        // An apostrophe is doubled, so the stored text reads back to the value written.
        {tabbed({u"3", u"=", u"O'Brien"}), head + u" (FClsID = 3 And FContent = 'O''Brien') "},
        {u"", u""},
        {u"3", u""},
        {tabbed({u"3", u"="}), u""},
        {tabbed({u"3", u"=", u"North", u"Or"}), u""},
        {tabbed({u"3", u"=", u"North", u"Or", u"3", u"="}), u""},
        {tabbed({u"3", u"=", u"North", u"", u"", u"", u"", u""}), u""},
    };
    for (const Case& c : cases) EXPECT_EQ(s.call(u"GetSql", c.condition), Variant(c.sql)) << to_utf8(c.condition);

    // No 16-bit token counter: 8193 terms (32771 tokens) translate in full.
    Text many = u"1\t=\tv";
    // One term to start with and 8192 more make 8193 terms, or 4 * 8193 - 1 = 32771 tokens, just
    // past the 16-bit maximum of 32767.
    for (int i = 0; i < 8192; ++i) many += u"\tOr\t1\t=\tv";
    Text sql = s.call(u"GetSql", many).text();
    // The expected length is the head, 8193 terms of equal length and two characters for each of
    // the 8192 connectors, so one dropped term would be noticed.
    EXPECT_EQ(sql.size(), head.size() + 8193 * Text(u" (FClsID = 1 And FContent = 'v') ").size() + 8192 * 2);
}

// A small organisation: Group { East { Shop }, West }, Loner; classes Region and Size.
class Conditions : public ::testing::Test {
  protected:
    // Member initializers run before this body, so home and s already exist when the companies and
    // classes are added.
    Conditions() {
        Object c = Object::create(u"Tallyra.QVCompany");
        group = to_long(c.call(u"Add", u"Group"));
        east = to_long(c.call(u"Add", u"East", u"", u"Group"));
        west = to_long(c.call(u"Add", u"West", u"", u"Group"));
        shop = to_long(c.call(u"Add", u"Shop", u"", u"East"));
        // Added without a parent, which makes Loner a second root beside Group.
        loner = to_long(c.call(u"Add", u"Loner"));
        Object k = Object::create(u"Tallyra.QVClass");
        region = to_long(k.call(u"Add", u"Region", int16_t{1}));
        size = to_long(k.call(u"Add", u"Size", int16_t{1}));
        auto set = [&](int32_t company, std::initializer_list<std::pair<int32_t, Text>> props) {
            Array a(VarType::Variant, {Bound{1, static_cast<int32_t>(props.size())}, Bound{1, 2}});
            int32_t r = 1;
            for (const auto& [cls, content] : props) {
                a.set({r, 1}, Variant(cls));
                // The row index moves on after the content is written, so the class id above and
                // this content share a row.
                a.set({r++, 2}, Variant(content));
            }
            EXPECT_EQ(k.call(u"SetCompanyProp", company, Variant(a)), Variant(true));
        };
        set(group, {{region, u"North"}});
        set(east, {{region, u"North"}, {size, u"Big"}});
        set(west, {{region, u"South"}});
        set(shop, {{region, u"north"}});
        set(loner, {{region, u"O'Brien"}});
    }
    // Stores the condition under name: the parent part and GetSql of the tokens.
    void store(const Text& name, const Text& parent, const std::vector<Text>& tokens) {
        // The query goes through GetSql, so conditions stored here have the very form
        // GetCompanyList expects. Texts in any other form must be added directly.
        Text sql = s.call(u"GetSql", tabbed(tokens)).text();
        // A failed ASSERT leaves this helper but not the test that called it, which then continues
        // without the stored condition.
        ASSERT_FALSE(sql.empty());
        // The stored field is the parent part, a tab and the SQL. The token text goes into the
        // third field, which is kept beside the query.
        ASSERT_GT(to_long(s.call(u"Add", name, parent + u"\t" + sql, tabbed(tokens))), 0);
    }
    // The names GetCompanyList answers, sorted; checks the ids beside them.
    std::vector<Text> selected(const Text& name) {
        std::vector<Text> out;
        Variant v = s.call(u"GetCompanyList", name);
        if (v.is_empty()) return out;
        const Array& a = v.array();
        EXPECT_EQ(a.ubound(2), 2);
        Object c = Object::create(u"Tallyra.QVCompany");
        for (int32_t r = 1; r <= a.ubound(1); ++r) {
            out.push_back(a.get({r, 2}).text());
            // The id in column 1 must be the one QVCompany gives for the name in column 2, so a
            // mismatched pair is caught in every test that uses this helper.
            EXPECT_EQ(a.get({r, 1}), c.call(u"GetID", out.back()));
        }
        // Expected lists are therefore written in alphabetical order, whatever order the component
        // answers.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Counts through QVCompany, independently of the condition under test, to show that no company
    // row was lost.
    int32_t companies() {
        Variant v = Object::create(u"Tallyra.QVCompany").call(u"GetNameList");
        return v.is_empty() ? 0 : v.array().ubound();
    }

    // Comes before s so that the home is set up before the component is created and outlives it.
    test::TestHome home;
    Object s = Object::create(u"Tallyra.QVSumCond");
    int32_t group = 0, east = 0, west = 0, shop = 0, loner = 0, region = 0, size = 0;
};

// Runs each operator and each kind of parent part against the small organisation. The expected
// companies follow from the properties set in the fixture's constructor.
TEST_F(Conditions, GetCompanyListRunsTheStoredCondition) {
    using Names = std::vector<Text>;
    const Text r = number(region), z = number(size);
    struct Case {
        Text parent;
        std::vector<Text> tokens;
        Names expected;
    };
    // A parent part of -1 takes companies at any level, 0 takes the roots, and another id takes
    // its direct children. Texts compare without letter case, so for "> o" both O'Brien and South
    // qualify and North does not. A single property row must satisfy the terms joined by And, so
    // two different classes never match together.
    const Case cases[] = {
        {u"-1", {r, u"=", u"North"}, {u"East", u"Group", u"Shop"}},  // letter case aside
        {number(group), {r, u"=", u"North"}, {u"East"}},             // direct children only
        {number(east), {r, u"=", u"North"}, {u"Shop"}},
        {u"0", {r, u"=", u"North"}, {u"Group"}},                     // the roots
        {u"-1", {r, u"=", u"North", u"Or", r, u"=", u"South"}, {u"East", u"Group", u"Shop", u"West"}},
        {u"-1", {r, u"=", u"North", u"and", z, u"=", u"Big"}, {}},   // one class per property row
        {u"-1", {r, u"=", u"North", u"OR", z, u"=", u"big"}, {u"East", u"Group", u"Shop"}},
        {u"-1", {r, u"Like", u"N*"}, {u"East", u"Group", u"Shop"}},
        {u"-1", {r, u"not like", u"N*"}, {u"Loner", u"West"}},
        {u"-1", {r, u"Like", u"[ns]o?th"}, {u"East", u"Group", u"Shop", u"West"}},
        {u"-1", {r, u"<>", u"North"}, {u"Loner", u"West"}},
        {u"-1", {r, u">", u"o"}, {u"Loner", u"West"}},
        {u"-1", {r, u">=", u"South"}, {u"West"}},
        {u"-1", {r, u"<", u"O"}, {u"East", u"Group", u"Shop"}},
        {u"-1", {r, u"<=", u"North"}, {u"East", u"Group", u"Shop"}},
        {u"-1", {r, u"=", u"O'Brien"}, {u"Loner"}},
        {u" 12 ", {r, u"=", u"North"}, {}},
        {u"-1", {number(999), u"=", u"North"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a name of its own, because all conditions go into one store and Add
        // refuses a name that exists.
        Text name = u"c" + number(++n);
        store(name, c.parent, c.tokens);
        EXPECT_EQ(selected(name), c.expected) << "case " << n << ": " << to_utf8(tabbed(c.tokens));
    }
    // An unknown condition name gives Empty, the same answer as a condition that selects nobody.
    EXPECT_TRUE(s.call(u"GetCompanyList", u"Nobody").is_empty());
}

// GetCompanyList must recognise the exact form that GetSql writes before it runs anything. Each
// text departs from that form somewhere: the parent part, the head, a term, a connector or what
// follows the last term.
TEST_F(Conditions, StoredTextOutsideTheTranslatorsFormIsNeverRun) {
    const Text r = number(region);
    const Text term = u" (FClsID = " + r + u" And FContent = 'North') ";
    // The accepted form, which selects three companies when stored with a proper parent part. Most
    // texts below are this one with a single change.
    const Text query = u"Select FCompanyID From rtClsValue Where" + term;
    // The parent part has to be a whole number in the 32-bit range: 2.5 is no whole number, and
    // 99999999999 is above 2147483647.
    const Text hostile[] = {
        u"",
        query,                                  // no tab
        u"\t" + query,                          // empty parent part
        u"abc\t" + query,
        u"1 Or 1=1\t" + query,
        u"2.5\t" + query,
        u"99999999999\t" + query,
        u"-1\t",
        u"-1\tSelect FCompanyID From rtCompany",
        u"-1\t" + query + u"; Delete From rtCompany",
        u"-1\t" + query + u") Or (1=1",
        u"-1\t" + query + u"Or 1=1",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" Or 1=1 And FContent = 'North') ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = 1e3 And FContent = 'North') ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" And FContent != 'North') ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" And FContent  'North') ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" And FContent = 'North) ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" And FContent = 'a' Or '1'='1') ",
        u"-1\tSelect FCompanyID From rtClsValue Where (FClsID = " + r + u" And FContent = North) ",
        u"-1\tSelect FCompanyID From rtClsValue Where" + term + term,  // no connector
        u"-1\tSelect FCompanyID From rtClsValue Where" + term + u"Xor" + term,
        u"-1\tSelect FCompanyID, FName From rtClsValue Where" + term,
        u"-1\tSelect FCompanyID From rtClsValue Where",
    };
    int n = 0;
    for (const Text& stored : hostile) {
        Text name = u"h" + number(++n);
        // Add stores any text without judging it, so the id is above 0 even here and the refusal
        // has to happen when the condition is used.
        ASSERT_GT(to_long(s.call(u"Add", name, stored, u"")), 0);
        EXPECT_TRUE(s.call(u"GetCompanyList", name).is_empty()) << to_utf8(stored);
    }
    // The fixture's five companies are all still there, although some of the texts contain a
    // Delete statement.
    EXPECT_EQ(companies(), 5);
    EXPECT_NE(home.messages().find("it is not run"), std::string::npos);

    // What follows a second tab is ignored; keywords read in any letter case and spacing.
    s.call(u"Add", u"ok1", u"-1\t" + query + u"\tanything", u"");
    EXPECT_EQ(selected(u"ok1").size(), 3u);
    // Written in mixed letter case, without a space before the bracket and without spaces around
    // the equals sign, it must still select Group, East and Shop.
    s.call(u"Add", u"ok2", u"-1\tSELECT fcompanyid FROM rtclsvalue WHERE(fclsid=" + r + u" AND fcontent='North')", u"");
    EXPECT_EQ(selected(u"ok2").size(), 3u);
}

// Conditions of many terms, past the engine's limits on nesting and on parameters when written
// as one flat chain, are evaluated like short ones.
TEST_F(Conditions, AConditionOfManyTermsIsEvaluated) {
    const Text r = number(region), z = number(size);
    struct Case {
        int terms;
        const char16_t* connector;
        std::vector<Text> expected;
    };
    // Every case ends with a term that selects West, so the answer shows that evaluation reached
    // the last term. In the And case the 600 terms form one group that fails, and the final Or
    // still admits West.
    const Case cases[] = {{500, u"Or", {u"West"}}, {20000, u"Or", {u"West"}}, {600, u"And", {u"West"}}};
    for (const Case& c : cases) {
        // Terms that select nothing, then one that selects West.
        std::vector<Text> tokens;
        for (int i = 0; i < c.terms; ++i) {
            // A connector stands between terms, never before the first. The closing term below
            // brings its own Or.
            if (i > 0) tokens.push_back(c.connector);
            // No company has a Size of "none 0", "none 1" and so on, so these terms match no row.
            tokens.insert(tokens.end(), {z, u"=", u"none " + number(i)});
        }
        tokens.insert(tokens.end(), {u"Or", r, u"=", u"South"});
        Text name = u"long " + number(c.terms) + c.connector;
        store(name, u"-1", tokens);
        EXPECT_EQ(selected(name), c.expected) << c.terms << " " << to_utf8(c.connector);
    }
    // And-groups joined by Or keep And's precedence: (Big And North) Or (South), a thousand times.
    std::vector<Text> tokens;
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) tokens.push_back(u"Or");
        // Both And terms test the class Size, so East's single row "Big" satisfies them together,
        // and South adds West. If Or bound more tightly than And, West would be lost, because its
        // row is never "Big".
        tokens.insert(tokens.end(), {z, u"=", u"Big", u"And", z, u">=", u"B", u"Or", r, u"=", u"South"});
    }
    store(u"groups", u"-1", tokens);
    EXPECT_EQ(selected(u"groups"), (std::vector<Text>{u"East", u"West"}));
}

// 33000 rows exceed 32767, the largest signed 16-bit value, so a row counter of that width could
// not cover the list.
TEST_F(Conditions, MoreThan32767CompaniesAreAllListed) {
    // Writes the companies c1 to c33000 directly as roots, then gives each a property of class 99.
    // No fixture company starts with c, so exactly 33000 rows match.
    home.run_sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000) "
        "INSERT INTO rtCompany (FName, FName_folded, FNumber, FLevel, FMotherID) "
        "SELECT 'c' || i, 'c' || i, '', 1, 0 FROM n;"
        "INSERT INTO rtClsValue (FClsID, FCompanyID, FContent) "
        "SELECT 99, FCompanyID, 'x' FROM rtCompany WHERE FName_folded LIKE 'c%';");
    // Class 99 is never added as a class. The condition works on the stored property rows and does
    // not need it.
    store(u"many", u"-1", {u"99", u"=", u"x"});
    Variant v = s.call(u"GetCompanyList", u"many");
    // Stops the test if the answer is Empty, as the next line reads the bound of an array.
    ASSERT_FALSE(v.is_empty());
    EXPECT_EQ(v.array().ubound(1), 33000);
}

// Add, GetList, ReName and Remove handle the stored texts as plain data. Placeholders such as q1
// are not valid queries and are still kept and returned as given.
TEST_F(Conditions, TheStoreOfNamedConditions) {
    Object empty_store = Object::create(u"Tallyra.QVSumCond");
    EXPECT_TRUE(empty_store.call(u"GetList").is_empty());
    int32_t a = to_long(s.call(u"Add", u"Northern", u"-1\tq1", u"Region = North"));
    int32_t b = to_long(s.call(u"Add", u"O'Brien's", u"5\tq2", u"x"));
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    // The name exists in another letter case, so nothing is added and the answer is 0. The two
    // rows counted below confirm it.
    EXPECT_EQ(s.call(u"Add", u"NORTHERN", u"", u""), Variant(int32_t{0}));

    Variant list = s.call(u"GetList");
    // Refers to the array held by list, so list must stay alive while l is read.
    const Array& l = list.array();
    ASSERT_EQ(l.ubound(1), 2);
    EXPECT_EQ(l.ubound(2), 3);
    EXPECT_EQ(l.get({1, 1}), Variant(u"Northern"));
    EXPECT_EQ(l.get({1, 2}), Variant(u"-1\tq1"));
    EXPECT_EQ(l.get({1, 3}), Variant(u"Region = North"));
    EXPECT_EQ(l.get({2, 1}), Variant(u"O'Brien's"));

    // Left-out optional fields keep their stored values; passed ones (Empty included) replace them.
    EXPECT_EQ(s.call(u"ReName", u"Northern", u"North"), Variant(a));
    // An explicit missing value skips the query field, so the new third field can be passed by
    // position.
    EXPECT_EQ(s.call(u"ReName", u"North", u"North", Variant::missing(), u"new text"), Variant(a));
    // Taken by value, because the Variant returned by the call is gone at the end of this
    // statement.
    Array after = s.call(u"GetList").array();
    EXPECT_EQ(after.get({1, 1}), Variant(u"North"));
    EXPECT_EQ(after.get({1, 2}), Variant(u"-1\tq1"));
    EXPECT_EQ(after.get({1, 3}), Variant(u"new text"));
    // Here the query is passed and the trailing field is left out, the reverse of the call before.
    EXPECT_EQ(s.call(u"ReName", u"North", u"North", u"0\tq3"), Variant(a));
    EXPECT_EQ(s.call(u"GetList").array().get({1, 2}), Variant(u"0\tq3"));
    EXPECT_EQ(s.call(u"ReName", u"Nobody", u"X"), Variant(int32_t{0}));
    EXPECT_EQ(s.call(u"ReName", u"North", u"o'brien's"), Variant(int32_t{0}));  // another's name

    // No condition has this whole text as its name, so nothing is removed.
    EXPECT_EQ(s.call(u"Remove", u"North' Or '1'='1"), Variant(false));
    EXPECT_EQ(s.call(u"Remove", u"O'Brien's"), Variant(true));
    EXPECT_EQ(s.call(u"Remove", u"O'Brien's"), Variant(false));
    EXPECT_EQ(s.call(u"GetList").array().ubound(1), 1);

    s.call(u"BeginModify");
    s.call(u"Add", u"Temporary", u"", u"");
    s.call(u"CancelModify");
    // North remains the only condition, because CancelModify took back the one added after
    // BeginModify.
    EXPECT_EQ(s.call(u"GetList").array().ubound(1), 1);
}

// Uses no Conditions fixture, since it needs neither companies nor classes, and drops the table
// before the component object is created.
TEST(SumCondFailures, EngineFailuresGiveEachMembersFailureValue) {
    test::TestHome home;
    home.run_sql("DROP TABLE rtSumCond");
    Object s = Object::create(u"Tallyra.QVSumCond");
    EXPECT_TRUE(s.call(u"GetList").is_empty());
    // Empty is also the answer for an unknown name, so a caller cannot tell the two apart by the
    // result.
    EXPECT_TRUE(s.call(u"GetCompanyList", u"x").is_empty());
    EXPECT_EQ(s.call(u"Add", u"x", u"", u""), Variant(int32_t{0}));
    EXPECT_EQ(s.call(u"ReName", u"x", u"y"), Variant(int32_t{0}));
    EXPECT_EQ(s.call(u"Remove", u"x"), Variant(false));
    // GetSql still answers in full, because translating tokens to text does not need the dropped
    // table.
    EXPECT_EQ(s.call(u"GetSql", u"1\t=\tx"),
              Variant(Text(u"Select FCompanyID From rtClsValue Where (FClsID = 1 And FContent = 'x') ")));
}

}  // namespace
