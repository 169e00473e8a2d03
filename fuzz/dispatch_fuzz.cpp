// The generic call's argument handling: any member shape with any arguments is converted, filled
// with defaults or refused with the run time's error, and by-reference values go back only changed.
#include "input.hpp"
#include "tallyra/dispatch.hpp"

using namespace tallyra;

namespace {
// Equal values, where a NaN (a Double's, a Single's or a Date's) equals itself (also inside the one-dimensional arrays the input makes).
bool same(const Variant& a, const Variant& b) {
    if (a.is_array() && b.is_array()) {
        const Array &x = a.array(), &y = b.array();
        if (x.dims() != 1 || y.dims() != 1) return x == y;
        if (x.element_type() != y.element_type() || x.lbound(1) != y.lbound(1) || x.ubound(1) != y.ubound(1))
            return false;
        for (int32_t i = x.lbound(1); i <= x.ubound(1); ++i)
            if (!same(x.get({i}), y.get({i}))) return false;
        return true;
    }
    if (a.type() == b.type() && (a.type() == VarType::Double || a.type() == VarType::Date ||
                                 a.type() == VarType::Single)) {
        auto number = [](const Variant& v) {
            return v.type() == VarType::Double ? v.dbl()
                   : v.type() == VarType::Single ? static_cast<double>(v.single())
                                                 : v.date().days;
        };
        double x = number(a), y = number(b);
        if (x != x && y != y) return true;
    }
    return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    MemberInfo m;
    m.name = u"Member";
    size_t params = in.byte() % 14;  // past the frame's inline slots too
    bool optional = false;
    for (size_t i = 0; i < params; ++i) {
        ParamInfo p;
        p.type = in.type();
        uint8_t flags = in.byte();
        p.by_ref = flags & 1;
        optional = optional || (flags & 2);
        p.optional = optional;
        if (p.optional && (flags & 4) && p.type != VarType::Array) {
            try {
                p.default_value = coerce(in.value(), p.type);
                p.has_default = true;
            } catch (const AutomationError&) {
            }
        }
        if (!p.optional) ++m.required;
        m.params.push_back(std::move(p));
    }
    std::vector<Variant> args;
    size_t n = in.byte() % 15;
    for (size_t i = 0; i < n; ++i) args.push_back(in.value());
    std::vector<Variant> before = args;
    try {
        CallFrame frame(m, args);
        // A member that changes one by-reference slot, as a method body would.
        for (size_t i = 0; i < params && i < args.size(); ++i)
            if (m.params[i].by_ref && (in.byte() & 1))
                *frame.slots()[i] = coerce(in.value(), m.params[i].type);
        frame.write_back();
        for (size_t i = 0; i < args.size(); ++i)
            if (i >= params || !m.params[i].by_ref)
                if (!same(args[i], before[i])) __builtin_trap();  // a by-value argument never changes
    } catch (const AutomationError&) {
    }
    return 0;
}
