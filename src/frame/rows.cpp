/*
 * Gives the database classes shared steps for finding rows by key, saving them and turning query
 * rows into arrays, along with small conversions of texts and numbers. The seeks and the save work
 * on a cursor the caller owns and leave it changed.
 */
#include "frame/rows.hpp"

namespace tallyra::frame {

// The index stays selected on c afterwards, so code that seeks by another key has to select its
// own first.
bool seek_key(engine::Cursor& c, std::string_view index, const Variant& key) {
    c.set_index(index);
    return c.seek(std::span(&key, 1));
}

bool seek_name(engine::Cursor& c, const Text& name) {
    return seek_key(c, "SecondKey", Variant(name));
}

void save_row(engine::Cursor& c) {
    try {
        c.update();
    } catch (...) {
        c.cancel_update();
        throw;
    }
}

Variant list_of(engine::Cursor& rows, std::initializer_list<const char16_t*> fields, VarType element) {
    if (rows.eof()) return Variant();
    int32_t n = rows.record_count();
    auto columns = static_cast<int32_t>(fields.size());
    // Three rows of two fields give the bounds (1 to 3, 1 to 2), while one field gives 1 to 3
    // alone.
    Array a = columns == 1 ? Array::vector(element, 1, n) : Array(element, {Bound{1, n}, Bound{1, columns}});
    std::vector<int> at;
    for (const char16_t* f : fields) at.push_back(rows.field_index(f));
    // Starts over, so rows the caller has already passed are in the list too.
    rows.move_first();
    for (int32_t row = 1; !rows.eof(); ++row, rows.move_next()) {
        for (int32_t col = 1; col <= columns; ++col) {
            if (columns == 1)
                a.set({row}, rows.take_field(at[0]));
            else
                a.set({row, col}, rows.take_field(at[static_cast<size_t>(col - 1)]));
        }
    }
    return a;
}

NameTest name_equals(engine::Database& db, std::string_view table, std::string_view field, const Text& name,
                     int param) {
    std::string folded = engine::folded_column(field);
    std::string slot = " = ?" + std::to_string(param);
    const engine::TableInfo& t = db.table(table);
    if (t.column(from_utf8(folded)) >= 0) {
        // Another program may have left folded keys empty, and such rows would not match, so they
        // are filled before the statement runs. For FName and param 2 the test then reads
        // "FName_folded = ?2", with the folded name as its value.
        db.heal_folded_keys(t);
        return {folded + slot, Variant(fold_case(name))};
    }
    return {std::string(field) + slot, Variant(name)};  // an older file read-only: the key as it was
}

Text joined_text(const Variant& v) {
    if (v.is_empty() || v.is_null()) return Text();
    return to_text(v);
}

std::optional<int64_t> whole_number(TextView text) {
    size_t i = 0, end = text.size();
    while (i < end && text[i] == u' ') ++i;
    while (end > i && text[end - 1] == u' ') --end;
    bool negative = i < end && text[i] == u'-';
    if (i < end && (text[i] == u'-' || text[i] == u'+')) ++i;
    // Blanks alone or a lone sign are no number. Since blanks are cut only at the ends, "- 5"
    // fails at its inner blank.
    if (i == end) return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - u'0');
        if (magnitude > uint64_t{1} << 63) return std::nullopt;
    }
    // 2^63 is allowed only with a minus sign, as "-9223372036854775808" is the lowest int64_t.
    if (!negative && magnitude == uint64_t{1} << 63) return std::nullopt;
    // Negating while still unsigned avoids the signed overflow that negating 2^63 would cause.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace tallyra::frame
