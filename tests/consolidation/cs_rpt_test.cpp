// CsRpt driven late-bound against the reference host's report server in a temporary home, and
// against recording doubles of the server's ProgIDs where a test must see the exact calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// ---- a recording double of the report server's components -----------------------------------

struct Call {
    // Holds the name that Recorder::answer was called with; Script::of compares it exactly, letter
    // case included.
    Text member;
    // Holds the arguments as the caller sent them. They are copied before an answer is chosen, so
    // a value written back to the caller afterwards does not change the record.
    std::vector<Variant> args;
};

// What the double saw and how it answers: a fixed answer per member, else the real service's
// answer (the class identity it forwards to), else Empty.
struct Script {
    // Calls to every member stand here in order of arrival. The list grows for the life of the
    // double, so a test that reads at(0) in a loop clears it first or makes a new double for each
    // round.
    std::vector<Call> calls;
    // Keyed by member name. A fixed answer wins over forwarding, so a test can forward a class and
    // still fix single members of it.
    std::map<Text, Variant> answers;
    // Keyed by what is written, not by member name: CsDataStatusInfo looks for "Info" and
    // GetExistRpt for "List". Without the key, the caller's argument stays as it was sent.
    std::map<Text, Variant> info;  // what CsDataStatusInfo writes into its information argument
    // Without a class identity here, a member that has no fixed answer returns Empty, which
    // callers that expect an object or a recordset meet as a failure.
    std::optional<Guid> forward;
    std::vector<Call> of(TextView member) const {
        // The matches are copied out, so a result stays usable after calls is cleared or grows. No
        // match gives an empty vector, which is why tests check the size or use at() before they
        // look at the arguments.
        std::vector<Call> out;
        for (auto& c : calls)
            if (c.member == member) out.push_back(c);
        return out;
    }
};

// One interface table holds the members of all the doubled server classes, so this single type can
// be registered for each ProgID and for the error reporter as well. Every member passes its
// arguments to answer(), and two of them then write a scripted value into their last argument.
class Recorder : public AutoObject<Recorder> {
  public:
    // The script is shared, not owned alone: each object a Double's factory makes gets the same
    // one, so the calls end up in one list however many objects the component creates.
    explicit Recorder(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    static const Interface<Recorder>& interface() {
        // Built once, on the first request, and then shared by all recorders. The number given to
        // a member that uses Two must equal its template argument, since that argument selects the
        // name the call is recorded under. Parameters marked opt() may be left out by the caller
        // and arrive as missing.
        static const Interface<Recorder> i =
            Interface<Recorder>("IRecorder", Guid::parse("{0B00C0DE-0000-4000-8000-0000000000C1}"))
                .method("GetList", 1, &Recorder::GetList, {P("a"), P("b"), P("c"), P("d").opt()})
                .method("IsExists", 2, &Recorder::Two<2>, {P("a"), P("b")})
                .method("GetDetail", 3, &Recorder::Two<3>, {P("a"), P("b")})
                .method("Save", 4, &Recorder::Two<4>, {P("a"), P("b")})
                .method("ReadProfileValue", 5, &Recorder::Two<5>, {P("a"), P("b")})
                .method("Report", 6, &Recorder::Two<6>, {P("a"), P("b")})
                .method("GetNameList", 7, &Recorder::GetNameList, {P("a"), P("b"), P("c")})
                .method("DeleteForce", 8, &Recorder::DeleteForce, {P("a"), P("b"), P("c")})
                .method("CsDataStatusInfo", 9, &Recorder::CsDataStatusInfo, {P("a"), P("b"), P("c"), P("d")})
                .method("GetExistRpt", 10, &Recorder::GetExistRpt, {P("a"), P("b"), P("c"), P("d"), P("e"), P("f")})
                .method("DelOneCsRpt", 11, &Recorder::DelOneCsRpt,
                        {P("a"), P("b"), P("c"), P("d"), P("e"), P("f"), P("g")})
                .method("GetDeleteCsRpt", 12, &Recorder::GetDeleteCsRpt,
                        {P("a"), P("b"), P("c"), P("d"), P("e"), P("f"), P("g"), P("h"), P("i").opt()})
                .method("GetDelCsSample", 13, &Recorder::GetDelCsSample, {P("a")})
                .seal();
        return i;
    }

    Variant GetList(Variant& a, Variant& b, Variant& c, Variant& d) {
        // A left-out fourth argument is dropped from the record instead of being kept as a missing
        // value, so a test can compare the argument list with exactly what the caller sent: three
        // values or four.
        return d.is_missing() ? answer(u"GetList", {a, b, c}) : answer(u"GetList", {a, b, c, d});
    }
    template <int N>
    Variant Two(Variant& a, Variant& b) {
        // Indexed by the template argument: Two<3> is recorded as GetDetail and Two<6> as Report.
        // The first two places are blank because no Two<0> or Two<1> is registered; number 1 is
        // GetList, which has its own method. A new two-argument member needs its name here at the
        // index of its number.
        static const char16_t* names[] = {u"", u"", u"IsExists", u"GetDetail", u"Save", u"ReadProfileValue", u"Report"};
        return answer(names[N], {a, b});
    }
    Variant GetNameList(Variant& a, Variant& b, Variant& c) { return answer(u"GetNameList", {a, b, c}); }
    Variant DeleteForce(Variant& a, Variant& b, Variant& c) { return answer(u"DeleteForce", {a, b, c}); }
    Variant CsDataStatusInfo(Variant& a, Variant& b, Variant& c, Variant& d) {
        // The call is recorded before d is overwritten. In the other order the record would show
        // the scripted value where the test wants to see what the caller had sent.
        Variant r = answer(u"CsDataStatusInfo", {a, b, c, d});
        if (auto it = s_->info.find(u"Info"); it != s_->info.end()) d = it->second;
        return r;
    }
    Variant GetExistRpt(Variant& a, Variant& b, Variant& c, Variant& d, Variant& e, Variant& f) {
        std::vector<Variant> args{a, b, c, d, e, f};
        // As in CsDataStatusInfo, the record is made first, and the scripted list is put into the
        // by-reference argument f afterwards.
        Variant r = answer(u"GetExistRpt", args);
        if (auto it = s_->info.find(u"List"); it != s_->info.end()) f = it->second;
        return r;
    }
    Variant DelOneCsRpt(Variant& a, Variant& b, Variant& c, Variant& d, Variant& e, Variant& f, Variant& g) {
        return answer(u"DelOneCsRpt", {a, b, c, d, e, f, g});
    }
    Variant GetDeleteCsRpt(Variant& a, Variant& b, Variant& c, Variant& d, Variant& e, Variant& f, Variant& g,
                           Variant& h, Variant& i) {
        // Eight arguments from a caller that sends no report type.
        if (i.is_missing()) return answer(u"GetDeleteCsRpt", {a, b, c, d, e, f, g, h});
        return answer(u"GetDeleteCsRpt", {a, b, c, d, e, f, g, h, i});
    }
    Variant GetDelCsSample(Variant& a) { return answer(u"GetDelCsSample", {a}); }

  private:
    Variant answer(const char16_t* member, std::vector<Variant> args) {
        // Recorded before an answer is looked up, so a call is on record even when the real
        // service it is forwarded to raises an error.
        s_->calls.push_back({member, args});
        if (auto it = s_->answers.find(member); it != s_->answers.end()) return it->second;
        // A new instance of the real class serves each forwarded call. It works on this function's
        // own copy of the arguments, so its return value reaches the caller but anything it writes
        // back by reference does not. A member that answers through an argument therefore needs a
        // scripted value.
        if (s_->forward) return Object(create_instance(*s_->forward)).invoke(member, InvokeKind::Method, args);
        return Variant();
    }
    std::shared_ptr<Script> s_;
};

// The reference host's class identities, for doubles that pass a call on to the real service.
const Guid kRealGroupInfo = Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B11}");
const Guid kRealContentInfo = Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B15}");

// A double registered for a ProgID for the guard's lifetime; script() is what it saw.
class Double {
  public:
    // The factory captures its own share of script_, so script_ must be declared ahead of guard_:
    // members are initialized in the order of their declaration, and the other way round the
    // factory would copy an empty pointer. The forward identity can still be set in the body,
    // because both sides point at the same Script. When the guard goes, the registration ends,
    // while the script lives as long as a recorder holds it.
    explicit Double(TextView progid, std::optional<Guid> forward = std::nullopt)
        : script_(std::make_shared<Script>()),
          guard_(progid, [s = script_] { return ObjectRef(new Recorder(s)); }) {
        script_->forward = forward;
    }
    Script& script() { return *script_; }

  private:
    std::shared_ptr<Script> script_;
    test::ClassGuard guard_;
};

// ---- the fixture -------------------------------------------------------------------------------

constexpr const char16_t* kProps = u"User=admin;Language=CHS";

