// The class objects a client gets from DllGetClassObject: the system's class factory around the
// module's own, which reports why a creation failed where a client can find it.
#include <string>

#include "bridge.hpp"

namespace tallyra::com {

namespace {

class Factory final : public Counted<IClassFactory> {
  public:
    explicit Factory(Ref<ClassFactory> inner) : Counted(IID_IClassFactory), inner_(std::move(inner)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ObjectRef obj;
        ErrorInfo error;
        HResult hr = inner_->create_instance(obj, &error);
        if (hr != kOk) {
            report_creation_failure(error, hr);
            return hr;
        }
        if (!obj) return E_UNEXPECTED;
        IDispatch* s = wrapper_of(obj);
        HRESULT qi = s->QueryInterface(iid, out);
        s->Release();
        return qi;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return inner_->lock_server(lock != FALSE); }

  private:
    // A client often hears no more than "cannot create object" (429): the reason goes to the
    // message log, and to the thread's error information, where a client that asks finds it.
    static void report_creation_failure(const ErrorInfo& error, HResult hr) noexcept {
        try {
            Text why =
                error.description.empty() ? runtime_message(number_from_hresult(hr)) : error.description;
            os::post_message(error.source.empty() ? Text(u"Tallyra") : error.source,
                             u"An object could not be created: " + why);
            ErrorInfo shown = error;
            shown.description = why;
            set_system_error_info(shown);
        } catch (...) {
        }
    }

    Ref<ClassFactory> inner_;
};

}  // namespace

void set_system_error_info(const ErrorInfo& error) noexcept {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return;
    std::wstring source(error.source.begin(), error.source.end()),
        text(error.description.begin(), error.description.end());
    create->SetSource(source.data());
    create->SetDescription(text.data());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

std::optional<ErrorInfo> take_system_error_info(HResult hr) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
    ErrorInfo out;
    out.number = number_from_hresult(hr);
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text) out.source = Text(text, text + SysStringLen(text));
    SysFreeString(text);
    text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text)
        out.description = Text(text, text + SysStringLen(text));
    SysFreeString(text);
    info->Release();
    if (out.description.empty()) out.description = runtime_message(out.number);
    return out;
}

const void* this_library() {
    static const char tag = 0;
    return &tag;
}

// Learnt when a client first asks for a class object, before any object of the library exists.
std::atomic<const TypeLibInfo*>& served_typelib() {
    static std::atomic<const TypeLibInfo*> lib{nullptr};
    return lib;
}

HResult get_class_object(ServerModule& module, const void* clsid, const void* iid, void** out) noexcept {
    if (!clsid || !iid || !out) return E_INVALIDARG;
    *out = nullptr;
    served_typelib().store(&module.typelib());
    Guid wanted = from_system(*static_cast<const GUID*>(clsid));
    ClassFactory* raw = nullptr;
    if (module.get_class_object(&wanted, &raw) != kOk || !raw) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory(Ref<ClassFactory>::adopt(raw));
    HRESULT hr = f->QueryInterface(*static_cast<const IID*>(iid), out);
    f->Release();
    return hr;
}

}  // namespace tallyra::com
