// What the database classes do with rows again and again: find one by name, and hand a query's
// rows out as a list.
#pragma once

#include <initializer_list>

#include "frame/engine.hpp"

namespace tallyra::frame {

// Stands c on the row whose SecondKey equals name (compared by case folding); answers whether
// there is one.
bool seek_name(engine::Cursor& c, const Text& name);

// Saves the row being added or edited; a refused save leaves the cursor out of its edit, so that
// the shared cursor's next user starts clean.
void save_row(engine::Cursor& c);

// The rows of a query as a list, indexed from 1: one field gives a one-dimensional array, several
// a two-dimensional one (row, field) in the order given; no rows give Empty. Nothing is handed out
// unless every row was read.
Variant list_of(engine::Cursor& rows, std::initializer_list<const char16_t*> fields);

}  // namespace tallyra::frame