// Each test gets a fresh fixture, and with it a new home and a new component object, so groups,
// currencies and recorded reports do not carry over from one test to the next. Tests drive rpt
// through call() or Object::call, put data on the server through the add_ helpers, and read
// failures through reports(), which hides how each edition shows them.
class CsRptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reporter_ = std::make_shared<Script>();
        // The reporter is registered as a running object, not under a ProgID like the doubles, so
        // it is found as the host's live instance. It is registered in both editions, which lets a
        // test also show that the compatibility edition leaves it alone.
        register_active_object(u"ErrorReporter", ObjectRef(new Recorder(reporter_)));

        // Arrays of records need the record types of the component under test, so they are looked
        // up by name in its own type library instead of being declared again here.
        const TypeLibInfo& lib = load_type_library(test::component_path());
        for (auto& r : lib.records) {
            if (r->name() == u"TRptGroup") group_type_ = r;
            if (r->name() == u"TCsCurrency") currency_type_ = r;
        }
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to build
        // an array with a null record type.
        ASSERT_TRUE(group_type_ && currency_type_);
    }
    // The registration outlives the fixture unless it is revoked, and the next test would then
    // find a reporter that writes into this test's script.
    void TearDown() override { revoke_active_object(u"ErrorReporter"); }

    // The message boxes recorded in the message log ("caption: text" lines), caption and text.
    std::vector<std::pair<Text, Text>> boxes() const {
        std::vector<std::pair<Text, Text>> out;
        std::istringstream log(home.messages());
        std::string line;
        // Each line is tried against both captions, and lines that start with neither are skipped,
        // so other entries in the message log do not count as boxes. The lengths are in UTF-8
        // bytes: a caption of four characters takes 12 bytes, the colon and blank take 2, and the
        // text starts at byte 14.
        while (std::getline(log, line))
            for (const char* caption : {"霁岚软件", "系统提示"})
                if (line.rfind(std::string(caption) + ": ", 0) == 0)
                    out.emplace_back(from_utf8(caption), from_utf8(line.substr(std::strlen(caption) + 2)));
        return out;
    }

    // How many failures were reported so far: to the host's error reporter in the current edition,
    // as message boxes in the compatibility edition.
    size_t reports() const { return test::compat() ? boxes().size() : reporter_->of(u"Report").size(); }
    // The description of the last failure reported.
    Text last_report() const {
        // back() needs at least one report, so a test first makes sure that reports() is not zero.
        if (test::compat()) return boxes().back().second;
        return to_text(Object(reporter_->of(u"Report").back().args.at(0)).get(u"Description"));
    }

    // A method's arguments with the report type, which only the current edition's methods take.
    static std::vector<Variant> typed(std::vector<Variant> args, int32_t type) {
        // The type can simply be appended because it is the last parameter of each method this is
        // used for. The compatibility edition gets the shorter list, as it would refuse or misread
        // an argument it does not declare.
        if (!test::compat()) args.emplace_back(type);
        return args;
    }

    Object server(const char16_t* progid) { return Object::create(progid); }
    static Object bag() { return Object::create(u"wexo10.ValueBag"); }

    int32_t add_group(const char16_t* number, const char16_t* name, int32_t cycle, int32_t style = 0,
                      bool module = false) {
        // The group is saved through the server's own update class and not through rpt, so a
        // test's data do not depend on the methods under test. The number that Save answers is
        // returned as the group's id, which the tests then pass to those methods.
        Object b = bag();
        b.call(u"SetField", u"FRptGroupNum", number);
        b.call(u"SetField", u"FRptGroupName", name);
        b.call(u"SetField", u"FCycleID", cycle);
        b.call(u"SetField", u"FBaseRptStyle", style);
        b.call(u"SetField", u"FIsModule", module);
        return to_long(server(u"NuvCSReport.RptGroupUpdate").call(u"Save", kProps, b));
    }
    int32_t add_currency(const char16_t* number, const char16_t* name) {
        // Works like add_group: the currency goes straight to the server, and the returned id is
        // what the reports are filed under.
        Object b = bag();
        b.call(u"SetField", u"FNumber", number);
        b.call(u"SetField", u"FName", name);
        return to_long(server(u"NuvCSSystem.CurrencyUpdate").call(u"Save", kProps, b));
    }

    // A method with by-reference arguments: its result, args keeping what it wrote back.
    Variant call(const char16_t* member, std::vector<Variant>& args) {
        // Values written back replace the elements of args. Reusing the same vector therefore
        // sends what the last call left in it, which some tests want, for example to append to a
        // list; the others assign args anew before each call.
        return rpt.invoke(member, InvokeKind::Method, args);
    }

    Array groups(int32_t lower, int32_t upper) const {
        // Both bounds are included, so groups(0, 0) already holds one zeroed record. That differs
        // from Array(VarType::Record, group_type_), which has no dimensions yet; tests use the
        // first to see whether a method left the array alone and the second to see it being
        // dimensioned.
        return Array::vector(VarType::Record, lower, upper, group_type_);
    }
    // The index is the array's own and not an offset: in a list with the lower bound 1, the first
    // record is at(list, 1).
    static Record at(const Variant& array, int32_t i) { return array.array().get({i}).record(); }

    // Declared ahead of rpt, so the temporary home is in place before the component is created and
    // is removed only after the component has been released.
    test::TestHome home;
    Object rpt = Object::create(u"Tallyra.CsRpt");
    std::shared_ptr<Script> reporter_;
    RecordTypeRef group_type_, currency_type_;
};

// In whole numbers, (5 - 1) / 3 = 1 and (5 - 1) / 6 = 0, so this day lies in the second quarter
// and the first half-year. The expected quarter filter for elimination data relies on that.
const Date kMay17 = make_date(2004, 5, 17);

// ---- the catalogue against the reference server ------------------------------------------------

TEST_F(CsRptTest, GetLocalRptListListsEveryGroupWithItsSampleFlags) {
    if (test::compat()) GTEST_SKIP() << "the sample flags are the current edition's; see TheEditionsDifferPointByPoint";
    std::vector<Variant> args{Variant(groups(0, 0))};
    EXPECT_EQ(call(u"GetLocalRptList", args), Variant(false));  // no groups: the array is left as it was
    EXPECT_EQ(args[0].array().bounds().at(0).count, 1);
    EXPECT_EQ(reports(), 0u);

    // Five groups cover the flag combinations: both samples, elimination only, single only, no
    // sample, and a sample of another type. They are added in the order of their numbers, A01 to
    // A05, which is also the order the list must have.
    int32_t both = add_group(u"A01", u"Balance", 1, 2, true);
    int32_t elim = add_group(u"A02", u"Profit", 3);
    int32_t single = add_group(u"A03", u"Cash", 12);
    int32_t none = add_group(u"A04", u"Notes", 0);
    int32_t other = add_group(u"A05", u"Other", 6);
    auto sample = [&](int32_t g, int32_t type) {
        EXPECT_EQ(rpt.call(u"SaveCsSampleQvs", g, Array::of_bytes({1, 2, 3}), type), Variant(true));
    };
    sample(both, 1);
    sample(both, 5);
    sample(elim, 5);
    sample(single, 1);
    sample(other, 7);  // a type the list does not ask for
    // This array has no dimensions, unlike the one above, so the bounds checked below, 0 to 4,
    // were set by the method itself.
    args = {Variant(Array(VarType::Record, group_type_))};
    ASSERT_EQ(call(u"GetLocalRptList", args), Variant(true));
    const Array& list = args[0].array();
    ASSERT_EQ(list.lbound(), 0);
    ASSERT_EQ(list.ubound(), 4);
    struct Expect {
        int32_t id;
        const char16_t* num;
        const char16_t* name;
        int32_t cycle;
        bool single, elim;
    };
    const Expect expected[] = {{both, u"A01", u"Balance", 1, true, true},  {elim, u"A02", u"Profit", 3, false, true},
                               {single, u"A03", u"Cash", 12, true, false}, {none, u"A04", u"Notes", 0, false, false},
                               {other, u"A05", u"Other", 6, false, false}};
    for (int32_t i = 0; i < 5; ++i) {
        const Record& r = at(args[0], i);
        const Expect& e = expected[i];
        EXPECT_EQ(r.get(u"lngRptGroupID"), Variant(e.id)) << i;
        EXPECT_EQ(r.get(u"sRptGroupNum"), Variant(e.num)) << i;
        EXPECT_EQ(r.get(u"sRptGroupName"), Variant(e.name)) << i;
        EXPECT_EQ(r.get(u"lngCycleID"), Variant(e.cycle)) << i;
        EXPECT_EQ(r.get(u"bIsExistSingle"), Variant(e.single)) << i;
        EXPECT_EQ(r.get(u"bIsExistElim"), Variant(e.elim)) << i;
        EXPECT_EQ(r.get(u"sRptType"), Variant(u"")) << i;
        // Day 40000 of the automation's date count falls in July 2009, so a zero date or one that
        // was never filled fails here, while the time at which the group was saved passes.
        EXPECT_GT(r.get(u"dateUptDate").date().days, 40000) << i;
    }
    EXPECT_EQ(at(args[0], 0).get(u"lngBaseRptStyle"), Variant(int32_t{2}));
    EXPECT_EQ(at(args[0], 0).get(u"blnIsModule"), Variant(true));
    EXPECT_EQ(at(args[0], 1).get(u"blnIsModule"), Variant(false));

    // A group another program stored with a cycle that is no number fails the list where it stands:
    // reported, and the array holds every group, those before it as read and the rest zero.
    test::run_sql(
        home.home() / "CsReport.db",
        "INSERT INTO RptGroup(FRptGroupNum, FRptGroupName, FCycleID) VALUES('A03a', 'Bad', 'monthly')");
    size_t before = reports();
    args = {Variant(Array(VarType::Record, group_type_))};
    EXPECT_EQ(call(u"GetLocalRptList", args), Variant(false));
    EXPECT_EQ(reports(), before + 1);
    // With the bad group there are six, so the upper bound is 5. The list goes by number: A03a
    // comes after A03 and takes index 3. Reading stops there, so indexes 0 to 2 are filled, and 3,
    // 4 and 5 are still zeroed records, although A04 and A05 themselves are readable.
    ASSERT_EQ(args[0].array().ubound(), 5);
    EXPECT_EQ(at(args[0], 2).get(u"sRptGroupNum"), Variant(u"A03"));
    EXPECT_EQ(at(args[0], 2).get(u"bIsExistSingle"), Variant(true));
    for (int32_t i : {3, 4, 5}) EXPECT_EQ(at(args[0], i).get(u"sRptGroupNum"), Variant(u"")) << i;
}

