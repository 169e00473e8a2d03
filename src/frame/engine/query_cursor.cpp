// Cursors in general, and the cursor over a query's rows (read whole when opened).
#include <algorithm>
#include <optional>

#include "frame/engine/internal.hpp"

namespace tallyra::engine {

using namespace detail;

// ---- cursors -------------------------------------------------------------------------------------

// What only a table cursor can do; a query cursor refuses it.
namespace {
[[noreturn]] void table_only() {
    raise_engine(code::InvalidOperation, u"Operation is not supported for this type of object.");
}
}  // namespace

void Cursor::set_index(std::string_view) {
    table_only();
}
bool Cursor::seek(std::span<const Variant>) {
    table_only();
}
void Cursor::add_new() {
    table_only();
}
void Cursor::edit() {
    table_only();
}
void Cursor::set_field(TextView, const Variant&) {
    table_only();
}
void Cursor::update() {
    table_only();
}
void Cursor::cancel_update() {
    table_only();
}
void Cursor::remove() {
    table_only();
}
namespace {

class QueryCursor final : public Cursor {
  public:
    QueryCursor(Database& db, std::string_view sql, std::span<const Variant> params) {
        Use s(db.prepare(std::string(sql)));
        for (size_t i = 0; i < params.size(); ++i) s->bind(static_cast<int>(i + 1), params[i]);
        bool first = true;
        std::vector<std::optional<FieldType>> types;
        int n = 0;
        // Rows in blocks of a bounded size: one allocation per block, none of them so large that
        // the allocator maps fresh pages for it on every query.
        size_t per_block = 1;
        while (s->step()) {
            if (first) {
                // A server describes a result's columns with its rows.
                first = false;
                n = s->column_count();
                for (int i = 0; i < n; ++i) {
                    names_.push_back(s->column_name(i));
                    types.push_back(s->column_type(i));
                }
                per_block = std::max<size_t>(1, kBlockValues / std::max(1, n));
            }
            if (blocks_.empty() || blocks_.back().size() + static_cast<size_t>(n) > blocks_.back().capacity()) {
                blocks_.emplace_back();
                blocks_.back().reserve(per_block * static_cast<size_t>(n));
            }
            std::vector<Variant>& row = blocks_.back();
            ++rows_;
            // A computed column: its value's own type decides.
            for (int i = 0; i < n; ++i) {
                const auto& t = types[static_cast<size_t>(i)];
                row.push_back(t ? s->value(i, *t) : s->computed(i));
            }
        }
        if (first) {
            n = s->column_count();
            for (int i = 0; i < n; ++i) names_.push_back(s->column_name(i));
        }
        pos_ = 0;
    }

    bool eof() const override { return rows_ == 0 || pos_ >= rows_; }
    bool bof() const override { return rows_ == 0 || pos_ < 0; }
    void move_first() override {
        if (rows_ == 0) no_current();
        pos_ = 0;
    }
    void move_last() override {
        if (rows_ == 0) no_current();
        pos_ = rows_ - 1;
    }
    void move_next() override {
        if (eof()) no_current();
        ++pos_;
    }
    void move_previous() override {
        if (bof()) no_current();
        --pos_;
    }
    int32_t record_count() override { return static_cast<int32_t>(rows_); }
    Variant field(TextView name) override { return current()[static_cast<size_t>(field_index(name))]; }
    int field_index(TextView name) const override {
        for (size_t i = 0; i < names_.size(); ++i)
            if (equals_nocase(names_[i], name)) return static_cast<int>(i);
        raise_engine(code::ItemNotFound, u"Item not found in this collection: " + Text(name));
    }
    Variant take_field(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= names_.size())
            raise_engine(code::ItemNotFound, u"Item not found in this collection.");
        return std::move(current()[static_cast<size_t>(index)]);
    }
    void close() noexcept override {
        blocks_.clear();
        rows_ = 0;
    }

  private:
    // The current row's values.
    Variant* current() {
        if (eof() || bof()) no_current();
        size_t per_block = std::max<size_t>(1, kBlockValues / std::max<size_t>(1, names_.size()));
        auto row = static_cast<size_t>(pos_);
        return blocks_[row / per_block].data() + (row % per_block) * names_.size();
    }
    static constexpr size_t kBlockValues = 1024;
    std::vector<Text> names_;
    std::vector<std::vector<Variant>> blocks_;  // row after row, names_.size() values each
    std::ptrdiff_t rows_ = 0;
    std::ptrdiff_t pos_ = 0;
};

// A cursor on one table. Moves follow the selected index (or the table's own order); the
// ordered row identities are read when a move needs them and read again after any write.
}  // namespace

std::unique_ptr<Cursor> detail::make_query_cursor(Database& db, std::string_view sql,
                                                  std::span<const Variant> params) {
    return std::make_unique<QueryCursor>(db, sql, params);
}

}  // namespace tallyra::engine
