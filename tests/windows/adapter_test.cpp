// The Windows adapter's value conversions, driven through IDispatch::Invoke as a compiled client
// calls a server: every automation type a client can pass reaches the member with its value
// (fractions never rounded), by value and by reference, and a by-reference value the member
// changes goes back into the caller's variable with the caller's type. Cross-built and run under
// Wine in both bitnesses by scripts/test-windows.sh.
#include <gtest/gtest.h>

// clang-format off
#include "tallyra/server.hpp"
// clang-format on

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>
// The system headers' "interface" names a keyword of theirs; here it is a class's member.
#undef interface

#include <cstring>
#include <functional>

using namespace tallyra;

namespace {

// Kept outside the object because the tests hold only an IDispatch pointer and can't read a field
// of Probe. It outlives each test's object, so a test must overwrite it before a call whose effect
// it wants to see.
Variant g_seen;  // what the last Take received

// Members that record what arrived, convert it to their own parameter types, or change a
// by-reference argument.
class Probe : public AutoObject<Probe> {
  public:
    static const Interface<Probe>& interface() {
        static const Interface<Probe> i =
            Interface<Probe>("_Probe", Guid::parse("{5E0B7A31-0C4D-4E8F-9A1B-2C3D4E5F6A71}"))
                .method("Take", 1, &Probe::Take, {P("v")})
                .method("TakeDouble", 2, &Probe::TakeDouble, {P("d")})
                .method("TakeLong", 3, &Probe::TakeLong, {P("n")})
                .method("Change", 4, &Probe::Change, {P("v")})
                .method("Give", 5, &Probe::Give, {P("kind")})
                .method("Echo", 6, &Probe::Echo, {P("v")})
                .seal();
        return i;
    }
    void Take(const Variant& v) { g_seen = v; }
    Variant Echo(const Variant& v) { return v; }
    double TakeDouble(double d) { return d; }
    int32_t TakeLong(int32_t n) { return n; }
    // A number is doubled, a text repeated, an array replaced by its element count.
    void Change(Variant& v) {
        if (v.is_text())
            v = Variant(v.text() + v.text());
        else if (v.is_array())
            v = Variant(v.array().ubound() - v.array().lbound() + 1);
        else
            v = Variant(to_double(v) * 2);
    }
    Variant Give(int32_t kind) {
        switch (kind) {
            case 1:
                return Variant(Array::of_bytes({1, 2, 250}));
            case 2:
                return Variant(Date{46000.75});
            default:
                return Variant(u"\u6708\u5831 \U0001F600");
        }
    }
};

// Differs from the interface's id only in the last byte (70 against 71). The two must stay
// distinct, as one names the class and the other its interface.
const Guid kProbeClsid = Guid::parse("{5E0B7A31-0C4D-4E8F-9A1B-2C3D4E5F6A70}");

// One module serves all the tests. The lambda fills it in on the first call, so the class is
// already added when SetUp asks for its factory.
ServerModule& module() {
    static ServerModule m = [] {
        TypeLibInfo lib;
        lib.name = u"TallyraAdapterTest";
        lib.libid = Guid::parse("{5E0B7A31-0C4D-4E8F-9A1B-2C3D4E5F6A00}");
        lib.major = 1;
        lib.lcid = 0x409;
        ServerModule s(std::move(lib));
        s.add<Probe>("Probe", kProbeClsid, true);
        return s;
    }();
    return m;
}

// Gives each test its own COM initialization and its own Probe, held only through IDispatch.
class Adapter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IClassFactory* factory = nullptr;
        GUID clsid;
        static_assert(sizeof(clsid) == sizeof(kProbeClsid));
        // The library's Guid and the system's GUID are separate types, so the bytes are copied
        // across. The assertion above checks only that the sizes agree; the copy also relies on
        // the same field layout.
        std::memcpy(&clsid, &kProbeClsid, sizeof clsid);
        // The factory is asked of the module directly, not through CoCreateInstance, so the test
        // needs no registry entry for the class.
        ASSERT_EQ(
            com::get_class_object(module(), &clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            0);
        ASSERT_TRUE(
            SUCCEEDED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&probe))));
        // The new object holds its own reference, so the factory can go at once.
        factory->Release();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when probe may still be
        // null. The release has to come before CoUninitialize, since an object must not be used
        // once its apartment is closed.
        if (probe) probe->Release();
        CoUninitialize();
    }
    // Calls member with one argument as a compiled client does; answers the result.
    VARIANT call(const wchar_t* member, VARIANT arg, HRESULT* hr_out = nullptr) {
        DISPID id;
        LPOLESTR name = const_cast<LPOLESTR>(member);
        EXPECT_TRUE(SUCCEEDED(probe->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)));
        // One positional argument and no named ones. arg is a shallow copy of the caller's
        // VARIANT: a by-reference argument still points at the caller's variable, and a string or
        // array still belongs to the caller, so nothing here clears it.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        // Zeroed so that the three strings are null when the call reports no error; SysFreeString
        // accepts null.
        EXCEPINFO error{};
        HRESULT hr = probe->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                   &error, nullptr);
        // A caller that passes hr_out expects a possible failure and checks the code itself;
        // otherwise a failed call fails the test here. The result belongs to the caller, who must
        // clear it if it holds a string or an array.
        if (hr_out)
            *hr_out = hr;
        else
            EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        SysFreeString(error.bstrSource);
        SysFreeString(error.bstrDescription);
        SysFreeString(error.bstrHelpFile);
        return result;
    }
    IDispatch* probe = nullptr;
};

