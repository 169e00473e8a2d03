// The system database as the product ships it: every table, field and index the component uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tallyra/text.hpp"

namespace tallyra::engine {
class Database;
}

namespace tallyra::frame {

// The engine user and password that open a system database of the compatibility edition:
// TALLYRA_ENGINE_USER and TALLYRA_ENGINE_PASSWORD, else the built-in pair (11 and 14 lower-case
// letters).
struct EngineLogin {
    std::string user, password;
};
EngineLogin engine_login();

// A salted check value of a secret, "v2:<rounds>:<salt>:<PBKDF2-HMAC-SHA-256 of secret>": a file can
// keep it to tell the secret again without holding anything that gives it away, and slow to make,
// so that whoever reads it cannot try secrets at speed (check_value.cpp).
// rounds less than the default are for secrets of high entropy only.
std::string salted_check(const std::string& salt, const std::string& secret, uint32_t rounds = 100000);
// The check value of a login under a fresh salt, as a system database keeps it.
std::string engine_login_check(const EngineLogin& login);
// Whether stored is the check value of secret under its own salt (also an older file's "v1:" value).
bool check_matches(const std::string& stored, const std::string& secret);

// What fills a new system database: called with it open, inside the transaction that makes it, so
// that the database is put in place whole or not at all.
using Fill = std::function<void(engine::Database&)>;

// Creates an empty system database at path. An existing file is refused (error 58, "File already
// exists") unless overwrite is true. With a login the file is secured by it, as the compatibility
// edition's system database is: it keeps the login's check value, never the password.
void create_system_database(const std::filesystem::path& path, bool overwrite = false,
                            const EngineLogin* login = nullptr, const Fill& fill = {});

// Creates the system database's tables in an empty PostgreSQL database (in the schema the
// connection's search path names first) from a connection text. Existing tables are refused (error
// 58) unless replace is true, when the system database's tables there are dropped first. With a
// login the database is secured by it as a file would be. All of it is one transaction.
void create_server_database(const std::string& connection, bool replace, const EngineLogin* login = nullptr,
                            const Fill& fill = {});

// Copies the system database from into a new one at target (a file's path or a server database's
// connection text), in one transaction: every row of every table as it is stored (passwords stay
// scrambled, automatic numbers keep their values, rows keep their order), the highest automatic
// number each table has handed out, and the settings (the compatibility edition's login check
// among them). The row counts of both are compared before the copy is committed. An existing
// target is refused (58) unless replace is true; target must not be from itself.
void copy_system_database(engine::Database& from, TextView target, bool replace);

// A system database that a Jet file keeps, as an import reads it.
struct JetImport {
    std::filesystem::path file;
    std::string code_page;  // of Jet 3 text and of the passwords' text; empty for the file's and the ANSI one
    std::string key;        // the scramble key its passwords were stored with; empty for ours
    bool force = false;     // replace a target that holds rows
    bool skip_unreadable_passwords = false;
};
// Makes the system database at target (a file's path or a connection text) from the Jet file's
// tables, in one transaction, as copy_system_database does from one of ours; passwords are read
// back with in.key and stored again with ours. A target that holds rows is refused (58) unless
// in.force; a file that is not a Jet system database is refused with 3343, saying what is wrong
// and where; a password that does not read back stops the import (1005) unless it is to be left
// out (it is then replaced by a random one, its owner staying locked until a new one is set).
// Nothing is kept of a failed import.
void import_jet_database(const JetImport& in, TextView target);

// Brings a file written by an earlier version to the current schema: every text key sought by name
// gains its folded column, filled from the rows, and its index moves onto it. Rows whose names
// already collide under case folding are kept (the index stays non-unique for that table); the
// tables concerned are answered and reported through the message sink. A read-only file is left
// as it is and used with its old keys. A server database is always made current: nothing to do.
std::vector<std::string> upgrade_system_database(engine::Database& db);
// The same for a system database on a server (server_schema.cpp), whose schema's version the
// setting kServerSchemaSetting keeps.
void upgrade_server_database(engine::Database& db);
inline constexpr const char* kServerSchemaSetting = "ServerSchema";
// The setting that names the Unicode version the database's folded keys were made with
// (unicode_version()). A file folded with another is folded again when it is opened for writing;
// a server database is not written by a workstation whose folding differs from its own.
inline constexpr const char* kFoldVersionSetting = "FoldVersion";

// The schema's statements, for tools that show it.
const char* schema_sql();

}  // namespace tallyra::frame
