// A private folder for one test, with the registry pointed into it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tallyra::test {

// A file's bytes; none when it cannot be read.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tallyra-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Points TALLYRA_REGISTRY (and TALLYRA_HOME) at a fresh folder for the lifetime of the object.
class ScopedRegistry {
  public:
    ScopedRegistry() {
        ::setenv("TALLYRA_REGISTRY", (dir_.path() / "registry").c_str(), 1);
        // The machine's registrations too are the test's own: none of an installed package reaches it.
        ::setenv("TALLYRA_MACHINE_REGISTRY", (dir_.path() / "machine-registry").c_str(), 1);
        ::setenv("TALLYRA_HOME", (dir_.path() / "home").c_str(), 1);
        std::filesystem::create_directories(dir_.path() / "home");
    }
    ~ScopedRegistry() {
        ::unsetenv("TALLYRA_REGISTRY");
        ::unsetenv("TALLYRA_MACHINE_REGISTRY");
        ::unsetenv("TALLYRA_HOME");
    }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path machine() const { return dir_.path() / "machine-registry"; }

  private:
    TempDir dir_;
};

}  // namespace tallyra::test
