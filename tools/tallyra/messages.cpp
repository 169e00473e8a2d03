// messages: what the component showed while the command line ran in this home (trapped failures,
// the compatibility edition's message boxes), as the home's message log keeps it.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.hpp"

namespace tallyra::cli {

using nlohmann::json;

std::vector<json> message_entries(size_t last) {
    std::vector<json> entries;
    std::ifstream in(message_log());
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object()) entries.push_back(std::move(j));
    }
    if (entries.size() > last) entries.erase(entries.begin(), entries.end() - static_cast<long>(last));
    return entries;
}

namespace {

int show_messages(const Options& o, size_t last, bool clear) {
    use_home(o);
    std::vector<json> entries = message_entries(last);
    if (o.json) {
        std::cout << json(entries).dump(2) << '\n';
    } else if (entries.empty()) {
        std::cout << "No messages.\n";
    } else {
        for (auto& e : entries) {
            std::string caption = e.value("caption", "");
            std::cout << e.value("time", "") << "  " << (caption.empty() ? "" : caption + ": ")
                      << e.value("text", "") << '\n';
        }
    }
    if (clear) std::ofstream(message_log(), std::ios::trunc);
    return 0;
}

}  // namespace

std::vector<Verb> message_verbs() {
    return {
        {"",
         "messages",
         "Show the messages and message boxes the component recorded",
         {arg("--last", "How many of the latest to show (default 20)").count(),
          arg("--clear", "Empty the log after showing it").switch_()},
         nullptr,
         [](Call& c) { return show_messages(c.options, c.args.count("last", 20), c.args.flag("clear")); }}};
}

}  // namespace tallyra::cli
