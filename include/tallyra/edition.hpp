// The two editions of the component built from one set of sources: the current one (type library
// 5.0) and the compatibility edition (2.0), and the name each gives its system database file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tallyra {

enum class Edition { Current, Compat };

// The system database's file name in a home (the component's folder), per edition.
constexpr const char* database_file(Edition e) {
    return e == Edition::Compat ? "SysInfo.dat" : "RptSysInfo.mdb";
}

// A home whose system database lies elsewhere holds this file: one line, the server database's
// connection text (a postgresql:// URI or a keyword string, never a password) or the path of the
// file it moved to. One name for both editions: the setting belongs to the home, not to an
// edition's file.
constexpr const char* kServerDatabaseFile = "system-database.conf";

// Whether a system database's location names a server database rather than a file: a
// postgresql:// or postgres:// URI, or a keyword string ("host=... dbname=..."). CharT is char
// (UTF-8) or char16_t.
template <class CharT>
constexpr bool names_server_database(std::basic_string_view<CharT> location) {
    auto lower = [](CharT c) { return c >= 'A' && c <= 'Z' ? static_cast<CharT>(c - 'A' + 'a') : c; };
    auto starts = [&](std::string_view prefix) {
        if (location.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (lower(location[i]) != static_cast<CharT>(prefix[i])) return false;
        return true;
    };
    if (starts("postgresql://") || starts("postgres://")) return true;
    // A keyword string: "key=value" pairs whose first key is one of libpq's (blanks may stand around
    // "="); a file name such as "backup=1.mdb" has none before its "=".
    size_t i = 0;
    while (i < location.size() && (location[i] == ' ' || location[i] == '\t')) ++i;
    size_t start = i;
    while (i < location.size() && ((lower(location[i]) >= 'a' && lower(location[i]) <= 'z') || location[i] == '_'))
        ++i;
    size_t end = i;
    while (i < location.size() && (location[i] == ' ' || location[i] == '\t')) ++i;
    if (end == start || i >= location.size() || location[i] != CharT('=')) return false;
    constexpr std::string_view keywords[] = {
        "host", "hostaddr", "port", "dbname", "user", "password", "passfile", "channel_binding",
        "connect_timeout", "client_encoding", "options", "application_name", "fallback_application_name",
        "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout",
        "replication", "gssencmode", "sslmode", "requiressl", "sslcompression", "sslcert", "sslkey",
        "sslpassword", "sslrootcert", "sslcrl", "sslcrldir", "sslsni", "requirepeer", "ssl_min_protocol_version",
        "ssl_max_protocol_version", "krbsrvname", "gsslib", "service", "target_session_attrs"};
    for (std::string_view k : keywords) {
        if (k.size() != end - start) continue;
        bool same = true;
        for (size_t n = 0; n < k.size() && same; ++n) same = lower(location[start + n]) == static_cast<CharT>(k[n]);
        if (same) return true;
    }
    return false;
}

// The scramble key of the password store where TALLYRA_SCRAMBLE_KEY sets none: fifteen upper-case
// letters, the same for every row.
inline constexpr char kBuiltInScrambleKey[] = "TALLYRASCRAMBLE";
inline std::string scramble_key_setting() {
    const char* setting = std::getenv("TALLYRA_SCRAMBLE_KEY");
    return setting && *setting ? std::string(setting) : std::string(kBuiltInScrambleKey);
}

// The home's setting (kServerDatabaseFile), UTF-8: a server database's connection text, or the path
// of the file the system database moved to, a relative one taken from the home; empty when the
// home keeps its own file.
inline std::string database_setting(const std::filesystem::path& home) {
    std::string line;
    if (std::ifstream setting(home / kServerDatabaseFile); setting) std::getline(setting, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || names_server_database(std::string_view(line))) return line;
    std::filesystem::path file(std::u8string(line.begin(), line.end()));
    if (file.is_relative()) {
        std::u8string full = (home / file).lexically_normal().u8string();
        line.assign(full.begin(), full.end());
    }
    return line;
}

}  // namespace tallyra
