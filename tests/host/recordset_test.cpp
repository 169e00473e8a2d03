// The report server's recordsets, driven late-bound as the component drives them.
#include "recordset.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "tallyra/client.hpp"

namespace tallyra::host {
namespace {

// Each inner list must give its values in the order of the three columns. The rows are taken by
// value so that they can be moved into the set.
Object recordset(std::vector<std::vector<Variant>> rows) {
    RowSet data;
    data.columns = {u"FRptGroupID", u"FRptType", u"FName"};
    for (auto& row : rows) data.add(std::move(row));
    return Object(ObjectRef(new Recordset(std::move(data))));
}

// Goes through the Fields item to its Value, so it raises 3265 for an unknown name and 3021 where
// there is no current record.
Variant field(const Object& rs, const char16_t* name) {
    return Object(rs.get(u"Fields", name)).get(u"Value");
}

// Starts from the first record whatever the position was and leaves the set at EOF, so a caller
// that wants a current record afterwards has to move again.
std::vector<Variant> walk(const Object& rs, const char16_t* name) {
    std::vector<Variant> out;
    for (rs.call(u"MoveFirst"); !to_bool(rs.get(u"EOF")); rs.call(u"MoveNext")) out.push_back(field(rs, name));
    return out;
}

TEST(Recordset, AnEmptySetIsAtBothEndsAndHasNoCurrentRecord) {
    Object rs = recordset({});
    EXPECT_EQ(rs.get(u"EOF"), Variant(true));
    EXPECT_EQ(rs.get(u"BOF"), Variant(true));
    EXPECT_EQ(rs.get(u"RecordCount"), Variant(int32_t{0}));
    EXPECT_EQ(test::error_number([&] { field(rs, u"FName"); }), 3021);
    // Moving on from EOF is an error, not a step without effect, so a loop has to test EOF before
    // MoveNext.
    EXPECT_EQ(test::error_number([&] { rs.call(u"MoveNext"); }), 3021);
}

TEST(Recordset, WalksItsRowsAndReadsFieldsByNameOrDefaultMember) {
    Object rs = recordset({{1, 1, u"Cash"}, {1, 5, u"Debt"}, {2, 1, u"Sales"}});
    EXPECT_EQ(rs.get(u"RecordCount"), Variant(int32_t{3}));
    EXPECT_EQ(rs.get(u"BOF"), Variant(false));
    // The name is written in lower case on purpose: fields are found without regard to letter
    // case.
    EXPECT_EQ(walk(rs, u"fname"), (std::vector<Variant>{u"Cash", u"Debt", u"Sales"}));
    EXPECT_EQ(rs.get(u"EOF"), Variant(true));
    // walk left the set at EOF, and the default member read below needs a current record.
    rs.call(u"MoveFirst");
    std::vector<Variant> key{Variant(u"FRptType")};
    // Calling the set itself with a field name gives the value at once, here the 1 of the "Cash"
    // row, without going through Fields and Value.
    EXPECT_EQ(rs.invoke(kDispIdValue, InvokeKind::PropertyGet, key), Variant(int32_t{1}));
    // Numeric field indexes start at 0, so 2 is the third column.
    EXPECT_EQ(Object(rs.get(u"Fields", int32_t{2})).get(u"Name"), Variant(u"FName"));
    EXPECT_EQ(Object(rs.get(u"Fields")).get(u"Count"), Variant(int32_t{3}));
    AutomationError e = test::raised_by([&] { field(rs, u"FNoSuchField"); });
    EXPECT_EQ(e.number(), 3265);
    EXPECT_NE(e.description().find(u"FNoSuchField"), Text::npos);
}

// A field taken once shows the current record's value as the set moves and is filtered, and has
// no value where there is no current record.
TEST(Recordset, AFieldFollowsTheCurrentRecord) {
    Object rs = recordset({{1, 1, u"Cash"}, {2, 5, u"Debt"}, {3, 1, u"Sales"}});
    Object name(rs.get(u"Fields", u"FName"));
    EXPECT_EQ(name.get(u"Value"), Variant(u"Cash"));
    rs.call(u"MoveNext");
    EXPECT_EQ(name.get(u"Value"), Variant(u"Debt"));
    // Setting a filter also moves to its first record, so the field taken earlier shows "Sales"
    // without a further move.
    rs.put(u"Filter", u"FRptGroupID = 3");
    EXPECT_EQ(name.get(u"Value"), Variant(u"Sales"));
    rs.call(u"MoveNext");
    EXPECT_EQ(test::error_number([&] { name.get(u"Value"); }), 3021);
    // The name belongs to the column and not to a record, so it can be read at EOF where Value
    // raises 3021.
    EXPECT_EQ(name.get(u"Name"), Variant(u"FName"));
}

TEST(Recordset, FilterNarrowsTheRowsInTheirOrderAndAnEmptyFilterShowsThemAll) {
    // The rows of group 2 are kept apart by others, so the result shows that filtering leaves the
    // stored order unchanged.
    Object rs = recordset({{2, 1, u"a"}, {1, 5, u"b"}, {2, 5, u"c"}, {3, 1, u"d"}, {2, 7, u"e"}});
    rs.put(u"Filter", u"FRptGroupID = 2");
    EXPECT_EQ(rs.get(u"RecordCount"), Variant(int32_t{3}));
    EXPECT_EQ(walk(rs, u"FName"), (std::vector<Variant>{u"a", u"c", u"e"}));
    rs.put(u"Filter", u"FRptGroupID = 2 and (FRptType = 5 Or FRptType = 7)");
    EXPECT_EQ(walk(rs, u"FName"), (std::vector<Variant>{u"c", u"e"}));
    rs.put(u"Filter", u"FRptGroupID = 9");
    EXPECT_EQ(rs.get(u"EOF"), Variant(true));
    EXPECT_EQ(rs.get(u"BOF"), Variant(true));
    // The empty text brings back all five rows after a filter that matched none, so filtering must
    // hide rows and not remove them.
    rs.put(u"Filter", u"");
    EXPECT_EQ(rs.get(u"RecordCount"), Variant(int32_t{5}));
    EXPECT_EQ(rs.get(u"Filter"), Variant(u""));
    // A text that reads as the number a key is compared with is found through the index too.
    Object texts = recordset({{u"0101", 1, u"x"}, {u"101", 1, u"y"}, {u"A1", 1, u"z"}});
    texts.put(u"Filter", u"FRptGroupID = 101");
    EXPECT_EQ(walk(texts, u"FName"), (std::vector<Variant>{u"x", u"y"}));
}

TEST(Recordset, RefusesAFilterOutsideTheGrammarAndKeepsItsRows) {
    Object rs = recordset({{1, 1, u"a"}, {2, 1, u"b"}});
    rs.put(u"Filter", u"FRptGroupID = 2");
    // The text begins with a condition that would select "a". Finding just "b" afterwards shows
    // that nothing of the refused text was applied and the former filter still holds.
    AutomationError e = test::raised_by([&] { rs.put(u"Filter", u"FRptGroupID = 1; DELETE"); });
    EXPECT_EQ(e.number(), err::InvalidCall);
    EXPECT_NE(e.description().find(u"FRptGroupID = 1; DELETE"), Text::npos);
    EXPECT_EQ(walk(rs, u"FName"), (std::vector<Variant>{u"b"}));
}

// The values of a two-dimensional (field, record) array, record by record.
std::vector<std::vector<Variant>> table(const Variant& rows) {
    const Array& a = rows.array();
    EXPECT_EQ(a.dims(), 2);
    std::vector<std::vector<Variant>> out;
    // The array is indexed field first, record second, so the outer loop runs over dimension 2.
    // Two fields of two records come out as two lists of two values.
    for (int32_t r = a.lbound(2); r <= a.ubound(2); ++r) {
        out.emplace_back();
        for (int32_t f = a.lbound(1); f <= a.ubound(1); ++f) out.back().push_back(a.get({f, r}));
    }
    return out;
}

// Builds the 0-based Variant array that GetRows takes as its list of fields; an entry may be a
// name or a column index.
Array names(std::vector<Variant> fields) {
    Array a = Array::vector(VarType::Variant, 0, static_cast<int32_t>(fields.size()) - 1);
    std::copy(fields.begin(), fields.end(), a.elements().begin());
    return a;
}

TEST(Recordset, GetRowsReadsTheFieldsOfTheRecordsLeftAndMovesPastThem) {
    Object rs = recordset({{1, 1, u"Cash"}, {2, 5, u"Debt"}, {3, 1, u"Sales"}});
    rs.call(u"MoveNext");
    // -1 asks for the records that are left, a missing start means from the current one, and the
    // field list sets the order of the values. From the second record this gives "Debt" with 2,
    // then "Sales" with 3.
    Variant rows = rs.call(u"GetRows", int32_t{-1}, Variant::missing(), names({u"fname", int32_t{0}}));
    EXPECT_EQ(rows.array().lbound(1), 0);
    EXPECT_EQ(rows.array().lbound(2), 0);
    EXPECT_EQ(table(rows),
              (std::vector<std::vector<Variant>>{{u"Debt", int32_t{2}}, {u"Sales", int32_t{3}}}));
    EXPECT_EQ(rs.get(u"EOF"), Variant(true));
    // The read before moved past the last record, so another one has no record to start from and
    // raises 3021 instead of giving an empty array.
    EXPECT_EQ(test::error_number([&] { rs.call(u"GetRows"); }), 3021);

    // From the first record (Start 1), one record, one field named alone; then the record after it
    // is the current one.
    EXPECT_EQ(table(rs.call(u"GetRows", int32_t{1}, int32_t{1}, u"FName")),
              (std::vector<std::vector<Variant>>{{u"Cash"}}));
    EXPECT_EQ(field(rs, u"FName"), Variant(u"Debt"));
    // No arguments: every field of every record left; more records asked for than are left gives those left.
    EXPECT_EQ(table(rs.call(u"GetRows")),
              (std::vector<std::vector<Variant>>{{int32_t{2}, int32_t{5}, u"Debt"},
                                                 {int32_t{3}, int32_t{1}, u"Sales"}}));
    // The read without arguments ended at EOF; without this move the next GetRows would raise
    // 3021.
    rs.call(u"MoveFirst");
    // Nine records are asked for and three exist, so the array has three and no padding.
    EXPECT_EQ(table(rs.call(u"GetRows", int32_t{9}, Variant::missing(), u"FRptType")).size(), 3u);

    // A filter's records only.
    rs.put(u"Filter", u"FRptType = 1");
    // No MoveFirst is needed although the read before ended at EOF, because setting the filter
    // moved to its first record.
    EXPECT_EQ(table(rs.call(u"GetRows", int32_t{-1}, Variant::missing(), u"FName")),
              (std::vector<std::vector<Variant>>{{u"Cash"}, {u"Sales"}}));

    rs.call(u"MoveFirst");
    // -1 is the one negative count with a meaning; -2 is refused with 3001, and so is a start of 7
    // below.
    EXPECT_EQ(test::error_number([&] { rs.call(u"GetRows", int32_t{-2}); }), 3001);
    EXPECT_EQ(test::error_number([&] { rs.call(u"GetRows", int32_t{1}, int32_t{7}); }), 3001);
    EXPECT_EQ(
        test::error_number([&] { rs.call(u"GetRows", int32_t{1}, Variant::missing(), names({u"FNoSuch"})); }),
        3265);
    EXPECT_EQ(field(rs, u"FName"), Variant(u"Cash"));  // a refused read leaves the current record
}

}  // namespace
}  // namespace tallyra::host
