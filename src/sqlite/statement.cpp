/*
 * Moves values across SQLite's C interface in both directions: SQL becomes an owned statement, a
 * Variant becomes a bound parameter, and a stored value becomes a Variant or a Text. A caller
 * prepares, binds and steps, then reads the row; column_text and the text case of value_as_stored
 * both end in value_text, so text is decoded in one place. No state is kept between calls.
 * SQLite's refusals come back as result codes, while a value without a stored form raises before
 * anything is bound.
 */
#include "sqlite/statement.hpp"

#include <cstdint>

#include "tallyra/error.hpp"

namespace tallyra::sqlite {

Statement prepare(sqlite3* db, std::string_view sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    // Blank SQL or a lone comment prepares with SQLITE_OK and a null statement, so a caller tells
    // that from a refusal by rc, not by the pointer.
    return Statement(s);
}

int bind(sqlite3_stmt* s, int i, const Variant& v, TextView source) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return sqlite3_bind_null(s, i);
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::SByte:
        case VarType::UInteger:
        case VarType::ULong:
        case VarType::LongLong:
            return sqlite3_bind_int64(s, i, to_long_long(v));
        case VarType::ULongLong:
            // SQLite's integers are signed: 9223372036854775807 still binds exactly, while
            // 18446744073709551615 goes on as a rounded double.
            if (v.ulong_long() <= static_cast<uint64_t>(INT64_MAX))
                return sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(v.ulong_long()));
            return sqlite3_bind_double(s, i, to_double(v));
        case VarType::Boolean:
            return sqlite3_bind_int(s, i, v.boolean() ? -1 : 0);
        case VarType::Double:
            return sqlite3_bind_double(s, i, v.dbl());
        case VarType::Single:
        case VarType::Currency:
        case VarType::Decimal:
            // Compared with the stored numbers, which are Doubles.
            return sqlite3_bind_double(s, i, to_double(v));
        case VarType::Date:
            // A date without a calendar form would make every later read of the row fail.
            if (!is_valid_date(v.date()))
                raise(err::Overflow, Text(source), u"Overflow: the date lies outside the years 100 to 9999.");
            return sqlite3_bind_double(s, i, v.date().days);
        case VarType::String:
            if (has_lone_surrogate(v.text()))
                raise(err::InvalidCall, Text(source),
                      u"Invalid procedure call or argument: the text holds an unpaired surrogate and cannot "
                      u"be stored or compared.");
            // The length counts bytes, so five UTF-16 units pass 10. SQLITE_TRANSIENT makes SQLite
            // copy them, so v may go away after the call.
            return sqlite3_bind_text16(s, i, v.text().data(),
                                       static_cast<int>(v.text().size() * sizeof(char16_t)),
                                       SQLITE_TRANSIENT);
        default:
            break;
    }
    if (v.is_array() && v.array().element_type() == VarType::Byte && v.array().dims() <= 1) {
        const auto& b = v.array().bytes();
        // A null pointer would bind NULL; the empty literal's address keeps an empty array a blob
        // of length zero.
        return sqlite3_bind_blob(s, i, b.empty() ? "" : static_cast<const void*>(b.data()),
                                 static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    raise(err::TypeMismatch, Text(source),
          u"Type mismatch: a value of the type " + from_utf8(type_name(v.type())) + u" has no stored form.");
}

Text column_text(sqlite3_stmt* s, int i) {
    return value_text(sqlite3_column_value(s, i));
}

Variant value_as_stored(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return Variant::null();
        case SQLITE_INTEGER: {
            sqlite3_int64 n = sqlite3_value_int64(v);
            if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
            return static_cast<double>(n);
        }
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_BLOB: {
            auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
            return Array::of_bytes(std::vector<uint8_t>(p, p + sqlite3_value_bytes(v)));
        }
        default:
            return value_text(v);
    }
}

Text value_text(sqlite3_value* v) {
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // the byte count must be that of the converted form.
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    int n = sqlite3_value_bytes(v);
    return p ? from_utf8(std::string_view(p, static_cast<size_t>(n))) : Text();
}

}  // namespace tallyra::sqlite
