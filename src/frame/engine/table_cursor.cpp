// The cursor on one table: index selection, seeks, moves in key order and edits.
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "frame/engine/internal.hpp"

namespace tallyra::engine {

using namespace detail;

namespace {

class TableCursor final : public Cursor {
  public:
    TableCursor(std::shared_ptr<Database> db, const TableInfo& t) : db_(std::move(db)), t_(&t) {
        // Long binary fields (print settings of many kilobytes) are read when a caller asks for
        // one, not with every row: the row holds only whether there is a value. A folded key is
        // read only when asked for too: it is the key's form for finding, which nobody reads.
        std::string cols = t.rowid;
        for (auto& c : t.columns)
            cols += ", " + (c.type == FieldType::LongBinary ? "(" + c.sql_name + " IS NULL)"
                            : c.is_folded                   ? std::string("NULL")
                                                            : c.sql_name);
        select_ = "SELECT " + cols + " FROM " + t.quoted;
        fetch_sql_ = select_ + " WHERE " + t.rowid + " = ?1";
    }
    ~TableCursor() override { close(); }

    bool eof() const override {
        const_cast<TableCursor*>(this)->resolve();
        return state_ == State::Eof || state_ == State::Empty;
    }
    bool bof() const override {
        const_cast<TableCursor*>(this)->resolve();
        return state_ == State::Bof || state_ == State::Empty;
    }

    void move_first() override { step_to_end(true); }
    void move_last() override { step_to_end(false); }
    void move_next() override { step(+1); }
    void move_previous() override { step(-1); }

    int32_t record_count() override {
        live();
        Use s(db_->prepare("SELECT count(*) FROM " + t_->quoted));
        s->step();
        return static_cast<int32_t>(s->integer(0));
    }

    Variant field(TextView name) override { return read_field(field_index(name), false); }
    int field_index(TextView name) const override { return column(name); }
    Variant take_field(int i) override { return read_field(i, true); }
    // The current row's field i; handed over, the row keeps it no longer and reads it again from
    // the table if it is asked for again (readers of many rows take each field once).
    Variant read_field(int i, bool hand_over) {
        live();
        if (i < 0 || static_cast<size_t>(i) >= t_->columns.size())
            raise_engine(code::ItemNotFound, u"Item not found in this collection.");
        if (mode_ != Mode::None) {
            auto it = edits_.find(i);
            if (it != edits_.end()) return it->second;
            if (mode_ == Mode::Add) {
                if (i == t_->autonumber) return reserve();
                return Variant::null();
            }
        }
        resolve();
        if (state_ == State::Deleted) raise_engine(code::RecordDeleted, u"Record is deleted.");
        if (state_ != State::Row) no_current();
        fields_read_ = true;
        if (!row_loaded_) load_current();
        Variant& v = row_[static_cast<size_t>(i)];
        if (is_unread(v)) v = read_one(i);
        return hand_over ? std::exchange(v, unread()) : v;
    }

    void close() noexcept override {
        if (db_) {
            try {
                cancel_update();
            } catch (...) {
            }
        }
        db_.reset();
        state_ = State::Empty;
    }

    void set_index(std::string_view index) override {
        live();
        if (!index_.empty() && index_ == index) return;  // most callers name the index before every seek
        auto it = t_->indexes.find(std::string(index));
        if (it == t_->indexes.end())
            raise_engine(code::NotAnIndex, u"'" + from_utf8(index) + u"' isn't an index in table " +
                                               from_utf8(t_->name) + u".");
        order_ = it->second;
        index_ = std::string(index);
        order_ids_.clear();
        ids_valid_ = false;
        // The statements of a seek on one to four key fields, prepared once per index.
        seek_sql_.clear();
        for (size_t n = 1; n <= std::min<size_t>(4, order_.size()); ++n) {
            std::string sql = select_ + " WHERE ";
            for (size_t k = 0; k < n; ++k) {
                if (k) sql += " AND ";
                const Column& c = t_->columns[static_cast<size_t>(order_[k])];
                sql += db_->key_equals(c, "?" + std::to_string(k + 1));
            }
            seek_sql_.push_back(sql + order_by(false) + " LIMIT 1");
        }
    }

    bool seek(std::span<const Variant> key) override {
        live();
        leave_edit();
        if (index_.empty())
            raise_engine(code::NoIndexSelected, u"Operation invalid without a current index.");
        if (key.empty() || key.size() > 4 || key.size() > order_.size())
            raise_engine(code::InvalidOperation,
                         u"A seek takes one to four key values of the current index.");
        // A miss may be a row another program wrote without its folded key: filled, sought again.
        if (!seek_once(key) && db_->heal_folded_keys(*t_)) seek_once(key);
        ids_valid_ = false;  // the position in the order is found again on the next move
        return !no_match_;
    }

