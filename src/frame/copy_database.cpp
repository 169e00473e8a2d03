// Copying a system database between a file and a server database, either way: the rows as they
// are stored, read under the source's write lock and written in the transaction that makes the copy.
#include <algorithm>
#include <limits>

#include "frame/engine.hpp"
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

// Rows per read and per insert: bounded by the statement's parameters (a server describes at most
// a few thousand) and, where rows hold workbooks, by memory.
size_t rows_per_batch(const engine::TableInfo& t) {
    bool large = std::any_of(t.columns.begin(), t.columns.end(),
                             [](const engine::Column& c) { return c.type == engine::FieldType::LongBinary; });
    return large ? 16 : std::clamp<size_t>(4000 / t.columns.size(), 1, 500);
}

// The rows a copy carries over: every row but the settings that belong to the database itself (the
// form and version a server keeps its values and schema in), which each database has of its own.
std::string copied_rows(const engine::TableInfo& t) {
    return ascii_lower(t.name) == "rtsetting" ? std::string(" WHERE FName NOT IN ('") + engine::kValueFormatSetting +
                                                    "', '" + kServerSchemaSetting + "')"
                                              : std::string();
}

int64_t row_count(engine::Database& db, const engine::TableInfo& t) {
    auto c = db.open_query("SELECT count(*) AS n FROM " + t.quoted + copied_rows(t));
    return c->eof() ? 0 : static_cast<int64_t>(to_double(c->field(u"n")));
}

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
        int folds = -1;   // for a folded key, the target column it folds
    };
    std::vector<Field> fields;
    std::string select = "SELECT " + src.rowid + " AS tallyra_row", insert_columns;
    int selected = 0;
    for (const engine::Column& c : dst.columns) {
        Field f;
        if (c.is_folded) {
            for (size_t k = 0; k < dst.columns.size(); ++k)
                if (dst.columns[k].folded == static_cast<int>(&c - dst.columns.data()))
                    f.folds = static_cast<int>(k);
        } else if (int s = src.column(c.name); s >= 0) {
            select += ", " + src.columns[static_cast<size_t>(s)].sql_name;
            f.source = ++selected;
        }
        insert_columns += (insert_columns.empty() ? "" : ", ") + c.sql_name;
        fields.push_back(f);
    }
    size_t batch = rows_per_batch(dst), width = dst.columns.size();
    std::string only = copied_rows(src);
    select += " FROM " + src.quoted + (only.empty() ? " WHERE " : only + " AND ") + src.rowid + " > ?1 ORDER BY " +
              src.rowid + " LIMIT " + std::to_string(batch);
    auto insert_of = [&](size_t rows) {
        std::string sql = "INSERT INTO " + dst.quoted + " (" + insert_columns + ") VALUES ";
        for (size_t r = 0; r < rows; ++r) {
            sql += r ? ", (" : "(";
            for (size_t k = 0; k < width; ++k) sql += (k ? ", ?" : "?") + std::to_string(r * width + k + 1);
            sql += ")";
        }
        return sql;
    };
    const std::string full = insert_of(batch);
    int64_t copied = 0;
    // Below every row's identity: an automatic number is a 32-bit field, and a row another program
    // wrote may have a negative one.
    Variant after(std::numeric_limits<int32_t>::min());
    std::vector<Variant> values;
    for (;;) {
        auto rows = from.open_query(select, std::span(&after, 1));
        values.clear();
        size_t n = 0;
        for (; !rows->eof(); rows->move_next(), ++n) {
            after = rows->take_field(0);
            size_t first = values.size();
            for (const Field& f : fields)
                values.push_back(f.source >= 0 ? rows->take_field(f.source) : Variant());
            for (size_t k = 0; k < width; ++k) {
                const Field& f = fields[k];
                if (f.folds < 0) continue;
                const Variant& key = values[first + static_cast<size_t>(f.folds)];
                values[first + k] =
                    key.is_null() || key.is_empty() ? Variant() : Variant(fold_case(to_text(key)));
            }
        }
        if (n == 0) break;
        to.execute(n == batch ? full : insert_of(n), values);
        copied += static_cast<int64_t>(n);
        if (n < batch) break;
    }
    return copied;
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
