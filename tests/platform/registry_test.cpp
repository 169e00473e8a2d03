/*
 * Exercises a persistent registry of keys and typed values, kept as one file per hive, through
 * calls that return a status and hand out key handles. A test creates or opens a key, passes the
 * handle on to set or query, and often looks at the hive file itself to see what reached the disk.
 * Environment variables choose the folders, so the fixture's scope has to be in place before the
 * first registry call. Several tests fork a second process to check locking and recovery, and the
 * last ones group writes in a Batch, which reach the files only at commit.
 */
#include "tallyra/registry.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

using namespace tallyra;
using namespace tallyra::registry;

namespace {

// The test framework builds a new fixture for each test, so the scope is set up before the body
// runs and torn down after it, and no test sees keys left by another.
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
    // The double word is stored with its lowest byte first, so 0x01020304 comes back as 4, 3, 2,
    // 1.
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
    // The key is still open here, so the file's presence shows that writing doesn't wait for
    // close_key.
    EXPECT_TRUE(std::filesystem::exists(scope.root() / "registry" / "classes.reg"));
    std::vector<Text> names;
    ASSERT_EQ(subkeys(kClassesRoot, names), kSuccess);
    // Only direct children are listed; CLSID, one level further down, doesn't appear.
    EXPECT_EQ(names, std::vector<Text>{u"Tallyra.QVRpts"});
    ASSERT_EQ(delete_tree(kClassesRoot, u"tallyra.qvrpts"), kSuccess);
    // Deleting the parent, named in other letter case, has taken the key below it along.
    EXPECT_EQ(open_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", other), kFileNotFound);
}

// The machine's registrations as an installer running as root writes them: into the machine's
// folder made the registry's folder for the while.
void as_machine(const test::ScopedRegistry& scope, const std::function<void()>& write) {
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows. The variable must already be set, which is so while the fixture's scope lives.
    std::string user = std::getenv("TALLYRA_REGISTRY");
    ::setenv("TALLYRA_REGISTRY", scope.machine().c_str(), 1);
    // An ASSERT that fails inside the callback returns from the callback only, so the user's
    // folder is still put back afterwards.
    write();
    ::setenv("TALLYRA_REGISTRY", user.c_str(), 1);
}

// Walks through the lookup order for classes: the user's own key first, then the machine's. Writes
// and deletions reach only the user's side.
TEST_F(Registry, TheMachinesClassesAreReadBeneathTheUsersOwnWhichWin) {
    // The same calls write to another folder here because the variable is changed around them, so
    // the registry has to follow the variable's current value and not one read at start-up.
    as_machine(scope, [] {
        HKey k;
        ASSERT_EQ(create_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", k), kSuccess);
        ASSERT_EQ(set_text(k, u"", u"{machine}"), kSuccess);
        ASSERT_EQ(create_key(kClassesRoot, u"Tallyra.QVCompany\\CLSID", k), kSuccess);
        ASSERT_EQ(set_text(k, u"", u"{machine company}"), kSuccess);
        ASSERT_EQ(create_key(kCurrentUser, u"Software\\Machine", k), kSuccess);  // a user hive of root's
    });
    HKey k;
    Text text;
    // Found although the user registered nothing, letter case ignored.
    ASSERT_EQ(open_key(kClassesRoot, u"tallyra.qvrpts\\clsid", k), kSuccess);
    ASSERT_EQ(query_text(k, u"", text), kSuccess);
    EXPECT_EQ(text, u"{machine}");
    // Only the classes are the machine's for every user: root's own user hive is not read.
    EXPECT_EQ(open_key(kCurrentUser, u"Software\\Machine", k), kFileNotFound);
    // The machine's keys are read-only to the user; a key made below one is the user's own.
    ASSERT_EQ(open_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", k), kSuccess);
    EXPECT_EQ(set_text(k, u"", u"{mine}"), kAccessDenied);
    EXPECT_EQ(delete_tree(kClassesRoot, u"Tallyra.QVCompany"), kAccessDenied);
    HKey below;
    ASSERT_EQ(create_key(k, u"Extra", below), kSuccess);
    EXPECT_TRUE(std::filesystem::exists(scope.root() / "registry" / "classes.reg"));
    // The user's own registration of the same class wins, and listing shows each key once.
    HKey mine;
    // Creating a path that so far only the machine has makes a key of the user's own, which is why
    // the write after it succeeds where the one through the opened machine key was denied.
    ASSERT_EQ(create_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", mine), kSuccess);
    ASSERT_EQ(set_text(mine, u"", u"{user}"), kSuccess);
    ASSERT_EQ(open_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", k), kSuccess);
    ASSERT_EQ(query_text(k, u"", text), kSuccess);
    EXPECT_EQ(text, u"{user}");
    std::vector<Text> names;
    ASSERT_EQ(subkeys(kClassesRoot, names), kSuccess);
    // Sorted first, so that the test doesn't depend on the order in which the two folders are
    // merged.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<Text>{u"Tallyra.QVCompany", u"Tallyra.QVRpts"}));
    // Removing the user's own brings the machine's back.
    ASSERT_EQ(delete_tree(kClassesRoot, u"Tallyra.QVRpts"), kSuccess);
    ASSERT_EQ(open_key(kClassesRoot, u"Tallyra.QVRpts\\CLSID", k), kSuccess);
    ASSERT_EQ(query_text(k, u"", text), kSuccess);
    EXPECT_EQ(text, u"{machine}");
    // When the machine's folder is the user's, nothing is read twice.
    ::setenv("TALLYRA_MACHINE_REGISTRY", (scope.root() / "registry").c_str(), 1);
    // The vector still holds the two names from before, so finding it empty also shows that
    // subkeys replaces its contents and doesn't append.
    ASSERT_EQ(subkeys(kClassesRoot, names), kSuccess);
    EXPECT_TRUE(names.empty());  // the user's keys went with the tree removed above
}

// The equals sign, brackets, percent sign and line break have a meaning in the line-based store
// format, and the emoji needs two UTF-16 units. The text serves as key name, value name and data
// at once. It has no backslash, since that separates the keys of a path.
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
        // Never ends by itself, so the child can't fall through into the parent's checks. Fifty
        // values of 20000 characters make each rewrite large, so that the kill is likely to land
        // in the middle of one.
        for (int i = 0;; ++i) set_text(k, from_utf8("v" + std::to_string(i % 50)), from_utf8(big));
    }
    usleep(150 * 1000);
    kill(child, SIGKILL);
    // Reaps the child before the checks, so that no writer is still at work while the store is
    // read.
    waitpid(child, nullptr, 0);

    // Another leftover: a partial temporary file of a writer that died.
    std::ofstream(scope.root() / "registry" / "current_user.reg.99999.tmp") << "TALLYRA-REGISTRY 1\n[broken";

    Text value;
    ASSERT_EQ(query_text(key, u"kept", value), kSuccess);
    EXPECT_EQ(value, u"yes");
    HKey busy;
    ASSERT_EQ(open_key(kCurrentUser, u"Busy", busy), kSuccess);
    // A lock the dead process held must not outlive it, or this call would hang or fail.
    ASSERT_EQ(set_text(key, u"after", u"ok"), kSuccess);  // and it still takes writes
}

// After the fork both processes run the same loop, each below a parent key of its own. If one
// saved a copy of the hive read before the other's last write, the other's keys would vanish and
// its count would fall short of 40.
TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    for (int i = 0; i < kEach; ++i) {
        HKey k;
        if (create_key(kCurrentUser, from_utf8(std::string(who) + "\\" + std::to_string(i)), k) != kSuccess) {
            // The child leaves by _exit and never by a failed assertion, which would return into
            // the test runner and run the remaining tests twice. It also skips the destructor of
            // the scope, which the parent still uses.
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
    // Nothing has used the registry yet in this test, so its folder is made by hand before the
    // file is placed in it.
    std::filesystem::create_directories(scope.root() / "registry");
    auto path = scope.root() / "registry" / "current_user.reg";
    // "Soft%3Dware\\Jet" with a text value and a double word, in the line-based first form.
    std::ofstream(path)
        << "TALLYRA-REGISTRY 1\n[Soft%3Dware\\Jet]\nSystemDB=1:2F612E6D6462\nCount=4:2A000000\n";
    HKey key;
    // %3D in the file is the escaped equals sign, and the lookup ignores letter case as usual.
    ASSERT_EQ(open_key(kCurrentUser, u"soft=ware\\JET", key), kSuccess);
    Text text;
    EXPECT_EQ(query_text(key, u"SystemDB", text), kSuccess);
    // The digits after the type number are the bytes in hexadecimal: 2F 61 2E 6D 64 62 spell
    // /a.mdb.
    EXPECT_EQ(text, u"/a.mdb");
    ValueType type;
    std::vector<uint8_t> data;
    ASSERT_EQ(query_value(key, u"count", type, data), kSuccess);
    EXPECT_EQ(type, ValueType::DWord);
    // 2A000000 is 42 with the lowest byte first.
    EXPECT_EQ(data, (std::vector<uint8_t>{42, 0, 0, 0}));
    // One write is enough to turn the whole file into JSON. The values read from the old form have
    // to be carried over, which the query after the parse confirms.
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

// A file that can't be understood makes even a creating call fail, and its content stays as it
// was, so nothing that might be recovered by hand is lost.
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

namespace {

// Reads the bytes unchanged. A file that doesn't exist gives an empty string, not an error.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a marker text when the key is missing, so that a test can tell an absent key from one with
// an empty value.
Text value_of(HKey root, TextView path) {
    HKey k;
    Text v;
    if (open_key(root, path, k) != kSuccess) return u"<none>";
    query_text(k, u"", v);
    close_key(k);
    return v;
}

// A failed ASSERT here leaves only this helper; the calling test is marked as failed but goes on.
void put(HKey root, TextView path, TextView value) {
    HKey k;
    ASSERT_EQ(create_key(root, path, k), kSuccess);
    ASSERT_EQ(set_text(k, u"", value), kSuccess);
    close_key(k);
}

}  // namespace

// Inside a batch, reads see the pending writes while the files stay as they were. Commit writes
// them out; leaving the block without it drops them, deletions included.
TEST_F(Registry, ABatchWritesEachHiveOnceAtCommitAndNothingWithout) {
    put(kClassesRoot, u"Before", u"1");
    const auto classes = hive_file(kClassesRoot), user = hive_file(kCurrentUser);
    const std::string before = file_text(classes);
    {
        Batch batch;
        put(kClassesRoot, u"A\\B", u"2");
        put(kCurrentUser, u"C", u"3");
        EXPECT_EQ(value_of(kClassesRoot, u"A\\B"), u"2");  // the batch reads its own writes
        EXPECT_EQ(file_text(classes), before);            // and has not written them yet
        // The user hive has had no write before this batch, so its file must not exist until the
        // commit.
        EXPECT_FALSE(std::filesystem::exists(user));
        EXPECT_EQ(batch.commit(), kSuccess);
    }
    // JSON doubles the backslash, so the path A\B stands in the file as A\\B, and the C++ literal
    // doubles each of those again.
    EXPECT_NE(file_text(classes).find("A\\\\B"), std::string::npos);
    EXPECT_EQ(value_of(kCurrentUser, u"C"), u"3");
    {
        Batch batch;
        put(kClassesRoot, u"Dropped", u"4");
        ASSERT_EQ(delete_tree(kClassesRoot, u"Before"), kSuccess);
    }  // no commit
    EXPECT_EQ(value_of(kClassesRoot, u"Dropped"), u"<none>");
    EXPECT_EQ(value_of(kClassesRoot, u"Before"), u"1");
    EXPECT_EQ(value_of(kClassesRoot, u"A\\B"), u"2");
}

// Two pipes set the order. The child waits on go until the parent's batch has written, then
// answers on started just before it tries to write itself.
TEST_F(Registry, AnotherProcessWritingDuringABatchWaitsAndLosesNothing) {
    int go[2], started[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(started), 0);
    // The other process is made before the batch, so that it holds nothing of the batch's.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        // Exit code 2 means trouble with the pipes and 1 a failed registry call, so the status
        // shows which side broke.
        if (read(go[0], &c, 1) != 1) _exit(2);
        if (write(started[1], &c, 1) != 1) _exit(2);
        HKey k;
        if (create_key(kClassesRoot, u"Child", k) != kSuccess || set_text(k, u"", u"c") != kSuccess) _exit(1);
        _exit(0);
    }
    {
        Batch batch;
        put(kClassesRoot, u"Parent", u"p");
        char c = 1;
        ASSERT_EQ(write(go[1], &c, 1), 1);
        ASSERT_EQ(read(started[0], &c, 1), 1);
        usleep(200 * 1000);  // the child is now waiting for the hive's lock
        // The child's key must not show up while the batch is open, even though its call is
        // already under way.
        EXPECT_EQ(value_of(kClassesRoot, u"Child"), u"<none>");
        ASSERT_EQ(batch.commit(), kSuccess);
    }
    int status = 0;
    // Stands after the batch's block on purpose: waiting for the child while the batch still held
    // the hive would never end, as each would wait for the other.
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {go[0], go[1], started[0], started[1]}) close(fd);
    EXPECT_EQ(value_of(kClassesRoot, u"Parent"), u"p");
    // Both keys are there only if the child read the hive again after getting the lock; writing
    // from an earlier copy would have wiped out the parent's.
    EXPECT_EQ(value_of(kClassesRoot, u"Child"), u"c");
}
