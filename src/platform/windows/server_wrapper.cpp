// One of the run time's objects as a system automation object: the wrapper a client holds, which
// turns the system's Invoke (arguments last first, named ones, by-reference slots, exception
// information) into the run time's invoke and back. One wrapper per living object.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bridge.hpp"

namespace tallyra::com {

namespace {

class Server;

// The wrapper of each of the run time's objects while it lives, so that an object handed out twice
// is the same object to the client (VBScript's Is compares identities).
std::mutex g_wrappers_mutex;
std::unordered_map<const Dispatch*, Server*> g_wrappers;

// One of the run time's objects as a system automation object.
class Server final : public IDispatch {
  public:
    explicit Server(ObjectRef inner) : inner_(std::move(inner)), library_(this_library()) {}

    // The living wrapper of inner with a new reference, or a new one.
    static Server* of(const ObjectRef& inner) {
        std::lock_guard lock(g_wrappers_mutex);
        auto it = g_wrappers.find(inner.get());
        if (it != g_wrappers.end()) {
            // A wrapper whose count already reached zero is on its way out: make another.
            ULONG n = it->second->refs_.load();
            while (n != 0 && !it->second->refs_.compare_exchange_weak(n, n + 1)) {
            }
            if (n != 0) return it->second;
        }
        auto* s = new Server(inner);
        g_wrappers[inner.get()] = s;
        return s;
    }
    const ObjectRef& inner() const { return inner_; }
    const void* library() const { return library_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const InterfaceInfo* info = inner_->interface_info();
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kWrapperIid ||
            (info && from_system(iid) == info->iid)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        ITypeInfo* ti = type_info();
        *count = ti ? 1 : 0;
        if (ti) ti->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        *out = type_info();
        return *out ? S_OK : TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        DispId id = kDispIdUnknown;
        HRESULT hr = S_OK;
        if (inner_->get_id_of_name(TextView(reinterpret_cast<const char16_t*>(names[0])), id) != kOk) {
            id = kDispIdUnknown;
            hr = DISP_E_UNKNOWNNAME;
        }
        ids[0] = id;
        // Named arguments: a parameter's id is its position.
        const MemberInfo* m = nullptr;
        if (const InterfaceInfo* info = inner_->interface_info(); info && id != kDispIdUnknown)
            for (InvokeKind k : {InvokeKind::Method, InvokeKind::PropertyGet, InvokeKind::PropertyPut})
                if (!m) m = info->find(id, k);
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t p = 0; m && p < m->params.size(); ++p)
                if (equals_nocase(m->params[p].name, TextView(reinterpret_cast<const char16_t*>(names[i]))))
                    ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* arg_error) override {
        try {
            return call(id, flags, params, result, excep, arg_error);
        } catch (const AutomationError& e) {
            return exception(e.info(), excep);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Server() {
        std::lock_guard lock(g_wrappers_mutex);
        auto it = g_wrappers.find(inner_.get());
        if (it != g_wrappers.end() && it->second == this) g_wrappers.erase(it);
    }

    HRESULT call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_error) {
        static DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (!params) params = &none;
        InvokeKind kind = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? InvokeKind::PropertyPut
                          : (flags & DISPATCH_METHOD)                                ? InvokeKind::Method
                                                      : InvokeKind::PropertyGet;
        // The arguments in declaration order: positional ones come last first, named ones by
        // position, the value of a property assignment last of all.
        UINT named = params->cNamedArgs, total = params->cArgs, positional = total - named;
        std::vector<VARIANT*> slots(positional, nullptr);
        for (UINT i = 0; i < positional; ++i) slots[i] = &params->rgvarg[total - 1 - i];
        VARIANT* put_value = nullptr;
        for (UINT i = 0; i < named; ++i) {
            DISPID at = params->rgdispidNamedArgs[i];
            if (at == DISPID_PROPERTYPUT) {
                put_value = &params->rgvarg[i];
            } else if (at >= 0 && at < 64) {
                if (slots.size() <= static_cast<size_t>(at))
                    slots.resize(static_cast<size_t>(at) + 1, nullptr);
                if (slots[static_cast<size_t>(at)]) return DISP_E_PARAMNOTFOUND;
                slots[static_cast<size_t>(at)] = &params->rgvarg[i];
            } else {
                if (arg_error) *arg_error = i;
                return DISP_E_PARAMNOTFOUND;
            }
        }
        if (put_value) slots.push_back(put_value);

        std::vector<Variant> args(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            try {
                args[i] = slots[i] ? from_variant(*slots[i]) : Variant::missing();
            } catch (const AutomationError&) {
                if (arg_error) *arg_error = static_cast<UINT>(total - 1 - i);
                throw;
            }
        }
        const InterfaceInfo* info = inner_->interface_info();
        const MemberInfo* m = info ? info->find(id, kind) : nullptr;
        // A script's variable that is still Empty is no array yet: an array the member hands back
        // starts undimensioned, as when a typed client passes a fresh dynamic array.
        for (size_t i = 0; m && i < args.size() && i < m->params.size(); ++i)
            if (m->params[i].out && m->params[i].type == VarType::Array && args[i].is_empty())
                args[i] = Variant(Array(VarType::Variant));
        // Only what the member changed goes back into a caller's variable.
        auto by_ref = [&](size_t i) {
            return slots[i] && (slots[i]->vt & VT_BYREF) &&
                   (!m || (i < m->params.size() && m->params[i].by_ref));
        };
        std::vector<Variant> before(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            if (by_ref(i)) before[i] = args[i];

        Variant value;
        ErrorInfo error;
        HResult hr = inner_->invoke(id, kind, args, result ? &value : nullptr, &error);
        if (hr != kOk) {
            if (error.number == 0) error.number = number_from_hresult(hr);
            if (error.description.empty()) error.description = runtime_message(error.number);
            return exception(error, excep);
        }
        for (size_t i = 0; i < args.size(); ++i)
            if (by_ref(i) && !(args[i] == before[i])) store_by_reference(args[i], slots[i]);
        if (result) {
            VariantInit(result);
            if (id == kDispIdNewEnum && value.is_object() && value.object()) {
                result->vt = VT_UNKNOWN;
                result->punkVal = enumerator_of(value.object());
            } else {
                to_variant(value, result);
            }
        }
        return S_OK;
    }

    static HRESULT exception(const ErrorInfo& e, EXCEPINFO* excep) {
        if (excep) {
            std::memset(excep, 0, sizeof *excep);
            excep->scode = hresult_from_number(e.number);
            excep->bstrSource = to_bstr(e.source);
            excep->bstrDescription = to_bstr(e.description);
            excep->bstrHelpFile = e.help_file.empty() ? nullptr : to_bstr(e.help_file);
            excep->dwHelpContext = static_cast<DWORD>(e.help_context);
        }
        return DISP_E_EXCEPTION;
    }

    ITypeInfo* type_info() {
        const InterfaceInfo* info = inner_->interface_info();
        const TypeLibInfo* lib = served_typelib().load();
        if (!info || !lib) return nullptr;
        ITypeLib* tl = nullptr;
        if (FAILED(LoadRegTypeLib(to_system(lib->libid), lib->major, lib->minor, lib->lcid, &tl)))
            return nullptr;
        ITypeInfo* ti = nullptr;
        HRESULT hr = tl->GetTypeInfoOfGuid(to_system(info->iid), &ti);
        tl->Release();
        return SUCCEEDED(hr) ? ti : nullptr;
    }

    ObjectRef inner_;
    const void* library_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

ObjectRef unwrapped(IDispatch* d) {
    Server* own = nullptr;
    if (FAILED(d->QueryInterface(kWrapperIid, reinterpret_cast<void**>(&own)))) return ObjectRef();
    ObjectRef inner = own->library() == this_library() ? own->inner() : ObjectRef();
    own->Release();
    return inner;
}

IDispatch* wrapper_of(const ObjectRef& obj) {
    return Server::of(obj);
}

IDispatch* object_to(const ObjectRef& obj) {
    if (!obj) return nullptr;
    if (IDispatch* d = proxied(obj)) {
        d->AddRef();
        return d;
    }
    return Server::of(obj);
}

}  // namespace tallyra::com
