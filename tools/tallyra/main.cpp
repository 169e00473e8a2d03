// tallyra: set-up, administration and a generic late-bound caller for the Tallyra component. Each
// verb group declares its verbs as rows in a file of its own, verbs.cpp wires them, and this file
// parses the command line and reports failures.
#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "shared/home.hpp"
#include "tallyra/error.hpp"

using namespace tallyra;
using namespace tallyra::cli;

#if defined(_WIN32)
namespace {
// The command line in UTF-8, as the verbs read every text: the local code page would lose
// whatever it cannot spell (a folder's Chinese name under a Western code page).
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int n = 0;
    if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i) out.push_back(to_utf8(TextView(reinterpret_cast<const char16_t*>(w[i]))));
        LocalFree(w);
    }
    return out;
}
}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    std::vector<std::string> args = utf8_arguments();
    std::vector<char*> arg_pointers;
    for (auto& a : args) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    if (!args.empty()) {
        argc = static_cast<int>(args.size());
        argv = arg_pointers.data();
    }
    SetConsoleOutputCP(CP_UTF8);
    // The classes are created and called through the system's automation run time.
    if (FAILED(OleInitialize(nullptr))) {
        std::cerr << "tallyra: the system's automation run time cannot be started\n";
        return 1;
    }
#endif
    CLI::App app{"tallyra: set up, administer and call the Tallyra report-system component"};
    app.require_subcommand(1);
    app.fallthrough();
    // "/s.xls" is a report's path, not a Windows-style option.
    app.allow_windows_style_options(false);
    Options o;
    app.add_option("--home", o.home,
                   "Component home (system database and host configuration). Default: $TALLYRA_HOME, or " +
                       tools::utf8(default_home()));
    app.add_flag("--json", o.json, "Print JSON for scripts instead of text for people");
    app.add_option("--edition", o.edition,
                   "current (libtallyra.so, RptSysInfo.mdb) or compat (libtallyra_compat.so, SysInfo.dat). "
                   "Default: $TALLYRA_EDITION, or current");

    app.set_version_flag("--version", "tallyra " TALLYRA_VERSION);

    VerbTable verbs(app);

    // Not options of the parser's, so that they list nothing of their own: what the build writes
    // into the package (scripts/package.sh).
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        if (a == "--bash-completion") write_bash_completion(app, std::cout);
        else if (a == "--verb-manual") write_verb_manual(app, std::cout);
        else continue;
        return 0;
    }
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
