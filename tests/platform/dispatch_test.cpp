// Late-bound calls into the sample server library, as a client makes them.
#include "tallyra/dispatch.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/errors.hpp"
#include "support/temp_home.hpp"
#include "tallyra/client.hpp"
#include "tallyra/collection.hpp"

using namespace tallyra;

namespace {

class Dispatch : public ::testing::Test {
  protected:
    // Runs after the members are built, so the scoped registry is already in place when the
    // library is registered. Registration must come before creation, which looks the ProgID up.
    void SetUp() override {
        register_server(SAMPLE_SERVER_PATH);
        sample = Object::create(u"TallyraTest.Sample");
    }
    // Declared before sample, so the object is released before the registry scope ends.
    test::ScopedRegistry registry;
    Object sample;
};

TEST_F(Dispatch, NamesIgnoreLetterCaseAndIdsWork) {
    EXPECT_EQ(sample.call(u"add", int32_t{1}, int32_t{2}), Variant(int32_t{3}));
    EXPECT_EQ(sample.call(u"ADD", int32_t{1}, int32_t{2}), Variant(int32_t{3}));
    std::vector<Variant> args{Variant(int32_t{40})};
    // Id 1 is Add. With one argument the second takes its default of 2, hence 40 + 2 = 42.
    EXPECT_EQ(sample.invoke(1, InvokeKind::Method, args), Variant(int32_t{42}));
    // The enumerator member has the reserved id, which lets clients find it without knowing its
    // name.
    EXPECT_EQ(sample.id_of(u"NewEnum"), kDispIdNewEnum);
}

TEST_F(Dispatch, UnknownMembersAndWrongCountsFailCleanly) {
    // Each call is wrapped in a function so that it runs inside raised_by. Leaving out a required
    // argument is a wrong count, while passing the missing marker in its place is "not optional".
    // 40000 is too large for a 16-bit integer, which ends at 32767.
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
    } cases[] = {
        {"unknown name", [&] { sample.call(u"NoSuchMember"); }, err::NotSupported},
        {"unknown id", [&] { sample.invoke(999, InvokeKind::Method, {}); }, err::NotSupported},
        {"put on a read-only member", [&] { sample.put(u"Add", int32_t{1}); }, err::NotSupported},
        {"too many", [&] { sample.call(u"Add", int32_t{1}, int32_t{2}, int32_t{3}); },
         err::WrongArgumentCount},
        {"too few", [&] { sample.call(u"Add"); }, err::WrongArgumentCount},
        {"required marked missing", [&] { sample.call(u"Add", Variant::missing()); },
         err::ArgumentNotOptional},
        {"text that is no number", [&] { sample.call(u"Add", u"x"); }, err::TypeMismatch},
        {"out of range", [&] { sample.call(u"TakeInteger", int32_t{40000}); }, err::Overflow},
        {"null for a typed parameter", [&] { sample.call(u"TakeBoolean", Variant::null()); },
         err::InvalidUseOfNull},
        {"nothing", [&] { Object().call(u"Add"); }, err::ObjectNotSet},
    };
    for (auto& c : cases) {
        // Adds the case's name to a failure message, as all cases share the one check below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::raised_by(c.call).number(), c.number);
    }
}

// An omitted optional gets its declared default if it has one. Without a default, a typed text
// parameter becomes empty, and a Variant parameter receives the missing marker, which the member
// can tell apart from Empty.
TEST_F(Dispatch, OmittedOptionalsGetTheirDefaultOrTheMissingMarker) {
    EXPECT_EQ(sample.call(u"Add", int32_t{5}), Variant(int32_t{7}));  // default 2
    EXPECT_EQ(sample.call(u"Add", int32_t{5}, Variant::missing()), Variant(int32_t{7}));
    EXPECT_EQ(sample.call(u"Concat", u"a"), Variant(u"a|"));           // typed, no default
    EXPECT_EQ(sample.call(u"IsMissing"), Variant(true));               // Variant, no default
    EXPECT_EQ(sample.call(u"IsMissing", Variant()), Variant(false));   // Empty is a value
    EXPECT_EQ(sample.call(u"Add", u"12", 1.5), Variant(int32_t{14}));  // converted, 1.5 -> 2
}

