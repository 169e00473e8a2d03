// How a shared formula reads in each cell it fills: relative references move with the cell.
#include <gtest/gtest.h>

#include "xlsx.hpp"

using tallyra::workbook::parse_cell_ref;
using tallyra::workbook::shift_formula;

TEST(ShiftFormula, RelativeReferencesMoveAbsoluteOnesStay) {
    struct Case {
        const char* formula;
        int drow, dcol;
        const char* shifted;
    };
    const Case cases[] = {
        {"A2*2", 1, 0, "A3*2"},
        {"A2*2", 0, 2, "C2*2"},
        {"A2+$A$2", 0, 1, "B2+$A$2"},
        {"$A2+A$2", 3, 3, "$A5+D$2"},
        {"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
        {"SUM(A:A)+SUM(1:1)", 2, 1, "SUM(B:B)+SUM(3:3)"},
        {"Sheet2!A1+'My Sheet'!B2", 1, 0, "Sheet2!A2+'My Sheet'!B3"},
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},                    // text stays text
        {"\"say \"\"A1\"\"\"&A1", 0, 1, "\"say \"\"A1\"\"\"&B1"},
        {"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},  // functions are no references
        {"A1*1.5E3+Tax_Rate", 1, 0, "A2*1.5E3+Tax_Rate"},
        {"A1-B1", -1, 0, "#REF!-#REF!"},                      // moved off the sheet
        {"XFD1+A1", 0, 1, "#REF!+B1"},
        {"IF(A1>0,\"ok\",B1)", 0, 0, "IF(A1>0,\"ok\",B1)"},
        {"", 5, 5, ""},
        {"'unclosed", 1, 1, "'unclosed"},
        {"a01+$B$2", 0, 0, "a01+$B$2"},  // what does not move is kept as written
        {"a01+b1", 1, 0, "A2+B2"},
    };
    for (const Case& c : cases) EXPECT_EQ(shift_formula(c.formula, c.drow, c.dcol), c.shifted) << c.formula;
}

TEST(ShiftFormula, CellReferences) {
    int32_t row = 0, col = 0;
    EXPECT_TRUE(parse_cell_ref("B3", row, col));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 2);
    EXPECT_TRUE(parse_cell_ref("XFD1048576", row, col));
    EXPECT_EQ(col, 16384);
    for (const char* bad : {"", "A", "3", "A0", "XFE1", "A1048577", "ABCD1", "A1B", "1A"})
        EXPECT_FALSE(parse_cell_ref(bad, row, col)) << bad;
}
