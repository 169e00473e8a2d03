// The bash completion script, written from the parser itself so that every verb and option the
// program takes completes and nothing it does not: `tallyra --bash-completion` prints it; the
// package installs it as /usr/share/bash-completion/completions/tallyra.
#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "common.hpp"

namespace tallyra::cli {

namespace {

// A word as a bash single-quoted literal: every name here is plain, but nothing relies on it.
std::string bash_word(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One line per command path ("tallyra reports add"): its subcommands, its options, and the options that take a value.
void walk(const CLI::App& app, const std::string& path, std::ostream& out) {
    std::string subs, options, valued;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;  // hidden
        subs += (subs.empty() ? "" : " ") + sub->get_name();
    }
    for (const CLI::Option* o : app.get_options({})) {
        if (o->get_group().empty()) continue;
        for (const std::string& name : o->get_lnames()) {
            options += (options.empty() ? "" : " ") + ("--" + name);
            if (o->get_items_expected_max() > 0) valued += (valued.empty() ? "" : " ") + ("--" + name);
        }
        for (const std::string& name : o->get_snames()) {
            options += (options.empty() ? "" : " ") + ("-" + name);
            if (o->get_items_expected_max() > 0) valued += (valued.empty() ? "" : " ") + ("-" + name);
        }
    }
    out << "    _tallyra_subs[" << bash_word(path) << "]=" << bash_word(subs) << '\n'
        << "    _tallyra_opts[" << bash_word(path) << "]=" << bash_word(options) << '\n'
        << "    _tallyra_valued[" << bash_word(path) << "]=" << bash_word(valued) << '\n';
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;
        walk(*sub, path + " " + sub->get_name(), out);
    }
}

}  // namespace

namespace {
// A line of text as roff shows it literally: backslashes and hyphens escaped, a leading control
// character defused.
std::string roff_line(const std::string& line) {
    std::string out = (!line.empty() && (line[0] == '.' || line[0] == '\'')) ? "\\&" : "";
    for (char c : line) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

void verb_help(const CLI::App& app, const std::string& path, std::ostream& out) {
    std::vector<const CLI::App*> subs;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (!sub->get_group().empty()) subs.push_back(sub);
    if (subs.empty()) {
        out << ".SS \"" << roff_line(path) << "\"\n.nf\n";
        // The usage line names the verb after the words before it.
        std::string text = app.help(path.substr(0, path.rfind(' '))), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            out << roff_line(line) << '\n';
            line.clear();
        }
        if (!line.empty()) out << roff_line(line) << '\n';
        out << ".fi\n";
        return;
    }
    for (const CLI::App* sub : subs) verb_help(*sub, path + " " + sub->get_name(), out);
}
}  // namespace

void write_verb_manual(const CLI::App& app, std::ostream& out) {
    out << "[VERBS]\n";
    for (const CLI::App* sub : app.get_subcommands({}))
        if (!sub->get_group().empty()) verb_help(*sub, "tallyra " + sub->get_name(), out);
}

void write_bash_completion(const CLI::App& app, std::ostream& out) {
    out << "# bash completion for tallyra, written by `tallyra --bash-completion`.\n"
           "_tallyra() {\n"
           "    local -A _tallyra_subs _tallyra_opts _tallyra_valued\n";
    walk(app, "tallyra", out);
    // The words before the cursor choose the command path; a word after an option that takes a
    // value is that value. The program's own options are taken at every level.
    out << R"(    local cur="${COMP_WORDS[COMP_CWORD]}" prev="" path=tallyra i w
    ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD-1]}"
    for ((i = 1; i < COMP_CWORD; i++)); do
        w="${COMP_WORDS[i]}"
        if [[ " ${_tallyra_valued[$path]} ${_tallyra_valued[tallyra]} " == *" $w "* ]]; then
            ((i++))
            continue
        fi
        if [[ " ${_tallyra_subs[$path]} " == *" $w "* ]]; then
            path="$path $w"
        fi
    done
    if [[ " ${_tallyra_valued[$path]} ${_tallyra_valued[tallyra]} " == *" $prev "* ]]; then
        if [[ "$prev" == --edition ]]; then
            COMPREPLY=($(compgen -W "current compat" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return 0
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "${_tallyra_opts[$path]} ${_tallyra_opts[tallyra]}" -- "$cur"))
    elif [[ -n "${_tallyra_subs[$path]}" ]]; then
        COMPREPLY=($(compgen -W "${_tallyra_subs[$path]}" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}
complete -o filenames -F _tallyra tallyra
)";
}

}  // namespace tallyra::cli