TEST_F(CsRptTest, GetDelCsRptSampleListAppendsTheDeletedGroupsToTheList) {
    std::vector<Variant> args{Variant(Array(VarType::Record, group_type_))};
    EXPECT_EQ(call(u"GetDelCsRptSampleList", args), Variant(false));  // never dimensioned: reported
    EXPECT_EQ(reports(), 1u);

    std::vector<int32_t> ids;
    // All four get cycle 1 and style 4, values the deleted entries must still show further down.
    for (const char16_t* n : {u"B1", u"B2", u"B3", u"B4"}) ids.push_back(add_group(n, n, 1, 4));
    args = {Variant(Array(VarType::Record, group_type_))};
    ASSERT_EQ(call(u"GetLocalRptList", args), Variant(true));
    // Keeps the list as it was before any deletion. It serves twice: to show that a call with
    // nothing to add changes nothing, and to show that the old entries survive when others are
    // appended.
    Variant four = args[0];
    args = {four};
    EXPECT_EQ(call(u"GetDelCsRptSampleList", args), Variant(false));  // nothing deleted yet
    EXPECT_EQ(args[0], four);

    // The ids count from 0, so B2 and B4 are deleted into the recycled groups here and B3 is
    // deleted for good after them. The method appends what the server keeps as deleted, so B3 must
    // not turn up.
    EXPECT_EQ(rpt.call(u"DelCsSample", ids[1], true), Variant(true));
    EXPECT_EQ(rpt.call(u"DelCsSample", ids[3], true), Variant(true));
    EXPECT_EQ(rpt.call(u"DelCsSample", ids[2], false), Variant(true));  // not recycled: not listed
    EXPECT_EQ(rpt.call(u"DelCsSample", ids[2], false), Variant(false));  // gone already
    // args still holds the four groups, though three of them are deleted by now. The method does
    // not look at them again; it adds its two entries behind them, 4 + 2 = 6, which makes the
    // upper bound 5.
    ASSERT_EQ(call(u"GetDelCsRptSampleList", args), Variant(true));
    ASSERT_EQ(args[0].array().lbound(), 0);
    ASSERT_EQ(args[0].array().ubound(), 5);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(at(args[0], i), at(four, i)) << i;
    EXPECT_EQ(at(args[0], 4).get(u"sRptGroupNum"), Variant(u"B2"));
    EXPECT_EQ(at(args[0], 5).get(u"sRptGroupNum"), Variant(u"B4"));
    for (int32_t i : {4, 5}) {
        // A deleted group has no id to offer any more, so this field is 0, whereas number, cycle
        // and style come from what was kept. Code that uses such an entry has to go by the number.
        EXPECT_EQ(at(args[0], i).get(u"lngRptGroupID"), Variant(int32_t{0}));
        EXPECT_EQ(at(args[0], i).get(u"blnIsModule"), Variant(false));
        EXPECT_EQ(at(args[0], i).get(u"lngCycleID"), Variant(int32_t{1}));
        EXPECT_EQ(at(args[0], i).get(u"lngBaseRptStyle"), Variant(int32_t{4}));
    }
    // Keeping the content while moving a lower bound of 1 is a failure, reported.
    size_t before = reports();
    args = {Variant(groups(1, 2))};
    EXPECT_EQ(call(u"GetDelCsRptSampleList", args), Variant(false));
    EXPECT_EQ(reports(), before + 1);
}

TEST_F(CsRptTest, GetLocalCurrencyInfoLeavesOutTheStarCurrencyInTheCurrentEdition) {
    std::vector<Variant> args{Variant(Array(VarType::Record, currency_type_))};
    EXPECT_EQ(call(u"GetLocalCurrencyInfo", args), Variant(false));
    EXPECT_FALSE(args[0].array().dimensioned());
    add_currency(u"*", u"All currencies");
    int32_t rmb = add_currency(u"RMB", u"Renminbi");
    int32_t usd = add_currency(u"USD", u"US dollar");
    // args can be passed again as it is, because the failed call above left the array without
    // dimensions.
    ASSERT_EQ(call(u"GetLocalCurrencyInfo", args), Variant(true));
    // The compatibility edition lists every currency, the one numbered "*" first.
    int32_t k = test::compat() ? 1 : 0;
    ASSERT_EQ(args[0].array().ubound(), 1 + k);
    if (test::compat()) {
        EXPECT_EQ(at(args[0], 0).get(u"sCurrencyNum"), Variant(u"*"));
    }
    EXPECT_EQ(at(args[0], k).get(u"lngCurrencyID"), Variant(rmb));
    EXPECT_EQ(at(args[0], k).get(u"sCurrencyNum"), Variant(u"RMB"));
    EXPECT_EQ(at(args[0], k + 1).get(u"lngCurrencyID"), Variant(usd));
    EXPECT_EQ(at(args[0], k + 1).get(u"sCurrencyName"), Variant(u"US dollar"));
}

TEST_F(CsRptTest, ReadProfileValueAnswersTheServersValue) {
    Object update = server(u"Cortaln.CsUpdate");
    // Written as CsYear and read as csyear, so the key is found whatever its letter case. A key
    // that was never written gives the empty text and no report, which is the same value a failed
    // read gives; only the report tells the two apart.
    update.call(u"WriteProfileValue", kProps, u"CsYear", u"2004");
    EXPECT_EQ(rpt.call(u"ReadProfileValue", u"csyear"), Variant(u"2004"));
    EXPECT_EQ(rpt.call(u"ReadProfileValue", u"Unknown"), Variant(u""));
    EXPECT_EQ(reports(), 0u);
}

// ---- samples and data workbooks against the reference server -----------------------------------

TEST_F(CsRptTest, SamplesComeBackAsTheyWereSavedOfEveryKind) {
    int32_t g = add_group(u"S1", u"Sample group", 1);
    std::vector<uint8_t> bytes(70000);
    // Since 7 is odd, the pattern runs through all 256 byte values. Its own first zero would stand
    // at index 219, where 219 * 7 + 3 = 1536 is six times 256. The zero set at index 10 puts one
    // near the front, where code that took the bytes for a C string would cut them short.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    bytes[10] = 0;
    const Variant kinds[] = {Variant(Array::of_bytes(bytes)), Variant(u"文本 with ' and \"\0x"), Variant(int32_t{-7}),
                             Variant(2.5),                    Variant(kMay17),                   Variant(true),
                             Variant(int16_t{3}),             Variant::null(),                  Variant()};
    for (const Variant& content : kinds) {
        std::vector<Variant> save = typed({Variant(g), content}, 0);  // type 0 is type 1
        ASSERT_EQ(call(u"SaveCsSampleQvs", save), Variant(true));
        // The read names no type, while the save used 0. Both stand for type 1 in the current
        // edition, so the read finds the sample just saved. Each round saves under the same group
        // and type and replaces the content of the round before.
        std::vector<Variant> args{Variant(g)};
        EXPECT_EQ(call(u"GetCsSampleQvs", args), content);
        // The type is compared apart from the value, so an Integer 3 that came back as a Long 3
        // would fail here even if the two compared equal as numbers.
        EXPECT_EQ(content.type(), call(u"GetCsSampleQvs", args).type());
    }
    // No sample: Empty in both editions; the compatibility edition reads the missing bag anyway and
    // shows the failure.
    int32_t bare = add_group(u"S2", u"No samples", 1);
    std::vector<Variant> args = typed({Variant(bare)}, 1);
    EXPECT_EQ(call(u"GetCsSampleQvs", args), Variant());
    EXPECT_EQ(reports(), test::compat() ? 1u : 0u);
    if (!test::compat()) {
        args = {Variant(g), Variant(int32_t{5})};
        EXPECT_EQ(call(u"GetCsSampleQvs", args), Variant());  // no elimination sample: Empty, not reported
        EXPECT_EQ(reports(), 0u);
    }
    // Content the server cannot keep is a reported failure.
    size_t before = reports();
    // An object reference has no form in which the server could store it, so the save must fail as
    // a whole: false to the caller and one more report.
    std::vector<Variant> object = typed({Variant(g), Variant(ObjectRef(bag().ref()))}, 1);
    EXPECT_EQ(call(u"SaveCsSampleQvs", object), Variant(false));
    EXPECT_EQ(reports(), before + 1);
}

