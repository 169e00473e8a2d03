// tallyra: set-up, administration and a generic late-bound caller for the Tallyra component. Each
// verb group declares its verbs as rows in a file of its own, verbs.cpp wires them, and this file
// parses the command line and reports failures.
#include <CLI/CLI.hpp>
#include <iostream>

#include "common.hpp"
#include "tallyra/error.hpp"

using namespace tallyra;
using namespace tallyra::cli;

int main(int argc, char** argv) {
    CLI::App app{"tallyra: set up, administer and call the Tallyra report-system component"};
    app.require_subcommand(1);
    app.fallthrough();
    Options o;
    app.add_option("--home", o.home,
                   "Component home (system database and host configuration). Default: $TALLYRA_HOME, or " +
                       default_home().string());
    app.add_flag("--json", o.json, "Print JSON for scripts instead of text for people");
    app.add_option("--edition", o.edition,
                   "current (libtallyra.so, RptSysInfo.mdb) or compat (libtallyra_compat.so, SysInfo.dat). "
                   "Default: $TALLYRA_EDITION, or current");

    VerbTable verbs(app);

    CLI11_PARSE(app, argc, argv);

    try {
        use_edition(o);
        return verbs.run_chosen(o);
    } catch (const AutomationError& e) {
        std::cerr << "tallyra: error " << e.number();
        if (!e.source().empty()) std::cerr << " (" << to_utf8(e.source()) << ")";
        std::cerr << ": " << to_utf8(e.description()) << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tallyra: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
