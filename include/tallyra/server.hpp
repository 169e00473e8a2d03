// A server library: its type library, its class table and the five exported entry points.
//
//   ServerModule& module() {
//       static ServerModule m = [] {
//           ServerModule s(TypeLibInfo{...});
//           s.add<Echo>("Echo", kEchoClsid, /*creatable=*/true);
//           return s;
//       }();
//       return m;
//   }
//   TALLYRA_SERVER_ENTRY_POINTS(module)
//
// This header is compiled into each server library, so the object and lock counts it reads are
// that library's own (every server library is built with hidden visibility).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "tallyra/activation.hpp"
#include "tallyra/dispatch.hpp"
#include "tallyra/os.hpp"
#include "tallyra/typeinfo.hpp"

namespace tallyra {

// Writes (or removes) the registration of a type library's classes, interfaces and the library
// itself: ProgID -> CLSID, CLSID -> server file with apartment threading, interface and type
// library keys. Answers a registry error code as a failure code.
TALLYRA_API HResult write_registration(const TypeLibInfo& lib, const std::filesystem::path& server);
TALLYRA_API HResult remove_registration(const TypeLibInfo& lib);

class ServerModule {
  public:
    explicit ServerModule(TypeLibInfo lib) : lib_(std::move(lib)) {}

    // Adds a class whose interface is T::interface(). A creatable class gets the ProgID
    // "<library name>.<class name>".
    template <class T>
    void add(std::string_view name, Guid clsid, bool creatable) {
        add_as<T>(name, clsid, creatable ? lib_.name + u'.' + from_utf8(name) : Text());
    }
    // A class with a ProgID of its own choosing (empty: not creatable by clients).
    template <class T>
    void add_as(std::string_view name, Guid clsid, Text progid) {
        bool creatable = !progid.empty();
        ClassInfo ci;
        ci.name = from_utf8(name);
        ci.progid = std::move(progid);
        ci.clsid = clsid;
        ci.creatable = creatable;
        ci.iface = &T::interface().info();
        lib_.classes.push_back(std::move(ci));
        creators_.push_back(creatable ? CreateFn([] { return ObjectRef(make_object<T>()); }) : CreateFn());
    }
    void add_enum(EnumInfo e) { lib_.enums.push_back(std::move(e)); }
    void add_record(RecordTypeRef r) { lib_.records.push_back(std::move(r)); }

    const TypeLibInfo& typelib() const noexcept { return lib_; }

    HResult get_class_object(const Guid* clsid, ClassFactory** out) noexcept {
        if (!clsid || !out) return hresult_from_number(err::InvalidCall);
        *out = nullptr;
        for (size_t i = 0; i < lib_.classes.size(); ++i) {
            if (lib_.classes[i].clsid == *clsid && creators_[i]) {
                *out = new Factory(creators_[i]);
                (*out)->add_ref();
                return kOk;
            }
        }
        return kClassNotAvailable;
    }

    HResult register_server(const std::filesystem::path& self) noexcept {
        return write_registration(lib_, self);
    }
    HResult unregister_server() noexcept { return remove_registration(lib_); }

    HResult can_unload_now() const noexcept {
        if (lib_.unattended) return kFalse;  // kept loaded once loaded
        return ModuleCounter::objects() == 0 && ModuleCounter::locks() == 0 ? kOk : kFalse;
    }

  private:
    // Class objects are not counted as live objects: a client that wants to keep the library
    // loaded while it holds one calls lock_server.
    class Factory final : public ClassFactory {
      public:
        explicit Factory(CreateFn create) : create_(std::move(create)) {}
        uint32_t add_ref() noexcept override { return ++refs_; }
        uint32_t release() noexcept override {
            uint32_t n = --refs_;
            if (n == 0) delete this;
            return n;
        }
        HResult create_instance(ObjectRef& out, ErrorInfo* error) noexcept override {
            return guarded(error, [&] { out = create_(); });
        }
        HResult lock_server(bool lock) noexcept override {
            if (lock)
                ++ModuleCounter::locks();
            else
                --ModuleCounter::locks();
            return kOk;
        }

      private:
        CreateFn create_;
        std::atomic<uint32_t> refs_{0};
    };

    TypeLibInfo lib_;
    std::vector<CreateFn> creators_;  // parallel to lib_.classes
};

}  // namespace tallyra

// Both platforms: whether the library may be unloaded, and its type information.
#define TALLYRA_SERVER_COMMON_ENTRY_POINTS(module_fn)                            \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllCanUnloadNow() {          \
        return module_fn().can_unload_now();                                     \
    }                                                                            \
    TALLYRA_EXPORT const ::tallyra::TypeLibInfo* TALLYRA_ENTRY DllGetTypeLib() { \
        return &module_fn().typelib();                                           \
    }

#if defined(_WIN32)
namespace tallyra::com {
// What the system's entry points do with a server module (src/platform/windows).
TALLYRA_API HResult get_class_object(ServerModule& module, const void* clsid, const void* iid,
                                     void** out) noexcept;
// Writes the classes' registration and registers the type library embedded in the library.
TALLYRA_API HResult register_server(ServerModule& module, const void* address_in_library) noexcept;
TALLYRA_API HResult unregister_server(ServerModule& module) noexcept;
// The thread's error information as the system keeps it, where another module finds it (each
// module has its own copy of the run time and of set_error_info's store): a client that loaded a
// server library, or the server's class factory's caller.
TALLYRA_API void set_system_error_info(const ErrorInfo& error) noexcept;
// Takes what the system holds for the thread, numbered from the failure hr; none when it holds nothing.
TALLYRA_API std::optional<ErrorInfo> take_system_error_info(HResult hr);
}  // namespace tallyra::com

// The system's own signatures: DllGetClassObject(REFCLSID, REFIID, void**) hands out an
// IClassFactory made around the module's own class object.
#define TALLYRA_SERVER_ENTRY_POINTS(module_fn)                                                            \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllRegisterServer() {                                 \
        return ::tallyra::com::register_server(module_fn(),                                               \
                                               reinterpret_cast<const void*>(&DllRegisterServer));        \
    }                                                                                                     \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllUnregisterServer() {                               \
        return ::tallyra::com::unregister_server(module_fn());                                            \
    }                                                                                                     \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllGetClassObject(const void* clsid, const void* iid, \
                                                                      void** out) {                       \
        return ::tallyra::com::get_class_object(module_fn(), clsid, iid, out);                            \
    }                                                                                                     \
    TALLYRA_SERVER_COMMON_ENTRY_POINTS(module_fn)
#else
#define TALLYRA_SERVER_ENTRY_POINTS(module_fn)                                                         \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllRegisterServer() {                              \
        return module_fn().register_server(                                                            \
            ::tallyra::os::module_path(reinterpret_cast<const void*>(&DllRegisterServer)));            \
    }                                                                                                  \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllUnregisterServer() {                            \
        return module_fn().unregister_server();                                                        \
    }                                                                                                  \
    TALLYRA_EXPORT ::tallyra::HResult TALLYRA_ENTRY DllGetClassObject(const ::tallyra::Guid* clsid,    \
                                                                      ::tallyra::ClassFactory** out) { \
        return module_fn().get_class_object(clsid, out);                                               \
    }                                                                                                  \
    TALLYRA_SERVER_COMMON_ENTRY_POINTS(module_fn)
#endif