TEST_F(CsRptTest, DataWorkbooksAreFiledFoundReadAndFlagged) {
    int32_t g = add_group(u"D1", u"Monthly", 1);
    int32_t rmb = add_currency(u"RMB", u"Renminbi");
    Variant book = Array::of_bytes({4, 5, 6});
    // The first argument is the report's own id, 0 for a new one. No report type is given, so the
    // workbook is filed under type 1, and the lookups below leave the type out as well.
    ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, g, u"O'Brien", rmb, 2004, 6, kMay17, book), Variant(true));
    auto exists = [&](const char16_t* company, int32_t year, int32_t period) {
        std::vector<Variant> args{Variant(g), Variant(rmb), Variant(company), Variant(year), Variant(period), Variant(kMay17)};
        return call(u"IsExistsCsDataQvs", args);
    };
    EXPECT_EQ(exists(u"O'Brien", 2004, 6), Variant(true));
    EXPECT_EQ(exists(u"O", 2004, 6), Variant(false));  // the apostrophe no longer ends the number early
    EXPECT_EQ(exists(u"O'Brien", 2004, 7), Variant(false));
    std::vector<Variant> args{Variant(g), Variant(rmb), Variant(u"O'Brien"), Variant(2004), Variant(6), Variant(kMay17)};
    Object got(call(u"GetCsDataQvs", args));
    EXPECT_EQ(got.call(u"GetField", u"FRptContent"), book);
    EXPECT_EQ(got.call(u"GetField", u"FCompanyNum"), Variant(u"O'Brien"));

    // Answers the method's result together with what the last argument holds afterwards. One
    // comparison then shows both whether the flag was known and whether the caller's value was
    // replaced or left alone.
    auto status = [&](const char16_t* field, Variant info) {
        std::vector<Variant> a{Variant(g), Variant(rmb),   Variant(u"O'Brien"), Variant(2004),
                               Variant(6), Variant(kMay17), Variant(field),     std::move(info)};
        Variant r = call(u"CsReportStatusInfo", a);
        return std::pair(r, a[7]);
    };
    // A known flag that is not set answers true and writes False into the argument; an unknown
    // name answers false and leaves the argument alone. The result thus says whether the question
    // was answered, not what the flag is.
    EXPECT_EQ(status(u"ischecked", Variant(u"unchanged")), std::pair(Variant(true), Variant(false)));
    EXPECT_EQ(status(u"Nonsense", Variant(u"unchanged")), std::pair(Variant(false), Variant(u"unchanged")));
    Object update = server(u"Cortaln.CsUpdate");
    Text filter = u"FRptGroupID = " + from_utf8(std::to_string(g));
    // The flags are set on the server directly, since they come from outside the component. The
    // filter names the group alone, which is enough because a single workbook is filed under it.
    for (const char16_t* f : {u"FIsChecked", u"FIsAccepted", u"FIsAudit"})
        EXPECT_EQ(update.call(u"SetStatus", kProps, filter, f, true), Variant(int32_t{1}));
    EXPECT_EQ(status(u"IsAccepted", Variant()), std::pair(Variant(true), Variant(true)));
    // The compatibility edition asks for the audit flag by the empty name, which the server does not know.
    const auto audit = test::compat() ? std::pair(Variant(false), Variant()) : std::pair(Variant(true), Variant(true));
    EXPECT_EQ(status(u"isaudit", Variant()), audit);
    // Saving again hands the workbook over as neither checked nor accepted; the audit flag stays.
    ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, g, u"O'Brien", rmb, 2004, 6, kMay17, Array::of_bytes({7})), Variant(true));
    EXPECT_EQ(status(u"ISCHECKED", Variant()), std::pair(Variant(true), Variant(false)));
    EXPECT_EQ(status(u"isaccepted", Variant()), std::pair(Variant(true), Variant(false)));
    EXPECT_EQ(status(u"isaudit", Variant()), audit);
    Object again(call(u"GetCsDataQvs", args));
    EXPECT_EQ(again.call(u"GetField", u"FRptContent"), Variant(Array::of_bytes({7})));

    // Deleted, then fetched back from the deleted reports into a bag of the caller's.
    EXPECT_EQ(rpt.call(u"DelOneCsRpt", 2004, 6, kMay17, g, rmb, u"O'Brien"), Variant(true));
    EXPECT_EQ(exists(u"O'Brien", 2004, 6), Variant(false));
    args = {Variant(g), Variant(rmb), Variant(u"O'Brien"), Variant(2004), Variant(6), Variant(kMay17)};
    EXPECT_TRUE(call(u"GetCsDataQvs", args).object() == nullptr);
    Object into = bag();
    // Deleted reports are asked for by the numbers of group and currency, D1 and RMB, and not by
    // their ids. The company is given in small letters, although the workbook was filed under
    // O'Brien, and is still found. The content is put into the caller's bag, which is why the same
    // bag is read afterwards.
    std::vector<Variant> del = typed({Variant(u"D1"), Variant(2004), Variant(6), Variant(kMay17), Variant(u"RMB"),
                                      Variant(u"o'brien"), Variant(into)},
                                     0);
    EXPECT_EQ(call(u"GetDeleteCsRpt", del), Variant(true));
    EXPECT_EQ(into.call(u"GetField", u"FRptContent"), Variant(Array::of_bytes({7})));
    del[1] = Variant(2005);
    // With no match for 2005, the answer is false but nothing is reported, as the count below
    // confirms.
    EXPECT_EQ(call(u"GetDeleteCsRpt", del), Variant(false));
    EXPECT_EQ(reports(), 0u);
}

// A workbook value that is an amount comes back from the server with its type and value, as it does
// from the host's value bag the server hands it in.
TEST_F(CsRptTest, AmountsAsWorkbookValuesKeepTheirType) {
    int32_t g = add_group(u"M1", u"Money", 1);
    int32_t rmb = add_currency(u"RMB", u"Renminbi");
    // These are mostly the ends of the ranges, where a detour through another type would show.
    // INT64_MAX as a Currency is 922337203685477.5807, and the first Decimal has 28 digits; a
    // Double keeps about 16, so neither would survive being converted to one and back.
    const Variant values[] = {Variant(Currency{INT64_MAX}),
                              Variant(Currency{INT64_MIN}),
                              Variant(to_decimal(Variant(u"-1.234567890123456789012345678"))),
                              Variant(to_decimal(Variant(u"2.50"))),
                              Variant(std::numeric_limits<float>::lowest()),
                              Variant(-0.0f),
                              Variant::long_long(INT64_MIN),
                              Variant::ulong_long(UINT64_MAX),
                              Variant::sbyte(-1),
                              Variant::uinteger(65535),
                              Variant::ulong(UINT32_MAX)};
    for (const Variant& v : values) {
        SCOPED_TRACE(type_name(v.type()));
        Object b = bag();
        b.call(u"SetField", u"Amount", v);
        // The bag is checked by itself first. If this line passes and a later one fails, the value
        // was changed on its way through the server and not in the bag.
        EXPECT_EQ(b.call(u"GetField", u"Amount"), v);
        ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, g, u"0101", rmb, 2004, 6, kMay17, v), Variant(true));
        std::vector<Variant> args{Variant(g), Variant(rmb), Variant(u"0101"), Variant(2004), Variant(6), Variant(kMay17)};
        Variant back = Object(call(u"GetCsDataQvs", args)).call(u"GetField", u"FRptContent");
        EXPECT_EQ(back.type(), v.type()) << type_name(back.type());
        EXPECT_EQ(back, v);
        EXPECT_EQ(to_text(back), to_text(v));
        // -0.0 and 0.0 compare equal, so the checks above would not notice a lost sign. The sign
        // bit does show it.
        if (v.type() == VarType::Single) {
            EXPECT_EQ(std::signbit(back.single()), std::signbit(v.single()));
        }
    }
}

