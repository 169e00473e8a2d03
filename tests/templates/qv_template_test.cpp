// QVTemplate driven late-bound through the registered component, with a workbook object of the
// test's own and with Tallyra.Workbook over a real spreadsheet file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/xlsx.hpp"
#include "support/zip_package.hpp"

using namespace tallyra;

namespace {

// A workbook object as the caller hands one over: cells by (row, col), and a cell that fails.
class Book : public AutoObject<Book> {
  public:
    // The description is built on the first call and shared by every Book. The component reaches a
    // Book by the names given here, so a renamed entry breaks the late-bound calls even though the
    // C++ still compiles.
    static const Interface<Book>& interface() {
        static const Interface<Book> i = Interface<Book>("IBook", Guid::parse("{0B00C0DE-0000-4000-8000-0000000000B1}"))
                                             .get("Blob", 1, &Book::Blob)
                                             .get("PrinterSetting", 2, &Book::PrinterSetting)
                                             .get("Rows", 3, &Book::Rows)
                                             .get("Cols", 4, &Book::Cols)
                                             .get("CellFormula", 5, &Book::CellFormula, {P("Row"), P("Col")})
                                             .seal();
        return i;
    }
    Variant Blob() { return blob; }
    Variant PrinterSetting() { return print; }
    // Counts its reads, as Cols does, so a test can check how often the component asks for the
    // bounds while it scans the cells.
    int32_t Rows() {
        ++rows_read;
        return rows;
    }
    int32_t Cols() {
        ++cols_read;
        return cols;
    }
    // The failure is checked before the lookup, so a cell can fail whether or not it holds a
    // value. A cell that was not set answers an empty text rather than an Empty value.
    Variant CellFormula(int32_t Row, int32_t Col) {
        if (std::pair(Row, Col) == fail_at) raise(1234, u"Book", u"the cell cannot be read");
        auto it = cells.find({Row, Col});
        return it == cells.end() ? Variant(Text()) : it->second;
    }

