// QVUsers and QVUser against the reference host, with an in-process double where a test needs to
// see or break the host's side.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// NuvBase.SecurityInfo that records every check and grants a fixed set of codes.
class RecordingSecurity : public AutoObject<RecordingSecurity> {
  public:
    // Arguments are kept as Variants, not as plain numbers, so a test can compare them in the type
    // in which they arrived.
    struct Call {
        Variant props, app, flags, code;
    };
    static const Interface<RecordingSecurity>& interface() {
        static const Interface<RecordingSecurity> i =
            Interface<RecordingSecurity>("ISecurityInfo", Guid{})
                .method("AccessCheck", 1, &RecordingSecurity::AccessCheck, {P("a"), P("b"), P("c"), P("d")})
                .seal();
        return i;
    }
    // Static because the class factory makes the objects itself and a test never holds one. The
    // list therefore outlives each object, and SetUp has to clear it.
    static std::vector<Call>& calls() {
        static std::vector<Call> c;
        return c;
    }
    // An empty list refuses every code, and that is the state SetUp leaves behind.
    static std::vector<int32_t>& granted() {
        static std::vector<int32_t> g;
        return g;
    }
    static Variant& answer_override() {  // when not Empty, every check answers this
        static Variant v;
        return v;
    }
    Variant AccessCheck(Variant& a, Variant& b, Variant& c, Variant& d) {
        // Recorded before the answer is chosen, so refused and overridden checks count as well.
        calls().push_back({a, b, c, d});
        // The override wins over the granted codes. Null is not Empty, so a test can force a Null
        // answer this way.
        if (!answer_override().is_empty()) return answer_override();
        // to_long lets a code passed as a 16-bit Integer match the same number in the int32_t
        // list.
        return std::find(granted().begin(), granted().end(), to_long(d)) != granted().end();
    }
};

class Users : public ::testing::Test {
  protected:
    // The recorder's statics last for the whole test process. Without this reset, calls or a
    // forced answer from one test would leak into the next.
    void SetUp() override {
        RecordingSecurity::calls().clear();
        RecordingSecurity::granted().clear();
        RecordingSecurity::answer_override() = Variant();
    }
    // Replaces admin's whole list of rights instead of adding to it. The save belongs to the
    // change: user objects that already exist answer by the new list afterwards.
    void set_rights(nlohmann::json rights) {
        home.host()["users"]["admin"]["rights"] = std::move(rights);
        home.save();
    }
    // gtest builds a new fixture for each test, so each one begins with its own TestHome.
    test::TestHome home;
};

TEST_F(Users, CreationLoadsTheHostUser) {
    Object users = Object::create(u"Tallyra.QVUsers");
    EXPECT_EQ(users.get(u"Count"), Variant(int32_t{1}));
    // Item counts from 1, so with one user loaded, index 2 is already out of range.
    Object first(users.get(u"Item", int32_t{1}));
    EXPECT_EQ(first.get(u"Name"), Variant(u"admin"));
    // Lookup by name ignores letter case, yet Name still returns the host's spelling.
    EXPECT_EQ(Object(users.get(u"Item", u"ADMIN")).get(u"Name"), Variant(u"admin"));
    EXPECT_EQ(users.get(u"CurrentUser"), Variant(u"admin"));
    EXPECT_EQ(users.get(u"RecentlyUser"), Variant(u"admin"));
    auto all = users.items();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(Object(all[0]).get(u"Name"), Variant(u"admin"));
    // A bad position and an unknown name raise different errors, and callers can tell them apart.
    EXPECT_EQ(test::raised_by([&] { users.get(u"Item", int32_t{2}); }).number(), err::SubscriptOutOfRange);
    EXPECT_EQ(test::raised_by([&] { users.get(u"Item", u"nobody"); }).number(), err::InvalidCall);
}