    bool seek_once(std::span<const Variant> key) {
        Use s(db_->prepare(seek_sql_[key.size() - 1]));
        for (size_t k = 0; k < key.size(); ++k) {
            const Column& c = t_->columns[static_cast<size_t>(order_[k])];
            Variant v = key[k].is_null() ? key[k] : to_field(key[k], c.type);
            if (c.is_folded && v.is_text()) v = fold_case(v.text());
            s->bind(static_cast<int>(k + 1), v);
        }
        if (s->step()) {
            load_row(*s);
            no_match_ = false;
        } else {
            state_ = State::None;
            no_match_ = true;
        }
        return !no_match_;
    }

    void add_new() override {
        live();
        leave_edit();
        mode_ = Mode::Add;
    }

    void edit() override {
        live();
        leave_edit();
        resolve();
        if (state_ != State::Row) no_current();
        mode_ = Mode::Edit;
    }

    void set_field(TextView name, const Variant& value) override {
        live();
        if (mode_ == Mode::None)
            raise_engine(code::UpdateWithoutEdit, u"Update or CancelUpdate without AddNew or Edit.");
        int i = column(name);
        const Column& c = t_->columns[static_cast<size_t>(i)];
        if (i == t_->autonumber)
            raise_engine(code::InvalidOperation, u"An automatic number field cannot be set.");
        if (c.is_folded)
            raise_engine(code::InvalidOperation, u"A folded key field is written with the field it folds.");
        Variant v = to_field(value, c.type);
        if (c.folded >= 0) edits_[c.folded] = v.is_text() ? Variant(fold_case(v.text())) : v;
        edits_[i] = std::move(v);
    }

    void update() override {
        live();
        if (mode_ == Mode::None)
            raise_engine(code::UpdateWithoutEdit, u"Update or CancelUpdate without AddNew or Edit.");
        try {
            if (mode_ == Mode::Add)
                insert();
            else
                rewrite();
        } catch (...) {
            db_->end_implicit(this, false);
            throw;
        }
        db_->end_implicit(this, true);
        mode_ = Mode::None;
        edits_.clear();
        reserved_id_.reset();
    }

    void cancel_update() override {
        if (!db_) return;
        mode_ = Mode::None;
        edits_.clear();
        reserved_id_.reset();
        if (db_->is_open()) db_->end_implicit(this, false);
    }

    void remove() override {
        live();
        leave_edit();
        resolve();
        if (state_ != State::Row) no_current();
        // A later move may need the deleted row's key to find its place.
        if (!row_loaded_ && fetch(rowid_)) row_loaded_ = true;
        if (row_loaded_)
            for (int k : order_) resolve_key(k);
        Use s(db_->prepare("DELETE FROM " + t_->quoted + " WHERE " + t_->rowid + " = ?1"));
        s->bind_integer(1, rowid_);
        bool order_known = ids_current();
        s->step();
        db_->note_write_by(this);
        // The walk's order stays as it was: the deleted row is skipped when a move reaches it.
        if (order_known) ids_generation_ = db_->generation();
        state_ = State::Deleted;
    }

  private:
    enum class State { Fresh, None, Row, Bof, Eof, Empty, Deleted };
    enum class Mode { None, Add, Edit };

    void live() const {
        if (!db_ || !db_->is_open())
            raise_engine(code::ObjectInvalid, u"Object invalid or no longer set: the database is closed.");
    }

    int column(TextView name) const {
        int i = t_->column(name);
        if (i < 0) raise_engine(code::ItemNotFound, u"Item not found in this collection: " + Text(name));
        return i;
    }

    // A move abandons a pending add-new or edit, as the engine does.
    void leave_edit() {
        if (mode_ != Mode::None) cancel_update();
    }

    std::string order_by(bool descending) const {
        std::string s = " ORDER BY ";
        const char* dir = descending ? " DESC" : "";
        for (int c : order_) s += t_->columns[static_cast<size_t>(c)].sql_name + dir + ", ";
        return s + t_->rowid + dir;
    }

