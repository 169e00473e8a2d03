// A fresh component home for one test: its own registry with the component and the reference
// host registered, an empty system database, and the host configured with one logged-in user.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/schema.hpp"
#include "support/host_doubles.hpp"
#include "support/temp_home.hpp"
#include "tallyra/edition.hpp"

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

// Leaves out a test of what only a system database file does (its bytes, its permissions, SQLite
// itself) when the suite keeps its homes on a server.
#define TALLYRA_FILE_ONLY() \
    if (::tallyra::test::on_server()) GTEST_SKIP() << "a system database file's own behaviour"

// The PostgreSQL database the suite keeps its homes' system databases in, chosen when the suite
// runs: TALLYRA_TEST_DATABASE, a connection text; none (the default) keeps them in files.
inline const char* server_database() {
    const char* d = std::getenv("TALLYRA_TEST_DATABASE");
    return d && *d ? d : nullptr;
}
inline bool on_server() {
    return server_database() != nullptr;
}

// Runs statements on the server through a connection of its own, as another program would.
inline void run_server_sql(const std::string& connection, const std::string& sql) {
    PGconn* c = PQconnectdb(connection.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect: " + msg);
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error(msg);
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

#ifdef TALLYRA_SOURCE_DIR
// A PostgreSQL server of one test's own (scripts/postgres.sh), for what must not touch the suite's
// shared server: a restart, a server that is down for a while.
class PrivateServer {
  public:
    // With a password, the server asks for it (scram-sha-256) instead of trusting local users.
    explicit PrivateServer(const std::string& password = {}) {
        std::string extra;
        if (!password.empty()) {
            std::ofstream(dir_.path() / "password.txt") << password << '\n';
            extra = " '" + (dir_.path() / "password.txt").string() + "'";
        }
        script("start", extra);
        std::filesystem::remove(dir_.path() / "password.txt");
        connection_ = "host=" + (dir_.path() / "socket").string() + " user=tallyra dbname=postgres";
    }
    ~PrivateServer() {
        try {
            script("stop");
        } catch (...) {
        }
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    void restart() const { script("restart"); }
    void halt() const { script("halt"); }
    void start() const { script("start"); }
    const std::string& connection() const { return connection_; }

  private:
    void script(const char* action, const std::string& extra = {}) const {
        std::string command = std::string("'") + TALLYRA_SOURCE_DIR + "/scripts/postgres.sh' " + action + " '" +
                              dir_.path().string() + "'" + extra + " >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }
    TempDir dir_;
    std::string connection_;
};
#endif

class TestHome {
  public:
    // props is the logged-in session's PropsString.
    explicit TestHome(const std::string& props = "User=admin;Language=CHS") {
        ::setenv("TALLYRA_MESSAGE_LOG", (registry_.root() / "messages.log").c_str(), 1);
        if (on_server()) {
            // A schema of its own on the suite's server: the home's setting names it first in the
            // search path.
            schema_ = "home_" + registry_.root().filename().string();
            for (auto& c : schema_)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            run_server_sql(server_database(), "CREATE SCHEMA " + schema_);
            connection_ = std::string(server_database()) + " application_name=" + schema_ +
                          " options='-c search_path=" + schema_ + "'";
            std::ofstream(home() / kServerDatabaseFile) << connection_ << '\n';
        }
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
                       (overwrite ? u"replace " : u"create ") +
                           from_utf8(on_server() ? connection_ : database().string()));
    }
    // Runs statements on the home's system database through a connection of its own, as another
    // program would.
    void run_sql(const std::string& sql) const {
        if (on_server())
            run_server_sql(connection_, sql);
        else
            test::run_sql(database(), sql.c_str());
    }
    // A trigger that refuses every insert or update (event) of table, or those where condition
    // holds (on NEW), as another program's rule might: the component's write then fails.
    void refuse(const std::string& name, const std::string& event, const std::string& table,
                const std::string& condition = "") const {
        if (!on_server()) {
            run_sql("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
                    (condition.empty() ? "" : " WHEN " + condition) +
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
            return;
        }
        run_sql("CREATE FUNCTION " + name +
                "() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RAISE EXCEPTION "
                "'refused'; END $f$; CREATE TRIGGER " +
                name + " BEFORE " + event + " ON " + table + " FOR EACH ROW" +
                (condition.empty() ? "" : " WHEN (" + condition + ")") + " EXECUTE FUNCTION " + name + "();");
    }
    void drop_refusal(const std::string& name, const std::string& table) const {
        run_sql(on_server() ? "DROP TRIGGER " + name + " ON " + table + "; DROP FUNCTION " + name + "();"
                            : "DROP TRIGGER " + name + ";");
    }
    // The rows of a query as texts (NULL as an empty text), read by another connection.
    std::vector<std::vector<std::string>> query(const std::string& sql) const {
        std::vector<std::vector<std::string>> out;
        if (on_server()) {
            PGconn* c = PQconnectdb(connection_.c_str());
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK)
                for (int i = 0; i < PQntuples(r); ++i) {
                    out.emplace_back();
                    for (int k = 0; k < PQnfields(r); ++k) out.back().emplace_back(PQgetvalue(r, i, k));
                }
            PQclear(r);
            PQfinish(c);
            return out;
        }
        sqlite3* h = nullptr;
        sqlite3_open(database().c_str(), &h);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            out.emplace_back();
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
                out.back().emplace_back(t ? t : "");
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }
    // One number read by another connection (0 when there is none).
    int64_t scalar(const std::string& sql) const {
        auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? 0 : std::strtoll(rows[0][0].c_str(), nullptr, 10);
    }
    // The schema of a home on the server; empty for a file.
    const std::string& schema() const {
        return schema_;
    }
    // The server database's connection text of a home on the server; empty for a file.
    const std::string& connection() const {
        return connection_;
    }
    // Secures a file another program made as the compatibility edition's are (nothing for the
    // current edition).
    void secure_database() const {
        if (!compat()) return;
        frame::EngineLogin login = frame::engine_login();
        std::string check = frame::salted_check("0123456789abcdef", login.user + "\n" + login.password);
        run_sql(
            std::string(on_server()
                            ? ""
                            : "CREATE TABLE IF NOT EXISTS rtSetting (FName TEXT PRIMARY KEY, FValue TEXT);") +
            "INSERT INTO rtSetting (FName, FValue) VALUES ('EngineLogin', '" + check + "');");
    }
    std::filesystem::path database() const {
        return registry_.home() / (compat() ? "SysInfo.dat" : "RptSysInfo.mdb");
    }
    const std::filesystem::path& root() const { return registry_.root(); }
    std::filesystem::path home() const { return registry_.home(); }

    ~TestHome() {
        ::unsetenv("TALLYRA_MESSAGE_LOG");
        if (!schema_.empty()) {
            try {
                run_server_sql(server_database(), "DROP SCHEMA " + schema_ + " CASCADE");
            } catch (...) {
            }
        }
    }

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
    std::string schema_, connection_;
    nlohmann::json host_;
};

}  // namespace tallyra::test
