// The keyed collection that holds objects under text keys, and the enumerator that walks a list
// of values for late-bound clients (dispatch id -4).
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "tallyra/dispatch.hpp"

namespace tallyra {

// Walks a fixed list of values. Members: Next(item by reference) -> Boolean (false at the end),
// Skip(count) -> Boolean, Reset, Clone.
class TALLYRA_API Enumerator final : public AutoObject<Enumerator> {
  public:
    explicit Enumerator(std::shared_ptr<const std::vector<Variant>> items, size_t position = 0);
    static const Interface<Enumerator>& interface();

    bool Next(Variant& item);
    bool Skip(int32_t count);
    void Reset();
    ObjectRef Clone();

  private:
    std::shared_ptr<const std::vector<Variant>> items_;
    size_t pos_;
};

// Ordered object references with a 1-based index and a unique text key each. Keys compare
// without regard to letter case; new entries go to the end.
class TALLYRA_API KeyedCollection {
  public:
    struct Entry {
        Text key;
        ObjectRef object;
    };

    // A key that is already present raises 457.
    void add(ObjectRef object, TextView key);
    // The same, but a key that is already present leaves the collection as it was: answers false.
    bool add_if_absent(ObjectRef object, TextView key);
    // A number is a 1-based index (outside 1..count raises 9); a text is a key (absent raises 5).
    ObjectRef item(const Variant& index_or_key) const;
    void remove(const Variant& index_or_key);
    bool contains(TextView key) const;
    int32_t count() const noexcept { return static_cast<int32_t>(entries_.size()); }
    void clear();
    void reserve(size_t n);
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // An enumerator over the entries as they are now.
    ObjectRef new_enum() const;

  private:
    size_t position(const Variant& index_or_key) const;
    // Where key is in slots_, or the free slot where it would go.
    size_t slot_of(TextView key, uint64_t hash) const;
    void index_all(size_t capacity);

    // The keys are found through an open-addressing table of positions (a collection of many
    // reports keeps no second copy of each key and allocates nothing per entry for it).
    std::vector<Entry> entries_;
    std::vector<uint64_t> hashes_;  // by position: the hash of the folded key
    std::vector<uint32_t> slots_;   // a power of two, at most half used: position + 1, or 0
};

}  // namespace tallyra
