// init, register and unregister: preparing a home and the registry.
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "tallyra/client.hpp"
#include "shared/values.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

int cmd_init(const Options& o, bool force, const std::string& user, const std::string& language) {
    use_home(o);
    fs::path home = home_path();
    fs::path db = prepare_home(user, language, force);
    if (o.json) {
        std::cout << json{{"home", home.string()},
                          {"database", db.string()},
                          {"user", user},
                          {"edition", compat_edition() ? "compat" : "current"}}
                         .dump(2)
                  << '\n';
    } else {
        std::cout << "Prepared " << home.string() << "\n  system database  " << db.string()
                  << "\n  host user        " << user << " (every right, language " << language
                  << ")\n  registered       " << component_library().string() << " (owns the ProgIDs)\n                   "
                  << other_component_library().string() << "\n                   "
                  << host_library().string() << "\n                   " << workbook_library().string() << '\n';
    }
    return 0;
}

}  // namespace

void add_setup_verbs(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        bool force = false;
        std::string user = os_user(), language = "CHS", library;
    };
    auto st = std::make_shared<State>();
    auto* init = app.add_subcommand(
        "init", "Create an empty system database, configure the reference host and register the libraries");
    init->add_flag("--force", st->force, "Replace an existing system database with an empty one");
    init->add_option("--user", st->user, "The host's logged-in user (default: the current OS user)");
    init->add_option("--language", st->language, "The login's language code (default: CHS)");
    verbs.emplace_back(init, [&o, st] { return cmd_init(o, st->force, st->user, st->language); });

    auto* reg = app.add_subcommand(
        "register", "Register a server library; without one, both editions (--edition's owning the ProgIDs), the "
                    "host and the workbook library");
    reg->add_option("library", st->library, "Path of the server library");
    verbs.emplace_back(reg, [st] {
        if (st->library.empty()) {
            register_all();
            std::cout << "Registered " << component_library().string() << " (owns the ProgIDs), "
                      << other_component_library().string() << ", " << host_library().string() << ", "
                      << workbook_library().string() << '\n';
            return 0;
        }
        register_server(fs::absolute(st->library));
        std::cout << "Registered " << fs::absolute(st->library).string() << '\n';
        return 0;
    });
    auto* unreg = app.add_subcommand("unregister", "Remove a server library's registration");
    unreg->add_option("library", st->library, "Path of the server library")->required();
    verbs.emplace_back(unreg, [st] {
        unregister_server(fs::absolute(st->library));
        std::cout << "Unregistered " << fs::absolute(st->library).string() << '\n';
        return 0;
    });
}

}  // namespace tallyra::cli
