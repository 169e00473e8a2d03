// The registry's hives as files (see registry_store.hpp).
#include "registry_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tallyra/error.hpp"

namespace tallyra::registry::store {

namespace fs = std::filesystem;

namespace {

// A hive file is a JSON document:
//   {"format": "tallyra-registry", "version": 2,
//    "keys": [{"path": "Software\\Vendor", "values": [{"name": "", "type": 1, "data": "48690A"}]}]}
// with each value's bytes in hexadecimal. Files of the first version (a line-based text form that
// begins with kHeader) are still read; the next write stores the JSON form.
constexpr std::string_view kHeader = "TALLYRA-REGISTRY 1";
constexpr std::string_view kFormat = "tallyra-registry";

// Answers -1 for anything that is not a hexadecimal digit, so callers test both halves of a pair
// before they combine them as h * 16 + l.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Collects raw bytes first and converts them from UTF-8 once at the end, because one character may
// be spread over several %XX escapes. For example, "a%3Db" becomes "a=b". On failure out keeps its
// old content.
bool unescape(std::string_view s, Text& out) {
    std::string raw;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            raw.push_back(s[i]);
            continue;
        }
        // Two digits must follow the percent sign: in "%4" i + 2 equals the size and the text is
        // refused, while "%41" just fits.
        if (i + 2 >= s.size()) return false;
        int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
        if (h < 0 || l < 0) return false;
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    out = from_utf8(raw);
    return true;
}

// Appends to out, so callers pass an empty vector; a bad digit leaves the bytes decoded so far in
// it. "48690A" gives 0x48, 0x69, 0x0A, and empty text is valid and gives no bytes.
bool parse_hex(std::string_view hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = hexval(hex[i]), l = hexval(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<uint8_t>(h * 16 + l));
    }
    return true;
}

bool parse_json_hive(const std::string& content, std::map<Text, Key>& keys) {
    using nlohmann::json;
    // With the last argument false, a syntax error yields a discarded value instead of an
    // exception, which the next test turns into false.
    json doc = json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != kFormat ||
        !doc.contains("keys") || !doc["keys"].is_array())
        return false;
    for (const json& jk : doc["keys"]) {
        if (!jk.is_object() || !jk.contains("path") || !jk["path"].is_string()) return false;
        Text path = from_utf8(jk["path"].get<std::string>());
        // Paths that fold to the same text share one Key: the last spelling is kept and the values
        // of both entries are merged. An entry without "values" still creates its key.
        Key& k = keys[fold_case(path)];
        k.path = path;
        if (!jk.contains("values")) continue;
        if (!jk["values"].is_array()) return false;
        for (const json& jv : jk["values"]) {
            if (!jv.is_object() || !jv.contains("name") || !jv["name"].is_string() || !jv.contains("type") ||
                !jv["type"].is_number_unsigned() || !jv.contains("data") || !jv["data"].is_string())
                return false;
            Value v;
            v.name = from_utf8(jv["name"].get<std::string>());
            v.type = static_cast<ValueType>(jv["type"].get<uint32_t>());
            if (!parse_hex(jv["data"].get<std::string>(), v.data)) return false;
            // The move happens in the assignment, after v.name has been folded for the index. A
            // later value with the same folded name replaces the earlier one.
            k.values[fold_case(v.name)] = std::move(v);
        }
    }
    return true;
}

// The first byte selects the format: '{' means JSON, anything else must begin with the kHeader
// line. Empty content has no such line and is refused, unlike an absent file, which refresh treats
// as an empty hive.
bool parse_hive(const std::string& content, std::map<Text, Key>& keys) {
    if (!content.empty() && content.front() == '{') return parse_json_hive(content, keys);
    std::istringstream in(content);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return false;
    // Points into the map; std::map nodes stay in place, so it remains valid while further keys
    // are inserted.
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            // This also refuses a lone "[", so the line has at least two characters below and
            // size() - 2 cannot wrap around.
            if (line.back() != ']') return false;
            Text path;
            if (!unescape(std::string_view(line).substr(1, line.size() - 2), path)) return false;
            Key& k = keys[fold_case(path)];
            k.path = path;
            current = &k;
            continue;
        }
        if (!current) return false;
        // The first '=' ends the name, so one inside a name has to be escaped. In
        // "Size=4:01000000" eq is 4 and colon is 6, which gives type 4 and four data bytes.
        size_t eq = line.find('='), colon = line.find(':', eq);
        if (eq == std::string::npos || colon == std::string::npos) return false;
        Value v;
        if (!unescape(std::string_view(line).substr(0, eq), v.name)) return false;
        char* end = nullptr;
        std::string type_text = line.substr(eq + 1, colon - eq - 1);
        unsigned long type = std::strtoul(type_text.c_str(), &end, 10);
        // end points into type_text and must have reached its terminator, so "4x" is refused.
        if (type_text.empty() || *end) return false;
        v.type = static_cast<ValueType>(type);
        if (!parse_hex(std::string_view(line).substr(colon + 1), v.data)) return false;
        current->values[fold_case(v.name)] = std::move(v);
    }
    return true;
}

