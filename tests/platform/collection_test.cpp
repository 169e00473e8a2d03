/*
 * Checks a collection whose entries are found by position, counted from 1 in the order added, or
 * by a text key compared under case folding. The entries are small objects carrying a text, read
 * back late-bound to show which entry a lookup found. One fixture starts with three entries, and a
 * separate test fills a collection with 1001 to check keys after many removals. Refused calls are
 * compared by error number, and the last test walks an enumerator after its collection has been
 * cleared.
 */
#include "tallyra/collection.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "tallyra/client.hpp"

using namespace tallyra;

namespace {

class Tag : public AutoObject<Tag> {
  public:
    explicit Tag(Text t) : tag(std::move(t)) {}
    static const Interface<Tag>& interface() {
        static const Interface<Tag> i = Interface<Tag>("_Tag", Guid{}).get("Tag", 1, &Tag::Get).seal();
        return i;
    }
    Text Get() { return tag; }
    Text tag;
};

// Wraps the reference in an Object to read the property by name, as the collection hands out plain
// object references.
Text tag_of(const ObjectRef& o) {
    return to_text(Object(o).get(u"Tag"));
}

class Collection : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char16_t* k : {u"Alpha", u"Beta", u"报表"}) c.add(ObjectRef(make_object<Tag>(k)), k);
    }
    KeyedCollection c;
};

TEST_F(Collection, IndexFromOneAndKeysWithoutLetterCase) {
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(tag_of(c.item(Variant(int32_t{1}))), u"Alpha");
    // The type of the Variant decides the lookup: a number, even a Double, is a position and text
    // is a key.
    EXPECT_EQ(tag_of(c.item(Variant(3.0))), u"报表");
    EXPECT_EQ(tag_of(c.item(Variant(u"BETA"))), u"Beta");
    EXPECT_TRUE(c.contains(u"alpha"));
}

TEST_F(Collection, TheThreeErrors) {
    EXPECT_EQ(test::error_number([&] { c.add(ObjectRef(make_object<Tag>(u"x")), u"ALPHA"); }),
              err::KeyExists);
    EXPECT_EQ(c.count(), 3);  // the refused entry is not there
    EXPECT_EQ(test::error_number([&] { c.item(Variant(u"Gamma")); }), err::InvalidCall);
    // 0 and 4 lie just outside the valid positions 1 to 3.
    EXPECT_EQ(test::error_number([&] { c.item(Variant(int32_t{0})); }), err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { c.item(Variant(int32_t{4})); }), err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { c.remove(Variant(u"Gamma")); }), err::InvalidCall);
    EXPECT_EQ(test::error_number([&] { c.item(Variant::null()); }), err::InvalidUseOfNull);
}

TEST_F(Collection, RemoveShiftsLaterEntriesAndNewOnesGoLast) {
    c.remove(Variant(u"alpha"));
    EXPECT_EQ(tag_of(c.item(Variant(int32_t{1}))), u"Beta");
    EXPECT_EQ(tag_of(c.item(Variant(u"报表"))), u"报表");
    c.add(ObjectRef(make_object<Tag>(u"Alpha")), u"Alpha");  // the key is free again
    EXPECT_EQ(tag_of(c.item(Variant(int32_t{3}))), u"Alpha");
    // Position 2 is now "报表", so removing it moves "Alpha" from 3 to 2. Its key must still lead to
    // it after the move.
    c.remove(Variant(int32_t{2}));
    EXPECT_EQ(tag_of(c.item(Variant(u"Alpha"))), u"Alpha");
    EXPECT_EQ(c.count(), 2);
}

// Keys equal under full case folding are one key, however many the collection holds and after
// removals have moved the entries.
TEST(KeyedCollectionKeys, ManyKeysAreFoundByTheirFoldedFormAfterGrowingAndRemoving) {
    KeyedCollection c;
    auto key = [](int i) { return from_utf8("Key " + std::to_string(i)); };
    // Full folding turns ß into ss, so "Straße", "STRASSE" and "strasse" are one key although
    // their lengths differ.
    c.add(ObjectRef(make_object<Tag>(u"Straße")), u"Straße");
    for (int i = 0; i < 1000; ++i) c.add(ObjectRef(make_object<Tag>(key(i))), key(i));
    EXPECT_TRUE(c.contains(u"STRASSE"));
    EXPECT_EQ(test::error_number([&] { c.add(ObjectRef(make_object<Tag>(u"x")), u"strasse"); }),
              err::KeyExists);
    EXPECT_EQ(tag_of(c.item(Variant(u"KEY 500"))), u"Key 500");
    for (int i = 0; i < 1000; i += 3) c.remove(Variant(key(i)));
    // The loop removes 0, 3, 6 and so on up to 999, which is 334 keys. Of 1001 entries 667 remain.
    EXPECT_EQ(c.count(), 1 + 1000 - 334);
    for (int i = 0; i < 1000; ++i) {
        if (i % 3 == 0) {
            EXPECT_FALSE(c.contains(key(i))) << i;
            continue;
        }
        EXPECT_EQ(tag_of(c.item(Variant(fold_case(key(i))))), key(i));
    }
    // Positions follow the removals: the second entry is the first key left after "Straße".
    EXPECT_EQ(tag_of(c.item(Variant(int32_t{2}))), u"Key 1");
    c.clear();
    EXPECT_FALSE(c.contains(u"Key 1"));
    // Clearing has to drop the keys with the entries, or this would raise KeyExists. The new tag
    // shows that the lookup does not reach the old entry.
    c.add(ObjectRef(make_object<Tag>(u"again")), u"Key 1");
    EXPECT_EQ(tag_of(c.item(Variant(u"key 1"))), u"again");
}

TEST_F(Collection, EnumeratorWalksInOrderAndSurvivesChanges) {
    Object e(c.new_enum());
    c.clear();  // the enumerator keeps what it was made over
    // Next writes the entry into this slot by reference and returns True until the entries run
    // out.
    std::vector<Variant> slot(1);
    std::vector<Text> seen;
    while (to_bool(e.invoke(u"Next", InvokeKind::Method, slot))) seen.push_back(tag_of(slot[0].object()));
    EXPECT_EQ(seen, (std::vector<Text>{u"Alpha", u"Beta", u"报表"}));
    e.call(u"Reset");
    // Succeeds although the collection is empty, since Reset goes back to the start of what the
    // enumerator kept.
    EXPECT_EQ(e.invoke(u"Next", InvokeKind::Method, slot), Variant(true));
}

}  // namespace
