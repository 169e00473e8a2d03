// What the engine's files share: error raising, the field types, statements in use and the cursor
// factories. Not for use outside the engine.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "frame/engine.hpp"
#include "frame/engine/backend.hpp"

namespace tallyra::engine::detail {

inline constexpr int kBusyTimeoutMs = 15000;
// How long a server keeps a transaction whose client has gone quiet before it ends the session.
inline constexpr int kIdleTransactionSeconds = 600;

[[noreturn]] void raise_engine(int32_t number, Text description);
[[noreturn]] void no_current();
[[noreturn]] void database_closed();
Text path_text(const std::filesystem::path& p);
std::string quote(std::string_view name);
std::string upper(std::string s);

// ---- values (values.cpp) -------------------------------------------------------------------------
// The field type a column's declared type names (SQLite's declarations, or a server's type names).
FieldType type_from_decl(const std::string& decl, bool pk);
// The value as a field of the given type stores it.
Variant to_field(const Variant& v, FieldType t);

// A cached statement in use: reset and unbound when the use ends.
class Use {
  public:
    explicit Use(Statement& s) : s_(&s) {}
    ~Use() { s_->reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() const { return s_; }
    Statement& operator*() const { return *s_; }

  private:
    Statement* s_;
};

// ---- cursors (query_cursor.cpp, table_cursor.cpp) ----------------------------------------------------
std::unique_ptr<Cursor> make_query_cursor(Database& db, std::string_view sql,
                                          std::span<const Variant> params);
std::unique_ptr<Cursor> make_table_cursor(std::shared_ptr<Database> db, const TableInfo& t);

}  // namespace tallyra::engine::detail
