// The registry stand-in's keys and values: handles, paths, batches and the calls clients make.
#include "tallyra/registry.hpp"

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "registry_store.hpp"
#include "tallyra/error.hpp"

namespace tallyra::registry {

namespace fs = std::filesystem;

namespace {

using namespace store;

// A handle keeps a path rather than a pointer to a Key, because refresh replaces the whole key map
// when the file has changed. Each use looks the path up again, and a key deleted meanwhile shows
// up as kFileNotFound.
struct OpenKey {
    size_t hive;
    Text path;  // folded
};

std::recursive_mutex g_mutex;  // recursive: a Batch holds it while its thread makes calls
Hive g_hives[] = {Hive("classes"), Hive("current_user"), Hive("local_machine"), Hive("classes", true)};
constexpr size_t kUserClasses = 0, kMachineClasses = 3;

// Whether the machine's classes are read beneath the user's: not when the two are one folder.
bool machine_classes_apart() {
    std::error_code ec;
    fs::path m = machine_folder(), u = folder();
    return m != u && !fs::equivalent(m, u, ec);
}

// The hive that holds a key of the classes root's view: the user's where it has the key, else the
// machine's; the user's when neither has it. Both brought up to date.
long classes_hive_of(const Text& folded, size_t& hive, bool& found) {
    if (long rc = refresh(g_hives[kUserClasses])) return rc;
    hive = kUserClasses;
    found = g_hives[kUserClasses].keys.count(folded) > 0;
    if (found || !machine_classes_apart()) return kSuccess;
    if (long rc = refresh(g_hives[kMachineClasses])) return rc;
    if (g_hives[kMachineClasses].keys.count(folded)) hive = kMachineClasses, found = true;
    return kSuccess;
}
std::unordered_map<HKey, OpenKey> g_handles;
HKey g_next_handle = 1;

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

// The empty base is a hive's root. Its children are stored without a leading separator, so
// software joined to the root stays software.
Text join(const Text& base, const Text& part) {
    return base.empty() ? part : base + u'\\' + part;
}

// Turns a root key or an open handle into a hive index and a folded path, where the empty path
// means the hive's root. It doesn't check that the key still exists; callers look that up after
// refresh.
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
    // The search for the next handle starts after this one, so a handle just closed is not handed
    // out at once: with 1 to 5 given out and 5 closed, the next is 6.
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
    // The lookup must follow refresh, which may replace the map. For the same reason the Key
    // pointer given back holds only until the next reload, so callers use it within the same guard
    // call.
    if (long rc = refresh(*hive)) return rc;
    auto it = hive->keys.find(path);
    if (it == hive->keys.end()) return kFileNotFound;  // deleted meanwhile
    k = &it->second;
    return kSuccess;
}

// The batch this process has open (under g_mutex, which the batch holds for its whole life): the
// file lock of each hive it changed, and which hives wait to be written.
struct BatchState {
    // Counts nested batches. Only the outermost one, at depth 1, writes or discards.
    int depth = 0;
    // A null entry means that the batch has not yet locked that hive; modify fills it at the first
    // change.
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
    if (h.machine) return kAccessDenied;  // the machine's registrations are not the user's to change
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

// Runs a client call under the mutex and turns an exception into an error code, so that none
// leaves the functions built on it. The helpers that touch g_handles, g_hives or g_batch rely on
// this lock, or on the one a Batch holds.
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
    // Open handles are zero or above and give an empty path; this answers for root keys alone.
    if (root >= 0 || !resolve(root, hive, ignored)) return {};
    return hive_path(g_hives[hive]);
}

// The mutex stays locked until the destructor, so calls from other threads wait for the batch to
// end, and it must be destroyed on the thread that created it.
Batch::Batch() {
    g_mutex.lock();
    ++g_batch.depth;
}

Batch::~Batch() {
    // An inner batch that ends without a commit discards nothing: its changes stay in memory and
    // share the fate of the outermost batch.
    if (!done_ && g_batch.depth == 1) {
        // Not committed: the hives are read again from their files, which the batch never touched.
        for (size_t i = 0; i < std::size(g_hives); ++i)
            if (g_batch.dirty[i]) g_hives[i].loaded = false;
        g_batch.release();
    }
    // The depth is guarded by the mutex, so it is lowered before the unlock.
    --g_batch.depth;
    g_mutex.unlock();
}

long Batch::commit() {
    if (done_) return kSuccess;
    // Set before anything is written, so the destructor does not discard afterwards and a second
    // commit has no effect. Hives that fail to be written are dealt with in the loop.
    done_ = true;
    if (g_batch.depth > 1) return kSuccess;  // the outermost batch writes
    long rc = kSuccess;
    try {
        for (size_t i = 0; i < std::size(g_hives); ++i) {
            if (!g_batch.dirty[i]) continue;
            long r = persist(g_hives[i]);
            // A hive that fails is marked for reading again and the loop goes on, with the first
            // error as the result. Each hive is a file of its own, so a batch over several hives
            // can be written in part.
            if (r != kSuccess) {
                g_hives[i].loaded = false;
                if (rc == kSuccess) rc = r;
            }
        }
    } catch (...) {
        rc = kWriteFault;
    }
    // The file locks go only after the writes, so that no other process changes a hive between the
    // batch's read and its write.
    g_batch.release();
    return rc;
}

fs::path machine_folder() {
    if (const char* env = std::getenv("TALLYRA_MACHINE_REGISTRY"); env && *env) return fs::path(env);
    return fs::path("/etc/tallyra/registry");
}

// The first variable that is set and not empty decides. With only HOME=/srv/app the folder is
// /srv/app/.config/tallyra/registry. The environment is read on each call, and refresh reloads a
// hive when the folder has changed.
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
        if (hi == kMachineClasses) {
            // Below a key of the machine's a user's key is made in the user's own hive, the whole
            // path with it, as the machine's key spells it.
            if (long rc = refresh(g_hives[kMachineClasses])) return rc;
            auto it = g_hives[kMachineClasses].keys.find(base);
            if (it == g_hives[kMachineClasses].keys.end()) return kFileNotFound;
            split_path(it->second.path, parts);
            hi = kUserClasses;
            base.clear();
        }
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
        if (hi == kUserClasses || hi == kMachineClasses) {
            bool found;
            if (long rc = classes_hive_of(folded, hi, found)) return rc;
            if (!found) return kFileNotFound;
            out = new_handle(hi, folded);
            return kSuccess;
        }
        Hive& h = g_hives[hi];
        if (long rc = refresh(h)) return rc;
        if (!h.keys.count(folded)) return kFileNotFound;
        out = new_handle(hi, folded);
        return kSuccess;
    });
}

