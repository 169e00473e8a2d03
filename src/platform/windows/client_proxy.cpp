// A system automation object seen as one of the run time's objects: the client proxy, through
// which the component calls what a client hands it (its workbook, its error reporter, a script
// object), and the creation of a registered class through the system.
#include <vector>

#include "bridge.hpp"

namespace tallyra::com {

namespace {

// A system automation object seen as one of the run time's objects.
class Client final : public RefCounted<Dispatch> {
  public:
    explicit Client(IDispatch* d) : d_(d) {
        d_->AddRef();
        if (FAILED(d_->QueryInterface(kDispatchExIid, reinterpret_cast<void**>(&dex_)))) dex_ = nullptr;
    }
    ~Client() override {
        if (dex_) dex_->Release();
        d_->Release();
    }
    IDispatch* get() const { return d_; }

    HResult get_id_of_name(TextView name, DispId& id) noexcept override {
        Text n(name);
        auto* p = reinterpret_cast<LPOLESTR>(n.data());
        DISPID got = DISPID_UNKNOWN;
        HRESULT hr = d_->GetIDsOfNames(IID_NULL, &p, 1, LOCALE_USER_DEFAULT, &got);
        if (hr == E_NOTIMPL && dex_) {
            // Script objects may answer names only through the expando interface.
            BSTR b = to_bstr(name);
            hr = dex_->GetDispID(b, fdexNameCaseInsensitive, &got);
            SysFreeString(b);
        }
        if (FAILED(hr)) return hresult_from_number(err::NotSupported);
        id = got;
        return kOk;
    }

    HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                   ErrorInfo* error) noexcept override {
        try {
            return call(id, kind, args, result, error);
        } catch (const AutomationError& e) {
            if (error) *error = e.info();
            return e.hresult();
        } catch (const std::bad_alloc&) {
            return hresult_from_number(err::OutOfMemory);
        }
    }

  private:
    HResult call(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error) {
        size_t n = args.size();
        // Values in declaration order; the system wants them last first. Every argument goes by
        // reference, so that whatever the callee writes back reaches the caller's slot.
        std::vector<VARIANT> values(n), refs(n);
        for (auto& v : values) VariantInit(&v);
        struct Clear {
            std::vector<VARIANT>& v;
            ~Clear() {
                for (auto& x : v) VariantClear(&x);
            }
        } clear{values};
        bool put = kind == InvokeKind::PropertyPut;
        for (size_t i = 0; i < n; ++i) {
            to_variant(args[i], &values[i]);
            VARIANT& r = refs[n - 1 - i];
            VariantInit(&r);
            if (args[i].is_missing() || (put && i + 1 == n)) {
                r = values[i];  // by value: a missing marker, or the value a property is given
            } else {
                r.vt = VT_BYREF | VT_VARIANT;
                r.pvarVal = &values[i];
            }
        }
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS dp{refs.data(), put ? &put_id : nullptr, static_cast<UINT>(n), put ? 1u : 0u};
        WORD flags = put                               ? DISPATCH_PROPERTYPUT
                     : kind == InvokeKind::PropertyGet ? DISPATCH_PROPERTYGET
                                                       : DISPATCH_METHOD;
        OwnedVariant res;
        EXCEPINFO ei{};
        UINT arg_error = 0;
        HRESULT hr =
            dex_ ? dex_->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &res.v, &ei, nullptr)
                 : d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &res.v, &ei,
                              &arg_error);
        // Every argument passed by reference comes back as the callee left it: a callee may change
        // a value in place without its bytes in the VARIANT changing (a text rewritten where it is).
        for (size_t i = 0; i < n; ++i)
            if (!(args[i].is_missing() || (put && i + 1 == n))) args[i] = from_variant(values[i]);
        if (hr == DISP_E_EXCEPTION) {
            if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
            ErrorInfo info;
            HResult code = ei.scode ? static_cast<HResult>(ei.scode) : hresult_from_number(ei.wCode);
            info.number = number_from_hresult(code);
            info.source = from_bstr(ei.bstrSource);
            info.description = from_bstr(ei.bstrDescription);
            info.help_file = from_bstr(ei.bstrHelpFile);
            info.help_context = static_cast<int32_t>(ei.dwHelpContext);
            SysFreeString(ei.bstrSource);
            SysFreeString(ei.bstrDescription);
            SysFreeString(ei.bstrHelpFile);
            if (error) *error = info;
            return hresult_from_number(info.number);
        }
        if (FAILED(hr)) return hresult_of_call(hr);
        if (result) *result = from_variant(res.v);
        return kOk;
    }

    // The run time's error number for a failure the system answered without error information.
    static HResult hresult_of_call(HRESULT hr) {
        switch (hr) {
            case DISP_E_MEMBERNOTFOUND:
            case DISP_E_UNKNOWNNAME:
                return hresult_from_number(err::NotSupported);
            case DISP_E_BADPARAMCOUNT:
                return hresult_from_number(err::WrongArgumentCount);
            case DISP_E_TYPEMISMATCH:
                return hresult_from_number(err::TypeMismatch);
            case DISP_E_PARAMNOTOPTIONAL:
                return hresult_from_number(err::ArgumentNotOptional);
            case DISP_E_OVERFLOW:
                return hresult_from_number(err::Overflow);
            default:
                return static_cast<HResult>(hr);
        }
    }

    IDispatch* d_;
    IDispatchEx* dex_ = nullptr;  // where the object offers it: script objects
};

}  // namespace

ObjectRef object_from(IDispatch* d) {
    if (!d) return ObjectRef();
    if (ObjectRef inner = unwrapped(d)) return inner;
    return ObjectRef(make_object<Client>(d));
}

IDispatch* proxied(const ObjectRef& obj) {
    auto* c = dynamic_cast<Client*>(obj.get());
    return c ? c->get() : nullptr;
}

ObjectRef create_instance(const Guid& clsid) {
    IDispatch* d = nullptr;
    GUID id = to_system(clsid);
    HRESULT hr =
        CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
    if (FAILED(hr) || !d) {
        // The server's class factory leaves the reason with the system.
        Text why = u"class " + from_utf8(clsid.str());
        if (auto info = take_system_error_info(hr); info && !info->description.empty())
            why += u": " + info->description;
        raise(err::CannotCreateObject, u"", runtime_message(err::CannotCreateObject) + u": " + why);
    }
    ObjectRef obj = object_from(d);
    d->Release();
    return obj;
}

}  // namespace tallyra::com
