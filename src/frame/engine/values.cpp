// The engine's field types, and its errors.
#include "frame/engine/internal.hpp"
#include "tallyra/os.hpp"

namespace tallyra::engine::detail {

// Throws in every case and never returns, so callers such as no_current need no return or fallback
// after it.
void raise_engine(int32_t number, Text description) {
    throw AutomationError(number, kEngineSource, std::move(description));
}

Text path_text(const std::filesystem::path& p) {
    return os::text_of(p);
}

// Wraps the name in double quotes and doubles each one inside it: a"b becomes "a""b". Undoubled,
// an inner quote would end the SQL identifier early.
std::string quote(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// Folds ASCII letters only, on its own copy, so the caller's string stays as it was.
std::string upper(std::string s) {
    for (auto& c : s) c = ascii_upper(c);
    return s;
}

// Compares the whole declaration, ignoring ASCII case, so one with a length such as VARCHAR(20)
// falls through to Text. The key test must come first: INTEGER is AutoNumber on a primary key and
// Long elsewhere, while INT is Long even on a key.
FieldType type_from_decl(const std::string& decl, bool pk) {
    std::string d = upper(decl);
    if (pk && d == "INTEGER") return FieldType::AutoNumber;
    if (d == "INTEGER" || d == "LONG" || d == "INT") return FieldType::Long;
    if (d == "SHORT" || d == "SMALLINT") return FieldType::Integer;
    if (d == "BOOLEAN" || d == "BIT" || d == "YESNO") return FieldType::Boolean;
    if (d == "DATETIME" || d == "DATE") return FieldType::Date;
    if (d == "DOUBLE" || d == "REAL" || d == "FLOAT" || d == "DOUBLE PRECISION") return FieldType::Double;
    if (d == "LONGBINARY" || d == "BLOB" || d == "BYTEA") return FieldType::LongBinary;
    if (d == "TALLYRA_DATE") return FieldType::Date;
    return FieldType::Text;
}

// The value as a field of the given type stores it.
Variant to_field(const Variant& v, FieldType t) {
    // Settled before the conversions: Empty becomes a zero-length string in a Text field, and Null
    // in every other type; Null stays Null.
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
            // Only a one-dimensional Byte array is kept as it is; other arrays end in the type
            // mismatch below.
            if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() == 1) return v;
            switch (v.type()) {
                case VarType::String:
                case VarType::Double:
                case VarType::Long:
                    return v;
                // The smaller whole-number types are widened to Long.
                case VarType::Integer:
                case VarType::Byte:
                case VarType::Boolean:
                    return to_long(v);
                // Kept as its bare day count, so the value no longer carries the Date type.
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

void database_closed() {
    raise_engine(code::ObjectInvalid, u"Object invalid or no longer set: the database is closed.");
}

}  // namespace tallyra::engine::detail
