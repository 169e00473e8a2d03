/*
 * Pins down the value layer: conversions between Variant types, arrays with their own bounds,
 * typed records and text encoding. Most checks compare a result with an exact value, or pass a
 * lambda to error_number, which runs it and gives the number of the error raised, or 0 if there
 * was none. The conversion rules come first because arrays and records apply them again whenever a
 * value is stored in a typed element or field. The text tests at the end cover case folding, UTF-8
 * and the ANSI code page, a shared setting that its test puts back.
 */
#include "tallyra/variant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/errors.hpp"

using namespace tallyra;

namespace {

// One row of the table below: an input with either the number expected or the error. When error is
// not 0, out is ignored.
struct LongCase {
    const char* what;
    Variant in;
    int32_t out;  // when error == 0
    int error;
};

TEST(Conversion, ToLongFollowsTheRunTime) {
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The same
    // rounding applies to fractions in texts, and the date 45000.75 becomes 45001. True counts as
    // -1. The range is checked for whole texts, texts with an exponent and doubles alike, so
    // 2147483648 overflows in either form, while input that is no number at all is a type
    // mismatch.
    const LongCase cases[] = {
        {"text", Variant(u"12"), 12, 0},
        {"text with blanks and sign", Variant(u"  -7 "), -7, 0},
        {"text with fraction rounds", Variant(u"2.5"), 2, 0},
        {"hex text", Variant(u"&H10"), 16, 0},
        {"text with plus and leading zeros", Variant(u"+007"), 7, 0},
        {"smallest as text", Variant(u"-2147483648"), INT32_MIN, 0},
        {"too large as whole text", Variant(u"2147483648"), 0, err::Overflow},
        {"half down to even", Variant(2.5), 2, 0},
        {"half up to even", Variant(3.5), 4, 0},
        {"negative half to even", Variant(-2.5), -2, 0},
        {"just under half", Variant(2.4999), 2, 0},
        {"boolean true", Variant(true), -1, 0},
        {"boolean false", Variant(false), 0, 0},
        {"empty is zero", Variant(), 0, 0},
        {"byte", Variant(uint8_t{200}), 200, 0},
        {"integer", Variant(int16_t{-300}), -300, 0},
        {"date", Variant(Date{45000.75}), 45001, 0},
        {"text True", Variant(u"True"), -1, 0},
        {"largest", Variant(2147483647.0), 2147483647, 0},
        {"null", Variant::null(), 0, err::InvalidUseOfNull},
        {"not a number", Variant(u"12abc"), 0, err::TypeMismatch},
        {"empty text", Variant(u""), 0, err::TypeMismatch},
        {"too large", Variant(2147483648.0), 0, err::Overflow},
        {"too large text", Variant(u"1e12"), 0, err::Overflow},
        {"array", Variant(Array::of_bytes({1, 2})), 0, err::TypeMismatch},
        {"error value", Variant::error(5), 0, err::TypeMismatch},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since all rows share the same two checks.
        SCOPED_TRACE(c.what);
        if (c.error) {
            EXPECT_EQ(test::error_number([&] { to_long(c.in); }), c.error);
        } else {
            EXPECT_EQ(to_long(c.in), c.out);
        }
    }
}

TEST(Conversion, WholeNumberTextsReadExactlyAtEveryLength) {
    EXPECT_EQ(to_double(Variant(u"999999999999999")), 999999999999999.0);  // 15 digits
    // This number is beyond 2^53, where doubles can't hold every integer. The reader must arrive
    // at the same nearest double as the compiler does for the literal.
    EXPECT_EQ(to_double(Variant(u"1234567890123456789")), 1234567890123456789.0);
    // Leading zeros make the text long without making the number large, so length alone must not
    // decide how it is read.
    EXPECT_EQ(to_double(Variant(u"-00000000000000000012")), -12.0);
    // Checks the sign bit because -0.0 compares equal to 0.0, and an ordinary comparison would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(to_double(Variant(u"-0"))));
    // Blanks are accepted around a number, as in the table above, but not between its digits.
    EXPECT_EQ(test::error_number([] { to_double(Variant(u"12 3")); }), err::TypeMismatch);
}

TEST(Conversion, NarrowTypesOverflowAtTheirOwnLimits) {
    EXPECT_EQ(to_integer(Variant(int32_t{32767})), 32767);
    EXPECT_EQ(test::error_number([] { to_integer(Variant(int32_t{32768})); }), err::Overflow);
    // The number lies halfway between -32769 and -32768. Only the even neighbour fits an Integer,
    // so checking the range before rounding would wrongly refuse it.
    EXPECT_EQ(test::error_number([] { to_integer(Variant(-32768.5)); }), 0);  // rounds to even: -32768
    // Rounding comes before the range check here too: 255.4 is above 255 but rounds to it.
    EXPECT_EQ(to_byte(Variant(255.4)), 255);
    EXPECT_EQ(test::error_number([] { to_byte(Variant(int32_t{-1})); }), err::Overflow);
}

TEST(Conversion, TextForms) {
    EXPECT_EQ(to_text(Variant(true)), u"True");
    EXPECT_EQ(to_text(Variant(false)), u"False");
    EXPECT_EQ(to_text(Variant(int32_t{-42})), u"-42");
    EXPECT_EQ(to_text(Variant(0.1)), u"0.1");
    // Shows the exponent form, with a capital E and a plus sign.
    EXPECT_EQ(to_text(Variant(1e20)), u"1E+20");
    // Text holds at most 15 significant digits, fewer than a double carries. That is also why 0.1
    // appears without a tail of stray digits.
    EXPECT_EQ(to_text(Variant(1.0 / 3)), u"0.333333333333333");
    EXPECT_EQ(to_text(Variant()), u"");
    // A date at midnight is written without a time; the next line shows the form with one.
    EXPECT_EQ(to_text(Variant(make_date(2024, 2, 29))), u"2024-02-29");
    EXPECT_EQ(to_text(Variant(make_date(2024, 2, 29, 13, 5, 9))), u"2024-02-29 13:05:09");
    EXPECT_EQ(test::error_number([] { to_text(Variant::null()); }), err::InvalidUseOfNull);
}

TEST(Conversion, BooleanFromNumbersAndTexts) {
    EXPECT_TRUE(to_bool(Variant(int32_t{5})));
    EXPECT_FALSE(to_bool(Variant(0.0)));
    EXPECT_TRUE(to_bool(Variant(u"true")));
    // The words are recognised in any letter case and with blanks around them. Other texts must
    // read as numbers, so "-1" is true while "yes" is an error.
    EXPECT_FALSE(to_bool(Variant(u" FALSE ")));
    EXPECT_TRUE(to_bool(Variant(u"-1")));
    EXPECT_EQ(test::error_number([] { to_bool(Variant(u"yes")); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([] { to_bool(Variant::null()); }), err::InvalidUseOfNull);
}

TEST(Conversion, DatesAreDaysSince18991230) {
    EXPECT_EQ(make_date(1899, 12, 30).days, 0);
    // Day 0 is 1899-12-30, so 31 December is 1 and New Year's Day 1900 is 2.
    EXPECT_EQ(make_date(1900, 1, 1).days, 2);
    // The time is a fraction of the day: noon adds 0.5.
    EXPECT_DOUBLE_EQ(make_date(2000, 1, 1, 12).days, 36526.5);
    EXPECT_DOUBLE_EQ(to_double(Variant(make_date(2000, 1, 1))), 36526);
    EXPECT_EQ(to_date(Variant(36526.0)), make_date(2000, 1, 1));
    EXPECT_EQ(to_date(Variant(u"2000-01-01 12:00")), make_date(2000, 1, 1, 12));
    EXPECT_EQ(to_date(Variant(u"2000/01/01")), make_date(2000, 1, 1));
    // The same kind of impossible day gives different errors: a type mismatch when it comes from a
    // text, an invalid call when the parts are passed to make_date.
    EXPECT_EQ(test::error_number([] { to_date(Variant(u"2000-02-30")); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([] { make_date(2023, 2, 29); }), err::InvalidCall);
    // Before day 0 the fraction still counts forward from that day's midnight.
    Date before = make_date(1899, 12, 29, 6);
    // The day is -1 and 6 hours are 0.25, taken away from a day number below zero: -1 - 0.25 =
    // -1.25. Plain addition would give -0.75, and split_date has to reverse the same rule.
    EXPECT_DOUBLE_EQ(before.days, -1.25);
    DateParts p = split_date(before);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 6);
}

TEST(Conversion, DatesOutsideTheCalendarOverflow) {
    // The last two values lie one day outside either end of the calendar. NaN is listed because
    // every ordering comparison with it is false, so a check that only looks for "too small" or
    // "too large" would let it through.
    const double impossible[] = {std::nan(""), INFINITY, -INFINITY, 1e12, -1e12, 2958466.0, -657435.0};
    for (double d : impossible) {
        SCOPED_TRACE(d);
        EXPECT_EQ(test::error_number([&] { to_text(Variant(Date{d})); }), err::Overflow);
        EXPECT_EQ(test::error_number([&] { split_date(Date{d}); }), err::Overflow);
        EXPECT_EQ(test::error_number([&] { to_date(Variant(d)); }), err::Overflow);
    }
    // A text that holds a plain number is taken as a day number, so it meets the same limits.
    EXPECT_EQ(test::error_number([] { to_date(Variant(u"1e12")); }), err::Overflow);
    // The two ends of the range still have their calendar form.
    EXPECT_EQ(to_text(Variant(Date{-657434.0})), u"0100-01-01");
    EXPECT_EQ(to_text(Variant(Date{2958465.0})), u"9999-12-31");
}

TEST(Conversion, CoerceKeepsVariantAndRefusesObjectsForScalars) {
    EXPECT_EQ(coerce(Variant(u"7"), VarType::Integer), Variant(int16_t{7}));
    // Null passes through when the target is Variant, whereas a typed target such as Array refuses
    // it with its own error, checked below.
    EXPECT_EQ(coerce(Variant::null(), VarType::Variant), Variant::null());
    EXPECT_EQ(test::error_number([] { coerce(Variant(ObjectRef()), VarType::Long); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([] { coerce(Variant(int32_t{1}), VarType::Object); }), err::TypeMismatch);
    EXPECT_EQ(test::error_number([] { coerce(Variant::null(), VarType::Array); }), err::InvalidUseOfNull);
}

TEST(Arrays, BoundsAndElementAccess) {
    // A Bound is the lower bound and the number of elements, not the upper bound: Bound{1, 3} ends
    // at 1 + 3 - 1 = 3.
    Array a(VarType::Long, {Bound{1, 3}, Bound{0, 2}});  // (1 To 3, 0 To 1)
    EXPECT_EQ(a.dims(), 2);
    // Dimensions are numbered from 1, so ubound(2) asks about the second one and ubound(3) is out
    // of range here.
    EXPECT_EQ(a.lbound(1), 1);
    EXPECT_EQ(a.ubound(1), 3);
    EXPECT_EQ(a.ubound(2), 1);
    EXPECT_EQ(a.get({2, 1}), Variant(int32_t{0}));  // elements start at their type's zero
    a.set({3, 1}, Variant(u"41"));                  // stored as the element type
    EXPECT_EQ(a.get({3, 1}), Variant(int32_t{41}));
    // Each index is checked against its own dimension: 4 is past the upper bound 3, and 0 in the
    // next check is below the lower bound 1.
    EXPECT_EQ(test::error_number([&] { a.get({4, 0}); }), err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { a.get({0, 0}); }), err::SubscriptOutOfRange);
    // The number of indexes must match the number of dimensions.
    EXPECT_EQ(test::error_number([&] { a.get({1}); }), err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { a.ubound(3); }), err::SubscriptOutOfRange);
    // A value that can't be converted to the element type is refused with the conversion's own
    // error.
    EXPECT_EQ(test::error_number([&] { a.set({1, 0}, Variant(u"x")); }), err::TypeMismatch);
}

TEST(Arrays, ExtremeBoundsAreRefusedNotOverflowed) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // This range would need 2^32 elements, a count that wraps to 0 in 32-bit arithmetic.
    EXPECT_EQ(test::error_number([&] { Array::vector(VarType::Long, lo, hi); }), err::SubscriptOutOfRange);
    // From 5 to 3 the count would be -1. From 4 to 3, checked at the end, it is 0, which is
    // allowed.
    EXPECT_EQ(test::error_number([&] { Array::vector(VarType::Long, 5, 3); }), err::SubscriptOutOfRange);
    // The sum of lower bound and count is one past the largest int32_t, so the upper bound can't
    // be worked out in 32 bits by adding first and subtracting 1 afterwards.
    Array top = Array::vector(VarType::Long, hi, hi);  // one element at the very top
    EXPECT_EQ(top.ubound(), hi);
    EXPECT_EQ(Array::vector(VarType::Long, 4, 3).dimensioned(), true);  // no elements is allowed
}

TEST(Arrays, NeverDimensionedHasNoBounds) {
    // Here only the element type is known. Asking for a bound is an error until redim sets the
    // dimensions.
    Array a(VarType::String);
    EXPECT_FALSE(a.dimensioned());
    EXPECT_EQ(test::error_number([&] { a.ubound(); }), err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { a.lbound(); }), err::SubscriptOutOfRange);
    a.redim({Bound{1, 2}}, true);  // keeping the content of nothing is allowed
    EXPECT_EQ(a.ubound(), 2);
    EXPECT_EQ(a.get({2}), Variant(Text()));
}

TEST(Arrays, RedimKeepsContentOnlyWhenTheLastUpperBoundChanges) {
    Array a(VarType::Variant, {Bound{1, 2}, Bound{1, 2}});
    a.set({1, 1}, Variant(u"a"));
    a.set({2, 2}, Variant(u"d"));
    // The last dimension grows from two to three elements. Both old elements must be found under
    // their old indexes, and the new ones start Empty.
    a.redim({Bound{1, 2}, Bound{1, 3}}, true);
    EXPECT_EQ(a.get({1, 1}), Variant(u"a"));
    EXPECT_EQ(a.get({2, 2}), Variant(u"d"));
    EXPECT_TRUE(a.get({2, 3}).is_empty());

    // Keeping the content is refused when the first dimension changes, when the last one gets
    // another lower bound, and when the number of dimensions differs. The three checks take these
    // in turn.
    EXPECT_EQ(test::error_number([&] {
                  a.redim({Bound{0, 3}, Bound{1, 3}}, true);
              }),
              err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] {
                  a.redim({Bound{1, 2}, Bound{0, 4}}, true);
              }),
              err::SubscriptOutOfRange);
    EXPECT_EQ(test::error_number([&] { a.redim({Bound{1, 6}}, true); }), err::SubscriptOutOfRange);
    EXPECT_EQ(a.get({1, 1}), Variant(u"a"));  // a refused re-dimensioning changes nothing