    // The two values differ, so a template that swapped the workbook's bytes with its printer
    // setting would show up when it is read back.
    Variant blob = Variant(Array::of_bytes({1, 2, 3})), print = Variant(Array::of_bytes({9}));
    int32_t rows = 0, cols = 0, rows_read = 0, cols_read = 0;
    // Keyed by (row, col), both counted from 1. Cells need not lie within rows and cols, which are
    // set separately and must be kept in step by the test.
    std::map<std::pair<int32_t, int32_t>, Variant> cells;
    // (0, 0) means that no cell fails, because cells are counted from 1.
    std::pair<int32_t, int32_t> fail_at{0, 0};
};

// A workbook that lacks PrinterSetting.
class Incomplete : public AutoObject<Incomplete> {
  public:
    static const Interface<Incomplete>& interface() {
        static const Interface<Incomplete> i =
            Interface<Incomplete>("IIncomplete", Guid::parse("{0B00C0DE-0000-4000-8000-0000000000B2}"))
                .get("Blob", 1, &Incomplete::Blob)
                .seal();
        return i;
    }
    // This member works, so the object is a usable automation object that fails only for want of
    // the others: it has no PrinterSetting, Rows, Cols or CellFormula.
    Variant Blob() { return Variant(Array::of_bytes({7})); }
};

// The three-by-two book: formulas at (2, 1), with blanks around it, and (3, 2), containing ADD.
Ref<Book> small_book() {
    Ref<Book> b(new Book);
    b->rows = 3;
    b->cols = 2;
    // Text without a leading "=" and the number at (3, 1) are there to be passed over: the tests
    // expect just the two formulas from this book.
    b->cells[{1, 1}] = Variant(u"Title");
    b->cells[{2, 1}] = Variant(u"  =SUM(A1)  ");
    b->cells[{3, 2}] = Variant(u"=ADD(B1,B2)");
    b->cells[{3, 1}] = Variant(int32_t{5});
    return b;
}

// One type shared by all records and by the arrays that hold them. The field names are those the
// component looks up in each record, so they must stay as spelled.
RecordTypeRef detail_type() {
    static RecordTypeRef t = declare_record(u"T_Detail", {{u"lPage", VarType::Long},
                                                          {u"lCompanyID", VarType::Long},
                                                          {u"lRptGroupID", VarType::Long},
                                                          {u"lYear", VarType::Long},
                                                          {u"lPeriod", VarType::Long}});
    return t;
}

// Plain values for one filed company, in the order the tests write them: {2, 12, group, 2026, 3}
// is page 2, company 12, the template's id, year 2026, period 3.
struct Detail {
    int32_t page, company, group, year, period;
};

// Builds the array argument of AddCompanyRpt, counted from 0: three rows give the bounds 0 to 2,
// and an empty list would give 0 to -1, an array without elements.
Array details(std::initializer_list<Detail> rows) {
    Array a = Array::vector(VarType::Record, 0, static_cast<int32_t>(rows.size()) - 1, detail_type());
    int32_t i = 0;
    for (const Detail& d : rows) {
        Record r(detail_type());
        r.set(u"lPage", Variant(d.page));
        r.set(u"lCompanyID", Variant(d.company));
        r.set(u"lRptGroupID", Variant(d.group));
        r.set(u"lYear", Variant(d.year));
        r.set(u"lPeriod", Variant(d.period));
        a.set({i++}, Variant(r));
    }
    return a;
}

class Templates : public ::testing::Test {
  protected:
    // Passes both passwords on every call, empty ones included, so the component sees an empty
    // text here and not an omitted argument.
    Variant add(const Text& name, const Ref<Book>& book, const Text& pwd = u"", const Text& spwd = u"") {
        return t.call(u"Add", name, ObjectRef(book.get()), pwd, spwd);
    }
    // (row, col, formula, adds) of GetSumFormula.
    std::vector<std::tuple<int32_t, int32_t, Text, bool>> formulas(const Text& name) {
        // An error value gives an empty list, so a comparison with an expected list fails plainly
        // instead of raising. Tests that care about the error itself call GetSumFormula directly.
        std::vector<std::tuple<int32_t, int32_t, Text, bool>> out;
        Variant v = t.call(u"GetSumFormula", name);
        if (v.is_error()) return out;
        const Array& a = v.array();
        EXPECT_EQ(a.ubound(2), 4);
        // Both dimensions are counted from 1: row k holds the cell's row, its column, the formula
        // text and the flag in columns 1 to 4.
        for (int32_t k = 1; k <= a.ubound(1); ++k)
            out.emplace_back(to_long(a.get({k, 1})), to_long(a.get({k, 2})), a.get({k, 3}).text(),
                             a.get({k, 4}).boolean());
        return out;
    }
    // Counts through a connection of its own, so it sees what is committed, not what the component
    // still has open. A query that fails also counts as 0, so a misspelled table name would
    // satisfy a check for no rows.
    int rows(const std::string& table) {
        return static_cast<int>(home.scalar("SELECT count(*) FROM " + table));
    }

