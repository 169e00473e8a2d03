// What the verbs of the tallyra command line share: where things are, the options every verb
// takes, and printing for people.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tallyra/client.hpp"
#include "tallyra/variant.hpp"

namespace tallyra::cli {

namespace fs = std::filesystem;

struct Options {
    std::string home;
    bool json = false;
    std::string edition;  // "current" or "compat"; empty: $TALLYRA_EDITION, else current
};

// ---- verbs as data -------------------------------------------------------------------------------
// Each verb is declared as a row: its group (empty for a verb of its own), name, help, arguments,
// the class it works on and what it does. verbs.cpp wires every row into the parser in one place.

// One argument of a verb: a positional one ("name") or an option ("--owner"). Positional
// arguments are required unless optional(), options are optional unless required().
struct Arg {
    enum class Type { Text, Number, Short, Count, Boolean, ExistingFile };
    std::string name, help;  // name as written: "name" or "--owner"
    Type type = Type::Text;
    bool required = false, flag = false, many = false;
    char delimiter = 0;
    std::vector<int> among;  // the numbers allowed, when only some are
    std::string excludes;    // an option that may not be given with this one

    Arg&& optional() && { return required = false, std::move(*this); }
    Arg&& mandatory() && { return required = true, std::move(*this); }
    Arg&& number() && { return type = Type::Number, std::move(*this); }
    Arg&& short_number() && { return type = Type::Short, std::move(*this); }
    Arg&& count() && { return type = Type::Count, std::move(*this); }
    Arg&& boolean() && { return type = Type::Boolean, std::move(*this); }
    Arg&& existing_file() && { return type = Type::ExistingFile, std::move(*this); }
    Arg&& switch_() && { return flag = true, std::move(*this); }
    // Every remaining positional word, or an option that may be given again (each value kept).
    Arg&& list(char split_at = 0) && { return many = true, delimiter = split_at, std::move(*this); }
    Arg&& one_of(std::vector<int> numbers) && { return among = std::move(numbers), std::move(*this); }
    Arg&& not_with(std::string option) && { return excludes = std::move(option), std::move(*this); }
};
Arg arg(std::string name, std::string help);

// What a verb was given, by argument name without its dashes ("owner", "manager-password").
class Args {
  public:
    bool given(std::string_view key) const;
    // The text given, or fallback when the argument was not given.
    std::string text(std::string_view key, std::string fallback = {}) const;
    std::optional<std::string> maybe_text(std::string_view key) const;
    int32_t number(std::string_view key, int32_t fallback = 0) const;
    std::optional<int32_t> maybe_number(std::string_view key) const;
    size_t count(std::string_view key, size_t fallback) const;
    std::optional<bool> maybe_boolean(std::string_view key) const;
    bool flag(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    const std::vector<int32_t>& numbers(std::string_view key) const;

    // Adds the argument to the verb's command; its value is kept here.
    void add(CLI::App& command, const Arg& a);
    // Makes a's option and the one it names exclude each other (both added).
    void exclude(const Arg& a);

  private:
    // Each argument parsed into storage of its type, so that the parser checks and describes it.
    struct Value {
        CLI::Option* option = nullptr;
        Arg::Type type = Arg::Type::Text;
        std::string text;
        std::vector<std::string> texts;
        int32_t number = 0;
        int16_t short_number = 0;
        size_t count = 0;
        bool boolean = false;
        std::vector<int32_t> numbers;
        bool on = false;
    };
    const Value& at(std::string_view key) const;
    std::map<std::string, Value, std::less<>> values_;
};

// What a verb's action gets: its arguments, the global options and, for a verb that names a class,
// an object of it created in the chosen home.
struct Call {
    const Args& args;
    const Options& options;
    Object object;
};

struct Verb {
    std::string group, name, help;
    std::vector<Arg> args;
    const char16_t* progid = nullptr;  // the class the verb works on, if any
    std::function<int(Call&)> run;
};

// The rows, one function per verb group, in the order the help lists them.
std::vector<Verb> setup_verbs();      // init, register, unregister
std::vector<Verb> call_verbs();       // call, typelib
std::vector<Verb> status_verbs();     // status
std::vector<Verb> report_verbs();     // reports ...
std::vector<Verb> company_verbs();    // companies ...
std::vector<Verb> class_verbs();      // classes ...
std::vector<Verb> condition_verbs();  // conditions ...
std::vector<Verb> target_verbs();     // targets ...
std::vector<Verb> template_verbs();   // templates ...
std::vector<Verb> filed_verbs();      // filed ...
std::vector<Verb> server_verbs();     // server ...
std::vector<Verb> message_verbs();    // messages
std::vector<Verb> serve_verbs();      // serve (none where the console is not built)

// Wires every verb into app; answers the action of the verb the parsed command line chose.
class VerbTable {
  public:
    explicit VerbTable(CLI::App& app);
    // Runs the chosen verb (after parsing); 0 when none was chosen.
    int run_chosen(const Options& o) const;