TEST_F(CsRptTest, EliminationDataAreFoundByTheCalendarPartsTheGroupsCycleSelects) {
    if (test::compat()) GTEST_SKIP() << "elimination reports are the current edition's";
    int32_t season = add_group(u"E3", u"Season", 3);
    int32_t year = add_group(u"E12", u"Year", 12);
    int32_t day = add_group(u"E0", u"Day", 0);
    // The year and period are both -1 and the day is the only date information, so the lookups
    // below can find these workbooks by the calendar parts of the day alone.
    for (int32_t g : {season, year, day})
        ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, g, u"0101", 1, -1, -1, kMay17, u"book", 5), Variant(true));
    auto exists = [&](int32_t g, Date d, int32_t type) {
        // The year 2004 and period 6 passed here match nothing that was saved. For type 5 they
        // must be ignored, otherwise the positive checks would fail.
        std::vector<Variant> args{Variant(g), Variant(int32_t{1}), Variant(u"0101"), Variant(2004),
                                  Variant(6), Variant(d),          Variant(type)};
        return call(u"IsExistsCsDataQvs", args) == Variant(true);
    };
    // The quarter follows from (month - 1) / 3 in whole numbers: May gives 4 / 3 = 1 and June 5 /
    // 3 = 1, so the two match, while July gives 6 / 3 = 2 and does not.
    EXPECT_TRUE(exists(season, make_date(2004, 6, 30), 5));    // the same quarter
    EXPECT_FALSE(exists(season, make_date(2004, 7, 1), 5));    // the next one
    EXPECT_TRUE(exists(year, make_date(2004, 12, 31), 5));
    EXPECT_FALSE(exists(year, make_date(2005, 1, 1), 5));
    EXPECT_TRUE(exists(day, kMay17, 5));                        // a day group: the day itself
    EXPECT_FALSE(exists(day, make_date(2004, 5, 18), 5));
    EXPECT_FALSE(exists(season, make_date(2004, 6, 30), 1));   // type 1 asks by year and period
}

TEST_F(CsRptTest, GetExistCsRptListsTheGroupsWithDataInThePeriod) {
    if (test::compat()) GTEST_SKIP() << "report-type labels are the current edition's; see TheEditionsDifferPointByPoint";
    // The texts in Chinese are the keys, and the translations are set for ENU only. The first call
    // runs with the login's language CHS and gets the keys themselves as labels.
    home.translations("ENU", {{"个别报表", "Individual report"}, {"抵销报表", "Elimination report"}});
    int32_t a = add_group(u"X1", u"First", 1);
    int32_t b = add_group(u"X2", u"Second", 3, 9);
    ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, a, u"0101", 2, 2004, 6, kMay17, u"x"), Variant(true));
    // Type 5 makes this an elimination report. It is listed by year and period like the individual
    // one, and the type decides which label sRptType gets.
    ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, b, u"0101", 2, 2004, 6, kMay17, u"x", 5), Variant(true));
    ASSERT_EQ(rpt.call(u"SaveCsDataQvs", 0, b, u"0101", 3, 2004, 6, kMay17, u"x"), Variant(true));  // other currency
    std::vector<Variant> args{Variant(2004), Variant(6), Variant(kMay17), Variant(2), Variant(groups(0, 0))};
    ASSERT_EQ(call(u"GetExistCsRpt", args), Variant(true));
    const Array& list = args[4].array();
    // The array went in with the bounds 0 to 0 and comes back with 1 to 2, so it was dimensioned
    // anew rather than filled from its old lower bound. Callers have to read the bounds and not
    // count from 0.
    ASSERT_EQ(list.lbound(), 1);  // the bounds of the server's list
    ASSERT_EQ(list.ubound(), 2);
    EXPECT_EQ(at(args[4], 1).get(u"lngRptGroupID"), Variant(a));
    EXPECT_EQ(at(args[4], 1).get(u"sRptType"), Variant(u"个别报表"));
    EXPECT_EQ(at(args[4], 2).get(u"sRptGroupName"), Variant(u"Second"));
    EXPECT_EQ(at(args[4], 2).get(u"lngBaseRptStyle"), Variant(int32_t{9}));
    EXPECT_EQ(at(args[4], 2).get(u"sRptType"), Variant(u"抵销报表"));
    EXPECT_EQ(at(args[4], 2).get(u"bIsExistElim"), Variant(false));  // not filled by this method

    // In the login's language; no data in a period: false, the array left as it was.
    home.host()["properties"] = "User=admin;Language=ENU";
    home.save();
    args = {Variant(2004), Variant(6), Variant(kMay17), Variant(2), Variant(groups(0, 0))};
    ASSERT_EQ(call(u"GetExistCsRpt", args), Variant(true));
    EXPECT_EQ(at(args[4], 2).get(u"sRptType"), Variant(u"Elimination report"));
    args = {Variant(2004), Variant(7), Variant(kMay17), Variant(2), Variant(groups(0, 0))};
    EXPECT_EQ(call(u"GetExistCsRpt", args), Variant(false));
    EXPECT_EQ(args[4].array().bounds().at(0).count, 1);
    EXPECT_EQ(reports(), 0u);
}

TEST_F(CsRptTest, TheServerAnswersOnlyASessionOfAKnownEnabledUser) {
    add_group(u"U1", u"Group", 1);
    // The two logins fail for different reasons: one names a user the host does not know, the
    // other names no user at all. The case of a known but disabled user follows after the loop.
    for (const char* props : {"User=mallory;Language=CHS", "Language=CHS"}) {
        home.host()["properties"] = props;
        home.save();
        std::vector<Variant> args{Variant(groups(0, 0))};
        EXPECT_EQ(call(u"GetLocalRptList", args), Variant(false)) << props;
    }
    home.host()["properties"] = "User=admin;Language=CHS";
    home.host()["users"]["admin"]["disabled"] = true;
    home.save();
    EXPECT_EQ(rpt.call(u"ReadProfileValue", u"k"), Variant(u""));
    // Two failures come from the loop and one from ReadProfileValue, which makes three. This is an
    // ASSERT because last_report() and back() below need at least one report to exist.
    ASSERT_EQ(reports(), 3u);
    EXPECT_NE(last_report().find(u"known, enabled user"), Text::npos);
    if (!test::compat()) {
        Object e(reporter_->of(u"Report").back().args[0]);
        EXPECT_EQ(e.get(u"Number"), Variant(int32_t{70}));
    }
}

// ---- exact calls, through recording doubles ----------------------------------------------------

struct FilterCase {
    int32_t type;
    int32_t year, period;
    Date day;
    int32_t cycle;  // of the group, as the catalogue answers it
    const char16_t* company;
    const char16_t* tail;  // what follows the key part
};

