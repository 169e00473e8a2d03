// The few operating-system services the component uses. Nothing outside src/platform calls the
// operating system directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tallyra/api.hpp"
#include "tallyra/text.hpp"
#include "tallyra/variant.hpp"

namespace tallyra::os {

TALLYRA_API int32_t process_id();

// The file of the loaded library (or program) that holds the given address.
// A path from a text and back, every Unicode name kept: the native form is UTF-16 on Windows
// (where a path's narrow form is the ANSI code page, which cannot hold most names) and UTF-8 here.
TALLYRA_API std::filesystem::path path_of(TextView text);
TALLYRA_API Text text_of(const std::filesystem::path& p);
// The path in UTF-8, as SQLite takes file names on every system.
TALLYRA_API std::string utf8_of(const std::filesystem::path& p);

TALLYRA_API std::filesystem::path module_path(const void* address);

// An address inside the run-time library itself, for module_path: its folder holds the server
// libraries built and installed beside it.
TALLYRA_API const void* library_anchor() noexcept;

TALLYRA_API std::optional<std::string> env(const char* name);

// Seconds since midnight, local time, with fractions: what the system timer gives for seeding.
TALLYRA_API double timer_seconds();
// The local date of today, without time of day.
TALLYRA_API Date today();
// The local date and time of day, to the second.
TALLYRA_API Date now();

// The identity of a file (device and inode): a file replaced under the same name has another.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
TALLYRA_API std::optional<FileId> file_id(const std::filesystem::path& path);
// Whether this process may write the file, and create files beside it.
TALLYRA_API bool can_write(const std::filesystem::path& path);
TALLYRA_API bool can_create_in(const std::filesystem::path& folder);

// An exclusive lock on a file (made when missing) shared between processes; released when the
// object ends, or by the system when the process ends. Raises 5 naming the file when it cannot.
class TALLYRA_API FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    intptr_t handle_ = -1;
};

// Text lines that operators read (message boxes of an unattended component). The default sink
// appends to the file named by TALLYRA_MESSAGE_LOG, or writes to standard error.
using MessageSink = std::function<void(TextView caption, TextView text)>;
TALLYRA_API void post_message(TextView caption, TextView text);
// Installs a sink (an empty one restores the default) and answers the previous one.
TALLYRA_API MessageSink set_message_sink(MessageSink sink);
// Where messages go while no sink is installed; each platform has its own.
void default_message_sink(TextView caption, TextView text);

// Dynamic libraries. Handles stay loaded until unload_library.
TALLYRA_API void* load_library(const std::filesystem::path& path, std::string& error);
TALLYRA_API void* library_symbol(void* library, const char* name);
TALLYRA_API void unload_library(void* library);
// Whether the library is loaded in this process now (asking adds no reference of its own).
TALLYRA_API bool library_loaded(const std::filesystem::path& path);

}  // namespace tallyra::os
