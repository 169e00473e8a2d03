/*
 * Turns a user's tab-separated condition into a fixed-form Select text and reads such a text back
 * into terms and connectors. The two directions mirror each other: translate_condition copies
 * class ids, operators and connectors as they come and doubles apostrophes in values, while
 * parse_condition_query accepts only that form and undoes the doubling. A bad operator or id
 * therefore shows up on reading, not on translating. parse_stored_condition splits off the parent
 * part and hands the query part to the same parser. One failed step makes the whole parse answer
 * nothing.
 */
#include "organisation/condition.hpp"

#include <cstdint>

#include "frame/rows.hpp"

namespace tallyra::organisation {

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kQuery[] = u"Select FCompanyID From rtClsValue Where";

// The tokens between tabs; the empty text has none, every tab adds one.
std::vector<TextView> split_tabs(TextView text) {
    // The parts are views into text, so they can be used only while the caller's text lives. A tab
    // at the very end yields a last, empty part.
    std::vector<TextView> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find(kTab, start);
        parts.push_back(text.substr(start, tab == TextView::npos ? TextView::npos : tab - start));
        if (tab == TextView::npos) return parts;
        start = tab + 1;
    }
}

// O'Neil goes out as O''Neil; Reader::take_quoted reverses this.
void append_quoted(Text& out, TextView value) {
    for (char16_t c : value) {
        out += c;
        if (c == u'\'') out += u'\'';
    }
}

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool is_word(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
char16_t ascii_upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Reads a stored query part word by word. Every take_* answers false, reading nothing, when the
// next thing is not what it asks for.
class Reader {
  public:
    explicit Reader(TextView text) : t_(text) {}

    bool at_end() {
        skip();
        return i_ == t_.size();
    }
    // A keyword, letter case ignored, standing as a whole word.
    bool take_word(std::u16string_view word) {
        skip();
        if (t_.size() - i_ < word.size()) return false;
        // Only the text's letters are raised to upper case, so the letters of word must be given
        // as capitals or nothing matches.
        for (size_t k = 0; k < word.size(); ++k)
            if (ascii_upper(t_[i_ + k]) != word[k]) return false;
        // Without this test the start of a longer word would pass, such as OR in ORDER.
        if (i_ + word.size() < t_.size() && is_word(t_[i_ + word.size()])) return false;
        i_ += word.size();
        return true;
    }
    bool take_symbol(std::u16string_view symbol) {
        skip();
        // substr stops at the end of the text, so a symbol that would run past it compares
        // unequal.
        if (t_.substr(i_, symbol.size()) != symbol) return false;
        i_ += symbol.size();
        return true;
    }
    std::optional<int32_t> take_long() {
        skip();
        size_t j = i_;
        bool negative = j < t_.size() && t_[j] == u'-';
        if (negative) ++j;
        size_t digits = j;
        int64_t value = 0;
        for (; j < t_.size() && t_[j] >= u'0' && t_[j] <= u'9'; ++j) {
            value = value * 10 + (t_[j] - u'0');
            // Stops before a long run of digits can overflow the 64-bit sum. 2147483648 gets
            // through here because it is valid after a minus sign; the range test below refuses it
            // without one.
            if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
        }
        // A sign without digits, or digits running into a word as in 12ab, is no number.
        if (j == digits || (j < t_.size() && is_word(t_[j]))) return std::nullopt;
        if (negative) value = -value;
        if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
        i_ = j;
        return static_cast<int32_t>(value);
    }
    // A quoted text: apostrophes around it, a doubled apostrophe inside it for one.
    std::optional<Text> take_quoted() {
        skip();
        if (i_ == t_.size() || t_[i_] != u'\'') return std::nullopt;
        Text value;
        // A doubled apostrophe moves j twice and adds one to the value; a single one closes the
        // text. So 'O''Neil' gives O'Neil.
        for (size_t j = i_ + 1; j < t_.size(); ++j) {
            if (t_[j] != u'\'') {
                value += t_[j];
            } else if (j + 1 < t_.size() && t_[j + 1] == u'\'') {
                value += u'\'';
                ++j;
            } else {
                i_ = j + 1;
                return value;
            }
        }
        return std::nullopt;  // never closed
    }

  private:
    void skip() {
        while (i_ < t_.size() && is_blank(t_[i_])) ++i_;
    }
    TextView t_;
    // Never passes t_.size(), so the subtraction in take_word cannot wrap.
    size_t i_ = 0;
};

std::optional<Comparison> take_comparison(Reader& r) {
    // Two-character symbols before their one-character beginnings.
    if (r.take_symbol(u"<>")) return Comparison::NotEqual;
    if (r.take_symbol(u"<=")) return Comparison::LessOrEqual;
    if (r.take_symbol(u">=")) return Comparison::GreaterOrEqual;
    if (r.take_symbol(u"=")) return Comparison::Equal;
    if (r.take_symbol(u"<")) return Comparison::Less;
    if (r.take_symbol(u">")) return Comparison::Greater;
    if (r.take_word(u"LIKE")) return Comparison::Like;
    // A NOT without LIKE has already been consumed, but the empty answer ends the whole parse, so
    // nothing is read from that place.
    if (r.take_word(u"NOT") && r.take_word(u"LIKE")) return Comparison::NotLike;
    return std::nullopt;
}

// ( FClsID = <long> And FContent <comparison> '<value>' )
std::optional<Term> take_term(Reader& r) {
    Term t;
    if (!r.take_symbol(u"(") || !r.take_word(u"FCLSID") || !r.take_symbol(u"=")) return std::nullopt;
    auto id = r.take_long();
    if (!id || !r.take_word(u"AND") || !r.take_word(u"FCONTENT")) return std::nullopt;
    t.class_id = *id;
    auto comparison = take_comparison(r);
    if (!comparison) return std::nullopt;
    t.comparison = *comparison;
    auto value = r.take_quoted();
    if (!value || !r.take_symbol(u")")) return std::nullopt;
    t.value = std::move(*value);
    return t;
}

}  // namespace

