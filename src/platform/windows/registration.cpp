// DllRegisterServer and DllUnregisterServer: the classes' keys the run time writes, and the type
// library embedded in the server library, registered with the system.
#include "bridge.hpp"

namespace tallyra::com {

HResult register_server(ServerModule& module, const void* address_in_library) noexcept {
    std::filesystem::path self = os::module_path(address_in_library);
    HResult hr = module.register_server(self);
    if (hr != kOk) return hr;
    // The type library embedded in the library replaces the stand-in's own type library keys.
    ITypeLib* tl = nullptr;
    hr = LoadTypeLibEx(self.c_str(), REGKIND_REGISTER, &tl);
    if (SUCCEEDED(hr)) tl->Release();
    return hr;
}

HResult unregister_server(ServerModule& module) noexcept {
    const TypeLibInfo& lib = module.typelib();
    GUID libid = to_system(lib.libid);
    UnRegisterTypeLib(libid, lib.major, lib.minor, lib.lcid, sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64);
    // The library's own key goes with its last version (RegDeleteKey leaves a key that still has
    // subkeys: another version, or the other bitness's entry).
    wchar_t text[64];
    if (StringFromGUID2(libid, text, 64) > 0)
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (std::wstring(L"TypeLib\\") + text).c_str());
    return module.unregister_server();
}

}  // namespace tallyra::com