    // Must stay declared before t: members are constructed in order, and creating the object needs
    // the registry and system database that the home sets up. Destruction runs the other way, so
    // the object is released before the home is taken down.
    test::TestHome home;
    Object t = Object::create(u"Tallyra.QVTemplate");
};

using Formulas = std::vector<std::tuple<int32_t, int32_t, Text, bool>>;

TEST_F(Templates, AddStoresTheWorkbookAndItsSummaryFormulas) {
    Ref<Book> book = small_book();
    EXPECT_EQ(add(u"Balance", book, u"open", u"super"), Variant(true));
    EXPECT_EQ(book->rows_read, 1);  // Rows once per scan, Cols for every row
    EXPECT_EQ(book->cols_read, 3);
    // The lower-case name finds the template added as "Balance". "  =SUM(A1)  " comes back without
    // its blanks and with the flag false; "=ADD(B1,B2)" has it true. The title and the number 5
    // are left out.
    EXPECT_EQ(formulas(u"balance"), (Formulas{{2, 1, u"=SUM(A1)", false}, {3, 2, u"=ADD(B1,B2)", true}}));

    // Exist answers the template's id, or 0 when there is none. The id is kept to prove below that
    // a second Add reuses the same template.
    int32_t id = to_long(t.call(u"Exist", u"Balance"));
    EXPECT_GT(id, 0);
    Variant file = t.call(u"GetQvsFile", u"Balance");
    const Array& f = file.array();
    EXPECT_EQ(f.lbound(1), 1);
    EXPECT_EQ(f.ubound(1), 4);
    EXPECT_EQ(f.get({1}), book->blob);
    EXPECT_EQ(f.get({2}), book->print);
    EXPECT_EQ(f.get({3}), Variant(u"open"));
    EXPECT_EQ(f.get({4}), Variant(u"super"));

    // Again under the same name: overwritten in place, formulas replaced, new password rows.
    int passwords = rows("rtPWD");
    // The book keeps its three rows and two columns but now holds one cell. The lower-case "add"
    // must still set the flag.
    book->cells = {{{1, 1}, Variant(u"=add(x)")}};
    book->blob = Variant(Array::of_bytes({4, 5}));
    EXPECT_EQ(add(u"BALANCE", book), Variant(true));
    EXPECT_EQ(t.call(u"Exist", u"Balance"), Variant(id));
    EXPECT_EQ(formulas(u"Balance"), (Formulas{{1, 1, u"=add(x)", true}}));
    Variant again = t.call(u"GetQvsFile", u"Balance");
    EXPECT_EQ(again.array().get({1}), book->blob);
    EXPECT_EQ(again.array().get({3}), Variant(u""));  // no password: 0 stored, read back empty
    EXPECT_EQ(again.array().get({4}), Variant(u""));
    EXPECT_EQ(rows("rtPWD"), passwords);  // empty passwords store no row
    // The count rises by one for each non-empty password. The rows from the first Add are still
    // counted too, since the Add with empty passwords left the number unchanged.
    EXPECT_EQ(add(u"Balance", book, u"a", u"b"), Variant(true));
    EXPECT_EQ(rows("rtPWD"), passwords + 2);
}

TEST_F(Templates, SaveCreatesOrReplaces) {
    Ref<Book> book = small_book();
    EXPECT_EQ(t.call(u"Save", u"Cash", ObjectRef(book.get()), u"", u""), Variant(true));
    int32_t id = to_long(t.call(u"Exist", u"Cash"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(formulas(u"Cash").size(), 2u);
    // With the old cells gone, a formula surviving from the first Save would appear beside (2, 2)
    // in the list below.
    book->cells.clear();
    book->cells[{2, 2}] = Variant(u"=B1");
    EXPECT_EQ(t.call(u"Save", u"Cash", ObjectRef(book.get()), u"p", u""), Variant(true));
    // The same id shows that the second Save replaced the template rather than adding another of
    // the same name.
    EXPECT_EQ(t.call(u"Exist", u"Cash"), Variant(id));
    EXPECT_EQ(formulas(u"Cash"), (Formulas{{2, 2, u"=B1", false}}));
    EXPECT_EQ(t.call(u"GetQvsFile", u"Cash").array().get({3}), Variant(u"p"));
}

TEST_F(Templates, AFailingWorkbookLeavesTheTemplateAsItWas) {
    Ref<Book> book = small_book();
    add(u"Balance", book, u"pwd", u"");
    int passwords = rows("rtPWD");
    Formulas before = formulas(u"Balance");

    Ref<Book> broken = small_book();
    broken->blob = Variant(Array::of_bytes({6, 6}));
    // In a scan from the top, (3, 1) comes after the formula at (2, 1), so the failure strikes
    // when part of the work has been done. That is the case in which a half-replaced template
    // could be left behind.
    broken->fail_at = {3, 1};
    Ref<Incomplete> incomplete(new Incomplete);
    // Three ways to fail: an error raised by a member, a member that does not exist, and no object
    // at all. The names label the expectations when one does not hold.
    const std::pair<const char*, Variant> failing[] = {
        {"a cell that fails", Variant(ObjectRef(broken.get()))},
        {"no PrinterSetting", Variant(ObjectRef(incomplete.get()))},
        {"Nothing", Variant(ObjectRef())},
    };
    for (const auto& [what, object] : failing) {
        // Both members run against an existing template. The bytes, the formulas and the number of
        // password rows are compared after each call, so a partial write cannot hide behind the
        // false result.
        for (const char* member : {"Add", "Save"}) {
            EXPECT_EQ(t.call(from_utf8(member), u"Balance", object, u"new", u"new"), Variant(false)) << what << member;
            EXPECT_EQ(t.call(u"GetQvsFile", u"Balance").array().get({1}), book->blob) << what << member;
            EXPECT_EQ(formulas(u"Balance"), before) << what << member;
            EXPECT_EQ(rows("rtPWD"), passwords) << what << member;
        }
        // Under a name not yet in use, the failed call must not leave an empty template behind.
        EXPECT_EQ(t.call(u"Add", u"Other", object, u"", u""), Variant(false)) << what;
        EXPECT_EQ(t.call(u"Exist", u"Other"), Variant(int32_t{0})) << what;
    }
    // The caller only gets false; the cause goes to the message log. Number 1234 and source Book
    // are the ones CellFormula raises.
    EXPECT_NE(home.messages().find("QVTemplate.Add: trapped error 1234 from Book"), std::string::npos);
}

TEST_F(Templates, ListNamesLookupsAndHostileNames) {
    EXPECT_TRUE(t.call(u"GetList").is_empty());
    // Written past the component, so the insert must fill FGroupName_folded itself with the
    // lower-case name.
    home.run_sql(
        "INSERT INTO rtRptGroup (FGroupID, FGroupName, FGroupName_folded) VALUES (1, 'Base', 'base')");
    EXPECT_TRUE(t.call(u"GetList").is_empty());  // template 1 is never listed
    // Inserted as 5 then 2 so that the expected order, Two before Five, matches the ids and
    // neither the order of insertion nor the alphabet.
    home.run_sql(
        "INSERT INTO rtRptGroup (FGroupID, FGroupName, FGroupName_folded) VALUES (5, 'Five', 'five'),"
        " (2, 'Two', 'two')");
    Variant list = t.call(u"GetList");
    EXPECT_EQ(list.array().element_type(), VarType::String);
    ASSERT_EQ(list.array().ubound(), 2);
    EXPECT_EQ(list.array().get({1}), Variant(u"Two"));
    EXPECT_EQ(list.array().get({2}), Variant(u"Five"));
    EXPECT_EQ(t.call(u"Exist", u"Base"), Variant(int32_t{1}));  // otherwise a template like any

    // For a name that is not there, each member has its own answer: Exist gives 0, ReName false,
    // Delete true and GetQvsFile an Empty value.
    EXPECT_EQ(t.call(u"Exist", u"Nobody"), Variant(int32_t{0}));
    EXPECT_EQ(t.call(u"ReName", u"Nobody", u"X"), Variant(false));
    EXPECT_EQ(t.call(u"Delete", u"Nobody"), Variant(true));
    EXPECT_TRUE(t.call(u"GetQvsFile", u"Nobody").is_empty());

    // Names are bound: an apostrophe works, a hostile name touches only its own row.
    Ref<Book> book = small_book();
    // Pasted into a statement between quotes, this text would close the quote and add a condition
    // true for every row, so a Delete would take all the templates.
    const Text hostile = u"x' Or '1'='1";
    EXPECT_EQ(add(u"O'Brien", book), Variant(true));
    EXPECT_EQ(add(hostile, book), Variant(true));
    EXPECT_EQ(formulas(u"O'Brien").size(), 2u);
    EXPECT_EQ(t.call(u"Delete", hostile), Variant(true));
    EXPECT_EQ(t.call(u"Exist", hostile), Variant(int32_t{0}));
    // Two, Five and O'Brien remain: Delete took the one row with the hostile name, and template 1
    // is not listed.
    EXPECT_EQ(t.call(u"GetList").array().ubound(), 3);
    EXPECT_EQ(t.call(u"ReName", u"O'Brien", u"Obrien"), Variant(true));
    // "two" clashes with "Two", since names are compared without regard to case.
    EXPECT_EQ(t.call(u"ReName", u"Obrien", u"two"), Variant(false));  // another template's name
    EXPECT_EQ(formulas(u"Obrien").size(), 2u);                          // formulas follow the id

    // No such template, or one without formulas: the error value of "no current row".
    home.run_sql("INSERT INTO rtRptGroup (FGroupName, FGroupName_folded) VALUES ('Empty', 'empty')");
    // The three cases are a name never used, a template with no formulas, and a template deleted
    // above.
    for (const Text& name : {Text(u"Nobody"), Text(u"Empty"), hostile}) {
        Variant v = t.call(u"GetSumFormula", name);
        ASSERT_TRUE(v.is_error()) << to_utf8(name);
        // Only the low 16 bits hold the error number; the upper half of the code is masked off
        // before comparing.
        EXPECT_EQ(v.error_code() & 0xFFFF, 3021) << to_utf8(name);
    }
}

class Filed : public Templates {
  protected:
    // The base fixture is complete before this body runs, so the home and the object can be used
    // here. The group id is looked up rather than assumed, and every filed detail must carry it.
    Filed() {
        Ref<Book> book = small_book();
        add(u"Balance", book);
        group = to_long(t.call(u"Exist", u"Balance"));
    }
    // Leaves out the super password altogether, which the component treats differently from an
    // empty one. Tests that need that argument call AddCompanyRpt themselves.
    Variant file(const Ref<Book>& book, const Array& d, const Text& pwd = u"") {
        return t.call(u"AddCompanyRpt", ObjectRef(book.get()), Variant(d), pwd);
    }
    // Returns the companies filed for a year and period, sorted so that a test does not depend on
    // the order GetExist gives. An Empty answer becomes an empty list.
    std::vector<int32_t> companies(int32_t year, int32_t period) {
        std::vector<int32_t> out;
        Variant v = t.call(u"GetExist", u"balance", year, period);
        if (v.is_empty()) return out;
        for (int32_t i = 1; i <= v.array().ubound(); ++i) out.push_back(to_long(v.array().get({i})));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns the filed workbook's bytes, the first element of the answer, or Empty when the
    // company has nothing filed for that period.
    Variant content(int32_t company, int32_t year = 2026, int32_t period = 3) {
        Variant v = t.call(u"GetCompanyRpt", company, group, year, period);
        return v.is_empty() ? v : v.array().get({1});
    }
    int32_t group = 0;
};

TEST_F(Filed, OneWorkbookForSeveralCompaniesAndRefiling) {
    Ref<Book> first = small_book();
    first->blob = Variant(Array::of_bytes({1}));
    int32_t id1 = to_long(
        file(first, details({{1, 11, group, 2026, 3}, {2, 12, group, 2026, 3}, {3, 13, group, 2026, 3}}), u"pw"));
    EXPECT_GT(id1, 0);
    EXPECT_EQ(companies(2026, 3), (std::vector<int32_t>{11, 12, 13}));
    EXPECT_TRUE(t.call(u"GetExist", u"Balance", int32_t{2026}, int32_t{4}).is_empty());
    for (int32_t c : {11, 12, 13}) EXPECT_EQ(content(c), first->blob);
    Variant got = t.call(u"GetCompanyRpt", int32_t{12}, group, int32_t{2026}, int32_t{3});
    EXPECT_EQ(got.array().get({2}), first->print);
    EXPECT_EQ(got.array().get({3}), Variant(u"pw"));
    EXPECT_TRUE(got.array().get({4}).is_empty());  // no super password was filed
    EXPECT_TRUE(t.call(u"GetCompanyRpt", int32_t{99}, group, int32_t{2026}, int32_t{3}).is_empty());

    Ref<Book> second = small_book();
    second->blob = Variant(Array::of_bytes({2}));
    // Company 12 is filed again for the same period. Its detail moves to the new workbook, while
    // 11 and 13 stay with the first.
    int32_t id2 = to_long(file(second, details({{5, 12, group, 2026, 3}})));
    EXPECT_GT(id2, id1);
    EXPECT_EQ(content(12), second->blob);
    EXPECT_EQ(content(11), first->blob);
    EXPECT_EQ(t.call(u"CompactRpt"), Variant(true));
    EXPECT_EQ(rows("rtRptContent"), 2);  // both still stand for a company
    // Still three, because the new detail for company 12 took the place of the old one instead of
    // standing beside it.
    EXPECT_EQ(rows("rtRptDetail"), 3);

    // A third workbook row now stands for 11 and 13, and the second still stands for 12. The first
    // has no company left, so compacting reduces three rows to two.
    file(second, details({{1, 11, group, 2026, 3}, {3, 13, group, 2026, 3}}));
    EXPECT_EQ(t.call(u"CompactRpt"), Variant(true));
    EXPECT_EQ(rows("rtRptContent"), 2);  // the first workbook went
    EXPECT_EQ(content(11), second->blob);
}

TEST_F(Filed, SuperPasswordOmittedOrEmptyAndTheDate) {
    Ref<Book> book = small_book();
    file(book, details({{1, 11, group, 2026, 1}}));
    EXPECT_EQ(t.call(u"AddCompanyRpt", ObjectRef(book.get()), Variant(details({{1, 12, group, 2026, 1}})), u"",
                     u""),
              Variant(int32_t{2}));
    EXPECT_EQ(t.call(u"AddCompanyRpt", ObjectRef(book.get()), Variant(details({{1, 13, group, 2026, 1}})), u"",
                     u"top"),
              Variant(int32_t{3}));
    // Omitted and empty must stay apart when read back: company 11 gives Empty, company 12 an
    // empty text and company 13 the password.
    EXPECT_TRUE(t.call(u"GetCompanyRpt", int32_t{11}, group, int32_t{2026}, int32_t{1}).array().get({4}).is_empty());
    EXPECT_EQ(t.call(u"GetCompanyRpt", int32_t{12}, group, int32_t{2026}, int32_t{1}).array().get({4}), Variant(u""));
    EXPECT_EQ(t.call(u"GetCompanyRpt", int32_t{13}, group, int32_t{2026}, int32_t{1}).array().get({4}),
              Variant(u"top"));

    std::vector<std::tuple<int, int, double>> stored;
    // The CASE turns the flag into -1 or 0, so it reads alike from a file and from a server.
    // Ordering by FRptID puts the rows in filing order: companies 11, 12, 13.
    for (auto& r :
         home.query("SELECT CASE WHEN FHasSPwd THEN -1 ELSE 0 END, FSuperPwdID, FDate FROM rtRptContent "
                    "ORDER BY FRptID"))
        stored.emplace_back(std::stoi(r[0]), std::stoi(r[1]), std::strtod(r[2].c_str(), nullptr));
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(std::get<0>(stored[0]), 0);
    // The flag is what separates an empty super password from an omitted one, as no password row
    // exists in either case.
    EXPECT_EQ(std::get<0>(stored[1]), -1);
    EXPECT_EQ(std::get<1>(stored[1]), 0);  // "" stores no password row
    EXPECT_GT(std::get<1>(stored[2]), 0);
    double date = std::get<2>(stored[0]);
    EXPECT_EQ(date, static_cast<double>(static_cast<int64_t>(date)));  // no time of day
    EXPECT_GT(date, 46000);                                              // a date of this decade
}

TEST_F(Filed, FilingIsAllOrNothing) {
    Ref<Book> book = small_book();
    // Bounds 1 to 0 make an array without elements. With no company to file for, the answer is 0
    // and no workbook row is left.
    EXPECT_EQ(file(book, Array::vector(VarType::Record, 1, 0, detail_type())), Variant(int32_t{0}));
    EXPECT_EQ(rows("rtRptContent"), 0);

    // Two good records come before the text, so rows written for them ahead of the failure would
    // show in the counts below.
    Array mixed = Array::vector(VarType::Variant, 1, 3);
    mixed.set({1}, Variant(details({{1, 11, group, 2026, 3}}).get({0})));
    mixed.set({2}, Variant(details({{2, 12, group, 2026, 3}}).get({0})));
    mixed.set({3}, Variant(u"no record"));
    EXPECT_EQ(file(book, mixed), Variant(int32_t{0}));
    EXPECT_EQ(rows("rtRptContent"), 0);
    EXPECT_EQ(rows("rtRptDetail"), 0);
    EXPECT_EQ(rows("rtPWD"), 0);
    // The second argument keeps the remaining elements, so only the text at index 3 is dropped.
    mixed.redim({Bound{1, 2}}, true);  // the two records alone are filed, from a Variant array
    EXPECT_GT(to_long(file(book, mixed, u"pw")), 0);
    EXPECT_EQ(rows("rtRptDetail"), 2);

    // Company 14 passes and 99 is refused by the database itself, so the filing fails partway
    // through its details.
    home.refuse("refuse", "INSERT", "rtRptDetail", "NEW.FCompanyID = 99");
    t.call(u"BeginModify");  // the caller's own transaction brackets the filing
    EXPECT_EQ(file(book, details({{1, 14, group, 2026, 3}, {1, 99, group, 2026, 3}})), Variant(int32_t{0}));
    t.call(u"EndModify");
    // Counted after EndModify, once the caller's transaction is over. The counts are those of the
    // successful filing, so the failed one was undone in full, company 14 included, although the
    // transaction around it ended normally.
    EXPECT_EQ(rows("rtRptContent"), 1);
    EXPECT_EQ(rows("rtRptDetail"), 2);
    EXPECT_EQ(rows("rtPWD"), 1);
    EXPECT_NE(home.messages().find("QVTemplate.AddCompanyRpt: trapped error"), std::string::npos);

    // A template name with an apostrophe is bound in GetExist too.
    add(u"O'Brien", book);
    int32_t obrien = to_long(t.call(u"Exist", u"O'Brien"));
    file(book, details({{1, 21, obrien, 2026, 3}}));
    EXPECT_EQ(t.call(u"GetExist", u"O'Brien", int32_t{2026}, int32_t{3}).array().get({1}), Variant(int32_t{21}));
}

TEST_F(Templates, ARealSpreadsheetGoesInAndComesBackByteIdentical) {
    auto path = test::xlsx_fixtures() / "formulas.xlsx";
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"Open", from_utf8(path.string()));
    EXPECT_EQ(t.call(u"Add", u"Real", w, u"", u""), Variant(true));
    // ADD_TOTAL sets the flag because its name contains ADD, while the formulas that add with a
    // plus sign do not.
    EXPECT_EQ(formulas(u"Real"), (Formulas{{2, 2, u"=A2*2", false},
                                           {2, 3, u"=SUM(A2:A4)", false},
                                           {2, 4, u"=A2+$A$2", false},
                                           {2, 5, u"=B2+$A$2", false},
                                           {3, 2, u"=A3*2", false},
                                           {3, 3, u"=ADD_TOTAL(A3)", true},
                                           {4, 2, u"=A4*2", false}}));
    Variant stored = t.call(u"GetQvsFile", u"Real").array().get({1});
    // Compared with the file on disk, not with what the workbook object reports, so a change made
    // while opening, storing or reading back would be noticed.
    EXPECT_EQ(stored.array().bytes(), test::file_bytes(path));
}

// A workbook whose used range spans the whole sheet for one cell at its far corner: the template
// takes the stored cells, and another program's writes meanwhile are not kept waiting.
TEST_F(Templates, AFormulaAtTheSheetsLastCellIsFoundWithoutWalkingTheRange) {
    // Only two cells are stored, A1 and XFD1048576. Column XFD is 24*676 + 6*26 + 4 = 16384, so
    // the used range has 1048576 * 16384 cells, about 17 thousand million, far too many to ask for
    // one by one.
    auto bytes =
        test::zip_package(test::workbook_parts("<row r=\"1\"><c r=\"A1\"><f>B1*2</f></c></row><row "
                                               "r=\"1048576\"><c r=\"XFD1048576\"><f>A1</f></c></row>"));
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"FromBlob", Variant(Array::of_bytes(bytes)));
    // Confirms that the range really is that large; with a smaller one the test would pass without
    // proving anything.
    EXPECT_EQ(w.get(u"Rows"), Variant(int32_t{1048576}));
    EXPECT_EQ(w.get(u"Cols"), Variant(int32_t{16384}));
    EXPECT_EQ(t.call(u"Add", u"Corner", w, u"", u""), Variant(true));
    EXPECT_EQ(formulas(u"Corner"), (Formulas{{1, 1, u"=B1*2", false}, {1048576, 16384, u"=A1", false}}));
}

}  // namespace
