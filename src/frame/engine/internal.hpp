// What the engine's files share: error raising, the mapping between field types and SQLite's
// values, and the cursor factories. Not for use outside the engine.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "frame/engine.hpp"
#include "sqlite/statement.hpp"

namespace tallyra::engine::detail {

inline constexpr int kBusyTimeoutMs = 15000;

[[noreturn]] void raise_engine(int32_t number, Text description);
[[noreturn]] void no_current();
Text path_text(const std::filesystem::path& p);
std::string quote(std::string_view name);
std::string upper(std::string s);

// ---- values (values.cpp) -------------------------------------------------------------------------
FieldType type_from_decl(const std::string& decl, bool pk);
// Binds a caller value as parameter i; a text with a lone surrogate is refused (error 5).
void bind_value(Database& db, sqlite3_stmt* s, int i, const Variant& v);
Variant read_text(sqlite3_stmt* s, int i);
Variant read_column(sqlite3_stmt* s, int i, FieldType t);
// The value as a field of the given type stores it.
Variant to_field(const Variant& v, FieldType t);

// Resets and unbinds a cached statement when the use ends.
class Use {
  public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* get() const { return s_; }

  private:
    sqlite3_stmt* s_;
};

// ---- SQL functions of every connection (like.cpp) ---------------------------------------------------
void like_pattern_sql(sqlite3_context* ctx, int, sqlite3_value** argv);
void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv);

// ---- cursors (query_cursor.cpp, table_cursor.cpp) ----------------------------------------------------
std::unique_ptr<Cursor> make_query_cursor(Database& db, std::string_view sql,
                                          std::span<const Variant> params);
std::unique_ptr<Cursor> make_table_cursor(std::shared_ptr<Database> db, const TableInfo& t);

}  // namespace tallyra::engine::detail
