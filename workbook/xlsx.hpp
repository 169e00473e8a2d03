// Reading a spreadsheet file (.xlsx, Office Open XML) for the workbook object: the first sheet's
// cells as formula texts or values, its used range and its page set-up. A file is refused (321)
// past what no real workbook holds: a part unpacking to more than 128 MB, a part read whole with
// more than 4,000,000 elements, more than 4,000,000 cells with content or 128 MB of cell text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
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
        each_stored([&](int32_t row, size_t i) { f(row, cells_[i].col(), text_of(i)); });
    }
    size_t stored_cells() const noexcept { return cells_.size(); }
    // The first sheet's page set-up elements (print options, margins, page set-up, header and
    // footer) in file order, written out again as UTF-8 XML with their attributes and texts;
    // empty when it has none.
    const std::string& page_setup() const noexcept { return page_setup_; }

  private:
    // A cell with content in 8 bytes (a large sheet has millions): its text's place in text_, its
    // column and its text's length; the row is its run's in row_starts_.
    struct Cell {
        static constexpr uint32_t kLengthBits = 18, kLongText = (1u << kLengthBits) - 1;
        uint32_t offset;
        uint32_t packed;  // column - 1 above the length, which is kLongText from that on
        int32_t col() const noexcept { return static_cast<int32_t>(packed >> kLengthBits) + 1; }
    };
    static_assert(kMaxCol <= (1 << (32 - Cell::kLengthBits)), "a column must fit above the length");
    struct RowStart {
        int32_t row;
        uint32_t first;  // the row's cells run from here to the next row's first
    };
    // Where row_starts_[r]'s cells end in cells_.
    size_t row_end(size_t r) const { return r + 1 < row_starts_.size() ? row_starts_[r + 1].first : cells_.size(); }
    // Every stored cell by row, then column, as f(row, position in cells_).
    template <class F>
    void each_stored(F&& f) const {
        for (size_t r = 0; r < row_starts_.size(); ++r)
            for (size_t i = row_starts_[r].first; i < row_end(r); ++i) f(row_starts_[r].row, i);
    }
    std::string_view text_of(size_t i) const {
        const Cell& c = cells_[i];
        uint32_t length = c.packed & Cell::kLongText;
        if (length == Cell::kLongText) length = long_lengths_.at(static_cast<uint32_t>(i));
        return std::string_view(text_).substr(c.offset, length);
    }
    // By row, then column. In blocks: growing never copies what is there, which would hold the
    // cells twice for a moment, the most memory reading a sheet would take.
    std::deque<Cell> cells_;
    std::deque<RowStart> row_starts_;
    std::unordered_map<uint32_t, uint32_t> long_lengths_;  // cell -> length, for the longest texts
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
