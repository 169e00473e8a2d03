// QVCompany driven late-bound through the registered component, as clients use it.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// gtest builds a new fixture for each test, so every test starts with its own home and its own
// component object. The helpers go through the late-bound calls under test, except
// stored_at_level, which also writes by SQL.
class Companies : public ::testing::Test {
  protected:
    // Gives back the id that Add answers, or -1 when Add refuses. An empty mother makes a root.
    int32_t add(const Text& name, const Text& number = u"", const Text& mother = u"") {
        return to_long(c.call(u"Add", name, number, mother));
    }
    // The row of one company in GetList: name, number, level, id, parent.
    std::vector<Variant> row_of(const Text& name) {
        // The Variant is kept in a local because the array reference below points into it.
        Variant list = c.call(u"GetList");
        const Array& a = list.array();
        for (int32_t r = 1; r <= a.ubound(1); ++r)
            if (a.get({r, 1}) == Variant(name))
                return {a.get({r, 1}), a.get({r, 2}), a.get({r, 3}), a.get({r, 4}), a.get({r, 5})};
        // An unlisted name gives an empty vector, so the .at() calls in level and mother throw and
        // fail the test instead of reading a wrong value.
        return {};
    }
    // Vector positions count from 0 while the list's columns count from 1: level is column 3, so
    // index 2, and the parent link is column 5, so index 4.
    int32_t level(const Text& name) { return to_long(row_of(name).at(2)); }
    int32_t mother(const Text& name) { return to_long(row_of(name).at(4)); }
    // With no companies GetNameList answers Empty and not an array of length zero, so that case is
    // tested before ubound is asked for. The array counts from 1, which makes its upper bound the
    // number of companies.
    int32_t count() {
        Variant list = c.call(u"GetNameList");
        return list.is_empty() ? 0 : list.array().ubound();
    }
    // A company stored directly at a level the writing methods would not reach by themselves.
    int32_t stored_at_level(const Text& name, int level) {
        // Add creates the row as a root first, then SQL overwrites only the level. The id stays
        // valid for use as a parent.
        int32_t id = add(name);
        home.run_sql(("UPDATE rtCompany SET FLevel = " + std::to_string(level) +
                      " WHERE FCompanyID = " + std::to_string(id))
                         .c_str());
        return id;
    }
    // The names of an EnumCompany result, in order.
    static std::vector<Text> names(const Variant& v) {
        // An Empty result, which EnumCompany gives when there is nothing to list, becomes an empty
        // vector, so tests can compare both cases the same way.
        std::vector<Text> out;
        if (v.is_empty()) return out;
        for (int32_t r = 1; r <= v.array().ubound(1); ++r) out.push_back(v.array().get({r, 1}).text());
        return out;
    }

    // Must stay declared before c: members are built in order and destroyed in reverse, so the
    // home exists before the component is created and outlives it.
    test::TestHome home;
    Object c = Object::create(u"Tallyra.QVCompany");
};