TEST_F(CsRptTest, TheDataFilterIsExactForEachMethod) {
    if (test::compat()) GTEST_SKIP() << "the compatibility edition's filters are in TheEditionsDifferPointByPoint";
    // There is one group for each cycle the filter treats in its own way: 3 months, 1, 6, 12 and
    // none. They are saved before the doubles are set up, so the forwarded catalogue can read them
    // from the real service.
    int32_t season = add_group(u"F3", u"Season", 3);
    int32_t month = add_group(u"F1", u"Month", 1);
    int32_t half = add_group(u"F6", u"Half", 6);
    int32_t whole = add_group(u"F12", u"Year", 12);
    int32_t daily = add_group(u"F0", u"Day", 0);
    struct Row {
        int32_t group, type, year, period;
        Date day;
        const char16_t* company;
        const char16_t* tail;
    };
    // Types other than 5 ask by year and period, and by the day only if both are negative; a
    // single -1 is sent on as a number. Type 5 ignores year and period and asks by the parts of
    // the day that the cycle selects. For August in a half-year group, (8 - 1) / 6 = 1, the second
    // half. Cycle 0 and an unknown group fall back to the day itself, and a time of day is added
    // only when there is one.
    const Row rows[] = {
        {season, 1, 2004, 6, kMay17, u"0101", u" AND FYear=2004 AND  FPeriod=6"},
        {season, 0, 2004, 6, kMay17, u"0101", u" AND FYear=2004 AND  FPeriod=6"},
        {season, 1, -1, -1, kMay17, u"0101", u" AND FYear < 0 AND FPeriod <0 AND FDay='2004-05-17'"},
        {season, 1, 2004, -1, kMay17, u"0101", u" AND FYear=2004 AND  FPeriod=-1"},
        {season, 1, -1, 3, kMay17, u"0101", u" AND FYear=-1 AND  FPeriod=3"},
        {season, 7, 2004, 6, kMay17, u"0101", u" AND FYear=2004 AND  FPeriod=6"},
        {season, 5, 2004, 6, kMay17, u"0101", u" And Datepart(Year,FDay)='2004' And (Datepart(Month,FDay) -1 )/3 ='1'"},
        {month, 5, 2004, 6, kMay17, u"0101", u" And Datepart(Year,FDay)='2004' And Datepart(Month,FDay)='5'"},
        {half, 5, -1, -1, make_date(2004, 8, 1), u"0101",
         u" And Datepart(Year,FDay)='2004' And (Datepart(Month,FDay) -1 )/6 ='1'"},
        {whole, 5, 2004, 6, kMay17, u"0101", u" And Datepart(Year,FDay)='2004'"},
        {daily, 5, 2004, 6, kMay17, u"0101", u" AND FYear < 0 AND FPeriod <0 AND FDay='2004-05-17'"},
        {999, 5, 2004, 6, kMay17, u"0101", u" AND FYear < 0 AND FPeriod <0 AND FDay='2004-05-17'"},  // unknown group
        {season, 1, -1, -1, make_date(2004, 5, 17, 13, 5, 0), u"O'Brien",
         u" AND FYear < 0 AND FPeriod <0 AND FDay='2004-05-17 13:05:00'"},
    };
    for (const Row& r : rows) {
        // The doubles are made anew for each row, so every count below starts from zero and at(0)
        // or [0] is the call of this row.
        Double content(u"NuvCSReport.RptContentInfo");
        Double retrieve(u"Cortaln.CsRetrieve");
        // The catalogue is forwarded to the real service because the cycle must come from the
        // groups saved above. The other two doubles have fixed answers, since only the filter sent
        // to them matters here.
        Double catalogue(u"NuvCSReport.RptGroupInfo", kRealGroupInfo);
        content.script().answers[u"IsExists"] = true;
        retrieve.script().answers[u"CsDataStatusInfo"] = false;
        Text g = from_utf8(std::to_string(r.group));
        // Type 0 is expected in the filter as 1, the same type the second row of the table shares
        // with the first.
        Text t = from_utf8(std::to_string(r.type == 0 ? 1 : r.type));
        Text c;
        // Builds the company number as it must stand inside the quotes of the filter, each
        // apostrophe doubled: O'Brien becomes O''Brien. A single one would end the text early and
        // leave the rest as part of the condition.
        for (const char16_t* p = r.company; *p; ++p) c += *p == u'\'' ? Text(u"''") : Text(1, *p);
        std::vector<Variant> a{Variant(r.group), Variant(int32_t{3}), Variant(r.company), Variant(r.year),
                               Variant(r.period), Variant(r.day),     Variant(r.type)};
        EXPECT_EQ(call(u"IsExistsCsDataQvs", a), Variant(true));
        a = {Variant(r.group), Variant(int32_t{3}), Variant(r.company), Variant(r.year),
             Variant(r.period), Variant(r.day),     Variant(r.type)};
        call(u"GetCsDataQvs", a);
        a = {Variant(r.group), Variant(int32_t{3}), Variant(r.company), Variant(r.year), Variant(r.period),
             Variant(r.day),   Variant(u"isaudit"), Variant(),          Variant(r.type)};
        EXPECT_EQ(call(u"CsReportStatusInfo", a), Variant(false));
        Text tail = r.tail;
        std::vector<Call> exists = content.script().of(u"IsExists"), detail = content.script().of(u"GetDetail"),
                          status = retrieve.script().of(u"CsDataStatusInfo");
        ASSERT_EQ(exists.size(), 1u);
        ASSERT_EQ(detail.size(), 1u);
        ASSERT_EQ(status.size(), 1u);
        // The three methods write the same condition with different blanks and letter case, and
        // each is compared letter for letter. Building the three from one shared text would change
        // what the server receives, so the differences are spelled out here.
        EXPECT_EQ(exists[0].args, (std::vector<Variant>{
                                      Variant(kProps), Variant(u" FRptGroupID=" + g + u" and FCurrencyID=3 and FRptType = " +
                                                               t + u" and FCompanyNum='" + c + u"'" + tail)}));
        EXPECT_EQ(detail[0].args[1], Variant(u" FRptGroupID=" + g + u"  and FCurrencyID=3 and FRptType= " + t +
                                             u" and FCompanyNum='" + c + u"'" + tail));
        EXPECT_EQ(status[0].args, (std::vector<Variant>{Variant(kProps),
                                                        Variant(u" FRptGroupID=" + g + u" AND FCurrencyID=3 AND FRptType=" +
                                                                t + u" AND FCompanyNum='" + c + u"'" + tail),
                                                        Variant(u"FIsAudit"), Variant()}));
        // One cycle lookup per call for report type 5, none otherwise.
        std::vector<Call> lookups = catalogue.script().of(u"GetList");
        ASSERT_EQ(lookups.size(), r.type == 5 ? 3u : 0u);
        for (auto& l : lookups)
            EXPECT_EQ(l.args, (std::vector<Variant>{Variant(kProps), Variant(u" FRptGroupID = " + g), Variant(u"")}));
    }
    EXPECT_EQ(reports(), 0u);
}

TEST_F(CsRptTest, EachMethodHandsTheServerItsArgumentsInOrder) {
    if (test::compat()) GTEST_SKIP() << "the compatibility edition's calls are in TheEditionsDifferPointByPoint";
    Double sample(u"NuvCSReport.RptSampleInfo");
    Double retrieve(u"Cortaln.CsRetrieve");
    Double update(u"Cortaln.CsUpdate");
    Double group(u"NuvCSReport.RptGroupUpdate");
    Double currency(u"NuvCSSystem.CurrencyInfo");
    // None of these doubles forwards, so a member without a fixed answer returns Empty. These two
    // need True, because their callers pass the server's answer on as their own result.
    retrieve.script().answers[u"GetDeleteCsRpt"] = true;
    group.script().answers[u"DeleteForce"] = true;
    update.script().answers[u"DelOneCsRpt"] = false;  // its answer is not used

    std::vector<Variant> a{Variant(int32_t{12}), Variant(int32_t{5})};
    EXPECT_EQ(call(u"GetCsSampleQvs", a), Variant());
    EXPECT_EQ(sample.script().of(u"GetDetail").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(u" FRptGroupID=12 And FRptType =5")}));
    Object workbook = bag();
    a = {Variant(u"G1"), Variant(2004), Variant(6), Variant(kMay17), Variant(u"RMB"), Variant(u"0101"),
         Variant(workbook), Variant(int32_t{0})};
    EXPECT_EQ(call(u"GetDeleteCsRpt", a), Variant(true));
    // The type given is 0 and the type sent is 1, placed last. The caller's bag is handed over as
    // it is, so the server can put the content into it.
    EXPECT_EQ(retrieve.script().of(u"GetDeleteCsRpt").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(u"G1"), Variant(2004), Variant(6), Variant(kMay17),
                                    Variant(u"RMB"), Variant(u"0101"), Variant(workbook), Variant(int32_t{1})}));
    EXPECT_EQ(rpt.call(u"DelOneCsRpt", 2004, 6, kMay17, 12, 3, u"0101"), Variant(true));
    EXPECT_EQ(update.script().of(u"DelOneCsRpt").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(2004), Variant(6), Variant(kMay17), Variant(12), Variant(3),
                                    Variant(u"0101")}));
    EXPECT_EQ(rpt.call(u"DelCsSample", 12, true), Variant(true));
    EXPECT_EQ(group.script().of(u"DeleteForce").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(12), Variant(true)}));
    rpt.call(u"ReadProfileValue", u"Key");
    EXPECT_EQ(retrieve.script().of(u"ReadProfileValue").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(u"Key")}));
    std::vector<Variant> list{Variant(Array(VarType::Record, currency_type_))};
    call(u"GetLocalCurrencyInfo", list);  // the double answers no recordset: a reported failure
    EXPECT_EQ(currency.script().of(u"GetNameList").at(0).args,
              (std::vector<Variant>{Variant(kProps), Variant(u" FNumber<>'*' "), Variant(u"FCurrencyID")}));
    EXPECT_FALSE(list[0].array().dimensioned());
    EXPECT_EQ(reports(), 1u);
}

