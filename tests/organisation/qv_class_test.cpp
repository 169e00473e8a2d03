// QVClass driven late-bound through the registered component, as clients use it.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// Builds a one-dimensional Variant array with lower bound 1, the form SetClsList takes. An empty
// list gives an array without elements.
Array values(std::initializer_list<Variant> items) {
    Array a = Array::vector(VarType::Variant, 1, static_cast<int32_t>(items.size()));
    int32_t i = 1;
    for (const Variant& v : items) a.set({i++}, v);
    return a;
}

// A properties array as SetCompanyProp takes it: rows of (class id, content).
Array properties(std::initializer_list<std::pair<Variant, Variant>> rows) {
    // The first dimension runs over the rows and the second over columns 1 and 2, so two pairs
    // give a 2 by 2 array.
    Array a(VarType::Variant, {Bound{1, static_cast<int32_t>(rows.size())}, Bound{1, 2}});
    int32_t r = 1;
    for (const auto& [cls, content] : rows) {
        a.set({r, 1}, cls);
        // The row index advances here, after the class id is written, so both columns of a pair
        // land in the same row. Swapping the two calls without moving the increment would split
        // the pair.
        a.set({r++, 2}, content);
    }
    return a;
}

// GoogleTest constructs a new fixture for each test, so the ids, names and rows used in one test
// do not depend on another.
class Classes : public ::testing::Test {
  protected:
    // Answers the new class's id, or 0 when the name is already taken. The default type of 1 is
    // what later GetType checks expect for classes added by name alone.
    int32_t add(const Text& name, int16_t type = 1) { return to_long(k.call(u"Add", name, type)); }
    // Turns both Empty and a list without elements into an empty vector. Tests that must tell that
    // GetClsList really answers Empty therefore call it directly and check is_empty.
    std::vector<Text> offered(int32_t cls) {
        std::vector<Text> out;
        Variant v = k.call(u"GetClsList", cls);
        if (v.is_empty()) return out;
        EXPECT_EQ(v.array().element_type(), VarType::String);
        for (int32_t i = 1; i <= v.array().ubound(); ++i) out.push_back(v.array().get({i}).text());
        return out;
    }
    // A company's properties as (class, content) pairs, sorted.
    std::vector<std::pair<int32_t, Text>> props(int32_t company) {
        std::vector<std::pair<int32_t, Text>> out;
        Variant v = k.call(u"GetCompanyProp", company);
        if (v.is_empty()) return out;
        const Array& a = v.array();
        EXPECT_EQ(a.ubound(2), 2);
        for (int32_t r = 1; r <= a.ubound(1); ++r) out.emplace_back(to_long(a.get({r, 1})), a.get({r, 2}).text());
        // Pairs sort by class id and then by text, so expectations do not depend on the order in
        // which GetCompanyProp lists the rows. A class held twice with "" and "40" comes out as ""
        // first.
        std::sort(out.begin(), out.end());
        return out;
    }
    using Props = std::vector<std::pair<int32_t, Text>>;

    // Declared before k, so it is constructed before the component object is created and destroyed
    // after that object is released. Keep this order.
    test::TestHome home;
    Object k = Object::create(u"Tallyra.QVClass");
};

