/*
 * Answers the host's questions from a JSON file that is parsed and shape-checked on each read, so
 * the lookups work on fields of known type and no configuration is kept in memory. A property
 * change holds a lock file while it rereads the configuration, sets one value and swaps in a whole
 * new file. Values cross between JSON and Variant in both directions on the way. The table of
 * rights, by contrast, is built once and kept.
 */
#include "config.hpp"

#include <fstream>

#include "tallyra/os.hpp"
#include "tallyra/rights.hpp"

namespace tallyra::host {

using nlohmann::json;

const std::vector<Right>& rights() {
    static const std::vector<Right> r = [] {
        std::vector<Right> out;
        for (const auto& c : tallyra::rights::kHostCodes) out.push_back(Right{c.name, c.value});
        return out;
    }();
    return r;
}

std::optional<int32_t> right_code(std::string_view name) {
    for (auto& r : rights())
        if (equals_nocase(from_utf8(r.name), from_utf8(name))) return r.code;
    return std::nullopt;
}

// TALLYRA_HOME, or else the folder of this library, where the component's own files lie too.
std::filesystem::path home() {
    if (auto h = os::env("TALLYRA_HOME")) return os::path_of(from_utf8(*h));
    // The address of a function in this module is what tells the system which loaded library to
    // locate.
    auto self = os::module_path(reinterpret_cast<const void*>(&home));
    if (self.empty())
        raise(err::FileNotFound, u"TallyraHost", u"The host cannot find its home folder; set TALLYRA_HOME.");
    return self.parent_path();
}

std::filesystem::path config_path() {
    return home() / "host.json";
}

namespace {

// Being noreturn, it lets callers carry on as if the check had passed, with no return after it.
[[noreturn]] void damaged(const std::string& why) {
    raise(err::InvalidCall, u"TallyraHost",
          u"The host configuration " + os::text_of(config_path()) + u" is damaged: " + from_utf8(why));
}

// Every field the services read has the type they read it as; a field of another type is named.
void check_shape(const json& j) {
    // This comes first because the later checks look up fields by key. On a const json, indexing
    // an absent key is undefined, hence a contains test before each one.
    if (!j.is_object()) damaged("it is not an object");
    for (const char* field : {"user", "properties", "language"})
        if (j.contains(field) && !j[field].is_string() && !j[field].is_null())
            damaged(std::string("\"") + field + "\" must be a text");
    if (j.contains("processes")) {
        if (!j["processes"].is_object()) damaged("\"processes\" must be an object");
        for (auto& [pid, group] : j["processes"].items())
            if (!group.is_object()) damaged("\"processes." + pid + "\" must be an object");
    }
    if (j.contains("users")) {
        if (!j["users"].is_object()) damaged("\"users\" must be an object");
        for (auto& [name, user] : j["users"].items()) {
            // The opening quote is left unclosed on purpose; each message adds its own ending, as
            // in "users.alice.disabled".
            std::string at = "\"users." + name;
            if (!user.is_object()) damaged(at + "\" must be an object");
            if (user.contains("disabled") && !user["disabled"].is_boolean())
                damaged(at + ".disabled\" must be true or false");
            if (user.contains("rights")) {
                if (!user["rights"].is_array()) damaged(at + ".rights\" must be a list");
                for (auto& r : user["rights"])
                    if (!r.is_string() && !r.is_number_integer())
                        damaged(at + ".rights\" must hold right names or codes");
            }
        }
    }
}

// Serialises read-modify-write of the configuration between processes, as the registry's files are.
class ConfigLock {
  public:
    // The lock is held for the object's lifetime. It sits on a separate file because a write
    // replaces host.json by rename, and a lock on the replaced file would not hold off a process
    // that opens the new one.
    ConfigLock() : lock_(lock_file()) {}