  private:
    struct Wired {
        Verb verb;
        CLI::App* command;
        std::unique_ptr<Args> args;
    };
    std::vector<Wired> wired_;
};

fs::path default_home();
// The edition the options choose; the component library and system database file are its own.
bool compat_edition();
fs::path component_library();
std::string database_file();
// Where the chosen home's system database is: the file or server database its setting names, else
// its own file.
std::string current_database();
// What register_all registers, as people read it: the chosen edition's library (which owns the
// ProgIDs) first, then the others, joined by separator.
std::string registered_libraries(const std::string& separator);
std::string os_user();
// Registers both editions (the chosen one last, owning the ProgIDs), the host and the workbook library.
void register_all();
// Whether the registry already makes the chosen edition's classes from these libraries.
bool libraries_registered();
// Copies the chosen home's system database to target and points the home at it (see
// tools::migrate_home); answers the copy's location.
std::string migrate_home(const std::string& target, bool force);
// Prepares the chosen home for the chosen edition (see tools::prepare_home); answers the database.
// keep: an existing system database stays (and the host's configuration, as always without force).
std::string prepare_home(const std::string& user, const std::string& language, bool force, bool keep,
                         const std::string& database = {}, const std::string& group = {});

// Makes the home the options name (or $TALLYRA_HOME, or the default) the process's TALLYRA_HOME,
// and records what the component shows (messages, message boxes) in the home's message log too.
void use_home(const Options& o);
// Chooses the edition the options name; an unknown name is refused.
void use_edition(const Options& o);
fs::path message_log();
// The last entries of the home's message log, oldest first.
std::vector<nlohmann::json> message_entries(size_t last);
fs::path home_path();

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows);
// A list as a verb shows it: with --json the JSON out, else the table of rows under head, or the
// sentence none when there are no rows.
void print_list(const Options& o, const nlohmann::json& out, const std::vector<std::string>& head,
                const std::vector<std::vector<std::string>>& rows, const std::string& none);
std::string u8(const Variant& v);
// The rows of a two-dimensional list (Empty gives none), each cell read by column number.
template <class F>
void each_row(const Variant& list, F&& f) {
    if (list.is_empty()) return;
    const Array& a = list.array();
    for (int32_t r = a.lbound(1); r <= a.ubound(1); ++r) f([&a, r](int32_t col) { return a.get({r, col}); });
}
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
// Unless a member's answer says it succeeded: refuses with what, or with number raises error
// number (main prints it and exits with status 2).
inline void fail_unless(const Variant& ok, const std::string& what, int32_t number = 0) {
    if (to_bool(ok)) return;
    if (number) throw AutomationError(number, u"tallyra", from_utf8(what));
    refuse(what);
}

// migrate --from (import.cpp).
int cmd_migrate_from(const Options& o, const fs::path& file, bool check_only, bool force, bool skip,
                     const std::string& code_page, std::string key, const std::string& verify);

// The bash completion script for every verb and option of app (completion.cpp).
void write_bash_completion(const CLI::App& app, std::ostream& out);
// Every verb's help as a section of a help2man include file ([VERBS]), for the manual page.
void write_verb_manual(const CLI::App& app, std::ostream& out);

}  // namespace tallyra::cli
