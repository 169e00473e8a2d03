// The report register driven late-bound, as clients use it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/locale.hpp"

using namespace tallyra;

namespace {

// Each test gets a fresh home and one open register, rpts. The register shows up in three ways
// that the tests keep apart: the collection in memory (Count, Item, enumeration), the by-name
// members that go to the table, and the rows themselves, read by scalar() and rows() over another
// connection. CancelModify or a newly created QVRpts reloads the collection, so a check after
// either one speaks for what was stored, and a check before it for what the open object holds.
class Reports : public ::testing::Test {
  protected:
    // Entries in memory, where rows("rtReport") counts stored ones. The two differ once another
    // connection changes the table.
    int32_t count() { return to_long(rpts.get(u"Count")); }
    // One number read from the database by another connection.
    int scalar(const std::string& sql) { return static_cast<int>(home.scalar(sql)); }
    // The table name is pasted into the SQL as it stands, so pass literals only.
    int rows(const char* table) { return scalar(std::string("select count(*) from ") + table); }
    // Keeps the order of the enumeration, which tests rely on to tell a new entry, placed last,
    // from a reloaded one, placed by name.
    std::vector<Text> names() {
        std::vector<Text> out;
        for (auto& r : rpts.items()) out.push_back(to_text(Object(r).get(u"Name")));
        return out;
    }
    // Must stay declared before rpts: members are built in order and destroyed in reverse, so the
    // home exists before the register opens and outlives it.
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
};

TEST_F(Reports, EmptyRegister) {
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(rpts.call(u"Exist", u"any"), Variant(false));
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/any.xls"), Variant(u""));
    EXPECT_TRUE(rpts.items().empty());
    EXPECT_EQ(test::raised_by([&] { rpts.get(u"CurrentRpt"); }).number(), err::InvalidCall);  // empty name
}

TEST_F(Reports, AddRegistersWithPasswordsAndLoadsInNameOrder) {
    // The rights word 536870912 is the single bit 2^29. Of the six rights that RightsWordTests
    // goes through it grants CanOpenRpt alone, hence true for that and false for CanChangeCell
    // after the reload below.
    Object added(
        rpts.call(u"Add", u"Budget", u"/data/budget.xls", u"Alice", int32_t{536870912}, u"man", u"super"));
    EXPECT_EQ(added.get(u"Name"), Variant(u"Budget"));
    EXPECT_EQ(added.get(u"Path"), Variant(u"/data/budget.xls"));
    EXPECT_EQ(added.get(u"Owner"), Variant(u""));  // learnt only at the next load
    EXPECT_EQ(added.call(u"IsOwner", u"Alice"), Variant(false));
    rpts.call(u"Add", u"Actuals", u"/data/actuals.xls");
    EXPECT_EQ(names(), (std::vector<Text>{u"Budget", u"Actuals"}));  // new entries at the end
    // One record for "man" and one for "super". Actuals was added without passwords and adds none.
    EXPECT_EQ(rows("rtPWD"), 2);
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"budget"), Variant(u"man"));
    EXPECT_EQ(rpts.call(u"GetRptSuperPW", u"Budget"), Variant(u"super"));

    // No BeginModify came before, so nothing is undone here: the call serves as a plain reload,
    // and both reports are still there after it.
    rpts.call(u"CancelModify");
    EXPECT_EQ(names(), (std::vector<Text>{u"Actuals", u"Budget"}));  // reloaded in name order
    Object reloaded(rpts.get(u"Item", u"BUDGET"));
    EXPECT_EQ(reloaded.get(u"Owner"), Variant(u"Alice"));
    EXPECT_EQ(reloaded.call(u"IsOwner", u"alice"), Variant(true));
    EXPECT_EQ(reloaded.call(u"CanOpenRpt"), Variant(true));
    EXPECT_EQ(reloaded.call(u"CanChangeCell"), Variant(false));
}

TEST_F(Reports, AddOfARegisteredNameRaises1002AndChangesNothing) {
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // The refused Add carries a password on purpose: the empty rtPWD below shows that no password
    // record is left behind by an Add that fails on the name.
    AutomationError e =
        test::raised_by([&] { rpts.call(u"Add", u"BUDGET", u"/b.xls", u"", int32_t{0}, u"pw"); });
    EXPECT_EQ(e.number(), 1002);
    EXPECT_EQ(e.source(), u"QVUserInfo.QVUsers");
    EXPECT_EQ(e.description(), u"报表名重复！");
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(rows("rtReport"), 1);
    EXPECT_EQ(rows("rtPWD"), 0);
}

TEST_F(Reports, RemoveDeletesTheRowAndBothPasswords) {
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"m", u"s");
    rpts.call(u"Add", u"Plan", u"/p.xls");
    rpts.call(u"Remove", u"budget");
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(rows("rtReport"), 1);
    EXPECT_EQ(rows("rtPWD"), 0);
    // A number is a position counted from 1. With Budget gone, Plan has moved up to position 1.
    rpts.call(u"Remove", int32_t{1});
    EXPECT_EQ(count(), 0);
    // A missing name and a position out of range raise different errors, so a caller can tell the
    // two kinds of key apart.
    EXPECT_EQ(test::raised_by([&] { rpts.call(u"Remove", u"Budget"); }).number(), err::InvalidCall);
    EXPECT_EQ(test::raised_by([&] { rpts.call(u"Remove", int32_t{1}); }).number(), err::SubscriptOutOfRange);

    // A later Add of the same name without passwords stores 0 in both identifiers.
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // An identifier of 0 means "no password". Any other value must lead to a record in rtPWD, or
    // the next load fails with 1005, as AMissingPasswordRecordFailsTheLoadWith1005 shows; a
    // leftover identifier would therefore make the register impossible to open.
    EXPECT_EQ(scalar("select count(*) from rtReport where FPwdID = 0 and FSuperPwdID = 0"), 1);
}

