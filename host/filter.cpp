/*
 * Turns a filter text into a tree and decides with it which rows are selected. Filter::parse cuts
 * the text into tokens, hands them to Parser and keeps the tree it returns; a blank text gives no
 * tree, and then every row matches. bind writes column positions into the tree's field nodes, and
 * it has to run before matches or required_numbers, since both read those positions. matches walks
 * the tree over one row with an Evaluator, while required_numbers walks it without a row. A
 * malformed text fails in parse, an unsuitable value in matches.
 */
#include "filter.hpp"

#include <charconv>
#include <cmath>

#include "tallyra/error.hpp"

namespace tallyra::host {

namespace {

// Or, And and Compare are conditions and go through Evaluator::test; the other kinds yield a Value
// and go through Evaluator::value. A new kind has to be handled on its own side, because test
// answers false for a kind it does not know.
enum class Kind { Or, And, Compare, Add, Subtract, Multiply, Divide, Negate, Number, Text, Field, DatePart };
enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
enum class Part { Year, Quarter, Month, Day };

}  // namespace

// The kind decides which members count: Compare uses op, left and right; the four arithmetic kinds
// left and right; Negate and DatePart left alone; Or and And just terms. Code walking the tree
// checks the kind or tests the children for null.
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

namespace {

using NodePtr = std::unique_ptr<FilterNode>;

NodePtr node(Kind k) {
    auto n = std::make_unique<FilterNode>();
    n->kind = k;
    return n;
}

NodePtr binary(Kind k, NodePtr l, NodePtr r) {
    NodePtr n = node(k);
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
}

bool is_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

[[noreturn]] void refuse(TextView filter, const std::string& why) {
    raise(err::InvalidCall, u"NuvCSReport",
          u"The report server cannot read the filter \"" + Text(filter) + u"\": " + from_utf8(why) + u".");
}

enum class Tok { End, Name, Number, Text, Symbol };

struct Token {
    Tok kind = Tok::End;
    size_t at = 0;
    Text text;  // a name, a text's content, a symbol
    double number = 0;
    bool whole = true;
};

// Takes one token per round after skipping blanks, and closes the list with an End token even for
// a blank text. Parser relies on that last token: it steps past names, numbers, texts and symbols
// but not past End, so t_[pos_] needs no bounds check.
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
            // Digits with at most one point, so 12, 12. and .5 are numbers, but 1e3 becomes the
            // number 1 followed by the name e3. A sign is not part of the number; the parser makes
            // a Negate of it.
            size_t start = i;
            while (i < s.size() && is_digit(s[i])) ++i;
            if (i < s.size() && s[i] == u'.') {
                // The point alone decides, not the value: 2.0 is not whole, so 7/2 evaluates to 3
                // but 7/2.0 to 3.5.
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
                    // Two apostrophes in a row stand for one and the text goes on: 'it''s' yields
                    // it's. A single one closes the text.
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
            // Tried before the single characters, or <= would come out as < and = and no
            // comparison could be read from it. At the last character substr yields one character,
            // which matches none of them.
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

    // A condition that parses is not enough, it must also use up the tokens: for "a=1 b" the tree
    // is complete at b, yet the text is refused with "expected a condition at position 5". The
    // message describes the furthest failure recorded, not the one that happened last.
    NodePtr parse() {
        NodePtr root = condition();
        if (root && t_[pos_].kind == Tok::End) return root;
        fail_at(pos_, "expected a condition");
        size_t at = t_[far_].at;
        if (t_[far_].kind == Tok::End)
            refuse(text_, "it ends early (" + why_ + ")");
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
        if (++operators_ > kMaxOperators) refuse(text_, "it holds more than 256 arithmetic operators");
        return binary(k, std::move(l), std::move(r));
    }
    // One Or or And node over terms; a single term stands for itself.
    static NodePtr joined(Kind k, std::vector<NodePtr> terms) {
        if (terms.size() == 1) return std::move(terms.front());
        NodePtr n = node(k);
        n->terms = std::move(terms);
        return n;
    }
    // Counts one level for as long as a parenthesis or a sign is being parsed; the destructor
    // takes it back on success and on backtracking alike, so a second attempt at the same
    // parenthesis starts from the same depth. The 64th level still passes, the 65th is refused.
    struct Nested {
        explicit Nested(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth) refuse(p_.text_, "it nests more than 64 levels deep");
        }
        ~Nested() { --p_.depth_; }
        Parser& p_;
    };

