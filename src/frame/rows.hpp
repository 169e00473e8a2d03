// What the database classes do with rows again and again: find one by name, and hand a query's
// rows out as a list.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "frame/engine.hpp"

namespace tallyra::frame {

// Selects index on c and stands it on the first row whose key equals key; answers whether there is
// one.
bool seek_key(engine::Cursor& c, std::string_view index, const Variant& key);

// Stands c on the row whose SecondKey equals name (compared by case folding); answers whether
// there is one.
bool seek_name(engine::Cursor& c, const Text& name);

// Saves the row being added or edited; a refused save leaves the cursor out of its edit, so that
// the shared cursor's next user starts clean.
void save_row(engine::Cursor& c);

// Fills the row being added or edited (fill(c) sets its fields) and saves it. Whatever fails, a
// field refused or the save, the cursor leaves its edit and nothing is written.
template <class F>
void save_row(engine::Cursor& c, F&& fill) {
    try {
        fill(c);
    } catch (...) {
        c.cancel_update();
        throw;
    }
    save_row(c);
}

// For a statement: the test that the name key field of table equals the parameter ?param, and the
// value to bind to it. It compares the way a seek on the key does, by case folding on the folded
// column where the file has one.
struct NameTest {
    std::string sql;
    Variant value;
};
NameTest name_equals(engine::Database& db, std::string_view table, std::string_view field, const Text& name,
                     int param);

// The rows of a query as a list, indexed from 1: one field gives a one-dimensional array, several
// a two-dimensional one (row, field) in the order given; no rows give Empty. Nothing is handed out
// unless every row was read; each field is named once, as its values are taken over from the rows.
// The elements are of type element: a field that does not convert to it
// (Null into a text array, say) fails the whole list.
Variant list_of(engine::Cursor& rows, std::initializer_list<const char16_t*> fields,
                VarType element = VarType::Variant);

// The text a value stands for where it is joined into a text: Empty and Null give the empty text,
// as they do in a concatenation; an array or object raises.
Text joined_text(const Variant& v);

// A whole number in decimal (an optional sign, digits, blanks around them), or nothing.
std::optional<int64_t> whole_number(TextView text);

}  // namespace tallyra::frame
