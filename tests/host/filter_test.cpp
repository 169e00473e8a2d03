// The report server's filter texts: which rows each one selects, and which texts it refuses.
#include "filter.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/locale.hpp"

namespace tallyra::host {
namespace {

// The order matters twice: bind turns a field name into its position in this list, and each row
// below holds its values in the same order. required_numbers reports these positions too, so
// FRptGroupID is 0, FRptType 1 and FCurrencyID 3.
const std::vector<Text> kColumns{u"FRptGroupID", u"FRptType", u"FCompanyNum", u"FCurrencyID",
                                 u"FYear",       u"FPeriod",  u"FDay",        u"FIsChecked"};

// The expected results are 0-based positions in this list, so adding or moving a row changes them.
// The rows differ in ways the filters test: year and period of -1 beside real ones, an apostrophe
// in a company number, days in May, August and November, a Null day in the last row, and one
// checked row.
std::vector<std::vector<Variant>> rows() {
    return {
        {12, 1, u"0101", 3, 2004, 6, make_date(2004, 5, 17), true},
        {12, 5, u"0101", 3, -1, -1, make_date(2004, 5, 17), false},
        {12, 1, u"O'Brien", 3, -1, -1, make_date(2004, 5, 17), false},
        {13, 1, u"0101", 3, 2004, 6, make_date(2004, 11, 2), false},
        {12, 5, u"0101", 3, 2004, 6, make_date(2004, 8, 1), false},
        {12, 1, u"0102", 4, 2004, 6, Variant::null(), false},
    };
}

// Runs a filter through its whole life: parse reads the text, bind resolves the names against
// kColumns, and matches is then asked row by row. The positions come back in rising order, so they
// can be compared with a plain list.
std::vector<int> selected(const Text& text) {
    Filter f = Filter::parse(text);
    f.bind(kColumns);
    std::vector<int> out;
    auto all = rows();
    for (size_t r = 0; r < all.size(); ++r)
        if (f.matches(all[r])) out.push_back(static_cast<int>(r));
    return out;
}

// Pairs a filter text with the positions in rows() that it must select; an empty list means that
// the filter is valid but matches nothing.
struct Case {
    const char16_t* filter;
    std::vector<int> rows;
};

// The expected lists also fix how values compare. A Null day fails "<>" as well as "<", so the
// last row is absent from both FDay cases. "0101" equals 101 because the text reads as a number,
// while against the text '0101' it is compared as text.
TEST(ReportFilter, SelectsTheRowsItsConditionNames) {
    // The calendar cases use whole-number division to get a 0-based quarter or half year. For
    // quarters, May gives (5-1)/3 = 1 and August (8-1)/3 = 2; for halves, May gives 4/6 = 0 and
    // August 7/6 = 1. In the same way 25/2 is 12 and finds the rows of group 12, while 25.0/2 is
    // 12.5 and finds none.
    const Case cases[] = {
        {u"", {0, 1, 2, 3, 4, 5}},
        {u"   ", {0, 1, 2, 3, 4, 5}},
        // The three spellings of a data workbook's key, with a year and period.
        {u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 1 and FCompanyNum='0101' AND FYear=2004 AND  "
         u"FPeriod=6",
         {0}},
        {u" FRptGroupID=12  and FCurrencyID=3 and FRptType= 1 and FCompanyNum='0101' AND FYear=2004 AND  "
         u"FPeriod=6",
         {0}},
        {u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' AND FYear=2004 AND  "
         u"FPeriod=6",
         {0}},
        // A day's data, by a company number holding an apostrophe.
        {u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 1 and FCompanyNum='O''Brien' AND FYear < 0 AND "
         u"FPeriod <0 "
         u"AND FDay='2004-05-17'",
         {2}},
        {u" FRptGroupID=12 and FCompanyNum='O' AND FYear < 0", {}},
        // Elimination data by the calendar parts of the day.
        {u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 5 and FCompanyNum='0101' And "
         u"Datepart(Year,FDay)='2004'",
         {1, 4}},
        {u" FRptGroupID=12 and FRptType = 5 And Datepart(Year,FDay)='2004' And Datepart(Month,FDay)='5'",
         {1}},
        {u" FRptGroupID=12 and FRptType = 5 And Datepart(Year,FDay)='2004' And (Datepart(Month,FDay) -1 )/3 "
         u"='1'",
         {1}},
        {u" FRptGroupID=12 and FRptType = 5 And Datepart(Year,FDay)='2004' And (Datepart(Month,FDay) -1 )/3 "
         u"='2'",
         {4}},
        {u" FRptGroupID=12 and FRptType = 5 And Datepart(Year,FDay)='2004' And (Datepart(Month,FDay) -1 )/6 "
         u"='1'",
         {4}},
        {u" FRptGroupID=12 and FRptType = 5 And (Datepart(Month,FDay) -1 )/6 ='0'", {1}},
        {u"Datepart(Year,FDay)=2003", {}},
        // Groups, alternatives, letter case, the other operators.
        {u" (FRptType =1 Or FRptType =5)", {0, 1, 2, 3, 4, 5}},
        {u"FRptType = 5 Or FRptGroupID = 13", {1, 3, 4}},
        {u"FRptGroupID = 12 and (FYear=2004 or FYear=-1) AND FCurrencyID=3", {0, 1, 2, 4}},
        {u"fcompanynum='0101' aNd frpttype=1", {0, 3}},
        {u"FCompanyNum='o''brien'", {2}},
        {u"FCompanyNum <> '0101'", {2, 5}},
        {u"FYear < 0", {1, 2}},
        {u"0 > FYear", {1, 2}},  // the number first
        {u"2004 <= FYear and 6 >= FPeriod and 5 < FPeriod", {0, 3, 4, 5}},
        {u"FYear >= 2004 and FPeriod <= 6 and FPeriod > 5", {0, 3, 4, 5}},
        {u"FIsChecked = 1", {0}},
        {u"FYear >= 0 and FCompanyNum = 101", {0, 3, 4}},  // a text that reads as a number compares as one
        {u"FDay < '2004-06-01'", {0, 1, 2}},               // a Null day satisfies no comparison
        {u"FDay <> '2004-05-17'", {3, 4}},
        {u"FRptGroupID = 6 * 2 and FRptType = 11 - 10", {0, 2, 5}},
        {u"FRptGroupID = 25/2", {0, 1, 2, 4, 5}},  // whole numbers divide to a whole number
        {u"FRptGroupID = 25.0/2", {}},
        // The status filters of the compatibility edition: the -100 day form and a trailing blank.
        {u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' And FYear=-100 And "
         u"FPeriod=-100 And "
         u"FDay='2004-05-17'",
         {}},
        {u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' And FYear=2004 And "
         u"FPeriod=6 ",
         {0}},
    };
    // The filter text is added to the message because the cases share one loop, and a bare
    // mismatch would not tell which of them failed.
    for (const Case& c : cases) EXPECT_EQ(selected(c.filter), c.rows) << to_utf8(c.filter);
}

TEST(ReportFilter, RefusesEveryTextOutsideItsGrammarNamingIt) {
    // These must fail in parse, before names are bound or a row is read. Several begin with a
    // complete, valid condition, as in "FRptGroupID=12 --", so the parser has to refuse whatever
    // follows the condition and not stop quietly at its end.
    const char16_t* refused[] = {
        u"FRptGroupID=1; DROP TABLE RptContent",
        u"FRptGroupID=12 --",
        u"FCompanyNum='0101",
        u"FRptGroupID",
        u"FRptGroupID = = 1",
        u"Datepart(Week,FDay)=1",
        u"(FRptType=1",
        u"FRptType=1)",
        u"FRptType=1 And",
        u"Or FRptType=1",
        u"FRptType in (1,5)",
        u"1=1 UNION SELECT * FROM Profile",
        u"FRptType=1 /* comment */",
        u"FCompanyNum=\"0101\"",
        u"FRptType=1 And And FYear=1",
        u"FRptType==1",
    };
    // One parenthesis more than the 64 levels allowed. The next check uses exactly 64 and must
    // still select rows, which fixes the limit from both sides.
    Text deep = Text(65, u'(') + u"FRptType=1" + Text(65, u')');
    EXPECT_NE(test::raised_by([&] { Filter::parse(deep); }).description().find(u"64 levels"), Text::npos);
    EXPECT_EQ(selected(Text(64, u'(') + u"FRptType=5" + Text(64, u')')), (std::vector<int>{1, 4}));
    // A run of signs is refused as well, so nesting cannot grow past the limit by way of unary
    // minus instead of parentheses.
    EXPECT_EQ(test::error_number([&] { Filter::parse(u"FYear = " + Text(100, u'-') + u"1"); }), err::InvalidCall);
    for (const char16_t* text : refused) {
        AutomationError e = test::raised_by([&] { Filter::parse(text); });
        EXPECT_EQ(e.number(), err::InvalidCall) << to_utf8(text);
        // The message has to quote the refused text in full, so that whoever sent the filter can
        // recognise it.
        EXPECT_NE(e.description().find(Text(text)), Text::npos) << to_utf8(e.description());
    }
}

TEST(ReportFilter, NamesAFieldTheRecordsLackAndAValueThatCannotCompare) {
    // Parsing succeeds because the parser does not know the columns; an unknown name first shows
    // when bind looks it up.
    Filter f = Filter::parse(u"FNoSuchField = 1");
    EXPECT_EQ(test::error_number([&] { f.bind(kColumns); }), err::InvalidCall);
    // A text against a number is legal to write and to bind, since some texts read as numbers. It
    // fails when matches compares 'soon' with the 2004 of the first row.
    Filter g = Filter::parse(u"FYear = 'soon'");
    g.bind(kColumns);
    EXPECT_EQ(test::error_number([&] { g.matches(rows()[0]); }), err::TypeMismatch);
    // Division by zero is found during evaluation and raised as the same TypeMismatch, not as a
    // refusal of the text.
    Filter h = Filter::parse(u"FYear / 0 = 1");
    h.bind(kColumns);
    EXPECT_EQ(test::error_number([&] { h.matches(rows()[0]); }), err::TypeMismatch);
}

// Chains of many thousand terms: evaluated, bound and destroyed without a stack level per term.
TEST(ReportFilter, ALongListOfTermsIsReadAndALongArithmeticChainRefused) {
    // Both chains start from FRptType = 5, which holds for rows 1 and 4, and the added terms must
    // change nothing. The years run from 3000 to 102999 and occur in no row; the excluded groups
    // run from 100 to 100099 and leave 12 and 13 alone.
    Text alternatives = u"FRptType = 5";
    Text conjuncts = u"FRptType = 5";
    for (int i = 0; i < 100000; ++i) {
        alternatives += u" Or FYear = " + from_utf8(std::to_string(3000 + i));
        conjuncts += u" And FRptGroupID <> " + from_utf8(std::to_string(100 + i));
    }
    EXPECT_EQ(selected(alternatives), (std::vector<int>{1, 4}));
    EXPECT_EQ(selected(conjuncts), (std::vector<int>{1, 4}));
    Filter f = Filter::parse(u"FRptGroupID = 12 And " + conjuncts);
    f.bind(kColumns);
    // Two equalities joined by And give a pair of column position and number each, while the
    // 100000 "<>" terms add nothing, since they pin a column to no value.
    EXPECT_EQ(f.required_numbers(), (std::vector<std::pair<size_t, double>>{{0, 12}, {1, 5}}));

    Text sum = u"FYear = 1";
    // Comparisons joined by And or Or may run to any length tried here, but the operators of
    // arithmetic are counted, so this sum is refused by parse itself.
    for (int i = 0; i < 30000; ++i) sum += u"+1";
    AutomationError e = test::raised_by([&] { Filter::parse(sum); });
    EXPECT_EQ(e.number(), err::InvalidCall);
    EXPECT_NE(e.description().find(u"more than 256 arithmetic operators"), Text::npos)
        << to_utf8(e.description());
    // Each round adds 1 and takes it away again, so the value is still 12 at the end and the rows
    // of group 12 must come back.
    Text most = u"FRptGroupID = 12";
    for (int i = 0; i < 128; ++i) most += u" + 1 - 1";  // 256 operators, the most a filter holds
    EXPECT_EQ(selected(most), (std::vector<int>{0, 1, 2, 4, 5}));
}

// Numbers are read the C way in a process whose locale writes a decimal comma.
TEST(ReportFilter, NumbersReadTheSameUnderALocaleWithADecimalComma) {
    // Lives until the end of the test, so parsing and matching both run under the decimal comma. A
    // reader that followed the locale would stop at the point and take "5.5" as 5.
    test::DecimalCommaLocale german;
    // The neighbours 5.0 and 6.0 are there to expose a number that was cut or rounded: 5 would
    // pick the first row and 6 the last, where the middle one is expected.
    const std::vector<std::vector<Variant>> periods{{5.0}, {5.5}, {6.0}};
    Filter f = Filter::parse(u"FPeriod = 5.5");
    f.bind({u"FPeriod"});
    std::vector<bool> picked;
    for (const auto& row : periods) picked.push_back(f.matches(row));
    EXPECT_EQ(picked, (std::vector<bool>{false, true, false}));
}

TEST(ReportFilter, NamesTheConditionsAnIndexMayNarrowBy) {
    // A condition counts as required when every matching row must meet it. The two joined by And
    // qualify, also with the number written first, but FRptType does not, because the Or group
    // accepts either 1 or 5.
    Filter f = Filter::parse(u"FRptGroupID = 12 and (FRptType = 1 Or FRptType = 5) and 3 = FCurrencyID");
    f.bind(kColumns);
    auto required = f.required_numbers();
    ASSERT_EQ(required.size(), 2u);
    EXPECT_EQ(required[0], (std::pair<size_t, double>{0, 12}));
    EXPECT_EQ(required[1], (std::pair<size_t, double>{3, 3}));
    // Neither side of an Or has to hold by itself, even with the same column on both sides.
    // Reporting 12 here would make an index drop the rows of group 13.
    Filter g = Filter::parse(u"FRptGroupID = 12 Or FRptGroupID = 13");
    g.bind(kColumns);
    EXPECT_TRUE(g.required_numbers().empty());
}

}  // namespace
}  // namespace tallyra::host
