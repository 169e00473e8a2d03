/*
 * Readies the arguments of a member call and turns its exceptions into result codes. Each
 * parameter is resolved to the caller's own Variant when the type fits, or else to a converted
 * copy kept in the frame, on the heap or in raw inline storage. After the call, changed copies of
 * by-reference arguments go back to the caller.
 */
#include "tallyra/dispatch.hpp"

#include <new>

namespace tallyra {

Variant& CallFrame::keep(size_t i, Variant&& v) {
    if (heap_) return heap_->kept[i].emplace(std::move(v));
    auto* made = new (inline_kept_[i]) Variant(std::move(v));
    // The bit is set only once construction has succeeded, so destroy_kept skips a slot whose
    // constructor threw.
    made_ |= 1u << i;
    return *made;
}

Variant& CallFrame::keep(size_t i, const Variant& v) {
    if (heap_) return heap_->kept[i].emplace(v);
    auto* made = new (inline_kept_[i]) Variant(v);
    made_ |= 1u << i;
    return *made;
}

void CallFrame::destroy_kept() noexcept {
    for (size_t i = 0; made_ != 0; ++i, made_ >>= 1)
        if (made_ & 1u) std::launder(reinterpret_cast<Variant*>(inline_kept_[i]))->~Variant();
}

Variant& CallFrame::resolve(size_t i) {
    const ParamInfo& p = m_.params[i];
    Variant* given = i < args_.size() ? &args_[i] : nullptr;
    if (!given || given->is_missing()) {
        if (!p.optional) raise(err::ArgumentNotOptional);
        if (p.has_default) return keep(i, p.default_value);
        if (p.type == VarType::Variant) return keep(i, Variant::missing());
        if (p.type == VarType::Object) return keep(i, Variant(ObjectRef()));
        if (p.type == VarType::Array || p.type == VarType::Record) raise(err::ArgumentNotOptional);
        // An omitted optional argument takes its type's empty value: 0 for a Long, an empty text
        // for a String.
        return keep(i, coerce(Variant(), p.type));
    }
    VarType have = given->type();
    bool fits =
        p.type == VarType::Variant || have == p.type || (p.type == VarType::Array && given->is_array());
    return fits ? *given : keep(i, coerce(*given, p.type));
}

void CallFrame::write_back_by_ref() {
    // Only what the member changed goes back: an argument it left alone keeps the caller's own type
    // (a Long passed for a by-reference String stays a Long). The caller's argument is untouched
    // during the call, so converting it again gives the value the member was handed.
    for (size_t i = 0; i < args_.size() && i < m_.params.size(); ++i) {
        // A slot that is the argument itself already shows the change, and a missing argument has
        // nothing to receive it.
        if (!m_.params[i].by_ref || slots_[i] == &args_[i] || args_[i].is_missing()) continue;
        if (*slots_[i] == coerce(args_[i], m_.params[i].type)) continue;
        args_[i] = std::move(*slots_[i]);
    }
}

HResult failure(const AutomationError& e, ErrorInfo* error) noexcept {
    // Copying the texts may throw; the result code is returned even then.
    try {
        if (error) *error = e.info();
    } catch (...) {
    }
    return e.hresult();
}

HResult failure_from_current_exception(ErrorInfo* error) noexcept {
    try {
        // Rethrowing sorts the current exception by type, so this must be called while one is
        // being handled; otherwise throw ends the process.
        throw;
    } catch (const AutomationError& e) {
        return failure(e, error);
    } catch (const std::bad_alloc&) {
        return failure(AutomationError(err::OutOfMemory, u"", runtime_message(err::OutOfMemory)), error);
    } catch (const std::exception& e) {
        try {
            return failure(AutomationError(err::Internal, u"",
                                           runtime_message(err::Internal) + u": " + from_utf8(e.what())),
                           error);
        } catch (...) {
        }
    } catch (...) {
    }
    // Reached for an exception of unknown type or when building the message failed, so only the
    // number is set, which needs no memory.
    if (error) error->number = err::Internal;
    return hresult_from_number(err::Internal);
}

}  // namespace tallyra
