// Spreadsheet fixtures, written once per test process by make_xlsx.py with Debian's
// python3-openpyxl into a folder of their own, which goes when the process ends. Tests only read them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tallyra::test {

inline const std::filesystem::path& xlsx_fixtures() {
    struct Folder {
        std::filesystem::path path;
        pid_t owner = ::getpid();
        Folder() {
            path = std::filesystem::temp_directory_path() / ("tallyra-xlsx-" + std::to_string(::getpid()));
            std::string cmd = "/usr/bin/python3 '" TALLYRA_SOURCE_DIR "/tests/support/make_xlsx.py' '" + path.string() + "'";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot write the spreadsheet fixtures: " + cmd);
        }
        // A forked child that ends through exit() runs this too: only the process that wrote
        // the fixtures removes them, or tests after the child's would find them gone.
        ~Folder() {
            if (::getpid() != owner) return;
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace tallyra::test
