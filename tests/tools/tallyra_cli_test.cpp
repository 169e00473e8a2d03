// The command line, run as a person or a script runs it, in a temporary home.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/jet_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

class Cli : public ::testing::Test {
  protected:
    Outcome run(const std::string& args) {
        std::string err_file = (dir.path() / "stderr.txt").string();
        std::string cmd = "TALLYRA_MACHINE_REGISTRY='" + (dir.path() / "machine-registry").string() +
                          "' TALLYRA_REGISTRY='" + (dir.path() / "registry").string() +
                          "' '" TALLYRA_CLI_PATH "' --home '" + (dir.path() / "home").string() + "' " + args +
                          " 2>'" + err_file + "'";
        Outcome r;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        int status = pclose(p);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream e(err_file);
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }
    // The result line alone, without the by-reference arguments printed after it.
    std::string result_of(const std::string& args) {
        std::string out = run(args).out;
        return out.substr(0, out.find('\n'));
    }
    nlohmann::json json_of(const std::string& args) {
        Outcome r = run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    void SetUp() override { ASSERT_EQ(run("init --user alice").exit, 0); }
    tallyra::test::TempDir dir;
};

TEST_F(Cli, InitPreparesAHomeKeepsOneOnlyWhenAskedAndRefusesToOverwrite) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "home" / "RptSysInfo.mdb"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "home" / "host.json"));
    Outcome again = run("init");
    EXPECT_NE(again.exit, 0);
    EXPECT_NE(again.err.find("already exists"), std::string::npos);
    // An installer run again keeps the home as it is: its rows and its host user.
    ASSERT_EQ(run("reports add Budget /b.xls").exit, 0);
    Outcome kept = run("init --keep --user bob");
    EXPECT_EQ(kept.exit, 0) << kept.err;
    EXPECT_EQ(json_of("status --json")["counts"]["rtReport"], 1);
    EXPECT_EQ(json_of("status --json")["user"], "alice");
    EXPECT_NE(run("init --keep --force").exit, 0);
    EXPECT_EQ(run("init --force --user alice").exit, 0);
    auto status = json_of("status --json");
    EXPECT_EQ(status["user"], "alice");
    EXPECT_EQ(status["permissions"], static_cast<int32_t>(0xE0003111u));
    EXPECT_EQ(status["counts"]["rtReport"], 0);
}

// An installer's repair runs init --keep without --database: a home that names a server stays so.
TEST_F(Cli, InitKeepLeavesAHomeOnAServerAsItIs) {
    const auto conf = dir.path() / "home" / "system-database.conf";
    std::ofstream(conf) << "host=dbserver dbname=tallyra\n";
    Outcome kept = run("init --keep");
    EXPECT_EQ(kept.exit, 0) << kept.err;
    std::ifstream in(conf);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "host=dbserver dbname=tallyra");
    EXPECT_NE(run("init").exit, 0);  // without --keep it says so
}

// A replacement that cannot be built leaves the old database as it was, write-ahead log and all.
TEST_F(Cli, InitForceThatFailsKeepsTheOldDatabase) {
    ASSERT_EQ(run("reports add Budget /b.xls").exit, 0);
    const auto db = dir.path() / "home" / "RptSysInfo.mdb";
    // The new file is built beside the old one under this name; a folder there makes it fail.
    std::filesystem::create_directories(db.string() + ".new/in-the-way");
    Outcome failed = run("init --force --user alice");
    EXPECT_NE(failed.exit, 0);
    EXPECT_NE(failed.err.find("Cannot create the system database"), std::string::npos) << failed.err;
    EXPECT_EQ(json_of("status --json")["counts"]["rtReport"], 1);
    EXPECT_EQ(json_of("status --json")["integrity"], "ok");
    std::filesystem::remove_all(db.string() + ".new");
    EXPECT_EQ(run("init --force --user alice").exit, 0);
    EXPECT_EQ(json_of("status --json")["counts"]["rtReport"], 0);
}

// A home moved to another file and back: the copy holds its rows, the home uses it, the database
// it came from stays as it was, and a database that is there is replaced only with --force.
TEST_F(Cli, MigrateMovesTheHomeToACopyAndBack) {
    ASSERT_EQ(run("reports add Budget /b.xls --manager-password pw").exit, 0);
    ASSERT_EQ(run("companies add Straße").exit, 0);
    const auto own = dir.path() / "home" / "RptSysInfo.mdb", moved = dir.path() / "moved.mdb";
    Outcome out = run("migrate --to '" + moved.string() + "'");
    ASSERT_EQ(out.exit, 0) << out.err;
    auto status = json_of("status --json");
    EXPECT_EQ(status["database"], moved.string());
    // The setting is its owner's group's alone.
    auto perms = std::filesystem::status(dir.path() / "home" / "system-database.conf").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
    EXPECT_EQ(perms & std::filesystem::perms::group_write, std::filesystem::perms::none);
    EXPECT_EQ(status["counts"]["rtReport"], 1);
    EXPECT_EQ(status["counts"]["rtPWD"], 1);
    EXPECT_EQ(status["integrity"], "ok");
    ASSERT_EQ(run("companies add Neu").exit, 0);  // written to the copy only
    EXPECT_EQ(json_of("status --json")["counts"]["rtCompany"], 2);

    Outcome refused = run("migrate --to '" + own.string() + "'");
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    ASSERT_EQ(run("migrate --force --to '" + own.string() + "'").exit, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / "system-database.conf"));
    status = json_of("status --json");
    EXPECT_EQ(status["database"], own.string());
    EXPECT_EQ(status["counts"]["rtCompany"], 2);
    EXPECT_NE(run("reports list").out.find("\nBudget "), std::string::npos);
    // Refused before anything is written, in every form libpq reads as a password, and never shown:
    // a home never keeps a password.
    for (const char* text :
         {"postgresql://u:s3cr3t@localhost/db", "postgresql://localhost/db?pass%77ord=s3cr3t",
          "host=localhost\tpassword=s3cr3t dbname=db", "host=localhost sslpassword=s3cr3t",
          "dbname=db   password =s3cr3t"}) {
        for (const char* verb : {"migrate --to", "init --force --database"}) {
            Outcome secret = run(std::string(verb) + " '" + text + "'");
            EXPECT_NE(secret.exit, 0) << verb << " " << text;
            EXPECT_NE(secret.err.find("password"), std::string::npos) << text << ": " << secret.err;
            EXPECT_EQ(secret.err.find("s3cr3t"), std::string::npos) << secret.err;
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / "system-database.conf")) << text;
        }
    }
}