// Follows two classes through their whole life. Add and ReName signal refusal with 0, while
// SetType and Remove answer a Boolean.
TEST_F(Classes, AddTypeRenameRemoveAndTheList) {
    EXPECT_TRUE(k.call(u"GetList").is_empty());
    int32_t region = add(u"Region", 2);
    int32_t size = add(u"Size", 5);
    EXPECT_GT(region, 0);
    EXPECT_EQ(add(u"REGION", 9), 0);  // an existing name, letter case aside
    EXPECT_EQ(k.call(u"GetType", region), Variant(int32_t{2}));
    EXPECT_EQ(k.call(u"GetType", int32_t{999}), Variant(int32_t{0}));

    Variant list = k.call(u"GetList");
    const Array& a = list.array();
    ASSERT_EQ(a.ubound(1), 2);
    EXPECT_EQ(a.ubound(2), 3);
    EXPECT_EQ(a.get({1, 1}), Variant(region));
    EXPECT_EQ(a.get({1, 2}), Variant(u"Region"));
    // The type column of the list is expected as a 16-bit integer, whereas GetType above is
    // expected to answer a 32-bit one.
    EXPECT_EQ(a.get({1, 3}), Variant(int16_t{2}));
    EXPECT_EQ(a.get({2, 2}), Variant(u"Size"));

    // ReName keeps the type for 0 or less, replaces it when positive, answers the id.
    EXPECT_EQ(k.call(u"ReName", u"Region", u"Area"), Variant(region));
    EXPECT_EQ(k.call(u"GetType", region), Variant(int32_t{2}));
    EXPECT_EQ(k.call(u"ReName", u"Area", u"Area", int16_t{-3}), Variant(region));
    EXPECT_EQ(k.call(u"GetType", region), Variant(int32_t{2}));
    EXPECT_EQ(k.call(u"ReName", u"Area", u"Area", int16_t{7}), Variant(region));
    EXPECT_EQ(k.call(u"GetType", region), Variant(int32_t{7}));
    EXPECT_EQ(k.call(u"ReName", u"Nobody", u"X"), Variant(int32_t{0}));
    EXPECT_EQ(k.call(u"ReName", u"Area", u"size"), Variant(int32_t{0}));  // onto another class's name

    EXPECT_EQ(k.call(u"SetType", size, int32_t{11}), Variant(true));
    EXPECT_EQ(k.call(u"GetType", size), Variant(int32_t{11}));
    EXPECT_EQ(k.call(u"SetType", int32_t{999}, int32_t{1}), Variant(true));  // no such class: ran
    EXPECT_EQ(k.call(u"SetType", size, int32_t{40000}), Variant(false));     // beyond the 16-bit field
    // The refused 40000 exceeds 32767, the largest signed 16-bit value, and the earlier 11 must
    // still be stored.
    EXPECT_EQ(k.call(u"GetType", size), Variant(int32_t{11}));

    // Gives the class an offered value and a company property before it is removed, so that the
    // checks at the end have dependent rows to look for.
    k.call(u"AddClsList", size, Variant(u"L"));
    k.call(u"SetCompanyProp", int32_t{1}, properties({{Variant(size), Variant(u"L")}}));
    EXPECT_EQ(k.call(u"Remove", u"size"), Variant(true));
    // Removing a name that is no longer there answers false, unlike SetType, which answers true
    // for an id without a class.
    EXPECT_EQ(k.call(u"Remove", u"Size"), Variant(false));
    EXPECT_EQ(k.call(u"GetList").array().ubound(1), 1);
    // Only the class row went.
    EXPECT_EQ(offered(size), std::vector<Text>{u"L"});
    EXPECT_EQ(props(1), (Props{{size, u"L"}}));
}

// Offered values come back in the order they were added. Deleting compares them without letter
// case, so "north" removes "North".
TEST_F(Classes, OfferedValues) {
    int32_t region = add(u"Region");
    EXPECT_TRUE(k.call(u"GetClsList", region).is_empty());
    EXPECT_EQ(k.call(u"AddClsList", region, Variant(u"North")), Variant(true));
    EXPECT_EQ(k.call(u"AddClsList", region, Variant(int32_t{12})), Variant(true));  // its text form
    EXPECT_EQ(k.call(u"AddClsList", region, Variant(u"O'Neil")), Variant(true));
    EXPECT_EQ(offered(region), (std::vector<Text>{u"North", u"12", u"O'Neil"}));

    EXPECT_EQ(k.call(u"DelClsList", region, Variant(u"north")), Variant(true));
    EXPECT_EQ(k.call(u"DelClsList", region, Variant(u"x' Or '1'='1")), Variant(true));  // matches nothing
    EXPECT_EQ(offered(region), (std::vector<Text>{u"12", u"O'Neil"}));

    // Setting replaces the whole list and keeps both order and duplicates: A, B, A is read back as
    // three values.
    EXPECT_EQ(k.call(u"SetClsList", region, Variant(values({u"A", u"B", u"A"}))), Variant(true));
    EXPECT_EQ(offered(region), (std::vector<Text>{u"A", u"B", u"A"}));
    // An empty array is a valid argument that clears the list. Afterwards GetClsList answers
    // Empty, not an array of length zero.
    EXPECT_EQ(k.call(u"SetClsList", region, Variant(Array::vector(VarType::Variant, 1, 0))), Variant(true));
    EXPECT_TRUE(k.call(u"GetClsList", region).is_empty());

    // Fills the list again, as otherwise DelAllClsList would have nothing to delete and the check
    // after it would prove nothing.
    k.call(u"SetClsList", region, Variant(values({u"A", u"B"})));
    EXPECT_EQ(k.call(u"DelAllClsList", region), Variant(true));
    EXPECT_TRUE(k.call(u"GetClsList", region).is_empty());

    // A Null offered value cannot be a text: the whole list is Empty.
    k.call(u"AddClsList", region, Variant(u"A"));
    // The literal 1 must be the id of Region, the first class added in this test. With another id
    // the Null row would belong to a different list and "A" would still be answered.
    home.run_sql("INSERT INTO rtClsList (FClsID, FValue) VALUES (1, NULL)");
    EXPECT_TRUE(k.call(u"GetClsList", region).is_empty());
}

