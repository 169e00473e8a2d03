// The system's automation interfaces around the run time's objects, and the other way round.
#include "com.hpp"

// clang-format off
// Before the system's headers, whose "interface" macro would rewrite the interface tables' name.
#include "tallyra/os.hpp"
#include "tallyra/server.hpp"
// clang-format on

#include <dispex.h>
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tallyra::com {

namespace {

// Answered by QueryInterface on this library's own wrappers only, so that an object that comes
// back from a client is used directly rather than through a second round trip.
const IID kWrapperIid = {0x6b1d8f42, 0x5c3e, 0x4a7d, {0x9e, 0x21, 0x3f, 0x0c, 0x8a, 0x55, 0xd2, 0x17}};

// The expando dispatch interface of script objects (mingw-w64's uuid library lacks it).
const IID kDispatchExIid = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

// Each server library links its own copy of the run time; a wrapper made by another library is a
// foreign object like any other.
const void* this_library() {
    // The address is the identity, and the value is never read. Each linked copy of the run time
    // has its own tag and therefore its own address.
    static const char tag = 0;
    return &tag;
}

// The type library of the server this copy of the run time serves: for records and type information.
std::atomic<const TypeLibInfo*> g_typelib{nullptr};

// The three leading fields are copied as numbers and the last eight bytes in their order, so no
// byte swapping takes place. from_system is the exact inverse.
GUID to_system(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::memcpy(out.Data4, g.data4, sizeof out.Data4);
    return out;
}

Guid from_system(const GUID& g) {
    Guid out;
    out.data1 = static_cast<uint32_t>(g.Data1);
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::memcpy(out.data4, g.Data4, sizeof out.data4);
    return out;
}

// The length goes along, so zeros inside the text survive. The caller owns the result and frees
// it, or hands it over inside a VARIANT.
BSTR to_bstr(TextView t) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t.data()), static_cast<UINT>(t.size()));
}