    const Token& peek() const { return t_[pos_]; }
    bool symbol(const char16_t* s) {
        if (peek().kind == Tok::Symbol && peek().text == s) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool keyword(const char16_t* k) {
        if (peek().kind == Tok::Name && equals_nocase(peek().text, k)) {
            ++pos_;
            return true;
        }
        return false;
    }
    NodePtr fail_at(size_t p, std::string why) {
        // A later failure at the same token replaces the message, one at an earlier token does
        // not. For "(FYear)" the attempt as a sum gets to the end and wants an operator there, the
        // attempt as a condition fails already at ")", so the first message stays.
        if (p >= far_) {
            far_ = p;
            why_ = std::move(why);
        }
        return nullptr;
    }

    // And is read one level below Or and so binds tighter: a=1 Or b=2 And c=3 becomes an Or of a=1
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
                pos_ = save;
                return nullptr;
            }
            terms.push_back(std::move(next));
        }
        return joined(k, std::move(terms));
    }

    NodePtr primary() {
        size_t save = pos_;
        // An opening parenthesis may begin a sum, as in (a+1)*2=6, or a condition, as in (a=1 Or
        // b=2). The comparison is tried first; if it fails, the position goes back and the
        // parenthesis is read again as a condition.
        if (NodePtr c = comparison()) return c;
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

    NodePtr comparison() {
        size_t save = pos_;
        NodePtr left = sum();
        if (!left) return nullptr;
        static const std::pair<const char16_t*, Op> ops[] = {{u"=", Op::Eq},  {u"<>", Op::Ne}, {u"<=", Op::Le},
                                                             {u">=", Op::Ge}, {u"<", Op::Lt},  {u">", Op::Gt}};
        for (auto [sym, op] : ops)
            if (symbol(sym)) {
                NodePtr right = sum();
                if (!right) {
                    pos_ = save;
                    return nullptr;
                }
                NodePtr n = binary(Kind::Compare, std::move(left), std::move(right));
                // One operator per comparison: in a<b<c the second < is left over and parse
                // refuses the text.
                n->op = op;
                return n;
            }
        fail_at(pos_, "expected a comparison operator");
        pos_ = save;
        return nullptr;
    }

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
            // Growing the tree to the left keeps the usual order: 10-3-2 is (10-3)-2, which is 5.
            // product does the same for * and /, and because sum takes its operands from product,
            // these bind tighter.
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
                // Copied rather than moved, because primary may read the same tokens a second
                // time.
                n->text = t.text;
                ++pos_;
                return n;
            }
            case Tok::Name: {
                // And and Or cannot be field names, and Datepart just below is taken as the
                // function wherever a value may stand. Year, Quarter, Month and Day are special
                // inside Datepart alone and remain usable as fields.
                if (equals_nocase(t.text, u"And") || equals_nocase(t.text, u"Or"))
                    return fail_at(pos_, "expected a value");
                if (equals_nocase(t.text, u"Datepart")) return datepart();
                NodePtr n = node(Kind::Field);
                n->text = t.text;
                ++pos_;
                return n;
            }
            case Tok::Symbol:
                if (symbol(u"-")) {
                    Nested nested(*this);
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

    TextView text_;
    std::vector<Token> t_;
    size_t pos_ = 0;
    size_t far_ = 0;
    int depth_ = 0;
    int operators_ = 0;
    std::string why_;
};

// ---- evaluation ----------------------------------------------------------------------------------

struct Value {
    // A Date keeps its days in number, so dates and numbers compare through the same member. whole
    // matters to division; a Text does not set it, and arithmetic and Negate count a text operand
    // as whole.
    enum class K { Null, Number, Text, Date } k = K::Null;
    double number = 0;
    bool whole = false;
    Text text;
};

[[noreturn]] void mismatch(const Text& filter, const std::string& why) {
    raise(err::TypeMismatch, u"NuvCSReport",
          u"The filter \"" + filter + u"\" cannot be evaluated: " + from_utf8(why) + u".");
}

Value value_of(const Variant& v) {
    Value out;
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return out;
        case VarType::Date:
            out.k = Value::K::Date;
            out.number = v.date().days;
            return out;
        case VarType::String:
            out.k = Value::K::Text;
            out.text = v.text();
            return out;
        default:
            break;
    }
    // Strings and dates have returned above, so a text such as '0101' stays a text here although
    // numeric_reading could make a number of it. What has no numeric reading is compared as its
    // text.
    if (auto n = numeric_reading(v)) {
        out.k = Value::K::Number;
        out.number = *n;
        // Whatever is not a Double counts as whole, Booleans included, so dividing a Long field by
        // 2 truncates.
        out.whole = v.type() != VarType::Double;
        return out;
    }
    out.k = Value::K::Text;
    out.text = to_text(v);
    return out;
}

std::optional<double> text_number(const Text& t) {
    Variant v(t);
    try {
        return to_double(v);
    } catch (const AutomationError&) {
        return std::nullopt;
    }
}

