#include "tallyra/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "tallyra/error.hpp"

namespace tallyra::registry {

namespace fs = std::filesystem;

namespace {

// A hive file is a JSON document:
//   {"format": "tallyra-registry", "version": 2,
//    "keys": [{"path": "Software\\Vendor", "values": [{"name": "", "type": 1, "data": "48690A"}]}]}
// with each value's bytes in hexadecimal. Files of the first version (a line-based text form that
// begins with kHeader) are still read; the next write stores the JSON form.
constexpr std::string_view kHeader = "TALLYRA-REGISTRY 1";
constexpr std::string_view kFormat = "tallyra-registry";

struct Value {
    Text name;
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;  // texts as UTF-8 without a terminating NUL
};

struct Key {
    Text path;                     // as first created
    std::map<Text, Value> values;  // by folded name
};

struct Stamp {
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtime_ns = -1;
    bool operator==(const Stamp&) const = default;
};

struct Hive {
    explicit Hive(const char* f) : file(f) {}
    const char* file;
    fs::path dir;  // the folder the keys were read from
    Stamp stamp;
    bool loaded = false;
    std::map<Text, Key> keys;  // by folded path; "" is the root
};

struct OpenKey {
    size_t hive;
    Text path;  // folded
};

std::recursive_mutex g_mutex;  // recursive: a Batch holds it while its thread makes calls
Hive g_hives[] = {Hive("classes"), Hive("current_user"), Hive("local_machine")};
std::unordered_map<HKey, OpenKey> g_handles;
HKey g_next_handle = 1;

// ---- file format ---------------------------------------------------------------------------------

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(std::string_view s, Text& out) {
    std::string raw;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            raw.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return false;
        int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
        if (h < 0 || l < 0) return false;
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    out = from_utf8(raw);
    return true;
}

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
    json doc = json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != kFormat ||
        !doc.contains("keys") || !doc["keys"].is_array())
        return false;
    for (const json& jk : doc["keys"]) {
        if (!jk.is_object() || !jk.contains("path") || !jk["path"].is_string()) return false;
        Text path = from_utf8(jk["path"].get<std::string>());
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
            k.values[fold_case(v.name)] = std::move(v);
        }
    }
    return true;
}

bool parse_hive(const std::string& content, std::map<Text, Key>& keys) {
    if (!content.empty() && content.front() == '{') return parse_json_hive(content, keys);
    std::istringstream in(content);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return false;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') return false;
            Text path;
            if (!unescape(std::string_view(line).substr(1, line.size() - 2), path)) return false;
            Key& k = keys[fold_case(path)];
            k.path = path;
            current = &k;
            continue;
        }
        if (!current) return false;
        size_t eq = line.find('='), colon = line.find(':', eq);
        if (eq == std::string::npos || colon == std::string::npos) return false;
        Value v;
        if (!unescape(std::string_view(line).substr(0, eq), v.name)) return false;
        char* end = nullptr;
        std::string type_text = line.substr(eq + 1, colon - eq - 1);
        unsigned long type = std::strtoul(type_text.c_str(), &end, 10);
        if (type_text.empty() || *end) return false;
        v.type = static_cast<ValueType>(type);
        if (!parse_hex(std::string_view(line).substr(colon + 1), v.data)) return false;
        current->values[fold_case(v.name)] = std::move(v);
    }
    return true;
}

