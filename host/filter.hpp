// The report server's filter texts: a condition on the fields of one record, as clients send it
// (" FRptGroupID=12 and FCompanyNum='0101' AND FYear=2004", "Datepart(Month,FDay)='5'",
// " (FRptType =1 Or FRptType =5)"). A text is parsed into a tree once and evaluated on rows in
// memory; it never becomes part of a statement.
//
// Grammar (keywords and field names in any letter case, blanks anywhere between tokens):
//   condition  := conjunct ( "Or" conjunct )*
//   conjunct   := primary ( "And" primary )*
//   primary    := comparison | "(" condition ")"
//   comparison := sum ( "=" | "<>" | "<" | ">" | "<=" | ">=" ) sum
//   sum        := product ( ( "+" | "-" ) product )*
//   product    := factor ( ( "*" | "/" ) factor )*
//   factor     := number | 'text' ('' inside is one apostrophe) | field | "-" factor
//               | "(" sum ")" | "Datepart" "(" ( "Year" | "Quarter" | "Month" | "Day" ) "," sum ")"
// An empty or blank text selects every row.
//
// Values compare as the server's database compares them: a number with a text that reads as a
// number, a date with a text that reads as a date (yyyy-mm-dd[ hh:mm:ss]), texts without regard to
// letter case; a Null field satisfies no comparison. Whole numbers divide to a whole number.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tallyra/variant.hpp"

namespace tallyra::host {

struct FilterNode;

class Filter {
  public:
    // Raises 5 naming the text and the place where it leaves the grammar.
    static Filter parse(TextView text);

    Filter();
    ~Filter();
    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;

    bool selects_all() const noexcept { return root_ == nullptr; }
    const Text& text() const noexcept { return text_; }

    // Ties field names to column positions; a field that columns lack raises 5 naming it.
    void bind(const std::vector<Text>& columns);
    // Whether the row (one value per bound column) satisfies the condition. A comparison the
    // values do not allow (a text that reads as no number) raises 13 naming the filter.
    bool matches(std::span<const Variant> row) const;

    // The conditions "column = number" that every selected row must meet (those joined to the
    // whole by And only), for narrowing by an index before matches() decides.
    std::vector<std::pair<size_t, double>> required_numbers() const;

  private:
    Text text_;
    std::unique_ptr<FilterNode> root_;
};

// The numeric reading of a field value the way comparisons use it: numbers, Booleans as 1 and 0,
// dates as days and texts that read as numbers; nothing for any other value.
std::optional<double> numeric_reading(const Variant& v);

}  // namespace tallyra::host
