// A Jet system database imported into a home (its file, or its server database in the suite's
// server pass) through the component's set-up entry point, then read as a client does: the
// reports with their passwords, the company tree, a condition's companies, a template's summary
// formulas, a filed report byte for byte; and every value compared, type by type, with what the
// fixture holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "support/jet_fixture.hpp"

using namespace tallyra;

namespace {

namespace fx = jet_fixture;

class JetImport : public ::testing::Test {
  protected:
    std::filesystem::path fixture(const fx::Settings& s, const char* name = "RptSysInfo.mdb") {
        auto p = home.home() / "old" / name;
        std::filesystem::create_directories(p.parent_path());
        fx::write(p, s);
        return p;
    }
    Text target() const {
        return from_utf8(test::on_server() ? home.connection() : home.database().string());
    }
    void import(const std::filesystem::path& file, const Text& options = u"") {
        install_server(test::component_path(), true,
                       u"import " + target() + u"\t" + from_utf8(file.string()) + options);
    }
    void import_ok(const std::filesystem::path& file, const Text& options = u"") {
        try {
            import(file, options);
        } catch (const AutomationError& e) {
            FAIL() << e.number() << ": " << to_utf8(e.description());
        }
    }
    int32_t import_error(const std::filesystem::path& file, const Text& options, std::string& message) {
        try {
            import(file, options);
        } catch (const AutomationError& e) {
            message = to_utf8(e.description());
            return e.number();
        }
        return 0;
    }
    std::vector<Text> column(const Variant& list, int32_t col) {
        std::vector<Text> out;
        if (list.is_empty()) return out;
        const Array& a = list.array();
        for (int32_t r = a.lbound(1); r <= a.ubound(1); ++r) out.push_back(to_text(a.get({r, col})));
        return out;
    }

    test::TestHome home;
};

TEST_F(JetImport, EveryTableArrivesAndTheClassesWorkOnIt) {
    for (jet::Version v : {jet::Version::Jet4, jet::Version::Jet3}) {
        SCOPED_TRACE(v == jet::Version::Jet4 ? "Jet 4" : "Jet 3");
        fx::Settings s;
        s.version = v;
        s.key = v == jet::Version::Jet3 ? 0x1234567u : 0;
        auto file = fixture(s);
        import_ok(file, v == jet::Version::Jet3 ? u"\tforce" : u"");

        // Reports, their passwords read back through our own store, their print data as it was.
        Object rpts = Object::create(u"Tallyra.QVRpts");
        EXPECT_EQ(to_long(rpts.get(u"Count")), 3);
        EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"月报"), Variant(u"secret1"));
        EXPECT_EQ(rpts.call(u"GetRptSuperPW", u"月报"), Variant(u"super1"));
        EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"quarterly"), Variant(u"q-pass"));
        EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"年报"), Variant(u""));
        EXPECT_EQ(to_long(rpts.call(u"GetRptPerm", u"月报")), 7);
        EXPECT_EQ(rpts.call(u"HasSPwd", u"月报"), Variant(true));
        EXPECT_EQ(rpts.call(u"GetPrintBuf", u"月报"), Variant(Array::of_bytes({1, 2, 0, 255})));
        EXPECT_EQ(rpts.call(u"Exist", u"Deleted report"), Variant(false));
        // The company tree, found by name in any letter case.
        Object companies = Object::create(u"Tallyra.QVCompany");
        EXPECT_EQ(to_long(companies.call(u"GetID", u"北京分公司")), 2);
        EXPECT_EQ(to_long(companies.call(u"GetID", u"SHANGHAI")), 3);
        EXPECT_EQ(to_long(companies.call(u"GetIDFromNum", u"010101")), 5);
        // The condition evaluates over the imported values.
        Object conditions = Object::create(u"Tallyra.QVSumCond");
        std::vector<Text> north = column(conditions.call(u"GetCompanyList", u"北方公司"), 2);
        EXPECT_NE(std::find(north.begin(), north.end(), u"北京分公司"), north.end());
        EXPECT_EQ(std::find(north.begin(), north.end(), u"Shanghai"), north.end());
        // A template's summary formulas and workbook, a filed report byte for byte.
        Object templates = Object::create(u"Tallyra.QVTemplate");
        Variant formulas = templates.call(u"GetSumFormula", u"资产负债表");
        ASSERT_TRUE(formulas.is_array());
        EXPECT_EQ(formulas.array().get({1, 3}), Variant(u"=SUM(B1:B2)"));
        EXPECT_EQ(formulas.array().ubound(1), 2);
        Variant filed = templates.call(u"GetCompanyRpt", int32_t{2}, int32_t{1}, int32_t{2024}, int32_t{1});
        ASSERT_TRUE(filed.is_array());
        std::string bytes = fx::workbook(fx::Settings{}.workbook_size / 2, 7);
        EXPECT_EQ(filed.array().get({1}),
                  Variant(Array::of_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()))));
        EXPECT_EQ(filed.array().get({3}), Variant(u"filed"));

        // Automatic numbers go on after the highest the file handed out.
        EXPECT_EQ(to_long(companies.call(u"Add", u"New", u"77", u"总公司")), 40);
        rpts.call(u"Add", u"Fresh", u"f.qvs", u"", int32_t{0}, u"pw");
        EXPECT_EQ(home.scalar("SELECT max(FPwdID) FROM rtPWD"), 20);
        rpts = Object();
        companies = Object();
        conditions = Object();
        templates = Object();
    }
}

