// The system database as the product ships it: every table, field and index the component uses.
#pragma once

#include <filesystem>

namespace tallyra::frame {

// Creates an empty system database at path. An existing file is refused (error 58, "File already
// exists") unless overwrite is true.
void create_system_database(const std::filesystem::path& path, bool overwrite = false);

// The schema's statements, for tools that show it.
const char* schema_sql();

}  // namespace tallyra::frame