TEST_F(CsRptTest, SavesHandTheServerABagOfTheRecordsFields) {
    Double content(u"NuvCSReport.RptContentUpdate");
    Double sample(u"NuvCSReport.RptSampleUpdate");
    content.script().answers[u"Save"] = true;
    sample.script().answers[u"Save"] = false;
    std::vector<Variant> data = typed({Variant(77), Variant(12), Variant(u"0101"), Variant(3), Variant(2004), Variant(6),
                                       Variant(kMay17), Variant(u"book")},
                                      0);
    EXPECT_EQ(call(u"SaveCsDataQvs", data), Variant(true));
    // The first argument of Save is the login's property string, so the bag is the second. It is
    // still readable after the call because the recorded argument keeps a reference to it.
    Object saved(content.script().of(u"Save").at(0).args.at(1));
    const std::pair<const char16_t*, Variant> fields[] = {
        // The compatibility edition stores the report type as the 16-bit 1.
        {u"FRptID", Variant(77)},        {u"FRptGroupID", Variant(12)},
        {u"FRptType", test::compat() ? Variant(int16_t{1}) : Variant(int32_t{1})},
        {u"FCompanyNum", Variant(u"0101")}, {u"FCurrencyID", Variant(3)},   {u"FYear", Variant(2004)},
        {u"FPeriod", Variant(6)},        {u"FDay", Variant(kMay17)},        {u"FRptContent", Variant(u"book")},
        {u"FIsChecked", Variant(false)}, {u"FIsAccepted", Variant(false)}};
    for (auto& [k, v] : fields) {
        EXPECT_EQ(saved.call(u"GetField", k), v) << to_utf8(k);
        // The value alone would not tell the 16-bit 1 of the compatibility edition from the 32-bit
        // 1 of the current one, so the type of each field is compared too.
        EXPECT_EQ(saved.call(u"GetField", k).type(), v.type()) << to_utf8(k);
    }
    // The table above has 11 entries, so an equal count shows that the bag holds no field beyond
    // those compared.
    EXPECT_EQ(saved.get(u"Count"), Variant(int32_t{11}));
    std::vector<Variant> sample_args = typed({Variant(12), Variant(u"sample")}, 5);
    // This false is the answer of the server and not a failure, so nothing is reported, as the
    // last line of the test confirms. A caller cannot tell the two apart by the result.
    EXPECT_EQ(call(u"SaveCsSampleQvs", sample_args), Variant(false));  // the server's answer
    Object s(sample.script().of(u"Save").at(0).args.at(1));
    Variant type = s.call(u"GetField", u"FRptType");
    EXPECT_EQ(type, test::compat() ? Variant(int16_t{1}) : Variant(int32_t{5}));
    EXPECT_EQ(type.type(), test::compat() ? VarType::Integer : VarType::Long);
    EXPECT_EQ(s.get(u"Count"), Variant(int32_t{3}));
    EXPECT_EQ(reports(), 0u);
}

TEST_F(CsRptTest, StatusInfoKeepsTheCallersValueUnlessTheServerAnswersTrue) {
    Double retrieve(u"Cortaln.CsRetrieve");
    retrieve.script().info[u"Info"] = Variant(int32_t{42});
    // The answer is read as a Boolean: True and the number 1 count as yes. False, Null and a text
    // that is no Boolean count as no, and the last of these must not surface as an error either.
    const std::pair<Variant, Variant> answers[] = {
        {Variant(true), Variant(int32_t{42})},  {Variant(false), Variant(u"mine")},
        {Variant::null(), Variant(u"mine")},    {Variant(int32_t{1}), Variant(int32_t{42})},
        {Variant(u"not a Boolean"), Variant(u"mine")}};
    for (auto& [answer, info] : answers) {
        retrieve.script().answers[u"CsDataStatusInfo"] = answer;
        std::vector<Variant> a{Variant(12), Variant(3), Variant(u"0101"), Variant(2004), Variant(6),
                               Variant(kMay17), Variant(u"IsChecked"), Variant(u"mine")};
        // The expected result is derived from the expected argument: the method answers true in
        // exactly those rows where the caller's "mine" was replaced by 42.
        EXPECT_EQ(call(u"CsReportStatusInfo", a), Variant(info != Variant(u"mine")));
        EXPECT_EQ(a[7], info);
    }
    EXPECT_EQ(reports(), 0u);  // this method never reports
    // The compatibility edition knows no audit flag.
    const std::pair<const char16_t*, const char16_t*> names[] = {{u"isaudit", test::compat() ? u"" : u"FIsAudit"},
                                                                 {u"IsChecked", u"FIsChecked"},
                                                                 {u"ISACCEPTED", u"FIsAccepted"},
                                                                 {u"Audit", u""}};
    for (auto& [given, sent] : names) {
        std::vector<Variant> a{Variant(12), Variant(3), Variant(u"0101"), Variant(2004), Variant(6),
                               Variant(kMay17), Variant(given), Variant()};
        call(u"CsReportStatusInfo", a);
        // The calls of both loops pile up in one script, so the latest is taken with back(). Its
        // arguments are the property string, the filter and, at index 2, the name of the flag. A
        // name the method does not know is sent on as the empty text instead of ending the call.
        EXPECT_EQ(retrieve.script().calls.back().args.at(2), Variant(sent)) << to_utf8(given);
    }
}

