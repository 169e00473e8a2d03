// The two editions of the component built from one set of sources: the current one (type library
// 5.0) and the compatibility edition (2.0), and the name each gives its system database file.
#pragma once

namespace tallyra {

enum class Edition { Current, Compat };

// The system database's file name in a home (the component's folder), per edition.
constexpr const char* database_file(Edition e) {
    return e == Edition::Compat ? "SysInfo.dat" : "RptSysInfo.mdb";
}

// A home whose system database lies on a database server instead holds this file: one line, the
// server database's connection text (a postgresql:// URI or a keyword string), never a password.
// One name for both editions: a server database belongs to the home, not to an edition's file.
constexpr const char* kServerDatabaseFile = "system-database.conf";

}  // namespace tallyra