// Builds a VARIANT of type vt whose value is filled in by set. The tag is written before set runs,
// so a setter that stores a whole DECIMAL also overwrites the tag.
VARIANT of(VARTYPE vt, const std::function<void(VARIANT&)>& set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
}

DECIMAL decimal_of(double d) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_R8;
    in.dblVal = d;
    VariantChangeType(&out, &in, 0, VT_DECIMAL);
    // A DECIMAL covers the start of a VARIANT, and its reserved first word is the type tag. The
    // value returned therefore carries VT_DECIMAL with it, and storing it in another variant's
    // decVal leaves that variant tagged VT_DECIMAL.
    return out.decVal;
}

// -1.234567890123456789012345678: 28 digits, 27 of them decimals.
constexpr uint64_t kDigits28Lo = 0x6D797A91BE38F34EULL;  // low 64 bits of 1234567890123456789012345678
constexpr uint32_t kDigits28Hi = 0x3FD35EBu;
const DECIMAL kDigits28 = [] {
    DECIMAL d{};
    d.Lo64 = kDigits28Lo;
    d.Hi32 = kDigits28Hi;
    d.scale = 27;
    d.sign = DECIMAL_NEG;
    return d;
}();
const char16_t* const kDigits28Text = u"-1.234567890123456789012345678";

VARIANT decimal_variant(const DECIMAL& d) {
    VARIANT v;
    VariantInit(&v);
    v.decVal = d;
    v.vt = VT_DECIMAL;
    return v;
}

// A one-dimensional array of vt from 0 holding the given elements, each given as a VARIANT.
SAFEARRAY* vector_of(VARTYPE vt, std::initializer_list<VARIANT> elements) {
    SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(elements.size()));
    LONG i = 0;
    for (const VARIANT& e : elements) {
        VARIANT typed;
        VariantInit(&typed);
        VariantChangeType(&typed, const_cast<VARIANT*>(&e), 0, vt);
        SafeArrayPutElement(sa, &i, vt == VT_DECIMAL ? static_cast<void*>(&typed.decVal) : &typed.lVal);
        ++i;
    }
    return sa;
}

// Element i of a one-dimensional array of numbers, as a VARIANT of the array's element type.
VARIANT element_at(SAFEARRAY* sa, LONG i) {
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(sa, &vt);
    VARIANT v;
    VariantInit(&v);
    if (vt == VT_DECIMAL) {
        SafeArrayGetElement(sa, &i, &v.decVal);
    } else {
        SafeArrayGetElement(sa, &i, &v.lVal);
    }
    v.vt = vt;
    return v;
}

// The type a value of vt comes back as: the machine-sized integers as their fixed widths.
VARTYPE own_type(VARTYPE vt) {
    if (vt == VT_INT) return VT_I4;
    if (vt == VT_UINT) return VT_UI4;
    return vt;
}

