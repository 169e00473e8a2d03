#include "shared/home.hpp"

#if defined(_WIN32)
#include <time.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tallyra/activation.hpp"
#include "tallyra/os.hpp"

namespace tallyra::tools {

fs::path path_of(std::string_view utf8) {
    return os::path_of(from_utf8(utf8));
}
std::string utf8(const fs::path& p) {
    return os::utf8_of(p);
}

fs::path default_home() {
#if defined(_WIN32)
    return library_dir();
#else
    if (auto d = os::env("XDG_DATA_HOME")) return fs::path(*d) / "tallyra";
    if (auto h = os::env("HOME")) return fs::path(*h) / ".local" / "share" / "tallyra";
    // The last resort, when neither variable is set.
    return fs::path("/tmp") / "tallyra";
#endif
}

fs::path chosen_home() {
    // An empty TALLYRA_HOME counts as not set.
    if (auto h = os::env("TALLYRA_HOME"); h && !h->empty()) return path_of(*h);
    return default_home();
}

fs::path library_dir() {
    if (auto d = os::env("TALLYRA_LIB_DIR")) return path_of(*d);
    // An address inside the run-time library itself, not a stub of this module.
    return os::module_path(os::library_anchor()).parent_path();
}

#if defined(_WIN32)
constexpr const char* kLibraryPrefix = "";
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibraryPrefix = "lib";
constexpr const char* kLibrarySuffix = ".so";
#endif
namespace {
// Adds the platform's naming: "tallyra_host" becomes libtallyra_host.so on Linux and
// tallyra_host.dll on Windows.
fs::path library(const char* name) {
    return library_dir() / (std::string(kLibraryPrefix) + name + kLibrarySuffix);
}
}  // namespace

fs::path component_library(Edition e) {
    return library(e == Edition::Compat ? "tallyra_compat" : "tallyra");
}
fs::path host_library() {
    return library("tallyra_host");
}
fs::path workbook_library() {
    return library("tallyra_workbook");
}

std::vector<fs::path> server_libraries(Edition e) {
    Edition other = e == Edition::Compat ? Edition::Current : Edition::Compat;
    std::vector<fs::path> out{component_library(other), component_library(e), host_library()};
    // A Windows build made without the spreadsheet libraries has no workbook library.
    if (fs::exists(workbook_library())) out.push_back(workbook_library());
    return out;
}

void register_libraries(Edition e) {
    for (const fs::path& library : server_libraries(e)) register_server(library);
}

bool libraries_registered(Edition e) {
    std::vector<fs::path> all = server_libraries(e);
    // The chosen edition's classes first: the other edition shares their class ids, registered
    // beneath them, and only its classes of its own are its library's.
    std::rotate(all.begin(), all.begin() + 1, all.end());
    std::vector<Guid> seen;
    try {
        for (size_t i = 0; i < all.size(); ++i) {
            bool other_edition = i + 1 == all.size();
            fs::path library = fs::weakly_canonical(all[i]);
            for (const ClassInfo& c : load_type_library(all[i]).classes) {
                if (c.progid.empty()) continue;
                if (std::find(seen.begin(), seen.end(), c.clsid) != seen.end()) continue;
                seen.push_back(c.clsid);
                if (fs::weakly_canonical(server_library(c.clsid)) != library) return false;
                if (!other_edition && clsid_from_progid(c.progid) != c.clsid) return false;
            }
        }
    } catch (const AutomationError&) {
        return false;
    }
    return true;
}

#if defined(_WIN32)
void share_with_group(const fs::path&, const std::string&) {
    throw std::runtime_error("A home shared with a group is for Linux; on Windows the folder's own access list says who may write it");
}
#else
namespace {
// The default access list of a folder as the kernel keeps it (system.posix_acl_default): version 2,
// then (tag, permissions, id) little-endian, sorted by tag. Owner and group read and write (and
// enter folders); others nothing.
std::string default_acl() {
    struct Entry {
        uint16_t tag, perm;
    };
    const Entry entries[] = {{0x01, 7}, {0x04, 7}, {0x20, 0}};  // user::rwx group::rwx other::---
    std::string bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(0xffffffffu, 4);  // no particular user or group
    }
    return bytes;
}

[[noreturn]] void refused(const std::string& what, const fs::path& path) {
    throw std::runtime_error("Cannot " + what + " " + utf8(path) + ": " + std::strerror(errno));
}

gid_t group_id(const std::string& group) {
    const ::group* g = ::getgrnam(group.c_str());
    if (!g)
        throw std::runtime_error("There is no group " + group +
                                 " (the package makes it; else: groupadd --system " + group + ")");
    return g->gr_gid;
}
}  // namespace

