// What a call raised, for tests that check a failure's number, source or description.
#pragma once

#include "tallyra/error.hpp"

namespace tallyra::test {

// The automation error f raised; error number 0 when it raised none.
template <class F>
AutomationError raised_by(F&& f) {
    try {
        f();
    } catch (const AutomationError& e) {
        return e;
    }
    return AutomationError(0);
}

template <class F>
int32_t error_number(F&& f) {
    return raised_by(std::forward<F>(f)).number();
}

}  // namespace tallyra::test
