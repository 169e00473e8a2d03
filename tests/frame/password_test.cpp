/*
 * Checks how passwords are kept in rtPWD: scrambled under a drawn seed, read back by row
 * identifier, edited in place, deleted, or refused when they cannot be read. The Passwords tests
 * go through PrivateFunc on a system database in a home of their own, while the Scramble and
 * CheckValues tests call the byte and hash functions directly, with no database opened. The
 * scramble key comes from an environment variable that the whole process shares, so a test that
 * sets it must unset it again, and one with a database open reopens it after each change.
 */
#include <gtest/gtest.h>

#include "frame/session.hpp"
#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;
using namespace tallyra::frame;

namespace {

class Passwords : public ::testing::Test {
  protected:
    void SetUp() override {
        // The session outlives a fixture object, so it is reset before the database is opened and
        // no test starts with an earlier one's state.
        session() = Session{};
        PrivateFunc::InitSysInfo();
    }
    // Runs after a failed ASSERT too, so a test that stops early does not leave its key to the
    // next. The database is closed before the session is replaced, and the home goes last, with
    // the fixture.
    void TearDown() override {
        ::unsetenv("TALLYRA_SCRAMBLE_KEY");
        PrivateFunc::CloseDB();
        session() = Session{};
    }
    int rows() {
        auto q = PrivateFunc::database().open_query("Select count(*) As n From rtPWD");
        return to_long(q->field(u"n"));
    }
    // Reads the row as it lies in the table, past GetPassWord, so a test can see the scrambled
    // text and its seed.
    std::pair<Text, int16_t> stored(int32_t id) {
        auto q = PrivateFunc::database().open_query("Select FPassWord, FSeed From rtPWD Where FPwdID = ?1",
                                                    std::vector<Variant>{Variant(id)});
        return {to_text(q->field(u"FPassWord")), to_integer(q->field(u"FSeed"))};
    }
    test::TestHome home;
};

// Identifier 0 stands for no password: it reads as empty text, where an unknown nonzero identifier
// raises errPWD.
TEST_F(Passwords, EmptyTextStoresNothing) {
    Text empty;
    EXPECT_EQ(PrivateFunc::SetPassWord(empty), 0);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(PrivateFunc::GetPassWord(0), u"");
}

// The NUL case gives its length, 3 + 1 + 6 = 10, because the literal would otherwise end at the
// NUL.
TEST_F(Passwords, AnyTextRoundTripsExactly) {
    const Text cases[] = {u"secret",
                          u"报表密码",
                          u"emoji 😀🎉",
                          u"it's \"quoted\" -- %",
                          Text(1000, u'密'),
                          u" leading and trailing ",
                          Text(u"nul\0inside", 10),
                          u"ÄÖÜß"};
    for (const Text& pwd : cases) {
        Text in = pwd;
        int32_t id = PrivateFunc::SetPassWord(in);
        ASSERT_GT(id, 0);
        EXPECT_EQ(in, pwd);  // the by-reference text is not changed
        EXPECT_EQ(PrivateFunc::GetPassWord(id), pwd) << to_utf8(pwd);
        EXPECT_NE(stored(id).first, pwd);  // not kept in clear
    }
}

// Equal texts do not share a row, so changing or deleting one password leaves the other alone.
TEST_F(Passwords, SameTextTwiceMakesTwoRows) {
    Text a = u"twice", b = u"twice";
    int32_t first = PrivateFunc::SetPassWord(a), second = PrivateFunc::SetPassWord(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(rows(), 2);
    auto s = stored(first);
    EXPECT_GE(s.second, 0);
    EXPECT_LE(s.second, 10000);
}

// The result is the identifier to keep from then on: 0 with no password, a new number for a first
// one, the same number after an edit, and 0 again after a deletion.
TEST_F(Passwords, ChangeCases) {
    Text empty, pwd = u"one";
    EXPECT_EQ(PrivateFunc::ChangePassWord(0, empty), 0);  // nothing stored, nothing removed
    EXPECT_EQ(rows(), 0);
    int32_t id = PrivateFunc::ChangePassWord(0, pwd);  // a new row
    EXPECT_GT(id, 0);
    EXPECT_EQ(PrivateFunc::GetPassWord(id), u"one");
    Text two = u"two";
    EXPECT_EQ(PrivateFunc::ChangePassWord(id, two), id);  // edited in place
    EXPECT_EQ(PrivateFunc::GetPassWord(id), u"two");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(PrivateFunc::ChangePassWord(id, empty), 0);  // deleted
    EXPECT_EQ(rows(), 0);
}

TEST_F(Passwords, UnknownIdentifierRaises1005) {
    Text pwd = u"x";
    EXPECT_EQ(test::error_number([] { PrivateFunc::GetPassWord(4242); }), errPWD);
    // An unknown identifier does not fall back to inserting a row, as the count below confirms.
    EXPECT_EQ(test::error_number([&] { PrivateFunc::ChangePassWord(4242, pwd); }), errPWD);
    EXPECT_EQ(rows(), 0);
}

TEST_F(Passwords, ADamagedStoredTextIsReportedNotMisread) {
    Text pwd = u"x";
    int32_t id = PrivateFunc::SetPassWord(pwd);
    // Stored characters run from U+0100 to U+01FF, one for each byte, so plain ASCII letters
    // cannot be turned back into bytes.
    PrivateFunc::database().execute("Update rtPWD Set FPassWord = 'plain' Where FPwdID = ?1",
                                    std::vector<Variant>{Variant(id)});
    EXPECT_EQ(test::error_number([&] { PrivateFunc::GetPassWord(id); }), errPWD);
}

TEST(Scramble, WindowStartsAtTheSeedAndWraps) {
    // Seed 13 takes the key letters at positions 13, 14, 0, 1, 2.
    std::string key = scramble_key();
    // Scrambling is an exclusive-or, so zero bytes come out as the key letters themselves. Seven
    // bytes outrun the window of five, and the last two show it starting over at position 13.
    std::vector<uint8_t> zeros(7, 0);
    ASSERT_TRUE(PrivateFunc::ScrambleBytes(zeros, 13));
    std::vector<uint8_t> expected{uint8_t(key[13]), uint8_t(key[14]), uint8_t(key[0]), uint8_t(key[1]),
                                  uint8_t(key[2]),  uint8_t(key[13]), uint8_t(key[14])};
    EXPECT_EQ(zeros, expected);
    // Its own inverse; and a byte equal to its window byte becomes 0.
    ASSERT_TRUE(PrivateFunc::ScrambleBytes(zeros, 13));
    EXPECT_EQ(zeros, std::vector<uint8_t>(7, 0));
    std::vector<uint8_t> same{uint8_t(key[13])};
    PrivateFunc::ScrambleBytes(same, 13);
    EXPECT_EQ(same[0], 0);
    // Each byte is stored as the character U+0100 plus its value, so a scrambled 0 never puts a
    // NUL into the text column.
    EXPECT_EQ(bytes_to_stored_text({0, 255}), Text(u"\u0100\u01FF"));
    EXPECT_EQ(stored_text_to_bytes(u"\u0100\u01FF"), (std::vector<uint8_t>{0, 255}));
}

// The key is read from the environment at each call, so a change takes effect at once. It must
// have 15 letters; a shorter one raises an error and is not replaced by the default.
TEST(Scramble, KeyIsASettingWithADefault) {
    EXPECT_EQ(scramble_key().size(), 15u);
    ::setenv("TALLYRA_SCRAMBLE_KEY", "ABCDEFGHIJKLMNO", 1);
    EXPECT_EQ(scramble_key(), "ABCDEFGHIJKLMNO");
    ::setenv("TALLYRA_SCRAMBLE_KEY", "short", 1);
    EXPECT_EQ(test::error_number([] { scramble_key(); }), err::InvalidCall);
    std::vector<uint8_t> b{1};
    EXPECT_EQ(test::error_number([&] { PrivateFunc::ScrambleBytes(b, 1); }), err::InvalidCall);
    ::unsetenv("TALLYRA_SCRAMBLE_KEY");
    // The default key is back in force here, so the negative seed alone causes this error.
    EXPECT_EQ(test::error_number([&] { PrivateFunc::ScrambleBytes(b, -1); }), err::InvalidCall);
}

TEST_F(Passwords, AnotherScrambleKeyIsRefusedNotReadAsGarbage) {
    Text pwd = u"secret";
    int32_t id = PrivateFunc::SetPassWord(pwd);
    EXPECT_EQ(PrivateFunc::GetPassWord(id), u"secret");
    auto reopen = [] {
        PrivateFunc::CloseDB();
        PrivateFunc::InitSysInfo();
    };
    ::setenv("TALLYRA_SCRAMBLE_KEY", "ABCDEFGHIJKLMNO", 1);
    reopen();
    AutomationError e = test::raised_by([&] { PrivateFunc::GetPassWord(id); });
    EXPECT_EQ(e.number(), errPWD);
    EXPECT_NE(to_utf8(e.description()).find("scramble key"), std::string::npos);
    Text other = u"other";
    // Writing is refused as well as reading, so one table does not come to hold rows scrambled
    // under two keys.
    EXPECT_EQ(test::error_number([&] { PrivateFunc::SetPassWord(other); }), errPWD);
    EXPECT_EQ(rows(), 1);
    // The check value gives nothing away: it is no scrambled form of a known text.
    auto q = PrivateFunc::database().open_query("Select FValue From rtSetting");
    EXPECT_EQ(to_utf8(to_text(q->field(u"FValue"))).find(scramble_key()), std::string::npos);
    // A file written before the check existed is read as it always was.
    PrivateFunc::database().execute("Delete From rtSetting");
    reopen();
    // With no check value to compare, the wrong key raises nothing and simply yields a different
    // text.
    EXPECT_NE(PrivateFunc::GetPassWord(id), u"secret");
    ::unsetenv("TALLYRA_SCRAMBLE_KEY");
    reopen();
    // Nothing above rewrote the row, so the default key still reads it.
    EXPECT_EQ(PrivateFunc::GetPassWord(id), u"secret");
}

TEST_F(Passwords, SeedsCoverTheirRange) {
    // The bounds start at opposite ends, so the first draw sets both, and a draw outside 0 to
    // 10000 would still show.
    int lo = 10000, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        int s = PrivateFunc::DrawSeed();
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 10000);
    EXPECT_GT(hi - lo, 9000);
}

}  // namespace

