/*
 * Builds and searches the tables through which an interface's members are found, by folded name
 * and by id with kind of call. Sealing derives them all from the member list and stores positions
 * in it, so it has to run again after that list changes. Ids that lie close together also get a
 * table indexed directly by id, while scattered ones rely on the hash table. A separate function
 * derives a repeatable GUID from a base GUID and a name.
 */
#include "tallyra/typeinfo.hpp"

#include <algorithm>

namespace tallyra {

namespace {
// The kind takes the low 8 bits and the id the bits above: id 3 gives 768 plus the kind. The
// 64-bit key leaves room for negative ids and must not be narrowed.
int64_t id_key(DispId id, InvokeKind kind) {
    return (static_cast<int64_t>(id) << 8) | static_cast<int64_t>(kind);
}
constexpr int64_t kDenseSpan = 1024;  // ids further apart than this use the hash table
}  // namespace

// An interface whose ids lie far apart (a method answers a property get and back here too).
const MemberInfo* InterfaceInfo::find_sparse(DispId id, InvokeKind kind) const noexcept {
    auto it = by_id_.find(id_key(id, kind));
    // A method and a property get stand in for each other; a property put has to be declared as
    // one.
    if (it == by_id_.end() && kind != InvokeKind::PropertyPut) {
        InvokeKind other = kind == InvokeKind::Method ? InvokeKind::PropertyGet : InvokeKind::Method;
        it = by_id_.find(id_key(id, other));
    }
    return it == by_id_.end() ? nullptr : &members[it->second];
}

bool InterfaceInfo::id_of_name(TextView name, DispId& id) const {
    auto it = by_name_.find(fold_case(name));
    if (it == by_name_.end()) return false;
    id = it->second;
    return true;
}

void InterfaceInfo::seal() {
    by_name_.clear();
    by_id_.clear();
    for (size_t i = 0; i < members.size(); ++i) {
        auto& m = members[i];
        // Counts the parameters before the first optional one: (a, optional b, c) gives 1.
        m.required = 0;
        while (m.required < m.params.size() && !m.params[m.required].optional) ++m.required;
        m.any_by_ref =
            std::any_of(m.params.begin(), m.params.end(), [](const ParamInfo& p) { return p.by_ref; });
        Text folded = fold_case(m.name);
        auto [it, fresh] = by_name_.emplace(folded, m.id);
        // One name may occur several times under the same id, as with the get and put of a
        // property.
        if (!fresh && it->second != m.id)
            raise(err::InvalidCall, u"", u"Two members named " + m.name + u" with different ids in " + name);
        if (!by_id_.emplace(id_key(m.id, m.kind), i).second)
            raise(err::InvalidCall, u"", u"Member id declared twice in " + name + u": " + m.name);
    }
    // Emptied before the early returns, so that an interface with no members or with scattered ids
    // keeps no old rows.
    dense_.clear();
    if (members.empty()) return;
    auto [lo, hi] = std::minmax_element(members.begin(), members.end(),
                                        [](const MemberInfo& a, const MemberInfo& b) { return a.id < b.id; });
    // The subtraction is done in 64 bits because ids of opposite sign could overflow 32. Ids 1 to
    // 1024 still get 1024 rows; 1 to 1025 do not.
    if (int64_t{hi->id} - lo->id >= kDenseSpan) return;
    dense_base_ = lo->id;
    // One row per id from lo to hi and one column per kind; -1 marks a kind the id does not have.
    dense_.assign(static_cast<size_t>(int64_t{hi->id} - lo->id + 1), {-1, -1, -1});
    for (size_t i = 0; i < members.size(); ++i)
        dense_[static_cast<size_t>(int64_t{members[i].id} - dense_base_)][kind_slot(members[i].kind)] =
            static_cast<int32_t>(i);
}

// The result depends on nothing but base and name, letter case included. Record types are looked
// up in the registered type library by such GUIDs, so changing the arithmetic would lose them.
Guid derived_guid(const Guid& base, TextView name) {
    uint64_t h = 1469598103934665603ull;  // 64-bit FNV-1a
    for (char16_t c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    Guid g = base;
    g.data1 ^= static_cast<uint32_t>(h >> 32);
    g.data2 ^= static_cast<uint16_t>(h >> 16);
    // The top four bits become version 5, and the next line sets the variant bits, so the result
    // keeps the form of a standard GUID.
    g.data3 = static_cast<uint16_t>(((g.data3 ^ static_cast<uint16_t>(h)) & 0x0FFF) | 0x5000);
    g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace tallyra