TEST_F(CsRptTest, GetExistCsRptTakesTheBoundsOfTheServersList) {
    Double retrieve(u"Cortaln.CsRetrieve");
    retrieve.script().answers[u"GetExistRpt"] = false;
    std::vector<Variant> a{Variant(2004), Variant(6), Variant(kMay17), Variant(2), Variant(groups(0, 0))};
    EXPECT_EQ(call(u"GetExistCsRpt", a), Variant(true));  // the server found nothing to say
    EXPECT_EQ(a[4].array().bounds().at(0).count, 1);
    // The server gets a null object reference in the sixth place, not the caller's array, so the
    // array is out of its reach until the method itself copies a list into it.
    EXPECT_EQ(retrieve.script().calls.at(0).args.at(5), Variant(ObjectRef()));
    EXPECT_EQ(reports(), 0u);
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(CsRptTest, EveryMethodAnswersItsFailureValueAndReportsAsItsConventionSays) {
    // Every server component fails to be created.
    std::vector<std::unique_ptr<test::ClassGuard>> guards;
    // These are the nine server classes the methods below create. The factories throw, so a method
    // fails at its first use of the server, before it has changed any argument. The guards are
    // kept in the vector so that the failures last for the whole test.
    for (const char16_t* p : {u"NuvCSReport.RptGroupInfo", u"NuvCSReport.RptGroupUpdate", u"NuvCSReport.RptSampleInfo",
                              u"NuvCSReport.RptSampleUpdate", u"NuvCSReport.RptContentInfo",
                              u"NuvCSReport.RptContentUpdate", u"NuvCSSystem.CurrencyInfo", u"Cortaln.CsRetrieve",
                              u"Cortaln.CsUpdate"})
        guards.push_back(std::make_unique<test::ClassGuard>(
            p, []() -> ObjectRef { throw AutomationError(err::CannotCreateObject, u"", u"not available"); }));
    struct Case {
        const char16_t* method;
        std::vector<Variant> args;
        // The value the method must return in place of an error: False, an empty text, Empty or a
        // null object, depending on what the method returns when it succeeds.
        Variant failure;
        // False for the methods that keep their failures to themselves: DelCsSample,
        // GetDeleteCsRpt and CsReportStatusInfo.
        bool reported;
        bool typed = false;  // the last argument is lRptType, which the compatibility edition lacks
    };
    // An array that already has the bounds 0 to 1, so a change of its size or content by a failing
    // method would show in the comparison of the arguments below.
    Variant list = groups(0, 1);
    std::vector<Case> cases = {
        {u"GetExistCsRpt", {2004, 6, kMay17, 1, list}, false, true},
        {u"DelCsSample", {1, true}, false, false},
        {u"DelOneCsRpt", {2004, 6, kMay17, 1, 1, u"0101"}, false, true},
        {u"ReadProfileValue", {u"k"}, Variant(u""), true},
        {u"GetCsSampleQvs", {1, 1}, Variant(), true, true},
        {u"SaveCsSampleQvs", {1, u"x", 1}, false, true, true},
        {u"IsExistsCsDataQvs", {1, 1, u"0101", 2004, 6, kMay17, 1}, false, true, true},
        {u"GetCsDataQvs", {1, 1, u"0101", 2004, 6, kMay17, 1}, Variant(ObjectRef()), true, true},
        {u"GetDeleteCsRpt", {u"G", 2004, 6, kMay17, u"RMB", u"0101", Variant(), 1}, false, false, true},
        {u"SaveCsDataQvs", {0, 1, u"0101", 1, 2004, 6, kMay17, u"x", 1}, false, true, true},
        {u"GetLocalRptList", {list}, false, true},
        {u"GetLocalCurrencyInfo", {Variant(Array(VarType::Record, currency_type_))}, false, true},
        {u"GetDelCsRptSampleList", {list}, false, true},
        {u"CsReportStatusInfo", {1, 1, u"0101", 2004, 6, kMay17, u"IsChecked", u"mine", 5}, false, false, true},
    };
    if (!test::compat())  // fails in the cycle lookup, which only the current edition makes
        cases.push_back({u"IsExistsCsDataQvs", {1, 1, u"0101", 2004, 6, kMay17, 5}, false, true, true});
    for (Case& c : cases) {
        // The type is removed from the case itself and not just from the copy that is sent,
        // because the arguments are compared with c.args after the call.
        if (test::compat() && c.typed) c.args.pop_back();
        size_t before = reports();
        std::vector<Variant> args = c.args;
        Variant r;
        // A result of 0 means that no error left the method. The call writes r from inside the
        // lambda, so r stays Empty if one did.
        EXPECT_EQ(test::error_number([&] { r = call(c.method, args); }), 0) << to_utf8(c.method);
        EXPECT_EQ(r, c.failure) << to_utf8(c.method);
        EXPECT_EQ(reports(), before + (c.reported ? 1 : 0)) << to_utf8(c.method);
        EXPECT_EQ(args, c.args) << to_utf8(c.method) << ": a failure before the array is re-dimensioned leaves it";
        if (c.reported && test::compat()) {
            // A message box with the error's description, captioned by the method's rule.
            auto box = boxes().back();
            EXPECT_EQ(box.first, Text(c.method) == u"GetLocalRptList" ? u"系统提示" : u"霁岚软件") << to_utf8(c.method);
            EXPECT_EQ(box.second, u"not available") << to_utf8(c.method);
        } else if (c.reported) {
            Object e(reporter_->of(u"Report").back().args.at(0));
            // The report carries the number of the error thrown when the object was created, so
            // the original failure reaches the reporter instead of a general one. The second
            // argument of a report is an empty array here.
            EXPECT_EQ(e.get(u"Number"), Variant(int32_t{429})) << to_utf8(c.method);
            EXPECT_EQ(reporter_->of(u"Report").back().args.at(1).array().size(), 0u);
        }
    }
    EXPECT_NE(home.messages().find("CsRpt.DelCsSample"), std::string::npos);  // silent, but not invisible
    if (test::compat()) {
        EXPECT_EQ(reporter_->of(u"Report").size(), 0u);  // never the error reporter
    }
}

// ---- the two editions, point by point ----------------------------------------------------------

TEST_F(CsRptTest, TheEditionsDifferPointByPoint) {
    // Selects the expectation for the edition under test. Both texts stand side by side at each
    // use, so the test itself is the list of differences.
    auto pick = [](const char16_t* current, const char16_t* compat) { return Text(test::compat() ? compat : current); };
    Double content(u"NuvCSReport.RptContentInfo");
    Double retrieve(u"Cortaln.CsRetrieve");
    Double sample(u"NuvCSReport.RptSampleInfo");
    Double currency(u"NuvCSSystem.CurrencyInfo");
    // This name hides the fixture's groups() for the rest of the test, so the arrays below are
    // built with Array directly. It is forwarded because the group list needs a real recordset to
    // read.
    Double groups(u"NuvCSReport.RptGroupInfo", kRealGroupInfo);
    // The filters of one data workbook, by year and period.
    struct Row {
        int32_t year, period;
        // The first pair is the filter of IsExistsCsDataQvs, from which that of GetCsDataQvs is
        // derived in the loop; the second pair is that of CsReportStatusInfo. The compatibility
        // edition turns a year of 0 or below into -100 in the status filter only, while its
        // existence filter sends year 0 on as a number.
        const char16_t *exists_current, *exists_compat, *status_current, *status_compat;
    };
    const Row rows[] = {
        {2004, 6,
         u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 1 and FCompanyNum='0101' AND FYear=2004 AND  FPeriod=6",
         u" FRptGroupID=12 and FCurrencyID=3 and FRptType=1 and FCompanyNum='0101' AND FYear=2004 AND  FPeriod=6",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' AND FYear=2004 AND  FPeriod=6",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' And FYear=2004 And FPeriod=6 "},
        // Year 0: a year for the current edition; the compatibility edition's status asks by the day.
        {0, 5, u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 1 and FCompanyNum='0101' AND FYear=0 AND  FPeriod=5",
         u" FRptGroupID=12 and FCurrencyID=3 and FRptType=1 and FCompanyNum='0101' AND FYear=0 AND  FPeriod=5",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' AND FYear=0 AND  FPeriod=5",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' And FYear=-100 And FPeriod=-100 And "
         u"FDay='2004-05-17'"},
        {-1, -1,
         u" FRptGroupID=12 and FCurrencyID=3 and FRptType = 1 and FCompanyNum='0101' AND FYear < 0 AND FPeriod <0 AND "
         u"FDay='2004-05-17'",
         u" FRptGroupID=12 and FCurrencyID=3 and FRptType=1 and FCompanyNum='0101' AND FYear < 0 AND FPeriod <0 AND "
         u"FDay='2004-05-17'",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' AND FYear < 0 AND FPeriod <0 AND "
         u"FDay='2004-05-17'",
         u" FRptGroupID=12 AND FCurrencyID=3 AND FRptType=1 AND FCompanyNum='0101' And FYear=-100 And FPeriod=-100 And "
         u"FDay='2004-05-17'"},
    };
    for (const Row& r : rows) {
        // The doubles live through all rows here, so their records are cleared at the start of
        // each. Without that, at(0) would keep returning the first row's call.
        content.script().calls.clear();
        retrieve.script().calls.clear();
        std::vector<Variant> a{Variant(12), Variant(3), Variant(u"0101"), Variant(r.year), Variant(r.period),
                               Variant(kMay17)};
        call(u"IsExistsCsDataQvs", a);
        a = {Variant(12), Variant(3), Variant(u"0101"), Variant(r.year), Variant(r.period), Variant(kMay17)};
        call(u"GetCsDataQvs", a);
        a = {Variant(12), Variant(3), Variant(u"0101"), Variant(r.year), Variant(r.period), Variant(kMay17),
             Variant(u"ISAUDIT"), Variant()};
        call(u"CsReportStatusInfo", a);
        Text exists = pick(r.exists_current, r.exists_compat);
        EXPECT_EQ(content.script().of(u"IsExists").at(0).args.at(1), Variant(exists));
        Text detail = exists;
        // GetDetail gets the same condition with other blanks: two ahead of the currency part and,
        // in the current edition, none ahead of the type's equals sign. Both stretches replaced
        // are 16 characters long. The first replacement makes the text one character longer, so
        // the second position is searched for afterwards.
        detail.replace(detail.find(u" and FCurrencyID"), 16, u"  and FCurrencyID");
        if (!test::compat()) detail.replace(detail.find(u" and FRptType = "), 16, u" and FRptType= ");
        EXPECT_EQ(content.script().of(u"GetDetail").at(0).args.at(1), Variant(detail));
        auto status = retrieve.script().of(u"CsDataStatusInfo").at(0).args;
        EXPECT_EQ(status.at(1), Variant(pick(r.status_current, r.status_compat)));
        EXPECT_EQ(status.at(2), Variant(pick(u"FIsAudit", u"")));  // no audit flag in the compatibility edition
    }
    EXPECT_TRUE(groups.script().calls.empty());  // report type 1: no cycle lookup in either edition

    // The currency list: every currency by GetList, or all but "*" by GetNameList.
    std::vector<Variant> list{Variant(Array(VarType::Record, currency_type_))};
    call(u"GetLocalCurrencyInfo", list);
    ASSERT_EQ(currency.script().calls.size(), 1u);
    EXPECT_EQ(currency.script().calls[0].member, pick(u"GetNameList", u"GetList"));
    // The second argument is the condition in both calls: one that leaves out the currency
    // numbered "*", or an empty one that takes them all. The double answers Empty, which is enough
    // because only the call is examined.
    EXPECT_EQ(currency.script().calls[0].args.at(1), Variant(pick(u" FNumber<>'*' ", u"")));
    // The sample's filter.
    std::vector<Variant> one{Variant(12)};
    // No type is passed, so the current edition fills in type 1 and puts it into the filter. The
    // compatibility edition has no type to ask for and filters by the group alone.
    call(u"GetCsSampleQvs", one);
    EXPECT_EQ(sample.script().of(u"GetDetail").at(0).args.at(1),
              Variant(pick(u" FRptGroupID=12 And FRptType =1", u" FRptGroupID=12")));
    // The deleted report: eight arguments after PropsString, or seven.
    std::vector<Variant> del{Variant(u"G1"), Variant(2004), Variant(6), Variant(kMay17), Variant(u"RMB"), Variant(u"0101"),
                             Variant()};
    call(u"GetDeleteCsRpt", del);
    // The seven arguments and the property string make eight; the current edition adds the report
    // type, 1 by default, as the ninth.
    EXPECT_EQ(retrieve.script().of(u"GetDeleteCsRpt").at(0).args.size(), test::compat() ? 8u : 9u);
    // The group list asks for the samples only in the current edition.
    std::vector<Variant> rpts{Variant(Array(VarType::Record, group_type_))};
    call(u"GetLocalRptList", rpts);
    // The group double had recorded nothing up to here, as checked after the loop, so this one
    // GetList belongs to the call just made.
    EXPECT_EQ(groups.script().of(u"GetList").size(), 1u);
    EXPECT_EQ(sample.script().of(u"GetList").size(), test::compat() ? 0u : 1u);
}

}  // namespace