TEST_F(Reports, RemoveOfAnEntryWhoseRowIsGoneRaises1003AndKeepsTheEntry) {
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // Takes the row away behind the open collection, which still lists Budget. The failed Remove
    // must leave that entry in place, so Count stays 1 although the table is empty.
    home.run_sql("DELETE FROM rtReport");
    AutomationError e = test::raised_by([&] { rpts.call(u"Remove", u"Budget"); });
    EXPECT_EQ(e.number(), 1003);
    EXPECT_EQ(e.description(), u"报表不存在！");
    EXPECT_EQ(count(), 1);
}

TEST_F(Reports, ReNameCases) {
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{1}, u"m");
    rpts.call(u"Add", u"Plan", u"/p.xls");
    // An unknown old name counts as success and adds no entry. False is kept for a new name that
    // is already taken.
    EXPECT_EQ(rpts.call(u"ReName", u"Nope", u"X"), Variant(true));  // nothing to rename
    EXPECT_EQ(count(), 2);

    // A new path without the old one keeps the stored path.
    EXPECT_EQ(rpts.call(u"ReName", u"Budget", u"Budget2", u"", u"/new.xls"), Variant(true));
    // The stored path is still "/a.xls": "/new.xls" was ignored because the old path was empty.
    // The look-up by path ignores letter case.
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/A.XLS"), Variant(u"Budget2"));
    EXPECT_EQ(names().back(), u"Budget2");  // at the end of the enumeration
    // Both given: the new path is stored whatever the old one says.
    EXPECT_EQ(rpts.call(u"ReName", u"budget2", u"Budget3", u"/whatever.xls", u"/new.xls"), Variant(true));
    // Reloads so that the following checks read the stored row: the second rename wrote the new
    // path, and the password and rights word given to the first Add have followed the report
    // through both names.
    rpts.call(u"CancelModify");
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/new.xls"), Variant(u"Budget3"));
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget3"), Variant(u"m"));
    EXPECT_EQ(rpts.call(u"GetRptPerm", u"Budget3"), Variant(int32_t{1}));

    // Onto another entry's key: false, and the collection and the row are as they were.
    EXPECT_EQ(rpts.call(u"ReName", u"Budget3", u"Plan"), Variant(false));
    // These three checks look at the collection in memory; the reload after them repeats the
    // question for the table.
    EXPECT_EQ(rpts.call(u"Exist", u"Budget3"), Variant(true));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(Object(rpts.get(u"Item", u"Plan")).get(u"Path"), Variant(u"/p.xls"));
    rpts.call(u"CancelModify");
    EXPECT_EQ(rpts.call(u"Exist", u"Budget3"), Variant(true));
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/p.xls"), Variant(u"Plan"));
}

// Rows another program writes (an administrator with the sqlite3 tool, which knows nothing of the
// folded keys) are found by name like the component's own: inserted, renamed and deleted while a
// session is open.
TEST_F(Reports, RowsWrittenByAnotherProgramAreFoundByName) {
    // The password serves as a marker: it shows whether a later look-up reached this row, whatever
    // name the row bears by then.
    rpts.call(u"Add", u"Budget", u"/b.xls", u"", int32_t{0}, u"pw");
    home.run_sql(
        "INSERT INTO rtReport (FRptName, FRptPath, FPermissions, FPwdID, FSuperPwdID) "
        "VALUES ('Manual', '/m.xls', 0, 0, 0);"
        "UPDATE rtReport SET FRptName = 'Renamed' WHERE FRptName = 'Budget';");
    // The session open before the writes: the unique rule sees the inserted row, passwords are
    // found under the new name and no longer under the old one.
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"MANUAL", u"/x.xls"); }), 1002);
    // The collection in rpts still lists Budget, as it was not reloaded. The password is found
    // under the new name because this member asks the table.
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"renamed"), Variant(u"pw"));
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u""));
    // A new collection: removed and renamed onto by name.
    Object fresh = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(fresh.call(u"ReName", u"Renamed", u"manual"), Variant(false));  // taken
    // Frees the name, so the same rename that was refused just above succeeds on the next line.
    // The order of these three calls is the point of the check.
    EXPECT_NO_THROW(fresh.call(u"Remove", u"manual"));
    EXPECT_EQ(fresh.call(u"ReName", u"Renamed", u"Manual"), Variant(true));
    EXPECT_EQ(fresh.call(u"GetRptManagerPW", u"MANUAL"), Variant(u"pw"));
    // Deleted by the tool: gone for by-name members too.
    home.run_sql("DELETE FROM rtReport WHERE FRptName = 'Manual'");
    // The collection in fresh still holds an entry called Manual, yet the answer is the empty
    // text, since the row is gone. The next line loads a new collection and finds nothing.
    EXPECT_EQ(fresh.call(u"GetRptManagerPW", u"Manual"), Variant(u""));
    EXPECT_EQ(Object::create(u"Tallyra.QVRpts").get(u"Count"), Variant(int32_t{0}));
}

