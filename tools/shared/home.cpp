#include "shared/home.hpp"

#if defined(_WIN32)
#include <time.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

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
    return fs::path("/tmp") / "tallyra";
#endif
}

fs::path chosen_home() {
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

std::string os_user() {
#if defined(_WIN32)
    if (auto u = os::env("USERNAME")) return *u;
#else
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
    if (kHomeRegisters) register_libraries(setup.edition);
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
