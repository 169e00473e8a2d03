/*
 * Keeps objects in insertion order with lookup by position or by key regardless of case, and walks
 * a list of Variants. Entries and their hashes are parallel vectors; the slot table holds
 * positions plus one, 0 meaning free, and is probed linearly from the key's hash. An enumerator
 * gets its own vector of the objects, so adding or removing entries later does not disturb a walk
 * already begun.
 */
#include "tallyra/collection.hpp"

#include "text_internal.hpp"

namespace tallyra {

Enumerator::Enumerator(std::shared_ptr<const std::vector<Variant>> items, size_t position)
    : items_(std::move(items)), pos_(position) {}

const Interface<Enumerator>& Enumerator::interface() {
    static const Interface<Enumerator> i = Interface<Enumerator>("IEnumVariant", Guid{})
                                               .method("Next", 1, &Enumerator::Next, {P("item").out()})
                                               .method("Skip", 2, &Enumerator::Skip, {P("count")})
                                               .method("Reset", 3, &Enumerator::Reset)
                                               .method("Clone", 4, &Enumerator::Clone)
                                               .seal();
    return i;
}

bool Enumerator::Next(Variant& item) {
    if (pos_ >= items_->size()) {
        // At the end the out argument is emptied, so the caller is not left with the previous
        // item.
        item = Variant();
        return false;
    }
    item = (*items_)[pos_++];
    return true;
}

bool Enumerator::Skip(int32_t count) {
    if (count < 0) raise(err::InvalidCall);
    // Next and Skip both stop at the size, so this does not wrap. With 5 items and position 3,
    // Skip(4) finds 2 left, moves to 5 and returns False.
    size_t left = items_->size() - pos_;
    bool all = static_cast<size_t>(count) <= left;
    pos_ += all ? static_cast<size_t>(count) : left;
    return all;
}

void Enumerator::Reset() {
    pos_ = 0;
}

ObjectRef Enumerator::Clone() {
    // The clone shares the items and copies only the position; the two then advance independently.
    return ObjectRef(make_object<Enumerator>(items_, pos_));
}

// ---- keyed collection ----------------------------------------------------------------------------

namespace {
// The hash of the key's case-folded form (64-bit FNV-1a over its units).
uint64_t folded_hash(TextView key) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&](char16_t c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    if (is_ascii(key)) {
        for (char16_t c : key) add(ascii_fold(c));
    } else {
        for (char16_t c : fold_case(key)) add(c);
    }
    return h;
}
}  // namespace

size_t KeyedCollection::slot_of(TextView key, uint64_t hash) const {
    // The mask stands in for a modulo, so the table size must be a power of two and not zero. A
    // free slot must remain too, or the search for an absent key would not end.
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t at = slots_[i];
        if (at == 0) return i;
        if (hashes_[at - 1] == hash && equals_nocase(entries_[at - 1].key, key)) return i;
    }
}

// Positions after a removed entry shift: the table is made again from the entries.
void KeyedCollection::index_all(size_t capacity) {
    // Keeps the table at most half full: a capacity of 9 gives 32 slots.
    size_t n = 16;
    while (n < 2 * capacity) n *= 2;
    slots_.assign(n, 0);
    for (size_t p = 0; p < entries_.size(); ++p)
        slots_[slot_of(entries_[p].key, hashes_[p])] = static_cast<uint32_t>(p + 1);
}

void KeyedCollection::add(ObjectRef object, TextView key) {
    if (!add_if_absent(std::move(object), key)) raise(err::KeyExists);
}

bool KeyedCollection::add_if_absent(ObjectRef object, TextView key) {
    // Growth must come before the lookup, since index_all moves the slots and one found earlier
    // would be stale.
    if (2 * (entries_.size() + 1) > slots_.size()) index_all(entries_.size() + 1);
    uint64_t hash = folded_hash(key);
    size_t slot = slot_of(key, hash);
    if (slots_[slot] != 0) return false;
    entries_.push_back(Entry{Text(key), std::move(object)});
    try {
        // Both vectors must stay the same length, so a failed push takes the entry back. The slot
        // is written last, when nothing more can throw.
        hashes_.push_back(hash);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    return true;
}

size_t KeyedCollection::position(const Variant& index_or_key) const {
    // A text is a key even when it reads "2". Other values are 1-based positions rounded by
    // to_long, so 2.5 picks the second entry.
    if (index_or_key.is_text()) {
        if (slots_.empty()) raise(err::InvalidCall);
        const Text& key = index_or_key.text();
        uint32_t at = slots_[slot_of(key, folded_hash(key))];
        if (at == 0) raise(err::InvalidCall);
        return at - 1;
    }
    int32_t i = to_long(index_or_key);
    if (i < 1 || i > count()) raise(err::SubscriptOutOfRange);
    return static_cast<size_t>(i - 1);
}

ObjectRef KeyedCollection::item(const Variant& index_or_key) const {
    return entries_[position(index_or_key)].object;
}

void KeyedCollection::remove(const Variant& index_or_key) {
    size_t pos = position(index_or_key);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    hashes_.erase(hashes_.begin() + static_cast<std::ptrdiff_t>(pos));
    index_all(entries_.size());
}

bool KeyedCollection::contains(TextView key) const {
    return !slots_.empty() && slots_[slot_of(key, folded_hash(key))] != 0;
}

void KeyedCollection::clear() {
    entries_.clear();
    hashes_.clear();
    slots_.clear();
}

void KeyedCollection::reserve(size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    if (2 * n > slots_.size()) index_all(n);
}

ObjectRef KeyedCollection::new_enum() const {
    auto items = std::make_shared<std::vector<Variant>>();
    items->reserve(entries_.size());
    for (auto& e : entries_) items->emplace_back(e.object);
    return ObjectRef(make_object<Enumerator>(std::move(items)));
}

}  // namespace tallyra