TEST_F(Reports, CurrentReportAndLookupsIgnoreLetterCase) {
    rpts.call(u"Add", u"Budget", u"/Data/Budget.xls");
    rpts.call(u"Add", u"Nopath", u"");
    rpts.put(u"CurrentRptName", u"BUDGET");
    // The name is given back as it was set, not corrected to the registered spelling. CurrentRpt
    // resolves it without regard to case and returns the entry Budget.
    EXPECT_EQ(rpts.get(u"CurrentRptName"), Variant(u"BUDGET"));
    EXPECT_EQ(Object(rpts.get(u"CurrentRpt")).get(u"Name"), Variant(u"Budget"));
    EXPECT_EQ(rpts.call(u"Exist", u"budget"), Variant(true));
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/data/budget.XLS"), Variant(u"Budget"));
    // An empty path is compared like any other and finds the report stored with one. In a register
    // without a match the result is the empty text.
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u""), Variant(u"Nopath"));
}

TEST_F(Reports, ValuesByNameChangeTheTableNotTheCollection) {
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{1});
    // Minus one sets every bit of the rights word, so CanHideRC turns true, but only once the
    // collection is reloaded. The word 1 that the entry in memory keeps does not grant it.
    rpts.call(u"SetRptPerm", u"budget", int32_t{-1});
    EXPECT_EQ(rpts.call(u"GetRptPerm", u"Budget"), Variant(int32_t{-1}));
    Object held(rpts.get(u"Item", u"Budget"));
    EXPECT_EQ(held.call(u"CanHideRC"), Variant(false));  // the object keeps its values
    rpts.call(u"CancelModify");
    EXPECT_EQ(Object(rpts.get(u"Item", u"Budget")).call(u"CanHideRC"), Variant(true));

    rpts.call(u"SetRptManagerPW", u"Budget", u"new manager");  // a report without one gets a new record
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u"new manager"));
    // Counting records: the manager password made one, "s1" makes the second, "s2" overwrites it,
    // so two remain. Setting the empty text later deletes the super record and leaves one.
    rpts.call(u"SetRptSuperPW", u"Budget", u"s1");
    rpts.call(u"SetRptSuperPW", u"Budget", u"s2");
    EXPECT_EQ(rows("rtPWD"), 2);  // replaced in place
    EXPECT_EQ(rpts.call(u"SetHasSPwd", u"Budget", true), Variant(true));
    rpts.call(u"SetRptSuperPW", u"Budget", u"");  // removes the record
    EXPECT_EQ(rows("rtPWD"), 1);
    EXPECT_EQ(rpts.call(u"GetRptSuperPW", u"Budget"), Variant(u""));
    EXPECT_EQ(rpts.call(u"HasSPwd", u"Budget"), Variant(true));  // a flag of its own
}

TEST_F(Reports, UnknownNamesGiveTheFailureValues) {
    // The setters for passwords and rights stay silent about an unknown name. A caller who needs
    // to know must ask Exist first; SetHasSPwd and SetPrintBuf report it by returning false.
    rpts.call(u"SetRptSuperPW", u"Nope", u"x");
    rpts.call(u"SetRptManagerPW", u"Nope", u"x");
    rpts.call(u"SetRptPerm", u"Nope", int32_t{1});
    EXPECT_EQ(rows("rtPWD"), 0);
    EXPECT_EQ(rpts.call(u"SetHasSPwd", u"Nope", true), Variant(false));
    EXPECT_EQ(rpts.call(u"SetPrintBuf", u"Nope", u"x"), Variant(false));
    EXPECT_EQ(rpts.call(u"GetRptSuperPW", u"Nope"), Variant(u""));
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Nope"), Variant(u""));
    EXPECT_EQ(rpts.call(u"GetRptPerm", u"Nope"), Variant(int32_t{0}));
    EXPECT_EQ(rpts.call(u"HasOwner", u"Nope"), Variant(false));
    EXPECT_EQ(rpts.call(u"HasSPwd", u"Nope"), Variant(false));
    // Empty stands for an unknown report, while a registered report without print data gives Null,
    // as OwnerAndPrintSettings checks. Keep the two distinct.
    EXPECT_TRUE(rpts.call(u"GetPrintBuf", u"Nope").is_empty());
}

