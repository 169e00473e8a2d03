// init, register and unregister: preparing a home and the registry.
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "shared/home.hpp"
#include "shared/values.hpp"
#include "tallyra/client.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// Supplies the verbs that prepare a home, move its system database and register server libraries.
// A row's action checks which options go together, turns them into plain values and calls the
// function that does the work. In cmd_init and cmd_migrate, use_home comes before home_path, so
// that the path reported is that of the home chosen. Both print either text or one JSON object,
// and their return value is the verb's result.
int cmd_init(Options o, bool force, bool keep, const std::string& user, const std::string& language,
             const std::string& database, const std::string& group) {
    // A group without a home means the machine's shared one: init --system alone arrives with
    // kSystemGroup and ends at kSystemHome, while a --home given is kept. o is a copy, so the
    // caller's options do not change.
    if (!group.empty() && o.home.empty()) o.home = tools::kSystemHome;
    use_home(o);
    fs::path home = home_path();
    // Asked before prepare_home, because the report below tells a registration that was there
    // already from one found afterwards. Where kHomeRegisters is false, libraries_registered is
    // not called and the report has no such line.
    bool registered_before = tools::kHomeRegisters && libraries_registered();
    std::string db = prepare_home(user, language, force, keep, database, group);
    // The JSON form says nothing of the registration, and gives group as null for a home that is
    // not shared, so its five keys stay the same.
    if (o.json) {
        std::cout << json{{"home", tools::utf8(home)},
                          {"database", db},
                          {"user", user},
                          {"edition", compat_edition() ? "compat" : "current"},
                          {"group", group.empty() ? json(nullptr) : json(group)}}
                         .dump(2)
                  << '\n';
    } else {
        std::cout << "Prepared " << tools::utf8(home) << "\n  system database  " << db
                  << "\n  host user        " << user << " (every right, language " << language << ")\n";
        if (tools::kHomeRegisters && registered_before)
            std::cout << "  registered       already (tallyra register renews it)\n";
        else if (tools::kHomeRegisters)
            std::cout << "  registered       " << registered_libraries("\n                   ") << '\n';
        if (!group.empty())
            std::cout << "  shared with      the group " << group
                      << " (its members may write it: TALLYRA_HOME=" << tools::utf8(home) << ")\n";
    }
    return 0;
}

// Returns 0 after a copy and 2 when migrate_home refuses the target in the one way that --force
// answers.
int cmd_migrate(const Options& o, const std::string& target, bool force) {
    use_home(o);
    fs::path home = home_path();
    // Has to be read before migrate_home: afterwards the home uses the copy, and the report would
    // name the target as its own source.
    std::string before = current_database();
    std::string after;
    try {
        after = migrate_home(target, force);
    } catch (const AutomationError& e) {
        // Error 58 alone gets the --force hint and status 2; an error with another number goes on
        // to the caller unchanged.
        if (e.number() != 58) throw;
        std::cerr << "tallyra: " << to_utf8(e.description())
                  << "\n  use --force to replace it with the copy\n";
        return 2;
    }
    if (o.json) {
        std::cout << json{{"home", tools::utf8(home)}, {"from", before}, {"database", after}}.dump(2) << '\n';
    } else {
        std::cout << "Copied the system database of " << tools::utf8(home) << "\n  from  " << before
                  << "\n  to    " << after
                  << "\nThe home now uses the copy; the database it was copied from is kept as it was.\n";
    }
    return 0;
}

}  // namespace

