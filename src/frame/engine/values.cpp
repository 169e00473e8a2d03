// The mapping between the engine's field types and SQLite's values, and the engine's errors.
#include <limits>

#include "frame/engine/internal.hpp"
#include "tallyra/os.hpp"

namespace tallyra::engine::detail {

void raise_engine(int32_t number, Text description) {
    throw AutomationError(number, kEngineSource, std::move(description));
}

Text path_text(const std::filesystem::path& p) {
    return os::text_of(p);
}

std::string quote(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

std::string upper(std::string s) {
    for (auto& c : s) c = ascii_upper(c);
    return s;
}

FieldType type_from_decl(const std::string& decl, bool pk) {
    std::string d = upper(decl);
    if (pk && d == "INTEGER") return FieldType::AutoNumber;
    if (d == "INTEGER" || d == "LONG" || d == "INT") return FieldType::Long;
    if (d == "SHORT" || d == "SMALLINT") return FieldType::Integer;
    if (d == "BOOLEAN" || d == "BIT" || d == "YESNO") return FieldType::Boolean;
    if (d == "DATETIME" || d == "DATE") return FieldType::Date;
    if (d == "DOUBLE" || d == "REAL" || d == "FLOAT") return FieldType::Double;
    if (d == "LONGBINARY" || d == "BLOB") return FieldType::LongBinary;
    return FieldType::Text;
}

void bind_value(Database& db, sqlite3_stmt* s, int i, const Variant& v) {
    int rc = sqlite::bind(s, i, v, u"");
    if (rc != SQLITE_OK) db.fail(rc, "bind");
}

Variant read_text(sqlite3_stmt* s, int i) {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(s, i));
    int n = sqlite3_column_bytes16(s, i);
    return Text(p ? p : u"", static_cast<size_t>(n) / 2);
}

Variant read_column(sqlite3_stmt* s, int i, FieldType t) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return Variant::null();
    switch (t) {
        case FieldType::AutoNumber:
        case FieldType::Long: {
            int64_t v = sqlite3_column_int64(s, i);
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                raise(err::Overflow);
            return static_cast<int32_t>(v);
        }
        case FieldType::Integer: {
            int64_t v = sqlite3_column_int64(s, i);
            if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                raise(err::Overflow);
            return static_cast<int16_t>(v);
        }
        case FieldType::Boolean:
            return sqlite3_column_int64(s, i) != 0;
        case FieldType::Date:
            return Date{sqlite3_column_double(s, i)};
        case FieldType::Double:
            return sqlite3_column_double(s, i);
        case FieldType::Text:
            return read_text(s, i);
        case FieldType::LongBinary:
            // A long binary field keeps the value it was given: bytes, or a text or number as such.
            switch (sqlite3_column_type(s, i)) {
                case SQLITE_TEXT:
                    return read_text(s, i);
                case SQLITE_INTEGER:
                    return read_column(s, i, FieldType::Long);
                case SQLITE_FLOAT:
                    return sqlite3_column_double(s, i);
                default: {
                    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
                    int n = sqlite3_column_bytes(s, i);
                    return Array::of_bytes(std::vector<uint8_t>(p, p + n));
                }
            }
    }
    return Variant::null();
}

// The value as a field of the given type stores it.
Variant to_field(const Variant& v, FieldType t) {
    if (v.is_null() || v.is_empty())
        return t == FieldType::Text && v.is_empty() ? Variant(Text()) : Variant::null();
    switch (t) {
        case FieldType::AutoNumber:
        case FieldType::Long:
            return to_long(v);
        case FieldType::Integer:
            return to_integer(v);
        case FieldType::Boolean:
            return to_bool(v);
        case FieldType::Date:
            return to_date(v);
        case FieldType::Double:
            return to_double(v);
        case FieldType::Text:
            return to_text(v);
        case FieldType::LongBinary:
            if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() == 1) return v;
            switch (v.type()) {
                case VarType::String:
                case VarType::Double:
                case VarType::Long:
                    return v;
                case VarType::Integer:
                case VarType::Byte:
                case VarType::Boolean:
                    return to_long(v);
                case VarType::Date:
                    return v.date().days;
                default:
                    raise(err::TypeMismatch);
            }
    }
    raise(err::TypeMismatch);
}

void no_current() {
    raise_engine(code::NoCurrentRecord, u"No current record.");
}

}  // namespace tallyra::engine::detail
