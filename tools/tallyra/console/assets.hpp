// The console's pages, scripts and styles, built into the binary from console/assets.
#pragma once

#include <span>
#include <string_view>

namespace tallyra::cli::console {

struct Asset {
    const char* path;  // as requested: "/app.js"
    const char* type;  // its Content-Type
    std::string_view data;
};
std::span<const Asset> assets();
// The asset at path; one that is not there is a fault of the build.
const Asset& asset(std::string_view path);

}  // namespace tallyra::cli::console
