// Reading a filter text into its tree: tokens, then recursive descent (the grammar is in filter.hpp).
#include <charconv>
#include <cmath>

#include "filter_tree.hpp"
#include "tallyra/error.hpp"

namespace tallyra::host {

namespace {

// Only ASCII letters and the underscore count. Outside quotes any other letter falls through to
// the symbol branch of tokens_of and is refused there; inside a quoted text every character is
// kept.
bool is_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Takes the reason without a closing period, as the message adds one. It ends in raise, so callers
// need no return after it.
[[noreturn]] void refuse(TextView filter, const std::string& why) {
    raise(err::InvalidCall, u"NuvCSReport",
          u"The report server cannot read the filter \"" + Text(filter) + u"\": " + from_utf8(why) + u".");
}

// And, Or, Datepart and the part names arrive as plain Name tokens; the parser tells them from
// field names by where they stand.
enum class Tok { End, Name, Number, Text, Symbol };

struct Token {
    Tok kind = Tok::End;
    // A 0-based offset into the filter in char16_t units; messages add 1 to it.
    size_t at = 0;
    Text text;  // a name, a text's content, a symbol
    double number = 0;
    // Set only for numbers: 5 stays whole, while 5.0 and 5. do not, since the point alone decides.
    bool whole = true;
};

// The list closes with one End token, which the parser relies on to stop without checking bounds.
// Unreadable characters, unclosed texts and numbers out of range are refused here, before parsing
// begins.
std::vector<Token> tokens_of(TextView s) {
    std::vector<Token> out;
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
        Token t;
        t.at = i;
        if (i == s.size()) {
            out.push_back(t);
            return out;
        }
        char16_t c = s[i];
        if (is_letter(c)) {
            size_t start = i;
            while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]))) ++i;
            t.kind = Tok::Name;
            t.text = Text(s.substr(start, i - start));
        } else if (is_digit(c) || (c == u'.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
            // Accepts 12, 1.5, .5 and 5. but no sign; a minus is a symbol of its own that the
            // parser applies. Reading stops at a second point, so 1.2.3 gives the numbers 1.2 and
            // .3, which no rule accepts side by side.
            size_t start = i;
            while (i < s.size() && is_digit(s[i])) ++i;
            if (i < s.size() && s[i] == u'.') {
                t.whole = false;
                ++i;
                while (i < s.size() && is_digit(s[i])) ++i;
            }
            t.kind = Tok::Number;
            // from_chars reads the C form ("5.5") whatever the process's locale says.
            std::string digits = to_utf8(s.substr(start, i - start));
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.number);
            if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(t.number))
                refuse(s, "the number at position " + std::to_string(start + 1) + " is too large");
        } else if (c == u'\'') {
            ++i;
            t.kind = Tok::Text;
            while (true) {
                if (i == s.size())
                    refuse(s, "the text opened at position " + std::to_string(t.at + 1) + " is not closed");
                if (s[i] == u'\'') {
                    // A doubled quote stands for one quote inside the text: 'it''s' yields it's,
                    // and '' alone yields an empty text. The pair must be looked for before a
                    // single quote is taken as the end.
                    if (i + 1 < s.size() && s[i + 1] == u'\'') {
                        t.text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i++];
            }
        } else {
            t.kind = Tok::Symbol;
            // Tried before the single characters, or <= would come out as < followed by = and no
            // comparison would match it. At the last character substr answers just one unit, which
            // equals none of these.
            static const char16_t* const two[] = {u"<>", u"<=", u">="};
            bool taken = false;
            for (const char16_t* sym : two)
                if (s.substr(i, 2) == TextView(sym)) {
                    t.text = sym;
                    i += 2;
                    taken = true;
                    break;
                }
            if (!taken) {
                if (TextView(u"=<>(),+-*/").find(c) == TextView::npos)
                    refuse(s, "the character at position " + std::to_string(i + 1) + " is not understood");
                t.text = Text(1, c);
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
}

// Recursive descent without exceptions for control: a rule that does not apply answers nullptr
// and leaves the position where it was; the furthest point reached is kept for the message.
class Parser {
  public:
    Parser(TextView text, std::vector<Token> tokens) : text_(text), t_(std::move(tokens)) {}

    // Succeeds only when a condition uses up all tokens. For "a = 1 b" the condition ends before
    // b, so the refusal reads "expected a condition at position 7". When a rule failed further on,
    // its message is the one reported, because fail_at ignores earlier positions.
    NodePtr parse() {
        NodePtr root = condition();
        if (root && t_[pos_].kind == Tok::End) return root;
        fail_at(pos_, "expected a condition");
        size_t at = t_[far_].at;
        if (t_[far_].kind == Tok::End) refuse(text_, "it ends early (" + why_ + ")");
        refuse(text_, why_ + " at position " + std::to_string(at + 1));
    }

  private:
    // Parentheses and signs nest at most this deep; deeper texts are refused rather than parsed
    // on an ever deeper stack.
    static constexpr int kMaxDepth = 64;
    // Arithmetic chains to the left (1+1+1...), a level per operator when evaluated; a filter of
    // the report server's needs holds a handful.
    static constexpr int kMaxOperators = 256;
    NodePtr arithmetic(Kind k, NodePtr l, NodePtr r) {
        // Counts over the whole parse, not per expression; the 256th operator passes and the 257th
        // is refused.
        if (++operators_ > kMaxOperators) refuse(text_, "it holds more than 256 arithmetic operators");
        return binary(k, std::move(l), std::move(r));
    }
    // One Or or And node over terms; a single term stands for itself.
    static NodePtr joined(Kind k, std::vector<NodePtr> terms) {
        // The move is needed because an element of the vector is not moved out by a plain return,
        // and a unique_ptr cannot be copied.
        if (terms.size() == 1) return std::move(terms.front());
        NodePtr n = node(k);
        n->terms = std::move(terms);
        return n;
    }
    // Holds one nesting level for the life of a rule's scope, so the level is given back on
    // success, on failure and before another reading is tried. Parenthesised conditions,
    // parenthesised sums and minus signs share the one count.
    struct Nested {
        explicit Nested(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth) refuse(p_.text_, "it nests more than 64 levels deep");
        }
        ~Nested() { --p_.depth_; }
        Parser& p_;
    };

    // Stays within t_ because no rule steps over the End token.
    const Token& peek() const { return t_[pos_]; }
    bool symbol(const char16_t* s) {
        if (peek().kind == Tok::Symbol && peek().text == s) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Letter case is ignored. A quoted 'And' is a Text token and so never matches.
    bool keyword(const char16_t* k) {
        if (peek().kind == Tok::Name && equals_nocase(peek().text, k)) {
            ++pos_;
            return true;
        }
        return false;
    }
    NodePtr fail_at(size_t p, std::string why) {
        // At equal positions the later call wins, so the outer rule's broader message replaces the
        // inner one: a missing condition is reported as "expected a comparison" rather than
        // "expected a value".
        if (p >= far_) {
            far_ = p;
            why_ = std::move(why);
        }
        return nullptr;
    }

    // Or is built over conjuncts, so And binds tighter: a=1 Or b=2 And c=3 becomes an Or of a=1
    // and an And of the other two.
    NodePtr condition() { return chain(Kind::Or, u"Or", &Parser::conjunct); }
    NodePtr conjunct() { return chain(Kind::And, u"And", &Parser::primary); }

    // term ( keyword term )*, as one node over the terms.
    NodePtr chain(Kind k, const char16_t* word, NodePtr (Parser::*term)()) {
        NodePtr first = (this->*term)();
        if (!first) return nullptr;
        std::vector<NodePtr> terms;
        terms.push_back(std::move(first));
        while (true) {
            size_t save = pos_;
            if (!keyword(word)) break;
            NodePtr next = (this->*term)();
            if (!next) {
                // Once the keyword is read a term must follow; the chain fails as a whole instead
                // of settling for the terms before it.
                pos_ = save;
                return nullptr;
            }
            terms.push_back(std::move(next));
        }
        return joined(k, std::move(terms));
    }

    NodePtr primary() {
        // An opening parenthesis may begin a value, as in (a+1)*2 = 6, or a condition, as in (a=1
        // Or b=2). The comparison is tried first, and only when it fails is the parenthesis read
        // again as a condition.
        size_t save = pos_;
        if (NodePtr c = comparison()) return c;
        // A failed comparison can stop just after an operator, since sum and product do not step
        // back themselves.
        pos_ = save;
        if (!symbol(u"(")) return fail_at(pos_, "expected a comparison");
        Nested nested(*this);
        NodePtr inner = condition();
        if (!inner || !symbol(u")")) {
            if (inner) fail_at(pos_, "expected \")\"");
            pos_ = save;
            return nullptr;
        }
        return inner;
    }

    // Takes exactly one operator. A bare value is no condition, and in 1 < a < 5 the second < is
    // left over, which makes the parse refuse the filter.
    NodePtr comparison() {
        size_t save = pos_;
        NodePtr left = sum();
        if (!left) return nullptr;
        static const std::pair<const char16_t*, Op> ops[] = {{u"=", Op::Eq},  {u"<>", Op::Ne},
                                                             {u"<=", Op::Le}, {u">=", Op::Ge},
                                                             {u"<", Op::Lt},  {u">", Op::Gt}};
        for (auto [sym, op] : ops)
            if (symbol(sym)) {
                NodePtr right = sum();
                if (!right) {
                    pos_ = save;
                    return nullptr;
                }
                NodePtr n = binary(Kind::Compare, std::move(left), std::move(right));
                n->op = op;
                return n;
            }
        fail_at(pos_, "expected a comparison operator");
        pos_ = save;
        return nullptr;
    }

    // Each result becomes the left side of the next operator, so 10-4-3 is read as (10-4)-3.
    // Operands come from product, which makes * and / bind tighter than + and -.
    NodePtr sum() {
        NodePtr left = product();
        while (left) {
            Kind k;
            if (symbol(u"+"))
                k = Kind::Add;
            else if (symbol(u"-"))
                k = Kind::Subtract;
            else
                break;
            NodePtr right = product();
            if (!right) return nullptr;
            left = arithmetic(k, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr product() {
        NodePtr left = factor();
        while (left) {
            Kind k;
            if (symbol(u"*"))
                k = Kind::Multiply;
            else if (symbol(u"/"))
                k = Kind::Divide;
            else
                break;
            NodePtr right = factor();
            if (!right) return nullptr;
            left = arithmetic(k, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr factor() {
        const Token& t = peek();
        size_t save = pos_;
        switch (t.kind) {
            case Tok::Number: {
                NodePtr n = node(Kind::Number);
                n->number = t.number;
                n->whole = t.whole;
                ++pos_;
                return n;
            }
            case Tok::Text: {
                NodePtr n = node(Kind::Text);
                // Copied, not moved: the same token may be read again after the parser steps back.
                n->text = t.text;
                ++pos_;
                return n;
            }
            case Tok::Name: {
                // And and Or are reserved, so they cannot name a field.
                if (equals_nocase(t.text, u"And") || equals_nocase(t.text, u"Or"))
                    return fail_at(pos_, "expected a value");
                if (equals_nocase(t.text, u"Datepart")) return datepart();
                // The name is only recorded here; bind_fields later sets its column.
                NodePtr n = node(Kind::Field);
                n->text = t.text;
                ++pos_;
                return n;
            }
            case Tok::Symbol:
                if (symbol(u"-")) {
                    Nested nested(*this);
                    // The sign takes the next factor only, so -a*2 multiplies the negated a by 2,
                    // and -5 is a Negate node over the number 5.
                    NodePtr inner = factor();
                    if (!inner) {
                        pos_ = save;
                        return nullptr;
                    }
                    NodePtr n = node(Kind::Negate);
                    n->left = std::move(inner);
                    return n;
                }
                if (symbol(u"(")) {
                    Nested nested(*this);
                    NodePtr inner = sum();
                    if (!inner || !symbol(u")")) {
                        if (inner) fail_at(pos_, "expected \")\"");
                        pos_ = save;
                        return nullptr;
                    }
                    return inner;
                }
                return fail_at(pos_, "expected a value");
            case Tok::End:
                return fail_at(pos_, "expected a value");
        }
        return nullptr;
    }

    // Reads Datepart(part, value), where the value may be any sum. The part names are keywords
    // only in this place, so a field may still be called Year or Month.
    NodePtr datepart() {
        size_t save = pos_;
        ++pos_;  // Datepart
        if (!symbol(u"(")) return fail_at(pos_, "expected \"(\" after Datepart");
        static const std::pair<const char16_t*, Part> parts[] = {
            {u"Year", Part::Year}, {u"Quarter", Part::Quarter}, {u"Month", Part::Month}, {u"Day", Part::Day}};
        std::optional<Part> part;
        for (auto [name, p] : parts)
            if (keyword(name)) {
                part = p;
                break;
            }
        if (!part) {
            fail_at(pos_, "expected Year, Quarter, Month or Day in Datepart");
            pos_ = save;
            return nullptr;
        }
        if (!symbol(u",")) {
            fail_at(pos_, "expected \",\" in Datepart");
            pos_ = save;
            return nullptr;
        }
        NodePtr arg = sum();
        if (!arg || !symbol(u")")) {
            if (arg) fail_at(pos_, "expected \")\" closing Datepart");
            pos_ = save;
            return nullptr;
        }
        NodePtr n = node(Kind::DatePart);
        n->part = *part;
        n->left = std::move(arg);
        return n;
    }

    // A view, used for refusal messages; the caller's text must outlive the parser.
    TextView text_;
    std::vector<Token> t_;
    size_t pos_ = 0;
    // An index into t_, not a character position; parse converts it through the token's at.
    size_t far_ = 0;
    int depth_ = 0;
    int operators_ = 0;
    std::string why_;
};

}  // namespace

Filter::Filter() = default;
// Defined here, where FilterNode is a complete type, as a unique_ptr needs in order to destroy a
// tree.
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

Filter Filter::parse(TextView text) {
    Filter f;
    f.text_ = Text(text);
    std::vector<Token> tokens = tokens_of(text);
    // The single token is End, so the text was empty or only blanks, and the root stays unset.
    if (tokens.size() == 1) return f;  // blank: every row
    f.root_ = Parser(text, std::move(tokens)).parse();
    return f;
}

}  // namespace tallyra::host
