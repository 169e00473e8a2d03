/*
 * Checks how a language setting is picked out of the property text, how blanks are cut from a
 * text, and how a text is translated through a loader object registered under the name
 * Z4RESLOADER.Loader. A test writes the properties into its home, calls the function under test,
 * and reads counters that small automation classes filled while serving it. The language objects
 * outlast a single test, so the fixture resets them on both sides of each one.
 */
#include <gtest/gtest.h>

#include "frame/host_bridge.hpp"
#include "frame/session.hpp"
#include "support/home.hpp"

using namespace tallyra;
using namespace tallyra::frame;

namespace {

class Language : public ::testing::Test {
  protected:
    // The language objects are kept per apartment for the process's life; every test starts afresh.
    void SetUp() override { ResetLanguageObjects(); }
    // The home member is destroyed only after TearDown returns, so this reset still runs with the
    // home in place.
    void TearDown() override { ResetLanguageObjects(); }
    // Replaces the whole property text and saves it at once, so a test can switch settings halfway
    // through.
    void props(const char* p) {
        home.host()["properties"] = p;
        home.save();
    }
    test::TestHome home;
};

struct SettingCase {
    const char* props;
    const char16_t* language;
};

TEST_F(Language, FirstOccurrenceOfTheEntryWins) {
    // The name is matched in any letter case, but the value keeps its own: "language=cht;" gives
    // "cht", ending at the semicolon. An empty value and a missing entry both read as the empty
    // text, so a caller cannot tell them apart.
    const SettingCase cases[] = {
        {"User=a;Language=ENU", u"ENU"},
        {"Language=ENU;User=a", u"ENU"},
        {"User=a;language=cht;", u"cht"},
        {"User=a;DefaultLanguage=JPN;Language=ENU", u"JPN"},  // the name need not start an entry
        {"User=a;Language=", u""},
        {"User=a", u""},
    };
    for (auto& c : cases) {
        props(c.props);
        EXPECT_EQ(ReadLanguageSetting(u"Language"), c.language) << c.props;
    }
}

TEST_F(Language, EmptyPropertiesAskTheHostsLanguage) {
    props("");
    home.host()["language"] = "KOR";
    home.save();
    EXPECT_EQ(ReadLanguageSetting(u"Language"), u"KOR");
}

TEST(CutBlanksTest, CountsAndRemovesSpacesOnly) {
    // True cuts at the front and false at the end; the text is edited in place and the count
    // returned. The tab stops the cut at the end, so only the one space behind it goes.
    Text t = u"  a b \t ";
    EXPECT_EQ(CutBlanks(t, true), 2);
    EXPECT_EQ(t, u"a b \t ");
    EXPECT_EQ(CutBlanks(t, false), 1);
    EXPECT_EQ(t, u"a b \t");
    Text blanks = u"   ";
    EXPECT_EQ(CutBlanks(blanks, false), 3);
    EXPECT_EQ(blanks, u"");
}

// Z4RESLOADER.Loader that counts its creations and tags each text with its language.
class TaggingLoader : public AutoObject<TaggingLoader> {
  public:
    static const Interface<TaggingLoader>& interface() {
        static const Interface<TaggingLoader> i =
            Interface<TaggingLoader>("ILoader", Guid{})
                .put("ResFileBaseName", 1, &TaggingLoader::SetBase, {P("v")})
                .put("LanguageID", 2, &TaggingLoader::SetLanguage, {P("v")})
                .method("LoadString", 3, &TaggingLoader::LoadString, {P("key")})
                .seal();
        return i;
    }
    // A function-local static, so the count outlives every loader and must be zeroed by the test
    // that uses it.
    static int& created() {
        static int n = 0;
        return n;
    }
    static std::vector<Text>& keys() {
        static std::vector<Text> k;
        return k;
    }
    TaggingLoader() { ++created(); }
    void SetBase(Text v) { base_ = v; }
    void SetLanguage(Text v) { language_ = v; }
    Text LoadString(Text key) {
        keys().push_back(key);
        // Shows the values held at the time of the call, so "<vum.ENU>" proves that base name and
        // language were both set before LoadString.
        return u"<" + base_ + u"." + language_ + u">";
    }

