// The automation error: what a component raises and what a client catches.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "tallyra/api.hpp"
#include "tallyra/text.hpp"

namespace tallyra {

// Error numbers of the automation run time that this layer raises itself.
namespace err {
inline constexpr int32_t InvalidCall = 5;  // invalid procedure call or argument
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t OutOfMemory = 7;
inline constexpr int32_t SubscriptOutOfRange = 9;
inline constexpr int32_t ArrayFixed = 10;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t Internal = 51;
inline constexpr int32_t FileNotFound = 53;
inline constexpr int32_t ObjectNotSet = 91;
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t CannotCreateObject = 429;
inline constexpr int32_t AutomationFailure = 440;
inline constexpr int32_t NotSupported = 438;  // object doesn't support this property or method
inline constexpr int32_t ArgumentNotOptional = 449;
inline constexpr int32_t WrongArgumentCount = 450;
inline constexpr int32_t KeyExists = 457;
}  // namespace err

// Failure codes (32-bit, negative) as they cross the dispatch boundary.
using HResult = int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kMissingArgument = static_cast<HResult>(0x80020004u);  // marks an omitted argument
inline constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111u);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);

// An error number n of the run time or a component leaves as 0x800A0000 + n; a number that is
// already a failure code (negative) leaves unchanged.
TALLYRA_API HResult hresult_from_number(int32_t number);
// The inverse: 0x800A0000 + n gives back n; any other code stays as it is.
TALLYRA_API int32_t number_from_hresult(HResult hr);

// The run time's own text for its numbers ("Type mismatch"); the generic
// "Application-defined or object-defined error" for every other number.
TALLYRA_API Text runtime_message(int32_t number);

struct ErrorInfo {
    int32_t number = 0;
    Text source;
    Text description;
    Text help_file;
    int32_t help_context = 0;
};

class TALLYRA_API AutomationError : public std::exception {
  public:
    explicit AutomationError(int32_t number, Text source = {}, Text description = {}, Text help_file = {},
                             int32_t help_context = 0);
    explicit AutomationError(ErrorInfo info);

    int32_t number() const noexcept { return info_.number; }
    const Text& source() const noexcept { return info_.source; }
    const Text& description() const noexcept { return info_.description; }
    const Text& help_file() const noexcept { return info_.help_file; }
    int32_t help_context() const noexcept { return info_.help_context; }
    const ErrorInfo& info() const noexcept { return info_; }
    HResult hresult() const noexcept { return hresult_from_number(info_.number); }

    const char* what() const noexcept override { return what_.c_str(); }

  private:
    ErrorInfo info_;
    std::string what_;
};

// The calling thread's information on the last failure an entry point answered with a code alone:
// the callee sets it before it returns the code, the caller takes it (once) to raise it.
TALLYRA_API void set_error_info(ErrorInfo info);
TALLYRA_API std::optional<ErrorInfo> take_error_info();

// Raises number n with the run time's own message for it.
[[noreturn]] TALLYRA_API void raise(int32_t number);
[[noreturn]] TALLYRA_API void raise(int32_t number, Text source, Text description);

}  // namespace tallyra
