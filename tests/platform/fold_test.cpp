// Letter case from the run time's own table: what a name folds to is what ICU's full case folding
// of the same Unicode version gives, code point by code point, so that keys a database keeps stay
// as they were; digits and simple folding alike.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

#include "tallyra/text.hpp"

namespace tallyra {
namespace {

Text of(char32_t c) {
    Text t;
    if (c >= 0x10000) {
        t += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        t += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        t += static_cast<char16_t>(c);
    }
    return t;
}

bool same_version() {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(v, text);
    std::string icu = text, ours = unicode_version();
    // ICU writes "15.0" for 15.0.0.
    return ours == icu || ours == icu + ".0";
}

TEST(Folding, TheTableFoldsEveryCodePointAsICUDoes) {
    if (!same_version()) GTEST_SKIP() << "ICU's Unicode version is not the table's";
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        Text in = of(c), want(8, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t n =
            u_strFoldCase(reinterpret_cast<UChar*>(want.data()), 8, reinterpret_cast<const UChar*>(in.data()),
                          static_cast<int32_t>(in.size()), U_FOLD_CASE_DEFAULT, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        want.resize(static_cast<size_t>(n));
        ASSERT_EQ(fold_case(in), want) << std::hex << static_cast<uint32_t>(c);
        if (c <= 0xFFFF) {
            auto u = static_cast<char16_t>(c);
            ASSERT_EQ(fold_case_unit(u), static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)))
                << std::hex << static_cast<uint32_t>(c);
            ASSERT_EQ(is_digit_unit(u), static_cast<bool>(u_isdigit(c)))
                << std::hex << static_cast<uint32_t>(c);
        }
    }
}

TEST(Folding, FullFoldingAndOrderAsNamesCompare) {
    EXPECT_EQ(fold_case(u"Straße"), u"strasse");
    EXPECT_EQ(fold_case(u"ΣΊΣΥΦΟΣ"), u"σίσυφοσ");
    EXPECT_EQ(fold_case(u"\U00010400x"), u"\U00010428x");  // beyond the basic plane
    const Text lone{u'A', static_cast<char16_t>(0xD800), u'B'};
    EXPECT_EQ(fold_case(lone), (Text{u'a', static_cast<char16_t>(0xD800), u'b'}));  // a lone surrogate stays
    EXPECT_TRUE(equals_nocase(u"STRASSE", u"straße"));
    EXPECT_LT(compare_nocase(u"\uFFFD", u"\U00010000"), 0);  // code point order
    EXPECT_GT(compare_nocase(u"b", u"A"), 0);
}

}  // namespace
}  // namespace tallyra