// The same value of one type, bit for bit (a Decimal's scale and sign too).
bool same_value(const VARIANT& a, const VARIANT& b) {
    VARTYPE vt = own_type(a.vt);
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BSTR:
            return std::wstring(a.bstrVal) == std::wstring(b.bstrVal);
        case VT_DECIMAL:
            return a.decVal.Lo64 == b.decVal.Lo64 && a.decVal.Hi32 == b.decVal.Hi32 &&
                   a.decVal.scale == b.decVal.scale && a.decVal.sign == b.decVal.sign;
        case VT_I1:
        case VT_UI1:
            return a.bVal == b.bVal;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return a.uiVal == b.uiVal;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_I8:
        case VT_UI8:
            return a.ullVal == b.ullVal;
        default:
            return a.ulVal == b.ulVal;
    }
}

// value may own a string or an array. Copying a Case copies only the pointer, so whoever runs the
// case clears it exactly once, after its last use.
struct Case {
    const char* what;
    VARIANT value;
    Variant expected;
};

std::vector<Case> every_type() {
    SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        LONG n = (i + 1) * 10;
        SafeArrayPutElement(longs, &i, &n);
    }
    Array expected_longs = Array::vector(VarType::Long, 0, 2);
    for (int32_t i = 0; i < 3; ++i) expected_longs.set({i}, Variant((i + 1) * 10));
    VARIANT cy1 = of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 15000; });
    VARIANT cy2 = of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = INT64_MIN; });
    VARIANT dec28 = decimal_variant(kDigits28);
    VARIANT r4 = of(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; });
    return {
        {"VT_EMPTY", of(VT_EMPTY, [](VARIANT&) {}), Variant()},
        {"VT_NULL", of(VT_NULL, [](VARIANT&) {}), Variant::null()},
        {"VT_I1", of(VT_I1, [](VARIANT& v) { v.cVal = -5; }), Variant::sbyte(-5)},
        {"VT_UI1", of(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), Variant(uint8_t{200})},
        {"VT_I2", of(VT_I2, [](VARIANT& v) { v.iVal = -300; }), Variant(int16_t{-300})},
        {"VT_UI2", of(VT_UI2, [](VARIANT& v) { v.uiVal = 60000; }), Variant::uinteger(60000)},
        {"VT_I4", of(VT_I4, [](VARIANT& v) { v.lVal = -70000; }), Variant(int32_t{-70000})},
        {"VT_UI4", of(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), Variant::ulong(4000000000u)},
        {"VT_INT", of(VT_INT, [](VARIANT& v) { v.intVal = 7; }), Variant(int32_t{7})},
        {"VT_UINT", of(VT_UINT, [](VARIANT& v) { v.uintVal = 8; }), Variant::ulong(8)},
        {"VT_I8", of(VT_I8, [](VARIANT& v) { v.llVal = INT64_MIN; }), Variant::long_long(INT64_MIN)},
        {"VT_UI8", of(VT_UI8, [](VARIANT& v) { v.ullVal = UINT64_MAX; }), Variant::ulong_long(UINT64_MAX)},
        {"VT_R4", of(VT_R4, [](VARIANT& v) { v.fltVal = 1.75f; }), Variant(1.75f)},
        {"VT_R8", of(VT_R8, [](VARIANT& v) { v.dblVal = -0.1; }), Variant(-0.1)},
        {"VT_CY", of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 123456; }), Variant(Currency{123456})},
        {"VT_CY largest", of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = INT64_MAX; }), Variant(Currency{INT64_MAX})},
        {"VT_DECIMAL", of(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal_of(2.5); }),
         Variant(to_decimal(Variant(u"2.5")))},
        {"VT_DECIMAL of 28 digits", decimal_variant(kDigits28), Variant(to_decimal(Variant(kDigits28Text)))},
        {"VT_DATE", of(VT_DATE, [](VARIANT& v) { v.date = 46000.25; }), Variant(Date{46000.25})},
        {"VT_BSTR", of(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L"h\u00e9llo \u6708"); }),
         Variant(u"h\u00e9llo \u6708")},
        {"VT_BOOL", of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), Variant(true)},
        {"VT_ARRAY|VT_I4", of(VT_ARRAY | VT_I4, [&](VARIANT& v) { v.parray = longs; }),
         Variant(expected_longs)},
        {"VT_ARRAY|VT_CY", of(VT_ARRAY | VT_CY, [&](VARIANT& v) { v.parray = vector_of(VT_CY, {cy1, cy2}); }),
         Variant(Array::vector(VarType::Currency, 0, {Variant(Currency{15000}), Variant(Currency{INT64_MIN})}))},
        {"VT_ARRAY|VT_DECIMAL",
         of(VT_ARRAY | VT_DECIMAL, [&](VARIANT& v) { v.parray = vector_of(VT_DECIMAL, {dec28}); }),
         Variant(Array::vector(VarType::Decimal, 0, {Variant(to_decimal(Variant(kDigits28Text)))}))},
        {"VT_ARRAY|VT_R4", of(VT_ARRAY | VT_R4, [&](VARIANT& v) { v.parray = vector_of(VT_R4, {r4}); }),
         Variant(Array::vector(VarType::Single, 0, {Variant(0.1f)}))},
    };
}

