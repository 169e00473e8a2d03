// The operating-system services of the run time, over the Windows API.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "tallyra/os.hpp"

namespace tallyra::os {

// Answers the run time's questions about its process, modules, environment, clock and files with
// direct Windows calls, keeping no state between them. Lookups that fail come back as an empty
// path, nullopt, false or a null pointer, while FileLock raises, because a constructor has no
// result to return. A FileLock holds its file handle for its whole life, and that handle is the
// lock.
int32_t process_id() {
    return static_cast<int32_t>(GetCurrentProcessId());
}

std::filesystem::path module_path(const void* address) {
    HMODULE module = nullptr;
    // The address flag makes the second argument a location inside a module instead of a name. The
    // reference count is left alone, so there is nothing to free afterwards.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        // A result that fills the whole buffer means the path was cut off, so the buffer doubles
        // (260, 520, 1040) until the length is strictly smaller.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

const void* library_anchor() noexcept {
    // Only the address matters: it lies inside the module this code is linked into, which is what
    // module_path needs to find that module's file.
    static const char anchor = 0;
    return &anchor;
}

std::optional<std::string> env(const char* name) {
    std::wstring wname(name, name + std::strlen(name));
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // The size query counts the terminating NUL, so 0 means unset and 1 means set but empty; both
    // are reported as no value. The second call returns the length without the NUL, which trims
    // the buffer.
    if (n <= 1) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return to_utf8(Text(value.begin(), value.end()));
}

double timer_seconds() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    // Seconds since local midnight: 01:02:03.500 gives 3600 + 120 + 3 + 0.5 = 3723.5. The value
    // starts again from 0 each midnight.
    return t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0;
}

Date today() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return make_date(t.wYear, t.wMonth, t.wDay);
}

Date now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return make_date(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    // Access 0 is enough to query attributes, full sharing keeps other users of the file
    // undisturbed, and backup semantics lets a folder be opened as well.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool can_write(const std::filesystem::path& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_READONLY);
}

bool can_create_in(const std::filesystem::path& folder) {
    // An empty folder, as a bare file name has for its parent, stands for the current directory.
    DWORD attrs = GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

FileLock::FileLock(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    // Locks one byte at offset 0, which works even on a newly created empty file. Without the
    // fail-immediately flag the call waits for the present holder; the sharing mode above lets
    // that second opener get as far as waiting.
    if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        raise(err::InvalidCall, u"", u"Cannot lock " + from_utf8(path.string()));
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

FileLock::~FileLock() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

// A component loaded into a client has no console of its own to write to: its lines go to the
// file named by TALLYRA_MESSAGE_LOG, or to tallyra-messages.log in the temporary folder.
void default_message_sink(TextView caption, TextView text) {
    std::string line = to_utf8(caption);
    if (!line.empty()) line += ": ";
    line += to_utf8(text);
    std::filesystem::path file;
    if (auto path = env("TALLYRA_MESSAGE_LOG")) {
        file = std::filesystem::path(from_utf8(*path));
    } else {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        file = std::filesystem::path(std::wstring(temp, n)) / L"tallyra-messages.log";
    }
    // Binary mode keeps the explicit CR LF as written; text mode would expand its LF to a second
    // CR LF pair.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line << "\r\n";
}

void* load_library(const std::filesystem::path& path, std::string& error) {
    // The altered search path looks for the library's own dependencies beginning in its folder,
    // not the client program's. It needs an absolute path.
    HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) error = "cannot load library (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(h);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

bool library_loaded(const std::filesystem::path& path) {
    HMODULE h = nullptr;
    // Takes no reference, so the answer does not keep the library loaded.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &h) && h;
}

}  // namespace tallyra::os
