// The registry's hives as files: what a hive holds, the file format, reading a hive again when
// its file changed, writing it whole (a temporary file renamed over the old one) and the file lock
// a read-modify-write holds. Internal to src/platform.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "tallyra/registry.hpp"

namespace tallyra::registry::store {

struct Value {
    Text name;
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;  // texts as UTF-8 without a terminating NUL
};

struct Key {
    Text path;                     // as first created
    std::map<Text, Value> values;  // by folded name
};

struct Stamp {
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtime_ns = -1;
    bool operator==(const Stamp&) const = default;
};

struct Hive {
    explicit Hive(const char* f, bool of_machine = false) : file(f), machine(of_machine) {}
    const char* file;
    bool machine;  // kept in the machine's folder, read-only here
    std::filesystem::path dir;  // the folder the keys were read from
    Stamp stamp;
    bool loaded = false;
    std::map<Text, Key> keys;  // by folded path; "" is the root
};

// The folder the hive's file is in: the user's registry, or the machine's.
std::filesystem::path hive_folder(const Hive& h);
// The hive's file in its folder.
std::filesystem::path hive_path(const Hive& h);
// Brings the hive up to date with its file. Answers an error code.
long refresh(Hive& h);
// Writes the hive to a temporary file and renames it over the old one, so that readers and a
// writer that dies half-way never see a partial store. Answers an error code.
long persist(Hive& h);

// Holds the hive's file lock across read-modify-write, so that two processes never lose each
// other's changes.
class FileLock {
  public:
    explicit FileLock(const Hive& h);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace tallyra::registry::store