void share_with_group(const fs::path& home, const std::string& group) {
    const gid_t gid = group_id(group);
    const std::string acl = default_acl();
    bool acl_taken = true;
    auto share = [&](const fs::path& p, bool folder) {
        if (::lchown(p.c_str(), static_cast<uid_t>(-1), gid) != 0) refused("give the group", p);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) refused("read", p);
        if (S_ISLNK(st.st_mode)) return;
        mode_t mode = (st.st_mode & 07700) | ((st.st_mode & S_IRWXU) >> 3);  // the group as the owner
        mode &= ~static_cast<mode_t>(S_IRWXO);
        if (folder) mode |= S_ISGID | S_IRWXG;
        else mode |= S_IRGRP | S_IWGRP;
        if (::chmod(p.c_str(), mode) != 0) refused("set the permissions of", p);
        if (folder && acl_taken &&
            ::setxattr(p.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
            if (errno != ENOTSUP && errno != EOPNOTSUPP) refused("set the default access list of", p);
            acl_taken = false;  // a file system without access lists: members need umask 002
        }
    };
    share(home, true);
    for (const auto& entry : fs::recursive_directory_iterator(home))
        share(entry.path(), entry.is_directory() && !entry.is_symlink());
    // Files the members make later are made here, empty, so that they are the group's to write:
    // the message log every writer appends to, and the reference host's report store (SQLite makes
    // a database 0644 whatever the access list says, and reads an empty file as an empty database).
    for (const char* name : {"messages.log", "CsReport.db"}) {
        fs::path file = home / name;
        if (fs::exists(file)) continue;
        std::ofstream(file).flush();
        share(file, false);
    }
}
#endif

std::string os_user() {
#if defined(_WIN32)
    if (auto u = os::env("USERNAME")) return *u;
#else
    // Asks the user database for the process's real user id first; an id without an entry there
    // falls through to USER, and then to a fixed name.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
#endif
    if (auto u = os::env("USER")) return *u;
    return "user";
}

void point_home_at(const fs::path& home, Edition e, const std::string& where) {
    fs::path setting = home / kServerDatabaseFile;
    if (!names_server_database(std::string_view(where)) &&
        fs::absolute(path_of(where)).lexically_normal() ==
            fs::absolute(home / database_file(e)).lexically_normal()) {
        fs::remove(setting);
        return;
    }
    // Written beside the old one and renamed over it, so that a failed write leaves the old one;
    // readable by its owner's group alone (a connection text names users and hosts), made so
    // before a byte is written.
    fs::path fresh = setting;
    fresh += ".new";
    fs::remove(fresh);
    {
        std::ofstream out(fresh);
        if (!out) throw std::runtime_error("Cannot write " + utf8(fresh));
        std::error_code ec;
        fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, ec);
        out << where << '\n';
        if (!out.flush()) throw std::runtime_error("Cannot write " + utf8(fresh));
    }
    fs::rename(fresh, setting);
}

std::string migrate_home(const fs::path& home, Edition e, std::string target, bool force) {
    // A connection text is the component's to read: it refuses one that holds a password.
    if (!names_server_database(std::string_view(target)))
        target = utf8(fs::absolute(path_of(target)).lexically_normal());
    install_server(component_library(e), true, (force ? u"copy over " : u"copy to ") + from_utf8(target));
    point_home_at(home, e, target);
    return target;
}

