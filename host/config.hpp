// The reference host's configuration, read from files in the home folder each time a service
// answers, so that a change reaches the next question.
//
//   $TALLYRA_HOME/host.json
//   {
//     "user": "alice",                                   the logged-in user
//     "properties": "User=alice;Language=CHS",           PropsString of every process
//     "language": "CHS",                                 the host's current language
//     "processes": { "4242": { "UserName": "bob", "PropsString": "User=bob;Language=ENU" } },
//     "users": { "alice": { "rights": ["OpenReport", "Manager"], "disabled": false } }
//   }
//   $TALLYRA_HOME/resources/<base>.<LANGUAGE>.json      { "source text": "translation" }
//
// Rights are names (below) or host right codes; "All" grants every right.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "tallyra/variant.hpp"

namespace tallyra::host {

struct Right {
    const char* name;
    int32_t code;
};
// The host right codes by name.
const std::vector<Right>& rights();
std::optional<int32_t> right_code(std::string_view name);

std::filesystem::path home();
std::filesystem::path config_path();

// The whole configuration; an absent file is an empty configuration, a damaged one raises 5.
nlohmann::json read_config();
// Replaces the configuration atomically.
void write_config(const nlohmann::json& config);

// A value of a process's property group: the process's own group first, then the session's.
Variant session_property(int32_t process_id, const Text& name);
void set_session_property(int32_t process_id, const Text& name, const Variant& value);

// The value of entry name in a properties string ("a=1;b=2"), letter case of the name ignored.
std::optional<Text> property_entry(const Text& props, TextView name);

Variant from_json(const nlohmann::json& j);
nlohmann::json to_json(const Variant& v);

}  // namespace tallyra::host