// Type by type: what the database holds is what the fixture holds, Null apart from the empty
// text, the date to the bit.
TEST_F(JetImport, ValuesKeepTheirTypesAndNullsStayNull) {
    import_ok(fixture({}));
    auto rows = home.query(
        test::on_server() ? "SELECT frptname, coalesce(frptpath, '<null>'), coalesce(fowner, '<null>') FROM "
                            "rtreport ORDER BY frptname"
                          : "SELECT FRptName, coalesce(FRptPath, '<null>'), coalesce(FOwner, '<null>') FROM "
                            "rtReport ORDER BY FRptName");
    ASSERT_EQ(3u, rows.size());
    std::map<std::string, std::vector<std::string>> by_name;
    for (auto& r : rows) by_name[r[0]] = r;
    EXPECT_EQ(by_name["年报"][1], "<null>");
    EXPECT_EQ(by_name["年报"][2], "");  // an empty owner, not Null
    EXPECT_EQ(by_name["Quarterly"][2], "<null>");
    if (!test::on_server()) {
        auto types = home.query(
            "SELECT typeof(FCompanyID), typeof(FName), typeof(FLevel), typeof(FMotherID) FROM rtCompany "
            "WHERE "
            "FCompanyID = 2");
        ASSERT_EQ(1u, types.size());
        EXPECT_EQ(types[0], (std::vector<std::string>{"integer", "text", "integer", "integer"}));
    }
    Object templates = Object::create(u"Tallyra.QVTemplate");
    Variant filed = templates.call(u"GetCompanyRpt", int32_t{2}, int32_t{1}, int32_t{2024}, int32_t{1});
    EXPECT_EQ(
        home.scalar(test::on_server() ? "SELECT count(*) FROM rtrptcontent WHERE fdate = 45292"
                                      : "SELECT count(*) FROM rtRptContent WHERE FDate = 45292.0 OR FDate = "
                                        "'2024-01-01 00:00:00'"),
        1);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtClsValue"), 3);
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtPWD"), 5);  // the deleted row stayed behind
}

TEST_F(JetImport, AHomeThatHoldsRowsIsReplacedOnlyWhenTold) {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Mine", u"m.qvs");
    rpts = Object();
    auto file = fixture({});
    std::string message;
    EXPECT_EQ(58, import_error(file, u"", message));
    EXPECT_NE(std::string::npos, message.find("holds rows")) << message;
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 1);
    import_ok(file, u"\tforce");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 3);
}

// A file in the home that is no system database (a Jet file copied there, say) is replaced by the
// import only when told to.
TEST_F(JetImport, AForeignFileWhereTheDatabaseBelongsIsReplacedOnlyWhenTold) {
    TALLYRA_FILE_ONLY();
    auto file = fixture({});
    std::filesystem::remove(home.database());
    std::filesystem::copy_file(file, home.database());
    std::string message;
    EXPECT_EQ(58, import_error(file, u"", message)) << message;
    import_ok(file, u"\tforce");
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 3);
}

