// The registry API of the run time over the system registry. Key handles stay Longs for callers,
// so each open system key gets a small number of its own; the root keys keep their fixed numbers.
#include <windows.h>

#include <map>
#include <mutex>

#include "tallyra/registry.hpp"

namespace tallyra::registry {

namespace {

// Carries out the run time's registry calls on the system registry, translating between small key
// numbers and system handles. create_key and open_key store a new handle in g_open under the next
// number, the other calls turn a number back into a handle through system_key, and close_key
// removes the entry and closes the handle. The mutex guards the map and the counter, not the
// registry calls. Results are system error codes or the run time's own constants, and output
// parameters are meaningful only on success.
std::mutex g_mutex;
std::map<HKey, HKEY> g_open;
HKey g_next = 1;

const wchar_t* wc(const Text& t) {
    return reinterpret_cast<const wchar_t*>(t.c_str());
}

bool system_key(HKey key, HKEY& out) {
    // The root keys are matched as unsigned 32-bit values, so a caller's negative Long such as
    // -2147483647 still matches 0x80000001. They are never entered in the map.
    switch (static_cast<uint32_t>(key)) {
        case 0x80000000u:
            out = HKEY_CLASSES_ROOT;
            return true;
        case 0x80000001u:
            out = HKEY_CURRENT_USER;
            return true;
        case 0x80000002u:
            out = HKEY_LOCAL_MACHINE;
            return true;
    }
    std::lock_guard lock(g_mutex);
    auto it = g_open.find(key);
    if (it == g_open.end()) return false;
    out = it->second;
    return true;
}

HKey remember(HKEY h) {
    std::lock_guard lock(g_mutex);
    // Numbers count up and are not handed out again after a close, so a stale number does not
    // silently come to mean another key.
    HKey id = g_next++;
    g_open[id] = h;
    return id;
}

long open_or_create(HKey parent, TextView subkey, HKey& out, bool create) {
    HKEY p;
    if (!system_key(parent, p)) return kInvalidHandle;
    // A TextView need not end in a NUL, which the system call requires, so the name is copied into
    // a Text first.
    Text sub(subkey);
    HKEY h = nullptr;
    // Creating also opens a key that already exists, with full access, whereas opening asks for
    // read access only. A caller that means to write values therefore needs a handle from
    // create_key.
    LSTATUS rc = create ? RegCreateKeyExW(p, wc(sub), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
                        : RegOpenKeyExW(p, wc(sub), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) return rc;
    out = remember(h);
    return kSuccess;
}

}  // namespace

std::filesystem::path folder() {
    return {};  // the system keeps the registry
}

// Gives an empty path for every handle without checking it, since keys have no file of their own
// here.
std::filesystem::path hive_file(HKey) {
    return {};
}

Batch::Batch() = default;
Batch::~Batch() = default;
long Batch::commit() {
    done_ = true;
    return kSuccess;  // the system registry writes each change as it is made
}

long create_key(HKey parent, TextView subkey, HKey& out) {
    return open_or_create(parent, subkey, out, true);
}

long open_key(HKey parent, TextView subkey, HKey& out) {
    return open_or_create(parent, subkey, out, false);
}

long close_key(HKey key) {
    HKEY h;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_open.find(key);
        if (it == g_open.end()) return system_key(key, h) ? kSuccess : kInvalidHandle;
        h = it->second;
        // The number is forgotten before the system handle is closed, so no later lookup can
        // return a closed handle.
        g_open.erase(it);
    }
    return RegCloseKey(h);
}

long delete_tree(HKey parent, TextView subkey) {
    HKEY p;
    if (!system_key(parent, p)) return kInvalidHandle;
    Text sub(subkey);
    // Removes the named key together with all the values and subkeys beneath it.
    return RegDeleteTreeW(p, wc(sub));
}

long set_value(HKey key, TextView name, ValueType type, std::span<const uint8_t> data) {
    if (type == ValueType::String || type == ValueType::ExpandString) {
        // ANSI bytes in; a terminating NUL is not part of the text.
        std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
        // Text is cut at the first NUL, so callers may pass the terminator or leave it out. It is
        // then stored as UTF-16 with exactly one terminator: "AB" takes (2 + 1) * 2 = 6 bytes.
        if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
        Text text = from_ansi(s);
        HKEY h;
        if (!system_key(key, h)) return kInvalidHandle;
        Text n(name);
        return RegSetValueExW(h, wc(n), 0, type == ValueType::String ? REG_SZ : REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    HKEY h;
    if (!system_key(key, h)) return kInvalidHandle;
    Text n(name);
    // Other types are stored byte for byte; the cast relies on ValueType having the same numbers
    // as the system's REG_ constants.
    return RegSetValueExW(h, wc(n), 0, static_cast<DWORD>(type), data.data(),
                          static_cast<DWORD>(data.size()));
}

long set_text(HKey key, TextView name, TextView value) {
    HKEY h;
    if (!system_key(key, h)) return kInvalidHandle;
    Text n(name), v(value);
    return RegSetValueExW(h, wc(n), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
}

long set_dword(HKey key, TextView name, uint32_t value) {
    HKEY h;
    if (!system_key(key, h)) return kInvalidHandle;
    Text n(name);
    DWORD v = value;
    return RegSetValueExW(h, wc(n), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

namespace {
long read(HKey key, TextView name, DWORD& type, std::vector<uint8_t>& data) {
    HKEY h;
    if (!system_key(key, h)) return kInvalidHandle;
    Text n(name);
    DWORD size = 0;
    // The first query, with no buffer, yields only the type and the size; the second fetches the
    // data. The final resize follows the size the second query reports, in case the value became
    // shorter in between.
    LSTATUS rc = RegQueryValueExW(h, wc(n), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.resize(size);
    rc = RegQueryValueExW(h, wc(n), nullptr, &type, data.data(), &size);
    data.resize(size);
    return rc;
}

Text text_of(const std::vector<uint8_t>& data) {
    // Stored strings are not guaranteed to be terminated, so the length comes from the byte count,
    // and the text ends at the first NUL if there is one. Six bytes holding "AB" and a NUL make
    // three units, then two.
    Text t(reinterpret_cast<const char16_t*>(data.data()), data.size() / sizeof(char16_t));
    if (auto nul = t.find(u'\0'); nul != Text::npos) t.resize(nul);
    return t;
}
}  // namespace

long query_value(HKey key, TextView name, ValueType& type, std::vector<uint8_t>& data) {
    DWORD t = 0;
    std::vector<uint8_t> raw;
    if (long rc = read(key, name, t, raw)) return rc;
    type = static_cast<ValueType>(t);
    if (t == REG_SZ || t == REG_EXPAND_SZ) {
        // The reverse of set_value: callers get ANSI bytes with a terminating NUL, while other
        // types come back raw.
        std::string ansi = to_ansi(text_of(raw));
        data.assign(ansi.begin(), ansi.end());
        data.push_back(0);
    } else {
        data = std::move(raw);
    }
    return kSuccess;
}

long query_text(HKey key, TextView name, Text& out) {
    DWORD t = 0;
    std::vector<uint8_t> raw;
    if (long rc = read(key, name, t, raw)) return rc;
    // Unlike query_value, this accepts only string types and keeps the text as UTF-16; on a
    // mismatch out is left untouched.
    if (t != REG_SZ && t != REG_EXPAND_SZ) return kInvalidParameter;
    out = text_of(raw);
    return kSuccess;
}

long subkeys(HKey key, std::vector<Text>& out) {
    HKEY h;
    if (!system_key(key, h)) return kInvalidHandle;
    out.clear();
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // A key name has at most 255 characters, so 256 leaves room for the NUL. The call
        // overwrites len with the name's length, so it must be reset on each pass.
        DWORD len = 256;
        LSTATUS rc = RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return kSuccess;
        if (rc != ERROR_SUCCESS) return rc;
        out.emplace_back(reinterpret_cast<const char16_t*>(name), len);
    }
}

}  // namespace tallyra::registry