TEST_F(Adapter, EveryTypeReachesTheMemberWithItsValueByValueAndByReference) {
    for (Case& c : every_type()) {
        // A marker no case expects. Without it, a call that never reached Take could pass on the
        // value left by the one before, above all in the by-reference pass, which expects the same
        // value again.
        g_seen = Variant(u"untouched");
        VARIANT r = call(L"Take", c.value);
        VariantClear(&r);
        EXPECT_EQ(g_seen, c.expected) << c.what << " by value";
        // The same value in the caller's variable, passed by reference.
        VARIANT ref;
        VariantInit(&ref);
        // Empty and Null have no data to point at, so VT_BYREF can't be combined with them. They
        // travel as a reference to the whole VARIANT instead.
        if (c.value.vt == VT_EMPTY || c.value.vt == VT_NULL) {
            ref.vt = VT_BYREF | VT_VARIANT;
            ref.pvarVal = &c.value;
        } else {
            ref.vt = static_cast<VARTYPE>(VT_BYREF | c.value.vt);
            // A DECIMAL starts at the beginning of the VARIANT, while the other values share one
            // address after the tag, so the address of lVal serves them all. For a string or an
            // array, that is the address of the slot holding the pointer.
            ref.byref = c.value.vt == VT_DECIMAL ? static_cast<void*>(&c.value.decVal) : &c.value.lVal;
        }
        g_seen = Variant(u"untouched");
        r = call(L"Take", ref);
        VariantClear(&r);
        EXPECT_EQ(g_seen, c.expected) << c.what << " by reference";
        // Only now, after both passes, are the string and the array freed. ref merely borrowed
        // their address and needs no clearing.
        VariantClear(&c.value);
    }
}

// What a member hands back as it was given reaches the client in the client's own type: a VBScript
// client's CCur and CSng values come back as Currency and Single, arrays with their element type.
TEST_F(Adapter, EveryTypeComesBackAsItsOwnType) {
    for (Case& c : every_type()) {
        VARIANT r = call(L"Echo", c.value);
        VARTYPE want = own_type(c.value.vt);
        EXPECT_EQ(r.vt, want) << c.what;
        if (r.vt & VT_ARRAY) {
            VARTYPE element = VT_EMPTY;
            SafeArrayGetVartype(r.parray, &element);
            EXPECT_EQ(element, want & ~VT_ARRAY) << c.what;
            LONG upper = -1;
            SafeArrayGetUBound(r.parray, 1, &upper);
            for (LONG i = 0; i <= upper; ++i) {
                EXPECT_TRUE(same_value(element_at(r.parray, i), element_at(c.value.parray, i))) << c.what;
            }
        } else {
            EXPECT_TRUE(same_value(r, c.value)) << c.what;
        }
        VariantClear(&r);
        VariantClear(&c.value);
    }
}