// Callers deal with Null first; a Null arriving here would be read as its unset text. as_date has
// the same precondition, and takes a number as a count of days.
double as_number(const Value& v, const Text& filter) {
    if (v.k == Value::K::Number || v.k == Value::K::Date) return v.number;
    if (auto n = text_number(v.text)) return *n;
    mismatch(filter, "'" + to_utf8(v.text) + "' is no number");
}

double as_date(const Value& v, const Text& filter) {
    if (v.k == Value::K::Date || v.k == Value::K::Number) return v.number;
    try {
        return to_date(Variant(v.text)).days;
    } catch (const AutomationError&) {
        mismatch(filter, "'" + to_utf8(v.text) + "' is no date");
    }
}

class Evaluator {
  public:
    Evaluator(const Text& filter, std::span<const Variant> row) : filter_(filter), row_(row) {}

    bool test(const FilterNode& n) const {
        switch (n.kind) {
            // Terms are evaluated in order and the first that decides ends the walk. With
            // FYear=2004 true, FYear=2004 Or 1/0=1 never comes to the division that would raise.
            case Kind::Or:
                for (const auto& t : n.terms)
                    if (test(*t)) return true;
                return false;
            case Kind::And:
                for (const auto& t : n.terms)
                    if (!test(*t)) return false;
                return true;
            case Kind::Compare:
                if (auto quick = field_with_number(n)) return *quick;
                return compare(n.op, value(*n.left), value(*n.right));
            default:
                return false;  // the parser puts only conditions here
        }
    }

  private:
    Value value(const FilterNode& n) const {
        switch (n.kind) {
            case Kind::Number: {
                Value v;
                v.k = Value::K::Number;
                v.number = n.number;
                v.whole = n.whole;
                return v;
            }
            case Kind::Text: {
                Value v;
                v.k = Value::K::Text;
                v.text = n.text;
                return v;
            }
            case Kind::Field:
                return value_of(row_[n.column]);
            case Kind::Negate: {
                Value v = value(*n.left);
                // Null passes through signs, Datepart and arithmetic unchanged until compare
                // answers false for it.
                if (v.k == Value::K::Null) return v;
                return number(-as_number(v, filter_), v.whole || v.k == Value::K::Text);
            }
            case Kind::DatePart: {
                Value v = value(*n.left);
                if (v.k == Value::K::Null) return v;
                DateParts p = split_date(Date{as_date(v, filter_)});
                switch (n.part) {
                    case Part::Year:
                        return number(p.year, true);
                    case Part::Quarter:
                        // Integer division groups the months by three: month 11 gives (11-1)/3+1 =
                        // 4.
                        return number((p.month - 1) / 3 + 1, true);
                    case Part::Month:
                        return number(p.month, true);
                    case Part::Day:
                        return number(p.day, true);
                }
                return Value();
            }
            default:
                return arithmetic(n);
        }
    }

    static Value number(double d, bool whole) {
        Value v;
        v.k = Value::K::Number;
        v.number = d;
        v.whole = whole;
        return v;
    }

    Value arithmetic(const FilterNode& n) const {
        Value l = value(*n.left), r = value(*n.right);
        if (l.k == Value::K::Null || r.k == Value::K::Null) return Value();
        double a = as_number(l, filter_), b = as_number(r, filter_);
        // A text counts as whole, a Date does not. The result is whole when both operands are, and
        // this is passed on so that a further operation knows: 7/2*2 is 3*2 = 6.
        bool whole = (l.whole || l.k == Value::K::Text) && (r.whole || r.k == Value::K::Text);
        switch (n.kind) {
            case Kind::Add:
                return number(a + b, whole);
            case Kind::Subtract:
                return number(a - b, whole);
            case Kind::Multiply:
                return number(a * b, whole);
            case Kind::Divide:
                if (b == 0) mismatch(filter_, "it divides by zero");
                // Truncates toward zero, so -7/2 is -3.
                return number(whole ? std::trunc(a / b) : a / b, whole);
            default:
                return Value();
        }
    }

    // The commonest comparison, a field holding a number against a number, decided without
    // making values of either side; nothing for any other.
    std::optional<bool> field_with_number(const FilterNode& n) const {
        const FilterNode *f = n.left.get(), *k = n.right.get();
        bool swapped = f->kind != Kind::Field;
        if (swapped) std::swap(f, k);
        if (f->kind != Kind::Field || k->kind != Kind::Number) return std::nullopt;
        const Variant& v = row_[f->column];
        double a;
        switch (v.type()) {
            case VarType::Long:
                a = v.lng();
                break;
            case VarType::Integer:
                a = v.integer();
                break;
            case VarType::Double:
                a = v.dbl();
                break;
            default:
                return std::nullopt;
        }
        double b = k->number;
        // Puts the values back in written order before the operator is applied. For 5<FYear with
        // 2004 in the field, a becomes 5 and b 2004, giving -1, and Lt holds.
        if (swapped) std::swap(a, b);
        return holds(n.op, a < b ? -1 : (b < a ? 1 : 0));
    }

