// A fresh component home for one test: its own registry, an empty system database and the
// host's session properties served by an in-process stand-in.
#pragma once

#include <sqlite3.h>

#include <stdexcept>

#include "frame/schema.hpp"
#include "support/host_doubles.hpp"
#include "support/temp_home.hpp"

namespace tallyra::test {

// Runs statements on a database file through its own connection, as another program would.
inline void run_sql(const std::filesystem::path& db, const char* sql) {
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) throw std::runtime_error("cannot open " + db.string());
    sqlite3_busy_timeout(h, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    if (rc != SQLITE_OK) throw std::runtime_error(msg);
}

class TestHome {
public:
    explicit TestHome(Text props = u"Language=CHS;") {
        create_system_database(database());
#ifdef TALLYRA_COMPONENT_PATH
        register_server(TALLYRA_COMPONENT_PATH);
#endif
        FakeShareProps::values() = {{u"PropsString", Variant(std::move(props))}, {u"UserName", Variant(u"admin")}};
    }
    std::filesystem::path database() const { return registry_.home() / "RptSysInfo.mdb"; }
    const std::filesystem::path& root() const { return registry_.root(); }
    std::filesystem::path home() const { return registry_.home(); }

private:
    static void create_system_database(const std::filesystem::path& p) { frame::create_system_database(p); }
    ScopedRegistry registry_;
    ClassGuard share_props_{u"Pellmar.ShareProps", [] { return ObjectRef(make_object<FakeShareProps>()); }};
};

}  // namespace tallyra::test
