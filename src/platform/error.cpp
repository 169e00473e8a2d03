/*
 * Translates between runtime error numbers and result codes, supplies the stock messages, and
 * builds the exception that raise throws. Error details can also be left in a slot for the current
 * thread, to be collected from there later. The exception composes its what text once, on
 * construction.
 */
#include "tallyra/error.hpp"

#include <utility>

namespace tallyra {

namespace {
constexpr uint32_t kFacilityControl = 0x800A0000u;

std::optional<ErrorInfo>& thread_error_info() {
    // One slot per thread, so a failure on one thread does not replace the details of another.
    thread_local std::optional<ErrorInfo> info;
    return info;
}
}  // namespace

void set_error_info(ErrorInfo info) {
    thread_error_info() = std::move(info);
}

std::optional<ErrorInfo> take_error_info() {
    // Taking the details also empties the slot, so they are not reported again for a later
    // failure.
    return std::exchange(thread_error_info(), std::nullopt);
}

HResult hresult_from_number(int32_t number) {
    // A negative number is already a result code and passes unchanged. Others keep their low 16
    // bits, so 13 becomes 0x800A000D.
    if (number < 0) return number;
    return static_cast<HResult>(kFacilityControl + (static_cast<uint32_t>(number) & 0xFFFFu));
}

int32_t number_from_hresult(HResult hr) {
    auto u = static_cast<uint32_t>(hr);
    // Undoes hresult_from_number: 0x800A000D gives 13 again, and the round trip holds for 0 to
    // 65535. Codes of other facilities come back as they are.
    if ((u & 0xFFFF0000u) == kFacilityControl) return static_cast<int32_t>(u & 0xFFFFu);
    return hr;
}

Text runtime_message(int32_t number) {
    switch (number) {
        case err::InvalidCall:
            return u"Invalid procedure call or argument";
        case err::Overflow:
            return u"Overflow";
        case err::OutOfMemory:
            return u"Out of memory";
        case err::SubscriptOutOfRange:
            return u"Subscript out of range";
        case err::ArrayFixed:
            return u"This array is fixed or temporarily locked";
        case err::TypeMismatch:
            return u"Type mismatch";
        case err::Internal:
            return u"Internal error";
        case err::FileNotFound:
            return u"File not found";
        case err::ObjectNotSet:
            return u"Object variable not set";
        case err::InvalidUseOfNull:
            return u"Invalid use of Null";
        case err::CannotCreateObject:
            return u"Cannot create object";
        case err::AutomationFailure:
            return u"Automation error";
        case err::NotSupported:
            return u"Object doesn't support this property or method";
        case err::ArgumentNotOptional:
            return u"Argument not optional";
        case err::WrongArgumentCount:
            return u"Wrong number of arguments or invalid property assignment";
        case err::KeyExists:
            return u"This key is already associated with an element of this collection";
        default:
            return u"Application-defined or object-defined error";
    }
}

static std::string make_what(const ErrorInfo& i) {
    std::string s = "error " + std::to_string(i.number);
    if (!i.source.empty()) s += " (" + to_utf8(i.source) + ")";
    s += ": " + to_utf8(i.description.empty() ? runtime_message(i.number) : i.description);
    return s;
}

AutomationError::AutomationError(int32_t number, Text source, Text description, Text help_file,
                                 int32_t help_context)
    : AutomationError(
          ErrorInfo{number, std::move(source), std::move(description), std::move(help_file), help_context}) {}

// what_ is made from info_, because the parameter has been moved from by then. This needs info_
// declared before what_ in the class, since members are initialised in declaration order.
AutomationError::AutomationError(ErrorInfo info) : info_(std::move(info)), what_(make_what(info_)) {}

void raise(int32_t number) {
    throw AutomationError(number, u"", runtime_message(number));
}

void raise(int32_t number, Text source, Text description) {
    // The description is stored as given, even when empty; make_what puts the stock message only
    // into the what text.
    throw AutomationError(number, std::move(source), std::move(description));
}

}  // namespace tallyra
