// The report server's recordsets: rows of named fields, a current record, and a Filter that
// narrows the rows a client walks. The record count is always known.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "filter.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra::host {

// Makes an Empty slot the value make() answers, constructed in its place rather than assigned over
// the Empty one (rows and answers are filled value by value); slot stays Empty when make throws.
template <class Make>
void fill_in_place(Variant& slot, Make&& make) {
    slot.~Variant();
    try {
        new (&slot) Variant(make());
    } catch (...) {
        new (&slot) Variant();
        throw;
    }
}

// Rows of named fields, kept in blocks of a few dozen rows: one block per row costs an allocation
// for each, and one block for a whole answer is grown, copied and handed back to the system at
// every call. The columns are named before the first row is added.
struct RowSet {
    std::vector<Text> columns;

    size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    std::span<const Variant> operator[](size_t r) const { return {row(r), columns.size()}; }
    std::span<Variant> operator[](size_t r) { return {row(r), columns.size()}; }
    // Field c of row r; a row or field beyond the set raises std::out_of_range.
    const Variant& at(size_t r, size_t c) const {
        if (r >= rows_ || c >= columns.size()) throw std::out_of_range("RowSet::at");
        return row(r)[c];
    }
    // A new last row of Empty fields, one per column, to be filled.
    std::span<Variant> add_row() {
        size_t width = columns.size();
        if (rows_ % kBlockRows == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlockRows * width);
        }
        auto& block = blocks_.back();
        block.resize(block.size() + width);
        ++rows_;
        return {block.data() + block.size() - width, width};
    }
    // Appends a row of one value per column, taking the values over.
    void add(std::span<Variant> values) {
        if (values.size() != columns.size())
            throw std::invalid_argument("RowSet::add: a row of the wrong width");
        std::ranges::move(values, add_row().begin());
    }
    void add(std::vector<Variant> values) { add(std::span<Variant>(values)); }
    // The position of a column by name, letter case ignored; -1 when there is none.
    int column(TextView name) const;

  private:
    static constexpr size_t kBlockRows = 64;
    const Variant* row(size_t r) const {
        return blocks_[r / kBlockRows].data() + (r % kBlockRows) * columns.size();
    }
    Variant* row(size_t r) { return blocks_[r / kBlockRows].data() + (r % kBlockRows) * columns.size(); }
    std::vector<std::vector<Variant>> blocks_;
    size_t rows_ = 0;
};

class Recordset : public AutoObject<Recordset> {
  public:
    explicit Recordset(RowSet data);
    static const Interface<Recordset>& interface();

    bool AtEnd() { return pos_ >= static_cast<int64_t>(shown()); }
    bool AtBeginning() { return pos_ < 0 || shown() == 0; }
    int32_t RecordCount() { return static_cast<int32_t>(shown()); }
    void MoveFirst();
    void MoveNext();
    void MovePrevious();
    void MoveLast();
    // Fields(name or 0-based position): the field, whose Value is the current record's; without an
    // index the collection of fields.
    ObjectRef Fields(Variant Index);
    // The value of a field of the current record (the default member).
    Variant Collect(Variant Index);
    // The values of Rows records from Start (the current record when missing; 0 current, 1 the
    // first, 2 the last), all that remain when Rows is -1, as a two-dimensional array indexed
    // (field, record) from 0; Fields names the fields (a name or position, or an array of them),
    // all of them when missing. The current record becomes the one after the last read. Without a
    // current record raises 3021.
    Variant GetRows(int32_t Rows, Variant Start, Variant Fields);
    Variant GetFilter() { return filter_text_; }
    // "" (or 0) shows every row again; a condition shows the rows it selects, from the first.
    void PutFilter(Variant Criteria);
    void Close() {}

    const RowSet& data() const { return *data_; }
    size_t column_of(const Variant& index) const;
    const Variant& current(size_t column) const;

  private:
    size_t shown() const { return all_ ? data_->size() : view_.size(); }
    size_t row_at(int64_t pos) const { return all_ ? static_cast<size_t>(pos) : view_[static_cast<size_t>(pos)]; }

    std::shared_ptr<const RowSet> data_;
    // The rows the filter shows, in the order delivered; all of them without a filter, which
    // showing again costs nothing however many rows there are.
    bool all_ = true;
    std::vector<size_t> view_;
    int64_t pos_ = 0;
    Variant filter_text_ = Text();
    // Per column, row positions by numeric reading: a filter "column = number" looks them up
    // instead of testing every row, so walking a set by one key per step stays linear.
    std::unordered_map<size_t, std::unordered_multimap<double, size_t>> indexes_;
};

}  // namespace tallyra::host
