// Tallyra.Workbook driven late-bound over real spreadsheet files.
#include <gtest/gtest.h>

#include <fstream>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/xlsx.hpp"
#include "support/zip_package.hpp"

using namespace tallyra;

namespace {

class WorkbookFile : public ::testing::Test {
  protected:
    Object open(const char* fixture) {
        Object w = Object::create(u"Tallyra.Workbook");
        w.call(u"Open", from_utf8((test::xlsx_fixtures() / fixture).string()));
        return w;
    }
    static Text cell(const Object& w, int32_t row, int32_t col) { return w.get(u"CellFormula", row, col).text(); }
    test::TestHome home;
};

TEST_F(WorkbookFile, CellsAreFormulasOrValuesAsText) {
    Object w = open("formulas.xlsx");
    EXPECT_EQ(w.get(u"Rows"), Variant(int32_t{6}));  // the used range; row 5 is empty
    EXPECT_EQ(w.get(u"Cols"), Variant(int32_t{5}));
    struct Case {
        int32_t row, col;
        Text text;
    };
    const Case cases[] = {
        {1, 1, u"Item"},
        {1, 3, u"1.5"},
        {2, 1, u"20"},
        {2, 2, u"=A2*2"},  // a shared formula's first cell
        {3, 2, u"=A3*2"},  // ... and the cells it fills
        {4, 2, u"=A4*2"},
        {2, 4, u"=A2+$A$2"},
        {2, 5, u"=B2+$A$2"},
        {2, 3, u"  =SUM(A2:A4)  "},  // a text cell, blanks kept
        {3, 3, u"=ADD_TOTAL(A3)"},
        {4, 3, u"TRUE"},
        {5, 1, u""},
        {6, 1, u"O'Brien"},
        {6, 2, u"x < y & z"},
        {60, 60, u""},  // outside the used range
    };
    for (const Case& c : cases) EXPECT_EQ(cell(w, c.row, c.col), c.text) << c.row << "," << c.col;
    EXPECT_EQ(test::error_number([&] { cell(w, 0, 1); }), err::InvalidCall);

    // The page set-up of the first sheet, with the values the file gives it.
    Variant setup = w.get(u"PrinterSetting");
    const auto& bytes = setup.array().bytes();
    std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("orientation=\"landscape\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("left=\"0.5\""), std::string::npos) << xml;
}

TEST_F(WorkbookFile, TheFirstSheetOfAUnicodeWorkbookWithSharedStrings) {
    Object w = open("unicode.xlsx");
    EXPECT_EQ(cell(w, 1, 1), u"公司");
    EXPECT_EQ(cell(w, 1, 2), u"收入😀");  // rich-text runs joined
    EXPECT_EQ(cell(w, 2, 1), u"");
    EXPECT_EQ(cell(w, 3, 1), u"=SUM(B1:B2)");
    EXPECT_EQ(w.get(u"Rows"), Variant(int32_t{3}));
    EXPECT_EQ(w.get(u"Cols"), Variant(int32_t{2}));
}

TEST_F(WorkbookFile, BlobIsTheFileAndComesBackByteIdentical) {
    Object w = open("formulas.xlsx");
    auto original = test::file_bytes(test::xlsx_fixtures() / "formulas.xlsx");
    Variant blob = w.get(u"Blob");
    EXPECT_EQ(blob.array().bytes(), original);

    Object again = Object::create(u"Tallyra.Workbook");
    again.call(u"FromBlob", blob);
    EXPECT_EQ(cell(again, 3, 2), u"=A3*2");
    auto copy = home.home() / "copy.xlsx";
    again.call(u"SaveAs", from_utf8(copy.string()));
    EXPECT_EQ(test::file_bytes(copy), original);
}