TEST_F(Companies, AddBuildsTheTreeAndTheListsShowIt) {
    EXPECT_TRUE(c.call(u"GetList").is_empty());
    EXPECT_TRUE(c.call(u"GetNameList").is_empty());
    EXPECT_TRUE(c.call(u"EnumCompany").is_empty());

    int32_t deep = add(u"Deep");  // made first, moved to level 4 below: the list sorts by level
    int32_t group = add(u"Group", u"G-1");
    int32_t east = add(u"East", u"E-1", u"Group");
    int32_t shop = add(u"Shop", u"", u"East");
    EXPECT_GT(group, 0);
    EXPECT_NE(east, group);
    // Moves Deep under Shop by id. Group is level 1, East 2 and Shop 3, so Deep gets 3 + 1 = 4 and
    // must come last in the list although its row is the oldest.
    EXPECT_EQ(c.call(u"ReName", deep, u"Deep", u"D", shop), Variant(true));

    Variant list = c.call(u"GetList");
    const Array& a = list.array();
    ASSERT_EQ(a.ubound(1), 4);
    EXPECT_EQ(a.lbound(1), 1);
    EXPECT_EQ(a.lbound(2), 1);
    EXPECT_EQ(a.ubound(2), 5);
    // name, number, level (a 16-bit integer), id, parent
    EXPECT_EQ(a.get({1, 1}), Variant(u"Group"));
    EXPECT_EQ(a.get({1, 2}), Variant(u"G-1"));
    EXPECT_EQ(a.get({1, 3}), Variant(int16_t{1}));
    EXPECT_EQ(a.get({1, 4}), Variant(group));
    // A root made by Add has 0 as its parent link.
    EXPECT_EQ(a.get({1, 5}), Variant(int32_t{0}));
    EXPECT_EQ(a.get({2, 1}), Variant(u"East"));
    EXPECT_EQ(a.get({2, 5}), Variant(group));
    EXPECT_EQ(a.get({3, 1}), Variant(u"Shop"));
    EXPECT_EQ(a.get({3, 3}), Variant(int16_t{3}));
    EXPECT_EQ(a.get({4, 1}), Variant(u"Deep"));
    EXPECT_EQ(a.get({4, 3}), Variant(int16_t{4}));
    EXPECT_EQ(a.get({4, 5}), Variant(shop));

    // The name list has one dimension and follows the same order as GetList, so Deep is again
    // fourth.
    Variant names = c.call(u"GetNameList");
    ASSERT_EQ(names.array().dims(), 1);
    EXPECT_EQ(names.array().get({1}), Variant(u"Group"));
    EXPECT_EQ(names.array().get({4}), Variant(u"Deep"));

    EXPECT_EQ(c.call(u"GetID", u"east"), Variant(east));  // names compare without letter case
    // 0 is the answer for a name or number that is not found; real ids are above 0.
    EXPECT_EQ(c.call(u"GetID", u"Nobody"), Variant(int32_t{0}));
    EXPECT_EQ(c.call(u"GetIDFromNum", u"E-1"), Variant(east));
    EXPECT_EQ(c.call(u"GetIDFromNum", u"none"), Variant(int32_t{0}));
}

// A number is found without regard to letter case by the names' folding rule, and by nothing
// more: the same on a file and on a server.
TEST_F(Companies, NumbersAreFoundByOneRuleOnEitherDatabase) {
    int32_t umlaut = add(u"Umlaut", u"\u00c41");
    int32_t strasse = add(u"Strasse", u"STRASSE-1");
    // The number holds a zero-width space between A and 1. Folding must not drop it, so the plain
    // "a1" and "A1" below find nothing.
    add(u"Spaced", u"A\u200b1");
    struct Case {
        const char16_t* number;
        int32_t found;
    };
    const Case cases[] = {{u"\u00e41", umlaut}, {u"\u00c41", umlaut}, {u"a1", 0},     {u"A1", 0},
                          {u"stra\u00dfe-1", strasse}, {u"strasse-1", strasse}, {u"\u00c4 1", 0}};
    for (const Case& k : cases)
        EXPECT_EQ(c.call(u"GetIDFromNum", Text(k.number)), Variant(k.found)) << to_utf8(k.number);
}

// Names are unique without regard to letter case, so GROUP collides with Group. Both refusals
// answer -1, and the count of 1 shows that neither left a row behind.
TEST_F(Companies, AddRefusesExistingNamesAndUnknownParents) {
    add(u"Group");
    EXPECT_EQ(add(u"GROUP", u"x"), -1);
    EXPECT_EQ(add(u"Child", u"", u"Nobody"), -1);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(row_of(u"Group").at(1), Variant(u""));  // untouched
}

