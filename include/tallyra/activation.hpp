// Creating objects by ProgID or class identity, and the contract of a server library.
#pragma once

#include <filesystem>
#include <functional>

#include "tallyra/object.hpp"
#include "tallyra/typeinfo.hpp"

namespace tallyra {

class TALLYRA_API ClassFactory : public Unknown {
  public:
    virtual HResult create_instance(ObjectRef& out, ErrorInfo* error) noexcept = 0;
    virtual HResult lock_server(bool lock) noexcept = 0;
};

// The entry points every server library exports (extern "C"):
//   HResult DllRegisterServer();        writes the registration of every class
//   HResult DllUnregisterServer();      removes it
//   HResult DllGetClassObject(const Guid* clsid, ClassFactory** out);   a new reference in *out
//   HResult DllCanUnloadNow();          kOk when no object and no lock is alive, else kFalse
//   const TypeLibInfo* DllGetTypeLib(); the library's type information
// and may export
//   HResult DllInstall(int32_t install, const char16_t* command);   its own set-up beyond the
//                                       registration (a command it defines), failing with a code
//                                       and set_error_info
using DllRegisterServerFn = HResult(TALLYRA_ENTRY*)();
using DllGetClassObjectFn = HResult(TALLYRA_ENTRY*)(const Guid* clsid, ClassFactory** out);
using DllCanUnloadNowFn = HResult(TALLYRA_ENTRY*)();
using DllGetTypeLibFn = const TypeLibInfo*(TALLYRA_ENTRY*)();
using DllInstallFn = HResult(TALLYRA_ENTRY*)(int32_t install, const char16_t* command);

// Creates an object the way a late-bound client does: a class object registered in this process
// first, otherwise the registered server library. A ProgID or class that is not registered raises
// 429; a failure of the class's own creation raises that failure.
TALLYRA_API ObjectRef create_object(TextView progid);
TALLYRA_API ObjectRef create_instance(const Guid& clsid);
// The class identity registered for a ProgID; raises 429 when there is none.
TALLYRA_API Guid clsid_from_progid(TextView progid);
// The file of the server library registered for a class; raises 429 when there is none.
TALLYRA_API std::filesystem::path server_library(const Guid& clsid);

// A class object living in this process, found before the registry. progid may be empty.
// Answers a cookie for revoke_class_object.
using CreateFn = std::function<ObjectRef()>;
TALLYRA_API uint32_t register_class_object(const Guid& clsid, TextView progid, CreateFn create);
TALLYRA_API void revoke_class_object(uint32_t cookie);

// Application-wide objects reached by name without creation.
TALLYRA_API void register_active_object(TextView name, ObjectRef object);
TALLYRA_API void revoke_active_object(TextView name);
// An object not running yet is started from the class registered under that name as ProgID, and
// then stays the application's; Nothing when there is neither.
TALLYRA_API ObjectRef get_active_object(TextView name);

// Self-registration of a server library; a failure raises an error naming the library.
TALLYRA_API void register_server(const std::filesystem::path& library);
TALLYRA_API void unregister_server(const std::filesystem::path& library);
// Runs a server library's own set-up command (DllInstall); its failure raises the error the library
// set, or one naming the library.
TALLYRA_API void install_server(const std::filesystem::path& library, bool install, TextView command);
// The type information a server library carries.
TALLYRA_API const TypeLibInfo& load_type_library(const std::filesystem::path& library);

// Unloads every loaded server library that answers DllCanUnloadNow with kOk.
TALLYRA_API void free_unused_libraries();

}  // namespace tallyra
