// The registry stand-in: hives of keys and typed values, one file per hive.
//
// The store lives in TALLYRA_REGISTRY when set, otherwise in $XDG_CONFIG_HOME/tallyra/registry
// (~/.config/tallyra/registry). Every write replaces the hive's file atomically under a lock, so
// several processes can share it and a writer killed half-way leaves the previous store intact.
// Key and value names compare without regard to letter case. Functions answer the registry's
// error codes (0 for success) rather than raising.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tallyra/api.hpp"
#include "tallyra/text.hpp"

namespace tallyra::registry {

using HKey = int32_t;  // a key handle, held by callers as a Long
inline constexpr HKey kClassesRoot = static_cast<HKey>(0x80000000u);
inline constexpr HKey kCurrentUser = static_cast<HKey>(0x80000001u);
inline constexpr HKey kLocalMachine = static_cast<HKey>(0x80000002u);

enum class ValueType : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, DWord = 4 };

// The registry's error codes.
inline constexpr long kSuccess = 0;
inline constexpr long kFileNotFound = 2;
inline constexpr long kAccessDenied = 5;
inline constexpr long kInvalidHandle = 6;
inline constexpr long kInvalidParameter = 87;
inline constexpr long kMoreData = 234;
inline constexpr long kBadDatabase = 1009;  // a hive file that cannot be read
inline constexpr long kWriteFault = 29;

TALLYRA_API std::filesystem::path folder();
// The machine's registrations, which every user of the machine reads beneath their own, as class
// registrations for all users lie beneath each user's: TALLYRA_MACHINE_REGISTRY when set, otherwise
// /etc/tallyra/registry. Below the classes root a key of the user's own comes first; the machine's
// keys are read-only there (5), and a user's writes go to the user's own hive. The machine's folder
// is written by making it the user's folder (TALLYRA_REGISTRY), as an installer running as root does.
TALLYRA_API std::filesystem::path machine_folder();
// The file that keeps the hive of a root key (kClassesRoot, kCurrentUser, kLocalMachine).
TALLYRA_API std::filesystem::path hive_file(HKey root);

// Creates (or opens) every key of subkey below parent; "a\\b\\c". An empty path opens parent again.
TALLYRA_API long create_key(HKey parent, TextView subkey, HKey& out);
TALLYRA_API long open_key(HKey parent, TextView subkey, HKey& out);
TALLYRA_API long close_key(HKey key);
// Removes a key with everything below it.
TALLYRA_API long delete_tree(HKey parent, TextView subkey);

// The empty name is the key's default value.
TALLYRA_API long set_value(HKey key, TextView name, ValueType type, std::span<const uint8_t> data);
TALLYRA_API long set_text(HKey key, TextView name, TextView value);
TALLYRA_API long set_dword(HKey key, TextView name, uint32_t value);

// A value's type and data as the ANSI form of the registry hands it out: texts in the ANSI code
// page with their terminating NUL, a double word as 4 little-endian bytes.
TALLYRA_API long query_value(HKey key, TextView name, ValueType& type, std::vector<uint8_t>& data);
TALLYRA_API long query_text(HKey key, TextView name, Text& out);

TALLYRA_API long subkeys(HKey key, std::vector<Text>& out);

// Makes many writes one: while a Batch lives, the writes of its thread are made under each changed
// hive's file lock and kept in memory, and commit() writes each changed hive once. A batch that
// ends without commit leaves the store as it was. Other threads' registry calls wait for the batch
// to end. Batches nest; the outermost one writes.
class TALLYRA_API Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    long commit();  // the registry's error code

  private:
    bool done_ = false;
};

}  // namespace tallyra::registry
