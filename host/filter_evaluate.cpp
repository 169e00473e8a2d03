// Evaluating a filter's tree on a row: values compare as the server's database compares them.
#include <charconv>
#include <cmath>

#include "filter_tree.hpp"
#include "tallyra/error.hpp"

namespace tallyra::host {

std::optional<double> text_number(const Text& t) {
    Variant v(t);
    try {
        return to_double(v);
    } catch (const AutomationError&) {
        return std::nullopt;
    }
}

namespace {

// ---- evaluation ----------------------------------------------------------------------------------

struct Value {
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
    if (auto n = numeric_reading(v)) {
        out.k = Value::K::Number;
        out.number = *n;
        VarType t = v.type();
        out.whole = t != VarType::Double && t != VarType::Single && t != VarType::Currency && t != VarType::Decimal;
        return out;
    }
    out.k = Value::K::Text;
    out.text = to_text(v);
    return out;
}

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
        if (l.k == Value::K::Null || r.k == Value::K::Null) return false;
        int c;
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

}  // namespace

void bind_fields(FilterNode& n, const std::vector<Text>& columns, const Text& filter) {
    if (n.kind == Kind::Field) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (equals_nocase(columns[i], n.text)) {
                n.column = i;
                return;
            }
        raise(err::InvalidCall, u"NuvCSReport",
              u"The filter \"" + filter + u"\" names the field " + n.text +
                  u", which these records do not have.");
    }
    if (n.left) bind_fields(*n.left, columns, filter);
    if (n.right) bind_fields(*n.right, columns, filter);
    for (auto& t : n.terms) bind_fields(*t, columns, filter);
}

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

std::optional<double> numeric_reading(const Variant& v) {
    if (is_number(v.type())) return to_double(v);
    switch (v.type()) {
        case VarType::Boolean:
            return v.boolean() ? 1.0 : 0.0;
        case VarType::Date:
            return v.date().days;
        case VarType::String:
            return text_number(v.text());
        default:
            return std::nullopt;
    }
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
