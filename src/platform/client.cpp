/*
 * Calls an automation object through its reference and turns a failing result into a thrown
 * AutomationError. Listing drives the other calls: it asks the object for an enumerator, looks up
 * Next once, and invokes it until it answers False.
 */
#include "tallyra/client.hpp"

namespace tallyra {

namespace {
[[noreturn]] void rethrow(HResult hr, ErrorInfo info) {
    // What the callee filled in is kept. With nothing filled in, 0x800A000D gives number 13 and
    // the runtime message for 13.
    if (info.number == 0) info.number = number_from_hresult(hr);
    if (info.description.empty()) info.description = runtime_message(info.number);
    throw AutomationError(std::move(info));
}
}  // namespace

DispId Object::id_of(TextView name) const {
    if (!ref_) raise(err::ObjectNotSet);
    DispId id = kDispIdUnknown;
    HResult hr = ref_->get_id_of_name(name, id);
    if (hr != kOk) raise(err::NotSupported, u"", runtime_message(err::NotSupported) + u": " + Text(name));
    return id;
}

Variant Object::invoke(DispId id, InvokeKind kind, std::span<Variant> args) const {
    if (!ref_) raise(err::ObjectNotSet);
    Variant result;
    ErrorInfo info;
    HResult hr = ref_->invoke(id, kind, args, &result, &info);
    if (hr != kOk) rethrow(hr, std::move(info));
    return result;
}

std::vector<Variant> Object::items() const {
    Object e(invoke(kDispIdNewEnum, InvokeKind::PropertyGet, {}));
    DispId next = e.id_of(u"Next");
    std::vector<Variant> out;
    std::vector<Variant> args(1);
    while (to_bool(e.invoke(next, InvokeKind::Method, args))) out.push_back(std::move(args[0]));
    return out;
}

}  // namespace tallyra
