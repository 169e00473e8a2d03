/*
 * Creates automation objects by class id or program name and keeps the process's tables of
 * run-time classes, active objects and loaded server libraries. A request first tries the classes
 * registered at run time; failing that, the registry names the server, and either the system or
 * the library's own class object makes the instance. Registration, installation and type library
 * calls go through exports found in the same library table. The tables and the cookie counter
 * share one lock, which is held for lookups and changes but released before a factory or a
 * registration export runs.
 */
#include "tallyra/activation.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "tallyra/os.hpp"
#include "tallyra/registry.hpp"
#if defined(_WIN32)
#include "windows/com.hpp"
#endif

namespace tallyra {

namespace {

// An entry with an empty program name can be reached by class id only. The cookie is what
// revoke_class_object finds it by.
struct RuntimeClass {
    uint32_t cookie;
    Guid clsid;
    Text progid_folded;
    CreateFn create;
};

// The table entry stands for the loaded handle, but there is no destructor: whoever drops an entry
// must unload the handle first. A null can_unload is allowed and keeps the library loaded for
// good.
struct Library {
    std::filesystem::path path;
    void* handle = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload = nullptr;
};

// Not recursive: a thread that locks it twice has undefined behaviour. Code that may come back
// into this module, such as a factory, must therefore run with it released.
std::mutex g_mutex;
std::vector<RuntimeClass> g_runtime_classes;  // newest last; searched newest first
uint32_t g_next_cookie = 1;
// Each entry holds a reference, so an active object stays alive until it is revoked or replaced.
std::map<Text, ObjectRef> g_active;          // by folded name
std::map<std::string, Library> g_libraries;  // by path

[[noreturn]] void cannot_create(TextView what) {
    raise(err::CannotCreateObject, u"", runtime_message(err::CannotCreateObject) + u": " + Text(what));
}

// A registry answer that is no plain "not there": a damaged hive is named as such, with its file.
void check_registry(long rc) {
    // Other codes, success included, go back to the caller, which must still test them itself.
    if (rc != registry::kBadDatabase) return;
    raise(static_cast<int32_t>(registry::kBadDatabase), u"",
          u"The registry hive '" + os::text_of(registry::hive_file(registry::kClassesRoot)) +
              u"' is damaged and cannot be read; register the servers again (tallyra register).");
}

// Call with g_mutex held and one key set, the other null. The result points into the vector and
// dies with the next registration or revocation, so callers copy the create function before
// unlocking. If cookies 1 and 2 carry the same class id, 2 answers until it is revoked, and then 1
// does again.
const RuntimeClass* find_runtime(const Guid* clsid, const Text* progid_folded) {
    for (auto it = g_runtime_classes.rbegin(); it != g_runtime_classes.rend(); ++it) {
        if (clsid && it->clsid == *clsid) return &*it;
        if (progid_folded && !it->progid_folded.empty() && it->progid_folded == *progid_folded) return &*it;
    }
    return nullptr;
}

ObjectRef run_factory(const CreateFn& create) {
    ObjectRef obj = create();
    if (!obj) raise(err::CannotCreateObject);
    return obj;
}

// Call with g_mutex held. The returned reference survives later insertions, as std::map never
// moves its nodes, but not the erasure of its own entry.
Library& load(const std::filesystem::path& path) {
    auto key = path.string();
    auto it = g_libraries.find(key);
    if (it != g_libraries.end()) return it->second;
    std::string error;
    void* h = os::load_library(path, error);
    if (!h) cannot_create(u"cannot load " + from_utf8(key) + u" (" + from_utf8(error) + u")");
    Library lib{path, h, reinterpret_cast<DllGetClassObjectFn>(os::library_symbol(h, "DllGetClassObject")),
                reinterpret_cast<DllCanUnloadNowFn>(os::library_symbol(h, "DllCanUnloadNow"))};
    // No table entry owns the handle yet, so it must be unloaded here before the error leaves.
    if (!lib.get_class_object) {
        os::unload_library(h);
        cannot_create(from_utf8(key) + u" is not a server library");
    }
    return g_libraries.emplace(key, lib).first->second;
}

#if defined(_WIN32)
// The system creates the object: it loads the registered server and hands out its class object.
ObjectRef create_from_library(const Guid& clsid) {
    return com::create_instance(clsid);
}
#else
ObjectRef create_from_library(const Guid& clsid) {
    std::filesystem::path path = server_library(clsid);
    DllGetClassObjectFn get_class_object;
    {
        // The lock covers the table lookup only; the server's code below runs without it and may
        // itself create objects.
        std::lock_guard lock(g_mutex);
        get_class_object = load(path).get_class_object;
    }
    ClassFactory* raw = nullptr;
    HResult hr = get_class_object(&clsid, &raw);
    if (hr != kOk || !raw)
        cannot_create(u"class " + from_utf8(clsid.str()) + u" is not offered by " + os::text_of(path));
    auto factory = Ref<ClassFactory>::adopt(raw);
    ObjectRef obj;
    ErrorInfo info;
    hr = factory->create_instance(obj, &info);
    if (hr != kOk) {
        // The number is settled first because the default description is looked up by it.
        if (info.number == 0) info.number = number_from_hresult(hr);
        if (info.description.empty()) info.description = runtime_message(info.number);
        throw AutomationError(std::move(info));
    }
    if (!obj) raise(err::CannotCreateObject);
    return obj;
}
#endif

}  // namespace

std::filesystem::path server_library(const Guid& clsid) {
    registry::HKey key;
    Text path;
    Text sub = u"CLSID\\" + from_utf8(clsid.str()) + u"\\InprocServer32";
    long opened = registry::open_key(registry::kClassesRoot, sub, key);
    // Tested before the general failure, or a damaged hive would be reported as a class that is
    // not registered.
    check_registry(opened);
    if (opened != registry::kSuccess) cannot_create(u"class " + from_utf8(clsid.str()) + u" is not registered");
    long rc = registry::query_text(key, u"", path);
    // Closed before the result is judged, since cannot_create throws and would leave the key open.
    registry::close_key(key);
    if (rc != registry::kSuccess || path.empty())
        cannot_create(u"class " + from_utf8(clsid.str()) + u" has no server");
    return os::path_of(path);
}

Guid clsid_from_progid(TextView progid) {
    registry::HKey key;
    Text text;
    // A backslash would lead to a deeper key: A\B would open A\B\CLSID, which is no program name's
    // entry.
    if (progid.empty() || progid.find(u'\\') != TextView::npos) cannot_create(Text(progid));
    long opened = registry::open_key(registry::kClassesRoot, Text(progid) + u"\\CLSID", key);
    check_registry(opened);
    if (opened != registry::kSuccess) cannot_create(Text(progid) + u" is not registered");
    long rc = registry::query_text(key, u"", text);
    registry::close_key(key);
    if (rc != registry::kSuccess) cannot_create(Text(progid) + u" is not registered");
    try {
        return Guid::parse(to_utf8(text));
    } catch (const AutomationError&) {
        cannot_create(Text(progid) + u" has a malformed class identity");
    }
}

ObjectRef create_object(TextView progid) {
    CreateFn create;
    {
        std::lock_guard lock(g_mutex);
        Text folded = fold_case(progid);
        // The function is copied under the lock and run after it, so a factory may register
        // classes or create further objects without blocking itself.
        if (auto* rc = find_runtime(nullptr, &folded)) create = rc->create;
    }
    if (create) return run_factory(create);
    // Goes through create_instance, so a class id read from the registry can still be served by a
    // run-time class registered under that id.
    return create_instance(clsid_from_progid(progid));
}

ObjectRef create_instance(const Guid& clsid) {
    CreateFn create;
    {
        std::lock_guard lock(g_mutex);
        if (auto* rc = find_runtime(&clsid, nullptr)) create = rc->create;
    }
    if (create) return run_factory(create);
    return create_from_library(clsid);
}

uint32_t register_class_object(const Guid& clsid, TextView progid, CreateFn create) {
    // An empty function must not enter the table: it would hide an older entry of the same class,
    // and the creators would take it for no entry at all.
    if (!create) raise(err::InvalidCall);
    std::lock_guard lock(g_mutex);
    uint32_t cookie = g_next_cookie++;
    g_runtime_classes.push_back(RuntimeClass{cookie, clsid, fold_case(progid), std::move(create)});
    return cookie;
}

void revoke_class_object(uint32_t cookie) {
    std::lock_guard lock(g_mutex);
    // An unknown cookie removes nothing, and objects already created live on.
    std::erase_if(g_runtime_classes, [&](const RuntimeClass& c) { return c.cookie == cookie; });
}

void register_active_object(TextView name, ObjectRef object) {
    std::lock_guard lock(g_mutex);
    g_active[fold_case(name)] = std::move(object);
}

void revoke_active_object(TextView name) {
    ObjectRef old;  // released outside the lock
    // Locals are destroyed in reverse order, so the lock goes before old does. With these two
    // declarations swapped, the object's release would run under g_mutex.
    std::lock_guard lock(g_mutex);
    auto it = g_active.find(fold_case(name));
    if (it != g_active.end()) {
        old = std::move(it->second);
        g_active.erase(it);
    }
}

ObjectRef get_active_object(TextView name) {
    {
        std::lock_guard lock(g_mutex);
        auto it = g_active.find(fold_case(name));
        if (it != g_active.end()) return it->second;
    }
    // An application object that is not running yet is started once from its registered class.
    try {
        ObjectRef started = create_object(name);
        std::lock_guard lock(g_mutex);
        // Creation ran unlocked, so another thread, or the object itself, may have registered the
        // name meanwhile. Then emplace keeps the entry already there and that one is returned; the
        // surplus object is released after the lock.
        auto [it, fresh] = g_active.emplace(fold_case(name), started);
        return it->second;
    } catch (const AutomationError&) {
        // A class that cannot be created yields an empty reference; exceptions of other types pass
        // through.
        return ObjectRef();
    }
}

namespace {
// Nothing checks that Fn fits the export, so the caller must pair type and name correctly. As load
// insists on DllGetClassObject, a library without it is refused before name is looked up.
template <class Fn>
Fn entry_point(const std::filesystem::path& library, const char* name) {
    std::lock_guard lock(g_mutex);
    Library& lib = load(std::filesystem::absolute(library));
    auto fn = reinterpret_cast<Fn>(os::library_symbol(lib.handle, name));
    if (!fn) raise(err::FileNotFound, u"", os::text_of(library) + u" does not export " + from_utf8(name));
    return fn;
}

void self_register(const std::filesystem::path& library, const char* name) {
    HResult hr = entry_point<DllRegisterServerFn>(library, name)();
    if (hr != kOk)
        raise(number_from_hresult(hr), u"", from_utf8(name) + u" failed for " + os::text_of(library));
}
}  // namespace

void register_server(const std::filesystem::path& library) {
    self_register(library, "DllRegisterServer");
}
void unregister_server(const std::filesystem::path& library) {
    self_register(library, "DllUnregisterServer");
}

void install_server(const std::filesystem::path& library, bool install, TextView command) {
    auto fn = entry_point<DllInstallFn>(library, "DllInstall");
    // Drops an error left by earlier work, so that what is taken after the call belongs to the
    // call.
    take_error_info();
    // A view need not end in a null character, which the export's plain pointer requires.
    Text line(command);
    HResult hr = fn(install ? 1 : 0, line.c_str());
    if (hr == kOk) return;
    if (auto info = take_error_info()) throw AutomationError(std::move(*info));
#if defined(_WIN32)
    // A server library has its own copy of the run time: what it reports is with the system.
    if (auto info = com::take_system_error_info(hr)) throw AutomationError(std::move(*info));
#endif
    raise(number_from_hresult(hr), u"", u"DllInstall failed for " + os::text_of(library));
}

// The description comes from the library itself, so count on it no longer than the library stays
// loaded.
const TypeLibInfo& load_type_library(const std::filesystem::path& library) {
    const TypeLibInfo* lib = entry_point<DllGetTypeLibFn>(library, "DllGetTypeLib")();
    if (!lib) raise(err::FileNotFound, u"", os::text_of(library) + u" carries no type library");
    return *lib;
}

// Runs each library's DllCanUnloadNow with g_mutex held, so that function must not call back into
// this module. On Windows, servers the system loaded for create_instance are not in this table.
void free_unused_libraries() {
    std::lock_guard lock(g_mutex);
    for (auto it = g_libraries.begin(); it != g_libraries.end();) {
        if (it->second.can_unload && it->second.can_unload() == kOk) {
            os::unload_library(it->second.handle);
            it = g_libraries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tallyra