TEST_F(JetImport, FailuresLeaveTheHomeAsItWas) {
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Mine", u"m.qvs");
    rpts = Object();
    std::string message;
    struct Case {
        const char* name;
        fx::Settings settings;
        Text options;
        int32_t error;
        const char* says;
    };
    fx::Settings unreadable;
    unreadable.unreadable_password = true;
    fx::Settings colliding;
    colliding.colliding_names = true;
    fx::Settings other_key;
    other_key.scramble_key = "QWERTYUIOPASDFG";
    const Case cases[] = {
        {"unreadable password", unreadable, u"\tforce", 1005, "rtReport 'Lost', manager password"},
        {"wrong key", other_key, u"\tforce", 1005, "do not read back"},
        {"names that fold to one", colliding, u"\tforce", 3022, ""},
    };
    for (const Case& c : cases) {
        auto file = fixture(c.settings);
        EXPECT_EQ(c.error, import_error(file, c.options, message)) << c.name << ": " << message;
        EXPECT_NE(std::string::npos, message.find(c.says)) << c.name << ": " << message;
        EXPECT_EQ(std::string::npos, message.find("secret1")) << c.name;
        EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 1) << c.name;
    }
    // A damaged file: refused with what is wrong.
    auto file = fixture({});
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 10);
    EXPECT_EQ(3343, import_error(file, u"\tforce", message));
    EXPECT_NE(std::string::npos, message.find("not a whole number")) << message;
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtReport"), 1);
}

// Left out, a password's row keeps its place with a password no one knows: its owner stays locked
// until an administrator sets a new one, and the rest of the register loads.
TEST_F(JetImport, UnreadablePasswordsAreLeftOutWhenToldAndTheRestArrives) {
    fx::Settings s;
    s.unreadable_password = true;
    import_ok(fixture(s), u"\tskip-unreadable-passwords");
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(to_long(rpts.get(u"Count")), 4);
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"月报"), Variant(u"secret1"));
    Text lost = rpts.call(u"GetRptManagerPW", u"Lost").text();
    EXPECT_EQ(lost.size(), 24u);
    rpts.call(u"SetRptManagerPW", u"Lost", u"new one");
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"Lost"), Variant(u"new one"));
}

TEST_F(JetImport, TheFilesKeyIsGivenWhereItIsNotOurs) {
    fx::Settings s;
    s.scramble_key = "QWERTYUIOPASDFG";
    import_ok(fixture(s), u"\tkey=QWERTYUIOPASDFG");
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(rpts.call(u"GetRptManagerPW", u"月报"), Variant(u"secret1"));
    // Stored again under our key: the file's scrambled text is not what the home keeps.
    std::u16string theirs;
    ASSERT_TRUE(fx::jet_scrambled(u"secret1", 13, "QWERTYUIOPASDFG", "cp936", theirs));
    EXPECT_EQ(home.scalar("SELECT count(*) FROM rtPWD WHERE FPassWord = '" + to_utf8(theirs) + "'"), 0);
}

// An installation's Jet file put into a home as it was is not opened: the error says how it comes in.
TEST_F(JetImport, AJetFileInAHomeIsNamedForWhatItIs) {
    TALLYRA_FILE_ONLY();
    std::filesystem::remove(home.database());
    fx::write(home.database(), {});
    try {
        Object::create(u"Tallyra.QVRpts").get(u"Count");
        FAIL() << "a Jet file opened";
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), 3343);
        EXPECT_NE(
            to_utf8(e.description()).find("a Jet system database, which is imported rather than opened"),
            std::string::npos)
            << to_utf8(e.description());
    }
}

// The compatibility edition's file is a workgroup's: its accounts must include the engine user.
TEST_F(JetImport, AWorkgroupFilesAccountsAreChecked) {
    if (!test::compat()) GTEST_SKIP() << "the compatibility edition's file";
    fx::Settings s;
    s.accounts = true;
    s.account = "someoneelse";
    std::string message;
    EXPECT_EQ(3029, import_error(fixture(s, "SysInfo.dat"), u"\tforce", message)) << message;
    s.account = frame::engine_login().user;
    import_ok(fixture(s, "SysInfo.dat"), u"\tforce");
    Object rpts = Object::create(u"Tallyra.QVRpts");
    EXPECT_EQ(to_long(rpts.get(u"Count")), 3);
}

}  // namespace
