// Values across the boundary: the run time's Variant and the system's VARIANT, with records and
// arrays element by element, and a value stored back into a caller's by-reference slot.
#include <algorithm>
#include <cstring>
#include <vector>

// clang-format off
// Before the system's headers, whose "interface" macro would rewrite the interface tables' name.
#include "tallyra/collection.hpp"
#include "bridge.hpp"
// clang-format on

namespace tallyra::com {

// Copied field by field, as the two structures are separate types; only the last eight bytes go
// over as a block.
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

BSTR to_bstr(TextView t) {
    // The explicit length keeps embedded null characters. The string returned belongs to the
    // caller, who frees it with SysFreeString or hands it on inside a VARIANT.
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t.data()), static_cast<UINT>(t.size()));
}

Text from_bstr(BSTR b) {
    // A null BSTR stands for an empty text. The length comes from the string's own prefix, so
    // embedded nulls survive, and b is not freed.
    return b ? Text(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : Text();
}

[[noreturn]] void unsupported_type(VARTYPE vt);

// A system enumerator (what an object's _NewEnum answers) as the run time's: the values it yields
// now, walked by Next, Skip, Reset and Clone like every enumerator of the run time.
Variant enumerator_from(IUnknown* unknown) {
    // QueryInterface adds a reference to e, which is released on the normal path and on the
    // throwing one. The reference behind unknown stays with the caller.
    IEnumVARIANT* e = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e))) || !e)
        unsupported_type(VT_UNKNOWN);
    auto items = std::make_shared<std::vector<Variant>>();
    try {
        for (;;) {
            VARIANT v;
            VariantInit(&v);
            ULONG fetched = 0;
            HRESULT hr = e->Next(1, &v, &fetched);
            if (FAILED(hr)) raise(number_from_hresult(hr));
            // At the end Next answers S_FALSE, which is a success code, so FAILED alone would not
            // stop the loop.
            if (hr != S_OK || fetched != 1) break;
            // from_variant only reads v, so what Next handed over must be cleared here whether the
            // conversion succeeds or throws.
            try {
                items->push_back(from_variant(v));
            } catch (...) {
                VariantClear(&v);
                throw;
            }
            VariantClear(&v);
        }
    } catch (...) {
        e->Release();
        throw;
    }
    e->Release();
    return Variant(ObjectRef(make_object<Enumerator>(std::move(items))));
}

[[noreturn]] void unsupported_type(VARTYPE vt) {
    raise(458, u"",
          u"Variable uses an Automation type not supported (type " + from_utf8(std::to_string(vt)) + u")");
}

void check(HRESULT hr) {
    // Success codes other than S_OK, such as S_FALSE, pass as well.
    if (FAILED(hr)) raise(number_from_hresult(static_cast<HResult>(hr)));
}

namespace {
void record_into(const Record& rec, IRecordInfo* info, void* data);
}  // namespace

