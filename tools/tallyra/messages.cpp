// messages: what the component showed while the command line ran in this home (trapped failures,
// the compatibility edition's message boxes), as the home's message log keeps it.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"

namespace tallyra::cli {

using nlohmann::json;

void add_message_verb(CLI::App& app, const Options& o, Verbs& verbs) {
    struct State {
        size_t last = 20;
        bool clear = false;
    };
    auto st = std::make_shared<State>();
    auto* cmd = app.add_subcommand("messages", "Show the messages and message boxes the component recorded");
    cmd->add_option("--last", st->last, "How many of the latest to show (default 20)");
    cmd->add_flag("--clear", st->clear, "Empty the log after showing it");
    verbs.emplace_back(cmd, [&o, st] {
        use_home(o);
        std::vector<json> entries;
        {
            std::ifstream in(message_log());
            std::string line;
            while (std::getline(in, line)) {
                json j = json::parse(line, nullptr, false);
                if (j.is_object()) entries.push_back(std::move(j));
            }
        }
        if (entries.size() > st->last) entries.erase(entries.begin(), entries.end() - static_cast<long>(st->last));
        if (o.json) {
            std::cout << json(entries).dump(2) << '\n';
        } else if (entries.empty()) {
            std::cout << "No messages.\n";
        } else {
            for (auto& e : entries) {
                std::string caption = e.value("caption", "");
                std::cout << e.value("time", "") << "  " << (caption.empty() ? "" : caption + ": ") << e.value("text", "")
                          << '\n';
            }
        }
        if (st->clear) std::ofstream(message_log(), std::ios::trunc);
        return 0;
    });
}

}  // namespace tallyra::cli
