// Every conversion of the run time from any value: a result or the run time's error, never a crash
// or undefined behaviour. The input's bytes read as UTF-8 give what ICU gives them.
#include <unicode/ustring.h>

#include <cstdlib>

#include "input.hpp"

using namespace tallyra;

namespace {
template <class F>
void attempt(F&& f) {
    try {
        f();
    } catch (const AutomationError&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Text mine = from_utf8(bytes);
    Text icu(size, u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(icu.data()), static_cast<int32_t>(size), &len, bytes.data(),
                         static_cast<int32_t>(size), 0xFFFD, nullptr, &status);
    icu.resize(static_cast<size_t>(len));
    if (U_SUCCESS(status) && mine != icu) std::abort();

    fuzz::Input in(data, size);
    Variant v = in.value();
    attempt([&] { to_integer(v); });
    attempt([&] { to_long(v); });
    attempt([&] { to_byte(v); });
    attempt([&] { to_double(v); });
    attempt([&] { to_date(v); });
    attempt([&] { to_bool(v); });
    attempt([&] { to_text(v); });
    attempt([&] { to_single(v); });
    attempt([&] { to_currency(v); });
    attempt([&] { to_decimal(v); });
    attempt([&] { to_long_long(v); });
    attempt([&] { to_ulong_long(v); });
    attempt([&] { to_sbyte(v); });
    attempt([&] { to_uinteger(v); });
    attempt([&] { to_ulong(v); });
    // The exact types read back from their own texts unchanged, scale and all.
    if (v.type() == VarType::Currency && to_currency(Variant(to_text(v))) != v.currency()) std::abort();
    if (v.type() == VarType::Decimal) {
        Text t = to_text(v);
        Decimal back = to_decimal(Variant(t));
        if (back != v.decimal() || format_decimal(back) != t) std::abort();
    }
    if (v.type() == VarType::LongLong && to_long_long(Variant(to_text(v))) != v.long_long()) std::abort();
    attempt([&] { fold_case(to_text(v)); });
    attempt([&] { to_utf8(to_text(v)); });
    for (int i = 0; i < 3; ++i) attempt([&] { coerce(v, in.type()); });
    return 0;
}
