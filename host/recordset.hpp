// The report server's recordsets: rows of named fields, a current record, and a Filter that
// narrows the rows a client walks. The record count is always known.
#pragma once

#include <memory>
#include <unordered_map>

#include "filter.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra::host {

struct RowSet {
    std::vector<Text> columns;
    std::vector<std::vector<Variant>> rows;
    // The position of a column by name, letter case ignored; -1 when there is none.
    int column(TextView name) const;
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
    Variant GetFilter() { return filter_text_; }
    // "" (or 0) shows every row again; a condition shows the rows it selects, from the first.
    void PutFilter(Variant Criteria);
    void Close() {}

    const RowSet& data() const { return *data_; }
    size_t column_of(const Variant& index) const;
    const Variant& current(size_t column) const;

  private:
    size_t shown() const { return all_ ? data_->rows.size() : view_.size(); }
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
