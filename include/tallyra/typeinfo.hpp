// Type information: what a server library says about its classes, interfaces, enumerations and
// records. Built from the same tables that drive dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tallyra/object.hpp"
#include "tallyra/variant.hpp"

namespace tallyra {

struct ParamInfo {
    Text name;
    VarType type = VarType::Variant;
    bool by_ref = false;
    bool out = false;  // by reference, and the member hands a value back there
    bool optional = false;
    bool has_default = false;
    Variant default_value;  // of the parameter's type, when has_default
};

struct MemberInfo {
    Text name;
    DispId id = 0;
    InvokeKind kind = InvokeKind::Method;
    std::vector<ParamInfo> params;
    bool has_result = false;
    VarType result = VarType::Empty;
    Text result_class;    // the class of an object result, when the table names one
    size_t required = 0;  // parameters before the first optional one
    bool any_by_ref = false;  // some parameter is by reference (set by seal)
};

class TALLYRA_API InterfaceInfo {
  public:
    InterfaceInfo() = default;
    InterfaceInfo(Text name, Guid iid) : name(std::move(name)), iid(iid) {}

    Text name;
    Guid iid;
    std::vector<MemberInfo> members;

    // The member with this id that answers the kind of call. A method also answers a property get
    // and the other way round, as late-bound clients read both the same way.
    // Inline for the dense table, which every late-bound call on most interfaces consults.
    const MemberInfo* find(DispId id, InvokeKind kind) const noexcept {
        if (dense_.empty()) return find_sparse(id, kind);
        uint64_t at = static_cast<uint64_t>(int64_t{id} - dense_base_);
        if (at >= dense_.size()) return nullptr;
        const auto& slots = dense_[at];
        int32_t i = slots[kind_slot(kind)];
        if (i < 0 && kind != InvokeKind::PropertyPut)
            i = slots[kind_slot(kind == InvokeKind::Method ? InvokeKind::PropertyGet : InvokeKind::Method)];
        return i < 0 ? nullptr : &members[static_cast<size_t>(i)];
    }
    size_t index_of(const MemberInfo* m) const noexcept { return static_cast<size_t>(m - members.data()); }
    bool id_of_name(TextView name, DispId& id) const;

    // Must be called after the last member is added.
    void seal();

  private:
    static constexpr size_t kind_slot(InvokeKind kind) noexcept {
        return kind == InvokeKind::Method ? 0 : kind == InvokeKind::PropertyGet ? 1 : 2;
    }
    const MemberInfo* find_sparse(DispId id, InvokeKind kind) const noexcept;

    std::unordered_map<Text, DispId> by_name_;   // folded name -> id
    std::unordered_map<int64_t, size_t> by_id_;  // id and kind -> member index
    // The same for interfaces whose ids lie close together (most do): one slot per id and kind,
    // -1 where there is no member; looked up by subtraction on every call.
    DispId dense_base_ = 0;
    std::vector<std::array<int32_t, 3>> dense_;
};

struct EnumInfo {
    Text name;
    std::vector<std::pair<Text, int32_t>> members;
};

struct ClassInfo {
    Text name;
    Text progid;  // empty for a class that clients cannot create
    Guid clsid;
    bool creatable = true;
    const InterfaceInfo* iface = nullptr;
};

struct TypeLibInfo {
    Text name;
    Guid libid;
    uint16_t major = 1;
    uint16_t minor = 0;
    uint32_t lcid = 0;
    Text help;
    std::vector<ClassInfo> classes;
    std::vector<EnumInfo> enums;
    std::vector<RecordTypeRef> records;
    Text file_version;        // the library file's version, "major.minor.build"
    // Marked for unattended execution: the library shows no user interface (what it would show
    // goes to the message sink) and, once loaded, stays loaded.
    bool unattended = false;
};

// A stable identity for a type that has none of its own (records, enumerations): the library's
// identity mixed with a hash of the type's name, marked as a name-based identity.
TALLYRA_API Guid derived_guid(const Guid& base, TextView name);

}  // namespace tallyra