// Walks the maps in folded order, so the order of insertion does not affect the file. The spelling
// in path and name is written, not the folded form, which parsing derives again.
std::string format_hive(const std::map<Text, Key>& keys) {
    using nlohmann::json;
    static const char* digits = "0123456789ABCDEF";
    json jkeys = json::array();
    for (auto& [folded, k] : keys) {
        json values = json::array();
        for (auto& [vf, v] : k.values) {
            std::string hex;
            for (uint8_t b : v.data) {
                // High half first, as parse_hex expects: 0x4A gives '4', then 'A'.
                hex.push_back(digits[b >> 4]);
                hex.push_back(digits[b & 15]);
            }
            values.push_back(
                {{"name", to_utf8(v.name)}, {"type", static_cast<uint32_t>(v.type)}, {"data", hex}});
        }
        jkeys.push_back({{"path", to_utf8(k.path)}, {"values", values}});
    }
    json doc = {{"format", kFormat}, {"version", 2}, {"keys", jkeys}};
    return doc.dump(1) + '\n';
}

Stamp stamp_of(const fs::path& p) {
    struct stat st {};
    // A failed stat gives the default stamp, whose size of -1 tells refresh that there is no file
    // to read.
    if (::stat(p.c_str(), &st) != 0) return Stamp{};
    return Stamp{st.st_ino, st.st_size,
                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // write may accept only part of the data, so the loop goes on from done; an interrupted
        // call is repeated.
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

fs::path hive_folder(const Hive& h) {
    return h.machine ? machine_folder() : folder();
}

fs::path hive_path(const Hive& h) {
    return hive_folder(h) / (std::string(h.file) + ".reg");
}

// Parses into a local map and changes h only after success, so an unreadable file leaves the
// earlier contents in place.
long refresh(Hive& h) {
    fs::path dir = hive_folder(h);
    fs::path p = dir / (std::string(h.file) + ".reg");
    // Taken before the file is read: if the file is replaced in between, the older stamp is stored
    // and the next call reads again.
    Stamp s = stamp_of(p);
    if (h.loaded && h.dir == dir && s == h.stamp) return kSuccess;
    std::map<Text, Key> keys;
    if (s.size >= 0) {
        std::ifstream in(p, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return kBadDatabase;
        try {
            if (!parse_hive(content, keys)) return kBadDatabase;
        } catch (const AutomationError&) {
            return kBadDatabase;
        }
    }
    keys[Text()].path.clear();  // the root key always exists
    h.keys = std::move(keys);
    h.stamp = s;
    h.dir = dir;
    h.loaded = true;
    return kSuccess;
}

// The order matters: the data is written and synced before the rename, so the hive's name never
// leads to contents not yet flushed. The temporary file lies in the same folder because rename
// cannot cross file systems, and the process id keeps processes from sharing one.
long persist(Hive& h) {
    fs::path p = hive_path(h);
    fs::path tmp = p;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    std::string content = format_hive(h.keys);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kAccessDenied;
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), p.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kWriteFault;
    }
    // Syncing the folder makes the rename itself durable. Its result is not checked, since the new
    // file is already in place.
    int dfd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // Records this write's own stamp, so that the next refresh does not parse the file again.
    h.stamp = stamp_of(p);
    return kSuccess;
}

FileLock::FileLock(const Hive& h) {
    std::error_code ec;
    fs::create_directories(hive_folder(h), ec);
    // The lock has its own file because persist replaces the hive file: a flock belongs to the
    // opened inode, and after a rename other processes would open a different one.
    fs::path lock = hive_folder(h) / (std::string(h.file) + ".lock");
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tallyra::registry::store
