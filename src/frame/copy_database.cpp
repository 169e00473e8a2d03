// Copying a system database between a file and a server database, either way: the rows as they
// are stored, read under the source's write lock and written in the transaction that makes the copy.
#include <algorithm>
#include <limits>

#include "frame/engine.hpp"
#include "frame/row_inserter.hpp"
#include "frame/schema.hpp"
#include "tallyra/error.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {

// Every table of the system database, in the schema's spelling (the file's sequence table names
// them so; the server's in lower case).
constexpr const char* kCopiedTables[] = {"rtPWD",        "rtSetting",    "rtUser",     "rtRptPerm",
                                         "rtReport",     "rtCompany",    "rtClass",    "rtClsList",
                                         "rtClsValue",   "rtSumCond",    "rtTarget",   "rtRptGroup",
                                         "rtSumFormula", "rtRptContent", "rtRptDetail"};

// The rows a copy carries over: every row but the settings that belong to the database itself (the
// form and version a server keeps its values and schema in, the Unicode version of its folded keys,
// which the copy makes anew), which each database has of its own.
std::string copied_rows(const engine::TableInfo& t) {
    return ascii_lower(t.name) == "rtsetting"
               ? std::string(" WHERE FName NOT IN ('") + engine::kValueFormatSetting + "', '" +
                     kServerSchemaSetting + "', '" + kFoldVersionSetting + "')"
               : std::string();
}

}  // namespace

RowInserter::RowInserter(engine::Database& to, const engine::TableInfo& table)
    : to_(to), table_(table), width_(table.columns.size()) {
    bool large = std::any_of(table.columns.begin(), table.columns.end(),
                             [](const engine::Column& c) { return c.type == engine::FieldType::LongBinary; });
    batch_ = large ? 16 : std::clamp<size_t>(4000 / width_, 1, 500);
    folds_.assign(width_, -1);
    for (size_t k = 0; k < width_; ++k)
        if (table.columns[k].folded >= 0)
            folds_[static_cast<size_t>(table.columns[k].folded)] = static_cast<int>(k);
    full_ = insert_of(batch_);
    values_.reserve(batch_ * width_);
}

std::string RowInserter::insert_of(size_t rows) const {
    std::string columns;
    for (const engine::Column& c : table_.columns) columns += (columns.empty() ? "" : ", ") + c.sql_name;
    std::string sql = "INSERT INTO " + table_.quoted + " (" + columns + ") VALUES ";
    for (size_t r = 0; r < rows; ++r) {
        sql += r ? ", (" : "(";
        for (size_t k = 0; k < width_; ++k) sql += (k ? ", ?" : "?") + std::to_string(r * width_ + k + 1);
        sql += ")";
    }
    return sql;
}

std::span<Variant> RowInserter::next_row() {
    if (pending_ == batch_) flush();
    values_.resize(values_.size() + width_);
    ++pending_;
    return std::span<Variant>(values_).subspan(values_.size() - width_);
}

void RowInserter::flush() {
    if (pending_ == 0) return;
    for (size_t r = 0; r < pending_; ++r)
        for (size_t k = 0; k < width_; ++k)
            if (folds_[k] >= 0) {
                const Variant& key = values_[r * width_ + static_cast<size_t>(folds_[k])];
                values_[r * width_ + k] =
                    key.is_null() || key.is_empty() ? Variant() : Variant(fold_case(to_text(key)));
            }
    to_.execute(pending_ == batch_ ? full_ : insert_of(pending_), values_);
    written_ += static_cast<int64_t>(pending_);
    pending_ = 0;
    values_.clear();
}

int64_t row_count(engine::Database& db, const engine::TableInfo& t) {
    auto c = db.open_query("SELECT count(*) AS n FROM " + t.quoted + copied_rows(t));
    return c->eof() ? 0 : static_cast<int64_t>(to_double(c->field(u"n")));
}