// SetClsList must replace the list completely or not at all. The cases share one stored list, so
// Old1 and Old2 have to survive each failure in turn.
TEST_F(Classes, SetClsListKeepsTheOldValuesWhenItFails) {
    int32_t region = add(u"Region");
    k.call(u"SetClsList", region, Variant(values({u"Old1", u"Old2"})));
    // The good element comes first, so the failure appears at element 2, when a replacement
    // written step by step would already have stored "New".
    Array nested = values({u"New", Variant(values({u"x"}))});  // an element that is no text
    Array grid(VarType::Variant, {Bound{1, 2}, Bound{1, 2}});
    // Makes the database reject the single value "Refused". The last case then passes the argument
    // checks and fails during the insert of its second element.
    home.refuse("refuse", "INSERT", "rtClsList", "NEW.FValue = 'Refused'");
    const std::pair<const char*, Variant> failing[] = {
        {"no array", Variant(u"New")},
        {"a bad element", Variant(nested)},
        {"two dimensions", Variant(grid)},
        {"the database refusing a row", Variant(values({u"New", u"Refused"}))},
    };
    for (const auto& [what, v] : failing) {
        EXPECT_EQ(k.call(u"SetClsList", region, v), Variant(false)) << what;
        EXPECT_EQ(offered(region), (std::vector<Text>{u"Old1", u"Old2"})) << what;
    }
}

// No company is added here: 7 and 8 are plain ids, and properties can be stored and read for them
// without a company row.
TEST_F(Classes, CompanyPropertiesRoundTrip) {
    int32_t region = add(u"Region"), size = add(u"Size");
    EXPECT_TRUE(k.call(u"GetCompanyProp", int32_t{7}).is_empty());
    // Class size appears twice on purpose, since a company may hold several properties of one
    // class. The second row gives the class id as text and its content as a number, which is read
    // back as the text "40".
    Array set = properties({{Variant(region), Variant(u"O'Brien's")},
                            {Variant(from_utf8(std::to_string(size))), Variant(int32_t{40})},  // texts of numbers serve
                            {Variant(size), Variant::null()}});           // Null joins as the empty text
    EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{7}, Variant(set)), Variant(true));
    EXPECT_EQ(props(7), (Props{{region, u"O'Brien's"}, {size, u""}, {size, u"40"}}));

    // What GetCompanyProp hands out is what SetCompanyProp takes.
    Variant got = k.call(u"GetCompanyProp", int32_t{7});
    EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{8}, got), Variant(true));
    EXPECT_EQ(props(8), props(7));
    // Writes company 7's own list back to it. The old rows are replaced by equal ones, so the
    // result must neither double nor lose a property.
    EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{7}, got), Variant(true));
    EXPECT_EQ(props(7), props(8));

    // Replacing leaves only the new properties, of that company only.
    EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{7}, Variant(properties({{Variant(region), Variant(u"N")}}))),
              Variant(true));
    EXPECT_EQ(props(7), (Props{{region, u"N"}}));
    // Company 8 keeps its three properties, which shows that the replacement above was limited to
    // company 7.
    EXPECT_EQ(props(8).size(), 3u);
}

