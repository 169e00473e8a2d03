// Reading a spreadsheet file (.xlsx, Office Open XML) for the workbook object: the first sheet's
// cells as formula texts or values, its used range and its page set-up. A file is refused (321)
// past what no real workbook holds: a part unpacking to more than 128 MB, a part read whole with
// more than 4,000,000 elements, more than 4,000,000 cells with content or 128 MB of cell text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallyra::workbook {

// The sheet's size in the format: rows and columns counted from 1.
inline constexpr int32_t kMaxRow = 1048576, kMaxCol = 16384;

class Sheet {
  public:
    // Reads the file's bytes; name is what error messages call the file. Raises an automation
    // error naming the file when the bytes are no spreadsheet or are damaged.
    static Sheet read(const std::vector<uint8_t>& bytes, const std::string& name);

    int32_t rows() const noexcept { return rows_; }
    int32_t cols() const noexcept { return cols_; }
    // The cell's formula with its leading "=" (a shared formula's text as it reads in this cell),
    // else its value as text, else the empty text. UTF-8.
    std::string_view cell(int32_t row, int32_t col) const;
    // Every cell with content, by row then column, as f(row, col, text).
    template <class F>
    void each_cell(F&& f) const {
        for (const Cell& c : cells_) f(c.row, c.col, std::string_view(text_).substr(c.offset, c.length));
    }
    size_t stored_cells() const noexcept { return cells_.size(); }
    // The first sheet's page set-up elements (print options, margins, page set-up, header and
    // footer) in file order, written out again as UTF-8 XML with their attributes and texts;
    // empty when it has none.
    const std::string& page_setup() const noexcept { return page_setup_; }

  private:
    struct Cell {
        int32_t row, col;
        uint32_t offset, length;  // into text_
    };
    // By row, then column. In blocks: growing never copies what is there, which would hold the
    // cells twice for a moment, the most memory reading a sheet would take.
    std::deque<Cell> cells_;
    std::string text_;
    std::string page_setup_;
    int32_t rows_ = 0, cols_ = 0;

    friend class SheetBuilder;
};

// A formula written for the cell (row, col) as it reads when copied to (row + drow, col + dcol):
// relative references move, absolute ones ($A$1) stay, references moved off the sheet become #REF!.
std::string shift_formula(std::string_view formula, int32_t drow, int32_t dcol);

// "B3" -> row 3, column 2; false when text is no cell reference.
bool parse_cell_ref(std::string_view text, int32_t& row, int32_t& col);

}  // namespace tallyra::workbook
