// Every conversion of the run time from any value: a result or the run time's error, never a crash
// or undefined behaviour.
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
    fuzz::Input in(data, size);
    Variant v = in.value();
    attempt([&] { to_integer(v); });
    attempt([&] { to_long(v); });
    attempt([&] { to_byte(v); });
    attempt([&] { to_double(v); });
    attempt([&] { to_date(v); });
    attempt([&] { to_bool(v); });
    attempt([&] { to_text(v); });
    attempt([&] { fold_case(to_text(v)); });
    attempt([&] { to_utf8(to_text(v)); });
    for (int i = 0; i < 3; ++i) attempt([&] { coerce(v, in.type()); });
    return 0;
}