Text translate_condition(TextView condition) {
    std::vector<TextView> tokens = split_tabs(condition);
    // 3 tokens make one term, 7 make two with a connector between. A connector with nothing after
    // it gives 4 tokens and so the empty text, as does an empty condition with its 0 tokens.
    if (tokens.size() % 4 != 3) return Text();
    Text out(kQuery);
    for (size_t p = 0; p < tokens.size(); ++p) {
        switch (p % 4) {
            case 0:
                out += u" (FClsID = ";
                out += tokens[p];
                break;
            case 1:
                out += u" And FContent ";
                out += tokens[p];
                break;
            case 2:
                out += u" '";
                append_quoted(out, tokens[p]);
                out += u"') ";
                break;
            default:
                out += tokens[p];
                break;
        }
    }
    return out;
}

std::optional<ConditionQuery> parse_condition_query(TextView query) {
    Reader r(query);
    if (!r.take_word(u"SELECT") || !r.take_word(u"FCOMPANYID") || !r.take_word(u"FROM") ||
        !r.take_word(u"RTCLSVALUE") || !r.take_word(u"WHERE"))
        return std::nullopt;
    ConditionQuery q;
    for (;;) {
        // A term must come first and after each connector, so a query that ends in And fails, and
        // a successful one has one connector fewer than terms.
        auto term = take_term(r);
        if (!term) return std::nullopt;
        q.terms.push_back(std::move(*term));
        if (r.at_end()) return q;
        if (r.take_word(u"AND"))
            q.connectors.push_back(Connector::And);
        else if (r.take_word(u"OR"))
            q.connectors.push_back(Connector::Or);
        else
            return std::nullopt;
    }
}

std::optional<StoredCondition> parse_stored_condition(TextView stored) {
    // Tokens hold no tabs, so a query part written by translate_condition arrives whole as
    // parts[1].
    std::vector<TextView> parts = split_tabs(stored);
    if (parts.size() < 2) return std::nullopt;
    // The parent part is read as a Long: a whole number in its range, else the condition fails.
    auto parent = frame::whole_number(parts[0]);
    if (!parent || *parent < INT32_MIN || *parent > INT32_MAX) return std::nullopt;
    auto query = parse_condition_query(parts[1]);
    if (!query) return std::nullopt;
    StoredCondition c;
    // 0 is kept as a parent; -1, like other negative numbers, leaves parent unset.
    if (*parent >= 0) c.parent = static_cast<int32_t>(*parent);
    c.query = std::move(*query);
    return c;
}

}  // namespace tallyra::organisation