// One table for two builds: the factor is published, or left out and always 3.
template <bool kFixed>
class Scaled : public AutoObject<Scaled<kFixed>> {
  public:
    static const Interface<Scaled>& interface() {
        // Each instantiation of the template has its own static table, so the fixed and the
        // published form exist side by side in one program.
        static const Interface<Scaled> i =
            Interface<Scaled>("_Scaled", Guid{})
                .method("Scale", 1, &Scaled::Scale,
                        {P("value"), P("factor").def(int32_t{3}).fixed_if(kFixed), P("label").opt()})
                .seal();
        return i;
    }
    // Changes its by-reference factor, which must not change the fixed value of the next call.
    Text Scale(int32_t value, int32_t& factor, Text label) {
        Text out = label + from_utf8(std::to_string(value * factor));
        // Written after the result is computed. If the fixed default were passed by reference
        // without a copy, the next call would give 2 * 100 = 200.
        factor = 100;
        return out;
    }
};

TEST(DispatchTable, AFixedParameterIsLeftOutOfTheInterfaceAndGetsItsDefault) {
    Object published(ObjectRef(make_object<Scaled<false>>()));
    Object fixed(ObjectRef(make_object<Scaled<true>>()));
    // Reads the parameter names from the published type information, which is what a client sees.
    auto names = [](const Object& o) {
        std::vector<Text> out;
        for (auto& p : o.ref()->interface_info()->members.at(0).params) out.push_back(p.name);
        return out;
    };
    EXPECT_EQ(names(published), (std::vector<Text>{u"value", u"factor", u"label"}));
    EXPECT_EQ(names(fixed), (std::vector<Text>{u"value", u"label"}));
    // Here the second argument is the factor: 2 * 5 = 10, with the label in front.
    EXPECT_EQ(published.call(u"Scale", int32_t{2}, int32_t{5}, u"x"), Variant(u"x10"));
    EXPECT_EQ(published.call(u"Scale", int32_t{2}), Variant(u"6"));
    // With the factor left out, the second argument is the label, and 2 * 3 = 6. The second round
    // would show "x200" if the member's change to the factor had stuck.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(fixed.call(u"Scale", int32_t{2}, u"x"), Variant(u"x6"));
    EXPECT_EQ(fixed.call(u"Scale", int32_t{2}), Variant(u"6"));
    // Three arguments are one too many for the fixed form, which publishes only value and label.
    EXPECT_EQ(test::error_number([&] { fixed.call(u"Scale", int32_t{2}, int32_t{5}, u"x"); }),
              err::WrongArgumentCount);
}

TEST(DispatchTable, AFixedParameterWithoutADefaultIsRefused) {
    struct NoDefault : AutoObject<NoDefault> {
        void Take(int32_t) {}
    };
    // The error comes while the table is being built, so a fixed parameter that has no value to
    // pass never reaches a call.
    EXPECT_EQ(test::error_number([] {
                  Interface<NoDefault>("_NoDefault", Guid{})
                      .method("Take", 1, &NoDefault::Take, {P("n").fixed_if(true)});
              }),
              err::InvalidCall);
}

TEST_F(Dispatch, ByReferenceArgumentsComeBack) {
    // invoke writes by-reference results back into this vector. The two values have different
    // types, so the swap must carry the type along with the value.
    std::vector<Variant> args{Variant(u"left"), Variant(int32_t{7})};
    sample.invoke(u"Swap", InvokeKind::Method, args);
    EXPECT_EQ(args[0], Variant(int32_t{7}));
    EXPECT_EQ(args[1], Variant(u"left"));

    std::vector<Variant> n{Variant(int32_t{21})};
    sample.invoke(u"Twice", InvokeKind::Method, n);
    EXPECT_EQ(n[0], Variant(int32_t{42}));
    // A by-reference argument of another type is converted in and written back as the parameter's type.
    std::vector<Variant> text{Variant(u"5")};
    sample.invoke(u"Twice", InvokeKind::Method, text);
    EXPECT_EQ(text[0], Variant(int32_t{10}));
    // A by-reference argument the member leaves alone comes back exactly as the caller passed it.
    struct Unchanged {
        // Doubling zero gives zero, so Twice does not change its argument here. The caller must
        // then get the text "0" or the 16-bit 0 back and not a Long.
        const char16_t* member;
        Variant given;
    } unchanged[] = {{u"Measure", Variant(int32_t{12345})},
                     {u"Measure", Variant(2.5)},
                     {u"Twice", Variant(u"0")},
                     {u"Twice", Variant(int16_t{0})}};
    for (auto& c : unchanged) {
        std::vector<Variant> args{c.given};
        sample.invoke(c.member, InvokeKind::Method, args);
        EXPECT_EQ(args[0], c.given) << to_utf8(c.member);
        // The type is checked as well as the value, because a silent conversion to the parameter's
        // type would also count as a change.
        EXPECT_EQ(args[0].type(), c.given.type()) << to_utf8(c.member);
    }
    // A by-value argument is never changed.
    std::vector<Variant> a{Variant(u"1")};
    // Add works on a converted copy, so the caller's text "1" stays a text.
    sample.invoke(u"Add", InvokeKind::Method, a);
    EXPECT_EQ(a[0], Variant(u"1"));
}