TEST_F(WorkbookFile, BadFilesGiveClearErrorsNamingTheFile) {
    struct Case {
        std::filesystem::path file;
        int32_t number;
    };
    const Case cases[] = {
        {test::xlsx_fixtures() / "missing.xlsx", err::FileNotFound},
        {test::xlsx_fixtures() / "plain.txt", 321},
        {test::xlsx_fixtures() / "damaged.xlsx", 321},
        {test::xlsx_fixtures(), err::FileNotFound},  // a folder
    };
    for (const Case& c : cases) {
        Object w = Object::create(u"Tallyra.Workbook");
        AutomationError e = test::raised_by([&] { w.call(u"Open", from_utf8(c.file.string())); });
        EXPECT_EQ(e.number(), c.number) << c.file;
        EXPECT_NE(to_utf8(e.description()).find(c.file.filename().string()), std::string::npos) << to_utf8(e.description());
        EXPECT_EQ(e.source(), u"Tallyra.Workbook");
    }
    // A failed Open leaves what was open before; nothing open yet means no Blob.
    Object w = open("unicode.xlsx");
    EXPECT_NE(test::error_number([&] { w.call(u"Open", u"/nonexistent.xlsx"); }), 0);
    EXPECT_EQ(cell(w, 1, 1), u"公司");
    Object empty = Object::create(u"Tallyra.Workbook");
    EXPECT_EQ(empty.get(u"Rows"), Variant(int32_t{0}));
    EXPECT_EQ(test::error_number([&] { empty.get(u"Blob"); }), err::ObjectNotSet);
    EXPECT_EQ(test::error_number([&] { empty.call(u"FromBlob", u"text"); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([&] { empty.call(u"FromBlob", Variant(Array::of_bytes({1, 2, 3}))); }), 321);
}

// ---- files no spreadsheet program writes --------------------------------------------------------

Object from_parts(const std::map<std::string, std::string>& parts) {
    Object w = Object::create(u"Tallyra.Workbook");
    w.call(u"FromBlob", Variant(Array::of_bytes(test::zip_package(parts))));
    return w;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each crafted file is refused with 321 and a text naming the limit it passes; none takes the
// memory or time it asks for.
TEST(HostileWorkbook, FilesPastTheLimitsAreRefusedNamingTheLimit) {
    test::TestHome home;
    std::string formula = "SUM(" + repeated("A1+", 20000) + "A1)";  // 60 KB
    struct Case {
        const char* what;
        std::map<std::string, std::string> parts;
        const char* named;
    };
    const Case cases[] = {
        {"a sheet unpacking to 130 MB", test::workbook_parts(std::string(130u << 20, ' ')),
         "unpacks to more than 128 MB"},
        {"a row of 16385 cells without references",
         test::workbook_parts("<row r=\"1\">" + repeated("<c><v>1</v></c>", 16385) + "</row>"),
         "more than 16384 cells"},
        {"a row number past 2^32",
         test::workbook_parts("<row r=\"4294967297\"><c r=\"A1\"><v>1</v></c></row>"),
         "row number is out of range"},
        {"one 60 KB formula shared by 3000 cells",
         test::workbook_parts("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A3000\" si=\"0\">" +
                              formula + "</f></c></row>" +
                              [] {
                                  std::string rows;
                                  for (int r = 2; r <= 3000; ++r)
                                      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" +
                                              std::to_string(r) + "\"><f t=\"shared\" si=\"0\"/></c></row>";
                                  return rows;
                              }()),
         "more than 128 MB of text"},
        {"five million empty shared strings",
         test::workbook_parts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                              repeated("<si/>", 5'000'000)),
         "more than 4000000 elements"},
        {"a row of 70000 attributes",
         test::workbook_parts("<row r=\"1\"" + repeated(" a=\"\"", 70000) + "><c r=\"A1\"><v>1</v></c></row>"),
         "more than 65536 attributes"},
        {"a workbook part of 4.1 million attributes",
         [&] {
             auto parts = test::workbook_parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
             parts["xl/workbook.xml"] = "<workbook" + repeated(" a=\"\"", 4'100'000) +
                                        "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>";
             return parts;
         }(),
         "more than 4000000 elements and attributes"},
    };
    for (const Case& c : cases) {
        AutomationError e = test::raised_by([&] { from_parts(c.parts); });
        EXPECT_EQ(e.number(), 321) << c.what;
        EXPECT_NE(to_utf8(e.description()).find(c.named), std::string::npos)
            << c.what << ": " << to_utf8(e.description());
    }
}

// What one call makes is bounded too: a sheet of more cells with content than one StoredCells
// answer holds (a small file: one shared string shown by every cell) is refused by that call with
// error 7, and its cells stay readable one by one.
TEST(HostileWorkbook, AStoredCellsAnswerIsBounded) {
    test::TestHome home;
    std::string rows;
    for (int r = 1; r <= 1001; ++r) rows += "<row>" + repeated("<c t=\"s\"><v>0</v></c>", 1000) + "</row>";
    Object w = from_parts(test::workbook_parts(rows, "<si><t>=A1</t></si>"));
    EXPECT_EQ(test::error_number([&] { w.get(u"StoredCells"); }), 7);
    EXPECT_EQ(w.get(u"CellFormula", int32_t{1001}, int32_t{1000}), Variant(u"=A1"));
}

// A text shared by many cells is kept once: 20,000 cells showing one 1 MB string cost 1 MB.
TEST(HostileWorkbook, ASharedStringShownByManyCellsIsKeptOnce) {
    test::TestHome home;
    std::string rows;
    for (int r = 1; r <= 20000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) +
                "\" t=\"s\"><v>0</v></c></row>";
    Object w = from_parts(test::workbook_parts(rows, "<si><t>" + std::string(1u << 20, 'x') + "</t></si>"));
    EXPECT_EQ(w.get(u"Rows"), Variant(int32_t{20000}));
    EXPECT_EQ(w.get(u"CellFormula", int32_t{20000}, int32_t{2}).text().size(), 1u << 20);
}

// Cells out of order (rows, cells in a row, a shared formula's cell before its first cell), a text
// of any length and the last column: each found where it stands and listed by row, then column.
TEST(HostileWorkbook, CellsInAnyOrderAndOfAnyLengthAreFoundAndListedInOrder) {
    test::TestHome home;
    const std::string long_text(300000, 'y');
    Object w =
        from_parts(test::workbook_parts("<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>" + long_text +
                                        "</t></is></c><c r=\"A3\"><f t=\"shared\" si=\"0\"/></c></row>"
                                        "<row r=\"1\"><c r=\"XFD1\"><v>9</v></c><c r=\"A1\"><f t=\"shared\" "
                                        "ref=\"A1:A4\" si=\"0\">B1+1</f></c>"
                                        "<c r=\"B1\"><v>1</v></c></row>"
                                        "<row r=\"4\"><c r=\"A4\"><f t=\"shared\" si=\"0\"/></c></row>"));
    struct Case {
        int32_t row, col;
        Text text;
    };
    const Case cases[] = {{1, 1, u"=B1+1"}, {1, 2, u"1"}, {1, 16384, u"9"},
                          {3, 1, u"=B3+1"}, {3, 2, u""},  {3, 3, from_utf8(long_text)},
                          {4, 1, u"=B4+1"}, {2, 1, u""},  {5, 1, u""}};
    for (const Case& c : cases)
        EXPECT_EQ(w.get(u"CellFormula", c.row, c.col).text(), c.text) << c.row << "," << c.col;
    Variant stored = w.get(u"StoredCells");
    const Array& a = stored.array();
    std::vector<std::pair<int32_t, int32_t>> order;
    for (int32_t i = 1; i <= a.bounds()[0].upper(); ++i)
        order.emplace_back(to_long(a.get({i, 1})), to_long(a.get({i, 2})));
    EXPECT_EQ(order,
              (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}, {1, 16384}, {3, 1}, {3, 3}, {4, 1}}));
    EXPECT_EQ(a.get({5, 3}).text().size(), long_text.size());
}