void store_by_reference(const Variant& v, VARIANT* slot) {
    VARTYPE target = static_cast<VARTYPE>(slot->vt & ~VT_BYREF);
    if (target == VT_RECORD) {
        // The caller's record itself (pvRecord) takes the fields, in place: no copy to hand over.
        if (!v.is_record()) raise(err::TypeMismatch);
        record_into(v.record(), slot->pRecInfo, slot->pvRecord);
        return;
    }
    if (target == VT_VARIANT) {
        OwnedVariant fresh;
        to_variant(v, &fresh.v);
        VariantClear(slot->pvarVal);
        *slot->pvarVal = fresh.v;
        fresh.v.vt = VT_EMPTY;
        return;
    }
    OwnedVariant fresh, typed;
    to_variant(v, &fresh.v);
    check(VariantChangeType(&typed.v, &fresh.v, 0, target));
    void* p = slot->byref;
    if (target == VT_BSTR) SysFreeString(*static_cast<BSTR*>(p));
    if (target == VT_DISPATCH || target == VT_UNKNOWN)
        if (auto* old = *static_cast<IUnknown**>(p)) old->Release();
    if (target & VT_ARRAY)
        if (auto* old = *static_cast<SAFEARRAY**>(p)) {
            // An array its owner has locked, or one that is not the caller's to free (fixed, on
            // the stack, inside a structure), stays as it is: error 10, as the run time answers.
            constexpr USHORT kNotFreed = FADF_FIXEDSIZE | FADF_STATIC | FADF_AUTO | FADF_EMBEDDED;
            if (old->cLocks > 0 || (old->fFeatures & kNotFreed) || FAILED(SafeArrayDestroy(old)))
                raise(10, u"", u"This array is fixed or temporarily locked");
        }
    if (target == VT_DECIMAL) {
        // A Decimal fills the whole VARIANT, its first field where the type would stand.
        DECIMAL d = typed.v.decVal;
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
    std::memcpy(p, &typed.v.bVal, size);
    typed.v.vt = VT_EMPTY;  // ownership moved to the caller's variable
}

namespace {

// Records.

// The system's description of one of this library's record types, from its registered type library.
IRecordInfo* record_info(const RecordType& type) {
    // Matches the record by name, then asks the system for its description under a GUID derived
    // from the library's id and that name. The caller receives a reference and must release it.
    // With no library, no such record or a failed lookup, the type is raised as unsupported.
    const TypeLibInfo* lib = served_typelib().load();
    if (!lib) unsupported_type(VT_RECORD);
    for (auto& r : lib->records) {
        if (r->name() != type.name()) continue;
        IRecordInfo* info = nullptr;
        GUID libid = to_system(lib->libid), rec = to_system(derived_guid(lib->libid, r->name()));
        if (SUCCEEDED(GetRecordInfoFromGuids(libid, lib->major, lib->minor, lib->lcid, rec, &info)))
            return info;
        break;
    }
    unsupported_type(VT_RECORD);
}

RecordTypeRef record_type_of(IRecordInfo* info) {
    BSTR name = nullptr;
    // GetName hands over a string that the caller must free, so it is copied into n first. A
    // record of this library is then matched by name and its own type returned, which keeps the
    // declared field types.
    check(info->GetName(&name));
    Text n = from_bstr(name);
    SysFreeString(name);
    if (const TypeLibInfo* lib = served_typelib().load())
        for (auto& r : lib->records)
            if (r->name() == n) return r;
    // A record type of another library: its fields as the system describes them, of any type.
    ULONG count = 0;
    // Without a buffer the call reports the number of fields; the second call fills the names.
    // Each name is a string owned here and is freed once copied.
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
    check(info->GetFieldNoCopy(data, reinterpret_cast<LPCOLESTR>(name.c_str()), &field, &array_data));
    return field;  // by reference into data: nothing to free
}

Record record_from(IRecordInfo* info, void* data) {
    Record rec(record_type_of(info));
    // Fields are looked up by name, so the order in rec's type need not match the system's layout.
    // Each comes back by reference, and from_variant copies the value out of data.
    for (size_t i = 0; i < rec.size(); ++i)
        rec.set(i, from_variant(field_in_place(info, data, rec.type().fields()[i].name)));
    return rec;
}

void record_into(const Record& rec, IRecordInfo* info, void* data) {
    // data must be an initialised record, from RecordCreate or from a new array's zeroed memory,
    // because store_by_reference frees what a string or object field held before. It also converts
    // each value to the type the system declares for the field.
    for (size_t i = 0; i < rec.size(); ++i) {
        VARIANT field = field_in_place(info, data, rec.type().fields()[i].name);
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
constexpr ElementType kElementTypes[] = {
    {VarType::Integer, VT_I2},    {VarType::Long, VT_I4},         {VarType::Double, VT_R8},
    {VarType::Date, VT_DATE},     {VarType::String, VT_BSTR},     {VarType::Object, VT_DISPATCH},
    {VarType::Error, VT_ERROR},   {VarType::Boolean, VT_BOOL},    {VarType::Byte, VT_UI1},
    {VarType::Record, VT_RECORD}, {VarType::Variant, VT_VARIANT},  {VarType::Single, VT_R4},
    {VarType::Currency, VT_CY},   {VarType::Decimal, VT_DECIMAL}, {VarType::LongLong, VT_I8},
    {VarType::ULongLong, VT_UI8}, {VarType::SByte, VT_I1},        {VarType::UInteger, VT_UI2},
    {VarType::ULong, VT_UI4},
};

VARTYPE element_vt(VarType t) {
    // A type missing from the table falls back to VT_VARIANT, and array_to then writes each
    // element as a full VARIANT that carries its own type.
    for (auto& e : kElementTypes)
        if (e.ours == t) return e.system;
    return VT_VARIANT;
}

VarType element_type(VARTYPE vt) {
    if (vt == VT_INT) vt = VT_I4;
    if (vt == VT_UINT) vt = VT_UI4;
    if (vt == VT_UNKNOWN) vt = VT_DISPATCH;
    for (auto& e : kElementTypes)
        if (e.system == vt) return e.ours;
    unsupported_type(static_cast<VARTYPE>(vt | VT_ARRAY));
}

// One element of a locked array's data (size bytes: the array's own element size, a pointer's
// 4 bytes in a 32-bit process) as a VARIANT that borrows it (nothing to free).
VARIANT borrowed(VARTYPE vt, void* p, size_t size) {
    VARIANT v;
    VariantInit(&v);
    if (vt == VT_VARIANT) return *static_cast<VARIANT*>(p);
    if (vt == VT_DECIMAL) {  // as wide as a VARIANT, laid over all of it
        v.decVal = *static_cast<DECIMAL*>(p);
        v.vt = VT_DECIMAL;
        return v;
    }
    v.vt = vt;
    std::memcpy(&v.bVal, p, std::min(size, sizeof v.llVal));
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
        bounds.push_back(Bound{lo, static_cast<int32_t>(int64_t{hi} - lo + 1)});
    }
    IRecordInfo* info = nullptr;
    RecordTypeRef rtype;
    if (vt == VT_RECORD) {
        check(SafeArrayGetRecordInfo(sa, &info));
        rtype = record_type_of(info);
    }
    Array out = dims ? Array(elem, bounds, rtype) : Array(elem, rtype);
    if (!dims) return out;
    void* data = nullptr;
    check(SafeArrayAccessData(sa, &data));
    size_t n = out.size(), size = SafeArrayGetElemsize(sa);
    auto* bytes = static_cast<char*>(data);
    try {
        // The system lays elements out as this run time does: the first index varies fastest.
        if (elem == VarType::Byte) {
            std::memcpy(out.bytes().data(), data, n);
        } else {
            auto elements = out.elements();
            for (size_t i = 0; i < n; ++i) {
                void* p = bytes + i * size;
                if (vt == VT_RECORD)
                    elements[i] = Variant(record_from(info, p));
                else
                    elements[i] = coerce(from_variant(borrowed(vt, p, size)), elem);
            }
        }
    } catch (...) {
        SafeArrayUnaccessData(sa);
        if (info) info->Release();
        throw;
    }
    SafeArrayUnaccessData(sa);
    if (info) info->Release();
    return out;
}

SAFEARRAY* array_to(const Array& a) {
    if (!a.dimensioned()) return nullptr;
    VARTYPE vt = element_vt(a.element_type());
    std::vector<SAFEARRAYBOUND> bounds;
    for (auto& b : a.bounds()) bounds.push_back(SAFEARRAYBOUND{static_cast<ULONG>(b.count), b.lower});
    IRecordInfo* info = vt == VT_RECORD ? record_info(*a.record_type()) : nullptr;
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
            std::memcpy(data, a.bytes().data(), a.bytes().size());
        } else {
            auto elements = a.elements();
            for (size_t i = 0; i < elements.size(); ++i) {
                void* p = bytes + i * size;
                if (vt == VT_RECORD) {
                    if (elements[i].is_record()) record_into(elements[i].record(), info, p);
                } else if (vt == VT_VARIANT) {
                    to_variant(elements[i], static_cast<VARIANT*>(p));
                } else if (vt == VT_DECIMAL) {
                    OwnedVariant v;
                    to_variant(elements[i], &v.v);
                    DECIMAL d = v.v.decVal;
                    d.wReserved = 0;
                    *static_cast<DECIMAL*>(p) = d;
                } else {
                    OwnedVariant v;
                    to_variant(elements[i], &v.v);
                    // Typed elements hold the bare value; strings and objects move over.
                    std::memcpy(p, &v.v.bVal, size);
                    v.v.vt = VT_EMPTY;
                }
            }
        }
    } catch (...) {
        SafeArrayUnaccessData(sa);
        SafeArrayDestroy(sa);
        if (info) info->Release();
        throw;
    }
    SafeArrayUnaccessData(sa);
    if (info) info->Release();
    return sa;
}

}  // namespace