  private:
    static std::filesystem::path lock_file() {
        auto path = config_path();
        path += ".lock";
        return path;
    }
    os::FileLock lock_;
};

}  // namespace

json read_config() {
    std::ifstream in(config_path());
    // A file that cannot be opened counts as an empty configuration, so a first write can start
    // from nothing.
    if (!in) return json::object();
    json j;
    try {
        j = json::parse(in);
    } catch (const std::exception& e) {
        damaged(e.what());
    }
    check_shape(j);
    return j;
}

void write_config(const json& config) {
    auto path = config_path();
    auto tmp = path;
    // The process id keeps two processes off the same temporary file, and staying in the same
    // folder keeps the rename within one file system.
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    {
        // The inner scope closes the stream, flushing its buffer, before the rename puts the file
        // in place.
        std::ofstream out(tmp);
        out << config.dump(2) << '\n';
        if (!out) raise(err::InvalidCall, u"TallyraHost", u"Cannot write " + os::text_of(tmp));
    }
    std::filesystem::rename(tmp, path);
}

Variant from_json(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return Variant::null();
        case json::value_t::boolean:
            return j.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: {
            int64_t v = j.get<int64_t>();
            // Whole numbers beyond 32 bits become doubles: 3000000000 comes back as 3000000000.0,
            // and above 2^53 the last digits may be rounded.
            if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
            return static_cast<double>(v);
        }
        case json::value_t::number_float:
            return j.get<double>();
        case json::value_t::string:
            return from_utf8(j.get<std::string>());
        default:
            // Lists and objects are handed over as their JSON text.
            return from_utf8(j.dump());
    }
}

// A round trip through from_json does not keep every type: Empty returns as Null, and a date
// returns as text.
json to_json(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return nullptr;
        case VarType::Boolean:
            return v.boolean();
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            return to_long(v);
        case VarType::Double:
            return v.dbl();
        default:
            return to_utf8(to_text(v));
    }
}

Variant session_property(int32_t process_id, const Text& name) {
    json config = read_config();
    std::string key = to_utf8(name);
    // The keys are walked one by one because json's own lookup is case-sensitive. A key stored as
    // null still counts as found and gives Null, which ends the search.
    auto find_in = [&](const json& group) -> std::optional<Variant> {
        if (!group.is_object()) return std::nullopt;
        for (auto& [k, v] : group.items())
            if (equals_nocase(from_utf8(k), name)) return from_json(v);
        return std::nullopt;
    };
    if (config.contains("processes")) {
        auto& procs = config["processes"];
        std::string pid = std::to_string(process_id);
        if (procs.is_object() && procs.contains(pid))
            if (auto v = find_in(procs[pid])) return *v;
    }
    // Only these two names fall back to session-wide fields; any other name missing from the
    // process's group gives Empty.
    if (equals_nocase(name, u"UserName") && config.contains("user")) return from_json(config["user"]);
    if (equals_nocase(name, u"PropsString") && config.contains("properties"))
        return from_json(config["properties"]);
    return Variant();
}

void set_session_property(int32_t process_id, const Text& name, const Variant& value) {
    // Taken before the read, so that no other holder's change can land between reading and writing
    // and be lost.
    ConfigLock lock;
    json config = read_config();
    // Indexing creates the group and the entry when they are absent.
    config["processes"][std::to_string(process_id)][to_utf8(name)] = to_json(value);
    write_config(config);
}

std::optional<Text> property_entry(const Text& props, TextView name) {
    size_t start = 0;
    // With "a=1;b=2" and name "b", the first entry ends at 3, the next starts at 4 and runs to 7,
    // and "2" is returned. After the last entry start is size + 1, which ends the loop.
    while (start <= props.size()) {
        size_t end = props.find(u';', start);
        if (end == Text::npos) end = props.size();
        TextView entry = TextView(props).substr(start, end - start);
        // Splitting at the first '=' lets a value contain more of them. Spaces are not trimmed,
        // the first matching entry wins, and "a=" gives an empty text, unlike an absent name.
        size_t eq = entry.find(u'=');
        if (eq != TextView::npos && equals_nocase(entry.substr(0, eq), name))
            return Text(entry.substr(eq + 1));
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace tallyra::host
