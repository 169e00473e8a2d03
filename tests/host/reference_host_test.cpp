// The reference host's services, reached by ProgID as the component reaches them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/errors.hpp"
#include "support/home.hpp"
#include "tallyra/error_object.hpp"
#include "tallyra/os.hpp"

using namespace tallyra;

namespace {

class Host : public ::testing::Test {
  protected:
    // Asks through a newly created SecurityInfo object each time, with the properties text first
    // and the right's code last. Changes made to home.host() have to be saved before the call,
    // since the host works from the file.
    Variant check(const char* props, Variant code) {
        std::vector<Variant> args{Variant(from_utf8(props)), Variant(int16_t{50}), Variant(int16_t{0}),
                                  std::move(code)};
        return Object::create(u"NuvBase.SecurityInfo").invoke(u"AccessCheck", InvokeKind::Method, args);
    }
    test::TestHome home;
};

TEST_F(Host, AccessCheckAnswersForTheUserThePropertiesDescribe) {
    // The rights list mixes a name and a numeric code on purpose. Bob is granted 1048576 through
    // "OpenReport" and 2097152 through its code, while 524288 matches neither and is denied.
    home.host()["users"]["bob"] = {{"rights", {"OpenReport", 2097152}}};
    home.host()["users"]["eve"] = {{"rights", {"All"}}, {"disabled", true}};
    home.save();
    EXPECT_EQ(check("User=admin;Language=CHS", int32_t{524288}), Variant(true));
    EXPECT_EQ(check("User=BOB", int32_t{1048576}), Variant(true));  // user names ignore letter case
    EXPECT_EQ(check("User=bob", int32_t{2097152}), Variant(true));  // a right given by its code
    EXPECT_EQ(check("User=bob", int32_t{524288}), Variant(false));
    // An unknown user is simply denied, whereas the disabled one further down raises an error.
    EXPECT_EQ(check("User=nobody", int32_t{1048576}), Variant(false));
    EXPECT_EQ(check("Language=CHS", int32_t{1048576}), Variant(true));  // no entry: the logged-in user
    try {
        // Eve holds "All", so a refusal can come from the disabled mark alone, and it has to be an
        // exception that names her.
        check("User=eve", int32_t{1048576});
        FAIL();
    } catch (const AutomationError& e) {
        // The number is an HRESULT read as a signed 32-bit value, which makes it negative:
        // 0x80044009 is -2147205111.
        EXPECT_EQ(e.number(), -2147205111);
        EXPECT_NE(to_utf8(e.description()).find("eve"), std::string::npos);
    }
}

TEST_F(Host, SharedPropertiesHaveAGroupPerProcess) {
    Object store = Object::create(u"Pellmar.ShareProps");
    // The arguments are the process id, the property's name and its value. 4242 is just a group
    // number here; no such process has to exist.
    std::vector<Variant> args{Variant(int32_t{4242}), Variant(u"UserName"), Variant(u"bob")};
    store.invoke(u"setproperty", InvokeKind::Method, args);
    // Read back with another letter case, as property names ignore it.
    std::vector<Variant> other{Variant(int32_t{4242}), Variant(u"username")};
    EXPECT_EQ(store.invoke(u"getproperty", InvokeKind::Method, other), Variant(u"bob"));
    // This process's own group answers "admin" without having been set by the test, and the "bob"
    // stored under 4242 does not show through.
    std::vector<Variant> mine{Variant(os::process_id()), Variant(u"UserName")};
    EXPECT_EQ(store.invoke(u"getproperty", InvokeKind::Method, mine), Variant(u"admin"));
    // A property that was never set reads as Empty and raises nothing, so a caller has to test for
    // it.
    std::vector<Variant> absent{Variant(os::process_id()), Variant(u"Nothing")};
    EXPECT_TRUE(store.invoke(u"getproperty", InvokeKind::Method, absent).is_empty());
}

TEST_F(Host, AConfigurationWithWrongTypesIsReportedAsDamagedNamingTheField) {
    // field is the top-level entry to overwrite, value the wrongly typed content, and named the
    // path that the message must quote. The quotes are part of the searched text, so a longer or
    // shorter path does not pass.
    struct Case {
        const char* field;
        nlohmann::json value;
        const char* named;
    } cases[] = {
        {"user", 42, "\"user\""},
        {"properties", nlohmann::json::array(), "\"properties\""},
        {"users", {{"admin", {{"rights", "All"}}}}, "\"users.admin.rights\""},
        {"users", {{"admin", {{"rights", {"All"}}, {"disabled", "no"}}}}, "\"users.admin.disabled\""},
        {"processes", {{"17", "x"}}, "\"processes.17\""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The whole configuration is copied before the change and put back at the end of the
        // round, so that each round has one damaged entry and the message cannot name an earlier
        // one.
        nlohmann::json saved = home.host();
        home.host()[c.field] = c.value;
        home.save();
        // The question is the same valid one in each round. Even a bad entry under "processes",
        // which has no bearing on the rights of admin, has to be reported.
        AutomationError e = test::raised_by([&] { check("User=admin", int32_t{524288}); });
        EXPECT_EQ(e.number(), err::InvalidCall);
        EXPECT_NE(to_utf8(e.description()).find("is damaged"), std::string::npos) << to_utf8(e.description());
        EXPECT_NE(to_utf8(e.description()).find(c.named), std::string::npos) << to_utf8(e.description());
        home.host() = saved;
        home.save();
    }
}

TEST_F(Host, PropertiesSetByManyProcessesAtOnceAreAllKept) {
    // Four processes with 25 properties each must leave 100 in the common store; an unguarded
    // read, change and write would lose some of them when two overlap.
    constexpr int kProcesses = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            Object store = Object::create(u"Pellmar.ShareProps");
            for (int i = 0; i < kEach; ++i) {
                // Each child writes under a group number of its own, 1000 to 1003, so no two write
                // the same property and a missing one can only mean a lost update.
                std::vector<Variant> args{Variant(int32_t{1000 + p}),
                                          Variant(from_utf8("k" + std::to_string(i))), Variant(int32_t{i})};
                store.invoke(u"setproperty", InvokeKind::Method, args);
            }
            // Ends the child at once, without running destructors. Returning would carry on with
            // the test run inherited from the parent and take down the copied fixture, whose home
            // the other processes still use.
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        // Waiting for the children comes before the count, so their writes are finished by then.
        // WIFEXITED is tested first because the exit status has no meaning for a child ended by a
        // signal.
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Object store = Object::create(u"Pellmar.ShareProps");
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i) {
            std::vector<Variant> args{Variant(int32_t{1000 + p}),
                                      Variant(from_utf8("k" + std::to_string(i)))};
            // The comparison adds 1 for a property with the right value, and 0 for one that is
            // missing or wrong.
            kept += store.invoke(u"getproperty", InvokeKind::Method, args) == Variant(int32_t{i});
        }
    EXPECT_EQ(kept, kProcesses * kEach);
}

TEST_F(Host, LoaderReadsItsResourceFileOnly) {
    home.translations("ENU", {{"个别报表", "Individual report"}});
    Object loader = Object::create(u"Z4RESLOADER.Loader");
    // The base name and the language together choose the resource file. "enu" has to find the file
    // stored for "ENU".
    loader.put(u"ResFileBaseName", u"vum");
    loader.put(u"LanguageID", u"enu");
    EXPECT_EQ(loader.call(u"LoadString", u"个别报表"), Variant(u"Individual report"));
    EXPECT_EQ(loader.call(u"LoadString", u"抵销报表"), Variant(u"抵销报表"));  // a key the file lacks
    loader.put(u"ResFileBaseName", u"../../etc/passwd");                       // never leaves resources/
    EXPECT_EQ(loader.call(u"LoadString", u"个别报表"), Variant(u"个别报表"));
    // The current language comes from the host and is not changed by the LanguageID given to the
    // loader.
    EXPECT_EQ(Object::create(u"Z4LangInfo.LangInfo").get(u"CurrentLanguage"), Variant(u"CHS"));
}

TEST_F(Host, TheErrorReporterIsAnApplicationObject) {
    std::vector<Text> seen;
    // The sink keeps a reference to the local list, so the former sink must be back in place
    // before the test ends.
    auto old = os::set_message_sink([&](TextView, TextView t) { seen.emplace_back(t); });
    ObjectRef reporter = get_active_object(u"ErrorReporter");
    ASSERT_TRUE(reporter);
    EXPECT_EQ(get_active_object(u"ErrorReporter"), reporter);  // one for the application
    // A trapped error reaches it as an error object with its number, source and description.
    ObjectRef trapped = error_object(AutomationError(1003, u"QVUserInfo.QVUsers", u"报表不存在！"));
    // The second argument is an empty array, with bounds 0 to -1, passed next to the error object;
    // the call with a plain text below does without it.
    std::vector<Variant> args{Variant(trapped), Variant(Array::vector(VarType::Variant, 0, -1))};
    Object(reporter).invoke(u"Report", InvokeKind::Method, args);
    std::vector<Variant> text{Variant(u"Sample 7 missing")};
    Object(reporter).invoke(u"Report", InvokeKind::Method, text);
    os::set_message_sink(old);
    ASSERT_EQ(seen.size(), 2u);
    // An error object is written out as number, source in parentheses and description, while a
    // plain text is shown unchanged.
    EXPECT_EQ(seen[0], u"error 1003 (QVUserInfo.QVUsers): 报表不存在！");
    EXPECT_EQ(seen[1], u"Sample 7 missing");
    EXPECT_EQ(Object(reporter).get(u"Count"), Variant(int32_t{2}));
    // Takes the reporter out of the table of active objects, so that a later test does not find
    // this one with its count of 2.
    revoke_active_object(u"ErrorReporter");
}

TEST_F(Host, ValueBagsAndLists) {
    Object bag = Object::create(u"wexo10.ValueBag");
    // The field is stored under one spelling and read under another, so the bag has to ignore
    // letter case and keep the bytes as an array.
    bag.call(u"SetField", u"FRptContent", Array::of_bytes({1, 2}));
    EXPECT_EQ(bag.get(u"Item", u"frptcontent"), Variant(Array::of_bytes({1, 2})));  // the default member
    std::vector<Variant> key{Variant(u"FRptContent")};
    EXPECT_EQ(bag.invoke(kDispIdValue, InvokeKind::PropertyGet, key), Variant(Array::of_bytes({1, 2})));
    // The second argument is the answer for a field that the bag lacks; without it the answer is
    // Empty, not an error.
    EXPECT_EQ(bag.call(u"GetField", u"Absent", int32_t{5}), Variant(int32_t{5}));
    EXPECT_TRUE(bag.call(u"GetField", u"Absent").is_empty());
    Object list = Object::create(u"wexo10.ValueList");
    list.call(u"Add", bag);
    // The list counts from 1, so with one entry the first and the last index are both 1. Its item
    // is the bag again, whose own count is its one field.
    EXPECT_EQ(list.get(u"FirstIndex"), Variant(int32_t{1}));
    EXPECT_EQ(list.get(u"LastIndex"), Variant(int32_t{1}));
    EXPECT_EQ(Object(list.get(u"Item", int32_t{1})).get(u"Count"), Variant(int32_t{1}));
}

// Rows the report server cannot read (a text where a day belongs, a content of no known kind) are
// errors, and every statement and connection the failed reads opened is closed again.
TEST_F(Host, AStoredRowTheServerCannotReadIsAnErrorAndLeavesNothingOpen) {
    Object content = Object::create(u"NuvCSReport.RptContentInfo");
    auto call = [&](const char16_t* method, const char16_t* filter) {
        std::vector<Variant> args{Variant(u"User=admin"), Variant(filter)};
        return content.invoke(method, InvokeKind::Method, args);
    };
    call(u"GetList", u"");  // makes the server's file
    // The rows are written past the server, directly into its file. The row of company 0101 has
    // the text 'soon' as its day, and the row of 0102 has content type 99, so each read below
    // meets a fault of its own.
    test::run_sql(
        home.home() / "CsReport.db",
        "INSERT INTO RptGroup(FRptGroupID, FRptGroupNum, FRptGroupName) VALUES (1, 'G1', 'G1');"
        "INSERT INTO RptContent(FRptGroupID, FRptType, FCompanyNum, FCurrencyID, FYear, FPeriod, FDay) "
        "VALUES (1, 1, '0101', 1, -1, -1, 'soon');"
        "INSERT INTO RptContent(FRptGroupID, FRptType, FCompanyNum, FCurrencyID, FYear, FPeriod, "
        "FContentType, FRptContent) VALUES (1, 1, '0102', 1, 2004, 6, 99, x'00');");
    // Counts the entries of the process's descriptor directory. Listing it may hold a descriptor
    // itself, but that is so in both counts and cancels out.
    auto open_files = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // Taken after the first GetList, so a connection that the server keeps between calls is
    // already part of the count.
    const auto before = open_files();
    // Repeated so that a handle left open by a failing read adds up: one per call would raise the
    // count by 50.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(test::error_number([&] { call(u"GetList", u"FCompanyNum = '0101'"); }), err::TypeMismatch);
    // Removes the unreadable day first, so that the InvalidCall expected next comes from the
    // content and not from a day.
    test::run_sql(home.home() / "CsReport.db", "UPDATE RptContent SET FDay = NULL");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(test::error_number([&] { call(u"GetDetail", u"FCompanyNum = '0102'"); }), err::InvalidCall);
    EXPECT_EQ(open_files(), before);
}

// The server keeps a connection between calls; each call still reads the file as it is then, after
// another program's change and after the file was replaced by another under its name.
TEST_F(Host, EachCallReadsTheReportFileAsItIsNow) {
    // Asks through a new RptGroupInfo object each time, so that anything kept from one call to the
    // next lies in the server and not in the object used here.
    auto groups = [] {
        std::vector<Variant> args{Variant(u"User=admin"), Variant(u""), Variant(u"FRptGroupNum")};
        Object rs(Object::create(u"NuvCSReport.RptGroupInfo").invoke(u"GetList", InvokeKind::Method, args));
        return to_long(rs.get(u"RecordCount"));
    };
    const auto file = home.home() / "CsReport.db";
    EXPECT_EQ(groups(), 0);  // makes the file
    test::run_sql(file,
                  "INSERT INTO RptGroup(FRptGroupNum, FRptGroupName) VALUES ('G1', 'G1'), ('G2', 'G2')");
    EXPECT_EQ(groups(), 2);
    // The name goes away, but a connection still open on the old file could go on reading its two
    // rows. The 0 expected next shows that the server noticed and made a new file.
    std::filesystem::remove(file);
    EXPECT_EQ(groups(), 0);  // a new, empty file
    test::run_sql(file, "INSERT INTO RptGroup(FRptGroupNum, FRptGroupName) VALUES ('G3', 'G3')");
    EXPECT_EQ(groups(), 1);
    const auto other = home.home() / "other.db";
    std::filesystem::copy_file(file, other);
    // The copy already holds G3 and gets G4, so after the rename the same path leads to a
    // different file with two groups.
    test::run_sql(other, "INSERT INTO RptGroup(FRptGroupNum, FRptGroupName) VALUES ('G4', 'G4')");
    std::filesystem::rename(other, file);
    EXPECT_EQ(groups(), 2);

    // Processes forked after the server kept its connection save through connections of their own.
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // At least 2 and not exactly 2, because the other children may have saved by now.
            // After its own save a child must see at least 3.
            bool ok = groups() >= 2;
            Object bag = Object::create(u"wexo10.ValueBag");
            bag.call(u"SetField", u"FRptGroupNum", from_utf8("C" + std::to_string(p)));
            std::vector<Variant> args{Variant(u"User=admin"), Variant(bag)};
            Object::create(u"NuvCSReport.RptGroupUpdate").invoke(u"Save", InvokeKind::Method, args);
            // A failed expectation in the child would not reach the parent's test result, so the
            // outcome travels as the exit status, again without running destructors.
            std::_Exit(ok && groups() >= 3 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The two groups from before the forks and one from each of the three children make 5; a save
    // that was lost or went to another file would give fewer.
    EXPECT_EQ(groups(), 5);
}

TEST_F(Host, ADamagedConfigurationIsAClearError) {
    // Written directly, since home.save() would produce valid JSON. The stream is a temporary that
    // closes at the end of this statement, so the text is in the file before check reads it.
    std::ofstream(home.home() / "host.json") << "{ not json";
    try {
        check("User=admin", int32_t{1048576});
        // Reached when no error was raised; without it the test would pass with the damaged file
        // silently accepted.
        FAIL();
    } catch (const AutomationError& e) {
        EXPECT_NE(to_utf8(e.description()).find("damaged"), std::string::npos);
    }
}

}  // namespace