// A null BSTR means an empty text by the system's convention. The characters are copied, and b
// stays with the caller.
Text from_bstr(BSTR b) {
    return b ? Text(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : Text();
}

// Frees a VARIANT when it goes out of scope.
struct OwnedVariant {
    VARIANT v;
    // VariantClear acts on the type field, so the variant must be valid from the start, even if it
    // is never filled.
    OwnedVariant() { VariantInit(&v); }
    ~OwnedVariant() { VariantClear(&v); }
    // A copy would hold the same string or object and free it a second time.
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
};

[[noreturn]] void unsupported_type(VARTYPE vt) {
    raise(458, u"",
          u"Variable uses an Automation type not supported (type " + from_utf8(std::to_string(vt)) + u")");
}

// Success codes other than S_OK, such as S_FALSE, pass without an error.
void check(HRESULT hr) {
    if (FAILED(hr)) raise(number_from_hresult(static_cast<HResult>(hr)));
}

Variant from_variant(const VARIANT& in);
void to_variant(const Variant& v, VARIANT* out);

// Stores a value where a by-reference VARIANT points (a caller's variable, a record's field),
// converted to the type found there; what was there before is freed.
void store_by_reference(const Variant& v, VARIANT* slot) {
    // Without the by-reference bit this is the type of the caller's variable, which decides how
    // the value is converted and how many bytes are written.
    VARTYPE target = static_cast<VARTYPE>(slot->vt & ~VT_BYREF);
    if (target == VT_VARIANT) {
        // The new value is complete before the old one is cleared, so a conversion that raises
        // leaves the caller's variable as it was.
        OwnedVariant fresh;
        to_variant(v, &fresh.v);
        VariantClear(slot->pvarVal);
        *slot->pvarVal = fresh.v;
        // The contents were moved bit by bit into the caller's variable; marking the source empty
        // keeps its destructor from freeing them.
        fresh.v.vt = VT_EMPTY;
        return;
    }
    OwnedVariant fresh, typed;
    to_variant(v, &fresh.v);
    // A slot of a fixed type gets its own type: the Long 5 stored into a BSTR slot becomes the
    // text "5". The conversion comes before any release below, so a failure leaves the old value
    // in place.
    check(VariantChangeType(&typed.v, &fresh.v, 0, target));
    void* p = slot->byref;
    // From here on nothing raises. The old string, object or array is released because the slot is
    // about to be overwritten and held the sole record of it.
    if (target == VT_BSTR) SysFreeString(*static_cast<BSTR*>(p));
    if (target == VT_DISPATCH || target == VT_UNKNOWN)
        if (auto* old = *static_cast<IUnknown**>(p)) old->Release();
    if (target & VT_ARRAY)
        if (auto* old = *static_cast<SAFEARRAY**>(p)) SafeArrayDestroy(old);
    if (target == VT_DECIMAL) {
        // A Decimal fills the whole VARIANT, its first field where the type would stand.
        DECIMAL d = typed.v.decVal;
        // The reserved field overlaps the variant's type field and still holds VT_DECIMAL, which
        // is no part of the number.
        d.wReserved = 0;
        *static_cast<DECIMAL*>(p) = d;
        return;
    }
    // The caller's slot is as wide as its type: pointers and 8-byte numbers, 2, 1 or 4 bytes.
    size_t size =
        (target & VT_ARRAY)                                                  ? sizeof(SAFEARRAY*)
        : target == VT_BSTR || target == VT_DISPATCH || target == VT_UNKNOWN ? sizeof(void*)
        : target == VT_R8 || target == VT_DATE || target == VT_CY || target == VT_I8 || target == VT_UI8 ? 8
        : target == VT_I2 || target == VT_UI2 || target == VT_BOOL                                       ? 2
        : target == VT_UI1 || target == VT_I1                                                            ? 1
                                                                                                         : 4;
    // The value fields of a VARIANT start at one common address, so copying from bVal takes
    // whichever is in use. The size must be exact: a Boolean slot is 2 bytes wide, and copying 8
    // would overwrite what lies beside it in the caller's memory.
    std::memcpy(p, &typed.v.bVal, size);
    typed.v.vt = VT_EMPTY;  // ownership moved to the caller's variable
}

// ---- records -----------------------------------------------------------------------------------

// The system's description of one of this library's record types, from its registered type library.
IRecordInfo* record_info(const RecordType& type) {
    // Set when a client asks for a class object; until then there is no library to describe a
    // record, and the conversion is refused.
    const TypeLibInfo* lib = g_typelib.load();
    if (!lib) unsupported_type(VT_RECORD);
    for (auto& r : lib->records) {
        if (r->name() != type.name()) continue;
        IRecordInfo* info = nullptr;
        // The record's GUID is not stored with the type but derived from the library's id and the
        // record's name, so the registered type library must have been built by the same rule. The
        // interface returned carries a reference that the caller releases or passes on.
        GUID libid = to_system(lib->libid), rec = to_system(derived_guid(lib->libid, r->name()));
        if (SUCCEEDED(GetRecordInfoFromGuids(libid, lib->major, lib->minor, lib->lcid, rec, &info)))
            return info;
        // The type is known here but the system could not load its description, so looking further
        // is pointless and the error below applies.
        break;
    }
    unsupported_type(VT_RECORD);
}

RecordTypeRef record_type_of(IRecordInfo* info) {
    BSTR name = nullptr;
    check(info->GetName(&name));
    Text n = from_bstr(name);
    SysFreeString(name);
    // A name declared by the served library yields that very type, with its real field types. The
    // fallback further down knows the fields by name alone.
    if (const TypeLibInfo* lib = g_typelib.load())
        for (auto& r : lib->records)
            if (r->name() == n) return r;
    // A record type of another library: its fields as the system describes them, of any type.
    ULONG count = 0;
    // The first call, with no array, answers the number of fields; the second fills the names,
    // each of which must then be freed.
    check(info->GetFieldNames(&count, nullptr));
    std::vector<BSTR> names(count);
    check(info->GetFieldNames(&count, names.data()));
    std::vector<RecordField> fields;
    for (BSTR f : names) {
        fields.push_back(RecordField{from_bstr(f), VarType::Variant});
        SysFreeString(f);
    }
    return declare_record(n, std::move(fields));
}

// The fields are reached in place (GetFieldNoCopy) and converted here: the system's own field
// copies do not take every type a record holds (dates, for one).
VARIANT field_in_place(IRecordInfo* info, void* data, const Text& name) {
    VARIANT field;
    VariantInit(&field);
    void* array_data = nullptr;
    // The answer points into the record's memory, so data must outlive the returned variant. The
    // name is taken as a Text because the call needs its terminating zero.
    check(info->GetFieldNoCopy(data, reinterpret_cast<LPCOLESTR>(name.c_str()), &field, &array_data));
    return field;  // by reference into data: nothing to free
}

// Fields are fetched by name in the order of the run time's type, so the system may list them in
// another order.
Record record_from(IRecordInfo* info, void* data) {
    Record rec(record_type_of(info));
    for (size_t i = 0; i < rec.size(); ++i)
        rec.set(i, from_variant(field_in_place(info, data, rec.type().fields()[i].name)));
    return rec;
}

// The target must be an initialised record, because store_by_reference releases what a field held
// before.
void record_into(const Record& rec, IRecordInfo* info, void* data) {
    for (size_t i = 0; i < rec.size(); ++i) {
        VARIANT field = field_in_place(info, data, rec.type().fields()[i].name);
        // A field is written through its reference and converted to its own type. One that is not
        // offered by reference gives no place to write to.
        if (field.vt & VT_BYREF)
            store_by_reference(rec.at(i), &field);
        else
            unsupported_type(field.vt);
    }
}

// ---- arrays ------------------------------------------------------------------------------------

// The array element types both sides have; any other element is a Variant to the system.
struct ElementType {
    VarType ours;
    VARTYPE system;
};
// Read in both directions, by element_vt and element_type, so a pair added here works both ways.
// It must have a matching element size in borrowed as well.
constexpr ElementType kElementTypes[] = {
    {VarType::Integer, VT_I2},    {VarType::Long, VT_I4},         {VarType::Double, VT_R8},
    {VarType::Date, VT_DATE},     {VarType::String, VT_BSTR},     {VarType::Object, VT_DISPATCH},
    {VarType::Error, VT_ERROR},   {VarType::Boolean, VT_BOOL},    {VarType::Byte, VT_UI1},
    {VarType::Record, VT_RECORD}, {VarType::Variant, VT_VARIANT},
};

VARTYPE element_vt(VarType t) {
    for (auto& e : kElementTypes)
        if (e.ours == t) return e.system;
    return VT_VARIANT;
}

VarType element_type(VARTYPE vt) {
    // Two system types have no entry of their own: VT_INT is stored like VT_I4, and an array of
    // IUnknown is treated as one of objects.
    if (vt == VT_INT) vt = VT_I4;
    if (vt == VT_UNKNOWN) vt = VT_DISPATCH;
    for (auto& e : kElementTypes)
        if (e.system == vt) return e.ours;
    // The array bit goes back into the number reported: an array of VT_R4 is named as type 8192 +
    // 4 = 8196.
    unsupported_type(static_cast<VARTYPE>(vt | VT_ARRAY));
}

// One element of a locked array's data as a VARIANT that borrows it (nothing to free).
VARIANT borrowed(VARTYPE vt, void* p) {
    VARIANT v;
    VariantInit(&v);
    // The element is a VARIANT already; the copy shares its string or object and must not be
    // cleared.
    if (vt == VT_VARIANT) return *static_cast<VARIANT*>(p);
    v.vt = vt;
    // Copies just the element's own width, so that reading the last one does not run past the
    // array. Doubles, dates and pointers take the 8 bytes.
    std::memcpy(&v.bVal, p,
                vt == VT_I2 || vt == VT_BOOL                    ? 2
                : vt == VT_UI1                                  ? 1
                : vt == VT_I4 || vt == VT_INT || vt == VT_ERROR ? 4
                                                                : 8);
    return v;
}

Array array_from(SAFEARRAY* sa) {
    VARTYPE vt = VT_VARIANT;
    if (!sa) return Array(VarType::Variant);  // never dimensioned
    check(SafeArrayGetVartype(sa, &vt));
    VarType elem = element_type(vt);
    UINT dims = SafeArrayGetDim(sa);
    std::vector<Bound> bounds;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lo = 0, hi = -1;
        check(SafeArrayGetLBound(sa, d, &lo));
        check(SafeArrayGetUBound(sa, d, &hi));
        // The upper bound is inclusive: 1 to 3 gives a count of 3, and 0 to -1 gives 0. The
        // difference is taken in 64 bits so that far apart bounds do not overflow on the way.
        bounds.push_back(Bound{lo, static_cast<int32_t>(int64_t{hi} - lo + 1)});
    }
    IRecordInfo* info = nullptr;
    RecordTypeRef rtype;
    if (vt == VT_RECORD) {
        // The call hands out a reference, which is why info is released after the loop and in the
        // handler.
        check(SafeArrayGetRecordInfo(sa, &info));
        rtype = record_type_of(info);
    }
    Array out = dims ? Array(elem, bounds, rtype) : Array(elem, rtype);
    if (!dims) return out;
    void* data = nullptr;
    // Locks the array so that its data stays in place while the elements are read; each way out
    // from here has to unlock it.
    check(SafeArrayAccessData(sa, &data));
    size_t n = out.size(), size = SafeArrayGetElemsize(sa);
    auto* bytes = static_cast<char*>(data);
    try {
        // The system lays elements out as this run time does: the first index varies fastest.
        if (elem == VarType::Byte) {
            // Bytes are stored alike on both sides, so the block is copied whole instead of
            // through one variant per element.
            std::memcpy(out.bytes().data(), data, n);
        } else {
            // Each typed element is viewed as a borrowed VARIANT and converted by from_variant,
            // and coerce then gives it the type the array declares. Nothing borrowed is freed,
            // since the array still owns it.
            auto elements = out.elements();
            for (size_t i = 0; i < n; ++i) {
                void* p = bytes + i * size;
                if (vt == VT_RECORD)
                    elements[i] = Variant(record_from(info, p));
                else
                    elements[i] = coerce(from_variant(borrowed(vt, p)), elem);
            }
        }
    } catch (...) {
        // The array belongs to whoever passed it in: it is unlocked but not destroyed.
        SafeArrayUnaccessData(sa);
        if (info) info->Release();
        throw;
    }
    SafeArrayUnaccessData(sa);
    if (info) info->Release();
    return out;
}