// Each failing argument must leave the single property "Old" in place. Most cases put a valid row
// with "New" first, so a partial write would show up in props.
TEST_F(Classes, SetCompanyPropIsAllOrNothing) {
    int32_t region = add(u"Region");
    k.call(u"SetCompanyProp", int32_t{7}, Variant(properties({{Variant(region), Variant(u"Old")}})));
    home.refuse("refuse", "INSERT", "rtClsValue", "NEW.FContent = 'Refused'");
    Array one_column(VarType::Variant, {Bound{1, 1}, Bound{1, 1}});
    // The class id is filled in, which leaves the missing second column as the reason for the
    // failure.
    one_column.set({1, 1}, Variant(region));
    // The second dimension covers indexes 0 and 1. It has two columns, yet index 2, where the
    // content is expected, does not exist.
    Array zero_based(VarType::Variant, {Bound{1, 1}, Bound{0, 2}});
    const std::pair<const char*, Variant> failing[] = {
        {"no array", Variant(u"x")},
        {"one dimension", Variant(values({Variant(region), u"New"}))},
        {"no content index", Variant(one_column)},
        {"no index 2 in a zero-based row", Variant(zero_based)},
        {"an empty class in row 2", Variant(properties({{Variant(region), u"New"}, {Variant(u""), u"x"}}))},
        {"a class that is no number", Variant(properties({{Variant(region), u"New"}, {Variant(u"1 Or 1"), u"x"}}))},
        {"a Null class", Variant(properties({{Variant(region), u"New"}, {Variant::null(), u"x"}}))},
        {"the database refusing row 2", Variant(properties({{Variant(region), u"New"}, {Variant(region), u"Refused"}}))},
    };
    for (const auto& [what, v] : failing) {
        EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{7}, v), Variant(false)) << what;
        EXPECT_EQ(props(7), (Props{{region, u"Old"}})) << what;
    }
    // The caller sees just false, so the reason must reach the messages that the test home
    // collects.
    EXPECT_NE(home.messages().find("QVClass.SetCompanyProp: trapped error"), std::string::npos);

    // Inside the caller's edit transaction a failure undoes only itself.
    k.call(u"BeginModify");
    int32_t size = add(u"Size");
    // Index 4 is the case with an empty class in row 2. Adding or moving cases before it changes
    // which failure is tried inside the transaction.
    EXPECT_EQ(k.call(u"SetCompanyProp", int32_t{7}, failing[4].second), Variant(false));
    k.call(u"EndModify");
    // The class added before the failed call is still there after EndModify, so the failure did
    // not roll back the caller's own transaction.
    EXPECT_EQ(k.call(u"GetType", size), Variant(int32_t{1}));
    EXPECT_EQ(props(7), (Props{{region, u"Old"}}));
}

// A name with quotes, semicolons or SQL words is treated as one value. It can be added, read and
// removed like any other, and Keep stays untouched throughout.
TEST_F(Classes, HostileNamesTouchOnlyTheirOwnRow) {
    const Text hostile = u"x'; Delete From rtClass; --";
    int32_t a = add(u"Keep");
    int32_t b = add(hostile, 3);
    EXPECT_GT(b, 0);
    EXPECT_EQ(k.call(u"GetType", b), Variant(int32_t{3}));
    // The whole text is compared as a name, and no class bears it, so Remove answers false and
    // deletes nothing.
    EXPECT_EQ(k.call(u"Remove", u"Keep' Or '1'='1"), Variant(false));
    EXPECT_EQ(k.call(u"Remove", hostile), Variant(true));
    EXPECT_EQ(k.call(u"GetType", a), Variant(int32_t{1}));
    EXPECT_EQ(k.call(u"GetList").array().ubound(1), 1);
}

TEST_F(Classes, EngineFailuresGiveEachMembersFailureValue) {
    for (const char* table : {"rtClass", "rtClsList", "rtClsValue"})
        home.run_sql((std::string("DROP TABLE ") + table).c_str());
    // Created after the tables are dropped, so the calls below run on an object that has never
    // read them.
    Object fresh = Object::create(u"Tallyra.QVClass");
    int32_t id = 1;
    EXPECT_TRUE(fresh.call(u"GetList").is_empty());
    EXPECT_EQ(fresh.call(u"GetType", id), Variant(int32_t{0}));
    // SetType answers true for a class that does not exist, so false here can be told apart from
    // that case: the statement itself failed.
    EXPECT_EQ(fresh.call(u"SetType", id, id), Variant(false));
    EXPECT_TRUE(fresh.call(u"GetClsList", id).is_empty());
    EXPECT_EQ(fresh.call(u"AddClsList", id, Variant(u"x")), Variant(false));
    EXPECT_EQ(fresh.call(u"DelClsList", id, Variant(u"x")), Variant(false));
    EXPECT_EQ(fresh.call(u"DelAllClsList", id), Variant(false));
    EXPECT_EQ(fresh.call(u"SetClsList", id, Variant(values({u"x"}))), Variant(false));
    // Members that answer an id use 0 as their failure value, those that answer a list use Empty,
    // and the rest use false. No automation error reaches the caller.
    EXPECT_EQ(fresh.call(u"ReName", u"a", u"b"), Variant(int32_t{0}));
    EXPECT_EQ(fresh.call(u"Add", u"a", int16_t{1}), Variant(int32_t{0}));
    EXPECT_EQ(fresh.call(u"Remove", u"a"), Variant(false));
    EXPECT_TRUE(fresh.call(u"GetCompanyProp", id).is_empty());
    EXPECT_EQ(fresh.call(u"SetCompanyProp", id, Variant(properties({{Variant(id), u"x"}}))), Variant(false));
}

}  // namespace
