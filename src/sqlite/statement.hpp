// SQLite's C API where this system uses it directly (the engine, the report server's store, the
// command line's status): a prepared statement that finalizes itself however its use ends, and the
// one mapping of a caller's value onto a statement parameter, so that every file stores a value
// the same way.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "tallyra/variant.hpp"

namespace tallyra::sqlite {

struct Finalize {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
// Finalized when it goes out of scope: a statement left open keeps its connection from closing.
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Prepares sql on db; null when SQLite refuses it, with its result code in rc.
Statement prepare(sqlite3* db, std::string_view sql, int& rc);

// Binds v as parameter i (from 1) and answers SQLite's result code. Empty and Null bind NULL; a
// Boolean the automation's -1 or 0; Integer, Long and Byte an integer; Double a real; a Date its
// days as a real; a String its UTF-16 text; a one-dimensional Byte array a blob. A text holding an
// unpaired surrogate has no stored form that reads back the same and raises 5, a date outside the
// years 100 to 9999 raises 6, any other type raises 13; each names source.
int bind(sqlite3_stmt* s, int i, const Variant& v, TextView source);

// Column i (from 0) of the current row as a text: read as the file keeps it (UTF-8, without a
// copy) and widened here; SQLite's own UTF-16 reading converts into a buffer of its own first, a
// memory allocation and a copy more per text. NULL reads as the empty text.
Text column_text(sqlite3_stmt* s, int i);

// A column's value, read through it rather than through sqlite3_column_* calls (each of which
// finds the column again): valid until the statement steps or resets. The connection must serve
// one thread at a time, as every connection here does.
inline sqlite3_value* column(sqlite3_stmt* s, int i) {
    return sqlite3_column_value(s, i);
}
// A value's text, as column_text reads a column's.
Text value_text(sqlite3_value* v);
// A value as the file keeps it, whatever its column: NULL as Null, an integer as a Long (a Double
// beyond the Long's range), a real as a Double, a blob as a Byte array, a text as a String.
Variant value_as_stored(sqlite3_value* v);

}  // namespace tallyra::sqlite
