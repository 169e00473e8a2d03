// What the verbs of the tallyra command line share: where things are, the options every verb
// takes, and printing for people.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tallyra/variant.hpp"

namespace tallyra::cli {

namespace fs = std::filesystem;

struct Options {
    std::string home;
    bool json = false;
    std::string edition;  // "current" or "compat"; empty: $TALLYRA_EDITION, else current
};

// A verb group adds its subcommands and, for each, what runs when it was chosen.
using Verbs = std::vector<std::pair<CLI::App*, std::function<int()>>>;

void add_setup_verbs(CLI::App& app, const Options& o, Verbs& verbs);   // init, register, unregister
void add_call_verbs(CLI::App& app, const Options& o, Verbs& verbs);    // call, typelib
void add_status_verb(CLI::App& app, const Options& o, Verbs& verbs);   // status
void add_report_verbs(CLI::App& app, const Options& o, Verbs& verbs);  // reports ...
void add_target_verbs(CLI::App& app, const Options& o, Verbs& verbs);  // targets ...
void add_organisation_verbs(CLI::App& app, const Options& o, Verbs& verbs);  // companies, classes, conditions
void add_template_and_filed_verbs(CLI::App& app, const Options& o, Verbs& verbs);  // templates, filed
void add_server_verbs(CLI::App& app, const Options& o, Verbs& verbs);  // server ...
void add_message_verb(CLI::App& app, const Options& o, Verbs& verbs);  // messages

fs::path default_home();
// The edition the options choose; the component library and system database file are its own.
bool compat_edition();
fs::path component_library();
fs::path other_component_library();  // the other edition's library
std::string database_file();
fs::path host_library();
fs::path workbook_library();
std::string os_user();
// Registers both editions (the chosen one last, owning the ProgIDs), the host and the workbook library.
void register_all();
// Prepares the chosen home for the chosen edition (see tools::prepare_home); answers the database.
fs::path prepare_home(const std::string& user, const std::string& language, bool force);

// Makes the home the options name (or $TALLYRA_HOME, or the default) the process's TALLYRA_HOME,
// and records what the component shows (messages, message boxes) in the home's message log too.
void use_home(const Options& o);
// Chooses the edition the options name; an unknown name is refused.
void use_edition(const Options& o);
fs::path message_log();
fs::path home_path();

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows);
std::string u8(const Variant& v);
// The bits of a rights word by the names people read.
std::vector<std::string> right_names(int32_t word);
std::string joined(const std::vector<std::string>& v);
// What a verb that changes something did: the sentence for people, or with --json an object of
// the details with the sentence as "done".
void report_done(const Options& o, const std::string& sentence, nlohmann::json details = nlohmann::json::object());
// Refuses what the user asked for: main prints the text and exits with status 1.
[[noreturn]] inline void refuse(const std::string& what) {
    throw std::runtime_error(what);
}

}  // namespace tallyra::cli