TEST_F(Users, LoadMakesNineChecksInOrderWithTheSessionsProperties) {
    // The guard must be in place before the creation, because the checks run while QVUsers loads.
    test::ClassGuard sec(u"NuvBase.SecurityInfo", [] { return ObjectRef(make_object<RecordingSecurity>()); });
    Object users = Object::create(u"Tallyra.QVUsers");
    auto& calls = RecordingSecurity::calls();
    ASSERT_EQ(calls.size(), 9u);
    // The codes are single bits but not in ascending order: 2^20 to 2^26 come first, then 2^19,
    // then 2^27. The loop below compares position by position, so reordering the checks breaks
    // this test.
    const int32_t order[] = {1048576,  2097152,  4194304, 8388608,  16777216,
                             33554432, 67108864, 524288,  134217728};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(calls[i].props, Variant(u"User=admin;Language=CHS"));
        EXPECT_EQ(calls[i].app, Variant(int16_t{50}));
        EXPECT_EQ(calls[i].flags, Variant(int16_t{0}));
        EXPECT_EQ(calls[i].code, Variant(order[i]));
    }
    EXPECT_EQ(users.get(u"Count"), Variant(int32_t{1}));  // refusals do not stop the load
}

TEST_F(Users, LoginOnlyForTheHostUserWithAnEmptyPassword) {
    Object users = Object::create(u"Tallyra.QVUsers");
    EXPECT_EQ(users.call(u"Login", u"ADMIN", u""), Variant(true));
    EXPECT_EQ(users.get(u"CurrentUser"), Variant(u"ADMIN"));  // in the letter case given
    // A refused login must leave CurrentUser as the last successful login set it, including its
    // letter case.
    EXPECT_EQ(users.call(u"Login", u"admin", u"secret"), Variant(false));
    EXPECT_EQ(users.get(u"CurrentUser"), Variant(u"ADMIN"));
    EXPECT_EQ(users.call(u"Login", u"mallory", u""), Variant(false));
    EXPECT_EQ(users.get(u"CurrentUser"), Variant(u"ADMIN"));
    // CancelModify reads the host user afresh.
    users.call(u"CancelModify");
    EXPECT_EQ(users.get(u"CurrentUser"), Variant(u"admin"));
    // The reload replaces the loaded user. If it appended instead, Count would be 2.
    EXPECT_EQ(users.get(u"Count"), Variant(int32_t{1}));
}

TEST_F(Users, MaintenanceMembersDoNothing) {
    Object users = Object::create(u"Tallyra.QVUsers");
    // Add returns Nothing both with all its arguments and with the name alone, so the later ones
    // are optional.
    EXPECT_TRUE(users.call(u"Add", u"bob", u"pw", int32_t{1}).object() == nullptr);
    EXPECT_TRUE(users.call(u"Add", u"bob").object() == nullptr);
    users.call(u"Remove", int32_t{1});
    EXPECT_EQ(users.get(u"Count"), Variant(int32_t{1}));
    // False even for admin, who is loaded: Exist does not look into the collection.
    EXPECT_EQ(users.call(u"Exist", u"admin"), Variant(false));
    EXPECT_EQ(users.call(u"ClearPWD", u"admin"), Variant(false));
    EXPECT_EQ(users.call(u"ChangePWD", u"admin", u"", u"x"), Variant(false));
    EXPECT_EQ(users.call(u"SetPerm", u"admin", int32_t{1}), Variant(false));
    EXPECT_EQ(users.call(u"SetRptPerm", u"admin", u"r", int32_t{1}), Variant(false));
    // Only has to return without raising an error; the result is not examined.
    users.call(u"GetRptPermissions", u"any report");
}

TEST_F(Users, ADisabledAccountFailsTheCreationWithTheTranslatedText) {
    home.host()["users"]["admin"]["disabled"] = true;
    // Language selects the translation table, so it has to match the "ENU" table written below.
    home.host()["properties"] = "User=admin;Language=ENU";
    home.save();
    home.translations("ENU", {{"你的帐号已被禁用！", "Your account has been disabled!"}});
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVUsers"); });
    EXPECT_EQ(e.number(), -2147205111);
    // The compatibility edition has no language objects: its text stays untranslated.
    EXPECT_EQ(e.description(), test::compat() ? u"你的帐号已被禁用！" : u"Your account has been disabled!");
    EXPECT_EQ(e.source(), u"NuvBase.SecurityInfo");  // the host's own source stays
}