TEST_F(Reports, OwnerAndPrintSettings) {
    rpts.call(u"Add", u"Owned", u"/o.xls", u"Bob");
    rpts.call(u"Add", u"EmptyOwner", u"/e.xls", u"");
    // Leaves out FOwner, so the column holds NULL instead of an empty text. HasOwner must answer
    // false for both. The row is found although rpts was loaded before it was written.
    home.run_sql(
        "INSERT INTO rtReport (FRptName, FPermissions, FPwdID, FSuperPwdID) VALUES ('NullOwner', 0, 0, 0)");
    EXPECT_EQ(rpts.call(u"HasOwner", u"Owned"), Variant(true));
    EXPECT_EQ(rpts.call(u"HasOwner", u"EmptyOwner"), Variant(false));
    EXPECT_EQ(rpts.call(u"HasOwner", u"NullOwner"), Variant(false));
    EXPECT_TRUE(rpts.call(u"GetPrintBuf", u"Owned").is_null());  // no print data yet

    // Chosen so that a value stored without its type would come back as something else: the text
    // "123" against a number, True against an integer, a byte array of no length against Empty, a
    // Date against the Double beneath it. Date 45351.75 is 18:00 on 29 February 2024, the day that
    // make_date gives at midnight.
    const Variant values[] = {Variant(Array::of_bytes({0, 1, 2, 255, 0})),
                              Variant(u"纸张=A4;'landscape'"),
                              Variant(u"123"),
                              Variant(Array::of_bytes({})),
                              Variant(int32_t{42}),
                              Variant(int16_t{-7}),
                              Variant(uint8_t{200}),
                              Variant(true),
                              Variant(false),
                              Variant(make_date(2024, 2, 29)),
                              Variant(Date{45351.75}),
                              Variant(),
                              Variant::null(),
                              Variant::error(hresult_from_number(13)),
                              Variant(-0.0),
                              Variant(std::numeric_limits<double>::infinity()),
                              Variant(2.5)};
    // Each comes back with its value and its automation type.
    for (const Variant& v : values) {
        std::vector<Variant> args{Variant(u"Owned"), v};
        EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args), Variant(true));
        Variant back = rpts.call(u"GetPrintBuf", u"Owned");
        EXPECT_EQ(back.type(), v.type()) << type_name(v.type());
        EXPECT_EQ(back, v) << type_name(v.type());
    }
    // NaN is unequal to itself, so it cannot go through the loop's comparison and is checked with
    // isnan.
    std::vector<Variant> nan{Variant(u"Owned"), Variant(std::numeric_limits<double>::quiet_NaN())};
    EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, nan), Variant(true));
    Variant back = rpts.call(u"GetPrintBuf", u"Owned");
    // ASSERT ends the test here on a wrong type, before dbl() is asked of a Variant that holds no
    // Double.
    ASSERT_EQ(back.type(), VarType::Double);
    EXPECT_TRUE(std::isnan(back.dbl()));
    // A row written before the type was kept (only a file has such rows) reads as the value stands.
    if (!test::on_server()) {
        // With FPrintType NULL there is no type to restore, so the number in the column decides:
        // 4.5 reads as a Double.
        home.run_sql("UPDATE rtReport SET FPrintData = 4.5, FPrintType = NULL WHERE FRptName = 'Owned'");
        EXPECT_EQ(Object::create(u"Tallyra.QVRpts").call(u"GetPrintBuf", u"Owned"), Variant(4.5));
    }
    // Puts back a known value through the component, so that each refusal below can be seen to
    // have left 2.5 untouched.
    std::vector<Variant> again{Variant(u"Owned"), Variant(2.5)};
    EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, again), Variant(true));
    // A value that a print setting cannot hold is refused, and the stored one stays: an array of
    // Variants, a date before the year 100 or after 9999.
    for (const Variant& v :
         {Variant(Array::vector(VarType::Variant, 0, 1)), Variant(Date{-657435.0}), Variant(Date{2958466.0}),
          Variant(Date{std::numeric_limits<double>::quiet_NaN()})}) {
        // The two finite dates lie one day outside the range of an automation date: -657434 is 1
        // January 100 and 2958465 is 31 December 9999. NaN is no day at all.
        std::vector<Variant> bad{Variant(u"Owned"), v};
        EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, bad), Variant(false))
            << type_name(v.type());
        EXPECT_EQ(rpts.call(u"GetPrintBuf", u"Owned"), Variant(2.5));
    }
}

// Amounts come back with their type and value: the limits of each type, negative zero, NaN, the
// Currency extremes and a Decimal of 28 digits.
TEST_F(Reports, PrintSettingsKeepEveryAmountType) {
    rpts.call(u"Add", u"Owned", u"/o.xls");
    // Many of these would lose digits on a way through a Double, which holds 53 bits. Currency
    // counts ten-thousandths, so 123456 is 12.3456. The 29-digit Decimal is the negative limit,
    // -(2^96 - 1). UINT64_MAX does not fit a signed 64-bit integer column. "1.500" equals 1.5 in
    // value, so only its text shows whether the scale of three survived.
    const Variant values[] = {Variant(Currency{INT64_MAX}),
                              Variant(Currency{INT64_MIN}),
                              Variant(Currency{123456}),
                              Variant(Currency{0}),
                              Variant(to_decimal(Variant(u"1.234567890123456789012345678"))),
                              Variant(to_decimal(Variant(u"-79228162514264337593543950335"))),
                              Variant(to_decimal(Variant(u"0.0000000000000000000000000001"))),
                              Variant(to_decimal(Variant(u"1.500"))),
                              Variant(std::numeric_limits<float>::max()),
                              Variant(std::numeric_limits<float>::denorm_min()),
                              Variant(-0.0f),
                              Variant(std::numeric_limits<float>::infinity()),
                              Variant(0.1f),
                              Variant::long_long(INT64_MIN),
                              Variant::long_long(INT64_MAX),
                              Variant::ulong_long(UINT64_MAX),
                              Variant::sbyte(-128),
                              Variant::uinteger(65535),
                              Variant::ulong(UINT32_MAX)};
    for (const Variant& v : values) {
        std::vector<Variant> args{Variant(u"Owned"), v};
        EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args), Variant(true));
        // Read through a newly made register, so the answer cannot come from anything that rpts
        // keeps in memory.
        Variant back = Object::create(u"Tallyra.QVRpts").call(u"GetPrintBuf", u"Owned");
        EXPECT_EQ(back.type(), v.type()) << type_name(v.type());
        EXPECT_EQ(back, v) << type_name(v.type()) << " " << to_utf8(to_text(v));
        EXPECT_EQ(to_text(back), to_text(v));  // the Decimal's scale too
        // Negative zero compares equal to zero, so the sign needs a test of its own. The -0.0f
        // entry is the one Single in the list that gets here.
        if (v.type() == VarType::Single && v.single() == 0) {
            EXPECT_TRUE(std::signbit(back.single()));
        }
    }
    std::vector<Variant> nan{Variant(u"Owned"), Variant(std::numeric_limits<float>::quiet_NaN())};
    EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, nan), Variant(true));
    Variant back = rpts.call(u"GetPrintBuf", u"Owned");
    ASSERT_EQ(back.type(), VarType::Single);
    EXPECT_TRUE(std::isnan(back.single()));
}

