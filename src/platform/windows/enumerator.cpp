// The run time's enumerator (Next, Skip, Reset, Clone, reached by name) as the system's
// enumerator interface, which is what a client's For Each asks the object for.
#include <array>

#include "bridge.hpp"

namespace tallyra::com {

namespace {

// Serves the system's IEnumVARIANT by calling members of the wrapped object by name and turning
// their results into VARIANTs and HRESULTs. Each interface method goes through call, which looks
// up the member's id, invokes it and throws AutomationError on failure. Next catches that error
// itself and the others catch it through guarded_bool, so the client sees only a result code. The
// position in the sequence is kept by the wrapped object alone.
class EnumVariant final : public Counted<IEnumVARIANT> {
  public:
    explicit EnumVariant(ObjectRef inner) : Counted(IID_IEnumVARIANT), inner_(std::move(inner)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        try {
            for (; n < count; ++n) {
                std::array<Variant, 1> item;
                // The member's result says whether there was an element; the element itself comes
                // back through the argument slot.
                if (!to_bool(call(u"Next", item))) break;
                to_variant(item[0], &out[n]);
            }
        } catch (const AutomationError& e) {
            // A client that gets an error takes over no elements, so those already converted are
            // cleared here.
            for (ULONG i = 0; i < n; ++i) VariantClear(&out[i]);
            return e.hresult();
        }
        if (fetched) *fetched = n;
        // Asked for 5 with 3 left, the loop stops at n = 3 and the answer is S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        return guarded_bool([&] {
            std::array<Variant, 1> n{Variant(static_cast<int32_t>(count))};
            return to_bool(call(u"Skip", n));
        });
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        return guarded_bool([&] {
            call(u"Reset", {});
            return true;
        });
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = guarded_bool([&] {
            Variant copy = call(u"Clone", {});
            *out = new EnumVariant(copy.object());
            return true;
        });
        return hr;
    }

  private:
    Variant call(TextView member, std::span<Variant> args) {
        DispId id;
        HResult hr = inner_->get_id_of_name(member, id);
        if (hr != kOk) raise(number_from_hresult(hr));
        Variant result;
        ErrorInfo error;
        hr = inner_->invoke(id, InvokeKind::Method, args, &result, &error);
        if (hr != kOk) {
            // A number set by the member wins; the HRESULT supplies one only when it left zero.
            if (error.number == 0) error.number = number_from_hresult(hr);
            throw AutomationError(std::move(error));
        }
        return result;
    }
    template <class F>
    HRESULT guarded_bool(F&& f) {
        try {
            return f() ? S_OK : S_FALSE;
        } catch (const AutomationError& e) {
            return e.hresult();
        }
    }

    ObjectRef inner_;
};

}  // namespace

IUnknown* enumerator_of(ObjectRef inner) {
    return new EnumVariant(std::move(inner));
}

}  // namespace tallyra::com
