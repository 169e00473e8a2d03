#include "common.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <fstream>
#include <iostream>
#include <stdexcept>

#include "shared/home.hpp"
#include "shared/values.hpp"
#include "tallyra/os.hpp"
#include "tallyra/rights.hpp"

namespace tallyra::cli {

fs::path default_home() {
    return tools::default_home();
}

namespace {
bool g_compat = false;
tools::Edition edition() {
    return g_compat ? tools::Edition::Compat : tools::Edition::Current;
}
}  // namespace

void use_edition(const Options& o) {
    // The option wins over the environment variable, which wins over "current". The names are
    // matched exactly, and g_compat changes only after the check has passed.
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
    return tools::component_library(edition());
}
std::string database_file() {
    return tallyra::database_file(edition());
}
std::string current_database() {
    std::string where = database_setting(home_path());
    return where.empty() ? tools::utf8(home_path() / database_file()) : where;
}

std::string os_user() {
    return tools::os_user();
}

std::string registered_libraries(const std::string& separator) {
    std::vector<fs::path> all = tools::server_libraries(edition());
    // Index 1 is read without a test, so the list needs at least two entries; the loop then skips
    // that index to avoid naming it twice.
    std::string out = tools::utf8(all[1]) + " (owns the ProgIDs)";
    for (size_t i = 0; i < all.size(); ++i)
        if (i != 1) out += separator + tools::utf8(all[i]);
    return out;
}

void register_all() {
    tools::register_libraries(edition());
}

bool libraries_registered() {
    return tools::libraries_registered(edition());
}

std::string prepare_home(const std::string& user, const std::string& language, bool force, bool keep,
                         const std::string& database, const std::string& group) {
    // A workstation joining a shared server database finds its tables there and keeps them.
    return tools::prepare_home(
        {home_path(), edition(), user, language, force, keep || !database.empty(), database, group});
}

std::string migrate_home(const std::string& target, bool force) {
    return tools::migrate_home(home_path(), edition(), target, force);
}

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = tools::display_width(head[c]);
    // Widths exist per heading, so a row may be shorter than head but not longer.
    for (auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], tools::display_width(r[c]));
    auto line = [&](const std::vector<std::string>& r) {
        std::string s;
        for (size_t c = 0; c < r.size(); ++c) {
            s += r[c];
            // Pads to the column width plus a gap of two: in a column 7 wide, a text 4 wide gets 5
            // spaces. The last cell gets none, so lines have no padding at the end.
            if (c + 1 < r.size()) s += std::string(width[c] - tools::display_width(r[c]) + 2, ' ');
        }
        std::cout << s << '\n';
    };
    line(head);
    for (auto& r : rows) line(r);
}

void print_list(const Options& o, const nlohmann::json& out, const std::vector<std::string>& head,
                const std::vector<std::vector<std::string>>& rows, const std::string& none) {
    if (o.json)
        std::cout << out.dump(2) << '\n';
    else if (rows.empty())
        std::cout << none << '\n';
    else
        print_table(head, rows);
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
    return tools::message_log();
}

void use_home(const Options& o) {
    fs::path home = o.home.empty() ? tools::chosen_home() : tools::path_of(o.home);
    // The component reads it from the process's environment, as in every client.
#if defined(_WIN32)
    SetEnvironmentVariableW(L"TALLYRA_HOME", fs::absolute(home).c_str());
#else
    ::setenv("TALLYRA_HOME", fs::absolute(home).c_str(), 1);
#endif
    tools::record_messages();
}

fs::path home_path() {
    // Dereferences the variable directly, which requires that it is set.
    return tools::path_of(*os::env("TALLYRA_HOME"));
}

void report_done(const Options& o, const std::string& sentence, nlohmann::json details) {
    if (o.json) {
        // details is this function's own copy, so the caller's object does not gain the key.
        details["done"] = sentence;
        std::cout << details.dump(2) << '\n';
    } else {
        std::cout << sentence << '\n';
    }
}

}  // namespace tallyra::cli
