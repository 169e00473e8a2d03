/*
 * Writes and removes the registry entries through which a type library and its classes are found.
 * Both public functions open a Batch, make their changes under the classes root and commit at the
 * end, so the entries reach the hive's file in one write. Each step runs only while rc is still
 * zero; after an error or an exception the batch is destroyed without a commit and its changes are
 * discarded. Registry codes and exceptions both end up as an HResult, so callers see no exception.
 */
#include "tallyra/server.hpp"

#include <cstdio>

#include "tallyra/os.hpp"
#include "tallyra/registry.hpp"

namespace tallyra {

namespace {

using namespace registry;

Text guid_text(const Guid& g) {
    return from_utf8(g.str());
}

Text version_text(const TypeLibInfo& lib) {
    return from_utf8(std::to_string(lib.major) + "." + std::to_string(lib.minor));
}

// Hexadecimal without prefix or leading zeros: 0x409 becomes 409.
Text lcid_text(uint32_t lcid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", lcid);
    return from_utf8(buf);
}

// Sets the values of one key, creating the key path first.
long put_key(TextView path, std::initializer_list<std::pair<TextView, TextView>> values) {
    HKey key;
    if (long rc = create_key(kClassesRoot, path, key)) return rc;
    long rc = kSuccess;
    // Stops at the first value that fails and keeps its code, but still closes the handle below.
    // Values already on the key and not named here are kept.
    for (auto& [name, value] : values)
        if ((rc = set_text(key, name, value))) break;
    close_key(key);
    return rc;
}

// Puts the low 16 bits of the code into a Win32 HRESULT: code 2 becomes 0x80070002.
HResult as_failure(long rc) {
    return rc == kSuccess ? kOk : static_cast<HResult>(0x80070000u | (rc & 0xFFFF));
}

}  // namespace

// The subkey that names a type library's file for the platform it is built for.
#if defined(_WIN32)
constexpr const char16_t* kPlatformKey = u"win64";
#else
constexpr const char16_t* kPlatformKey = u"linux";
#endif

HResult write_registration(const TypeLibInfo& lib, const std::filesystem::path& server) {
    try {
        // One write of the store, and all of the registration or none of it.
        Batch batch;
        Text path = os::text_of(server);
        Text libid = guid_text(lib.libid), version = version_text(lib);
        long rc = put_key(u"TypeLib\\" + libid + u"\\" + version, {{u"", lib.help}, {u"FileVersion", lib.file_version}});
        if (!rc)
            rc = put_key(u"TypeLib\\" + libid + u"\\" + version + u"\\" + lcid_text(lib.lcid) + u"\\" + kPlatformKey,
                         {{u"", path}});
        for (auto& c : lib.classes) {
            if (rc) break;
            Text clsid = guid_text(c.clsid), key = u"CLSID\\" + clsid;
            rc = put_key(key, {{u"", c.name}});
            if (!rc)
                rc = put_key(key + u"\\InprocServer32", {{u"", path}, {u"ThreadingModel", u"Apartment"}});
            // The key exists by now, so this call only adds two values to those written just
            // before.
            if (!rc && lib.unattended)
                rc = put_key(key + u"\\InprocServer32", {{u"Unattended", u"1"}, {u"KeepLoaded", u"1"}});
            if (!rc) rc = put_key(key + u"\\TypeLib", {{u"", libid}});
            if (!rc) rc = put_key(key + u"\\Version", {{u"", version}});
            // An empty ProgID must be skipped: put_key with an empty path would set the value on
            // the classes root itself.
            if (!rc && !c.progid.empty()) {
                rc = put_key(key + u"\\ProgID", {{u"", c.progid}});
                if (!rc) rc = put_key(c.progid, {{u"", c.name}});
                if (!rc) rc = put_key(c.progid + u"\\CLSID", {{u"", clsid}});
            }
            if (!rc && c.iface && !c.iface->iid.is_null()) {
                Text ikey = u"Interface\\" + guid_text(c.iface->iid);
                rc = put_key(ikey, {{u"", c.iface->name}});
                if (!rc) rc = put_key(ikey + u"\\TypeLib", {{u"", libid}, {u"Version", version}});
            }
        }
        // Reached with rc zero only when every step has succeeded. Without the commit, the batch's
        // destructor throws the changes away.
        if (!rc) rc = batch.commit();
        return as_failure(rc);
    } catch (const AutomationError& e) {
        return e.hresult();
    } catch (...) {
        return kFail;
    }
}

HResult remove_registration(const TypeLibInfo& lib) {
    try {
        // A missing key counts as success, so a library that is registered in part, or not at all,
        // can still be removed.
        auto remove = [](TextView path) {
            long rc = delete_tree(kClassesRoot, path);
            return rc == kFileNotFound ? kSuccess : rc;  // already gone
        };
        Batch batch;
        long rc = kSuccess;
        for (auto& c : lib.classes) {
            // delete_tree refuses an empty path under a root key, so a class without a ProgID
            // would make the whole removal fail here.
            if (!rc && !c.progid.empty()) rc = remove(c.progid);
            if (!rc) rc = remove(u"CLSID\\" + guid_text(c.clsid));
            if (!rc && c.iface && !c.iface->iid.is_null())
                rc = remove(u"Interface\\" + guid_text(c.iface->iid));
        }
        // Removes this version's key alone; the library's own key above it and its other versions
        // stay.
        if (!rc) rc = remove(u"TypeLib\\" + guid_text(lib.libid) + u"\\" + version_text(lib));
        if (!rc) rc = batch.commit();
        return as_failure(rc);
    } catch (const AutomationError& e) {
        return e.hresult();
    } catch (...) {
        return kFail;
    }
}

}  // namespace tallyra
