// The system database as the product ships it: every table, field and index the component uses.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tallyra::engine {
class Database;
}

namespace tallyra::frame {

// Creates an empty system database at path. An existing file is refused (error 58, "File already
// exists") unless overwrite is true.
void create_system_database(const std::filesystem::path& path, bool overwrite = false);

// Brings a file written by an earlier version to the current schema: every text key sought by name
// gains its folded column, filled from the rows, and its index moves onto it. Rows whose names
// already collide under case folding are kept (the index stays non-unique for that table); the
// tables concerned are answered and reported through the message sink. A read-only file is left
// as it is and used with its old keys.
std::vector<std::string> upgrade_system_database(engine::Database& db);

// The schema's statements, for tools that show it.
const char* schema_sql();

}  // namespace tallyra::frame