// A rename onto a name that only a row of another program bears is refused, as an add of it is,
// with no look-up of that name before it.
TEST_F(Reports, ReNameOntoANameOnlyAnotherProgramsRowBearsIsRefused) {
    rpts.call(u"Add", u"Budget", u"/b.xls");
    home.run_sql(
        "INSERT INTO rtReport (FRptName, FRptPath, FPermissions, FPwdID, FSuperPwdID) "
        "VALUES ('Manual', '/m.xls', 0, 0, 0)");
    // The collection in rpts was loaded before Manual was inserted and does not know the name, so
    // the refusal has to come from the table.
    EXPECT_EQ(rpts.call(u"ReName", u"Budget", u"MANUAL"), Variant(false));
    // One row each for Manual and Budget: the refused rename neither replaced the other program's
    // row nor changed its own.
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE lower(FRptName) = 'manual'"), 1);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName = 'Budget'"), 1);
}

// A process whose locale writes a decimal comma stores and reads numbers and dates as any other.
TEST_F(Reports, PrintSettingsKeepTheirNumbersUnderADecimalCommaLocale) {
    rpts.call(u"Add", u"Owned", u"/o.xls");
    // Stays in scope to the end of the test, so values are both written and read under the decimal
    // comma. Library formatting that follows the locale would turn 45000.75 into "45000,75", which
    // no longer reads back as the same number.
    test::DecimalCommaLocale german;
    for (const Variant& v : {Variant(45000.75), Variant(Date{45351.75}), Variant(-1.25e-300), Variant(0.1),
                             Variant(Currency{-123456789}), Variant(2.5e-3f),
                             Variant(to_decimal(Variant(u"-0.000000000000000000000000005")))}) {
        std::vector<Variant> args{Variant(u"Owned"), v};
        EXPECT_EQ(rpts.invoke(u"SetPrintBuf", InvokeKind::Method, args), Variant(true));
        Variant back = Object::create(u"Tallyra.QVRpts").call(u"GetPrintBuf", u"Owned");
        EXPECT_EQ(back.type(), v.type()) << type_name(v.type());
        EXPECT_EQ(back, v) << type_name(v.type());
    }
}

TEST_F(Reports, TrappedFailuresGiveTheFailureValueAndAreRecorded) {
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // Another program takes the table away under the open session.
    home.run_sql("ALTER TABLE rtReport RENAME TO rtGone");
    // A failure has a third answer besides Empty for an unknown report and Null for one without
    // data: a Variant of type Error carrying number 1. No error is raised, so a caller has to test
    // the result.
    Variant v = rpts.call(u"GetPrintBuf", u"Budget");
    ASSERT_TRUE(v.is_error());
    EXPECT_EQ(number_from_hresult(v.error_code()), 1);
    EXPECT_EQ(rpts.call(u"GetRptPerm", u"Budget"), Variant(int32_t{0}));  // the other readers trap it too
    EXPECT_EQ(rpts.call(u"SetHasSPwd", u"Budget", true), Variant(false));
    // The failure values for rights and flag look the same as those for an unknown name. The
    // message log is where the difference shows, so each trapped error must be written there under
    // its member's name.
    std::string log = home.messages();
    for (const char* member : {"QVRpts.GetPrintBuf", "QVRpts.GetRptPerm", "QVRpts.SetHasSPwd"})
        EXPECT_NE(log.find(std::string(member) + ": trapped error 3078 from TallyraEngine"),
                  std::string::npos)
            << member << " in\n"
            << log;
}

