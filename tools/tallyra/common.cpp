#include "common.hpp"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "frame/edition.hpp"

#include "platform/os.hpp"
#include "tallyra/rights.hpp"
#include "values.hpp"

namespace tallyra::cli {

fs::path default_home() {
    if (auto d = os::env("XDG_DATA_HOME")) return fs::path(*d) / "tallyra";
    if (auto h = os::env("HOME")) return fs::path(*h) / ".local" / "share" / "tallyra";
    return fs::path("/tmp") / "tallyra";
}

static fs::path library_dir() {
    if (auto d = os::env("TALLYRA_LIB_DIR")) return *d;
    return os::module_path(reinterpret_cast<const void*>(&default_home)).parent_path().parent_path() / "lib";
}

namespace {
bool g_compat = false;
}

void use_edition(const Options& o) {
    std::string e = o.edition;
    if (e.empty()) e = os::env("TALLYRA_EDITION").value_or("current");
    if (e != "current" && e != "compat")
        throw std::runtime_error("An edition is current or compat, not " + e);
    g_compat = e == "compat";
}

bool compat_edition() {
    return g_compat;
}

fs::path component_library() {
    return library_dir() / (g_compat ? "libtallyra_compat.so" : "libtallyra.so");
}
fs::path other_component_library() {
    return library_dir() / (g_compat ? "libtallyra.so" : "libtallyra_compat.so");
}
std::string database_file() {
    return frame::database_file(g_compat ? frame::Edition::Compat : frame::Edition::Current);
}
fs::path host_library() {
    return library_dir() / "libtallyra_host.so";
}
fs::path workbook_library() {
    return library_dir() / "libtallyra_workbook.so";
}

std::string os_user() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    if (auto u = os::env("USER")) return *u;
    return "user";
}

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = cli::display_width(head[c]);
    for (auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], cli::display_width(r[c]));
    auto line = [&](const std::vector<std::string>& r) {
        std::string s;
        for (size_t c = 0; c < r.size(); ++c) {
            s += r[c];
            if (c + 1 < r.size()) s += std::string(width[c] - cli::display_width(r[c]) + 2, ' ');
        }
        std::cout << s << '\n';
    };
    line(head);
    for (auto& r : rows) line(r);
}

std::string u8(const Variant& v) {
    return v.is_null() ? "" : to_utf8(to_text(v));
}

// The bits of a rights word by the names people read; rptOpenAllRpt is the host's to grant, so a
// word's own bit of that value is not shown.
std::vector<std::string> right_names(int32_t word) {
    std::vector<std::string> out;
    for (const auto& bit : rights::kReportBits) {
        if (bit.value == rights::rptOpenAllRpt || !(word & bit.value)) continue;
        out.push_back(bit.value == rights::rptOpenRpt ? "OpenReport" : bit.name);
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s.empty() ? "-" : s;
}

fs::path message_log() {
    return home_path() / "messages.log";
}

void use_home(const Options& o) {
    fs::path home = o.home.empty()
                        ? (os::env("TALLYRA_HOME") ? fs::path(*os::env("TALLYRA_HOME")) : default_home())
                        : fs::path(o.home);
    ::setenv("TALLYRA_HOME", fs::absolute(home).c_str(), 1);
    // Shown as before (standard error, or $TALLYRA_MESSAGE_LOG), and kept in the home for
    // `tallyra messages`: one JSON object per line.
    os::set_message_sink([](TextView caption, TextView text) {
        std::string line = to_utf8(caption);
        if (!line.empty()) line += ": ";
        line += to_utf8(text);
        if (auto path = os::env("TALLYRA_MESSAGE_LOG")) {
            std::ofstream(*path, std::ios::app) << line << '\n';
        } else {
            std::cerr << line << std::endl;
        }
        std::error_code ec;
        if (!fs::is_directory(home_path(), ec)) return;
        std::ofstream log(message_log(), std::ios::app);
        char when[32];
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        log << nlohmann::json{{"time", when}, {"caption", to_utf8(caption)}, {"text", to_utf8(text)}}.dump() << '\n';
    });
}

fs::path home_path() {
    return *os::env("TALLYRA_HOME");
}

void report_done(const Options& o, const std::string& sentence, nlohmann::json details) {
    if (o.json) {
        details["done"] = sentence;
        std::cout << details.dump(2) << '\n';
    } else {
        std::cout << sentence << '\n';
    }
}

}  // namespace tallyra::cli