    a.redim({Bound{0, 2}, Bound{0, 2}}, false);  // without keeping, any bounds and a fresh content
    EXPECT_TRUE(a.get({0, 0}).is_empty());
    a.set({1, 0}, Variant(u"kept"));
    // The last dimension now runs from 0 to 0. Element (1, 0) is still inside it and has to
    // survive.
    a.redim({Bound{0, 2}, Bound{0, 1}}, true);  // shrinking the last dimension keeps what fits
    EXPECT_EQ(a.ubound(2), 0);
    EXPECT_EQ(a.get({1, 0}), Variant(u"kept"));
}

TEST(Arrays, ByteArraysAndVariantsAreValues) {
    Variant v(Array::of_bytes({0, 1, 255}));
    Variant copy = v;
    // bytes() gives access to the stored elements, so this writes into the copy; the next line
    // would see a 9 if the two shared storage.
    copy.array().bytes()[0] = 9;
    EXPECT_EQ(v.array().bytes()[0], 0);  // a copy never shares elements
    EXPECT_EQ(v.array().get({2}), Variant(uint8_t{255}));
    EXPECT_EQ(v.type(), VarType::Array);
    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.is_empty());  // NOLINT(bugprone-use-after-move): a moved-from Variant is Empty
}

TEST(Records, DeclaredOnceWithOrderedTypedFields) {
    // The declaration is made once and then shared: records, and arrays of records, are built from
    // it.
    auto target = declare_record(u"T_Target", {{u"lID", VarType::Long},
                                               {u"sName", VarType::String},
                                               {u"lGroupID", VarType::Long},
                                               {u"sRForm", VarType::String},
                                               {u"sPForm", VarType::String}});
    Record r(target);
    EXPECT_EQ(r.size(), 5u);
    // Fields are found by name without regard to case, and one that was not set holds its type's
    // default.
    EXPECT_EQ(r.get(u"sname"), Variant(Text()));
    // Storing converts to the field's type, so the text "12" is read back as the Long 12.
    r.set(u"LID", Variant(u"12"));
    EXPECT_EQ(r.get(u"lID"), Variant(int32_t{12}));
    EXPECT_EQ(test::error_number([&] { r.get(u"nope"); }), err::NotSupported);

    // The declaration is passed along so that every element starts as a record with default
    // fields, as element 0 shows below.
    Array list = Array::vector(VarType::Record, 0, 1, target);
    list.set({1}, Variant(r));
    EXPECT_EQ(list.get({1}).record().get(u"lID"), Variant(int32_t{12}));
    EXPECT_EQ(list.get({0}).record().get(u"lID"), Variant(int32_t{0}));
    auto other = declare_record(u"Other", {{u"x", VarType::Long}});
    // Being a record is not enough: its declaration must be the one the array was made with.
    EXPECT_EQ(test::error_number([&] { list.set({0}, Variant(Record(other))); }), err::TypeMismatch);
}

