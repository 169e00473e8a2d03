// Everything a client program needs to use automation objects late-bound:
//
//   #include <tallyra/client.hpp>
//   using namespace tallyra;
//   Object rpts = Object::create(u"Tallyra.QVRpts");        // raises 429 when not registered
//   Object rpt = rpts.call(u"Add", u"Budget", u"/data/budget.xls").object();
//   int32_t n = to_long(rpts.get(u"Count"));
//   rpts.put(u"CurrentRptName", u"Budget");
//   std::vector<Variant> args{u"/data/budget.xls"};       // by-reference arguments come back in args
//   Variant name = rpts.invoke(u"GetNameFromPath", InvokeKind::Method, args);
//   for (Variant& item : rpts.items()) { ... }              // walks the enumerator (dispatch id -4)
//
// A failed call throws AutomationError with the callee's number, source and description.
#pragma once

#include <span>
#include <vector>

#include "tallyra/activation.hpp"
#include "tallyra/error.hpp"
#include "tallyra/object.hpp"
#include "tallyra/typeinfo.hpp"
#include "tallyra/variant.hpp"

namespace tallyra {

class TALLYRA_API Object {
  public:
    Object() = default;
    explicit Object(ObjectRef ref) : ref_(std::move(ref)) {}
    // An object held in a Variant; a Variant that holds no object raises 13.
    explicit Object(const Variant& v) : ref_(v.object()) {}

    static Object create(TextView progid) { return Object(create_object(progid)); }

    const ObjectRef& ref() const noexcept { return ref_; }
    bool is_nothing() const noexcept { return !ref_; }
    operator Variant() const { return Variant(ref_); }

    // Raises 438 for a name the object does not know, 91 for Nothing.
    DispId id_of(TextView name) const;

    // By-reference parameters write their values back into args.
    Variant invoke(DispId id, InvokeKind kind, std::span<Variant> args) const;
    Variant invoke(TextView name, InvokeKind kind, std::span<Variant> args) const {
        return invoke(id_of(name), kind, args);
    }

    // Calls with arguments by value.
    template <class... A>
    Variant call(TextView name, A&&... args) const {
        std::vector<Variant> v{Variant(std::forward<A>(args))...};
        return invoke(name, InvokeKind::Method, v);
    }
    template <class... A>
    Variant get(TextView name, A&&... args) const {
        std::vector<Variant> v{Variant(std::forward<A>(args))...};
        return invoke(name, InvokeKind::PropertyGet, v);
    }
    // Property assignment; for an indexed property pass the index arguments first.
    template <class... A>
    void put(TextView name, A&&... args) const {
        std::vector<Variant> v{Variant(std::forward<A>(args))...};
        invoke(name, InvokeKind::PropertyPut, v);
    }

    // The values the object's enumerator yields, in order.
    std::vector<Variant> items() const;

    const InterfaceInfo* interface_info() const noexcept { return ref_ ? ref_->interface_info() : nullptr; }

  private:
    ObjectRef ref_;
};

}  // namespace tallyra
