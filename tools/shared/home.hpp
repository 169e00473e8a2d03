// Where a client finds the component's libraries and its home, and how a home is prepared: what
// the command line and the Python module share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tallyra/edition.hpp"

namespace tallyra::tools {

namespace fs = std::filesystem;

using ::tallyra::Edition;

// A path from text in UTF-8 and back: the command line's and the Python module's texts are UTF-8,
// and on Windows a narrow path would be read in the local code page instead.
fs::path path_of(std::string_view utf8);
std::string utf8(const fs::path& p);

// $XDG_DATA_HOME/tallyra, else ~/.local/share/tallyra; on Windows the servers' folder, where the
// component itself looks when TALLYRA_HOME is not set.
fs::path default_home();
// The home a client uses: $TALLYRA_HOME, else the default home.
fs::path chosen_home();

// The folder of the server libraries: $TALLYRA_LIB_DIR, else the folder of the run-time library
// this process loaded (they are built and installed side by side).
fs::path library_dir();
fs::path component_library(Edition e);
fs::path host_library();
fs::path workbook_library();

// The server libraries a registration covers, in its order: the other edition, e (last of the two,
// so that it owns the ProgIDs they share), the reference host and the workbook library (on Windows:
// this bitness's servers beside the command line). A build without the workbook library leaves it out.
std::vector<fs::path> server_libraries(Edition e);
void register_libraries(Edition e);
// Whether the registry (the user's, or the machine's beneath it) already makes every class of these
// libraries from these very files, with e owning the ProgIDs.
bool libraries_registered(Edition e);
// The machine's shared home (init --system) and the group whose members may write it.
inline constexpr const char* kSystemHome = "/var/lib/tallyra";
inline constexpr const char* kSystemGroup = "tallyra";
// Gives the group the home and everything in it: group-owned, group-writable, new folders inheriting
// the group (set-group-ID), and a default access list so that files its members make later are
// group-writable whatever their umask. Throws with what failed (no such group, not permitted).
void share_with_group(const fs::path& home, const std::string& group);
// Whether preparing a home registers the libraries too: on Linux the registry is the user's own;
// on Windows the servers are registered once for the machine, with an administrator's rights (the
// installer, regsvr32, tallyra register), and a home is only data.
constexpr bool kHomeRegisters =
#if defined(_WIN32)
    false;
#else
    true;
#endif

struct HomeSetup {
    fs::path home;
    Edition edition = Edition::Current;
    std::string user;              // the host's logged-in user; empty: the OS user
    std::string language = "CHS";  // the login's language code
    bool force = false;            // replace an existing system database with an empty one
    bool keep = false;             // keep an existing system database rather than refuse it
    // A server database's connection text (a postgresql:// URI or a keyword string) to keep the
    // system database in instead of the home's file; it must not hold a password.
    std::string database;
    // A group to share the home with (share_with_group); empty: the home stays its owner's.
    std::string group;
};

// Creates the home folder, an empty system database of the edition (an existing one is replaced
// with force, kept with keep, else refused with a clear error), the reference host's configuration
// (kept when it exists, unless force) and registers the libraries where kHomeRegisters. With a server
// database, the home's setting names it (kServerDatabaseFile) and the tables are made there; a home that
// names a server goes back to its file only with force. Answers where the system database is: the file's path
// or the connection text.
std::string prepare_home(const HomeSetup& setup);

// Makes the home's system database the one at where (a file's path or a server database's
// connection text): the home's setting names it, or is removed when where is the home's own file.
void point_home_at(const fs::path& home, Edition e, const std::string& where);

// Copies the home's system database to target (a file's path or a server database's connection
// text without a password) in one transaction, then points the home at the copy; the database it
// was copied from stays as it was. An existing target is refused unless force. Answers the copy's
// location (a file's absolute path).
std::string migrate_home(const fs::path& home, Edition e, std::string target, bool force);

// What an import of a Jet system database takes besides the file.
struct JetImportOptions {
    bool force = false;                      // replace a system database that holds rows
    bool skip_unreadable_passwords = false;  // leave out passwords that do not read back
    std::string code_page;                   // of the file's text and its passwords; empty: the file's
    std::string scramble_key;                // the file's passwords' key; empty: the home's
};
// Makes the home's system database (its file, or the server database it names) from the Jet
// system database in file, in one transaction. Answers the database's location.
std::string import_into_home(const fs::path& home, Edition e, const fs::path& file,
                             const JetImportOptions& o);

std::string os_user();

// The home's message log: one JSON object per line ({"time", "caption", "text"}).
fs::path message_log();
// Makes what the component shows (messages, message boxes) appear on standard error (or in the
// file named by $TALLYRA_MESSAGE_LOG) and be kept in the chosen home's message log.
void record_messages();

}  // namespace tallyra::tools