namespace {

bool has_table(engine::Database& db, const char* name) {
    try {
        db.table(name);
        return true;
    } catch (const AutomationError& e) {
        if (e.number() == engine::code::TableNotFound) return false;
        throw;
    }
}

// Copies one table's rows in their order; answers how many.
int64_t copy_table(engine::Database& from, engine::Database& to, const char* name) {
    const engine::TableInfo& src = from.table(name);
    const engine::TableInfo& dst = to.table(name);
    // The target's fields, each from the source's field of that name; a folded key from its name
    // (the source may be a file another program wrote without them); a field an older file lacks
    // stays Null.
    struct Field {
        int source = -1;  // the source's column, or -1
    };
    std::vector<Field> fields;
    std::string select = "SELECT " + src.rowid + " AS tallyra_row";
    int selected = 0;
    for (const engine::Column& c : dst.columns) {
        Field f;
        if (c.is_folded) {
        } else if (int s = src.column(c.name); s >= 0) {
            select += ", " + src.columns[static_cast<size_t>(s)].sql_name;
            f.source = ++selected;
        }
        fields.push_back(f);
    }
    RowInserter insert(to, dst);
    const size_t batch = insert.batch();
    std::string only = copied_rows(src);
    select += " FROM " + src.quoted + (only.empty() ? " WHERE " : only + " AND ") + src.rowid +
              " > ?1 ORDER BY " + src.rowid + " LIMIT " + std::to_string(batch);
    // Below every row's identity: an automatic number is a 32-bit field, and a row another program
    // wrote may have a negative one.
    Variant after(std::numeric_limits<int32_t>::min());
    for (;;) {
        auto rows = from.open_query(select, std::span(&after, 1));
        size_t n = 0;
        for (; !rows->eof(); rows->move_next(), ++n) {
            after = rows->take_field(0);
            std::span<Variant> values = insert.next_row();
            for (size_t k = 0; k < fields.size(); ++k)
                if (fields[k].source >= 0) values[k] = rows->take_field(fields[k].source);
        }
        insert.flush();
        if (n < batch) break;
    }
    return insert.rows();
}

}  // namespace

void copy_system_database(engine::Database& from, TextView target, bool replace) {
    if (Text(target) == from.location() || (!engine::Database::is_server(target) && !from.on_server() &&
                                            std::filesystem::weakly_canonical(os::path_of(target)) ==
                                                std::filesystem::weakly_canonical(from.path())))
        raise(58, u"",
              u"File already exists: the system database '" + Text(target) + u"' is the one to copy.");
    Fill fill = [&](engine::Database& to) {
        // Under the source's write lock: writers of other processes wait (up to the busy timeout,
        // then 3260) instead of writing rows after the copy's state that would stay behind.
        // A file this process may only read is copied from one read transaction.
        const bool locked = !from.read_only();
        auto done = [&] {
            if (locked)
                from.rollback_to("tallyra_copy");  // nothing was written to it
            else
                from.end_read();
        };
        if (locked)
            from.savepoint("tallyra_copy");
        else
            from.begin_read();
        try {
            for (const char* name : kCopiedTables) {
                if (!has_table(from, name)) continue;
                int64_t copied;
                try {
                    copied = copy_table(from, to, name);
                } catch (const AutomationError& e) {
                    raise(e.number(), e.source(),
                          u"Cannot copy " + from_utf8(name) + u" to '" + to.location() + u"': " +
                              e.description());
                }
                // What was read is what the copy holds, table by table.
                int64_t there = row_count(from, from.table(name)), here = row_count(to, to.table(name));
                if (copied != there || here != there)
                    raise(engine::code::InvalidOperation, engine::kEngineSource,
                          u"The copy of " + from_utf8(name) + u" holds " + from_utf8(std::to_string(here)) +
                              u" rows where '" + from.location() + u"' holds " +
                              from_utf8(std::to_string(there)) + u"; nothing was kept.");
            }
            for (const auto& [table, seq] : from.sequences())
                for (const char* name : kCopiedTables)
                    if (ascii_lower(name) == table) to.keep_sequence(to.table(name), seq);
        } catch (...) {
            done();
            throw;
        }
        done();
    };
    // The login check, if the source has one, comes with its settings.
    if (engine::Database::is_server(target))
        create_server_database(to_utf8(target), replace, nullptr, fill);
    else
        create_system_database(os::path_of(target), replace, nullptr, fill);
}

}  // namespace tallyra::frame
