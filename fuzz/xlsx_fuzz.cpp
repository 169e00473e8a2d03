// Spreadsheet files come from anywhere: any bytes are read without fault (an automation error
// for what is no spreadsheet), and any formula text shifts without fault.
#include <string>
#include <vector>

#include "tallyra/error.hpp"
#include "xlsx.hpp"

using namespace tallyra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        std::string formula(reinterpret_cast<const char*>(data + 1), size - 1);
        int32_t drow = static_cast<int8_t>(data[0]) / 2, dcol = static_cast<int8_t>(data[0] >> 1) % 7;
        std::string shifted = workbook::shift_formula(formula, drow, dcol);
        if (drow == 0 && dcol == 0 && shifted != formula) __builtin_trap();  // no move, no change
        return 0;
    }
    std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        workbook::Sheet sheet = workbook::Sheet::read(bytes, "fuzz.xlsx");
        for (int32_t r = 1; r <= std::min(sheet.rows(), 50); ++r)
            for (int32_t c = 1; c <= std::min(sheet.cols(), 50); ++c) (void)sheet.cell(r, c);
    } catch (const AutomationError&) {
    }
    return 0;
}