TEST_F(Users, OtherHostFailuresFailTheCreationUnchanged) {
    {
        // The inner block ends the guard's life, so the second half of the test meets the ordinary
        // host again.
        test::ClassGuard broken(u"NuvBase.SecurityInfo", []() -> ObjectRef {
            throw AutomationError(70, u"Host", u"Permission denied by the host");
        });
        AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVUsers"); });
        EXPECT_EQ(e.number(), 70);
        EXPECT_EQ(e.description(), u"Permission denied by the host");
    }
    // A property that is present but Null fails the creation, whereas a missing one reads as empty
    // text, as the next test shows.
    home.host()["properties"] = nullptr;  // a Null properties string cannot be read as text
    home.save();
    EXPECT_EQ(test::raised_by([] { Object::create(u"Tallyra.QVUsers"); }).number(), err::InvalidUseOfNull);
}

TEST_F(Users, EmptyPropertiesReadAsTheEmptyText) {
    home.host().erase("properties");
    home.save();
    test::ClassGuard sec(u"NuvBase.SecurityInfo", [] { return ObjectRef(make_object<RecordingSecurity>()); });
    Object::create(u"Tallyra.QVUsers");
    // ASSERT stops the test here if nothing was recorded; indexing an empty vector on the next
    // line would be undefined.
    ASSERT_FALSE(RecordingSecurity::calls().empty());
    EXPECT_EQ(RecordingSecurity::calls()[0].props, Variant(u""));
}

// Each right on its own: which test answers true and which bits the two words get.
TEST_F(Users, EveryRightOnItsOwn) {
    struct Case {
        const char* right;
        const char16_t* test;
        // The three highest bits, 2^29 to 2^31, occur only in this word, while the five low ones
        // occur in both. OpenAllReports and DeleteCsSample set no bit in either, so only their own
        // tests reveal them.
        int32_t permissions;
        int32_t rpt_permissions;
    } cases[] = {
        {"OpenReport", u"CanOpenRpt", 536870912, 0},
        {"ChangeCell", u"CanChangeCell", 256, 256},
        {"ChangeRC", u"CanChangeRC", 1, 1},
        {"HideRC", u"CanHideRC", 16, 16},
        {"ChangePage", u"CanChangePage", 4096, 4096},
        {"ChangeKeyWord", u"CanChangeKeyWord", 8192, 8192},
        {"AddNew", u"CanAddNew", 1073741824, 0},
        {"OpenAllReports", u"CanOpenAllRpt", 0, 0},
        {"Manager", u"IsManager", static_cast<int32_t>(0x80000000u), 0},
        {"DeleteCsSample", u"CanDelCsSample", 0, 0},
    };
    const char16_t* tests[] = {u"CanOpenRpt",    u"CanChangeCell",    u"CanChangeRC", u"CanHideRC",
                               u"CanChangePage", u"CanChangeKeyWord", u"CanAddNew",   u"CanOpenAllRpt",
                               u"IsManager",     u"CanDelCsSample"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.right);
        set_rights({c.right});
        // The collection is a temporary that is released at the end of this statement, so the user
        // object has to work without it.
        Object user(Object::create(u"Tallyra.QVUsers").get(u"Item", int32_t{1}));
        // Exactly one of the ten tests may answer True in each round. This also shows that no
        // right implies another, not even Manager.
        for (const char16_t* t : tests) EXPECT_EQ(user.call(t), Variant(Text(t) == c.test)) << to_utf8(t);
        EXPECT_EQ(user.get(u"Permissions"), Variant(c.permissions));
        EXPECT_EQ(user.get(u"RptPermissions"), Variant(c.rpt_permissions));
    }
}

TEST_F(Users, AllRightsAndTheBitTests) {
    Object user(Object::create(u"Tallyra.QVUsers").get(u"Item", int32_t{1}));
    // The sum of the table above: 0x80000000 + 0x40000000 + 0x20000000 for the high bits, and 8192
    // + 4096 + 256 + 16 + 1 = 0x3111 for the low ones. Bit 31 makes the signed value negative.
    EXPECT_EQ(user.get(u"Permissions"), Variant(static_cast<int32_t>(0xE0003111u)));
    EXPECT_EQ(user.get(u"RptPermissions"), Variant(int32_t{0x3111}));
    // Types 0 to 7 match the eight bits of the word; numbers outside that range answer False
    // instead of raising an error.
    for (int16_t t = 0; t <= 7; ++t) EXPECT_EQ(user.call(u"HasPermission", t), Variant(true)) << t;
    for (int16_t t : {int16_t{8}, int16_t{-1}, int16_t{100}})
        EXPECT_EQ(user.call(u"HasPermission", t), Variant(false));
    EXPECT_EQ(user.call(u"HasRptPerm", int16_t{0}), Variant(false));  // the open right is never in the word
    for (int16_t t = 1; t <= 5; ++t) EXPECT_EQ(user.call(u"HasRptPerm", t), Variant(true)) << t;
    EXPECT_EQ(user.call(u"HasRptPerm", int16_t{6}), Variant(false));
    EXPECT_EQ(user.call(u"IsValidUser", u""), Variant(true));
    EXPECT_EQ(user.call(u"IsValidUser", u"x"), Variant(false));
}

