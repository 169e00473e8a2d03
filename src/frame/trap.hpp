// The convention of members that never raise: a failure is answered with the member's failure
// value. It is never invisible: what was trapped (member, number, source, description) goes to the
// platform's message sink, where an operator can see why a call returned its failure value.
#pragma once

#include <utility>

#include "tallyra/error.hpp"
#include "tallyra/text.hpp"
#include "tallyra/variant.hpp"

namespace tallyra::frame {

// Records the exception being handled as trapped by member ("QVRpts.GetRptPerm"). Never throws.
void record_trapped(const char16_t* member) noexcept;

// Hands the exception being handled (number, source, description) to the host's application-wide
// error reporter, with an empty array of further arguments. Never throws; when no reporter can be
// reached the failure is recorded as trapped instead.
void report_trapped(const char16_t* member) noexcept;

// The error value (the error subtype) that holds an error number, as a member hands it out in
// place of a result: 0x800A0000 + number for the numbers of the automation run time and engine.
Variant error_value(int32_t number);
// The number of the exception being handled (an automation error's, else the run time's internal
// error).
int32_t current_error_number() noexcept;

// f's result, or failure_value when f raised anything.
template <class R, class F>
R trapped(const char16_t* member, R failure_value, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        record_trapped(member);
        return failure_value;
    }
}

// Shows the exception being handled as a message box: its description as the text, an OK button,
// the caption given. The component runs without an interactive user, so the box is recorded
// through the platform's message sink, where the host's operators read it. Never throws.
void show_trapped(const char16_t* caption) noexcept;

// The same for members whose failures go to the host's error reporter.
template <class R, class F>
R reported(const char16_t* member, R failure_value, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        report_trapped(member);
        return failure_value;
    }
}

}  // namespace tallyra::frame
