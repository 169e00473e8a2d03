// Where the system database lies: the component's folder (TALLYRA_HOME when set) and the
// edition's file name, or the server database the folder's setting names; and the registry key the
// product has always created on the way.
#include "frame/edition.hpp"
#include "frame/reg.hpp"
#include "frame/session.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {
Text join_folder(Text folder, const char* name) {
    if (folder.empty() || folder.back() != u'/') folder += u'/';
    return folder + from_utf8(name);
}
}  // namespace

Text join_database_path(Text folder) {
    return join_folder(std::move(folder), kDatabaseFile);
}

Text PrivateFunc::database_path() {
    Text folder;
    if (auto home = os::env("TALLYRA_HOME")) {
        folder = from_utf8(*home);
    } else {
        folder = os::text_of(
            os::module_path(reinterpret_cast<const void*>(&PrivateFunc::LocateSystemDatabase)).parent_path());
    }
    // A home that shares a server database, or whose file moved, names it in a setting beside
    // where the file would be.
    if (std::string where = database_setting(os::path_of(folder)); !where.empty()) return from_utf8(where);
    return join_database_path(std::move(folder));
}

Text PrivateFunc::LocateSystemDatabase() {
    Text path = database_path();
    // The product has always asked this key for a database path and created it on the way; the
    // answer is not used (type 2 is never read), so the default path stands.
    try {
        Reg reg;
        Variant value;
        int32_t type = 2;
        reg.GetValue(registry::kCurrentUser, u"SoftWare\\Morvane\\Report\\Jet", u"SystemDB", value, type);
    } catch (...) {
    }
    return path;
}

}  // namespace tallyra::frame