std::string import_into_home(const fs::path& home, Edition e, const fs::path& file,
                             const JetImportOptions& o) {
    fs::create_directories(home);
    std::string where = database_setting(home);
    if (where.empty()) where = utf8(home / database_file(e));
    std::u16string command = u"import " + from_utf8(where) + u"\t" + os::text_of(fs::absolute(file));
    if (o.force) command += u"\tforce";
    if (o.skip_unreadable_passwords) command += u"\tskip-unreadable-passwords";
    if (!o.code_page.empty()) command += u"\tcodepage=" + from_utf8(o.code_page);
    if (!o.scramble_key.empty()) command += u"\tkey=" + from_utf8(o.scramble_key);
    install_server(component_library(e), true, command);
    return where;
}

std::string prepare_home(const HomeSetup& setup) {
#if !defined(_WIN32)
    if (!setup.group.empty()) group_id(setup.group);  // refused before anything is made
#endif
    fs::create_directories(setup.home);
    fs::path setting = setup.home / kServerDatabaseFile;
    std::string where;
    if (!setup.database.empty()) {
        // The tables first: a home names the server only once its system database is there.
        try {
            install_server(component_library(setup.edition), true,
                           (setup.force ? u"replace " : u"create ") + from_utf8(setup.database));
        } catch (const AutomationError& e) {
            if (!(setup.keep && e.number() == 58)) throw;
        }
        point_home_at(setup.home, setup.edition, setup.database);
        where = setup.database;
    } else if (fs::exists(setting) && setup.keep && !setup.force) {
        // A home that names a server stays as it is (an installer's repair, a second run).
        where = database_setting(setup.home);
    } else {
        if (fs::exists(setting)) {
            if (!setup.force)
                throw std::runtime_error(utf8(setup.home) + " keeps its system database on a server (" +
                                         utf8(setting) +
                                         "); use --database, or --force to go back to a file");
            fs::remove(setting);
        }
        fs::path db = setup.home / database_file(setup.edition);
        bool exists = fs::exists(db);
        if (exists && !setup.force && !setup.keep)
            throw std::runtime_error(utf8(db) +
                                     " already exists; use --force to replace it with an empty one");
        if (!exists || setup.force) {
            // The component makes its own database (the compatibility edition's under the engine login).
            install_server(component_library(setup.edition), true,
                           (setup.force ? u"replace " : u"create ") + os::text_of(db));
        }
        where = utf8(db);
    }
    fs::path host = setup.home / "host.json";
    if (setup.force || !fs::exists(host)) {
        std::string user = setup.user.empty() ? os_user() : setup.user;
        nlohmann::json cfg = {{"user", user},
                              {"properties", "User=" + user + ";Language=" + setup.language},
                              {"language", setup.language},
                              {"users", {{user, {{"rights", {"All"}}, {"disabled", false}}}}}};
        // Written beside the old one and renamed over it, so a failed write leaves the old one.
        fs::path fresh = host;
        fresh += ".new";
        {
            std::ofstream out(fresh);
            out << cfg.dump(2) << '\n';
            if (!out.flush()) throw std::runtime_error("Cannot write " + utf8(fresh));
        }
        fs::rename(fresh, host);
    }
    // Where the machine's registrations already name these libraries (an installed package), the
    // user's registry is left alone, so that the package's own stay in charge of them.
    if (kHomeRegisters && !libraries_registered(setup.edition)) register_libraries(setup.edition);
    if (!setup.group.empty()) share_with_group(setup.home, setup.group);
    return where;
}

fs::path message_log() {
    return chosen_home() / "messages.log";
}

void record_messages() {
    os::set_message_sink([](TextView caption, TextView text) {
        std::string line = to_utf8(caption);
        if (!line.empty()) line += ": ";
        line += to_utf8(text);
        if (auto path = os::env("TALLYRA_MESSAGE_LOG")) {
            std::ofstream(path_of(*path), std::ios::app) << line << '\n';
        } else {
            std::cerr << line << std::endl;
        }
        std::error_code ec;
        if (!fs::is_directory(chosen_home(), ec)) return;
        std::ofstream log(message_log(), std::ios::app);
        char when[32];
        std::time_t t = std::time(nullptr);
        std::tm local{};
#if defined(_WIN32)
        localtime_s(&local, &t);
#else
        localtime_r(&t, &local);
#endif
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        log << nlohmann::json{{"time", when}, {"caption", to_utf8(caption)}, {"text", to_utf8(text)}}.dump()
            << '\n';
    });
}

}  // namespace tallyra::tools
