// What the pieces of the bridge between the run time's objects and the system's automation
// objects share: identities, text and value conversions, and the two directions objects cross in.
// Internal to src/platform/windows.
#pragma once

// clang-format off
// Before the system's headers, whose "interface" macro would rewrite the interface tables' name.
#include "tallyra/os.hpp"
#include "tallyra/server.hpp"
// clang-format on

#include <dispex.h>
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <atomic>

#include "com.hpp"

namespace tallyra::com {

// Answered by QueryInterface on this library's own wrappers only, so that an object that comes
// back from a client is used directly rather than through a second round trip.
inline constexpr IID kWrapperIid = {
    0x6b1d8f42, 0x5c3e, 0x4a7d, {0x9e, 0x21, 0x3f, 0x0c, 0x8a, 0x55, 0xd2, 0x17}};

// The expando dispatch interface of script objects (mingw-w64's uuid library lacks it).
inline constexpr IID kDispatchExIid = {
    0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

// Each server library links its own copy of the run time; a wrapper made by another library is a
// foreign object like any other.
const void* this_library();

// The type library of the server this copy of the run time serves: for records and type information.
std::atomic<const TypeLibInfo*>& served_typelib();

GUID to_system(const Guid& g);
Guid from_system(const GUID& g);
BSTR to_bstr(TextView t);
Text from_bstr(BSTR b);

// Frees a VARIANT when it goes out of scope.
struct OwnedVariant {
    VARIANT v;
    OwnedVariant() { VariantInit(&v); }
    ~OwnedVariant() { VariantClear(&v); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
};

[[noreturn]] void unsupported_type(VARTYPE vt);
// Raises the run time's error for a failure code of the system.
void check(HRESULT hr);

// A system value as the run time's and back (values.cpp). Records and arrays convert element by
// element; an object crosses through object_from and object_to.
Variant from_variant(const VARIANT& in);
void to_variant(const Variant& v, VARIANT* out);
// Stores a value where a by-reference VARIANT points (a caller's variable, a record's field),
// converted to the type found there; what was there before is freed.
void store_by_reference(const Variant& v, VARIANT* slot);

// A system object as one of the run time's (its own object when it is one of this library's
// wrappers, else a client proxy), and one of the run time's objects as a system object (the
// object itself when it is a client proxy, else its wrapper). object_to answers a new reference.
ObjectRef object_from(IDispatch* d);
IDispatch* object_to(const ObjectRef& obj);
// The run time's object inside d when d is a wrapper this library made (server_wrapper.cpp).
ObjectRef unwrapped(IDispatch* d);
// The system object behind obj when obj is a client proxy (client_proxy.cpp); no new reference.
IDispatch* proxied(const ObjectRef& obj);
// The wrapper of one of the run time's objects, with a new reference (server_wrapper.cpp).
IDispatch* wrapper_of(const ObjectRef& obj);
// The run time's enumerator as the system's enumerator interface, with one reference (enumerator.cpp).
IUnknown* enumerator_of(ObjectRef inner);

// Reference counting and QueryInterface for an object that offers one system interface I (its
// identity iid) besides IUnknown; it is made with one reference.
template <class I>
class Counted : public I {
  public:
    explicit Counted(const IID& iid) : iid_(iid) {}
    virtual ~Counted() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

  private:
    const IID& iid_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace tallyra::com