// Covers both sides of the limit for a parent's level. A parent at 255 can still be read, and the
// rename methods then store 255 + 1 = 256 in the child. A parent at 256 no longer fits a byte, so
// every method that takes a parent fails.
TEST_F(Companies, ParentLevelsAreReadAsAByte) {
    stored_at_level(u"At255", 255);
    int32_t at256 = stored_at_level(u"At256", 256);
    int32_t at255 = to_long(c.call(u"GetID", u"At255"));
    add(u"Mover");

    // The child would land on 256. Add refuses that, while the two renames below accept it for the
    // same parent.
    EXPECT_EQ(add(u"Child", u"", u"At255"), -1);  // Add makes nothing deeper than 255
    EXPECT_EQ(c.call(u"ReNameNID", u"Mover", u"Mover", u"", u"At255"), Variant(true));
    EXPECT_EQ(level(u"Mover"), 256);
    // ReName finds both the company and its parent by id, ReNameNID by name; the two must agree on
    // the resulting level.
    EXPECT_EQ(c.call(u"ReName", to_long(c.call(u"GetID", u"Mover")), u"Mover", u"", at255), Variant(true));
    EXPECT_EQ(level(u"Mover"), 256);

    // A stored level above 255 makes any use as a parent fail, and nothing is written.
    EXPECT_EQ(add(u"Child", u"", u"At256"), -1);
    EXPECT_EQ(c.call(u"ReNameNID", u"Mover", u"Moved", u"", u"At256"), Variant(false));
    EXPECT_EQ(c.call(u"ReName", to_long(c.call(u"GetID", u"Mover")), u"Moved", u"", at256), Variant(false));
    EXPECT_EQ(level(u"Mover"), 256);
    // The parent link still points to At255, so the refused renames changed neither the level nor
    // the link.
    EXPECT_EQ(mother(u"Mover"), at255);
}

// A rename replaces name, number, level and parent link together. Arguments left out are written
// as their empty values and do not keep what was stored, and descendants are not recalculated.
TEST_F(Companies, RenamesWriteAllFourFieldsAndLeaveTheSubtreeAlone) {
    int32_t group = add(u"Group", u"G");
    add(u"East", u"E", u"Group");
    add(u"Shop", u"S", u"East");

    // Without a parent and number, East becomes a root with an empty number; Shop keeps its level.
    EXPECT_EQ(c.call(u"ReNameNID", u"East", u"East Region"), Variant(true));
    EXPECT_EQ(row_of(u"East Region").at(1), Variant(u""));
    EXPECT_EQ(level(u"East Region"), 1);
    EXPECT_EQ(mother(u"East Region"), 0);
    // Shop was created at level 3 under East at level 2. East is now at level 1, yet Shop still
    // says 3.
    EXPECT_EQ(level(u"Shop"), 3);

    // The id survives a rename, so it is looked up once here and used for the calls by id that
    // follow.
    int32_t east = to_long(c.call(u"GetID", u"East Region"));
    EXPECT_EQ(c.call(u"ReName", east, u"East", u"E2", group), Variant(true));
    // The new parent Group is at level 1, so East goes to 1 + 1 = 2.
    EXPECT_EQ(level(u"East"), 2);
    EXPECT_EQ(mother(u"East"), group);
    EXPECT_EQ(row_of(u"East").at(1), Variant(u"E2"));

    // A parent id of 0 or below makes a root that keeps the id given as its parent link.
    EXPECT_EQ(c.call(u"ReName", east, u"East", u"E2", int32_t{-1}), Variant(true));
    EXPECT_EQ(level(u"East"), 1);
    EXPECT_EQ(mother(u"East"), -1);

    struct Case {
        const char* what;
        Variant result;
    };
    // The calls run while this table is being filled, so all five refusals have already happened
    // when the loop compares their results. The last one differs from Group only in letter case.
    const Case refused[] = {
        {"unknown name", c.call(u"ReNameNID", u"Nobody", u"X")},
        {"unknown parent name", c.call(u"ReNameNID", u"East", u"X", u"", u"Nobody")},
        {"unknown id", c.call(u"ReName", int32_t{999}, u"X")},
        {"unknown parent id", c.call(u"ReName", east, u"X", u"", int32_t{999})},
        {"name of another company", c.call(u"ReNameNID", u"East", u"group")},
    };
    for (const auto& r : refused) EXPECT_EQ(r.result, Variant(false)) << r.what;
    // Level and count are the same as before the refused calls: East is still a root and there are
    // still three companies.
    EXPECT_EQ(level(u"East"), 1);
    EXPECT_EQ(count(), 3);
}

