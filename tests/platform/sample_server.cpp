// A small server library for the run time's tests: registered and created like any other.
#include <stdexcept>

#include "tallyra/client.hpp"
#include "tallyra/collection.hpp"
#include "tallyra/server.hpp"

using namespace tallyra;

namespace {

const Guid kSampleClsid = Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E11}");
const Guid kHiddenClsid = Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E12}");

// Clients get one of these through Sample's MakeHidden; the class itself is registered below with
// a different flag from the other two.
class Hidden : public AutoObject<Hidden> {
  public:
    // The table is built on the first call and shared by all objects of the class. It ties each
    // name and id to a member function, and seal closes the chain.
    static const Interface<Hidden>& interface() {
        static const Interface<Hidden> i =
            Interface<Hidden>("_Hidden", Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E22}"))
                .get("Tag", 1, &Hidden::Tag)
                .seal();
        return i;
    }
    Text Tag() { return u"hidden"; }
};

// An object that offers no type information, as objects of some servers do: clients reach its
// members by name only.
class Untyped : public AutoObject<Untyped> {
  public:
    static const Interface<Untyped>& interface() {
        static const Interface<Untyped> i =
            Interface<Untyped>("_Untyped", Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E23}"))
                .get("Name", 1, &Untyped::GetName)
                .put("Name", 1, &Untyped::PutName, {P("sName")})
                .method("Add", 2, &Untyped::Add, {P("a"), P("b")})
                .seal();
        return i;
    }
    // Returning null is what withholds the type information, although the table above still exists
    // and serves calls by name.
    const InterfaceInfo* interface_info() const noexcept override { return nullptr; }
    Text GetName() { return name_; }
    void PutName(Text s) { name_ = std::move(s); }
    int32_t Add(int32_t a, int32_t b) { return a + b; }

  private:
    Text name_ = u"untyped";
};

// Each member tries one way of passing arguments or results: defaults, optional and by-reference
// parameters, errors, enumeration, byte arrays and calls back into a client's object.
class Sample : public AutoObject<Sample> {
  public:
    // The markers on P matter to callers: def supplies a value for an omitted argument, so Add(5)
    // gives 7, opt allows an omission, and out marks a parameter that is written back. As in
    // Automation, id 0 is the default member and -4 the enumerator.
    static const Interface<Sample>& interface() {
        static const Interface<Sample> i =
            Interface<Sample>("_Sample", Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E21}"))
                .method("Add", 1, &Sample::Add, {P("a"), P("b").def(int32_t{2})})
                .method("Concat", 2, &Sample::Concat, {P("s"), P("t").opt()})
                .method("IsMissing", 3, &Sample::IsMissing, {P("v").opt()})
                .method("Swap", 4, &Sample::Swap, {P("a"), P("b")})
                .method("Twice", 5, &Sample::Twice, {P("n")})
                .get("Name", 6, &Sample::GetName)
                .put("Name", 6, &Sample::PutName, {P("sName")})
                .method("Fail", 7, &Sample::Fail, {P("lNumber"), P("sDescription").def(Text())})
                .method("TakeInteger", 8, &Sample::TakeInteger, {P("i")})
                .method("TakeBoolean", 9, &Sample::TakeBoolean, {P("b")})
                .get("Item", 0, &Sample::Item, {P("vIndex")})
                .get("NewEnum", -4, &Sample::NewEnum)
                .method("Bytes", 10, &Sample::Bytes, {P("n")})
                .method("Crash", 11, &Sample::Crash)
                .method("MakeHidden", 12, &Sample::MakeHidden)
                .returns("Hidden")
                .method("Stamp", 13, &Sample::Stamp, {P("d")})
                .method("Measure", 14, &Sample::Measure, {P("s")})
                .method("Relay", 15, &Sample::Relay, {P("target"), P("sMember"), P("value").out()})
                .seal();
        return i;
    }

    int32_t Add(int32_t a, int32_t b) { return a + b; }
    Text Concat(Text s, Text t) { return s + u"|" + t; }
    // Takes the Variant itself, because a conversion to a plain type would lose the mark of an
    // omitted argument.
    bool IsMissing(const Variant& v) { return v.is_missing(); }
    // Both parameters are references to Variants, so values of different types can change places
    // in the caller's variables.
    void Swap(Variant& a, Variant& b) { std::swap(a, b); }
    void Twice(int32_t& n) { n *= 2; }
    // Takes the text by reference but leaves it unchanged. The result counts UTF-16 units, so a
    // character beyond U+FFFF counts as two.
    int32_t Measure(Text& s) { return static_cast<int32_t>(s.size()); }
    Text GetName() { return name_; }
    void PutName(Text s) { name_ = std::move(s); }
    void Fail(int32_t number, Text description) {
        // Number and description come from the caller, so a test can check that both arrive
        // unchanged on the client's side.
        throw AutomationError(number, u"Sample.Fail", description);
    }
    int16_t TakeInteger(int16_t i) { return i; }
    bool TakeBoolean(bool b) { return b; }
    // The index is converted first, so the number 3 and the text "3" both give 30.
    int32_t Item(Variant& index) { return to_long(index) * 10; }
    // Each call makes its own list of 1, 2, 3 and its own enumerator, so two loops over one object
    // don't disturb each other.
    ObjectRef NewEnum() {
        auto items = std::make_shared<std::vector<Variant>>(
            std::vector<Variant>{Variant(int32_t{1}), Variant(int32_t{2}), Variant(int32_t{3})});
        return ObjectRef(make_object<Enumerator>(items));
    }
    Variant Bytes(int32_t n) {
        std::vector<uint8_t> b(static_cast<size_t>(n));
        // Bytes count up and wrap after 255: with n = 258 the last two are 0 and 1.
        for (int32_t k = 0; k < n; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
        return Array::of_bytes(std::move(b));
    }
    // Unlike Fail, this throws a plain standard exception that carries no automation error number.
    void Crash() { throw std::runtime_error("boom"); }
    Ref<Hidden> MakeHidden() { return make_object<Hidden>(); }
    Date Stamp(Date d) { return d; }
    // Calls target's member with value by reference, as a component calls an object a client
    // handed it: what the member writes back reaches this caller's variable.
    Variant Relay(ObjectRef target, Text member, Variant& value) {
        // The call works on a copy. Only after it returns is the possibly changed argument stored
        // in value, so if invoke throws, the caller's variable keeps its old content.
        std::vector<Variant> args{value};
        Variant r = Object(target).invoke(member, InvokeKind::Method, args);
        value = args[0];
        return r;
    }

  private:
    Text name_ = u"sample";
};

// Built once, on the first call. The library's details must be filled in before lib is moved into
// the ServerModule, and the classes are added before the module is returned.
ServerModule& module() {
    static ServerModule m = [] {
        TypeLibInfo lib;
        lib.name = u"TallyraTest";
        lib.libid = Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E00}");
        lib.major = 1;
        lib.lcid = 0x409;
        lib.help = u"Run-time test server";
        ServerModule s(std::move(lib));
        s.add<Sample>("Sample", kSampleClsid, true);
        s.add<Hidden>("Hidden", kHiddenClsid, false);
        s.add<Untyped>("Untyped", Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E13}"), true);
        return s;
    }();
    return m;
}

}  // namespace

TALLYRA_SERVER_ENTRY_POINTS(module)
