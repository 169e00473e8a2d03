// The two editions of the component built from one set of sources: the current one (type library
// 5.0) and the compatibility edition (2.0), and the name each gives its system database file.
#pragma once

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
    // A keyword string: "key=value" pairs; a file name holding "=" has no blank-separated key before it.
    size_t eq = location.find(CharT('='));
    if (eq == std::basic_string_view<CharT>::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i) {
        CharT c = lower(location[i]);
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

}  // namespace tallyra