// A Jet system database checked, then imported; the README's main job runs on the imported home.
TEST_F(Cli, MigrateFromAJetFileChecksAndImportsIt) {
    namespace fx = tallyra::jet_fixture;
    const auto file = dir.path() / "RptSysInfo.mdb";
    fx::Settings s;
    s.unreadable_password = true;
    s.colliding_names = true;
    fx::write(file, s);

    Outcome check = run("migrate --from '" + file.string() + "' --check");
    EXPECT_EQ(check.exit, 1) << check.err;  // problems found
    EXPECT_NE(check.out.find("Jet 4"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("rtReport"), std::string::npos);
    EXPECT_NE(check.out.find("'Shanghai' 'SHANGHAI'"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("rtPWD row 8 (rtReport 'Lost', manager password)"), std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("secret1"), std::string::npos);
    auto report = nlohmann::json::parse(run("--json migrate --from '" + file.string() + "' --check").out);
    EXPECT_EQ(report["version"], "Jet 4");
    EXPECT_EQ(report["passwords"], 6);
    EXPECT_EQ(report["unreadable_passwords"][0]["row"], 8);
    for (auto& t : report["tables"])
        if (t["table"] == "rtReport") {
            EXPECT_EQ(t["rows"], 4);  // the deleted one left out, the moved one followed
            EXPECT_EQ(t["deleted"], 1);
            EXPECT_EQ(t["moved"], 1);
        }
    // The key read from the terminal (here its standard input), never shown.
    std::ofstream(dir.path() / "typed") << "secret1\n";
    std::ofstream(dir.path() / "mistyped") << "nope\n";
    Outcome verified = run("migrate --from '" + file.string() + "' --check --verify-password 月报 < '" +
                           (dir.path() / "typed").string() + "'");
    EXPECT_NE(verified.out.find("The key reads the manager password of '月报' back."), std::string::npos)
        << verified.out << verified.err;
    Outcome wrong = run("migrate --from '" + file.string() + "' --check --verify-password 月报 < '" +
                        (dir.path() / "mistyped").string() + "'");
    EXPECT_NE(wrong.out.find("does not read"), std::string::npos) << wrong.out;

    // The names that fold to one stop the import; nothing changes.
    Outcome refused = run("migrate --from '" + file.string() + "'");
    EXPECT_NE(refused.exit, 0);
    EXPECT_EQ(json_of("status --json")["counts"]["rtReport"], 0);

    s.colliding_names = false;
    fx::write(file, s);
    Outcome stops = run("migrate --from '" + file.string() + "'");
    EXPECT_NE(stops.exit, 0);
    EXPECT_NE(stops.err.find("rtReport 'Lost', manager password"), std::string::npos) << stops.err;
    Outcome imported = run("migrate --from '" + file.string() + "' --skip-unreadable-passwords");
    ASSERT_EQ(imported.exit, 0) << imported.err;
    EXPECT_NE(imported.out.find("left out: rtPWD row 8 (rtReport 'Lost', manager password)"),
              std::string::npos)
        << imported.out;
    auto status = json_of("status --json");
    EXPECT_EQ(status["counts"]["rtReport"], 4);
    EXPECT_EQ(status["counts"]["rtCompany"], 4);
    EXPECT_EQ(status["integrity"], "ok");
    EXPECT_NE(run("reports list").out.find("月报"), std::string::npos);
    // A second import replaces the rows only with --force.
    EXPECT_EQ(run("migrate --from '" + file.string() + "' --skip-unreadable-passwords").exit, 2);
    EXPECT_EQ(run("migrate --from '" + file.string() + "' --skip-unreadable-passwords --force").exit, 0);
    // A file that is no Jet database.
    std::ofstream(dir.path() / "not.mdb") << std::string(5000, 'x');
    Outcome foreign = run("migrate --from '" + (dir.path() / "not.mdb").string() + "' --check");
    EXPECT_EQ(foreign.exit, 2);
    EXPECT_NE(foreign.err.find("not a Jet database"), std::string::npos) << foreign.err;
}

struct LiteralCase {
    const char* literal;
    const char* printed;
};

TEST_F(Cli, CallPrintsEveryLiteralKindTyped) {
    // Stored as print settings and read back, each value comes out with its type.
    run("reports add R /r.xls");
    const LiteralCase cases[] = {
        {"str:hello", "String \"hello\""},
        {"str:", "String \"\""},
        {"long:-7", "Long -7"},
        {"42", "Long 42"},
        {"dbl:2.5", "Double 2.5"},
        {"sng:2.5", "Single 2.5"},
        {"cur:922337203685477.5807", "Currency 922337203685477.5807"},
        {"cur:-0.00015", "Currency -0.0002"},
        {"dec:1.234567890123456789012345678", "Decimal 1.234567890123456789012345678"},
        {"i8:-9223372036854775808", "LongLong -9223372036854775808"},
        {"u8:18446744073709551615", "ULongLong 18446744073709551615"},
        {"bytes:00ff10", "Array Byte(0 To 2) 00ff10"},
        {"bytes:", "Array Byte(0 To -1)"},
        {"word", "String \"word\""},
    };
    for (auto& c : cases) {
        Outcome set = run(std::string("call Tallyra.QVRpts SetPrintBuf R ") + c.literal);
        EXPECT_EQ(set.exit, 0) << set.err;
        EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf R").out, std::string(c.printed) + "\n") << c.literal;
        // The by-reference value is printed back after the result.
        EXPECT_NE(set.out.find("bPrintBuf = "), std::string::npos);
    }
    // Integer, Boolean, Date, Empty, Null and missing reach the component as such.
    EXPECT_EQ(result_of("call Tallyra.QVUsers Item int:1"), "Object <_QVUser>");
    EXPECT_NE(run("call Tallyra.QVUsers Item int:1").out.find("vntIndexKey = Integer 1"), std::string::npos);
    EXPECT_EQ(run("call Tallyra.QVRpts SetHasSPwd R bool:true").out, "Boolean True\n");
    EXPECT_EQ(run("call Tallyra.QVRpts HasSPwd R").out, "Boolean True\n");
    EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf null").exit, 2);  // Null is no name
    EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf empty").out, "Empty\n");
    EXPECT_EQ(run("call Tallyra.QVRpts Add S /s.xls missing long:1").exit, 0);  // owner omitted
    EXPECT_EQ(run("call Tallyra.QVRpts SetPrintBuf R date:2024-02-29").exit, 0);
    EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf R").out, "Date 2024-02-29\n");  // kept with its type
    EXPECT_EQ(result_of("call Tallyra.QVRpts SetPrintBuf R array:long:1,2"),
              "Boolean False");  // not storable
    // Amounts print and read back exactly in JSON too; a literal out of its type's range is refused.
    run("call Tallyra.QVRpts SetPrintBuf R cur:-922337203685477.5808");
    auto money = json_of("--json call Tallyra.QVRpts GetPrintBuf R");
    EXPECT_EQ(money["result"], (nlohmann::json{{"type", "Currency"}, {"value", "-922337203685477.5808"}}));
    run("call Tallyra.QVRpts SetPrintBuf R i8:9223372036854775807");
    EXPECT_EQ(json_of("--json call Tallyra.QVRpts GetPrintBuf R")["result"]["value"], INT64_MAX);
    Outcome beyond = run("call Tallyra.QVRpts SetPrintBuf R cur:922337203685477.5808");
    EXPECT_EQ(beyond.exit, 2);
    EXPECT_NE(beyond.err.find("Bad argument 'cur:922337203685477.5808'"), std::string::npos) << beyond.err;
    EXPECT_EQ(run("call Tallyra.QVRpts SetPrintBuf R i8:1.5e30").exit, 2);
    EXPECT_NE(run("call Tallyra.QVTarget Delete array:cur:1.5,2").err.find("Type mismatch"), std::string::npos);
    EXPECT_EQ(run("call Tallyra.QVRpts SetPrintBuf R str:123").exit, 0);
    EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf R").out, "String \"123\"\n");  // a text stays a text
}

TEST_F(Cli, ByteArraysFromFilesAndArraysOfBothShapes) {
    std::ofstream(dir.path() / "print.bin", std::ios::binary) << std::string("\x01\x00\x02", 3);
    run("reports add R /r.xls");
    EXPECT_EQ(result_of("call Tallyra.QVRpts SetPrintBuf R bytes:@" + (dir.path() / "print.bin").string()),
              "Boolean True");
    EXPECT_EQ(run("call Tallyra.QVRpts GetPrintBuf R").out, "Array Byte(0 To 2) 010002\n");
    auto j = json_of("--json call Tallyra.QVRpts GetPrintBuf R");
    EXPECT_EQ(j["result"]["value"], (nlohmann::json{1, 0, 2}));
    // A two-dimensional list comes back with its bounds.
    run("targets add A --group 1");
    run("targets add B --group 2");
    Outcome list = run("call Tallyra.QVTarget GetList");
    EXPECT_NE(list.out.find("Array Variant(1 To 2, 1 To 5)"), std::string::npos);
    EXPECT_NE(list.out.find("(2, 2) String \"B\""), std::string::npos);
    auto lj = json_of("--json call Tallyra.QVTarget GetList");
    EXPECT_EQ(lj["result"]["bounds"], (nlohmann::json{{1, 2}, {1, 5}}));
    EXPECT_EQ(run("call Tallyra.QVTarget Delete 'array:str:a,b;c,d'").exit, 2);  // an array is no name
    EXPECT_NE(run("call Tallyra.QVRpts GetPrintBuf 'array:str:a,b;c'").err.find("same number"),
              std::string::npos);
}

TEST_F(Cli, AutomationErrorsExitNonZeroWithNumberSourceAndText) {
    run("reports add Budget /b.xls");
    Outcome dup = run("reports add BUDGET /c.xls");
    EXPECT_EQ(dup.exit, 2);
    EXPECT_EQ(dup.err, "tallyra: error 1002 (QVUserInfo.QVUsers): 报表名重复！\n");
    Outcome unknown = run("call Tallyra.QVRpts NoSuchMember");
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_NE(unknown.err.find("error 438"), std::string::npos);
    Outcome absent = run("call No.Such.Class Anything");
    EXPECT_NE(absent.err.find("error 429"), std::string::npos);
    Outcome usage = run("reports add");
    EXPECT_NE(usage.exit, 0);
}

TEST_F(Cli, TypeLibraryAsJson) {
    auto lib = json_of("--json typelib");
    EXPECT_EQ(lib["name"], "Tallyra");
    EXPECT_EQ(lib["version"], "5.0");
    EXPECT_EQ(lib["lcid"], 0x409);
    bool found = false;
    for (auto& c : lib["classes"]) {
        if (c["name"] != "QVRpts") continue;
        found = true;
        EXPECT_EQ(c["progid"], "Tallyra.QVRpts");
        EXPECT_EQ(c["interface"], "_QVRpts");
        for (auto& m : c["members"]) {
            if (m["name"] != "Add") continue;
            EXPECT_EQ(m["dispid"], 0x60030004);
            EXPECT_EQ(m["result"], "QVRpt");
            EXPECT_EQ(m["params"][2]["optional"], true);
            EXPECT_EQ(m["params"][3]["default"]["value"], 0);
        }
    }
    EXPECT_TRUE(found);
    bool rights = false;
    for (auto& e : lib["enums"])
        rights = rights || (e["name"] == "rptRights" && e["members"]["rptOpenRpt"] == 536870912);
    EXPECT_TRUE(rights);
    EXPECT_EQ(lib["records"][0]["name"], "T_Target");
    EXPECT_NE(run("typelib").out.find("ByRef sTarget As String"), std::string::npos);
}

// The interface definition carries every member of every class under its dispatch id, and a type
// library compiler accepts it for each server library.
TEST_F(Cli, TypelibIdlListsEveryMemberAndCompiles) {
    for (std::string library :
         {std::string(), std::string(TALLYRA_COMPAT_PATH), std::string(TALLYRA_HOST_PATH)}) {
        SCOPED_TRACE(library.empty() ? "component" : library);
        auto lib = json_of("--json typelib " + library);
        Outcome idl = run("typelib --idl " + library);
        ASSERT_EQ(idl.exit, 0) << idl.err;
        EXPECT_NE(idl.out.find("library " + lib["name"].get<std::string>() + "\n"), std::string::npos);
        EXPECT_NE(idl.out.find("version(" + lib["version"].get<std::string>() + ")"), std::string::npos);
        for (auto& c : lib["classes"]) {
            std::string iface = "dispinterface " + c["interface"].get<std::string>() + " {";
            size_t begin = idl.out.find(iface), end = idl.out.find("};", begin);
            ASSERT_NE(begin, std::string::npos) << iface;
            std::string body = idl.out.substr(begin, end - begin);
            for (auto& m : c["members"]) {
                std::string attrs = "[id(" + std::to_string(m["dispid"].get<int>()) + ")";
                if (m["kind"] == "get") attrs += ", propget";
                if (m["kind"] == "put") attrs += ", propput";
                size_t at = body.find(attrs);
                bool named = false;
                for (; at != std::string::npos && !named; at = body.find(attrs, at + 1)) {
                    std::string line = body.substr(at, body.find('\n', at) - at);
                    named = line.find(" " + m["name"].get<std::string>() + "(") != std::string::npos;
                }
                EXPECT_TRUE(named) << c["name"] << "." << m["name"];
            }
            std::string clsid = c["clsid"];
            EXPECT_NE(idl.out.find("uuid(" + clsid.substr(1, clsid.size() - 2) + ")"), std::string::npos);
        }
        for (auto& r : lib["records"])
            EXPECT_NE(idl.out.find("struct " + r["name"].get<std::string>() + " {"), std::string::npos);
        for (auto& e : lib["enums"])
            EXPECT_NE(idl.out.find("enum " + e["name"].get<std::string>() + " {"), std::string::npos);

        if (std::string(TALLYRA_WIDL).empty()) continue;  // no type library compiler on this machine
        auto idl_file = dir.path() / "lib.idl", tlb = dir.path() / "lib.tlb";
        std::ofstream(idl_file) << idl.out;
        std::filesystem::remove(tlb);
        std::string cmd = "'" TALLYRA_WIDL "' -t -I'" TALLYRA_WIDL_INCLUDE "' -o '" + tlb.string() + "' '" +
                          idl_file.string() + "' 2>&1";
        std::string said;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf;
        for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) said.append(buf.data(), n);
        EXPECT_EQ(pclose(p), 0) << said;
        EXPECT_GT(std::filesystem::file_size(tlb), 1000u);
    }
}