  private:
    Text base_, language_;
};

TEST_F(Language, TranslationKeepsBlanksAndApostrophesAndFixesTheLanguageAtFirstUse) {
    test::ClassGuard loader(u"Z4RESLOADER.Loader", [] { return ObjectRef(make_object<TaggingLoader>()); });
    TaggingLoader::created() = 0;
    TaggingLoader::keys().clear();
    props("User=admin;Language=chs");
    EXPECT_EQ(TranslateText(u"个别报表"), u"个别报表");
    EXPECT_EQ(TaggingLoader::created(), 0);  // "chs" in any letter case: nothing to translate

    props("User=admin;Language=ENU");
    // The two leading blanks and the trailing one are cut before the lookup and put back around
    // the result.
    EXPECT_EQ(TranslateText(u"  个别报表 "), u"  <vum.ENU> ");
    EXPECT_EQ(TranslateText(u"'个别报表'"), u"'<vum.ENU>'");
    ASSERT_FALSE(TaggingLoader::keys().empty());
    EXPECT_EQ(TaggingLoader::keys().back(), u"个别报表");  // the key has no apostrophes
    // Apostrophes inside the text become blanks in the key and do not return in the result, unlike
    // a pair enclosing the whole text.
    EXPECT_EQ(TranslateText(u"抵'销'报表"), u"<vum.ENU>");
    EXPECT_EQ(TaggingLoader::keys().back(), u"抵 销 报表");
    EXPECT_EQ(TranslateText(u"   "), u"   ");
    EXPECT_EQ(TranslateText(u""), u"");

    props("User=admin;Language=JPN");  // the loader keeps the language it was made with
    EXPECT_EQ(TranslateText(u"个别报表"), u"<vum.ENU>");
    EXPECT_EQ(TaggingLoader::created(), 1);
}

TEST_F(Language, AFailingLoaderGivesTheTextBack) {
    // The factory throws before any loader exists; the error must not reach the caller, who gets
    // the text with its leading blank intact.
    test::ClassGuard loader(u"Z4RESLOADER.Loader", []() -> ObjectRef { throw AutomationError(429); });
    props("User=admin;Language=ENU");
    EXPECT_EQ(TranslateText(u" 抵销报表"), u" 抵销报表");
}

TEST_F(Language, TheCallersErrorIsLeftAsItWas) {
    // A translation made while the caller is handling its own error does not disturb it.
    props("User=admin;Language=ENU");
    try {
        throw AutomationError(1003, u"QVUserInfo.QVUsers", u"报表不存在！");
    } catch (const AutomationError& e) {
        Text t = TranslateText(u"个别报表");
        EXPECT_EQ(e.number(), 1003);
        EXPECT_EQ(e.description(), u"报表不存在！");
        EXPECT_EQ(e.source(), u"QVUserInfo.QVUsers");
    }
}

TEST_F(Language, SharedPropertiesAreReadTwiceForThisProcess) {
    int calls = 0;
    int32_t pid = 0;
    class CountingStore : public AutoObject<CountingStore> {
      public:
        // The store keeps pointers to the test's local variables, which therefore have to outlive
        // it.
        CountingStore(int* c, int32_t* p) : calls_(c), pid_(p) {}
        static const Interface<CountingStore>& interface() {
            static const Interface<CountingStore> i =
                Interface<CountingStore>("IShareProps", Guid{})
                    .method("getproperty", 1, &CountingStore::getproperty, {P("pid"), P("name")})
                    .seal();
            return i;
        }
        Variant getproperty(int32_t& pid, Text& name) {
            ++*calls_;
            *pid_ = pid;
            return name == u"UserName" ? Variant() : Variant(u"p");
        }

      private:
        int* calls_;
        int32_t* pid_;
    };
    test::ClassGuard store(u"Pellmar.ShareProps",
                           [&] { return ObjectRef(make_object<CountingStore>(&calls, &pid)); });
    EXPECT_EQ(GetPropsString(), u"p");
    // A single GetPropsString call reaches getproperty twice.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(GetHostUserName(), u"");  // Empty reads as the empty text
}

}  // namespace