TEST_F(Adapter, FractionsReachANumberParameterUnrounded) {
    // The results are compared exactly, not within a tolerance. 2.75 and -7.125 have exact binary
    // forms, and 1.5001 is the double nearest to 15001 / 10000.
    struct {
        const char* what;
        VARIANT value;
        double expected;
    } cases[] = {
        {"VT_R4", of(VT_R4, [](VARIANT& v) { v.fltVal = 2.75f; }), 2.75},
        {"VT_CY", of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 15001; }), 1.5001},
        {"VT_DECIMAL", of(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal_of(-7.125); }), -7.125},
        {"VT_I8", of(VT_I8, [](VARIANT& v) { v.llVal = 3; }), 3.0},
    };
    for (auto& c : cases) {
        VARIANT r = call(L"TakeDouble", c.value);
        EXPECT_EQ(r.vt, VT_R8) << c.what;
        EXPECT_EQ(r.dblVal, c.expected) << c.what;
        VariantClear(&r);
    }
    // A whole-number parameter rounds halves to even, as the automation run time does.
    VARIANT half = of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 25000; });
    // Currency 25000 is 2.5: rounding halves up would give 3, rounding to even gives 2.
    VARIANT r = call(L"TakeLong", half);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 2);
}

TEST_F(Adapter, AChangedByReferenceValueGoesBackWithTheCallersType) {
    // Each start value still fits its own type once Change has doubled it: the byte 100 becomes
    // 200, below the limit of 255. The 64-bit value goes from 2^33 to 2^34, so a write-back cut to
    // 32 bits would show.
    float f = 1.25f;
    CY cy;
    cy.int64 = 12345;  // 1.2345
    short i2 = 21;
    BYTE b = 100;
    double date = 45000.5;
    DECIMAL dec = decimal_of(0.75);
    // Passed by the address of this variable, so the call may put a different string in it. It is
    // read only after the call, and the test frees whatever it holds at the end.
    BSTR text = SysAllocString(L"ab");
    LONGLONG i8 = 1LL << 33;
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I4;
    inner.lVal = 5;
    struct {
        const char* what;
        VARTYPE vt;
        void* where;
    } cases[] = {
        {"VT_R4", VT_R4, &f},        {"VT_CY", VT_CY, &cy},       {"VT_I2", VT_I2, &i2},
        {"VT_UI1", VT_UI1, &b},      {"VT_DATE", VT_DATE, &date}, {"VT_DECIMAL", VT_DECIMAL, &dec},
        {"VT_BSTR", VT_BSTR, &text}, {"VT_I8", VT_I8, &i8},       {"VT_VARIANT", VT_VARIANT, &inner},
    };
    for (auto& c : cases) {
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = static_cast<VARTYPE>(VT_BYREF | c.vt);
        ref.byref = c.where;
        VARIANT r = call(L"Change", ref);
        VariantClear(&r);
        // The write-back goes through the pointer into the caller's variable; the argument itself
        // must remain a reference of the same type.
        EXPECT_EQ(ref.vt, VT_BYREF | c.vt) << c.what;
    }
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(cy.int64, 24690);
    EXPECT_EQ(i2, 42);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(date, 90001.0);
    VARIANT d;
    VariantInit(&d);
    // The tag has to be set after this copy, because the copy overwrites it.
    d.decVal = dec;  // over the whole variant, its type tag included
    d.vt = VT_DECIMAL;
    ASSERT_TRUE(SUCCEEDED(VariantChangeType(&d, &d, 0, VT_R8)));
    EXPECT_EQ(d.dblVal, 1.5);
    EXPECT_EQ(std::wstring(text), L"abab");
    EXPECT_EQ(i8, 1LL << 34);
    // A Variant variable takes the new value's own type.
    EXPECT_EQ(inner.vt, VT_R8);
    EXPECT_EQ(inner.dblVal, 10.0);
    SysFreeString(text);

    // A value that does not fit the caller's type is refused, and the variable keeps its value.
    BYTE small = 200;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_UI1;
    ref.pbVal = &small;
    HRESULT hr = S_OK;
    // Doubling 200 gives 400, beyond a byte's 255. Passing &hr keeps call() from treating the
    // expected failure as an error of the test.
    VARIANT r = call(L"Change", ref, &hr);
    VariantClear(&r);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(small, 200);
}

