// migrate --from: a Jet system database checked (--check) or brought into the home.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "common.hpp"
#include "jet/jet.hpp"
#include "shared/home.hpp"
#include "tallyra/client.hpp"
#include "tallyra/edition.hpp"

namespace tallyra::cli {

using nlohmann::json;

namespace {

// A line from the terminal, not echoed (a password).
std::string read_secret(const std::string& prompt) {
    // The prompt goes to standard error, so standard output holds nothing but the report and
    // `--json` output stays parseable while a password is asked for.
    std::cerr << prompt << std::flush;
    std::string line;
#if defined(_WIN32)
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Fails when input is not a console, for example a pipe. The mode is then neither changed nor
    // restored, and the line is read as it comes.
    bool console = GetConsoleMode(in, &mode);
    if (console) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::getline(std::cin, line);
    if (console) SetConsoleMode(in, mode);
#else
    // The whole terminal state is kept in `old` and put back after the read. When standard input
    // is no terminal, `tcgetattr` fails and both changes are skipped, so a password can also be
    // piped in.
    termios old{};
    bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        // Only echo is cleared; the terminal's other settings, line editing among them, stay as
        // the user has them.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, line);
    if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
#endif
    // The user's Enter was not echoed either, so the line break is written here; otherwise the
    // next output would continue on the prompt's line.
    std::cerr << '\n';
    // `getline` drops the '\n' but leaves the '\r' of a CRLF line: "abc\r\n" arrives as "abc\r"
    // and is returned as "abc". At end of input the result is an empty string, the same as for an
    // empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Anything other than `Jet4` is named "Jet 3", so a further value of `jet::Version` would need a
// case of its own here.
std::string version_name(const jet::File& f) {
    return f.version() == jet::Version::Jet4 ? "Jet 4" : "Jet 3";
}

// Whether the key reads the named report's manager password back as the one typed.
bool verify_password(const jet::File& f, const std::string& report, std::string_view key,
                     const std::string& cp) {
    // Two tables are joined by hand: rtReport gives the password's id for the report's name, and
    // rtPWD gives the scrambled text and seed stored under that id. Every lookup that can fail
    // comes before the prompt, so nobody types a password that cannot be compared.
    const jet::Table* reports = f.find(u"rtReport");
    const jet::Table* passwords = f.find(u"rtPWD");
    if (!reports || !passwords) throw std::runtime_error("the file has no rtReport or rtPWD table");
    int name = reports->column(u"FRptName"), pwd = reports->column(u"FPwdID");
    if (name < 0 || pwd < 0) throw std::runtime_error("rtReport lacks FRptName or FPwdID");
    // Stays -1 until a row matches, which is told apart from 0, a report without a manager
    // password. The scan is not cut short, so if several rows match the name, the last one's id is
    // used.
    int64_t id = -1;
    Text wanted = from_utf8(report);
    // The kind is tested before the text is read, and names match without regard to letter case. A
    // row whose `FPwdID` is null does not count as a match.
    f.rows(*reports, [&](std::span<const jet::Value> r) {
        if (r[static_cast<size_t>(name)].kind == jet::Value::Kind::Text &&
            equals_nocase(r[static_cast<size_t>(name)].text, wanted) &&
            !r[static_cast<size_t>(pwd)].is_null())
            id = r[static_cast<size_t>(pwd)].integer;
    });
    if (id < 0) throw std::runtime_error("no report named '" + report + "' in the file");
    if (id == 0) throw std::runtime_error("report '" + report + "' has no manager password");
    int pid = passwords->column(u"FPwdID"), text = passwords->column(u"FPassWord"),
        seed = passwords->column(u"FSeed");
    Text stored;
    // A seed still below zero after the scan means that no row carried the id.
    int s = -1;
    f.rows(*passwords, [&](std::span<const jet::Value> r) {
        if (r[static_cast<size_t>(pid)].integer == id) {
            stored = r[static_cast<size_t>(text)].text;
            s = static_cast<int>(r[static_cast<size_t>(seed)].integer);
        }
    });
    if (s < 0) throw std::runtime_error("the manager password's row is not in rtPWD");
    std::string typed = read_secret("Manager password of '" + report + "': ");
    Text clear;
    // The typed text is compared only if unscrambling succeeds, and exactly: unlike the report's
    // name, "Secret" and "secret" differ here.
    return jet::unscramble_password(stored, s, key, cp, clear) && clear == from_utf8(typed);
}

// Inspects the file and prints the findings as JSON or as text. Returns 0 when there is nothing to
// report and 1 otherwise; a `jet::FormatError` passes through to `cmd_migrate_from`, which turns
// it into 2.
int check(const Options& o, const fs::path& file, const std::string& code_page, const std::string& key,
          const std::string& verify) {
    jet::Options jo;
    jo.code_page = code_page;
    jet::File f(file, jo);
    // The file gets the code page as given, perhaps empty, while the inspection and the password
    // check get a resolved one.
    const std::string cp = code_page.empty() ? ansi_code_page() : code_page;
    jet::Inspection in = jet::inspect(f, key, cp);
    // Three states: -1 when no verification was asked for, 0 when the password did not read back,
    // 1 when it did. The prompt comes here, before any of the report is printed.
    int verified = -1;
    if (!verify.empty()) verified = verify_password(f, verify, key, cp) ? 1 : 0;
    if (o.json) {
        json tables = json::array(), collisions = json::array(), values = json::array(),
             passwords = json::array();
        // Absent tables are listed too, with `present` false; the text report leaves out an absent
        // rtSetting.
        for (auto& t : in.tables)
            tables.push_back({{"table", to_utf8(t.name)},
                              {"present", t.present},
                              {"rows", t.rows},
                              {"deleted", t.deleted},
                              {"moved", t.moved}});
        for (auto& c : in.collisions) {
            json names = json::array();
            for (auto& n : c.names) names.push_back(to_utf8(n));
            collisions.push_back(
                {{"table", to_utf8(c.table)}, {"column", to_utf8(c.column)}, {"names", names}});
        }
        for (auto& p : in.unrepresentable)
            values.push_back({{"table", to_utf8(p.table)},
                              {"column", to_utf8(p.column)},
                              {"row", p.row},
                              {"problem", p.what}});
        for (auto& p : in.unreadable_passwords)
            passwords.push_back({{"row", p.id}, {"owner", to_utf8(p.owner)}});
        json out = {{"file", tools::utf8(file)},
                    {"version", version_name(f)},
                    {"encrypted", f.encrypted()},
                    {"code_page", f.code_page()},
                    {"tables", tables},
                    {"colliding_names", collisions},
                    {"unrepresentable_values", values},
                    {"passwords", in.passwords},
                    {"unreadable_passwords", passwords}};
        // The field appears only when verification was asked for, so a reader can tell "not asked"
        // from false.
        if (verified >= 0) out["password_verified"] = verified == 1;
        std::cout << out.dump(2) << '\n';
    } else {
        std::cout << tools::utf8(file) << ": " << version_name(f) << (f.encrypted() ? ", encrypted" : "")
                  << ", text in " << f.code_page() << ", " << f.page_count() << " pages of " << f.page_size()
                  << " bytes\n\n";
        std::vector<std::vector<std::string>> rows;
        for (auto& t : in.tables)
            if (t.present || t.name != u"rtSetting")  // ours alone: a Jet file has none
                rows.push_back({to_utf8(t.name), t.present ? std::to_string(t.rows) : "missing",
                                t.present ? std::to_string(t.deleted) : "",
                                t.present ? std::to_string(t.moved) : ""});
        print_table({"TABLE", "ROWS", "DELETED", "MOVED"}, rows);
        std::cout << '\n';
        if (in.collisions.empty()) std::cout << "No names collide under letter-case folding.\n";
        for (auto& c : in.collisions) {
            std::cout << "Names that fold to one in " << to_utf8(c.table) << "." << to_utf8(c.column) << ":";
            for (auto& n : c.names) std::cout << " '" << to_utf8(n) << "'";
            std::cout << '\n';
        }
        if (in.unrepresentable.empty()) std::cout << "Every value can be represented.\n";
        for (auto& p : in.unrepresentable)
            std::cout << "Cannot be represented: " << to_utf8(p.table) << "." << to_utf8(p.column) << ", row "
                      << p.row << ": " << p.what << '\n';
        std::cout << in.passwords << " passwords; ";
        if (in.unreadable_passwords.empty())
            std::cout << "every one reads back with this key and code page.\n";
        else
            std::cout << in.unreadable_passwords.size() << " do not read back:\n";
        for (auto& p : in.unreadable_passwords)
            std::cout << "  rtPWD row " << p.id << " (" << to_utf8(p.owner) << ")\n";
        if (verified >= 0)
            std::cout << "The key " << (verified ? "reads" : "does not read") << " the manager password of '"
                      << verify << "' back.\n";
    }
    // -1 passes as well as 1, so leaving out the verification does not fail the check. A single
    // colliding name is enough for exit code 1; a missing table alone does not change it.
    bool clean = in.collisions.empty() && in.unrepresentable.empty() && in.unreadable_passwords.empty() &&
                 verified != 0;
    return clean ? 0 : 1;
}

}  // namespace

int cmd_migrate_from(const Options& o, const fs::path& file, bool check_only, bool force, bool skip,
                     const std::string& code_page, std::string key, const std::string& verify) {
    // Comes first because the key's fallback below and the import both depend on the home.
    use_home(o);
    // The file's key: given, else the home's own (the setting, else the built-in one).
    const std::string home_key = key.empty() ? scramble_key_setting() : key;
    if (check_only) {
        try {
            return check(o, file, code_page, home_key, verify);
        } catch (const jet::FormatError& e) {
            std::cerr << "tallyra: " << tools::utf8(file)
                      << " is not a system database this can read: " << e.what() << '\n';
            return 2;
        }
    }
    // Refused rather than ignored, since the import path never verifies a password and the user
    // would otherwise believe it had.
    if (!verify.empty()) throw std::runtime_error("--verify-password goes with --check");
    tools::JetImportOptions io;
    io.force = force;
    io.skip_unreadable_passwords = skip;
    io.code_page = code_page;
    // The key exactly as given, possibly empty; the resolved `home_key` serves only the inspection
    // here.
    io.scramble_key = key;
    // Counted first, so that what is reported is what was read; the import counts again itself.
    jet::Options jo;
    jo.code_page = code_page;
    // Optional so that the result outlives the `try` block. The file object does not: it is
    // destroyed at the block's end, before the import is handed the same path. The one `catch`
    // returns, so `in` holds a value wherever it is dereferenced below.
    std::optional<jet::Inspection> in;
    try {
        jet::File f(file, jo);
        in = jet::inspect(f, home_key, code_page.empty() ? ansi_code_page() : code_page);
    } catch (const jet::FormatError& e) {
        std::cerr << "tallyra: " << tools::utf8(file)
                  << " is not a system database this can read: " << e.what() << '\n';
        return 2;
    }
    std::string where;
    try {
        where = tools::import_into_home(home_path(), edition(), file, io);
    } catch (const AutomationError& e) {
        // Only number 58 becomes a message and exit code 2; any other error is rethrown unchanged
        // for the caller.
        if (e.number() != 58) throw;
        std::cerr << "tallyra: " << to_utf8(e.description()) << '\n';
        return 2;
    }
    if (o.json) {
        // An object from table name to row count, where `--check` gives an array of records.
        // Absent tables are left out.
        json tables = json::object();
        for (auto& t : in->tables)
            if (t.present) tables[to_utf8(t.name)] = t.rows;
        // Filled only when skipping was asked for, but written in either case, so the field is
        // there even when empty.
        json skipped = json::array();
        if (skip)
            for (auto& p : in->unreadable_passwords)
                skipped.push_back({{"row", p.id}, {"owner", to_utf8(p.owner)}});
        std::cout << json{{"home", tools::utf8(home_path())},
                          {"from", tools::utf8(file)},
                          {"database", where},
                          {"tables", tables},
                          {"skipped_passwords", skipped}}
                         .dump(2)
                  << '\n';
    } else {
        std::cout << "Imported " << tools::utf8(file) << "\n  into  " << where << "\n\n";
        std::vector<std::vector<std::string>> rows;
        for (auto& t : in->tables)
            if (t.present) rows.push_back({to_utf8(t.name), std::to_string(t.rows)});
        print_table({"TABLE", "ROWS"}, rows);
        if (skip)
            for (auto& p : in->unreadable_passwords)
                std::cout << "  left out: rtPWD row " << p.id << " (" << to_utf8(p.owner)
                          << "), unreadable\n";
    }
    return 0;
}

}  // namespace tallyra::cli