// Arrays and records made from their values hold what set would have stored, and refuse what set
// refuses.
TEST(Records, BuiltFromTheirValues) {
    auto pair = declare_record(u"Pair", {{u"n", VarType::Long}, {u"s", VarType::String}});
    // Values go to the fields in declared order and are converted as set would do: the text "7"
    // becomes a Long, the Integer 3 becomes text.
    Record r(pair, {Variant(u"7"), Variant(int16_t{3})});
    EXPECT_EQ(r.at(0), Variant(int32_t{7}));
    EXPECT_EQ(r.at(1), Variant(u"3"));
    // The number of values must equal the number of fields. This is reported as an invalid call,
    // unlike a value of the wrong kind, which is a type mismatch.
    EXPECT_EQ(test::error_number([&] { Record(pair, {Variant(int32_t{1})}); }), err::InvalidCall);
    EXPECT_EQ(test::error_number([&] { Record(pair, {Variant(u"x"), Variant(u"y")}); }), err::TypeMismatch);

    // The upper bound follows from the lower bound and the number of values: 1 + 3 - 1 = 3.
    Array longs = Array::vector(VarType::Long, 1, {Variant(u"5"), Variant(2.0), Variant(int32_t{9})});
    EXPECT_EQ(longs.lbound(), 1);
    EXPECT_EQ(longs.ubound(), 3);
    EXPECT_EQ(longs.get({1}), Variant(int32_t{5}));
    EXPECT_EQ(longs.get({2}), Variant(int32_t{2}));
    Array bytes = Array::vector(VarType::Byte, 0, {Variant(int32_t{255}), Variant(u"1")});
    EXPECT_EQ(bytes.bytes(), (std::vector<uint8_t>{255, 1}));
    EXPECT_EQ(test::error_number([] { Array::vector(VarType::Byte, 0, {Variant(int32_t{256})}); }),
              err::Overflow);
    Array records = Array::vector(VarType::Record, 0, {Variant(r), Variant(Record(pair))}, pair);
    EXPECT_EQ(records.get({0}).record(), r);
    auto other = declare_record(u"Other", {{u"x", VarType::Long}});
    // Tries a record of another declaration and then a value that is no record at all; both must
    // be refused.
    for (Variant bad : {Variant(Record(other)), Variant(int32_t{1})})
        EXPECT_EQ(test::error_number([&] { Array::vector(VarType::Record, 0, {bad}, pair); }),
                  err::TypeMismatch);
    // The second element would need index 2147483648, which an int32_t can't hold.
    EXPECT_EQ(test::error_number([] {
                  Array::vector(VarType::Long, std::numeric_limits<int32_t>::max(),
                                {Variant(int32_t{1}), Variant(int32_t{2})});
              }),
              err::SubscriptOutOfRange);
    // The type is spelled out to choose the overload that takes values, since a bare {} could also
    // stand for the upper bound. No elements from 0 gives the upper bound -1.
    Array empty = Array::vector(VarType::Variant, 0, std::vector<Variant>{});
    EXPECT_EQ(empty.ubound(), -1);
}