// Members that take a Long or a Date take the amount types as the run time converts them, and
// refuse what does not fit rather than cut it.
TEST_F(Dispatch, AmountsReachTypedParametersConverted) {
    // Currency is stored in ten-thousandths: 25000 is 2.5 and 35000 is 3.5. Halves round to the
    // even neighbour, giving 2 and 4.
    EXPECT_EQ(sample.call(u"Add", Currency{25000}, Currency{35000}), Variant(int32_t{6}));  // 2 + 4
    // 2.5 rounds to 2, so the sum is -5 + 2 = -3.
    EXPECT_EQ(sample.call(u"Add", Variant::long_long(-5), Variant(2.5f)), Variant(int32_t{-3}));
    // 1.5 rounds to 2, so the sum is 2 + 1 = 3.
    EXPECT_EQ(sample.call(u"Add", to_decimal(Variant(u"1.5")), Variant::ulong(1)), Variant(int32_t{3}));
    // 455005000 ten-thousandths is 45500.5, that is day 45500 at noon.
    EXPECT_EQ(sample.call(u"Stamp", Currency{455005000}), Variant(Date{45500.5}));
    // A Long ends at 2147483647. 1 << 31 is one more than that, and the Currency case is
    // 2147483647.5, which goes over the end only once it is rounded. NaN has no whole-number value
    // and is reported as an overflow too.
    const struct {
        const char* what;
        Variant given;
        int error;
    } refused[] = {
        {"LongLong beyond a Long", Variant::long_long(int64_t{1} << 31), err::Overflow},
        {"Currency beyond a Long", Variant(Currency{21474836475000}), err::Overflow},
        {"Decimal beyond a Long", Variant(to_decimal(Variant(u"1E+20"))), err::Overflow},
        {"Single NaN", Variant(std::numeric_limits<float>::quiet_NaN()), err::Overflow},
        {"ULongLong beyond", Variant::ulong_long(UINT64_MAX), err::Overflow},
    };
    for (const auto& c : refused)
        EXPECT_EQ(test::error_number([&] { sample.call(u"Add", c.given, int32_t{0}); }), c.error) << c.what;
    // The largest Currency is about 922 trillion days, far outside the range of a Date.
    EXPECT_EQ(test::error_number([&] { sample.call(u"Stamp", Currency{INT64_MAX}); }), err::Overflow);
    // By reference: converted in, and written back as the parameter's type once the member changed it.
    std::vector<Variant> n{Variant(Currency{210000})};
    sample.invoke(u"Twice", InvokeKind::Method, n);
    EXPECT_EQ(n[0], Variant(int32_t{42}));
}

TEST_F(Dispatch, PropertiesShareAnIdForGetAndPut) {
    EXPECT_EQ(sample.get(u"Name"), Variant(u"sample"));
    sample.put(u"Name", u"renamed");
    EXPECT_EQ(sample.get(u"name"), Variant(u"renamed"));
    // The property is a text, so the number 12 is read back as "12".
    sample.put(u"Name", int32_t{12});  // converted to the property's type
    EXPECT_EQ(sample.get(u"Name"), Variant(u"12"));
}

TEST_F(Dispatch, DefaultMemberAndEnumerator) {
    std::vector<Variant> idx{Variant(int32_t{4})};
    // Calling the reserved value id reaches the default member, here with an index: 4 gives 40.
    EXPECT_EQ(sample.invoke(kDispIdValue, InvokeKind::PropertyGet, idx), Variant(int32_t{40}));
    // Collects everything the object's enumerator yields into a vector, which counts from 0, so
    // the third element is at index 2.
    auto items = sample.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2], Variant(int32_t{3}));

    Object e(sample.get(u"NewEnum"));
    // Skipping two of three elements leaves the enumerator in front of the third.
    EXPECT_EQ(e.call(u"Skip", int32_t{2}), Variant(true));
    Object clone(e.call(u"Clone"));
    // Next hands its element back through a by-reference argument, so the vector needs one empty
    // slot for it. The return value only says whether there was an element.
    std::vector<Variant> slot(1);
    EXPECT_EQ(clone.invoke(u"Next", InvokeKind::Method, slot), Variant(true));
    // The clone starts where the original stood, so it delivers the third element and is then at
    // its end.
    EXPECT_EQ(slot[0], Variant(int32_t{3}));
    EXPECT_EQ(clone.invoke(u"Next", InvokeKind::Method, slot), Variant(false));
    // The clone's steps did not move the original, which still has one element left. Skipping five
    // runs past the end and answers False.
    EXPECT_EQ(e.call(u"Skip", int32_t{5}), Variant(false));
}