Variant from_variant(const VARIANT& in) {
    if (in.vt & VT_BYREF) {
        if (in.vt == (VT_BYREF | VT_VARIANT)) return from_variant(*in.pvarVal);
        OwnedVariant copy;
        check(VariantCopyInd(&copy.v, const_cast<VARIANT*>(&in)));
        return from_variant(copy.v);
    }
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
            return Variant(in.boolVal != VARIANT_FALSE);
        case VT_UI1:
            return Variant(static_cast<uint8_t>(in.bVal));
        case VT_ERROR:
            return Variant::error(static_cast<HResult>(in.scode));
        case VT_DISPATCH:
            return Variant(object_from(in.pdispVal));
        case VT_UNKNOWN: {
            if (!in.punkVal) return Variant(ObjectRef());
            IDispatch* d = nullptr;
            if (FAILED(in.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                return enumerator_from(in.punkVal);
            ObjectRef obj = object_from(d);
            d->Release();
            return Variant(obj);
        }
        case VT_RECORD:
            return Variant(record_from(in.pRecInfo, in.pvRecord));
        case VT_R4:
            return Variant(in.fltVal);
        case VT_CY:
            return Variant(Currency{in.cyVal.int64});
        case VT_DECIMAL: {
            const DECIMAL& d = in.decVal;
            if (d.scale > 28 || (d.sign & ~DECIMAL_NEG))
                raise(err::InvalidCall, u"", u"Invalid procedure call or argument: a Decimal out of its form");
            return Variant(Decimal{d.Lo64, d.Hi32, d.scale, d.sign == DECIMAL_NEG});
        }
        case VT_I1:
            return Variant::sbyte(static_cast<int8_t>(in.cVal));
        case VT_UI2:
            return Variant::uinteger(in.uiVal);
        case VT_UI4:
        case VT_UINT:
            return Variant::ulong(in.ulVal);
        case VT_I8:
            return Variant::long_long(in.llVal);
        case VT_UI8:
            return Variant::ulong_long(in.ullVal);
        default: {
            // Any other number: its value as a Double, fractions and all, never rounded to a whole
            // number on the way in.
            OwnedVariant v;
            if (SUCCEEDED(VariantChangeType(&v.v, const_cast<VARIANT*>(&in), 0, VT_R8)))
                return Variant(v.v.dblVal);
            unsupported_type(in.vt);
        }
    }
}

void to_variant(const Variant& v, VARIANT* out) {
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
            out->boolVal = v.boolean() ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        case VarType::Byte:
            out->vt = VT_UI1;
            out->bVal = v.byte();
            return;
        case VarType::Single:
            out->vt = VT_R4;
            out->fltVal = v.single();
            return;
        case VarType::Currency:
            out->vt = VT_CY;
            out->cyVal.int64 = v.currency().units;
            return;
        case VarType::Decimal: {
            // A Decimal fills the whole VARIANT, its first field where the type stands: the type last.
            const Decimal& d = v.decimal();
            out->decVal.Lo64 = d.lo;
            out->decVal.Hi32 = d.hi;
            out->decVal.scale = d.scale;
            out->decVal.sign = d.negative ? DECIMAL_NEG : 0;
            out->vt = VT_DECIMAL;
            return;
        }
        case VarType::LongLong:
            out->vt = VT_I8;
            out->llVal = v.long_long();
            return;
        case VarType::ULongLong:
            out->vt = VT_UI8;
            out->ullVal = v.ulong_long();
            return;
        case VarType::SByte:
            out->vt = VT_I1;
            out->cVal = static_cast<CHAR>(v.sbyte());
            return;
        case VarType::UInteger:
            out->vt = VT_UI2;
            out->uiVal = v.uinteger();
            return;
        case VarType::ULong:
            out->vt = VT_UI4;
            out->ulVal = v.ulong();
            return;
        case VarType::Error:
            out->vt = VT_ERROR;
            out->scode = v.error_code();
            return;
        case VarType::Object:
            out->pdispVal = object_to(v.object());
            out->vt = VT_DISPATCH;
            return;
        case VarType::Record: {
            IRecordInfo* info = record_info(v.record().type());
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
                out->vt = static_cast<VARTYPE>(VT_ARRAY | element_vt(a.element_type()));
                return;
            }
            raise(err::TypeMismatch);
    }
}

}  // namespace tallyra::com