// Clients bind to these numbers; each interface leaves one number out before its edit members.
TEST_F(Cli, OrganisationDispatchIds) {
    auto lib = json_of("--json typelib");
    const std::map<std::string, std::vector<std::string>> order = {
        {"QVCompany",
         {"GetList", "GetNameList", "Refresh", "GetID", "GetIDFromNum", "EnumCompany", "Delete", "Add",
          "ReNameNID", "ReName", "", "BeginModify", "EndModify", "CancelModify"}},
        {"QVClass",
         {"GetList", "GetType", "SetType", "GetClsList", "AddClsList", "DelClsList", "DelAllClsList",
          "SetClsList", "ReName", "Add", "Remove", "", "BeginModify", "EndModify", "CancelModify",
          "GetCompanyProp", "SetCompanyProp"}},
        {"QVSumCond",
         {"GetSql", "GetList", "Add", "Remove", "ReName", "GetCompanyList", "", "BeginModify", "EndModify",
          "CancelModify"}},
    };
    for (auto& c : lib["classes"]) {
        auto it = order.find(c["name"]);
        if (it == order.end()) continue;
        std::map<std::string, int> ids;
        for (auto& m : c["members"]) ids[m["name"]] = m["dispid"];
        size_t named = 0;
        for (size_t k = 0; k < it->second.size(); ++k) {
            if (it->second[k].empty()) continue;
            ++named;
            EXPECT_EQ(ids[it->second[k]], 0x60030000 + static_cast<int>(k))
                << it->first << "." << it->second[k];
        }
        EXPECT_EQ(ids.size(), named) << it->first;
        EXPECT_EQ(c["progid"], "Tallyra." + it->first);
        EXPECT_EQ(c["interface"], "_" + it->first);
    }
    std::string text = run("typelib").out;
    for (const char* line :
         {"EnumCompany([ByRef sCompany As String = String \"\"]) As Variant",
          "ReName(ByRef sPrevName As String, ByRef sName As String, [ByRef sSumCond As Variant], "
          "[ByRef sOrgText As Variant]) As Long",
          "ReName(ByRef lID As Long, ByRef sName As String, [ByRef sNum As String], "
          "[ByRef lMotherID As Long = Long 0]) As Boolean"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(Cli, ReportVerbsEndToEnd) {
    EXPECT_EQ(run("reports list").out, "No reports are registered.\n");
    EXPECT_EQ(
        run("reports add 年度报表 /data/y.xls --owner bob --rights 536870912 --manager-password secret").exit,
        0);
    Outcome list = run("reports list");
    EXPECT_NE(list.out.find("年度报表"), std::string::npos);
    EXPECT_EQ(list.out.find("secret"), std::string::npos);  // never printed unless asked
    EXPECT_NE(run("reports list --show-passwords").out.find("secret"), std::string::npos);
    EXPECT_EQ(run("reports set 年度报表 --rights 1 --super-password s --has-super-password true").exit, 0);
    auto j = json_of("--json reports list --show-passwords");
    EXPECT_EQ(j[0]["permissions"], 1);
    EXPECT_EQ(j[0]["super_password"], "s");
    EXPECT_EQ(j[0]["has_super_password"], true);
    EXPECT_EQ(run("reports rename 年度报表 Annual --path /data/annual.xls").exit, 0);
    j = json_of("--json reports list");
    EXPECT_EQ(j[0]["name"], "Annual");
    EXPECT_EQ(j[0]["path"], "/data/annual.xls");
    EXPECT_EQ(run("reports set Nope --rights 1").exit, 2);
    EXPECT_EQ(run("reports remove Annual").exit, 0);
    EXPECT_EQ(json_of("status --json")["counts"]["rtPWD"], 0);
}

TEST_F(Cli, TargetVerbsEndToEnd) {
    EXPECT_EQ(run("targets add Sales --group 3 --recent =A1 --previous =B1").exit, 0);
    auto shown = json_of("--json targets show Sales");
    EXPECT_EQ(shown["value"]["lGroupID"]["value"], 3);
    EXPECT_EQ(run("targets rename Sales Revenue --group 4").exit, 0);
    auto list = json_of("--json targets list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Revenue");
    EXPECT_EQ(list[0]["group"], "4");
    EXPECT_EQ(run("targets show Sales").exit, 2);
    EXPECT_EQ(run("targets remove Revenue").exit, 0);
    EXPECT_EQ(run("targets list").out, "No targets.\n");
}

TEST_F(Cli, OrganisationVerbsEndToEnd) {
    for (const char* cmd :
         {"companies add Group --number G", "companies add East --parent Group",
          "companies add West --parent Group", "companies add Shop --parent East", "classes add Region",
          "classes values Region --set North,South", "classes set East Region North",
          "classes set Shop Region north", "classes set West Region South", "classes set West Region Mid"})
        ASSERT_EQ(run(cmd).exit, 0) << cmd;
    EXPECT_EQ(run("companies list").out, "Group [G]  #1\n  East  #2\n    Shop  #4\n  West  #3\n");
    EXPECT_EQ(run("companies add East").exit, 1);  // the name is taken
    EXPECT_EQ(json_of("--json companies props West"),
              nlohmann::json::parse(R"([{"class":1,"name":"Region","value":"Mid"}])"));

    ASSERT_EQ(run("conditions add Northern Region = North").exit, 0);
    ASSERT_EQ(run("conditions add 'Group north' --parent Group Region Like 'N*' Or Region = Mid").exit, 0);
    EXPECT_EQ(run("conditions add Broken Region =").exit, 1);
    EXPECT_EQ(run("conditions add Unknown Size = x").exit, 1);
    auto names = [&](const std::string& cond) {
        std::vector<std::string> out;
        for (auto& row : json_of("--json conditions companies '" + cond + "'")) out.push_back(row["name"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names("Northern"), (std::vector<std::string>{"East", "Shop"}));
    EXPECT_EQ(names("Group north"), (std::vector<std::string>{"East", "West"}));
    auto conditions = json_of("--json conditions list");
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[1]["text"], "children of Group: Region Like N* Or Region = Mid");

    EXPECT_EQ(run("companies move Shop --root").exit, 0);
    EXPECT_EQ(run("companies rename Shop Kiosk").exit, 0);
    EXPECT_EQ(run("companies remove East").exit, 0);
    auto list = json_of("--json companies list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["name"], "Kiosk");  // by level: Group, Kiosk, then West
    EXPECT_EQ(list[1]["level"], 1);
    EXPECT_EQ(names("Northern"), (std::vector<std::string>{"Kiosk"}));  // East's properties went with it
    EXPECT_EQ(run("classes list").out, "id  name    type  values offered\n1   Region  0     North,South\n");
    EXPECT_EQ(run("conditions remove Northern").exit, 0);
    EXPECT_EQ(run("conditions companies Northern").out, "No companies (or no condition named Northern).\n");
}

// The consolidation class: fourteen methods numbered in order, and its two records.
TEST_F(Cli, CsRptInTheTypeLibrary) {
    auto lib = json_of("--json typelib");
    const std::vector<std::string> order = {
        "GetExistCsRpt",         "DelCsSample",       "DelOneCsRpt",       "ReadProfileValue",
        "GetCsSampleQvs",        "SaveCsSampleQvs",   "IsExistsCsDataQvs", "GetCsDataQvs",
        "GetDeleteCsRpt",        "SaveCsDataQvs",     "GetLocalRptList",   "GetLocalCurrencyInfo",
        "GetDelCsRptSampleList", "CsReportStatusInfo"};
    bool found = false;
    for (auto& c : lib["classes"]) {
        if (c["name"] != "CsRpt") continue;
        found = true;
        EXPECT_EQ(c["progid"], "Tallyra.CsRpt");
        EXPECT_EQ(c["interface"], "_CsRpt");
        ASSERT_EQ(c["members"].size(), order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(c["members"][k]["name"], order[k]);
            EXPECT_EQ(c["members"][k]["dispid"], 0x60030037 + static_cast<int>(k)) << order[k];
        }
    }
    EXPECT_TRUE(found);
    std::vector<std::string> records;
    for (auto& r : lib["records"]) records.push_back(r["name"]);
    EXPECT_NE(std::find(records.begin(), records.end(), "TRptGroup"), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), "TCsCurrency"), records.end());
    std::string text = run("typelib").out;
    for (const char* line :
         {"GetCsSampleQvs(ByRef lRptGroupID As Long, [ByVal lRptType As Long = Long 1]) As Variant",
          "GetLocalRptList(ByRef udtRptList As Array) As Boolean"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(Cli, ServerVerbsEndToEnd) {
    const std::string example = TALLYRA_SOURCE_DIR "/examples/balance.xlsx";
    EXPECT_EQ(run("server groups").out, "No report groups.\n");
    ASSERT_EQ(run("server add-group M1 'Monthly balance' --cycle month").exit, 0);
    ASSERT_EQ(run("server add-group S1 Season --cycle season").exit, 0);
    EXPECT_EQ(run("server add-group X1 Bad --cycle weekly").exit, 1);
    ASSERT_EQ(run("server add-currency RMB Renminbi").exit, 0);
    ASSERT_EQ(run("server add-currency '*' All").exit, 0);
    ASSERT_EQ(run("server add-sample S1 '" + example + "' --type 5").exit, 0);
    auto groups = json_of("--json server groups");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]["number"], "M1");
    EXPECT_EQ(groups[0]["cycle"], "month");
    EXPECT_EQ(groups[1]["elimination_sample"], true);
    EXPECT_EQ(groups[1]["individual_sample"], false);
    EXPECT_EQ(json_of("--json server currencies").size(), 2u);  // the server's own list keeps "*"
    auto samples = json_of("--json server samples");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]["bytes"], 5021);

    ASSERT_EQ(run("server file M1 \"O'Brien\" '" + example + "' --currency RMB --year 2026 --period 5").exit,
              0);
    ASSERT_EQ(run("server file S1 0101 '" + example +
                  "' --currency RMB --year 2026 --period 5 --day 2026-05-17 --type 5")
                  .exit,
              0);
    auto found = json_of("--json server find --currency RMB --year 2026 --period 5");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["type"], "个别报表");
    EXPECT_EQ(found[1]["type"], "抵销报表");
    auto flags = json_of("--json server status M1 \"O'Brien\" --currency RMB --year 2026 --period 5");
    EXPECT_EQ(flags, nlohmann::json::parse(R"j({"IsChecked":false,"IsAccepted":false,"IsAudit":false})j"));
    EXPECT_EQ(run("server status M1 O --currency RMB --year 2026 --period 5").exit, 1);
    auto out = dir.path() / "s1.xlsx";
    ASSERT_EQ(
        run("server get S1 0101 --currency RMB --day 2026-06-01 --type 5 --out '" + out.string() + "'").exit,
        0);
    EXPECT_EQ(std::filesystem::file_size(out), 5021u);
    EXPECT_EQ(
        run("server get S1 0101 --currency RMB --day 2026-07-01 --type 5 --out '" + out.string() + "'").exit,
        1);
    ASSERT_EQ(run("server remove-group S1 --recycle").exit, 0);
    EXPECT_EQ(json_of("--json server groups").size(), 1u);
}

// Both editions are registered; --edition picks the one that owns the shared ProgIDs and its file.
TEST_F(Cli, TheCompatibilityEditionSideBySide) {
    auto lib = json_of("--edition compat --json typelib");
    EXPECT_EQ(lib["version"], "2.0");
    EXPECT_EQ(lib["file_version"], "2.0.0");
    EXPECT_EQ(lib["unattended"], true);
    for (auto& c : lib["classes"]) {
        if (c["name"] == "CsRpt") {
            EXPECT_EQ(c["members"][0]["dispid"], 0x6003000D);
        }
    }
    EXPECT_EQ(json_of("--json typelib")["version"], "5.0");

    Outcome none = run("--edition compat status");  // this home has no SysInfo.dat yet
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("--edition compat init"), std::string::npos) << none.err;
    ASSERT_EQ(run("--edition compat init --user alice").exit, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "home" / "SysInfo.dat"));
    EXPECT_EQ(json_of("--edition compat --json status")["database"],
              (dir.path() / "home" / "SysInfo.dat").string());
    // The compatibility edition now owns Tallyra.CsRpt: a missing sample is a message box.
    ASSERT_EQ(run("--edition compat server add-group M1 Month").exit, 0);
    EXPECT_EQ(run("--edition compat call Tallyra.CsRpt GetCsSampleQvs 1").out.substr(0, 5), "Empty");
    auto messages = json_of("--json messages");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["caption"], "霁岚软件");
    EXPECT_EQ(messages.back()["text"], "Object variable not set");
    // Registering the current edition last gives it the ProgIDs back.
    ASSERT_EQ(run("register").exit, 0);
    EXPECT_EQ(run("call Tallyra.CsRpt GetCsSampleQvs 1").out.substr(0, 5), "Empty");
    EXPECT_EQ(json_of("--json messages").size(), messages.size());  // the current edition reports to the host
    EXPECT_EQ(run("--edition ancient status").exit, 1);
}