TEST_F(Adapter, ResultsReachTheClientAsItsOwnTypes) {
    VARIANT kind = of(VT_I4, [](VARIANT& v) { v.lVal = 1; });
    VARIANT bytes = call(L"Give", kind);
    // A fatal check, since the lines below would read parray from a VARIANT that holds something
    // else.
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    BYTE* data = nullptr;
    ASSERT_TRUE(SUCCEEDED(SafeArrayAccessData(bytes.parray, reinterpret_cast<void**>(&data))));
    EXPECT_EQ(data[2], 250);
    // The array stays locked until this call, and a locked array can't be destroyed, so it must
    // come before VariantClear.
    SafeArrayUnaccessData(bytes.parray);
    VariantClear(&bytes);
    // The same argument is reused with a new number; a VT_I4 owns nothing, so it needs no clearing
    // in between.
    kind.lVal = 2;
    VARIANT date = call(L"Give", kind);
    EXPECT_EQ(date.vt, VT_DATE);
    EXPECT_EQ(date.date, 46000.75);
    kind.lVal = 3;
    VARIANT text = call(L"Give", kind);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(text.bstrVal), L"\u6708\u5831 \U0001F600");
    VariantClear(&text);
}

// An array's elements are read at the array's own element size: a pointer's 4 bytes in a 32-bit
// process. The array's data here ends where the readable memory ends, so that a read past its last
// element faults.
TEST_F(Adapter, ArrayElementsAreReadAtTheirOwnSizeNeverPastTheEnd) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    auto* memory =
        static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(memory + page, page, PAGE_NOACCESS, &old));
    const wchar_t* texts[] = {L"one", L"two", L"\u6708"};
    BSTR* elements = reinterpret_cast<BSTR*>(memory + page - 3 * sizeof(BSTR));
    for (int i = 0; i < 3; ++i) elements[i] = SysAllocString(texts[i]);
    SAFEARRAY* sa = nullptr;
    ASSERT_TRUE(SUCCEEDED(SafeArrayAllocDescriptorEx(VT_BSTR, 1, &sa)));
    sa->cbElements = sizeof(BSTR);
    sa->fFeatures |= FADF_STATIC | FADF_BSTR;
    sa->rgsabound[0].cElements = 3;
    sa->rgsabound[0].lLbound = 0;
    sa->pvData = elements;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_ARRAY | VT_BSTR;
    arg.parray = sa;
    g_seen = Variant();
    VARIANT r = call(L"Take", arg);
    VariantClear(&r);
    ASSERT_TRUE(g_seen.is_array());
    EXPECT_EQ(g_seen.array().get({2}), Variant(u"\u6708"));
    EXPECT_EQ(g_seen.array().get({0}), Variant(u"one"));
    for (int i = 0; i < 3; ++i) SysFreeString(elements[i]);
    SafeArrayDestroyDescriptor(sa);
    VirtualFree(memory, 0, MEM_RELEASE);
}

// A by-reference array that its owner has locked, or that is fixed, is not replaced under it:
// error 10, the array as it was.
TEST_F(Adapter, ALockedOrFixedArrayIsNotReplacedUnderItsOwner) {
    for (bool lock : {true, false}) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        ASSERT_NE(sa, nullptr);
        if (lock)
            ASSERT_TRUE(SUCCEEDED(SafeArrayLock(sa)));
        else
            sa->fFeatures |= FADF_FIXEDSIZE;
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        ref.pparray = &sa;
        SAFEARRAY* before = sa;
        HRESULT hr = S_OK;
        VARIANT r = call(L"Change", ref, &hr);
        VariantClear(&r);
        EXPECT_EQ(hr, DISP_E_EXCEPTION) << (lock ? "locked" : "fixed");
        EXPECT_EQ(sa, before);
        EXPECT_EQ(SafeArrayGetDim(sa), 1u);
        if (lock)
            SafeArrayUnlock(sa);
        else
            sa->fFeatures &= static_cast<USHORT>(~FADF_FIXEDSIZE);
        EXPECT_TRUE(SUCCEEDED(SafeArrayDestroy(sa)));
    }
}

}  // namespace