// Without an argument the roots are listed, with a name only its direct children. Shop hangs under
// East and so must not appear in Group's result.
TEST_F(Companies, EnumCompanyListsRootsOrDirectChildrenAsTexts) {
    add(u"Group", u"G");
    add(u"Other", u"O");
    add(u"East", u"E", u"Group");
    add(u"West", u"W", u"Group");
    add(u"Shop", u"S", u"East");

    Variant roots = c.call(u"EnumCompany");
    // The result is an array of texts, with the name in column 1 and the number in column 2.
    EXPECT_EQ(roots.array().element_type(), VarType::String);
    EXPECT_EQ(names(roots), (std::vector<Text>{u"Group", u"Other"}));
    EXPECT_EQ(roots.array().get({2, 2}), Variant(u"O"));
    EXPECT_EQ(names(c.call(u"EnumCompany", u"group")), (std::vector<Text>{u"East", u"West"}));
    EXPECT_EQ(names(c.call(u"EnumCompany", u"East")), (std::vector<Text>{u"Shop"}));
    // A company without children and an unknown company give the same Empty answer, so a caller
    // cannot tell them apart here.
    EXPECT_TRUE(c.call(u"EnumCompany", u"Shop").is_empty());
    EXPECT_TRUE(c.call(u"EnumCompany", u"Nobody").is_empty());

    // A Null number cannot be a text: the error value, not an automation error.
    home.run_sql("UPDATE rtCompany SET FNumber = NULL WHERE FName = 'Shop'");
    Variant failed = c.call(u"EnumCompany", u"East");
    ASSERT_TRUE(failed.is_error());
    // Only the low 16 bits of the code are compared; the mask removes the failure and facility
    // bits above them.
    EXPECT_EQ(failed.error_code() & 0xFFFF, 1);
    // The failure is also reported as a message that names the member, since the caller gets a
    // value and no raised error.
    EXPECT_NE(home.messages().find("QVCompany.EnumCompany"), std::string::npos);
}

TEST_F(Companies, DeleteTakesOnlyAWholeNumberAndRemovesOneRow) {
    int32_t group = add(u"Group");
    add(u"East", u"", u"Group");
    // The id is passed as text, and a leading space is accepted.
    EXPECT_EQ(c.call(u"Delete", Text(u" ") + from_utf8(std::to_string(group))), Variant(true));
    EXPECT_EQ(count(), 1);
    // East still points to the deleted row's id, so it is neither removed nor turned into a root.
    EXPECT_EQ(mother(u"East"), group);  // children keep their link
    EXPECT_TRUE(c.call(u"EnumCompany", u"Group").is_empty());
    EXPECT_EQ(c.call(u"Delete", u"12345"), Variant(true));  // no such row: still ran
    // Beyond a Long's range no row is named, on either database.
    EXPECT_EQ(c.call(u"Delete", u"3000000000"), Variant(true));
    // A Long ends at 2147483647 and -2147483648. These texts are still whole numbers, so Delete
    // answers True and removes nothing.
    EXPECT_EQ(c.call(u"Delete", u"-3000000000"), Variant(true));

    // None of these is a whole number, so each must be refused before it can act as part of a
    // statement. East surviving shows that no condition such as "1=1" was run.
    for (const Text& bad : {Text(u""), Text(u"1 Or 1=1"), Text(u"0 Or FCompanyID > 0"), Text(u"2.5"), Text(u"abc"),
                            Text(u"1; Delete From rtCompany")})
        EXPECT_EQ(c.call(u"Delete", bad), Variant(false)) << to_utf8(bad);
    EXPECT_EQ(count(), 1);
}

TEST_F(Companies, HostileAndUnusualNamesAreBoundNotPasted) {
    // A quote, a fragment of SQL, characters outside the basic plane and a text of 20000
    // characters: all must come back as ordinary data.
    const Text names[] = {u"O'Brien", u"x') Or ('1'='1", u"公司😀", Text(20000, u'n')};
    // Each text serves as both name and number, so that one row checks both lookups. The failure
    // message is cut to 20 units to keep it readable.
    for (const Text& n : names) EXPECT_GT(add(n, n), 0) << to_utf8(n.substr(0, 20));
    add(u"Child", u"", u"x') Or ('1'='1");
    for (const Text& n : names) {
        EXPECT_GT(to_long(c.call(u"GetID", n)), 0);
        EXPECT_EQ(c.call(u"GetIDFromNum", n), c.call(u"GetID", n));
    }
    // this-> is needed because the local array hides the fixture's helper of the same name.
    EXPECT_EQ(this->names(c.call(u"EnumCompany", u"x') Or ('1'='1")), std::vector<Text>{u"Child"});
    EXPECT_TRUE(c.call(u"EnumCompany", u"O'Brien").is_empty());
    // Four unusual names plus Child.
    EXPECT_EQ(count(), 5);
}