TEST_F(Reports, PasswordAndRightsWritesThatFailRaiseTheEnginesError) {
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{1}, u"old");
    // The file refuses every change, as a full disk or a read-only file would: the caller hears of it.
    home.refuse("no_updates", "UPDATE", "rtReport");
    // The readers trap their errors, but these three writers must raise them: they return no value
    // that could tell the caller the change was lost.
    home.refuse("no_pwd", "INSERT", "rtPWD");
    struct Case {
        const char16_t* member;
        Variant value;
    } cases[] = {{u"SetRptManagerPW", Variant(u"new")},
                 {u"SetRptSuperPW", Variant(u"new")},
                 {u"SetRptPerm", Variant(int32_t{7})}};
    for (auto& c : cases) {
        EXPECT_NE(test::error_number([&] { rpts.call(c.member, u"Budget", c.value); }), 0)
            << to_utf8(c.member);
        // An unregistered name still does nothing, quietly.
        EXPECT_EQ(test::error_number([&] { rpts.call(c.member, u"Nobody", c.value); }), 0)
            << to_utf8(c.member);
    }
    // Nothing may be half done: the old values still read back, and the single rtPWD record is
    // that of "old". A second one would be a super password that no report points to.
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u"old"));
    EXPECT_EQ(rpts.call(u"GetRptSuperPW", u"Budget"), Variant(u""));
    EXPECT_EQ(rpts.call(u"GetRptPerm", u"Budget"), Variant(int32_t{1}));
    EXPECT_EQ(rows("rtPWD"), 1);
}

TEST_F(Reports, UnusualNamesAndPathsAreStoredAndFoundExactly) {
    // This array hides the fixture's names() within the test. Each text is used as name, path,
    // owner and both passwords, so every text column meets quotes, comment marks, characters
    // outside the basic plane and a length of 10000.
    const Text names[] = {u"O'Brien's report", u"100% -- final", u"x'); DROP TABLE rtReport; --",
                          u"年度报表😀", Text(10000, u'r')};
    for (const Text& n : names) rpts.call(u"Add", n, n + u".xls", n, int32_t{0}, n, n);
    rpts.call(u"CancelModify");
    EXPECT_EQ(count(), 5);
    for (const Text& n : names) {
        EXPECT_EQ(rpts.call(u"Exist", n), Variant(true));
        EXPECT_EQ(rpts.call(u"GetNameFromPath", n + u".xls"), Variant(n));
        EXPECT_EQ(rpts.call(u"GetRptSuperPW", n), Variant(n));
        EXPECT_EQ(Object(rpts.get(u"Item", n)).get(u"Owner"), Variant(n));
    }
    // Deletes by the name that contains SQL. Four rows left means that it was treated as data: one
    // row went, and the table is still there.
    rpts.call(u"Remove", names[2]);
    EXPECT_EQ(rows("rtReport"), 4);
}

TEST_F(Reports, ARowWithoutANameOrRightsWordFailsTheLoadClearly) {
    rpts.call(u"Add", u"Good", u"/g.xls");
    home.run_sql(
        "INSERT INTO rtReport (FRptName, FPermissions, FPwdID, FSuperPwdID) VALUES ('NoRights', NULL, 0, 0)");
    // Creating the object loads the table, so the error comes from create() itself. The fixture's
    // own register was loaded before the bad row existed and is not affected.
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVRpts"); });
    EXPECT_EQ(e.number(), err::InvalidUseOfNull);
    EXPECT_NE(to_utf8(e.description()).find("NoRights"), std::string::npos);
    home.run_sql(
        "DELETE FROM rtReport WHERE FRptName = 'NoRights';"
        "INSERT INTO rtReport (FPermissions, FPwdID, FSuperPwdID) VALUES (0, 0, 0)");
    EXPECT_EQ(test::raised_by([] { Object::create(u"Tallyra.QVRpts"); }).number(), err::InvalidUseOfNull);
    // The rows are Good and the nameless one; NoRights was deleted just above.
    EXPECT_EQ(rows("rtReport"), 2);  // the failed load changed nothing
}

TEST_F(Reports, AMissingPasswordRecordFailsTheLoadWith1005) {
    // The identifier 99 has no record in rtPWD, while the 0 for the super password means none is
    // set and is no error.
    home.run_sql(
        "INSERT INTO rtReport (FRptName, FPermissions, FPwdID, FSuperPwdID) VALUES ('Lost', 0, 99, 0)");
    EXPECT_EQ(test::raised_by([] { Object::create(u"Tallyra.QVRpts"); }).number(), 1005);
    // The register that was already open gives the empty text for the same row, so the missing
    // record is an error for a load and not for this look-up.
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Lost"), Variant(u""));
}

TEST_F(Reports, TwoRegistersOverOneTable) {
    Object other = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // Each object has its own collection over the shared table; a change made through one reaches
    // the other at its next reload.
    EXPECT_EQ(to_long(other.get(u"Count")), 0);
    other.call(u"CancelModify");
    EXPECT_EQ(to_long(other.get(u"Count")), 1);
}

TEST_F(Reports, EditTransactionAndReload) {
    rpts.call(u"Add", u"Kept", u"/k.xls");
    // Kept is added before this call and survives; what follows up to CancelModify is undone
    // together, including the password record of Dropped and the removal of Kept. CancelModify
    // then reloads, so the collection agrees with the table again.
    rpts.call(u"BeginModify");
    rpts.call(u"Add", u"Dropped", u"/d.xls", u"", int32_t{0}, u"pw");
    rpts.call(u"Remove", u"Kept");
    rpts.call(u"CancelModify");
    EXPECT_EQ(names(), std::vector<Text>{u"Kept"});
    EXPECT_EQ(rows("rtPWD"), 0);
}