TEST(Text, CaseFoldingIsUnicode) {
    EXPECT_TRUE(equals_nocase(u"Budget", u"BUDGET"));
    EXPECT_TRUE(equals_nocase(u"ÄRGER", u"ärger"));
    // The sharp s folds to two letters, so texts of 6 and 7 characters can be equal. Comparing
    // lengths first would break this.
    EXPECT_TRUE(equals_nocase(u"Straße", u"STRASSE"));
    // The capital sigma matches both small forms, the usual one and the one used at the end of a
    // word.
    EXPECT_TRUE(equals_nocase(u"ΣΊΣΥΦΟΣ", u"σίσυφος"));
    EXPECT_FALSE(equals_nocase(u"报表", u"报告"));
    // By plain character codes the capital B would come before the small a; the order must ignore
    // case.
    EXPECT_LT(compare_nocase(u"apple", u"BANANA"), 0);
}

// Every scalar value round-trips, and an ill-formed part is one U+FFFD per maximal subpart,
// wherever in the text it stands (after ASCII, between letters, at the end).
TEST(Text, Utf8DecodesEveryScalarAndReplacesIllFormedParts) {
    // Collects the scalar values in one long text in both encodings, built here by hand, so that
    // each direction is tested against a result not made by the code under test.
    std::string all;
    Text expected;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are no scalar values and have no valid UTF-8 form; one of them appears among
        // the ill-formed cases below.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x80) {
            all += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte carries the high bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            all += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            all += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            all += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        if (c < 0x10000) {
            expected += static_cast<char16_t>(c);
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten: U+1F600 leaves 0xF600,
            // which gives D83D and DE00.
            expected += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            expected += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    EXPECT_TRUE(from_utf8(all) == expected);
    EXPECT_EQ(to_utf8(expected), all);

    struct Case {
        std::string in;
        Text out;
    };
    // A sequence that starts well but is cut short counts as one part, so E4 BD gives one U+FFFD.
    // In ED A0 80 the second byte is already not allowed after ED, so each of the three bytes is
    // replaced separately. The first literal is split because \x80b would be read as one longer
    // hex escape.
    const Case cases[] = {
        {"a\x80"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // never a lead byte
        {"\xE4\xBD", u"\uFFFD"},                            // cut short at the end
        {"\xE4\xBDx", u"\uFFFDx"},                          // cut short before ASCII
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC3\xA9\xFF\xE6\x8A\xA5", u"\u00E9\uFFFD\u62A5"},
        {"\xE6\x8A\xA5\xF0\x9F\x98\x80\xC4\x80", u"\u62A5\U0001F600\u0100"},
    };
    for (const auto& c : cases) EXPECT_TRUE(from_utf8(c.in) == c.out) << testing::PrintToString(c.in);
}

TEST(Text, AnsiCodePageIsASetting) {
    // The code page is shared by the whole process, so the old one is kept and put back at the end
    // for the tests that run later.
    std::string old = ansi_code_page();
    set_ansi_code_page("GBK");
    std::string gbk = to_ansi(u"报表");
    // In GBK each of these two characters takes two bytes.
    EXPECT_EQ(gbk, "\xB1\xA8\xB1\xED");
    EXPECT_EQ(from_ansi(gbk), u"报表");
    set_ansi_code_page("ISO-8859-1");
    EXPECT_EQ(to_ansi(u"é"), "\xE9");
    EXPECT_EQ(test::error_number([] { set_ansi_code_page("no-such-code-page"); }), err::InvalidCall);
    // A refused name must leave the setting as it was before the call.
    EXPECT_EQ(ansi_code_page(), "ISO-8859-1");
    set_ansi_code_page(old);
    EXPECT_EQ(to_utf8(from_utf8("报表 😀")), "报表 😀");
}

}  // namespace
