// The tree a filter text is parsed into (filter_parse.cpp) and evaluated on rows
// (filter_evaluate.cpp). Not for use outside the report server's filters.
#pragma once

#include <memory>
#include <vector>

#include "filter.hpp"

namespace tallyra::host {

enum class Kind { Or, And, Compare, Add, Subtract, Multiply, Divide, Negate, Number, Text, Field, DatePart };
enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
enum class Part { Year, Quarter, Month, Day };

struct FilterNode {
    Kind kind;
    Op op = Op::Eq;
    Part part = Part::Year;
    double number = 0;
    bool whole = false;  // a number literal without a fraction
    Text text;           // a text literal, or a field's name
    size_t column = 0;   // a field's position, once bound
    std::unique_ptr<FilterNode> left, right;
    // The terms of an Or or an And, held side by side rather than as a chain: a filter of
    // thousands of alternatives is evaluated, bound and destroyed without a level per term.
    std::vector<std::unique_ptr<FilterNode>> terms;
};

using NodePtr = std::unique_ptr<FilterNode>;

inline NodePtr node(Kind k) {
    auto n = std::make_unique<FilterNode>();
    n->kind = k;
    return n;
}

inline NodePtr binary(Kind k, NodePtr l, NodePtr r) {
    NodePtr n = node(k);
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
}

// Answers the field names a filter's tree names to their columns; a name columns lack raises 5.
void bind_fields(FilterNode& n, const std::vector<Text>& columns, const Text& filter);
// The conditions "column = number" joined to the whole by And only.
void collect_required(const FilterNode& n, std::vector<std::pair<size_t, double>>& out);
// A text's reading as a number, as comparisons read it.
std::optional<double> text_number(const Text& t);

}  // namespace tallyra::host