TEST_F(Cli, TemplateAndFiledVerbsEndToEnd) {
    const std::string example = TALLYRA_SOURCE_DIR "/examples/balance.xlsx";
    ASSERT_EQ(run("templates add Balance '" + example + "' --password p").exit, 0);
    auto list = json_of("--json templates list");
    ASSERT_EQ(list.size(), 1u);  // the first template of a new file is listed
    EXPECT_EQ(list[0]["name"], "Balance");
    EXPECT_EQ(list[0]["formulas"], 6);
    auto formulas = json_of("--json templates formulas Balance");
    EXPECT_EQ(formulas[5],
              nlohmann::json::parse(R"j({"row":8,"col":2,"formula":"=ADD(B2:B5)","add":true})j"));
    EXPECT_EQ(run("templates add Broken '" + (dir.path() / "stderr.txt").string() + "'").exit,
              2);  // no spreadsheet

    for (const char* cmd : {"companies add Alpha", "companies add Beta"}) ASSERT_EQ(run(cmd).exit, 0);
    ASSERT_EQ(run("filed add Balance '" + example +
                  "' --company Alpha --company Beta --page 1 --page 2 "
                  "--year 2026 --period 12")
                  .exit,
              0);
    auto filed = json_of("--json filed list Balance --year 2026 --period 12");
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(run("filed list Balance --year 2026 --period 11").out,
              "Nothing filed for Balance, 2026 period 11.\n");

    auto same = [](const std::filesystem::path& a, const std::string& b) {
        std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(x), {}) ==
               std::string(std::istreambuf_iterator<char>(y), {});
    };
    auto out = dir.path() / "beta.xlsx";
    ASSERT_EQ(run("filed get --company Beta --template Balance --year 2026 --period 12 --out '" +
                  out.string() + "'")
                  .exit,
              0);
    EXPECT_TRUE(same(out, example));
    auto back = dir.path() / "template.xlsx";
    ASSERT_EQ(run("templates get Balance --out '" + back.string() + "'").exit, 0);
    EXPECT_TRUE(same(back, example));

    EXPECT_EQ(run("templates rename Balance Sheet").exit, 0);
    EXPECT_EQ(run("filed compact").exit, 0);
    EXPECT_EQ(run("templates remove Sheet").exit, 0);
    EXPECT_EQ(run("templates list").out, "No templates.\n");
}