    // A row's value as select_ reads it: a long binary field is Null or not yet read (a value
    // handed over by take_field is not read either, until asked for again).
    Variant read_listed(const Statement& s, size_t i) const {
        if (t_->columns[i].is_folded) return unread();
        FieldType type = t_->columns[i].type;
        if (type != FieldType::LongBinary) return s.value(static_cast<int>(i + 1), type);
        return s.integer(static_cast<int>(i + 1)) ? Variant::null() : unread();
    }
    std::vector<Variant> listed_row(const Statement& s) const {
        std::vector<Variant> row(t_->columns.size());
        for (size_t i = 0; i < row.size(); ++i) row[i] = read_listed(s, i);
        return row;
    }
    // The mark of a long binary value not yet read: no stored field reads as an Error value.
    static Variant unread() { return Variant::error(0); }
    static bool is_unread(const Variant& v) { return v.type() == VarType::Error; }

    // The current row's value of key field k, for finding the row's place in the order: a folded
    // key not read is its field's folded form.
    const Variant& resolve_key(int k) {
        Variant& v = row_[static_cast<size_t>(k)];
        if (!is_unread(v)) return v;
        if (t_->columns[static_cast<size_t>(k)].is_folded) {
            for (size_t f = 0; f < t_->columns.size(); ++f) {
                const Variant& source = row_[f];
                if (t_->columns[f].folded != k || is_unread(source)) continue;
                return v = source.is_text() ? Variant(fold_case(source.text())) : source;
            }
        }
        return v = read_one(k);
    }

    Variant read_one(int i) {
        const Column& c = t_->columns[static_cast<size_t>(i)];
        Use s(db_->prepare("SELECT " + c.sql_name + " FROM " + t_->quoted + " WHERE " + t_->rowid + " = ?1"));
        s->bind_integer(1, rowid_);
        if (!s->step()) raise_engine(code::RecordDeleted, u"Record is deleted.");
        return s->value(0, c.type);
    }

    void load_row(const Statement& s) {
        rowid_ = s.integer(0);
        row_.resize(t_->columns.size());
        for (size_t i = 0; i < t_->columns.size(); ++i) row_[i] = read_listed(s, i);
        row_loaded_ = true;
        state_ = State::Row;
    }

    bool fetch(int64_t id) {
        Use s(db_->prepare(fetch_sql_));
        s->bind_integer(1, id);
        if (!s->step()) return false;
        load_row(*s);
        return true;
    }

    // Reads the cursor's order in one pass; moves then walk this snapshot until the database is
    // written through this connection. The rows are read in the same pass when the cursor's last
    // walk read a field (most walks read every row); a walk that only edits or deletes reads the
    // row ids alone, and a field asked for reads the rest of the rows then.
    void read_ids() {
        order_ids_.clear();
        order_rows_.clear();
        bool with_rows = fields_read_;
        fields_read_ = false;
        Use s(db_->prepare(with_rows ? select_ + order_by(false)
                                     : "SELECT " + t_->rowid + " FROM " + t_->quoted + order_by(false)));
        while (s->step()) {
            order_ids_.push_back(s->integer(0));
            if (!with_rows) continue;
            order_rows_.push_back(listed_row(*s));
        }
        handed_.assign(order_ids_.size(), false);
        rows_read_ = with_rows;
        ids_generation_ = db_->generation();
        ids_valid_ = true;
    }

    // The rows of a snapshot read with ids alone, for the positions not yet handed over.
    void read_rows() {
        order_rows_.assign(order_ids_.size(), {});
        rows_read_ = true;
        Use s(db_->prepare(select_ + order_by(false)));
        size_t next = 0;
        std::unordered_map<int64_t, size_t> at;  // made only if another program changed the order
        while (s->step()) {
            int64_t id = s->integer(0);
            size_t p;
            if (next < order_ids_.size() && order_ids_[next] == id) {
                p = next++;
            } else {
                if (at.empty())
                    for (size_t k = 0; k < order_ids_.size(); ++k) at.emplace(order_ids_[k], k);
                auto it = at.find(id);
                if (it == at.end()) continue;
                p = it->second;
            }
            if (handed_[p] && static_cast<std::ptrdiff_t>(p) != pos_) continue;
            order_rows_[p] = listed_row(*s);
        }
    }

    // Reads the current row where the walk handed it over by its id alone.
    void load_current() {
        bool in_snapshot = ids_current() && pos_ >= 0 &&
                           pos_ < static_cast<std::ptrdiff_t>(order_ids_.size()) &&
                           order_ids_[static_cast<size_t>(pos_)] == rowid_;
        if (in_snapshot) {
            if (!rows_read_) read_rows();
            auto& cached = order_rows_[static_cast<size_t>(pos_)];
            if (!cached.empty()) {
                row_ = std::move(cached);
                cached.clear();
                row_loaded_ = true;
                return;
            }
        }
        if (!fetch(rowid_)) raise_engine(code::RecordDeleted, u"Record is deleted.");
    }

