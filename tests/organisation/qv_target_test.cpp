// QVTarget driven late-bound through the registered component, as clients use it.
#include <gtest/gtest.h>

#include "support/home.hpp"

using namespace tallyra;

namespace {

// Members are built in declaration order and destroyed in reverse, so home stands before
// Object::create runs and outlives the object. Swapping the two would create the object before its
// home is set up.
class Targets : public ::testing::Test {
  protected:
    // Returns the Variant from Add unchanged, because a refused insert comes back as False and not
    // as an error. The default forms keep calls short where a test does not look at them.
    Variant add(const Text& name, int32_t group, const Text& rform = u"r", const Text& pform = u"p") {
        return t.call(u"Add", name, group, rform, pform);
    }
    // GetNameList gives Empty when there are no targets, so that case has to be answered before
    // array() is used. The list starts at 1, which makes its upper bound the number of targets.
    int32_t count() {
        Variant list = t.call(u"GetNameList");
        return list.is_empty() ? 0 : list.array().ubound();
    }
    test::TestHome home;
    Object t = Object::create(u"Tallyra.QVTarget");
};

TEST_F(Targets, AddListAndInfo) {
    EXPECT_TRUE(t.call(u"GetList").is_empty());  // no targets: Empty, not an empty array
    EXPECT_TRUE(t.call(u"GetNameList").is_empty());
    EXPECT_EQ(add(u"Sales", 3, u"=A1", u"=B1"), Variant(true));
    EXPECT_EQ(add(u"Costs", 4), Variant(true));

    Variant list = t.call(u"GetList");
    const Array& a = list.array();
    // The first dimension runs over the targets and the second over five columns, both from 1.
    // Columns 1 to 4 are read below as ID, name, group and R form, so {1, 3} is the group of the
    // first target.
    EXPECT_EQ(a.lbound(1), 1);
    EXPECT_EQ(a.ubound(1), 2);
    EXPECT_EQ(a.lbound(2), 1);
    EXPECT_EQ(a.ubound(2), 5);
    EXPECT_EQ(a.get({1, 2}), Variant(u"Sales"));  // in the order added (FID)
    EXPECT_EQ(a.get({1, 3}), Variant(int32_t{3}));
    EXPECT_EQ(a.get({1, 4}), Variant(u"=A1"));
    EXPECT_EQ(a.get({2, 2}), Variant(u"Costs"));
    EXPECT_EQ(t.call(u"GetNameList").array().get({2}), Variant(u"Costs"));

    // Asked for in lower case, yet the record holds the spelling that was stored.
    Variant info = t.call(u"GetInfo", u"sales");
    const Record& r = info.record();
    EXPECT_EQ(r.type().name(), u"T_Target");
    EXPECT_EQ(r.get(u"lID"), a.get({1, 1}));
    EXPECT_EQ(r.get(u"sName"), Variant(u"Sales"));
    EXPECT_EQ(r.get(u"lGroupID"), Variant(int32_t{3}));
    EXPECT_EQ(r.get(u"sRForm"), Variant(u"=A1"));
    EXPECT_EQ(r.get(u"sPForm"), Variant(u"=B1"));
}

TEST_F(Targets, AddOfAnExistingNameOverwritesAndKeepsTheId) {
    add(u"Sales", 1);
    // The ID is kept from before the second Add, so the comparison below shows that the row was
    // overwritten and not deleted and inserted again.
    Variant id = t.call(u"GetInfo", u"Sales").record().get(u"lID");
    // The name matches without regard to letter case, so this updates the one row. The group
    // becomes 9 and the stored spelling changes to the new one.
    EXPECT_EQ(add(u"SALES", 9, u"new"), Variant(true));
    EXPECT_EQ(count(), 1);
    Record r = t.call(u"GetInfo", u"Sales").record();
    EXPECT_EQ(r.get(u"lID"), id);
    EXPECT_EQ(r.get(u"lGroupID"), Variant(int32_t{9}));
    EXPECT_EQ(r.get(u"sName"), Variant(u"SALES"));
}

TEST_F(Targets, MissingNamesAreNoFailure) {
    add(u"Sales", 1);
    EXPECT_EQ(t.call(u"ReName", u"Nope", u"Other", int32_t{1}, u"", u""), Variant(true));
    EXPECT_EQ(t.call(u"Delete", u"Nope"), Variant(true));
    EXPECT_EQ(count(), 1);
    // An unknown name yields a record of zeros and empty text instead of an error, so a caller can
    // tell a missing target by lID being 0.
    Record r = t.call(u"GetInfo", u"Nope").record();
    EXPECT_EQ(r.get(u"lID"), Variant(int32_t{0}));
    EXPECT_EQ(r.get(u"sName"), Variant(u""));
    EXPECT_EQ(r.get(u"lGroupID"), Variant(int32_t{0}));
}

TEST_F(Targets, ReNameRewritesEveryField) {
    add(u"Sales", 1);
    EXPECT_EQ(t.call(u"ReName", u"Sales", u"Revenue", int32_t{7}, u"rf", u"pf"), Variant(true));
    EXPECT_EQ(t.call(u"GetInfo", u"Sales").record().get(u"lID"), Variant(int32_t{0}));
    Record r = t.call(u"GetInfo", u"Revenue").record();
    EXPECT_EQ(r.get(u"lGroupID"), Variant(int32_t{7}));
    EXPECT_EQ(r.get(u"sPForm"), Variant(u"pf"));
    // Renaming onto another target's name is refused by the unique name index.
    add(u"Costs", 2);
    EXPECT_EQ(t.call(u"ReName", u"Costs", u"Revenue", int32_t{7}, u"", u""), Variant(false));
}

TEST_F(Targets, HostileAndUnusualNamesAreStoredAndFoundExactly) {
    // The names hold a quote, a percent sign with a double dash, text that reads like a condition,
    // a character outside the basic plane and 10000 letters. Each is stored as name and as both
    // forms, so the R form is checked for the same exact return.
    const Text names[] = {u"O'Brien", u"50% -- done", u"x' Or '1'='1", u"年度目标😀", Text(10000, u'n')};
    for (const Text& n : names) EXPECT_EQ(add(n, 1, n, n), Variant(true));
    EXPECT_EQ(count(), 5);
    for (const Text& n : names) {
        Record r = t.call(u"GetInfo", n).record();
        EXPECT_EQ(r.get(u"sName"), Variant(n));
        EXPECT_EQ(r.get(u"sRForm"), Variant(n));
    }
    // Delete binds the name: an apostrophe deletes exactly its own target.
    EXPECT_EQ(t.call(u"Delete", u"x' Or '1'='1"), Variant(true));
    EXPECT_EQ(t.call(u"Delete", u"O'Brien"), Variant(true));
    // Five names less the two deleted. A name read as a condition would have removed more.
    EXPECT_EQ(count(), 3);
}

TEST_F(Targets, AddCommitsOrRollsBackTheCallersTransaction) {
    Object other = Object::create(u"Tallyra.QVTarget");  // same apartment: one transaction
    add(u"First", 1);
    // The transaction is opened through one object and the changes run through another, which
    // works because both share it.
    other.call(u"BeginModify");
    t.call(u"ReName", u"First", u"Renamed", int32_t{1}, u"", u"");
    EXPECT_EQ(add(u"Second", 2), Variant(true));  // Add's EndModify commits the rename too
    other.call(u"CancelModify");                  // nothing left to undo
    EXPECT_EQ(t.call(u"GetInfo", u"Renamed").record().get(u"sName"), Variant(u"Renamed"));
    EXPECT_EQ(count(), 2);

    // A failing Add rolls back whatever the caller had changed in its transaction.
    home.refuse("refuse", "INSERT", "rtTarget", "NEW.FName = 'Refused'");
    other.call(u"BeginModify");
    t.call(u"Delete", u"Second");
    // The refused insert makes Add roll back the shared transaction, and the deletion of "Second"
    // goes with it. That is why the count is still 2 and its group is again 2.
    EXPECT_EQ(add(u"Refused", 3), Variant(false));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(t.call(u"GetInfo", u"Second").record().get(u"lGroupID"), Variant(int32_t{2}));
    other.call(u"EndModify");  // nothing open any more
}

TEST_F(Targets, ArgumentsAreCheckedAtTheBoundary) {
    try {
        // The group is a number and "twelve" cannot be converted to one. FAIL() catches the case
        // where the call returns without raising.
        t.call(u"Add", u"x", u"twelve", u"", u"");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), err::TypeMismatch);
    }
    try {
        t.call(u"GetInfo");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), err::WrongArgumentCount);
    }
}

