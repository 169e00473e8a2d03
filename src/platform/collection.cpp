#include "tallyra/collection.hpp"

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
        item = Variant();
        return false;
    }
    item = (*items_)[pos_++];
    return true;
}

bool Enumerator::Skip(int32_t count) {
    if (count < 0) raise(err::InvalidCall);
    size_t left = items_->size() - pos_;
    bool all = static_cast<size_t>(count) <= left;
    pos_ += all ? static_cast<size_t>(count) : left;
    return all;
}

void Enumerator::Reset() {
    pos_ = 0;
}

ObjectRef Enumerator::Clone() {
    return ObjectRef(make_object<Enumerator>(items_, pos_));
}

// ---- keyed collection ----------------------------------------------------------------------------

// by_key_ maps a folded key to the entry's position; positions after a removed entry shift, so
// removal rebuilds the positions that follow it.

void KeyedCollection::add(ObjectRef object, TextView key) {
    if (!add_if_absent(std::move(object), key)) raise(err::KeyExists);
}

bool KeyedCollection::add_if_absent(ObjectRef object, TextView key) {
    auto [it, fresh] = by_key_.try_emplace(fold_case(key), entries_.size());
    if (!fresh) return false;
    try {
        entries_.push_back(Entry{Text(key), std::move(object)});
    } catch (...) {
        by_key_.erase(it);
        throw;
    }
    return true;
}

size_t KeyedCollection::position(const Variant& index_or_key) const {
    if (index_or_key.is_text()) {
        auto it = by_key_.find(fold_case(index_or_key.text()));
        if (it == by_key_.end()) raise(err::InvalidCall);
        return it->second;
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
    by_key_.erase(fold_case(entries_[pos].key));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < entries_.size(); ++i) by_key_[fold_case(entries_[i].key)] = i;
}

bool KeyedCollection::contains(TextView key) const {
    return by_key_.count(fold_case(key)) != 0;
}

void KeyedCollection::clear() {
    by_key_.clear();
    entries_.clear();
}

void KeyedCollection::reserve(size_t n) {
    entries_.reserve(n);
    by_key_.reserve(n);
}

ObjectRef KeyedCollection::new_enum() const {
    auto items = std::make_shared<std::vector<Variant>>();
    items->reserve(entries_.size());
    for (auto& e : entries_) items->emplace_back(e.object);
    return ObjectRef(make_object<Enumerator>(std::move(items)));
}

}  // namespace tallyra