    static bool holds(Op op, int c) {
        switch (op) {
            case Op::Eq:
                return c == 0;
            case Op::Ne:
                return c != 0;
            case Op::Lt:
                return c < 0;
            case Op::Gt:
                return c > 0;
            case Op::Le:
                return c <= 0;
            case Op::Ge:
                return c >= 0;
        }
        return false;
    }

    bool compare(Op op, const Value& l, const Value& r) const {
        // Null satisfies no operator, <> included: a row with a Null FYear is selected neither by
        // FYear=5 nor by FYear<>5.
        if (l.k == Value::K::Null || r.k == Value::K::Null) return false;
        int c;
        // The types choose the reading: two texts compare as folded text, so '0101' and '101'
        // differ; a date on either side makes both dates; the rest compares as numbers, so a field
        // holding '0101' equals 101.
        if (l.k == Value::K::Text && r.k == Value::K::Text) {
            Text a = fold_case(l.text), b = fold_case(r.text);
            c = a < b ? -1 : (b < a ? 1 : 0);
        } else {
            double a, b;
            if (l.k == Value::K::Date || r.k == Value::K::Date) {
                a = as_date(l, filter_);
                b = as_date(r, filter_);
            } else {
                a = as_number(l, filter_);
                b = as_number(r, filter_);
            }
            c = a < b ? -1 : (b < a ? 1 : 0);
        }
        return holds(op, c);
    }

    const Text& filter_;
    std::span<const Variant> row_;
};

// Writes positions into the field nodes, taking the first column whose name matches. Binding again
// overwrites them, so the tree follows the columns given last.
void bind_fields(FilterNode& n, const std::vector<Text>& columns, const Text& filter) {
    if (n.kind == Kind::Field) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (equals_nocase(columns[i], n.text)) {
                n.column = i;
                return;
            }
        raise(err::InvalidCall, u"NuvCSReport",
              u"The filter \"" + filter + u"\" names the field " + n.text + u", which these records do not have.");
    }
    if (n.left) bind_fields(*n.left, columns, filter);
    if (n.right) bind_fields(*n.right, columns, filter);
    for (auto& t : n.terms) bind_fields(*t, columns, filter);
}

// Goes down through And alone, since an alternative of an Or need not hold. From FRptGroupID=12
// And (FYear=2004 Or FYear=2005) comes the one pair for 12. The list may leave out conditions, as
// for FYear=-5, where the right side is a Negate node, so it narrows the rows but does not replace
// matches.
void collect_required(const FilterNode& n, std::vector<std::pair<size_t, double>>& out) {
    if (n.kind == Kind::And) {
        for (const auto& t : n.terms) collect_required(*t, out);
    } else if (n.kind == Kind::Compare && n.op == Op::Eq) {
        const FilterNode* f = n.left.get();
        const FilterNode* v = n.right.get();
        if (f->kind != Kind::Field) std::swap(f, v);
        if (f->kind == Kind::Field && v->kind == Kind::Number) out.emplace_back(f->column, v->number);
    }
}

}  // namespace

std::optional<double> numeric_reading(const Variant& v) {
    switch (v.type()) {
        case VarType::Boolean:
            // True reads as 1 and False as 0. value_of takes Booleans from here too, so an index
            // built from these readings and a comparison agree.
            return v.boolean() ? 1.0 : 0.0;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Double:
            return to_double(v);
        case VarType::Date:
            return v.date().days;
        case VarType::String:
            return text_number(v.text());
        default:
            return std::nullopt;
    }
}

// Defaulted here rather than in the class, because the unique_ptr needs the complete FilterNode to
// delete it, and the header just declares that type.
Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

Filter Filter::parse(TextView text) {
    Filter f;
    f.text_ = Text(text);
    std::vector<Token> tokens = tokens_of(text);
    if (tokens.size() == 1) return f;  // blank: every row
    f.root_ = Parser(text, std::move(tokens)).parse();
    return f;
}

void Filter::bind(const std::vector<Text>& columns) {
    if (root_) bind_fields(*root_, columns, text_);
}

bool Filter::matches(std::span<const Variant> row) const {
    return !root_ || Evaluator(text_, row).test(*root_);
}

std::vector<std::pair<size_t, double>> Filter::required_numbers() const {
    std::vector<std::pair<size_t, double>> out;
    if (root_) collect_required(*root_, out);
    return out;
}

}  // namespace tallyra::host