    bool ids_current() const { return ids_valid_ && ids_generation_ == db_->generation(); }

    // A new cursor stands on the table's first row. It is found when first needed, so that a cursor
    // opened only to seek or add costs no read.
    void resolve() {
        if (state_ != State::Fresh) return;
        live();
        Use s(db_->prepare(select_ + order_by(false) + " LIMIT 1"));
        if (s->step())
            load_row(*s);
        else
            state_ = State::Empty;
    }

    // Stands on the row at pos_, or on the end that pos_ has passed. A snapshot row is handed over
    // once; a row visited again is read afresh (and skipped if it is gone).
    void settle(int dir) {
        while (pos_ >= 0 && pos_ < static_cast<std::ptrdiff_t>(order_ids_.size())) {
            auto p = static_cast<size_t>(pos_);
            if (!handed_[p]) {
                handed_[p] = true;
                if (!rows_read_) {
                    rowid_ = order_ids_[p];
                    row_loaded_ = false;
                    state_ = State::Row;
                    return;
                }
                auto& cached = order_rows_[p];
                if (!cached.empty()) {
                    rowid_ = order_ids_[p];
                    row_ = std::move(cached);
                    cached.clear();
                    row_loaded_ = true;
                    state_ = State::Row;
                    return;
                }
            }
            if (fetch(order_ids_[p])) return;
            pos_ += dir;
        }
        state_ = pos_ < 0 ? State::Bof : State::Eof;
    }

    void step_to_end(bool first) {
        live();
        leave_edit();
        read_ids();
        if (order_ids_.empty()) {
            state_ = State::Empty;
            no_current();
        }
        pos_ = first ? 0 : static_cast<std::ptrdiff_t>(order_ids_.size()) - 1;
        settle(first ? +1 : -1);
    }

    void step(int dir) {
        live();
        leave_edit();
        resolve();
        if (state_ == State::Empty || (dir > 0 && state_ == State::Eof) ||
            (dir < 0 && state_ == State::Bof) || state_ == State::None)
            no_current();
        if (!ids_current()) {
            // Find where the current (or deleted) row stands in the fresh order.
            int64_t here = rowid_;
            read_ids();
            auto it = std::find(order_ids_.begin(), order_ids_.end(), here);
            if (it == order_ids_.end()) {
                // The row is gone: continue from where its key would stand.
                pos_ = locate_gap(dir);
                settle(dir);
                return;
            }
            pos_ = it - order_ids_.begin();
        }
        pos_ += dir;
        settle(dir);
    }

    // The position just after (dir > 0) or before (dir < 0) the last loaded row's key.
    std::ptrdiff_t locate_gap(int dir) {
        if (!row_loaded_) raise_engine(code::RecordDeleted, u"Record is deleted.");
        std::string where;
        std::vector<Variant> key;
        for (size_t k = 0; k < order_.size(); ++k) {
            where += (k ? ", " : "") + t_->columns[static_cast<size_t>(order_[k])].sql_name;
            key.push_back(resolve_key(order_[k]));  // raises if it must be read and the row is gone
        }
        std::string sql = "SELECT count(*) FROM " + t_->quoted + " WHERE (" +
                          (where.empty() ? "" : where + ", ") + t_->rowid + ") < (";
        for (size_t k = 0; k <= key.size(); ++k) sql += (k ? ", ?" : "?") + std::to_string(k + 1);
        sql += ")";
        Use s(db_->prepare(sql));
        for (size_t k = 0; k < key.size(); ++k) s->bind(static_cast<int>(k + 1), key[k]);
        s->bind_integer(static_cast<int>(key.size() + 1), rowid_);
        s->step();
        auto before = static_cast<std::ptrdiff_t>(s->integer(0));
        return dir > 0 ? before : before - 1;
    }

    Variant reserve() {
        if (!reserved_id_) {
            db_->begin_implicit(this);
            reserved_id_ = db_->reserve_autonumber(*t_);
        }
        return *reserved_id_;
    }

