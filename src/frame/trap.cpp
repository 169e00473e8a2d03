/*
 * Turns the exception a catch block is handling into a posted message, a call to a registered
 * reporter object or a bare error number. The exception is not passed in but rethrown and caught
 * again here, so all entry points except error_value must be called inside a handler; elsewhere
 * the rethrow ends the process. The noexcept ones swallow their own failures.
 */
#include "frame/trap.hpp"

#include <exception>
#include <new>
#include <optional>

#include "tallyra/client.hpp"
#include "tallyra/error_object.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {

// The exception being handled, as the automation error a client would have seen.
AutomationError current_error() {
    try {
        throw;
    } catch (const AutomationError& a) {
        // Returned by value, since the copy must outlive the handler.
        return a;
    } catch (const std::bad_alloc&) {
        return AutomationError(err::OutOfMemory, u"", runtime_message(err::OutOfMemory));
    } catch (const std::exception& x) {
        return AutomationError(err::Internal, u"", runtime_message(err::Internal) + u": " + from_utf8(x.what()));
    } catch (...) {
        return AutomationError(err::Internal, u"", runtime_message(err::Internal));
    }
}

void post_trapped(const char16_t* member, const AutomationError& e) noexcept {
    // Building the text can itself throw, which noexcept would turn into termination.
    try {
        Text text = u"trapped error " + from_utf8(std::to_string(e.number()));
        if (!e.source().empty()) text += u" from " + e.source();
        text += u": " + e.description();
        os::post_message(member, text);
    } catch (...) {
    }
}

}  // namespace

void record_trapped(const char16_t* member) noexcept {
    try {
        post_trapped(member, current_error());
    } catch (...) {
    }
}

void report_trapped(const char16_t* member) noexcept {
    // Kept outside the try so that the fallback below can still post it when the reporter fails.
    std::optional<AutomationError> e;
    try {
        e = current_error();
        ObjectRef reporter = get_active_object(u"ErrorReporter");
        if (reporter) {
            // Bounds 0 to -1 make the second argument an empty array.
            std::vector<Variant> args{Variant(error_object(*e)), Variant(Array::vector(VarType::Variant, 0, -1))};
            Object(reporter).invoke(u"Report", InvokeKind::Method, args);
            return;
        }
    } catch (...) {
    }
    // No reporter to be reached, or it failed: the failure still stays visible.
    if (e) post_trapped(member, *e);
}

void show_trapped(const char16_t* caption) noexcept {
    try {
        os::post_message(caption, current_error().description());
    } catch (...) {
    }
}

Variant error_value(int32_t number) {
    // The low 16 bits go under 0x800A0000: 1004 (0x3EC) becomes 0x800A03EC. Higher bits of the
    // number are dropped.
    return Variant::error(static_cast<HResult>(0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu)));
}

// Sorts as current_error does but builds no text.
int32_t current_error_number() noexcept {
    try {
        throw;
    } catch (const AutomationError& a) {
        return a.number();
    } catch (const std::bad_alloc&) {
        return err::OutOfMemory;
    } catch (...) {
        return err::Internal;
    }
}

}  // namespace tallyra::frame