// A row holds group, name, help, arguments, ProgID and action, in that order. The empty group puts
// these verbs directly on the program. With the null ProgID, VerbTable::run_chosen neither selects
// a home nor creates an object, so an action that needs the home has to see to use_home itself.
std::vector<Verb> setup_verbs() {
    return {
        {"",
         "init",
         "Create an empty system database, configure the reference host and register the libraries",
         {arg("--force", "Replace an existing system database with an empty one").switch_(),
          arg("--keep",
              "Keep an existing system database instead of refusing it (an installer run again, a second "
              "workstation)")
              .switch_()
              .not_with("--force"),
          arg("--user", "The host's logged-in user (default: the current OS user)"),
          arg("--language", "The login's language code (default: CHS)"),
          arg("--database",
              "Keep the system database in this PostgreSQL database (a postgresql:// URI or keyword string, "
              "without a password) instead of the home's file"),
          arg("--system",
              std::string("Prepare the machine's shared home (") + tools::kSystemHome +
                  " unless --home names another), which the members of the group --group may write")
              .switch_(),
          arg("--group", std::string("With --system: the group to share the home with (default: ") +
                             tools::kSystemGroup + ")")},
         nullptr,
         [](Call& c) {
             // Without this check a --group given alone would be ignored in silence, since the
             // call below passes an empty group unless --system is set.
             if (c.args.given("group") && !c.args.flag("system"))
                 throw std::runtime_error("--group goes with --system");
             // An init with no options passes the OS user, CHS, an empty database and an empty
             // group, which cmd_init takes as a home that is not shared.
             return cmd_init(c.options, c.args.flag("force"), c.args.flag("keep"),
                             c.args.text("user", os_user()), c.args.text("language", "CHS"),
                             c.args.text("database", ""),
                             c.args.flag("system") ? c.args.text("group", tools::kSystemGroup) : "");
         }},
        {"",
         "migrate",
         "Copy the home's system database to a PostgreSQL database or a file in one transaction, check every "
         "table's rows, and make the home use the copy; or bring a Jet system database (--from) into the "
         "home",
         {arg("--to",
              "Where to: a postgresql:// URI or keyword string (without a password) naming an empty "
              "database, "
              "or a file"),
          arg("--from",
              "A Jet system database (RptSysInfo.mdb, SysInfo.dat) to import into the home's system "
              "database, "
              "file or server")
              .not_with("--to"),
          arg("--force", "Replace a system database that is there already (that holds rows, for --from)")
              .switch_(),
          arg("--check",
              "With --from: read the whole file and report what an import would meet, writing nothing")
              .switch_(),
          arg("--codepage",
              "With --from: the code page of a Jet 3 file's text and of the passwords' text (default: the "
              "file's, and TALLYRA_ANSI_CODEPAGE)"),
          arg("--scramble-key",
              "With --from: the 15 letters the file's passwords were scrambled with (default: the home's "
              "own, "
              "TALLYRA_SCRAMBLE_KEY)"),
          arg("--skip-unreadable-passwords",
              "With --from: leave out passwords that do not read back instead of stopping, naming their "
              "owners")
              .switch_(),
          arg("--verify-password",
              "With --from --check: ask for this report's manager password (not echoed) and say whether the "
              "key "
              "reads it back")},
         nullptr,
         [](Call& c) {
             // An import takes over the whole verb. The parser has already refused --to beside
             // --from, as the row declares them not_with each other.
             if (c.args.given("from"))
                 return cmd_migrate_from(c.options, tools::path_of(c.args.text("from")), c.args.flag("check"),
                                         c.args.flag("force"), c.args.flag("skip-unreadable-passwords"),
                                         c.args.text("codepage", ""), c.args.text("scramble-key", ""),
                                         c.args.text("verify-password", ""));
             if (!c.args.given("to")) throw std::runtime_error("migrate needs --to or --from");
             // Reached only without --from, so an option of the import is refused rather than
             // ignored: migrate --to x --check stops with "--check goes with --from". --force is
             // not in the list because both directions use it.
             for (const char* only :
                  {"check", "codepage", "scramble-key", "skip-unreadable-passwords", "verify-password"})
                 if (c.args.given(only))
                     throw std::runtime_error(std::string("--") + only + " goes with --from");
             return cmd_migrate(c.options, c.args.text("to"), c.args.flag("force"));
         }},
        {"",
         "register",
         "Register a server library; without one, both editions (--edition's owning the ProgIDs), the host "
         "and the "
         "workbook library",
         {arg("library", "Path of the server library").optional()},
         nullptr,
         [](Call& c) {
             if (!c.args.given("library")) {
                 register_all();
                 std::cout << "Registered " << registered_libraries(", ") << '\n';
                 return 0;
             }
             // Made absolute against the current directory, so that the path handed to
             // register_server does not depend on where a later program starts.
             fs::path library = fs::absolute(tools::path_of(c.args.text("library")));
             register_server(library);
             std::cout << "Registered " << tools::utf8(library) << '\n';
             return 0;
         }},
        {"",
         "unregister",
         "Remove a server library's registration",
         {arg("library", "Path of the server library")},
         nullptr,
         [](Call& c) {
             // Resolved as register does, so the same relative path from the same directory names
             // the same library. fs::absolute does not need the file to exist, so this step also
             // works for a library already deleted.
             fs::path library = fs::absolute(tools::path_of(c.args.text("library")));
             unregister_server(library);
             std::cout << "Unregistered " << tools::utf8(library) << '\n';
             return 0;
         }},
    };
}

}  // namespace tallyra::cli
