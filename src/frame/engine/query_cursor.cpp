// Cursors in general, and the cursor over a query's rows (read whole when opened).
#include <limits>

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
        for (size_t i = 0; i < params.size(); ++i)
            bind_value(db, s.get(), static_cast<int>(i + 1), params[i]);
        int n = sqlite3_column_count(s.get());
        std::vector<FieldType> types;
        for (int i = 0; i < n; ++i) {
            names_.push_back(from_utf8(sqlite3_column_name(s.get(), i)));
            const char* decl = sqlite3_column_decltype(s.get(), i);
            types.push_back(decl ? type_from_decl(decl, false) : FieldType::Text);
            has_decl_.push_back(decl != nullptr);
        }
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::vector<Variant> row;
            row.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                if (has_decl_[static_cast<size_t>(i)]) {
                    row.push_back(read_column(s.get(), i, types[static_cast<size_t>(i)]));
                    continue;
                }
                // A computed column: its value's own storage class decides.
                switch (sqlite3_column_type(s.get(), i)) {
                    case SQLITE_INTEGER: {
                        int64_t v = sqlite3_column_int64(s.get(), i);
                        row.push_back(v >= std::numeric_limits<int32_t>::min() &&
                                              v <= std::numeric_limits<int32_t>::max()
                                          ? Variant(static_cast<int32_t>(v))
                                          : Variant(static_cast<double>(v)));
                        break;
                    }
                    case SQLITE_FLOAT:
                        row.push_back(sqlite3_column_double(s.get(), i));
                        break;
                    case SQLITE_BLOB:
                        row.push_back(read_column(s.get(), i, FieldType::LongBinary));
                        break;
                    case SQLITE_NULL:
                        row.push_back(Variant::null());
                        break;
                    default:
                        row.push_back(read_text(s.get(), i));
                }
            }
            rows_.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) db.fail(rc);
        pos_ = 0;
    }

    bool eof() const override { return rows_.empty() || pos_ >= static_cast<std::ptrdiff_t>(rows_.size()); }
    bool bof() const override { return rows_.empty() || pos_ < 0; }
    void move_first() override {
        if (rows_.empty()) no_current();
        pos_ = 0;
    }
    void move_last() override {
        if (rows_.empty()) no_current();
        pos_ = static_cast<std::ptrdiff_t>(rows_.size()) - 1;
    }
    void move_next() override {
        if (eof()) no_current();
        ++pos_;
    }
    void move_previous() override {
        if (bof()) no_current();
        --pos_;
    }
    int32_t record_count() override { return static_cast<int32_t>(rows_.size()); }
    Variant field(TextView name) override {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (equals_nocase(names_[i], name)) {
                if (eof() || bof()) no_current();
                return rows_[static_cast<size_t>(pos_)][i];
            }
        }
        raise_engine(code::ItemNotFound, u"Item not found in this collection: " + Text(name));
    }
    void close() noexcept override { rows_.clear(); }

  private:
    std::vector<Text> names_;
    std::vector<bool> has_decl_;
    std::vector<std::vector<Variant>> rows_;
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