SAFEARRAY* array_to(const Array& a) {
    // A null pointer stands for an array without dimensions, as array_from reads it on the way
    // back.
    if (!a.dimensioned()) return nullptr;
    VARTYPE vt = element_vt(a.element_type());
    std::vector<SAFEARRAYBOUND> bounds;
    for (auto& b : a.bounds()) bounds.push_back(SAFEARRAYBOUND{static_cast<ULONG>(b.count), b.lower});
    IRecordInfo* info = vt == VT_RECORD ? record_info(*a.record_type()) : nullptr;
    // An array of records carries the record's description, from which the system knows each
    // element's size and how to free it. The array holds its own reference, so the one in info is
    // released at the end.
    SAFEARRAY* sa = info ? SafeArrayCreateEx(vt, static_cast<UINT>(bounds.size()), bounds.data(), info)
                         : SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
    if (!sa) {
        if (info) info->Release();
        raise(err::OutOfMemory);
    }
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    try {
        size_t size = SafeArrayGetElemsize(sa);
        auto* bytes = static_cast<char*>(data);
        if (vt == VT_UI1) {
            // The same block copy as in array_from, for arrays of bytes.
            std::memcpy(data, a.bytes().data(), a.bytes().size());
        } else {
            auto elements = a.elements();
            for (size_t i = 0; i < elements.size(); ++i) {
                void* p = bytes + i * size;
                if (vt == VT_RECORD) {
                    // An element that holds no record yet is left as the system created it, with
                    // zeroed fields.
                    if (elements[i].is_record()) record_into(elements[i].record(), info, p);
                } else if (vt == VT_VARIANT) {
                    // The slot is a whole VARIANT, so it is filled in place and the array owns the
                    // result at once.
                    to_variant(elements[i], static_cast<VARIANT*>(p));
                } else {
                    OwnedVariant v;
                    to_variant(elements[i], &v.v);
                    // Typed elements hold the bare value; strings and objects move over.
                    std::memcpy(p, &v.v.bVal, size);
                    // The string or object now belongs to the array; without this line it would be
                    // released here and the array would keep a dangling pointer.
                    v.v.vt = VT_EMPTY;
                }
            }
        }
    } catch (...) {
        // Unlocking has to come first, because a locked array cannot be destroyed. Destroying it
        // also frees the elements already moved in.
        SafeArrayUnaccessData(sa);
        SafeArrayDestroy(sa);
        if (info) info->Release();
        throw;
    }
    SafeArrayUnaccessData(sa);
    if (info) info->Release();
    return sa;
}

// ---- objects -----------------------------------------------------------------------------------

ObjectRef object_from(IDispatch* d);
IDispatch* object_to(const ObjectRef& obj);

// A system automation object seen as one of the run time's objects.
class Client final : public RefCounted<Dispatch> {
  public:
    // Keeps a reference of its own, so the caller may release d afterwards. The expando interface
    // is a second, optional reference, and the destructor gives back both.
    explicit Client(IDispatch* d) : d_(d) {
        d_->AddRef();
        if (FAILED(d_->QueryInterface(kDispatchExIid, reinterpret_cast<void**>(&dex_)))) dex_ = nullptr;
    }
    ~Client() override {
        if (dex_) dex_->Release();
        d_->Release();
    }
    // Lends the pointer without a new reference; object_to adds one before it hands it to a
    // client.
    IDispatch* get() const { return d_; }

    HResult get_id_of_name(TextView name, DispId& id) noexcept override {
        // The system takes a writable, zero-terminated name, and a view promises neither, hence
        // the copy.
        Text n(name);
        auto* p = reinterpret_cast<LPOLESTR>(n.data());
        DISPID got = DISPID_UNKNOWN;
        HRESULT hr = d_->GetIDsOfNames(IID_NULL, &p, 1, LOCALE_USER_DEFAULT, &got);
        if (hr == E_NOTIMPL && dex_) {
            // Script objects may answer names only through the expando interface.
            BSTR b = to_bstr(name);
            hr = dex_->GetDispID(b, fdexNameCaseInsensitive, &got);
            SysFreeString(b);
        }
        // Whatever the reason, an unknown name is reported as an unsupported member, and the
        // caller's id stays untouched.
        if (FAILED(hr)) return hresult_from_number(err::NotSupported);
        id = got;
        return kOk;
    }

    HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                   ErrorInfo* error) noexcept override {
        // The method is noexcept, so an error raised while arguments or results are converted has
        // to become a code here; its details go to error when the caller wants them.
        try {
            return call(id, kind, args, result, error);
        } catch (const AutomationError& e) {
            if (error) *error = e.info();
            return e.hresult();
        } catch (const std::bad_alloc&) {
            return hresult_from_number(err::OutOfMemory);
        }
    }

  private:
    HResult call(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error) {
        size_t n = args.size();
        // Values in declaration order; the system wants them last first. Every argument goes by
        // reference, so that whatever the callee writes back reaches the caller's slot.
        std::vector<VARIANT> values(n), refs(n);
        // Initialised before the guard below exists: if the third of five arguments fails to
        // convert, the guard still clears all five.
        for (auto& v : values) VariantInit(&v);
        struct Clear {
            std::vector<VARIANT>& v;
            ~Clear() {
                for (auto& x : v) VariantClear(&x);
            }
        } clear{values};
        bool put = kind == InvokeKind::PropertyPut;
        for (size_t i = 0; i < n; ++i) {
            to_variant(args[i], &values[i]);
            // Reverses the order: of three arguments the first lands in refs[2] and the last in
            // refs[0]. For a property put, refs[0] is therefore the assigned value, which is where
            // the named argument must stand.
            VARIANT& r = refs[n - 1 - i];
            VariantInit(&r);
            if (args[i].is_missing() || (put && i + 1 == n)) {
                // A shallow copy that shares its contents with values[i]. The guard clears values
                // and not refs, so the contents are freed once.
                r = values[i];  // by value: a missing marker, or the value a property is given
            } else {
                r.vt = VT_BYREF | VT_VARIANT;
                r.pvarVal = &values[i];
            }
        }
        // The system recognises the assigned value by this special id, given as the single named
        // argument. The other arguments, such as an index, remain positional.
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS dp{refs.data(), put ? &put_id : nullptr, static_cast<UINT>(n), put ? 1u : 0u};
        WORD flags = put                               ? DISPATCH_PROPERTYPUT
                     : kind == InvokeKind::PropertyGet ? DISPATCH_PROPERTYGET
                                                       : DISPATCH_METHOD;
        // Cleared on each way out, after the result has been converted. A property put passes no
        // place for a result.
        OwnedVariant res;
        EXCEPINFO ei{};
        UINT arg_error = 0;
        // Objects that offer the expando interface are called through it. Neither path raises:
        // failures come back in hr, with details in ei when hr is DISP_E_EXCEPTION.
        HRESULT hr =
            dex_ ? dex_->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &res.v, &ei, nullptr)
                 : d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &res.v, &ei,
                              &arg_error);
        // Every argument passed by reference comes back as the callee left it: a callee may change
        // a value in place without its bytes in the VARIANT changing (a text rewritten where it is).
        for (size_t i = 0; i < n; ++i)
            if (!(args[i].is_missing() || (put && i + 1 == n))) args[i] = from_variant(values[i]);
        // The arguments have been copied back by now, so the caller sees the callee's changes even
        // when the call failed.
        if (hr == DISP_E_EXCEPTION) {
            // A callee may put off composing its texts; they have to be asked for before any field
            // is read.
            if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
            ErrorInfo info;
            // An exception carries either a full result code or a short error number in wCode.
            // Both are brought to the run time's number.
            HResult code = ei.scode ? static_cast<HResult>(ei.scode) : hresult_from_number(ei.wCode);
            info.number = number_from_hresult(code);
            info.source = from_bstr(ei.bstrSource);
            info.description = from_bstr(ei.bstrDescription);
            info.help_file = from_bstr(ei.bstrHelpFile);
            info.help_context = static_cast<int32_t>(ei.dwHelpContext);
            // The caller of Invoke owns these strings; they were copied into info above.
            SysFreeString(ei.bstrSource);
            SysFreeString(ei.bstrDescription);
            SysFreeString(ei.bstrHelpFile);
            if (error) *error = info;
            return hresult_from_number(info.number);
        }
        // On a failure result keeps its earlier value.
        if (FAILED(hr)) return hresult_of_call(hr);
        if (result) *result = from_variant(res.v);
        return kOk;
    }

    // The run time's error number for a failure the system answered without error information.
    static HResult hresult_of_call(HRESULT hr) {
        // Unlisted codes pass through unchanged, so the caller still sees the system's own number.
        switch (hr) {
            case DISP_E_MEMBERNOTFOUND:
            case DISP_E_UNKNOWNNAME:
                return hresult_from_number(err::NotSupported);
            case DISP_E_BADPARAMCOUNT:
                return hresult_from_number(err::WrongArgumentCount);
            case DISP_E_TYPEMISMATCH:
                return hresult_from_number(err::TypeMismatch);
            case DISP_E_PARAMNOTOPTIONAL:
                return hresult_from_number(err::ArgumentNotOptional);
            case DISP_E_OVERFLOW:
                return hresult_from_number(err::Overflow);
            default:
                return static_cast<HResult>(hr);
        }
    }

    IDispatch* d_;
    IDispatchEx* dex_ = nullptr;  // where the object offers it: script objects
};

// Reference counting and QueryInterface for an object that offers one system interface I (its
// identity iid) besides IUnknown; it is made with one reference.
template <class I>
class Counted : public I {
  public:
    explicit Counted(const IID& iid) : iid_(iid) {}
    // Release deletes through this base class, so the destructor must be virtual for the derived
    // members to be destroyed.
    virtual ~Counted() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        // The pointer handed out carries its own reference, and the client releases it.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may no longer exist when it is returned.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

  private:
    // Kept by reference, so the identity passed in must live as long as the object; the system's
    // IID constants do.
    const IID& iid_;
    std::atomic<ULONG> refs_{1};
};

