#include "frame/trap.hpp"

#include <exception>
#include <new>

#include "platform/os.hpp"

namespace tallyra::frame {

void record_trapped(const char16_t* member) noexcept {
    try {
        AutomationError e(err::Internal);
        try {
            throw;
        } catch (const AutomationError& a) {
            e = a;
        } catch (const std::bad_alloc&) {
            e = AutomationError(err::OutOfMemory, u"", runtime_message(err::OutOfMemory));
        } catch (const std::exception& x) {
            e = AutomationError(err::Internal, u"",
                                runtime_message(err::Internal) + u": " + from_utf8(x.what()));
        } catch (...) {
            e = AutomationError(err::Internal, u"", runtime_message(err::Internal));
        }
        Text text = u"trapped error " + from_utf8(std::to_string(e.number()));
        if (!e.source().empty()) text += u" from " + e.source();
        text += u": " + e.description();
        os::post_message(member, text);
    } catch (...) {
    }
}

Variant error_value(int32_t number) {
    return Variant::error(static_cast<HResult>(0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu)));
}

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