TEST_F(Dispatch, ErrorsRoundTripThroughTheBoundary) {
    AutomationError e = test::raised_by([&] { sample.call(u"Fail", int32_t{1002}, u"报表名重复！"); });
    EXPECT_EQ(e.number(), 1002);
    EXPECT_EQ(e.source(), u"Sample.Fail");
    EXPECT_EQ(e.description(), u"报表名重复！");
    // 1002 is 0x3EA, and 0x800A0000 + 0x3EA = 0x800A03EA. The cast is needed because the literal
    // is unsigned while HResult is signed.
    EXPECT_EQ(e.hresult(), static_cast<HResult>(0x800A03EAu));

    // A number that is already a failure code leaves unchanged.
    e = test::raised_by([&] { sample.call(u"Fail", int32_t{-2147205111}, u"disabled"); });
    EXPECT_EQ(e.number(), -2147205111);
    EXPECT_EQ(e.hresult(), -2147205111);

    // At the raw interface the failure code is 0x800A0000 + n with the error information beside it.
    std::vector<Variant> args{Variant(int32_t{1005})};
    ErrorInfo info;
    // The raw call returns a code and fills info instead of throwing. The result pointer may be
    // null when the caller wants no result. 1005 is 0x3ED, hence 0x800A03ED below.
    HResult hr = sample.ref()->invoke(sample.id_of(u"Fail"), InvokeKind::Method, args, nullptr, &info);
    EXPECT_EQ(hr, static_cast<HResult>(0x800A03EDu));
    EXPECT_EQ(info.number, 1005);

    // Anything else thrown inside a member becomes an error, never a crash.
    e = test::raised_by([&] { sample.call(u"Crash"); });
    // The text of the foreign exception is kept in the description, so its cause is not lost
    // behind the general number.
    EXPECT_EQ(e.number(), err::Internal);
    EXPECT_NE(to_utf8(e.description()).find("boom"), std::string::npos);
}

TEST_F(Dispatch, ResultsOfEveryKind) {
    Variant bytes = sample.call(u"Bytes", int32_t{3});
    ASSERT_TRUE(bytes.is_array());
    EXPECT_EQ(bytes.array().element_type(), VarType::Byte);
    // Three bytes were asked for, and they count up from 0.
    EXPECT_EQ(bytes.array().bytes(), (std::vector<uint8_t>{0, 1, 2}));
    // A member may return an object of another class, which then takes late-bound calls like any
    // other.
    Object hidden(sample.call(u"MakeHidden"));
    EXPECT_EQ(hidden.get(u"Tag"), Variant(u"hidden"));
    // The ISO date text is converted to a Date before the member sees it, so the result equals the
    // date built from numbers.
    EXPECT_EQ(sample.call(u"Stamp", u"2024-05-06"), Variant(make_date(2024, 5, 6)));
}

TEST_F(Dispatch, TypeInformationDescribesTheTable) {
    const InterfaceInfo* info = sample.interface_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, u"_Sample");
    // The lookup takes the kind as well as the id, because the get and put of a property share one
    // id.
    const MemberInfo* add = info->find(1, InvokeKind::Method);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->params.size(), 2u);
    EXPECT_EQ(add->params[0].type, VarType::Long);
    EXPECT_TRUE(add->params[1].optional);
    // The published default is the same 2 that calls with an omitted second argument receive.
    EXPECT_EQ(add->params[1].default_value, Variant(int32_t{2}));
    EXPECT_EQ(add->result, VarType::Long);
    // Id 4 is Swap, which gives its results only through its by-reference parameters and therefore
    // has no result of its own.
    const MemberInfo* swap = info->find(4, InvokeKind::Method);
    EXPECT_TRUE(swap->params[0].by_ref);
    EXPECT_FALSE(swap->has_result);
    // For a member that returns an object, the type information also names the object's class.
    EXPECT_EQ(info->find(12, InvokeKind::Method)->result_class, u"Hidden");
}

}  // namespace