TEST(TargetCreation, FailsWithTheEnginesErrorWhenThereIsNoDatabase) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    // Removed after home is set up and before the object is created, so creation itself meets the
    // missing database.
    std::filesystem::remove(home.database());
    try {
        Object::create(u"Tallyra.QVTarget");
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), 3024);
    }
}

}  // namespace

namespace {

// Names that differ only after a NUL, or only in letter case under Unicode folding.
TEST_F(Targets, NamesAreComparedWhole) {
    // The length is given because a constructor from a plain pointer would stop at the NUL and
    // make all three texts "T".
    const Text a(u"T\0a", 3), b(u"T\0b", 3), c(u"T\0c", 3);
    EXPECT_EQ(add(a, 1), Variant(true));
    EXPECT_EQ(add(b, 2), Variant(true));  // a second target, not an overwrite of the first
    EXPECT_EQ(count(), 2);
    // A comparison that ended at the NUL would take this for both stored names and delete them.
    EXPECT_EQ(t.call(u"Delete", c), Variant(true));  // deletes nothing
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(t.call(u"Delete", b), Variant(true));
    EXPECT_EQ(t.call(u"GetNameList").array().get({1}), Variant(a));

    EXPECT_EQ(add(u"Ärger", 5), Variant(true));
    // Differs from the name before it in the case of each letter, Ä included. The count stays at
    // 2, and group 6 below shows that the later Add wrote the row.
    EXPECT_EQ(add(u"äRGER", 6), Variant(true));  // the same target, overwritten in place
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(t.call(u"GetInfo", u"ÄRGER").record().get(u"lGroupID"), Variant(int32_t{6}));
    EXPECT_EQ(t.call(u"Delete", u"ärger"), Variant(true));
    EXPECT_EQ(count(), 1);
}

}  // namespace
