#include "tallyra/typeinfo.hpp"

namespace tallyra {

namespace {
int64_t id_key(DispId id, InvokeKind kind) {
    return (static_cast<int64_t>(id) << 8) | static_cast<int64_t>(kind);
}
}  // namespace

const MemberInfo* InterfaceInfo::find(DispId id, InvokeKind kind) const noexcept {
    auto it = by_id_.find(id_key(id, kind));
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
        m.required = 0;
        while (m.required < m.params.size() && !m.params[m.required].optional) ++m.required;
        Text folded = fold_case(m.name);
        auto [it, fresh] = by_name_.emplace(folded, m.id);
        if (!fresh && it->second != m.id)
            raise(err::InvalidCall, u"", u"Two members named " + m.name + u" with different ids in " + name);
        if (!by_id_.emplace(id_key(m.id, m.kind), i).second)
            raise(err::InvalidCall, u"", u"Member id declared twice in " + name + u": " + m.name);
    }
}

}  // namespace tallyra