// The run time's enumerator (Next, Skip, Reset, Clone, reached by name) as the system's
// enumerator interface, which is what a client's For Each asks the object for.
class EnumVariant final : public Counted<IEnumVARIANT> {
  public:
    explicit EnumVariant(ObjectRef inner) : Counted(IID_IEnumVARIANT), inner_(std::move(inner)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        try {
            // Each round passes one empty variable to the inner Next, which fills it and answers
            // True, or answers False at the end. Items are stored in out as they arrive, and n
            // counts those finished.
            for (; n < count; ++n) {
                std::array<Variant, 1> item;
                if (!to_bool(call(u"Next", item))) break;
                to_variant(item[0], &out[n]);
            }
        } catch (const AutomationError& e) {
            // A failed call must leave the client nothing to free, so the items already stored are
            // cleared.
            for (ULONG i = 0; i < n; ++i) VariantClear(&out[i]);
            return e.hresult();
        }
        // A client that asks for one item at a time may pass no place for the count.
        if (fetched) *fetched = n;
        // Fewer items than asked for is the sign of the end: 5 wanted and 3 left gives 3 items and
        // S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // False from the inner Skip, which had too few items to pass over, becomes S_FALSE, and an
        // error becomes its code.
        return guarded_bool([&] {
            std::array<Variant, 1> n{Variant(static_cast<int32_t>(count))};
            return to_bool(call(u"Skip", n));
        });
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        return guarded_bool([&] {
            call(u"Reset", {});
            return true;
        });
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = guarded_bool([&] {
            // The copy is an object of the run time and needs a wrapper of its own. It starts with
            // one reference, which goes to the client.
            Variant copy = call(u"Clone", {});
            *out = new EnumVariant(copy.object());
            return true;
        });
        return hr;
    }

  private:
    Variant call(TextView member, std::span<Variant> args) {
        DispId id;
        // Members are looked up by name at each call, so the inner object may number them as it
        // likes.
        HResult hr = inner_->get_id_of_name(member, id);
        if (hr != kOk) raise(number_from_hresult(hr));
        Variant result;
        ErrorInfo error;
        hr = inner_->invoke(id, InvokeKind::Method, args, &result, &error);
        if (hr != kOk) {
            // An inner object may fail with a bare code; the number is filled in so that the error
            // raised here says something.
            if (error.number == 0) error.number = number_from_hresult(hr);
            throw AutomationError(std::move(error));
        }
        return result;
    }
    template <class F>
    HRESULT guarded_bool(F&& f) {
        // Errors of the run time end here as result codes, since a COM client cannot catch them.
        try {
            return f() ? S_OK : S_FALSE;
        } catch (const AutomationError& e) {
            return e.hresult();
        }
    }

    ObjectRef inner_;
};

class Server;

// The wrapper of each of the run time's objects while it lives, so that an object handed out twice
// is the same object to the client (VBScript's Is compares identities).
std::mutex g_wrappers_mutex;
// The map owns neither side. A wrapper keeps its object alive and removes its entry before letting
// go of it, so an address cannot be reused while it is still a key.
std::unordered_map<const Dispatch*, Server*> g_wrappers;

// One of the run time's objects as a system automation object.
class Server final : public IDispatch {
  public:
    explicit Server(ObjectRef inner) : inner_(std::move(inner)), library_(this_library()) {}