std::string format_hive(const std::map<Text, Key>& keys) {
    using nlohmann::json;
    static const char* digits = "0123456789ABCDEF";
    json jkeys = json::array();
    for (auto& [folded, k] : keys) {
        json values = json::array();
        for (auto& [vf, v] : k.values) {
            std::string hex;
            for (uint8_t b : v.data) {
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

// ---- files ---------------------------------------------------------------------------------------

fs::path hive_path(const Hive& h) {
    return folder() / (std::string(h.file) + ".reg");
}

Stamp stamp_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return Stamp{};
    return Stamp{st.st_ino, st.st_size,
                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Brings the hive up to date with its file. Answers an error code.
long refresh(Hive& h) {
    fs::path dir = folder();
    fs::path p = dir / (std::string(h.file) + ".reg");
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

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the hive to a temporary file and renames it over the old one, so that readers and a
// writer that dies half-way never see a partial store.
long persist(Hive& h) {
    fs::path p = hive_path(h);
    fs::path tmp = p;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    std::string content = format_hive(h.keys);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kAccessDenied;
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), p.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kWriteFault;
    }
    int dfd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    h.stamp = stamp_of(p);
    return kSuccess;
}

// Holds the hive's file lock across read-modify-write, so that two processes never lose each
// other's changes.
class FileLock {
  public:
    explicit FileLock(const Hive& h) {
        std::error_code ec;
        fs::create_directories(folder(), ec);
        fs::path lock = folder() / (std::string(h.file) + ".lock");
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool split_path(TextView path, std::vector<Text>& parts) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == TextView::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

Text join(const Text& base, const Text& part) {
    return base.empty() ? part : base + u'\\' + part;
}

bool resolve(HKey key, size_t& hive, Text& folded_path) {
    switch (key) {
        case kClassesRoot:
            hive = 0;
            folded_path.clear();
            return true;
        case kCurrentUser:
            hive = 1;
            folded_path.clear();
            return true;
        case kLocalMachine:
            hive = 2;
            folded_path.clear();
            return true;
        default:
            break;
    }
    auto it = g_handles.find(key);
    if (it == g_handles.end()) return false;
    hive = it->second.hive;
    folded_path = it->second.path;
    return true;
}

HKey new_handle(size_t hive, Text folded_path) {
    // Handles run from 1 to the largest Long and start again at 1, never reusing an open one.
    HKey h = g_next_handle;
    while (g_handles.count(h)) h = h == std::numeric_limits<HKey>::max() ? 1 : h + 1;
    g_next_handle = h == std::numeric_limits<HKey>::max() ? 1 : h + 1;
    g_handles[h] = OpenKey{hive, std::move(folded_path)};
    return h;
}

// Finds the key a handle names, after bringing the hive up to date.
long find_key(HKey key, Hive*& hive, Key*& k) {
    size_t hi;
    Text path;
    if (!resolve(key, hi, path)) return kInvalidHandle;
    hive = &g_hives[hi];
    if (long rc = refresh(*hive)) return rc;
    auto it = hive->keys.find(path);
    if (it == hive->keys.end()) return kFileNotFound;  // deleted meanwhile
    k = &it->second;
    return kSuccess;
}

// The batch this process has open (under g_mutex, which the batch holds for its whole life): the
// file lock of each hive it changed, and which hives wait to be written.
struct BatchState {
    int depth = 0;
    std::unique_ptr<FileLock> locks[std::size(g_hives)];
    bool dirty[std::size(g_hives)] = {};

    void release() {
        for (size_t i = 0; i < std::size(g_hives); ++i) {
            dirty[i] = false;
            locks[i].reset();
        }
    }
};
BatchState g_batch;

// Applies a change to a hive under its file lock and writes it; inside a batch the lock is kept and
// the write waits for the commit.
template <class F>
long modify(size_t hive_index, F&& change) {
    Hive& h = g_hives[hive_index];
    if (g_batch.depth > 0) {
        if (!g_batch.locks[hive_index]) {
            auto lock = std::make_unique<FileLock>(h);
            if (!lock->ok()) return kAccessDenied;
            h.loaded = false;  // read afresh under the lock, which the batch now holds
            if (long rc = refresh(h)) return rc;
            g_batch.locks[hive_index] = std::move(lock);
        }
        // A change that fails has changed nothing, so the batch's earlier changes stand.
        long rc = change(h);
        if (rc == kSuccess) g_batch.dirty[hive_index] = true;
        return rc;
    }
    FileLock lock(h);
    if (!lock.ok()) return kAccessDenied;
    h.loaded = false;  // read afresh under the lock
    if (long rc = refresh(h)) return rc;
    long rc = change(h);
    if (rc != kSuccess) {
        h.loaded = false;
        return rc;
    }
    return persist(h);
}

long guard(auto&& f) noexcept {
    try {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        return f();
    } catch (...) {
        return kInvalidParameter;
    }
}

}  // namespace

fs::path hive_file(HKey root) {
    size_t hive = 0;
    Text ignored;
    if (root >= 0 || !resolve(root, hive, ignored)) return {};
    return hive_path(g_hives[hive]);
}

Batch::Batch() {
    g_mutex.lock();
    ++g_batch.depth;
}

Batch::~Batch() {
    if (!done_ && g_batch.depth == 1) {
        // Not committed: the hives are read again from their files, which the batch never touched.
        for (size_t i = 0; i < std::size(g_hives); ++i)
            if (g_batch.dirty[i]) g_hives[i].loaded = false;
        g_batch.release();
    }
    --g_batch.depth;
    g_mutex.unlock();
}

long Batch::commit() {
    if (done_) return kSuccess;
    done_ = true;
    if (g_batch.depth > 1) return kSuccess;  // the outermost batch writes
    long rc = kSuccess;
    try {
        for (size_t i = 0; i < std::size(g_hives); ++i) {
            if (!g_batch.dirty[i]) continue;
            long r = persist(g_hives[i]);
            if (r != kSuccess) {
                g_hives[i].loaded = false;
                if (rc == kSuccess) rc = r;
            }
        }
    } catch (...) {
        rc = kWriteFault;
    }
    g_batch.release();
    return rc;
}

fs::path folder() {
    if (const char* env = std::getenv("TALLYRA_REGISTRY"); env && *env) return fs::path(env);
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return fs::path(xdg) / "tallyra" / "registry";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config" / "tallyra" / "registry";
}

long create_key(HKey parent, TextView subkey, HKey& out) {
    return guard([&]() -> long {
        size_t hi;
        Text base;
        if (!resolve(parent, hi, base)) return kInvalidHandle;
        std::vector<Text> parts;
        split_path(subkey, parts);
        Hive& h = g_hives[hi];
        if (long rc = refresh(h)) return rc;
        // Nothing to write when every key already exists.
        Text folded = base;
        bool missing = !h.keys.count(base);
        for (auto& p : parts) {
            folded = join(folded, fold_case(p));
            missing = missing || !h.keys.count(folded);
        }
        if (missing) {
            long rc = modify(hi, [&](Hive& hv) -> long {
                auto it = hv.keys.find(base);
                if (it == hv.keys.end()) return kFileNotFound;  // the parent was deleted
                Text shown = it->second.path, f = base;
                for (auto& p : parts) {
                    f = join(f, fold_case(p));
                    shown = join(shown, p);
                    auto [k, fresh] = hv.keys.try_emplace(f);
                    if (fresh)
                        k->second.path = shown;
                    else
                        shown = k->second.path;
                }
                return kSuccess;
            });
            if (rc) return rc;
        }
        out = parts.empty() ? parent : new_handle(hi, folded);
        return kSuccess;
    });
}

long open_key(HKey parent, TextView subkey, HKey& out) {
    return guard([&]() -> long {
        size_t hi;
        Text folded;
        if (!resolve(parent, hi, folded)) return kInvalidHandle;
        std::vector<Text> parts;
        split_path(subkey, parts);
        for (auto& p : parts) folded = join(folded, fold_case(p));
        Hive& h = g_hives[hi];
        if (long rc = refresh(h)) return rc;
        if (!h.keys.count(folded)) return kFileNotFound;
        out = new_handle(hi, folded);
        return kSuccess;
    });
}

long close_key(HKey key) {
    return guard([&]() -> long {
        if (key < 0) return kSuccess;  // root keys
        return g_handles.erase(key) ? kSuccess : kInvalidHandle;
    });
}

long delete_tree(HKey parent, TextView subkey) {
    return guard([&]() -> long {
        size_t hi;
        Text folded;
        if (!resolve(parent, hi, folded)) return kInvalidHandle;
        std::vector<Text> parts;
        split_path(subkey, parts);
        for (auto& p : parts) folded = join(folded, fold_case(p));
        if (folded.empty()) return kAccessDenied;  // a hive's root stays
        return modify(hi, [&](Hive& h) -> long {
            auto it = h.keys.find(folded);
            if (it == h.keys.end()) return kFileNotFound;
            Text prefix = folded + u'\\';
            while (it != h.keys.end() && (it->first == folded || it->first.starts_with(prefix)))
                it = h.keys.erase(it);
            return kSuccess;
        });
    });
}

long set_value(HKey key, TextView name, ValueType type, std::span<const uint8_t> data) {
    return guard([&]() -> long {
        size_t hi;
        Text path;
        if (!resolve(key, hi, path)) return kInvalidHandle;
        Value v;
        v.name = Text(name);
        v.type = type;
        if (type == ValueType::String || type == ValueType::ExpandString) {
            // ANSI bytes in, stored as UTF-8; a terminating NUL is not part of the text.
            std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
            if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
            std::string u8 = to_utf8(from_ansi(s));
            v.data.assign(u8.begin(), u8.end());
        } else {
            v.data.assign(data.begin(), data.end());
        }
        return modify(hi, [&](Hive& h) -> long {
            auto it = h.keys.find(path);
            if (it == h.keys.end()) return kFileNotFound;
            it->second.values[fold_case(name)] = std::move(v);
            return kSuccess;
        });
    });
}

long set_text(HKey key, TextView name, TextView value) {
    // Stores exactly the text, not its (possibly lossy) ANSI form.
    return guard([&]() -> long {
        size_t hi;
        Text path;
        if (!resolve(key, hi, path)) return kInvalidHandle;
        Value v{Text(name), ValueType::String, {}};
        std::string u8 = to_utf8(value);
        v.data.assign(u8.begin(), u8.end());
        return modify(hi, [&](Hive& h) -> long {
            auto it = h.keys.find(path);
            if (it == h.keys.end()) return kFileNotFound;
            it->second.values[fold_case(name)] = std::move(v);
            return kSuccess;
        });
    });
}

long set_dword(HKey key, TextView name, uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return set_value(key, name, ValueType::DWord, b);
}

namespace {
long find_value(HKey key, TextView name, const Value*& out) {
    Hive* h;
    Key* k;
    if (long rc = find_key(key, h, k)) return rc;
    auto it = k->values.find(fold_case(name));
    if (it == k->values.end()) return kFileNotFound;
    out = &it->second;
    return kSuccess;
}
}  // namespace

long query_value(HKey key, TextView name, ValueType& type, std::vector<uint8_t>& data) {
    return guard([&]() -> long {
        const Value* v;
        if (long rc = find_value(key, name, v)) return rc;
        type = v->type;
        if (v->type == ValueType::String || v->type == ValueType::ExpandString) {
            std::string ansi = to_ansi(
                from_utf8(std::string_view(reinterpret_cast<const char*>(v->data.data()), v->data.size())));
            data.assign(ansi.begin(), ansi.end());
            data.push_back(0);
        } else {
            data = v->data;
        }
        return kSuccess;
    });
}

long query_text(HKey key, TextView name, Text& out) {
    return guard([&]() -> long {
        const Value* v;
        if (long rc = find_value(key, name, v)) return rc;
        if (v->type != ValueType::String && v->type != ValueType::ExpandString) return kInvalidParameter;
        out = from_utf8(std::string_view(reinterpret_cast<const char*>(v->data.data()), v->data.size()));
        return kSuccess;
    });
}

long subkeys(HKey key, std::vector<Text>& out) {
    return guard([&]() -> long {
        Hive* h;
        Key* k;
        if (long rc = find_key(key, h, k)) return rc;
        size_t hi;
        Text folded;
        resolve(key, hi, folded);
        Text prefix = folded.empty() ? Text() : folded + u'\\';
        out.clear();
        for (auto it = h->keys.lower_bound(prefix); it != h->keys.end() && it->first.starts_with(prefix);
             ++it) {
            TextView rest = TextView(it->first).substr(prefix.size());
            if (!rest.empty() && rest.find(u'\\') == TextView::npos) {
                TextView shown = it->second.path;
                out.emplace_back(
                    shown.substr(shown.rfind(u'\\') == TextView::npos ? 0 : shown.rfind(u'\\') + 1));
            }
        }
        return kSuccess;
    });
}

}  // namespace tallyra::registry