// What spreadsheet programs write, read as they mean it.
TEST(HostileWorkbook, RealFilesAreReadAsTheirWritersMeanThem) {
    test::TestHome home;
    // Character escapes in shared and inline strings; an underscore escaped as _x005F_.
    Object escapes =
        from_parts(test::workbook_parts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                                        "t=\"inlineStr\"><is><t>tab_x0009_here</t></is></c></row>",
                                        "<si><t>ABC_x000D_</t></si>"));
    EXPECT_EQ(escapes.get(u"CellFormula", int32_t{1}, int32_t{1}), Variant(u"ABC\r"));
    EXPECT_EQ(escapes.get(u"CellFormula", int32_t{1}, int32_t{2}), Variant(u"tab\there"));
    Object underscore = from_parts(test::workbook_parts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                                                        "<si><t>a_x005F_x0041_b_x</t></si>"));
    EXPECT_EQ(underscore.get(u"CellFormula", int32_t{1}, int32_t{1}), Variant(u"a_x0041_b_x"));
    // The strings part stored under another letter case than its link names.
    Object cased = from_parts(test::workbook_parts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                                                   "<si><t>found</t></si>", "xl/SharedStrings.xml"));
    EXPECT_EQ(cased.get(u"CellFormula", int32_t{1}, int32_t{1}), Variant(u"found"));
    // Rich text: the runs' texts joined, a phonetic run's left out; a string of spaces kept, and
    // the strings after them found by their numbers.
    Object runs = from_parts(test::workbook_parts(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>",
        "<si><r><t>Bud</t></r><r><rPr><b/></rPr><t>get</t></r><rPh sb=\"0\" eb=\"1\"><t>yosan</t></rPh></si>"
        "<si><t xml:space=\"preserve\">  </t></si><si><t>last &amp; least</t></si>"));
    EXPECT_EQ(runs.get(u"CellFormula", int32_t{1}, int32_t{1}), Variant(u"Budget"));
    EXPECT_EQ(runs.get(u"CellFormula", int32_t{1}, int32_t{2}), Variant(u"  "));
    EXPECT_EQ(runs.get(u"CellFormula", int32_t{1}, int32_t{3}), Variant(u"last & least"));
    // A shared-string cell without a value is an empty cell; trailing empty, unstyled cells do not
    // stretch the used range, styled ones do.
    Object empty =
        from_parts(test::workbook_parts("<row r=\"1\"><c r=\"A1\" t=\"s\"/><c r=\"B1\"><v>7</v></c></row>"
                                        "<row r=\"2\"><c r=\"K2\"><v>8</v></c><c r=\"L2\"/></row>"
                                        "<row r=\"1048576\"><c r=\"XFD1048576\"/></row>"));
    EXPECT_EQ(empty.get(u"CellFormula", int32_t{1}, int32_t{1}), Variant(u""));
    EXPECT_EQ(empty.get(u"CellFormula", int32_t{1}, int32_t{2}), Variant(u"7"));
    EXPECT_EQ(empty.get(u"Rows"), Variant(int32_t{2}));
    EXPECT_EQ(empty.get(u"Cols"), Variant(int32_t{11}));
    Object styled =
        from_parts(test::workbook_parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"D3\" s=\"2\"/></row>"));
    EXPECT_EQ(styled.get(u"Cols"), Variant(int32_t{4}));
}

}  // namespace