namespace {

// Check values are PBKDF2-HMAC-SHA-256 (the values below were made by another implementation of
// it); a key longer than a hash block is hashed first. An older file's fast v1 values are still
// recognised, and a value with an absurd round count is refused rather than worked through.
TEST(CheckValues, AreSlowSaltedHashesAndOlderOnesStillMatch) {
    // The value's fields are version, round count, salt and the 32-byte hash as 64 hex digits.
    // Keeping the rounds and salt inside lets check_matches repeat the work from the value alone.
    EXPECT_EQ(tallyra::frame::salted_check("salt", "password"),
              "v2:100000:salt:0394a2ede332c9a13eb82e9b24631604c31df978b4e2f0fbd2c549944f9d79a5");
    EXPECT_EQ(tallyra::frame::salted_check("NaCl", std::string(100, 'x')),
              "v2:100000:NaCl:12ccf1f82c4b071ce3b0218d6264e7ec0a7d24851f1e697c67e45c63e9f70c47");
    std::string made = tallyra::frame::salted_check("0123456789abcdef", "secret");
    EXPECT_TRUE(tallyra::frame::check_matches(made, "secret"));
    EXPECT_TRUE(tallyra::frame::check_matches(made, "secret"));  // recognised again
    EXPECT_FALSE(tallyra::frame::check_matches(made, "Secret"));
    // A value made elsewhere, with its own round count, is recognised by working it through.
    EXPECT_TRUE(tallyra::frame::check_matches("v2:1000:abc:6cfd3052ca09ce3ff47be67f298497a14c85cffac55847ace0d2b98029344d9d", "other"));
    EXPECT_FALSE(tallyra::frame::check_matches("v2:1000:abc:6cfd3052ca09ce3ff47be67f298497a14c85cffac55847ace0d2b98029344d9d", "Other"));
    EXPECT_TRUE(tallyra::frame::check_matches("v1:0123456789abcdef:1d98073359e7c50a", "k"));
    EXPECT_FALSE(tallyra::frame::check_matches("v1:0123456789abcdef:1d98073359e7c50a", "K"));
    // Values that cannot be used count as no match and do not raise: too many rounds, a round
    // count that is no number, or missing fields.
    EXPECT_FALSE(tallyra::frame::check_matches("v2:4000000000:salt:00", "password"));
    EXPECT_FALSE(tallyra::frame::check_matches("v2:x:salt:00", "password"));
    EXPECT_FALSE(tallyra::frame::check_matches("v2:100000", "password"));
}

}  // namespace