long close_key(HKey key) {
    return guard([&]() -> long {
        // Root keys are constants below zero and have no entry in g_handles, so closing one
        // succeeds and changes nothing.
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
        if (hi == kUserClasses || hi == kMachineClasses) {
            bool found;
            if (long rc = classes_hive_of(folded, hi, found)) return rc;
        }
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
        // Texts are cut at the first NUL before the conversion: the bytes 41 42 00 43 are stored
        // as AB. Other types keep their bytes unchanged, zeros included.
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
            // The folded name is the map key, so Path and PATH are one value. The whole entry is
            // replaced, and the name then shows the case of the latest call.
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
    // The lowest byte comes first whatever the machine's own order: 0x12345678 is stored as 78 56
    // 34 12.
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return set_value(key, name, ValueType::DWord, b);
}

namespace {
// Callers must be inside guard. The pointer leads into the hive's map and is good only until the
// hive is changed or read again, so they copy what they need before returning.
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
            // The reverse of set_value: the stored UTF-8 becomes ANSI with a terminating NUL
            // added, so a stored Hi comes back as the three bytes 48 69 00. Characters outside the
            // ANSI code page may be lost here; query_text avoids that step.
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
        // Other types are refused, since their bytes need not be text.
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
        std::map<Text, bool> seen;  // by folded name: a key of the user's and the machine's is one
        auto children_in = [&](const Hive& hive) {
            for (auto it = hive.keys.lower_bound(prefix); it != hive.keys.end() && it->first.starts_with(prefix);
                 ++it) {
                TextView rest = TextView(it->first).substr(prefix.size());
                if (rest.empty() || rest.find(u'\\') != TextView::npos || !seen.emplace(Text(rest), true).second) continue;
                TextView shown = it->second.path;
                out.emplace_back(shown.substr(shown.rfind(u'\\') == TextView::npos ? 0 : shown.rfind(u'\\') + 1));
            }
        };
        if (hi == kUserClasses || hi == kMachineClasses) {
            if (long rc = refresh(g_hives[kUserClasses])) return rc;
            children_in(g_hives[kUserClasses]);
            if (machine_classes_apart()) {
                if (long rc = refresh(g_hives[kMachineClasses])) return rc;
                children_in(g_hives[kMachineClasses]);
            }
            return kSuccess;
        }
        children_in(*h);
        return kSuccess;
    });
}

}  // namespace tallyra::registry
