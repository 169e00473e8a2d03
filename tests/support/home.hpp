// A fresh component home for one test: its own registry with the component and the reference
// host registered, an empty system database, and the host configured with one logged-in user.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/schema.hpp"
#include "support/host_doubles.hpp"
#include "support/temp_home.hpp"

namespace tallyra::test {

// Whether the suite drives the compatibility edition (libtallyra_compat.so) rather than the
// current one, chosen when the suite runs: TALLYRA_TEST_EDITION=compat, in a binary built with both
// editions' paths; the cases that differ between the editions ask it.
inline bool compat() {
    static const bool chosen = [] {
        const char* e = std::getenv("TALLYRA_TEST_EDITION");
        std::string_view edition = e ? e : "current";
        if (edition == "current") return false;
#ifdef TALLYRA_COMPAT_COMPONENT_PATH
        if (edition == "compat") return true;
#endif
        throw std::runtime_error("TALLYRA_TEST_EDITION=" + std::string(edition) +
                                 ": this suite drives only " +
#ifdef TALLYRA_COMPAT_COMPONENT_PATH
                                 "current or compat");
#else
                                 "the current edition");
#endif
    }();
    return chosen;
}

// The component library of the edition the suite drives.
inline const char* component_path() {
#ifdef TALLYRA_COMPAT_COMPONENT_PATH
    if (compat()) return TALLYRA_COMPAT_COMPONENT_PATH;
#endif
    return TALLYRA_COMPONENT_PATH;
}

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
    // props is the logged-in session's PropsString.
    explicit TestHome(const std::string& props = "User=admin;Language=CHS") {
        ::setenv("TALLYRA_MESSAGE_LOG", (registry_.root() / "messages.log").c_str(), 1);
        create_database(false);
        register_server(component_path());
        register_server(TALLYRA_HOST_PATH);
#ifdef TALLYRA_WORKBOOK_PATH
        register_server(TALLYRA_WORKBOOK_PATH);
#endif
        host_ = {{"user", "admin"},
                 {"properties", props},
                 {"language", "CHS"},
                 {"users", {{"admin", {{"rights", {"All"}}, {"disabled", false}}}}}};
        save();
    }

    // An empty system database of the edition at database(); the compatibility edition's is
    // secured by the engine login.
    // Made by the component itself, through its set-up entry point.
    void create_database(bool overwrite) const {
        install_server(component_path(), true,
                       (overwrite ? u"replace " : u"create ") + from_utf8(database().string()));
    }
    // Secures a file another program made as the compatibility edition's are (nothing for the
    // current edition).
    void secure_database() const {
        if (!compat()) return;
        frame::EngineLogin login = frame::engine_login();
        std::string check = frame::salted_check("0123456789abcdef", login.user + "\n" + login.password);
        run_sql(database(), ("CREATE TABLE IF NOT EXISTS rtSetting (FName TEXT PRIMARY KEY, FValue TEXT);"
                             "INSERT INTO rtSetting (FName, FValue) VALUES ('EngineLogin', '" + check + "');")
                                .c_str());
    }
    std::filesystem::path database() const {
        return registry_.home() / (compat() ? "SysInfo.dat" : "RptSysInfo.mdb");
    }
    const std::filesystem::path& root() const { return registry_.root(); }
    std::filesystem::path home() const { return registry_.home(); }

    ~TestHome() { ::unsetenv("TALLYRA_MESSAGE_LOG"); }

    // What was written to the operators' message log so far.
    std::string messages() const {
        std::ifstream in(registry_.root() / "messages.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The reference host's configuration; call save() after changing it.
    nlohmann::json& host() { return host_; }
    void save() const { std::ofstream(home() / "host.json") << host_.dump(2); }
    void translations(const std::string& language, const nlohmann::json& texts) const {
        std::filesystem::create_directories(home() / "resources");
        std::ofstream(home() / "resources" / ("vum." + language + ".json")) << texts.dump(2);
    }

  private:
    ScopedRegistry registry_;
    nlohmann::json host_;
};

}  // namespace tallyra::test