TEST_F(Users, RightsAreAskedAtTheMomentOfTheQuestion) {
    Object user(Object::create(u"Tallyra.QVUsers").get(u"Item", int32_t{1}));
    EXPECT_EQ(user.call(u"IsManager"), Variant(true));
    // The same user object is asked again without a reload, so an answer cached at creation would
    // fail here.
    set_rights({"OpenReport"});
    EXPECT_EQ(user.call(u"IsManager"), Variant(false));
    EXPECT_EQ(user.call(u"CanOpenRpt"), Variant(true));
}

TEST_F(Users, ArgumentTypesOfTheChecks) {
    Object user(Object::create(u"Tallyra.QVUsers").get(u"Item", int32_t{1}));
    // Installed after the user exists, so the nine checks of the load are not recorded and the
    // counts below start at zero.
    test::ClassGuard sec(u"NuvBase.SecurityInfo", [] { return ObjectRef(make_object<RecordingSecurity>()); });
    user.call(u"CanDelCsSample");
    user.call(u"CanOpenRpt");
    auto& calls = RecordingSecurity::calls();
    ASSERT_EQ(calls.size(), 2u);
    // This code is expected as a 16-bit Integer, while the next one is a 32-bit Long.
    EXPECT_EQ(calls[0].code, Variant(int16_t{256}));
    EXPECT_EQ(calls[1].code, Variant(int32_t{1048576}));
    calls.clear();
    user.get(u"Permissions");
    // One check for each of the eight bits in the word.
    EXPECT_EQ(calls.size(), 8u);
    calls.clear();
    user.call(u"HasRptPerm", int16_t{1});
    // A question about a single right still costs five checks, one for each bit of the report
    // word.
    EXPECT_EQ(calls.size(), 5u);
    // Null counts as false; any non-zero answer as true.
    RecordingSecurity::answer_override() = Variant::null();
    EXPECT_EQ(user.call(u"CanOpenRpt"), Variant(false));
    RecordingSecurity::answer_override() = Variant(int32_t{7});
    EXPECT_EQ(user.call(u"CanOpenRpt"), Variant(true));
}

TEST_F(Users, AFailingHostGivesFalseAndZeroNeverAnError) {
    Object user(Object::create(u"Tallyra.QVUsers").get(u"Item", int32_t{1}));
    // The guard comes after the creation, which would itself fail with a broken host. From here on
    // each attempt to create the security object raises error 429, and the user object has to
    // swallow it.
    test::ClassGuard broken(u"NuvBase.SecurityInfo", []() -> ObjectRef { throw AutomationError(429); });
    EXPECT_EQ(user.call(u"CanOpenRpt"), Variant(false));
    EXPECT_EQ(user.call(u"IsManager"), Variant(false));
    EXPECT_EQ(user.get(u"Permissions"), Variant(int32_t{0}));
    EXPECT_EQ(user.get(u"RptPermissions"), Variant(int32_t{0}));
    EXPECT_EQ(user.call(u"HasPermission", int16_t{0}), Variant(false));
}

TEST_F(Users, ReleasingQVUsersLeavesTheSessionToObjectsStillUsingIt) {
    Object target = Object::create(u"Tallyra.QVTarget");
    target.call(u"Add", u"t", int32_t{1}, u"", u"");
    { Object users = Object::create(u"Tallyra.QVUsers"); }
    // The only QVUsers is already released at the closing brace above, while the target, created
    // earlier, must still be able to read its names.
    EXPECT_EQ(target.call(u"GetNameList").array().ubound(), 1);
    // Adding a second target shows that changes work after the release too, not just reading.
    EXPECT_EQ(target.call(u"Add", u"u", int32_t{1}, u"", u""), Variant(true));
}

}  // namespace
