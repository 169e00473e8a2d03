// Single, Currency, Decimal and the further integer widths: their conversions among themselves and to
// every older type, with the rounding and overflow of the run time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/errors.hpp"
#include "support/locale.hpp"
#include "tallyra/variant.hpp"

using namespace tallyra;

namespace {

// Goes through text because a double literal keeps only about 17 significant digits, too few for
// the 28 and 29 digit values below. A text that doesn't fit a Decimal is put in a table as a plain
// Variant instead, so that its conversion happens inside check, where the error is expected, and
// not while the table is being built.
Decimal dec(const char16_t* text) {
    return to_decimal(Variant(text));
}

// One row of a conversion table. Rows are brace-initialised by position, so the order of the
// members matters. A row that should succeed leaves out error and gets 0; a row that should fail
// gives Variant() as a filler for out, which check then doesn't look at.
struct Case {
    const char* what;
    Variant in;
    VarType to;
    Variant out;  // when error == 0
    int error = 0;
};

// Runs the rows from first up to, but not including, last. The checks are EXPECT and not ASSERT,
// so a failing row is reported and the rows after it still run.
void check(const Case* first, const Case* last) {
    for (const Case* c = first; c != last; ++c) {
        // All rows fail at the same source lines, so the row's description is attached to each
        // message to tell them apart.
        SCOPED_TRACE(c->what);
        if (c->error) {
            // The conversion runs inside the lambda so that error_number sees it fail. Its result
            // is dropped, and the continue below keeps the row from being converted a second time.
            EXPECT_EQ(test::error_number([&] { coerce(c->in, c->to); }), c->error);
            continue;
        }
        Variant got = coerce(c->in, c->to);
        // The type is checked apart from the value: two subtypes of equal worth are unequal as
        // Variants, and this message then says which type came out. The text on the next line is
        // built only when the comparison fails.
        EXPECT_EQ(got.type(), c->to) << type_name(got.type());
        EXPECT_EQ(got, c->out) << to_utf8(to_text(got));
    }
}

// A Currency counts ten-thousandths in 64 bits, so this largest count, 9223372036854775807, stands
// for 922337203685477.5807.
constexpr int64_t kMaxUnits = std::numeric_limits<int64_t>::max();
// The negative side reaches one unit further, to -922337203685477.5808. The same digits without
// the sign are therefore an overflow.
constexpr int64_t kMinUnits = std::numeric_limits<int64_t>::min();

// The result is the value times 10000, rounded half to even: 0.00125 gives 12.5 and so 12, while
// -2.50015 gives -25001.5 and so -25002. Text has to be rounded from its own digits, since the row
// just above half differs from 0.00005 by less than a Double can hold. The LongLong
// 922337203685477 scales to 9223372036854770000 and fits; one more scales to 9223372036854780000,
// past the largest count.
TEST(Money, CurrencyFromEveryType) {
    const Case cases[] = {
        {"Long", Variant(int32_t{-7}), VarType::Currency, Currency{-70000}},
        {"Integer", Variant(int16_t{3}), VarType::Currency, Currency{30000}},
        {"Byte", Variant(uint8_t{255}), VarType::Currency, Currency{2550000}},
        {"True is -1", Variant(true), VarType::Currency, Currency{-10000}},
        {"Empty is 0", Variant(), VarType::Currency, Currency{0}},
        {"Double rounds at the fifth decimal", Variant(12.34567), VarType::Currency, Currency{123457}},
        {"Double half to even, down", Variant(0.00125), VarType::Currency, Currency{12}},
        {"Double half to even, up", Variant(-2.50015), VarType::Currency, Currency{-25002}},
        {"Double too large", Variant(1e15), VarType::Currency, Variant(), err::Overflow},
        {"Double NaN", Variant(std::nan("")), VarType::Currency, Variant(), err::Overflow},
        {"Single", Variant(1.5f), VarType::Currency, Currency{15000}},
        {"Date", Variant(Date{1.25}), VarType::Currency, Currency{12500}},
        {"text exact at the largest", Variant(u"922337203685477.5807"), VarType::Currency, Currency{kMaxUnits}},
        {"text exact at the smallest", Variant(u"-922337203685477.5808"), VarType::Currency, Currency{kMinUnits}},
        {"text one beyond", Variant(u"922337203685477.5808"), VarType::Currency, Variant(), err::Overflow},
        {"text half to even at the fifth decimal", Variant(u"0.00005"), VarType::Currency, Currency{0}},
        {"text half to even, odd", Variant(u"0.00015"), VarType::Currency, Currency{2}},
        {"text above half", Variant(u"0.000050000000000000000001"), VarType::Currency, Currency{1}},
        {"text with exponent", Variant(u" 1.5E+3 "), VarType::Currency, Currency{15000000}},
        {"text with a huge exponent", Variant(u"1E+999999"), VarType::Currency, Variant(), err::Overflow},
        {"text with a tiny exponent", Variant(u"-1E-999999"), VarType::Currency, Currency{0}},
        {"hex text", Variant(u"&HFF"), VarType::Currency, Currency{2550000}},
        {"text True", Variant(u"True"), VarType::Currency, Currency{-10000}},
        {"text no number", Variant(u"12,50"), VarType::Currency, Variant(), err::TypeMismatch},
        {"Null", Variant::null(), VarType::Currency, Variant(), err::InvalidUseOfNull},
        {"LongLong in range", Variant::long_long(922337203685477), VarType::Currency,
         Currency{9223372036854770000}},
        {"LongLong beyond", Variant::long_long(922337203685478), VarType::Currency, Variant(), err::Overflow},
        {"ULongLong beyond", Variant::ulong_long(UINT64_MAX), VarType::Currency, Variant(), err::Overflow},
        {"Decimal rounded half to even", dec(u"-1.23455"), VarType::Currency, Currency{-12346}},
        {"Decimal of 28 decimals", dec(u"0.0000999999999999999999999999"), VarType::Currency, Currency{1}},
        {"Decimal beyond", dec(u"1E+16"), VarType::Currency, Variant(), err::Overflow},
        {"array", Variant(Array::of_bytes({1})), VarType::Currency, Variant(), err::TypeMismatch},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(Money, CurrencyToEveryType) {
    const Case cases[] = {
        {"Long half to even, down", Currency{25000}, VarType::Long, int32_t{2}},
        {"Long half to even, up", Currency{35000}, VarType::Long, int32_t{4}},
        {"Long negative half", Currency{-25000}, VarType::Long, int32_t{-2}},
        {"Long just above half", Currency{25001}, VarType::Long, int32_t{3}},
        {"Long beyond", Currency{21474836480000}, VarType::Long, Variant(), err::Overflow},
        {"Integer beyond", Currency{327680000}, VarType::Integer, Variant(), err::Overflow},
        {"Byte of a negative", Currency{-10000}, VarType::Byte, Variant(), err::Overflow},
        {"Byte of a small negative rounds to 0", Currency{-4000}, VarType::Byte, uint8_t{0}},
        {"LongLong of the largest", Currency{kMaxUnits}, VarType::LongLong, Variant::long_long(922337203685478)},
        {"LongLong of the smallest", Currency{kMinUnits}, VarType::LongLong,
         Variant::long_long(-922337203685478)},
        {"Double", Currency{123456}, VarType::Double, 12.3456},
        {"Single", Currency{15000}, VarType::Single, 1.5f},
        {"Boolean", Currency{1}, VarType::Boolean, true},
        {"Boolean of zero", Currency{0}, VarType::Boolean, false},
        {"Date", Currency{455005000}, VarType::Date, Date{45500.5}},
        {"Decimal exact, no trailing zeros", Currency{kMinUnits}, VarType::Decimal, dec(u"-922337203685477.5808")},
        {"text of the largest", Currency{kMaxUnits}, VarType::String, Text(u"922337203685477.5807")},
        {"text of the smallest", Currency{kMinUnits}, VarType::String, Text(u"-922337203685477.5808")},
        {"text trims zeros", Currency{-125000}, VarType::String, Text(u"-12.5")},
        {"text of a whole number", Currency{120000}, VarType::String, Text(u"12")},
        {"text of a fraction", Currency{1}, VarType::String, Text(u"0.0001")},
        {"text of zero", Currency{0}, VarType::String, Text(u"0")},
    };
    check(std::begin(cases), std::end(cases));
}

// Digits are kept up to 28 decimals and a magnitude of 79228162514264337593543950335. In the row
// ending in 33.45, one decimal fits and the tie goes to the even digit, giving 33.4. In the row
// ending in 33.55, the same tie would round up to ...50336, one past the largest magnitude, so the
// last decimal is given up and the value becomes a whole number ending in 34.
TEST(Money, DecimalIsExact) {
    // A Double enters with 15 significant digits and a Single with 7, so 0.1 becomes exactly 0.1
    // and not the nearby binary fraction that is really stored. The 64-bit integers must not take
    // that way, since they have up to 20 digits.
    const Case cases[] = {
        {"28 digits read back", Variant(dec(u"1.234567890123456789012345678")), VarType::String,
         Text(u"1.234567890123456789012345678")},
        {"largest", Variant(dec(u"79228162514264337593543950335")), VarType::String,
         Text(u"79228162514264337593543950335")},
        {"one beyond the largest", Variant(u"79228162514264337593543950336"), VarType::Decimal, Variant(),
         err::Overflow},
        {"scale kept", Variant(dec(u"1.500")), VarType::String, Text(u"1.500")},
        {"more than 29 digits round half to even", Variant(dec(u"0.00000000000000000000000000005")), VarType::String,
         Text(u"0.0000000000000000000000000000")},
        {"29 digits and a fraction round", Variant(dec(u"7922816251426433759354395033.45")), VarType::String,
         Text(u"7922816251426433759354395033.4")},
        {"a carry past the largest takes a decimal off", Variant(dec(u"7922816251426433759354395033.55")),
         VarType::String, Text(u"7922816251426433759354395034")},
        {"negative", Variant(dec(u"-0.1")), VarType::String, Text(u"-0.1")},
        {"Double takes 15 digits", Variant(0.1), VarType::Decimal, dec(u"0.1")},
        {"Double of a third", Variant(1.0 / 3), VarType::String, Text(u"0.333333333333333")},
        {"Double too large", Variant(1e29), VarType::Decimal, Variant(), err::Overflow},
        {"Double infinite", Variant(HUGE_VAL), VarType::Decimal, Variant(), err::Overflow},
        {"Single takes 7 digits", Variant(0.1f), VarType::Decimal, dec(u"0.1")},
        {"LongLong exact", Variant::long_long(INT64_MIN), VarType::Decimal, dec(u"-9223372036854775808")},
        {"ULongLong exact", Variant::ulong_long(UINT64_MAX), VarType::Decimal, dec(u"18446744073709551615")},
        {"Boolean", Variant(true), VarType::Decimal, dec(u"-1")},
        {"to Long half to even", dec(u"-2.5"), VarType::Long, int32_t{-2}},
        {"to Long beyond", dec(u"2147483647.5"), VarType::Long, Variant(), err::Overflow},
        {"to LongLong exact", dec(u"9223372036854775807.4999999"), VarType::LongLong,
         Variant::long_long(INT64_MAX)},
        {"to LongLong beyond", dec(u"9223372036854775807.5"), VarType::LongLong, Variant(), err::Overflow},
        {"to ULongLong of a small negative", dec(u"-0.5"), VarType::ULongLong, Variant::ulong_long(0)},
        {"to Double", dec(u"0.1"), VarType::Double, 0.1},
        {"to Boolean of a tiny one", dec(u"1E-28"), VarType::Boolean, true},
    };
    // The rows to narrower types also round before the range check. 9223372036854775807.4999999
    // rounds down to the largest LongLong, but with .5 the tie goes to the even neighbour ending
    // in 808, which is out of range. In the same way 2147483647.5 overflows a Long, and -0.5
    // becomes a valid unsigned 0.
    check(std::begin(cases), std::end(cases));
}

// Decimals compare by value, so 1.5 and 1.50000 are equal although their digits and scales differ,
// and a zero has no effective sign.
TEST(Money, DecimalEqualityIgnoresScaleAndSignOfZero) {
    EXPECT_EQ(dec(u"1.5"), dec(u"1.50000"));
    EXPECT_EQ(dec(u"0"), dec(u"-0.00"));
    EXPECT_NE(dec(u"1.5"), dec(u"-1.5"));
    // The scales have to be brought together first: the bare digits are 2 and 199999, which say
    // nothing about the order of the two values.
    EXPECT_LT(compare(dec(u"-2"), dec(u"-1.99999")), 0);
    // These two differ by less than a Double can show near 10, so a comparison by way of doubles
    // would call them equal.
    EXPECT_GT(compare(dec(u"10"), dec(u"9.999999999999999999999999999")), 0);
    EXPECT_EQ(Variant(dec(u"1")), Variant(dec(u"1.0")));
    // Currency{10000} is also worth 1, yet the Variants differ. Expected values in the tables must
    // therefore have the exact subtype, not merely the same worth.
    EXPECT_NE(Variant(dec(u"1")), Variant(Currency{10000}));  // another subtype
}

// Text of a Single has 7 significant digits, so the largest one reads 3.402823E+38. Widening to
// Double keeps the binary value instead, about 0.100000001490116 for 0.1f, which is why that row
// expects a cast and not the literal 0.1.
TEST(Money, SingleKeepsItsPrecision) {
    const Case cases[] = {
        {"text of a tenth", Variant(0.1f), VarType::String, Text(u"0.1")},
        {"text of the largest", Variant(std::numeric_limits<float>::max()), VarType::String,
         Text(u"3.402823E+38")},
        {"Double of a Single is the Single's value", Variant(0.1f), VarType::Double, static_cast<double>(0.1f)},
        {"from a Double beyond", Variant(1e39), VarType::Single, Variant(), err::Overflow},
        {"from a Double rounds", Variant(1.0 / 3), VarType::Single, 1.0f / 3},
        {"from text", Variant(u"-2.5E-3"), VarType::Single, -2.5e-3f},
        {"to Integer half to even", Variant(2.5f), VarType::Integer, int16_t{2}},
        {"to Long of NaN", Variant(std::numeric_limits<float>::quiet_NaN()), VarType::Long, Variant(),
         err::Overflow},
        {"to Currency of the largest", Variant(std::numeric_limits<float>::max()), VarType::Currency, Variant(),
         err::Overflow},
    };
    check(std::begin(cases), std::end(cases));
    // Negative zero equals positive zero under ==, so a table row could not show that the sign
    // survived; the sign bit is read directly.
    EXPECT_TRUE(std::signbit(coerce(Variant(-0.0f), VarType::Single).single()));
    // A NaN is unequal even to itself, so this case can't be a table row either.
    EXPECT_TRUE(std::isnan(coerce(Variant(std::nanf("")), VarType::Single).single()));
}

TEST(Money, IntegerWidths) {
    const Case cases[] = {
        {"LongLong from text, exactly", Variant(u"9223372036854775807"), VarType::LongLong,
         Variant::long_long(INT64_MAX)},
        {"LongLong from text, smallest", Variant(u"-9223372036854775808"), VarType::LongLong,
         Variant::long_long(INT64_MIN)},
        {"LongLong from text beyond", Variant(u"9223372036854775808"), VarType::LongLong, Variant(),
         err::Overflow},
        {"LongLong from the Double 2^63", Variant(0x1p63), VarType::LongLong, Variant(), err::Overflow},
        {"LongLong from the Double -2^63", Variant(-0x1p63), VarType::LongLong, Variant::long_long(INT64_MIN)},
        {"ULongLong from text", Variant(u"18446744073709551615"), VarType::ULongLong,
         Variant::ulong_long(UINT64_MAX)},
        {"ULongLong of a negative", Variant(int32_t{-1}), VarType::ULongLong, Variant(), err::Overflow},
        {"ULongLong of True", Variant(true), VarType::ULongLong, Variant(), err::Overflow},
        {"Long of a LongLong in range", Variant::long_long(-2147483648), VarType::Long, int32_t{INT32_MIN}},
        {"Long of a LongLong beyond", Variant::long_long(2147483648), VarType::Long, Variant(), err::Overflow},
        {"Double of a LongLong", Variant::long_long(INT64_MAX), VarType::Double, 0x1p63},
        {"text of a LongLong", Variant::long_long(INT64_MIN), VarType::String, Text(u"-9223372036854775808")},
        {"text of a ULongLong", Variant::ulong_long(UINT64_MAX), VarType::String, Text(u"18446744073709551615")},
        {"SByte limits", Variant(int32_t{-128}), VarType::SByte, Variant::sbyte(-128)},
        {"SByte beyond", Variant(int32_t{128}), VarType::SByte, Variant(), err::Overflow},
        {"UInteger limit", Variant(65535.4), VarType::UInteger, Variant::uinteger(65535)},
        {"UInteger beyond", Variant(65535.5), VarType::UInteger, Variant(), err::Overflow},
        {"ULong limit", Variant(u"4294967295"), VarType::ULong, Variant::ulong(UINT32_MAX)},
        {"ULong beyond", Variant::long_long(4294967296), VarType::ULong, Variant(), err::Overflow},
        {"Integer of a ULong", Variant::ulong(40000), VarType::Integer, Variant(), err::Overflow},
        {"text of an SByte", Variant::sbyte(-5), VarType::String, Text(u"-5")},
    };
    check(std::begin(cases), std::end(cases));
}

// Containers convert on the way in: whatever is stored takes the declared type of the element or
// field, under the same rounding and overflow rules as coerce.
TEST(Money, ArraysAndRecordsHoldTheNewTypes) {
    // The 1 is the lower bound, so the two elements are read at 1 and 2. The text and the Long
    // both become Currency, 12500 and 20000 units.
    Array a = Array::vector(VarType::Currency, 1, {Variant(u"1.25"), Variant(int32_t{2})});
    EXPECT_EQ(a.element_type(), VarType::Currency);
    EXPECT_EQ(a.get({1}), Variant(Currency{12500}));
    EXPECT_EQ(a.get({2}), Variant(Currency{20000}));
    Array d(VarType::Decimal, {Bound{0, 2}});
    // An element nobody has set already has the declared type and is not Empty.
    EXPECT_EQ(d.get({0}).type(), VarType::Decimal);
    // 1e30 lies above the largest Decimal, about 7.9E+28, so storing it raises the error that
    // coerce would.
    EXPECT_EQ(test::error_number([&] { d.set({1}, Variant(1e30)); }), err::Overflow);
    Array s(VarType::Single, {Bound{0, 1}});
    s.set({0}, Variant(0.5));
    // The stored Double has become a Single; as a Double it would not equal 0.5f, whose subtype
    // differs.
    EXPECT_EQ(s.get({0}), Variant(0.5f));
    auto t = declare_record(u"TMoney", {{u"cAmount", VarType::Currency}, {u"llCount", VarType::LongLong}});
    Record r(t);
    // Fields start as the zero of their declared type, before anything is set.
    EXPECT_EQ(r.get(u"cAmount"), Variant(Currency{}));
    r.set(u"llCount", Variant(u"-9223372036854775808"));
    EXPECT_EQ(r.get(u"llCount"), Variant::long_long(INT64_MIN));
}

TEST(Money, TextsInTheCFormWhateverTheLocale) {
    // Must stay in scope for the whole test. Under a comma locale the C library's printf and
    // strtod use a comma, so a conversion that relied on them would write -12,345 or stop reading
    // 12.345 at the point.
    test::DecimalCommaLocale german;
    EXPECT_EQ(to_text(Variant(Currency{-123450})), u"-12.345");
    EXPECT_EQ(to_currency(Variant(u"12.345")), Currency{123450});
    EXPECT_EQ(to_text(Variant(2.5f)), u"2.5");
    EXPECT_EQ(to_single(Variant(u"2.5")), 2.5f);
    EXPECT_EQ(to_text(Variant(dec(u"0.5"))), u"0.5");
    EXPECT_EQ(to_double(Variant(dec(u"0.5"))), 0.5);
}

TEST(Money, TypeNames) {
    // STREQ compares the characters; EQ on two C strings would compare their addresses.
    EXPECT_STREQ(type_name(Variant(Currency{}).type()), "Currency");
    EXPECT_STREQ(type_name(Variant(Decimal{}).type()), "Decimal");
    EXPECT_STREQ(type_name(Variant(0.0f).type()), "Single");
    EXPECT_STREQ(type_name(Variant::long_long(0).type()), "LongLong");
    EXPECT_STREQ(type_name(Variant::ulong_long(0).type()), "ULongLong");
    // The numbers are pinned along with the names, so moving or inserting an enumerator in a way
    // that shifts these values fails here.
    EXPECT_EQ(static_cast<int>(VarType::Currency), 6);
    EXPECT_EQ(static_cast<int>(VarType::Decimal), 14);
    EXPECT_EQ(static_cast<int>(VarType::LongLong), 20);
}

}  // namespace
