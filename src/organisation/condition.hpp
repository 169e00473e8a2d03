// Summary conditions: the translation of a condition text into the query part that is stored, and
// the reading of a stored query part back into terms, so that running it never runs stored text.
//
// A condition text is tab-separated tokens in the cycle class id, operator, value, connector:
//   3<TAB>=<TAB>North<TAB>Or<TAB>3<TAB>=<TAB>South
// and translates to
//   Select FCompanyID From rtClsValue Where (FClsID = 3 And FContent = 'North') Or (FClsID = 3 And
//   FContent = 'South')
// (one line, with one blank at the very end). An apostrophe inside a value is doubled, so that the
// stored text reads back to the value the user wrote.
#pragma once

#include <optional>
#include <vector>

#include "tallyra/text.hpp"

namespace tallyra::organisation {

// The query part for a condition text of 4k + 3 tokens; the empty text for any other count.
Text translate_condition(TextView condition);

enum class Comparison { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual, Like, NotLike };
enum class Connector { And, Or };

struct Term {
    int32_t class_id = 0;
    Comparison comparison = Comparison::Equal;
    Text value;  // as the user wrote it: quotes removed, doubled apostrophes single again
    friend bool operator==(const Term&, const Term&) = default;
};

// Terms joined left to right by connectors (connectors.size() == terms.size() - 1); And binds before
// Or, as in the translated text.
struct ConditionQuery {
    std::vector<Term> terms;
    std::vector<Connector> connectors;
};

// The terms of a stored query part, when it is in the form translate_condition writes (keywords in
// any letter case, blanks between words as many as there are); nothing for any other text.
std::optional<ConditionQuery> parse_condition_query(TextView query);

// The stored condition of a summary condition: the parent part (a company id, or negative for any
// parent) and the query part, joined by a tab; what follows a second tab is ignored.
struct StoredCondition {
    std::optional<int32_t> parent;  // nothing when the parent part is negative
    ConditionQuery query;
};
std::optional<StoredCondition> parse_stored_condition(TextView stored);

}  // namespace tallyra::organisation
