/*
 * Puts the system's calls for processes, files, clocks, locks and shared libraries behind plain
 * C++ types. Lookups that fail answer with an empty value, false or null, while taking a file lock
 * raises an error.
 */
#include "tallyra/os.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <utility>

namespace tallyra::os {

int32_t process_id() {
    return static_cast<int32_t>(::getpid());
}

std::filesystem::path module_path(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : p;
}

const void* library_anchor() noexcept {
    // Its address lies in the module this code is linked into, so module_path can find that
    // module's file from it.
    static const char anchor = 0;
    return &anchor;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

double timer_seconds() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    auto frac = std::chrono::duration<double>(now.time_since_epoch()).count();
    // Only the fraction of the second is kept, since the whole seconds come from the local time of
    // the same clock reading.
    frac -= std::floor(frac);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + frac;
}

Date today() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return make_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return make_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Device and inode together name the file, so two paths or links to one file give equal ids.
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool can_write(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

bool can_create_in(const std::filesystem::path& folder) {
    // Creating an entry needs both write and search permission on the folder; an empty path means
    // the current one.
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

FileLock::FileLock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The call waits until another holder lets go. On failure the descriptor is closed here,
    // because the destructor does not run for a constructor that throws.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        if (fd >= 0) ::close(fd);
        raise(err::InvalidCall, u"", u"Cannot lock " + text_of(path));
    }
    handle_ = fd;
}

FileLock::~FileLock() {
    ::close(static_cast<int>(handle_));  // closing releases the lock
}

void default_message_sink(TextView caption, TextView text) {
    std::string line = to_utf8(caption);
    if (!line.empty()) line += ": ";
    line += to_utf8(text);
    if (auto path = env("TALLYRA_MESSAGE_LOG")) {
        std::ofstream out(*path, std::ios::app);
        out << line << '\n';
        // A log that cannot be opened leaves the stream failed, and the line goes to standard
        // error instead.
        if (out) return;
    }
    std::cerr << line << std::endl;
}

void* load_library(const std::filesystem::path& path, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here and not at their first call.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        error = e ? e : "cannot load library";
    }
    return h;
}

void* library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

void unload_library(void* library) {
    ::dlclose(library);
}

bool library_loaded(const std::filesystem::path& path) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the probe does not load
    // it.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    ::dlclose(h);  // the reference the probe itself took
    return true;
}

}  // namespace tallyra::os
