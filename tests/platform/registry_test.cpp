#include "tallyra/registry.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

using namespace tallyra;
using namespace tallyra::registry;

namespace {

class Registry : public ::testing::Test {
  protected:
    test::ScopedRegistry scope;
};

TEST_F(Registry, CreateMakesEveryKeyOnTheWayAndValuesKeepTheirType) {
    HKey key;
    ASSERT_EQ(create_key(kCurrentUser, u"SoftWare\\Morvane\\Report\\Jet", key), kSuccess);
    HKey mid;
    EXPECT_EQ(open_key(kCurrentUser, u"software\\MORVANE", mid), kSuccess);  // letter case ignored
    ASSERT_EQ(set_text(key, u"SystemDB", u"C:\\报表\\db.mdb"), kSuccess);
    ASSERT_EQ(set_dword(key, u"Count", 0x01020304), kSuccess);

    Text text;
    EXPECT_EQ(query_text(key, u"systemdb", text), kSuccess);
    EXPECT_EQ(text, u"C:\\报表\\db.mdb");
    ValueType type;
    std::vector<uint8_t> data;
    ASSERT_EQ(query_value(key, u"Count", type, data), kSuccess);
    EXPECT_EQ(type, ValueType::DWord);
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 3, 2, 1}));
    ASSERT_EQ(query_value(key, u"SystemDB", type, data), kSuccess);
    EXPECT_EQ(type, ValueType::String);
    EXPECT_EQ(data.back(), 0);  // texts come with their terminating NUL
    EXPECT_EQ(query_value(key, u"Absent", type, data), kFileNotFound);
    EXPECT_EQ(open_key(kCurrentUser, u"SoftWare\\Nothing", mid), kFileNotFound);
    EXPECT_EQ(close_key(123456), kInvalidHandle);
}

TEST_F(Registry, HivesAreSeparateAndPersistOnDisk) {
    HKey key;
    ASSERT_EQ(create_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", key), kSuccess);
    ASSERT_EQ(set_text(key, u"", u"{00000000-0000-0000-0000-000000000001}"), kSuccess);
    HKey other;
    EXPECT_EQ(open_key(kCurrentUser, u"Tallyra.QVRpts", other), kFileNotFound);
    EXPECT_TRUE(std::filesystem::exists(scope.root() / "registry" / "classes.reg"));
    std::vector<Text> names;
    ASSERT_EQ(subkeys(kClassesRoot, names), kSuccess);
    EXPECT_EQ(names, std::vector<Text>{u"Tallyra.QVRpts"});
    ASSERT_EQ(delete_tree(kClassesRoot, u"tallyra.qvrpts"), kSuccess);
    EXPECT_EQ(open_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", other), kFileNotFound);
}

TEST_F(Registry, NamesWithAnyCharacterRoundTrip) {
    HKey key;
    const Text odd = u"a=b [c] %41 \n tab\t 😀";
    ASSERT_EQ(create_key(kCurrentUser, odd, key), kSuccess);
    ASSERT_EQ(set_text(key, odd, odd), kSuccess);
    std::vector<Text> names;
    ASSERT_EQ(subkeys(kCurrentUser, names), kSuccess);
    EXPECT_EQ(names, std::vector<Text>{odd});
    Text value;
    ASSERT_EQ(query_text(key, odd, value), kSuccess);
    EXPECT_EQ(value, odd);
}

TEST_F(Registry, AWriterKilledMidWayLeavesAReadableStore) {
    HKey key;
    ASSERT_EQ(create_key(kCurrentUser, u"Stable", key), kSuccess);
    ASSERT_EQ(set_text(key, u"kept", u"yes"), kSuccess);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HKey k;
        create_key(kCurrentUser, u"Busy", k);
        std::string big(20000, 'x');
        for (int i = 0;; ++i) set_text(k, from_utf8("v" + std::to_string(i % 50)), from_utf8(big));
    }
    usleep(150 * 1000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // Another leftover: a partial temporary file of a writer that died.
    std::ofstream(scope.root() / "registry" / "current_user.reg.99999.tmp") << "TALLYRA-REGISTRY 1\n[broken";

    Text value;
    ASSERT_EQ(query_text(key, u"kept", value), kSuccess);
    EXPECT_EQ(value, u"yes");
    HKey busy;
    ASSERT_EQ(open_key(kCurrentUser, u"Busy", busy), kSuccess);
    ASSERT_EQ(set_text(key, u"after", u"ok"), kSuccess);  // and it still takes writes
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    for (int i = 0; i < kEach; ++i) {
        HKey k;
        if (create_key(kCurrentUser, from_utf8(std::string(who) + "\\" + std::to_string(i)), k) != kSuccess) {
            if (child == 0) _exit(1);
            FAIL();
        }
    }
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (const char* side : {"child", "parent"}) {
        HKey k;
        std::vector<Text> names;
        ASSERT_EQ(open_key(kCurrentUser, from_utf8(side), k), kSuccess);
        ASSERT_EQ(subkeys(k, names), kSuccess);
        EXPECT_EQ(names.size(), static_cast<size_t>(kEach)) << side;
    }
}

TEST_F(Registry, StoresOfTheFirstFormatAreReadAndRewrittenAsJson) {
    std::filesystem::create_directories(scope.root() / "registry");
    auto path = scope.root() / "registry" / "current_user.reg";
    // "Soft%3Dware\\Jet" with a text value and a double word, in the line-based first form.
    std::ofstream(path)
        << "TALLYRA-REGISTRY 1\n[Soft%3Dware\\Jet]\nSystemDB=1:2F612E6D6462\nCount=4:2A000000\n";
    HKey key;
    ASSERT_EQ(open_key(kCurrentUser, u"soft=ware\\JET", key), kSuccess);
    Text text;
    EXPECT_EQ(query_text(key, u"SystemDB", text), kSuccess);
    EXPECT_EQ(text, u"/a.mdb");
    ValueType type;
    std::vector<uint8_t> data;
    ASSERT_EQ(query_value(key, u"count", type, data), kSuccess);
    EXPECT_EQ(type, ValueType::DWord);
    EXPECT_EQ(data, (std::vector<uint8_t>{42, 0, 0, 0}));
    ASSERT_EQ(set_dword(key, u"Other", 7), kSuccess);
    close_key(key);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    auto doc = nlohmann::json::parse(content);
    EXPECT_EQ(doc["format"], "tallyra-registry");
    ASSERT_EQ(open_key(kCurrentUser, u"Soft=ware\\Jet", key), kSuccess);
    EXPECT_EQ(query_text(key, u"SystemDB", text), kSuccess);
    EXPECT_EQ(text, u"/a.mdb");
    close_key(key);
}

TEST_F(Registry, ADamagedStoreIsReportedNotOverwritten) {
    std::filesystem::create_directories(scope.root() / "registry");
    auto path = scope.root() / "registry" / "current_user.reg";
    std::ofstream(path) << "not a registry\n";
    HKey key;
    EXPECT_EQ(create_key(kCurrentUser, u"Any", key), kBadDatabase);
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "not a registry");
}

}  // namespace
