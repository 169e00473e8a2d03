// Rows written into a new system database's table a batch at a time, one statement a batch: what
// a copy from another system database and an import from a Jet file share.
#pragma once

#include <span>
#include <vector>

#include "frame/engine.hpp"

namespace tallyra::frame {

class RowInserter {
  public:
    RowInserter(engine::Database& to, const engine::TableInfo& table);
    // Rows a batch holds: bounded by a statement's parameters (a server describes at most a few
    // thousand) and, where rows hold workbooks, by memory.
    size_t batch() const { return batch_; }
    // A fresh row of the table's width, all Null: the caller fills the fields it has; a folded key
    // is computed from its name at flush.
    std::span<Variant> next_row();
    // Writes the rows gathered so far.
    void flush();
    int64_t rows() const { return written_; }

  private:
    std::string insert_of(size_t rows) const;
    engine::Database& to_;
    const engine::TableInfo& table_;
    size_t batch_, width_;
    std::vector<int> folds_;  // per column: for a folded key, the column whose name it folds; else -1
    std::string full_;
    std::vector<Variant> values_;
    size_t pending_ = 0;
    int64_t written_ = 0;
};

// The rows of t that a copy carries over (every row but the settings each database keeps of its own).
int64_t row_count(engine::Database& db, const engine::TableInfo& t);

}  // namespace tallyra::frame
