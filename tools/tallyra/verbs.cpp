// The verbs' rows wired into the command-line parser: the groups' commands, each verb's command and
// arguments, and the run of the verb the command line chose.
#include <CLI/CLI.hpp>

#include "common.hpp"
#include "shared/home.hpp"

namespace tallyra::cli {

namespace {

// The groups' commands, in the order their first verb comes.
struct Group {
    // Compared with a verb's group in VerbTable, letter for letter.
    const char* name;
    const char* help;
};
constexpr Group kGroups[] = {
    {"reports", "Registered report files"},
    {"companies", "The company tree"},
    {"classes", "Classifications of companies and company properties"},
    {"conditions", "Summary conditions: companies picked by their properties"},
    {"targets", "Targets"},
    {"templates", "Report templates: workbooks with their summary formulas"},
    {"filed", "Company reports filed against a template for a year and period"},
    {"server", "The reference host's consolidation report server"},
};

// Turns a declared name into the key the actions ask by: --tls-cert becomes tls-cert, and library
// stays as it is. A name of hyphens alone would throw, as substr gets npos.
std::string key_of(const std::string& name) {
    return name.substr(name.find_first_not_of('-'));
}

}  // namespace

Arg arg(std::string name, std::string help) {
    Arg a;
    a.required = name.rfind("--", 0) != 0;  // positional arguments are required unless optional()
    a.name = std::move(name);
    a.help = std::move(help);
    return a;
}

// Declares the argument to CLI11 and binds it to a field of its entry in values_. The parser
// writes through that reference later, so the entry must stay at the same address until the
// command line has been parsed.
void Args::add(CLI::App& command, const Arg& a) {
    Value& v = values_[key_of(a.name)];
    // Kept for maybe_number, which has to know which of the two number fields was filled.
    v.type = a.type;
    using Type = Arg::Type;
    if (a.flag) {
        v.option = command.add_flag(a.name, v.on, a.help);
    } else if (a.many) {
        // Among repeated arguments only Number has a list of its own; the other types are gathered
        // as texts.
        v.option = a.type == Type::Number ? command.add_option(a.name, v.numbers, a.help)
                                          : command.add_option(a.name, v.texts, a.help);
        if (a.delimiter) v.option->delimiter(a.delimiter);
    } else if (a.type == Type::Number) {
        v.option = command.add_option(a.name, v.number, a.help);
    } else if (a.type == Type::Short) {
        v.option = command.add_option(a.name, v.short_number, a.help);
    } else if (a.type == Type::Count) {
        v.option = command.add_option(a.name, v.count, a.help);
    } else if (a.type == Type::Boolean) {
        v.option = command.add_option(a.name, v.boolean, a.help);
    } else {
        v.option = command.add_option(a.name, v.text, a.help);
    }
    // The file is looked for by its path as Unicode text (CLI11's own check takes the text for a
    // narrow path, which on Windows is read in the local code page and misses every name
    // outside it).
    if (a.type == Type::ExistingFile)
        v.option->check(CLI::Validator(
            [](std::string& text) {
                // With an error code, a path that cannot be examined counts as missing instead of
                // throwing. An empty string returned tells CLI11 that the value is accepted.
                std::error_code ec;
                fs::path p = tools::path_of(text);
                if (!fs::exists(p, ec)) return "File does not exist: " + text;
                if (fs::is_directory(p, ec)) return "File is actually a directory: " + text;
                return std::string();
            },
            "FILE"));
    if (!a.among.empty()) v.option->check(CLI::IsMember(a.among));
    if (a.required) v.option->required();
}

// Both arguments must have been added before, or at throws. CLI11 applies an exclusion both ways,
// so one side declaring it is enough.
void Args::exclude(const Arg& a) {
    at(key_of(a.name)).option->excludes(at(key_of(a.excludes)).option);
}

// A key that was not declared is a mistake in a verb's row or action, not in the user's input,
// hence logic_error.
const Args::Value& Args::at(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::logic_error("the verb declares no argument " + std::string(key));
    return it->second;
}

bool Args::given(std::string_view key) const {
    return at(key).option->count() > 0;
}

std::string Args::text(std::string_view key, std::string fallback) const {
    return given(key) ? at(key).text : std::move(fallback);
}

std::optional<std::string> Args::maybe_text(std::string_view key) const {
    if (!given(key)) return std::nullopt;
    return at(key).text;
}

int32_t Args::number(std::string_view key, int32_t fallback) const {
    return maybe_number(key).value_or(fallback);
}

// A Short argument was parsed into short_number and leaves number untouched, so the type decides
// which one is read.
std::optional<int32_t> Args::maybe_number(std::string_view key) const {
    if (!given(key)) return std::nullopt;
    const Value& v = at(key);
    return v.type == Arg::Type::Short ? v.short_number : v.number;
}

size_t Args::count(std::string_view key, size_t fallback) const {
    return given(key) ? at(key).count : fallback;
}

// Three answers: true, false, or nothing when the argument was left out.
std::optional<bool> Args::maybe_boolean(std::string_view key) const {
    if (!given(key)) return std::nullopt;
    return at(key).boolean;
}

bool Args::flag(std::string_view key) const {
    return at(key).on;
}

// Filled only for arguments declared as many; a single value is read by text. The reference is
// good as long as this Args lives.
const std::vector<std::string>& Args::texts(std::string_view key) const {
    return at(key).texts;
}

const std::vector<int32_t>& Args::numbers(std::string_view key) const {
    return at(key).numbers;
}

// Builds the whole command tree from the rows. Commands are added in the order of the list below,
// a group when its first verb comes; a function that returns no rows adds nothing.
VerbTable::VerbTable(CLI::App& app) {
    std::map<std::string, CLI::App*, std::less<>> groups;
    auto group = [&](const std::string& name) -> CLI::App& {
        if (name.empty()) return app;
        if (auto it = groups.find(name); it != groups.end()) return *it->second;
        for (const Group& g : kGroups) {
            if (name != g.name) continue;
            CLI::App* command = app.add_subcommand(g.name, g.help);
            // A group does nothing by itself: the command line must name exactly one of its verbs.
            command->require_subcommand(1);
            return *groups.emplace(name, command).first->second;
        }
        throw std::logic_error("no verb group " + name);
    };
    for (auto* rows :
         {setup_verbs, call_verbs, status_verbs, report_verbs, company_verbs, class_verbs, condition_verbs,
          target_verbs, template_verbs, filed_verbs, server_verbs, message_verbs, serve_verbs}) {
        for (Verb& verb : rows()) {
            CLI::App* command = group(verb.group).add_subcommand(verb.name, verb.help);
            auto args = std::make_unique<Args>();
            for (const Arg& a : verb.args) args->add(*command, a);
            // A second pass, so that an argument may exclude one declared after it.
            for (const Arg& a : verb.args)
                if (!a.excludes.empty()) args->exclude(a);
            // The verb is moved last, as its name, help and arguments are read above. Args sits
            // behind a pointer because the parser holds references into it, which must survive
            // wired_ growing.
            wired_.push_back(Wired{std::move(verb), command, std::move(args)});
        }
    }
}

// Meant to run after parsing, which is what marks commands as chosen and fills the Args.
int VerbTable::run_chosen(const Options& o) const {
    for (const Wired& w : wired_) {
        // A CLI::App converts to true once the command line has named it.
        if (!*w.command) continue;
        Call call{*w.args, o, Object()};
        if (w.verb.progid) {
            // The home is selected before the object is created, so that the component starts on
            // the chosen one. Verbs without a ProgID get an empty object.
            use_home(o);
            call.object = Object::create(w.verb.progid);
        }
        return w.verb.run(call);
    }
    return 0;
}

}  // namespace tallyra::cli