    void insert() {
        std::string cols, vals;
        std::vector<Variant> values;
        if (reserved_id_) edits_[t_->autonumber] = *reserved_id_;
        for (auto& [i, v] : edits_) {
            cols += (values.empty() ? "" : ", ") + t_->columns[static_cast<size_t>(i)].sql_name;
            vals += (values.empty() ? "?" : ", ?") + std::to_string(values.size() + 1);
            values.push_back(v);
        }
        std::string sql = values.empty()
                              ? "INSERT INTO " + t_->quoted + " DEFAULT VALUES"
                              : "INSERT INTO " + t_->quoted + " (" + cols + ") VALUES (" + vals + ")";
        write(sql, values, std::nullopt, false);
    }

    void rewrite() {
        if (edits_.empty()) return;
        std::vector<Variant> values;
        values.reserve(edits_.size());
        uint64_t fields = 0;  // which fields change, where that fits: the statement's text is kept
        bool keyed = true;
        for (auto& [i, v] : edits_) {
            values.push_back(v);
            if (i < 64)
                fields |= uint64_t{1} << i;
            else
                keyed = false;
        }
        if (!keyed || fields != update_fields_) {
            std::string sets;
            size_t n = 0;
            for (auto& e : edits_) {
                if (n++) sets += ", ";
                sets += t_->columns[static_cast<size_t>(e.first)].sql_name + " = ?" + std::to_string(n);
            }
            update_sql_ = "UPDATE " + t_->quoted + " SET " + sets + " WHERE " + t_->rowid + " = ?" +
                          std::to_string(n + 1);
            update_fields_ = keyed ? fields : 0;
        }
        // A change that leaves the index's fields alone leaves the order as it was, so a walk that
        // edits row after row reads the table once, not once per row.
        bool keeps_order = std::none_of(edits_.begin(), edits_.end(), [&](const auto& e) {
            return std::find(order_.begin(), order_.end(), e.first) != order_.end();
        });
        write(update_sql_, values, rowid_, keeps_order);
        // A rename that changes letter case alone keeps the folded key, and the schema's trigger
        // empties it as if another program had renamed the row: filled again here at once.
        if (std::any_of(edits_.begin(), edits_.end(),
                        [&](const auto& e) { return t_->columns[static_cast<size_t>(e.first)].is_folded; }))
            db_->heal_folded_keys(*t_);
        if (row_loaded_)
            for (auto& [i, v] : edits_) row_[static_cast<size_t>(i)] = v;
    }

    void write(const std::string& sql, const std::vector<Variant>& values, std::optional<int64_t> rowid,
               bool keeps_order) {
        // A name written must meet the unique rule of every row, those another program left without
        // their folded key too: a seek by the name would have filled them, and so does the write.
        if (std::any_of(edits_.begin(), edits_.end(),
                        [&](const auto& e) { return t_->columns[static_cast<size_t>(e.first)].is_folded; }))
            db_->heal_folded_keys(*t_);
        Use s(db_->prepare(sql));
        for (size_t k = 0; k < values.size(); ++k) s->bind(static_cast<int>(k + 1), values[k]);
        if (rowid) s->bind_integer(static_cast<int>(values.size() + 1), *rowid);
        bool order_known = ids_current();
        s->step();
        db_->note_write_by(this);
        if (order_known && keeps_order) ids_generation_ = db_->generation();
    }

    std::shared_ptr<Database> db_;
    const TableInfo* t_;
    std::string select_;
    std::string fetch_sql_;
    std::vector<std::string> seek_sql_;  // by number of key values
    std::string index_;
    std::vector<int> order_;
    State state_ = State::Fresh;
    int64_t rowid_ = 0;
    std::vector<Variant> row_;
    bool row_loaded_ = false;  // row_ holds the current row (false: a walk handed over its id alone)
    std::vector<int64_t> order_ids_;
    std::vector<std::vector<Variant>> order_rows_;  // by position; empty once handed over
    std::vector<bool> handed_;                      // by position: the walk has stood there
    bool rows_read_ = false;                        // order_rows_ has been read
    bool fields_read_ = true;                       // a field was read since the last read_ids
    bool ids_valid_ = false;
    uint64_t ids_generation_ = 0;
    std::ptrdiff_t pos_ = 0;
    Mode mode_ = Mode::None;
    std::map<int, Variant> edits_;
    std::string update_sql_;      // the last edit's statement
    uint64_t update_fields_ = 0;  // the fields it sets (0: make it again)
    std::optional<int32_t> reserved_id_;
};

}  // namespace

std::unique_ptr<Cursor> detail::make_table_cursor(std::shared_ptr<Database> db, const TableInfo& t) {
    return std::make_unique<TableCursor>(std::move(db), t);
}

}  // namespace tallyra::engine