TEST_F(Cli, HelpIsEverywhere) {
    for (const char* cmd : {"--help", "init --help", "call --help", "reports --help", "reports add --help",
                            "targets list --help", "companies --help", "classes set --help",
                            "conditions add --help", "templates add --help", "filed add --help"}) {
        Outcome r = run(cmd);
        EXPECT_EQ(r.exit, 0) << cmd;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd;
    }
    EXPECT_NE(run("--help").out.find(".local/share/tallyra"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Cli, MalformedLiteralsAreClearUsageErrors) {
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += "array:var:";
    Outcome nested = run("call Tallyra.QVTarget Delete '" + deep + "x'");
    EXPECT_EQ(nested.exit, 2);
    EXPECT_NE(nested.err.find("nest at most"), std::string::npos) << nested.err.substr(0, 300);
    EXPECT_LT(nested.err.size(), 1000u);
    // A few levels are fine.
    EXPECT_EQ(result_of("call Tallyra.QVRpts SetPrintBuf R 'array:var:array:var:x'"), "Boolean False");

    Outcome folder = run("call Tallyra.QVRpts SetPrintBuf R bytes:@" + dir.path().string());
    EXPECT_EQ(folder.exit, 2);
    EXPECT_NE(folder.err.find("is not a regular file"), std::string::npos) << folder.err;
    Outcome absent = run("call Tallyra.QVRpts SetPrintBuf R bytes:@" + (dir.path() / "none.bin").string());
    EXPECT_EQ(absent.exit, 2);
    EXPECT_NE(absent.err.find("does not exist"), std::string::npos) << absent.err;
}

TEST_F(Cli, StatusChecksTheFileAndReportsDamage) {
    EXPECT_EQ(run("status").exit, 0);
    EXPECT_EQ(json_of("--json status")["integrity"], "ok");
    for (int i = 0; i < 60; ++i)
        run("targets add T" + std::to_string(i) + " --group 1 --recent " + std::string(300, 'x'));
    // Garble a page in the middle of the file, as a failing disk would.
    auto db = dir.path() / "home" / "RptSysInfo.mdb";
    run("status");  // leaves the write-ahead log folded into the file
    auto size = std::filesystem::file_size(db);
    ASSERT_GT(size, 4096u * 4);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uintmax_t page = 4096 * 2; page + 4096 <= size; page += 4096) {
        f.seekp(static_cast<std::streamoff>(page));
        f << std::string(12, '\x5a');  // the page header: its kind and cell counts
    }
    f.close();
    Outcome damaged = run("status");
    EXPECT_NE(damaged.exit, 0);
    EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << damaged.err;
}

}  // namespace