// Changes made after BeginModify are undone together by CancelModify and kept by EndModify. The
// first half mixes an insert with a rename to show that both kinds are taken back.
TEST_F(Companies, ModifyBracketsSeveralChanges) {
    add(u"Group");
    c.call(u"BeginModify");
    add(u"East", u"", u"Group");
    c.call(u"ReNameNID", u"Group", u"Holding");
    c.call(u"CancelModify");
    EXPECT_EQ(count(), 1);
    // Group is found under its old name, so the rename to Holding was undone as well.
    EXPECT_GT(to_long(c.call(u"GetID", u"Group")), 0);

    c.call(u"BeginModify");
    add(u"East", u"", u"Group");
    c.call(u"EndModify");
    EXPECT_EQ(count(), 2);
}

TEST_F(Companies, TheSharedCursorSeesStatementsAndRefreshReopensIt) {
    add(u"Group");
    // Inserts a row without the component, so the folded name has to be supplied here too.
    home.run_sql(
        "INSERT INTO rtCompany (FName, FName_folded, FNumber, FLevel, FMotherID) "
        "VALUES ('Outside', 'outside', 'X', 1, 0)");
    // Found before Refresh is called: a row written by a plain statement is visible at once.
    EXPECT_GT(to_long(c.call(u"GetID", u"Outside")), 0);
    c.call(u"Refresh");
    EXPECT_GT(to_long(c.call(u"GetID", u"Group")), 0);
    // A row from outside can also serve as a parent after the refresh.
    EXPECT_GT(add(u"East", u"", u"Outside"), 0);
}

TEST_F(Companies, EngineFailuresGiveEachMembersFailureValue) {
    home.run_sql("DROP TABLE rtCompany");  // before the session first reads it
    // The object is created after the table is gone, so all its calls below meet the missing
    // table.
    Object fresh = Object::create(u"Tallyra.QVCompany");
    // Refresh, GetID and GetIDFromNum let the engine's error through; the rest answer their value.
    EXPECT_EQ(test::error_number([&] { fresh.call(u"Refresh"); }), 3078);
    EXPECT_EQ(test::error_number([&] { fresh.call(u"GetID", u"Group"); }), 3078);
    EXPECT_EQ(test::error_number([&] { fresh.call(u"GetIDFromNum", u"1"); }), 3078);
    EXPECT_TRUE(fresh.call(u"GetList").is_empty());
    EXPECT_TRUE(fresh.call(u"GetNameList").is_empty());
    // EnumCompany answers an error value, unlike the two list methods above, which answer Empty
    // just as they do when there are no companies.
    EXPECT_TRUE(fresh.call(u"EnumCompany").is_error());
    EXPECT_EQ(fresh.call(u"Delete", u"1"), Variant(false));
    EXPECT_EQ(fresh.call(u"Add", u"X"), Variant(int32_t{-1}));
    EXPECT_EQ(fresh.call(u"ReNameNID", u"Group", u"X"), Variant(false));
    EXPECT_EQ(fresh.call(u"ReName", int32_t{1}, u"X"), Variant(false));
}

// Null for a text, a word for a numeric id and a missing argument each raise their own error. The
// final count shows that the refused Add stored nothing.
TEST_F(Companies, ArgumentsAreCheckedAtTheBoundary) {
    EXPECT_EQ(test::error_number([&] { c.call(u"Add", Variant::null()); }), err::InvalidUseOfNull);
    EXPECT_EQ(test::error_number([&] { c.call(u"ReName", u"one", u"X"); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([&] { c.call(u"GetID"); }), err::WrongArgumentCount);
    EXPECT_EQ(count(), 0);
}

}  // namespace