    // The living wrapper of inner with a new reference, or a new one.
    static Server* of(const ObjectRef& inner) {
        // Held over both search and insertion; otherwise two threads could each make a wrapper for
        // the same object and the client would see two identities.
        std::lock_guard lock(g_wrappers_mutex);
        auto it = g_wrappers.find(inner.get());
        if (it != g_wrappers.end()) {
            // A wrapper whose count already reached zero is on its way out: make another.
            ULONG n = it->second->refs_.load();
            // Raises the count unless it is zero. A plain increment could revive a wrapper that
            // another thread is deleting. On a failed exchange n is reloaded and tested again: 2
            // becomes 3, while 0 ends the loop.
            while (n != 0 && !it->second->refs_.compare_exchange_weak(n, n + 1)) {
            }
            if (n != 0) return it->second;
        }
        auto* s = new Server(inner);
        // Replaces the entry of a dying wrapper, if there was one. The new wrapper starts with one
        // reference, which is the caller's.
        g_wrappers[inner.get()] = s;
        return s;
    }
    const ObjectRef& inner() const { return inner_; }
    const void* library() const { return library_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const InterfaceInfo* info = inner_->interface_info();
        // Each accepted identity gets the same IDispatch pointer, the object's own interface
        // included, so its calls come in through Invoke. object_from casts the answer to
        // kWrapperIid back to Server, which works because IDispatch is the one base class.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kWrapperIid ||
            (info && from_system(iid) == info->iid)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        // The destructor takes the map's lock, so the last reference must not be released by code
        // that already holds it.
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        // The only way to know whether a description exists is to load it, so it is fetched and
        // released again.
        ITypeInfo* ti = type_info();
        *count = ti ? 1 : 0;
        if (ti) ti->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A dispatch object has a single description, at index 0.
        if (index != 0) return DISP_E_BADINDEX;
        *out = type_info();
        return *out ? S_OK : TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        DispId id = kDispIdUnknown;
        HRESULT hr = S_OK;
        // An unknown member does not end the call: the remaining ids are still filled in, and the
        // result code reports the failure.
        if (inner_->get_id_of_name(TextView(reinterpret_cast<const char16_t*>(names[0])), id) != kOk) {
            id = kDispIdUnknown;
            hr = DISP_E_UNKNOWNNAME;
        }
        ids[0] = id;
        // Named arguments: a parameter's id is its position.
        const MemberInfo* m = nullptr;
        // The names of the parameters come from the member's description. The kinds are tried in
        // turn because the client has not yet said how it will call; the first one found serves.
        if (const InterfaceInfo* info = inner_->interface_info(); info && id != kDispIdUnknown)
            for (InvokeKind k : {InvokeKind::Method, InvokeKind::PropertyGet, InvokeKind::PropertyPut})
                if (!m) m = info->find(id, k);
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // For a member with parameters (a, b), the name "B" gives 1. Without a description
            // each parameter name stays unknown.
            for (size_t p = 0; m && p < m->params.size(); ++p)
                if (equals_nocase(m->params[p].name, TextView(reinterpret_cast<const char16_t*>(names[i]))))
                    ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* arg_error) override {
        // Nothing may be thrown across the system's interface. Errors of the run time travel in
        // the exception record, and the rest become plain codes.
        try {
            return call(id, flags, params, result, excep, arg_error);
        } catch (const AutomationError& e) {
            return exception(e.info(), excep);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    ~Server() {
        std::lock_guard lock(g_wrappers_mutex);
        auto it = g_wrappers.find(inner_.get());
        // If of() has already put a newer wrapper in this entry, it must stay; erasing by object
        // alone would lose the living one.
        if (it != g_wrappers.end() && it->second == this) g_wrappers.erase(it);
    }

    HRESULT call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_error) {
        // Stands in when a client passes no parameter block, so the code below can read the counts
        // without a test.
        static DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (!params) params = &none;
        // Flags may be combined. An assignment wins, then a method; a client that sends method and
        // property get together is treated as calling a method.
        InvokeKind kind = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? InvokeKind::PropertyPut
                          : (flags & DISPATCH_METHOD)                                ? InvokeKind::Method
                                                      : InvokeKind::PropertyGet;
        // The arguments in declaration order: positional ones come last first, named ones by
        // position, the value of a property assignment last of all.
        UINT named = params->cNamedArgs, total = params->cArgs, positional = total - named;
        std::vector<VARIANT*> slots(positional, nullptr);
        // With 3 arguments, one of them named, rgvarg[0] is the named one, slot 0 takes rgvarg[2]
        // and slot 1 takes rgvarg[1].
        for (UINT i = 0; i < positional; ++i) slots[i] = &params->rgvarg[total - 1 - i];
        VARIANT* put_value = nullptr;
        for (UINT i = 0; i < named; ++i) {
            DISPID at = params->rgdispidNamedArgs[i];
            if (at == DISPID_PROPERTYPUT) {
                put_value = &params->rgvarg[i];
            } else if (at >= 0 && at < 64) {
                // Positions skipped on the way stay null and become missing arguments below. The
                // bound tested above keeps a client's number from growing the list without limit.
                if (slots.size() <= static_cast<size_t>(at))
                    slots.resize(static_cast<size_t>(at) + 1, nullptr);
                // The position already has a value, positional or named; a parameter given twice
                // is refused.
                if (slots[static_cast<size_t>(at)]) return DISP_E_PARAMNOTFOUND;
                slots[static_cast<size_t>(at)] = &params->rgvarg[i];
            } else {
                if (arg_error) *arg_error = i;
                return DISP_E_PARAMNOTFOUND;
            }
        }
        // Placed after the indexes, wherever the client listed it: assigning v to item 1 gives the
        // arguments 1, v.
        if (put_value) slots.push_back(put_value);

        std::vector<Variant> args(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            try {
                // An omitted argument becomes the missing marker, which is distinct from Empty.
                args[i] = slots[i] ? from_variant(*slots[i]) : Variant::missing();
            } catch (const AutomationError&) {
                if (arg_error) *arg_error = static_cast<UINT>(total - 1 - i);
                throw;
            }
        }
        const InterfaceInfo* info = inner_->interface_info();
        // Null for an object without a description or an undeclared member. The call still goes
        // ahead, without the checks that depend on parameters.
        const MemberInfo* m = info ? info->find(id, kind) : nullptr;
        // A script's variable that is still Empty is no array yet: an array the member hands back
        // starts undimensioned, as when a typed client passes a fresh dynamic array.
        for (size_t i = 0; m && i < args.size() && i < m->params.size(); ++i)
            if (m->params[i].out && m->params[i].type == VarType::Array && args[i].is_empty())
                args[i] = Variant(Array(VarType::Variant));
        // Only what the member changed goes back into a caller's variable.
        auto by_ref = [&](size_t i) {
            // Writing back needs a reference from the client and a by-reference parameter in the
            // member. Without a description the client's reference is enough.
            return slots[i] && (slots[i]->vt & VT_BYREF) &&
                   (!m || (i < m->params.size() && m->params[i].by_ref));
        };
        // Copies of the by-reference arguments as they came in, to be compared after the call.
        std::vector<Variant> before(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            if (by_ref(i)) before[i] = args[i];

        Variant value;
        ErrorInfo error;
        // A null result tells the member that its value is not wanted.
        HResult hr = inner_->invoke(id, kind, args, result ? &value : nullptr, &error);
        if (hr != kOk) {
            // Gaps in the error are filled so that the client gets a number and a text. This
            // return comes before the writing back, so after a failure the caller's variables keep
            // their values.
            if (error.number == 0) error.number = number_from_hresult(hr);
            if (error.description.empty()) error.description = runtime_message(error.number);
            return exception(error, excep);
        }
        for (size_t i = 0; i < args.size(); ++i)
            if (by_ref(i) && !(args[i] == before[i])) store_by_reference(args[i], slots[i]);
        if (result) {
            // The client's result is overwritten and not cleared, as the system expects it to hold
            // nothing of value.
            VariantInit(result);
            // A client's For Each asks this id for the system's enumerator, so the object goes out
            // in that form and not as a dispatch object. The result owns its first reference.
            if (id == kDispIdNewEnum && value.is_object() && value.object()) {
                result->vt = VT_UNKNOWN;
                result->punkVal = new EnumVariant(value.object());
            } else {
                to_variant(value, result);
            }
        }
        return S_OK;
    }

    static HRESULT exception(const ErrorInfo& e, EXCEPINFO* excep) {
        if (excep) {
            // The client may pass uninitialised memory, and it reads each field, the deferred
            // callback included, so all of them start at zero. It also takes over the strings
            // allocated below.
            std::memset(excep, 0, sizeof *excep);
            excep->scode = hresult_from_number(e.number);
            excep->bstrSource = to_bstr(e.source);
            excep->bstrDescription = to_bstr(e.description);
            excep->bstrHelpFile = e.help_file.empty() ? nullptr : to_bstr(e.help_file);
            excep->dwHelpContext = static_cast<DWORD>(e.help_context);
        }
        return DISP_E_EXCEPTION;
    }

    ITypeInfo* type_info() {
        const InterfaceInfo* info = inner_->interface_info();
        const TypeLibInfo* lib = g_typelib.load();
        if (!info || !lib) return nullptr;
        ITypeLib* tl = nullptr;
        // The description comes from the registered type library, so an object on a machine where
        // none is registered has none; callers take null for that.
        if (FAILED(LoadRegTypeLib(to_system(lib->libid), lib->major, lib->minor, lib->lcid, &tl)))
            return nullptr;
        ITypeInfo* ti = nullptr;
        HRESULT hr = tl->GetTypeInfoOfGuid(to_system(info->iid), &ti);
        // The type information holds its library by itself, so this reference can go.
        tl->Release();
        return SUCCEEDED(hr) ? ti : nullptr;
    }

    ObjectRef inner_;
    const void* library_;
    std::atomic<ULONG> refs_{1};
};

ObjectRef object_from(IDispatch* d) {
    if (!d) return ObjectRef();
    Server* own = nullptr;
    // A wrapper of another server library answers this identity too, so library() decides whether
    // the inner object may be used directly. The inner reference is taken before the wrapper is
    // released, which could otherwise destroy both.
    if (SUCCEEDED(d->QueryInterface(kWrapperIid, reinterpret_cast<void**>(&own)))) {
        ObjectRef inner = own->library() == this_library() ? own->inner() : ObjectRef();
        own->Release();
        if (inner) return inner;
    }
    // A foreign object gets a new proxy at each crossing, so two proxies may stand for one object.
    return ObjectRef(make_object<Client>(d));
}

// The caller owns the reference answered. A proxy gives back the object it stands for, so a
// client's object returns to it unwrapped; the run time's own objects go through the wrapper map.
IDispatch* object_to(const ObjectRef& obj) {
    if (!obj) return nullptr;
    if (auto* c = dynamic_cast<Client*>(obj.get())) {
        c->get()->AddRef();
        return c->get();
    }
    return Server::of(obj);
}

// ---- values ------------------------------------------------------------------------------------

Variant from_variant(const VARIANT& in) {
    if (in.vt & VT_BYREF) {
        // A reference to a whole VARIANT is followed directly. Other references are first copied
        // by the system into a plain value, which is freed after its conversion.
        if (in.vt == (VT_BYREF | VT_VARIANT)) return from_variant(*in.pvarVal);
        OwnedVariant copy;
        check(VariantCopyInd(&copy.v, const_cast<VARIANT*>(&in)));
        return from_variant(copy.v);
    }
    // Has to come before the switch, whose cases are bare types: the array bit would match none of
    // them.
    if (in.vt & VT_ARRAY) return Variant(array_from(in.parray));
    switch (in.vt) {
        case VT_EMPTY:
            return Variant();
        case VT_NULL:
            return Variant::null();
        case VT_I2:
            return Variant(static_cast<int16_t>(in.iVal));
        case VT_I4:
        case VT_INT:
            return Variant(static_cast<int32_t>(in.lVal));
        case VT_R8:
            return Variant(in.dblVal);
        case VT_DATE:
            return Variant(Date{in.date});
        case VT_BSTR:
            return Variant(from_bstr(in.bstrVal));
        case VT_BOOL:
            // Any value but zero counts as True, though the system's own True is -1.
            return Variant(in.boolVal != VARIANT_FALSE);
        case VT_UI1:
            return Variant(static_cast<uint8_t>(in.bVal));
        case VT_ERROR:
            return Variant::error(static_cast<HResult>(in.scode));
        case VT_DISPATCH:
            return Variant(object_from(in.pdispVal));
        case VT_UNKNOWN: {
            // A null pointer is the object variable set to nothing, and not an error.
            if (!in.punkVal) return Variant(ObjectRef());
            IDispatch* d = nullptr;
            // An object is usable here just through automation, so one that offers no IDispatch is
            // refused.
            if (FAILED(in.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                unsupported_type(in.vt);
            ObjectRef obj = object_from(d);
            // object_from has taken what references it needs; this one came from QueryInterface.
            d->Release();
            return Variant(obj);
        }
        case VT_RECORD:
            return Variant(record_from(in.pRecInfo, in.pvRecord));
        case VT_R4:
            return Variant(static_cast<double>(in.fltVal));
        case VT_CY:
            // Currency is a whole number of ten-thousandths: 15000 becomes 1.5.
            return Variant(static_cast<double>(in.cyVal.int64) / 10000.0);
        case VT_I1:
            return Variant(static_cast<int32_t>(in.cVal));
        case VT_UI2:
            return Variant(static_cast<int32_t>(in.uiVal));
        case VT_UI4:
        case VT_UINT:
            // Stays a Long while it fits: 2147483647 does, and 2147483648 becomes a Double.
            return in.ulVal <= 0x7FFFFFFFu ? Variant(static_cast<int32_t>(in.ulVal))
                                           : Variant(static_cast<double>(in.ulVal));
        case VT_I8:
            // Beyond the range of a Long the value becomes a Double, which is exact up to 2 to the
            // power of 53 and rounded above that.
            return in.llVal >= INT32_MIN && in.llVal <= INT32_MAX ? Variant(static_cast<int32_t>(in.llVal))
                                                                  : Variant(static_cast<double>(in.llVal));
        case VT_UI8:
            return in.ullVal <= 0x7FFFFFFFu ? Variant(static_cast<int32_t>(in.ullVal))
                                            : Variant(static_cast<double>(in.ullVal));
        default: {
            // Decimal and any other number: its value as a Double, fractions and all, never
            // rounded to a whole number on the way in.
            OwnedVariant v;
            if (SUCCEEDED(VariantChangeType(&v.v, const_cast<VARIANT*>(&in), 0, VT_R8)))
                return Variant(v.v.dblVal);
            unsupported_type(in.vt);
        }
    }
}

void to_variant(const Variant& v, VARIANT* out) {
    // Overwrites out without clearing it, so the caller must pass a slot that owns nothing. It is
    // also valid, as Empty, if the conversion raises further down.
    VariantInit(out);
    switch (v.type()) {
        case VarType::Empty:
            return;
        case VarType::Null:
            out->vt = VT_NULL;
            return;
        case VarType::Integer:
            out->vt = VT_I2;
            out->iVal = v.integer();
            return;
        case VarType::Long:
            out->vt = VT_I4;
            out->lVal = v.lng();
            return;
        case VarType::Double:
            out->vt = VT_R8;
            out->dblVal = v.dbl();
            return;
        case VarType::Date:
            out->vt = VT_DATE;
            out->date = v.date().days;
            return;
        case VarType::String:
            out->bstrVal = to_bstr(v.text());
            out->vt = VT_BSTR;
            return;
        case VarType::Boolean:
            out->vt = VT_BOOL;
            // The system's True has all bits set, -1, so the C++ value 1 cannot be stored as it
            // is.
            out->boolVal = v.boolean() ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        case VarType::Byte:
            out->vt = VT_UI1;
            out->bVal = v.byte();
            return;
        case VarType::Error:
            out->vt = VT_ERROR;
            out->scode = v.error_code();
            return;
        case VarType::Object:
            // The type is set after the pointer has arrived: if making a wrapper raises, out is
            // still Empty and may be cleared.
            out->pdispVal = object_to(v.object());
            out->vt = VT_DISPATCH;
            return;
        case VarType::Record: {
            IRecordInfo* info = record_info(v.record().type());
            // The record's memory is allocated and initialised by its description. Until out takes
            // both over, a failing field has to give them back in the handler.
            void* data = info->RecordCreate();
            try {
                record_into(v.record(), info, data);
            } catch (...) {
                info->RecordDestroy(data);
                info->Release();
                throw;
            }
            out->vt = VT_RECORD;
            out->pvRecord = data;
            out->pRecInfo = info;  // the variant keeps this reference
            return;
        }
        default:
            if (v.is_array()) {
                const Array& a = v.array();
                out->parray = array_to(a);
                // The element type is stated even when the pointer is null, so an array without
                // dimensions still crosses as an array.
                out->vt = static_cast<VARTYPE>(VT_ARRAY | element_vt(a.element_type()));
                return;
            }
            raise(err::TypeMismatch);
    }
}

// ---- class objects -----------------------------------------------------------------------------

class Factory final : public Counted<IClassFactory> {
  public:
    explicit Factory(Ref<ClassFactory> inner) : Counted(IID_IClassFactory), inner_(std::move(inner)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A wrapper cannot be made part of another object, so a request to aggregate it is
        // refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        ObjectRef obj;
        ErrorInfo error;
        HResult hr = inner_->create_instance(obj, &error);
        if (hr != kOk) {
            report_creation_failure(error, hr);
            return hr;
        }
        if (!obj) return E_UNEXPECTED;
        // The wrapper arrives with one reference and QueryInterface adds the client's. Releasing
        // the first leaves the client as owner or, if the interface was refused, lets go of the
        // new object.
        Server* s = Server::of(obj);
        HRESULT qi = s->QueryInterface(iid, out);
        s->Release();
        return qi;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return inner_->lock_server(lock != FALSE); }

  private:
    // A client often hears no more than "cannot create object" (429): the reason goes to the
    // message log, and to the thread's error information, where a client that asks finds it.
    static void report_creation_failure(const ErrorInfo& error, HResult hr) noexcept {
        // The creation has failed already, and its code is what the client must get; an error
        // while reporting it is swallowed.
        try {
            Text why =
                error.description.empty() ? runtime_message(number_from_hresult(hr)) : error.description;
            os::post_message(error.source.empty() ? Text(u"Tallyra") : error.source,
                             u"An object could not be created: " + why);
            ICreateErrorInfo* create = nullptr;
            if (FAILED(CreateErrorInfo(&create)) || !create) return;
            // The setters take writable wide strings, so both texts are copied unit by unit.
            std::wstring source(error.source.begin(), error.source.end()), text(why.begin(), why.end());
            create->SetSource(source.data());
            create->SetDescription(text.data());
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
                // The system keeps its own reference to the error object for this thread, so the
                // local ones are released.
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        } catch (...) {
        }
    }

    Ref<ClassFactory> inner_;
};

}  // namespace

HResult get_class_object(ServerModule& module, const void* clsid, const void* iid, void** out) noexcept {
    if (!clsid || !iid || !out) return E_INVALIDARG;
    *out = nullptr;
    // Stored before the first object can be made, since records and type information look it up.
    // It points into module, which must therefore outlive the objects.
    g_typelib.store(&module.typelib());
    Guid wanted = from_system(*static_cast<const GUID*>(clsid));
    ClassFactory* raw = nullptr;
    if (module.get_class_object(&wanted, &raw) != kOk || !raw) return CLASS_E_CLASSNOTAVAILABLE;
    // The adopted factory comes with a reference and gets none added. The new class object starts
    // with one of its own, released below, so a refused interface destroys it.
    auto* f = new Factory(Ref<ClassFactory>::adopt(raw));
    HRESULT hr = f->QueryInterface(*static_cast<const IID*>(iid), out);
    f->Release();
    return hr;
}

HResult register_server(ServerModule& module, const void* address_in_library) noexcept {
    // Found from an address inside the library, because the running program is the host that
    // loaded it and has another path.
    std::filesystem::path self = os::module_path(address_in_library);
    HResult hr = module.register_server(self);
    if (hr != kOk) return hr;
    // The type library embedded in the library replaces the stand-in's own type library keys.
    ITypeLib* tl = nullptr;
    // Loading with this flag writes the registry keys; the interface itself is not needed and is
    // released at once.
    hr = LoadTypeLibEx(self.c_str(), REGKIND_REGISTER, &tl);
    if (SUCCEEDED(hr)) tl->Release();
    return hr;
}

HResult unregister_server(ServerModule& module) noexcept {
    const TypeLibInfo& lib = module.typelib();
    // Its answer is not looked at, so the module's own keys are removed even where no type library
    // was registered. The description is read first, while the module is still untouched.
    UnRegisterTypeLib(to_system(lib.libid), lib.major, lib.minor, lib.lcid, SYS_WIN64);
    return module.unregister_server();
}

ObjectRef create_instance(const Guid& clsid) {
    IDispatch* d = nullptr;
    GUID id = to_system(clsid);
    HRESULT hr =
        CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
    // The code is added as an unsigned decimal number: a class that is not registered, 0x80040154,
    // appears as 2147746132.
    if (FAILED(hr) || !d)
        raise(err::CannotCreateObject, u"",
              runtime_message(err::CannotCreateObject) + u": class " + from_utf8(clsid.str()) + u" (" +
                  from_utf8(std::to_string(static_cast<unsigned long>(hr))) + u")");
    // An object made by this very library is unwrapped here and used directly; any other gets a
    // proxy with its own reference.
    ObjectRef obj = object_from(d);
    d->Release();
    return obj;
}

}  // namespace tallyra::com