namespace {

// An installed package registers the libraries for the machine; a user's init then finds them
// there and leaves the user's own registry alone, and a user's own registration still wins.
TEST_F(Cli, InitLeavesTheUsersRegistryAloneWhereTheMachinesNamesTheLibraries) {
    namespace fs = std::filesystem;
    fs::path user = dir.path() / "registry", machine = dir.path() / "machine-registry";
    fs::remove_all(user);
    std::string as_machine = "TALLYRA_REGISTRY='" + machine.string() + "' '" TALLYRA_CLI_PATH "' register";
    ASSERT_EQ(std::system((as_machine + " >/dev/null").c_str()), 0);
    Outcome init = run("init --force --user carol");
    ASSERT_EQ(init.exit, 0) << init.err;
    EXPECT_NE(init.out.find("registered       already"), std::string::npos) << init.out;
    EXPECT_FALSE(fs::exists(user / "classes.reg"));
    EXPECT_EQ(result_of("call Tallyra.QVRpts Count"), "Long 0") << "the classes are made from the machine's registrations";
    // Another edition owning the ProgIDs is not what the machine's say: the user's own registry
    // takes that, beneath which the machine's still lie.
    Outcome compat = run("--edition compat init --force");
    ASSERT_EQ(compat.exit, 0) << compat.err;
    EXPECT_EQ(compat.out.find("registered       already"), std::string::npos) << compat.out;
    EXPECT_TRUE(fs::exists(user / "classes.reg"));
}

TEST_F(Cli, InitSystemSharesTheHomeWithAGroupAndRefusesAnUnknownOne) {
    namespace fs = std::filesystem;
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    fs::path shared = dir.path() / "shared";
    std::string env = "TALLYRA_MACHINE_REGISTRY='" + (dir.path() / "machine-registry").string() +
                      "' TALLYRA_REGISTRY='" + (dir.path() / "registry").string() + "' ";
    auto init = [&](const std::string& args) {
        return std::system((env + "'" TALLYRA_CLI_PATH "' --home '" + shared.string() + "' init " + args +
                            " >/dev/null 2>&1")
                               .c_str());
    };
    EXPECT_NE(init("--system --group no-such-group-here"), 0);
    EXPECT_FALSE(fs::exists(shared)) << "nothing is made for a group that is not there";
    EXPECT_NE(init("--group " + std::string(own->gr_name)), 0) << "--group goes with --system";
    ASSERT_EQ(init("--system --group " + std::string(own->gr_name)), 0);
    struct stat st {};
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, own->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 02770u) << "group-writable, inheriting the group, closed to others";
    for (const char* name : {"RptSysInfo.mdb", "host.json", "messages.log", "CsReport.db"}) {
        ASSERT_EQ(stat((shared / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
        EXPECT_EQ(st.st_gid, own->gr_gid) << name;
    }
    // The empty report store is a database the host opens and writes.
    std::string use = env + "'" TALLYRA_CLI_PATH "' --home '" + shared.string() + "' ";
    EXPECT_EQ(std::system((use + "server add-currency RMB Renminbi >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((use + "server currencies | grep -q RMB").c_str()), 0);
}

// The completion script comes from the parser: every verb completes, options by command, and an
// option's value is not taken for a verb.
TEST_F(Cli, BashCompletionCompletesVerbsAndOptionsFromTheParser) {
    if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "no bash";
    Outcome script = run("--bash-completion");
    ASSERT_EQ(script.exit, 0);
    std::ofstream(dir.path() / "completion.bash") << script.out;
    struct Case {
        const char* words;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"tallyra rep", {"reports"}},
        {"tallyra reports a", {"add"}},
        {"tallyra --home reports rep", {"reports"}},  // "reports" is --home's value here
        {"tallyra reports add Budget --own", {"owner"}},
        {"tallyra --edition c", {"current", "compat"}},
        {"tallyra server add-g", {"add-group"}},
        {"tallyra init --sys", {"system"}},
    };
    for (const Case& c : cases) {
        std::string cmd = "bash -c 'source \"" + (dir.path() / "completion.bash").string() +
                          "\"; COMP_WORDS=(" + c.words +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _tallyra; echo \"${COMPREPLY[*]}\"'";
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf{};
        std::string out;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
        for (const std::string& want : c.expected)
            EXPECT_NE(out.find(want), std::string::npos) << c.words << " -> " << out;
    }
    EXPECT_EQ(run("--version").out, "tallyra " TALLYRA_VERSION "\n");
}

}  // namespace
