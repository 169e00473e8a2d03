// Tallyra.Workbook driven late-bound over real spreadsheet files.
#include <gtest/gtest.h>

#include <fstream>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/xlsx.hpp"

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

}  // namespace