TEST_F(Reports, ReleasingOneRegisterLeavesTheSessionToTheObjectsStillUsingIt) {
    Object target = Object::create(u"Tallyra.QVTarget");
    target.call(u"Add", u"t", int32_t{1}, u"", u"");
    { Object second = Object::create(u"Tallyra.QVRpts"); }
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"pw");
    // Assigning an empty Object releases the register while target is still alive. The session
    // must go on serving target, for reading and for writing, and a register made afterwards must
    // find the password stored before the release.
    rpts = Object();
    EXPECT_EQ(target.call(u"GetNameList").array().ubound(), 1);
    EXPECT_EQ(target.call(u"Add", u"u", int32_t{1}, u"", u""), Variant(true));
    Object again = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(again.call(u"GetRptManagerPW", u"Budget"), Variant(u"pw"));
}

// Needs no register at first, so it stands outside the fixture and makes its own home, declared
// first for the same reason as there.
TEST(ReportObject, RightsWordTests) {
    test::TestHome home;
    Object rpt = Object::create(u"Tallyra.QVRpt");  // a client-made object keeps its empty values
    EXPECT_EQ(rpt.get(u"Name"), Variant(u""));
    // The owner is empty, and the empty text equals it. IsOwner compares only; it does not ask
    // whether there is an owner.
    EXPECT_EQ(rpt.call(u"IsOwner", u""), Variant(true));
    EXPECT_EQ(rpt.call(u"IsOwner", u"x"), Variant(false));
    const char16_t* tests[] = {u"CanChangeRC",   u"CanHideRC",        u"CanChangeCell",
                               u"CanChangePage", u"CanChangeKeyWord", u"CanOpenRpt"};
    for (const char16_t* t : tests) EXPECT_EQ(rpt.call(t), Variant(false)) << to_utf8(t);
    EXPECT_EQ(rpt.call(u"CanManageRpt"), Variant(true));

    Object rpts = Object::create(u"Tallyra.QVRpts");
    // The entries of expected follow the order of tests above, so both lists must be changed
    // together. The word 1 | 4096 is 4097 and grants CanChangeRC and CanChangePage, nothing else.
    struct Case {
        int32_t word;
        std::vector<bool> expected;
    } cases[] = {{-1, {true, true, true, true, true, true}},
                 {0, {false, false, false, false, false, false}},
                 {536870912, {false, false, false, false, false, true}},
                 {1 | 4096, {true, false, false, true, false, false}}};
    for (auto& c : cases) {
        // The word becomes part of the name, as in "R-1" and "R4097", because a repeated name
        // would be refused with 1002.
        Object r(rpts.call(u"Add", from_utf8("R" + std::to_string(c.word)), u"", u"", c.word));
        // Indexing a vector<bool> yields a proxy object, so it is converted to bool before a
        // Variant is made of it.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(r.call(tests[i]), Variant(bool(c.expected[i]))) << c.word << " " << i;
        EXPECT_EQ(r.call(u"CanManageRpt"), Variant(true));
    }
}

}  // namespace

namespace {

// SQLite's NOCASE folds the 26 ASCII letters alone and would take "Ä" and "ä" for different names.
// The rule checked here needs the component's own folding, and it has to be the same for Add, for
// the load and for the by-name members.
TEST_F(Reports, ANameEqualUnderUnicodeFoldingIsRefusedAndTheFileStillLoads) {
    rpts.call(u"Add", u"Ärger", u"/a.xls", u"", int32_t{0}, u"pw");
    for (const Text& twin : {Text(u"äRGER"), Text(u"ÄRGER")}) {
        EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", twin, u"/b.xls", u"", int32_t{0}, u"x"); }),
                  1002);
    }
    EXPECT_EQ(rows("rtReport"), 1);
    EXPECT_EQ(rows("rtPWD"), 1);
    Object again = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(again.get(u"Count"), Variant(int32_t{1}));
    // The by-name members find it under the same rule as Exist and Item.
    EXPECT_EQ(again.call(u"GetRptManagerPW", u"äRGER"), Variant(u"pw"));
    EXPECT_EQ(again.call(u"Exist", u"äRGER"), Variant(true));
}

TEST_F(Reports, NamesAndPasswordsWithANulAreStoredAndComparedWhole) {
    // The length of 3 is needed: without it the text would end at the NUL, and x and y would both
    // be "N".
    const Text x(u"N\0x", 3), y(u"N\0y", 3), pw(u"p\0w", 3);
    rpts.call(u"Add", x, u"/x.xls", u"", int32_t{0}, pw);
    // A comparison that stopped at the NUL would take y for x and overwrite its password, which
    // the next line would show.
    rpts.call(u"SetRptManagerPW", y, u"changed");  // another name: nothing happens
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", x), Variant(pw));
    rpts.call(u"Add", y, u"/y.xls");
    rpts.call(u"CancelModify");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", x), Variant(pw));
}

TEST_F(Reports, TextsWithALoneSurrogateAreRefusedBeforeAnythingIsWritten) {
    // U+D800 is the first half of a surrogate pair. Without its second half it has no valid UTF-8
    // form.
    const Text lone = Text(u"Budget") + char16_t(0xD800);
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", lone, u"/a.xls"); }), err::InvalidCall);
    // Only the last argument is bad. The name and manager password before it are fine, so the
    // empty tables below show that all texts are checked before the first write.
    EXPECT_EQ(
        test::error_number([&] { rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"ok", lone); }),
        err::InvalidCall);
    EXPECT_EQ(rows("rtReport"), 0);
    EXPECT_EQ(rows("rtPWD"), 0);
    EXPECT_EQ(count(), 0);
    rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"old");
    EXPECT_EQ(test::error_number([&] { rpts.call(u"SetRptManagerPW", u"Budget", lone); }), err::InvalidCall);
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Budget"), Variant(u"old"));
}

// A file written before names were folded: the keys are added on first use, and names that
// already collide are kept and reported, never a reason to refuse the file.
TEST(OlderFiles, AreUpgradedAndCollidingNamesStillLoad) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    // Removes the current database so that the statements below build the older layout in a new
    // file.
    std::filesystem::remove(home.database());
    // The unique index uses NOCASE, which leaves "Ä" and "ä" apart, so it accepts 'Ärger' and
    // 'äRGER' side by side. The layout has neither folded names nor a print type.
    home.run_sql(
        "PRAGMA user_version = 1;"
        "CREATE TABLE rtPWD (FPwdID INTEGER PRIMARY KEY AUTOINCREMENT, FPassWord TEXT, FSeed SHORT);"
        "CREATE TABLE rtUser (FUserID INTEGER PRIMARY KEY AUTOINCREMENT, FUserName TEXT COLLATE NOCASE);"
        "CREATE TABLE rtRptPerm (FPermID INTEGER PRIMARY KEY AUTOINCREMENT, FRptName TEXT, "
        "  FUserName TEXT, FPermissions LONG);"
        "CREATE TABLE rtReport (FRptName TEXT COLLATE NOCASE, FRptPath TEXT, FOwner TEXT, FPwdID LONG "
        "  DEFAULT 0, FSuperPwdID LONG DEFAULT 0, FPermissions LONG DEFAULT 0, FHasSPwd BOOLEAN NOT "
        "  NULL DEFAULT 0, FPrintData BLOB DEFAULT NULL);"
        "CREATE UNIQUE INDEX rtReport_SecondKey ON rtReport (FRptName);"
        "INSERT INTO rtReport (FRptName, FRptPath) VALUES ('Ärger', '/1.xls'), ('äRGER', '/2.xls'), "
        "  ('Plan', '/p.xls');");
    home.secure_database();
    Object rpts = Object::create(u"Tallyra.QVRpts");
    // Three rows give two entries: the colliding pair shares one key, and the row with "/1.xls" is
    // the one listed. The other stays out of the collection and is reported in the messages.
    EXPECT_EQ(rpts.get(u"Count"), Variant(int32_t{2}));
    EXPECT_EQ(rpts.call(u"GetNameFromPath", u"/1.xls"), Variant(u"Ärger"));
    EXPECT_NE(home.messages().find("equal when letter case is ignored"), std::string::npos)
        << home.messages();
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"ÄRGER", u"/3.xls"); }), 1002);
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"PLAN", u"/3.xls"); }), 1002);
    // Folding turns "ß" into "ss", so "Straße" and "STRASSE" both become "strasse". Lower-casing
    // alone would keep them apart.
    rpts.call(u"Add", u"Straße", u"/s.xls");
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"STRASSE", u"/3.xls"); }), 1002);
    // Lets go of the register before the tool reads the file. The query names FRptName_folded, a
    // column that the older layout lacked, so it also shows that the upgrade added it.
    rpts = Object();
    // The upgraded file is still one the ordinary tool reads.
    home.run_sql("SELECT FRptName_folded FROM rtReport ORDER BY FRptName_folded");
}

// A file whose names another build folded (its system's lower-casing keeps "ß"; a table of
// another Unicode version) is folded again when it is opened for writing, and says with which.
TEST(OlderFiles, KeysFoldedOtherwiseAreFoldedAgain) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    // The register is a temporary, released at the end of this statement, so the one created after
    // the edits starts with a load of its own.
    Object(Object::create(u"Tallyra.QVRpts")).call(u"Add", u"Straße", u"/s.xls");
    // Puts in the key that plain lower-casing would give and removes the note of the folding
    // version, so the file no longer says which table its keys were made with.
    home.run_sql(
        "UPDATE rtReport SET FRptName_folded = 'straße' WHERE FRptPath = '/s.xls';"
        "DELETE FROM rtSetting WHERE FName = 'FoldVersion';");
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(rpts.call(u"Exist", u"STRASSE"), Variant(true));
    EXPECT_EQ(test::error_number([&] { rpts.call(u"Add", u"strasse", u"/t.xls"); }), 1002);
    // Checks the stored key itself: 'straße' must have been rewritten as 'strasse', not just
    // matched in memory. The version is then noted again, so a later opening can tell that the
    // keys are current.
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport WHERE FRptName_folded = 'strasse'"), 1);
    EXPECT_EQ(home.query("SELECT FValue FROM rtSetting WHERE FName = 'FoldVersion'"),
              (std::vector<std::vector<std::string>>{{unicode_version()}}));
}

}  // namespace
