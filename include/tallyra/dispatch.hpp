// Server side of late binding: a class declares its interface once, as a table, and one generic
// invoke serves every call by name or dispatch id.
//
//   class Echo : public AutoObject<Echo> {
//   public:
//       static const Interface<Echo>& interface() {
//           static const Interface<Echo> i = Interface<Echo>("_Echo", kIid)
//               .method("Add", 1, &Echo::Add, {P("a"), P("b").def(int32_t{2})})
//               .get("Name", 2, &Echo::GetName)
//               .put("Name", 2, &Echo::PutName, {P("sName")})
//               .seal();
//           return i;
//       }
//   };
//
// Parameter types, by-value / by-reference and the result type come from the member function's
// C++ signature: a non-const lvalue reference parameter is by reference. A member that only
// forwards needs no member function of its own: a lambda taking the object first serves,
//   .method("CanOpenRpt", 9, [](User& u) { return u.check(kOpenReport); })
// and a group of members that many classes share is added in one line with .with(group).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tallyra/object.hpp"
#include "tallyra/typeinfo.hpp"
#include "tallyra/variant.hpp"

namespace tallyra {

// One parameter's name, optional flag and default, as written in an interface table.
struct P {
    explicit P(std::string_view name) : name(from_utf8(name)) {}
    // Spelled out: the defaulted one trips a false "maybe uninitialized" in some optimised builds.
    P(P&& o) noexcept : name(std::move(o.name)), optional(o.optional), output(o.output), fixed(o.fixed) {
        if (o.default_value) default_value.emplace(std::move(*o.default_value));
    }
    P(const P&) = default;
    // Optional without a default: a Variant parameter receives the missing marker, a typed one its
    // type's zero value.
    P&& opt() && {
        optional = true;
        return std::move(*this);
    }
    // Optional with a default, converted to the parameter's type when the table is built.
    P&& def(Variant v) && {
        optional = true;
        default_value = std::move(v);
        return std::move(*this);
    }
    // The member hands a value back to the caller here (the parameter must be by reference).
    // Scripting clients return such values after the result.
    P&& out() && {
        output = true;
        return std::move(*this);
    }
    // Where cond holds, the parameter is left out of the interface: clients neither see nor pass
    // it, and the member always receives its default. One table then serves builds whose
    // published signatures differ by that parameter alone.
    P&& fixed_if(bool cond) && {
        fixed = cond;
        return std::move(*this);
    }
    Text name;
    bool optional = false;
    bool output = false;
    bool fixed = false;
    std::optional<Variant> default_value;
};

namespace detail {

template <class A>
struct ArgType;
template <>
struct ArgType<int16_t> {
    static constexpr VarType type = VarType::Integer;
};
template <>
struct ArgType<int32_t> {
    static constexpr VarType type = VarType::Long;
};
template <>
struct ArgType<double> {
    static constexpr VarType type = VarType::Double;
};
template <>
struct ArgType<bool> {
    static constexpr VarType type = VarType::Boolean;
};
template <>
struct ArgType<uint8_t> {
    static constexpr VarType type = VarType::Byte;
};
template <>
struct ArgType<Date> {
    static constexpr VarType type = VarType::Date;
};
template <>
struct ArgType<Text> {
    static constexpr VarType type = VarType::String;
};
template <>
struct ArgType<Variant> {
    static constexpr VarType type = VarType::Variant;
};
template <>
struct ArgType<ObjectRef> {
    static constexpr VarType type = VarType::Object;
};
template <>
struct ArgType<Array> {
    static constexpr VarType type = VarType::Array;
};
template <>
struct ArgType<Record> {
    static constexpr VarType type = VarType::Record;
};

template <class A>
using Bare = std::remove_cvref_t<A>;
template <class A>
inline constexpr bool kByRef = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// The argument as the member function takes it, from a slot already converted to its type.
template <class A>
decltype(auto) take(Variant& v) {
    using T = Bare<A>;
    if constexpr (std::is_same_v<T, Variant>)
        return static_cast<Variant&>(v);
    else if constexpr (std::is_same_v<T, int16_t>)
        return v.integer();
    else if constexpr (std::is_same_v<T, int32_t>)
        return v.lng();
    else if constexpr (std::is_same_v<T, double>)
        return v.dbl();
    else if constexpr (std::is_same_v<T, bool>)
        return v.boolean();
    else if constexpr (std::is_same_v<T, uint8_t>)
        return v.byte();
    else if constexpr (std::is_same_v<T, Date>)
        return v.date();
    else if constexpr (std::is_same_v<T, Text>)
        return static_cast<Text&>(v.text());
    else if constexpr (std::is_same_v<T, ObjectRef>)
        return static_cast<ObjectRef&>(v.object());
    else if constexpr (std::is_same_v<T, Array>)
        return static_cast<Array&>(v.array());
    else if constexpr (std::is_same_v<T, Record>)
        return static_cast<Record&>(v.record());
}

// A by-reference scalar is handed to the member as a local and stored back after the call.
template <class A>
struct Slot {
    using T = Bare<A>;
    static constexpr bool kScalarRef = kByRef<A> && (std::is_arithmetic_v<T> || std::is_same_v<T, Date>);
    explicit Slot(Variant& v) : v_(v) {
        if constexpr (kScalarRef) local_ = take<A>(v);
    }
    decltype(auto) get() {
        if constexpr (kScalarRef)
            return static_cast<T&>(local_);
        else
            return take<A>(v_);
    }
    void store() {
        if constexpr (kScalarRef) v_ = Variant(local_);
    }
    Variant& v_;
    std::conditional_t<kScalarRef, T, char> local_{};
};

template <class T>
struct IsRef : std::false_type {};
template <class U>
struct IsRef<Ref<U>> : std::true_type {};

template <class R>
Variant to_result(R&& r) {
    using T = Bare<R>;
    if constexpr (std::is_same_v<T, Variant>)
        return std::forward<R>(r);
    else if constexpr (IsRef<T>::value)
        return Variant(ObjectRef(r.get()));
    else
        return Variant(std::forward<R>(r));
}

// The signature of a lambda (or other callable) that takes the object first.
template <class F>
struct CallableSig : CallableSig<decltype(&F::operator())> {};
template <class C, class R, class Self, class... A>
struct CallableSig<R (C::*)(Self, A...) const> {
    template <template <class, class...> class Use>
    using apply = Use<R, A...>;
};
template <class C, class R, class Self, class... A>
struct CallableSig<R (C::*)(Self, A...)> {
    template <template <class, class...> class Use>
    using apply = Use<R, A...>;
};

template <class R>
constexpr VarType result_type() {
    using T = Bare<R>;
    if constexpr (std::is_void_v<T>)
        return VarType::Empty;
    else if constexpr (requires { ArgType<T>::type; })
        return ArgType<T>::type;
    else
        return VarType::Object;  // Ref<SomeClass>
}

}  // namespace detail

// Calls one member on an object with arguments already converted to the parameter types.
template <class T>
struct Binding {
    virtual ~Binding() = default;
    virtual Variant call(T& self, Variant** slots) const = 0;
};

template <class T>
class Interface {
  public:
    Interface(std::string_view name, Guid iid)
        : info_(std::make_shared<InterfaceInfo>(from_utf8(name), iid)) {}

    template <class R, class... A>
    Interface& method(std::string_view name, DispId id, R (T::*fn)(A...), std::vector<P> params = {}) {
        return add(name, id, InvokeKind::Method, fn, std::move(params));
    }
    template <class R, class... A>
    Interface& get(std::string_view name, DispId id, R (T::*fn)(A...), std::vector<P> params = {}) {
        return add(name, id, InvokeKind::PropertyGet, fn, std::move(params));
    }
    template <class R, class... A>
    Interface& put(std::string_view name, DispId id, R (T::*fn)(A...), std::vector<P> params) {
        return add(name, id, InvokeKind::PropertyPut, fn, std::move(params));
    }
    // A member served by a callable taking the object first: F(T&, A...).
    template <class F>
    requires(!std::is_member_function_pointer_v<F>) Interface& method(std::string_view name, DispId id, F fn,
                                                                      std::vector<P> params = {}) {
        return add_callable(name, id, InvokeKind::Method, std::move(fn), std::move(params));
    }
    template <class F>
    requires(!std::is_member_function_pointer_v<F>) Interface& get(std::string_view name, DispId id, F fn,
                                                                   std::vector<P> params = {}) {
        return add_callable(name, id, InvokeKind::PropertyGet, std::move(fn), std::move(params));
    }
    // Adds a group of members: group(*this) is called and its answer is the chain's.
    template <class G>
    Interface& with(G&& group) {
        return std::forward<G>(group)(*this);
    }
    // Names the class of the last member's object result, for the type library.
    Interface& returns(std::string_view class_name) {
        info_->members.back().result_class = from_utf8(class_name);
        return *this;
    }
    Interface& seal() {
        info_->seal();
        return *this;
    }

    const InterfaceInfo& info() const noexcept { return *info_; }
    const Binding<T>& binding(size_t member_index) const { return *bindings_[member_index]; }

  private:
    template <class R, class... A>
    Interface& add(std::string_view name, DispId id, InvokeKind kind, R (T::*fn)(A...),
                   std::vector<P> params) {
        return add_bound<R, A...>(name, id, kind, std::make_shared<Bound<R (T::*)(A...), R, A...>>(fn),
                                  std::move(params));
    }

    template <class F>
    struct CallableBinder {
        template <class R, class... A>
        struct For {
            static Interface& add(Interface& i, std::string_view name, DispId id, InvokeKind kind, F fn,
                                  std::vector<P> params) {
                return i.template add_bound<R, A...>(
                    name, id, kind, std::make_shared<Bound<F, R, A...>>(std::move(fn)), std::move(params));
            }
        };
    };

    template <class F>
    Interface& add_callable(std::string_view name, DispId id, InvokeKind kind, F fn, std::vector<P> params) {
        using Binder = typename detail::CallableSig<F>::template apply<CallableBinder<F>::template For>;
        return Binder::add(*this, name, id, kind, std::move(fn), std::move(params));
    }

    template <class R, class... A>
    Interface& add_bound(std::string_view name, DispId id, InvokeKind kind,
                         std::shared_ptr<const Binding<T>> binding, std::vector<P> params) {
        if (params.size() != sizeof...(A))
            raise(err::InvalidCall, u"", u"Parameter table does not match the member " + from_utf8(name));
        MemberInfo m;
        m.name = from_utf8(name);
        m.id = id;
        m.kind = kind;
        m.has_result = !std::is_void_v<R>;
        m.result = detail::result_type<R>();
        // Each of the function's arguments: a published parameter's slot, or a fixed value.
        std::vector<int> from_slot;
        std::vector<Variant> fixed;
        size_t i = 0;
        auto add_param = [&](ParamInfo pi, bool is_fixed) {
            if (is_fixed) {
                if (!pi.has_default)
                    raise(err::InvalidCall, u"", u"A fixed parameter needs a default: " + pi.name);
                from_slot.push_back(-1);
                fixed.push_back(pi.default_value);
            } else {
                from_slot.push_back(static_cast<int>(m.params.size()));
                fixed.emplace_back();
                m.params.push_back(std::move(pi));
            }
        };
        ((add_param(make_param<A>(P(params[i])), params[i].fixed), ++i), ...);
        (void)add_param;  // a member without parameters
        info_->members.push_back(std::move(m));
        if (any_fixed(from_slot))
            binding = std::make_shared<WithFixed>(std::move(binding), std::move(from_slot), std::move(fixed));
        bindings_.push_back(std::move(binding));
        return *this;
    }

    static bool any_fixed(const std::vector<int>& from_slot) {
        for (int k : from_slot)
            if (k < 0) return true;
        return false;
    }

    // A member with fixed parameters: the published slots and the fixed values (copied for each
    // call, as the member may change its arguments) laid out as the function takes them.
    struct WithFixed final : Binding<T> {
        WithFixed(std::shared_ptr<const Binding<T>> inner, std::vector<int> from_slot,
                  std::vector<Variant> fixed)
            : inner(std::move(inner)), from_slot(std::move(from_slot)), fixed(std::move(fixed)) {}
        Variant call(T& self, Variant** slots) const override {
            std::vector<Variant> values(fixed);
            std::vector<Variant*> all(from_slot.size());
            for (size_t k = 0; k < all.size(); ++k)
                all[k] = from_slot[k] < 0 ? &values[k] : slots[from_slot[k]];
            return inner->call(self, all.data());
        }
        std::shared_ptr<const Binding<T>> inner;
        std::vector<int> from_slot;
        std::vector<Variant> fixed;
    };

    template <class A>
    static ParamInfo make_param(P p) {
        ParamInfo pi;
        pi.name = std::move(p.name);
        pi.type = detail::ArgType<detail::Bare<A>>::type;
        pi.by_ref = detail::kByRef<A>;
        pi.optional = p.optional;
        pi.out = p.output;
        if (pi.out && !pi.by_ref)
            raise(err::InvalidCall, u"", u"An out parameter must be by reference: " + pi.name);
        if (p.default_value) {
            pi.has_default = true;
            pi.default_value = coerce(*p.default_value, pi.type);
        }
        return pi;
    }

    // Calls fn (a member function pointer or a callable taking T& first) with converted arguments.
    template <class Fn, class R, class... A>
    struct Bound final : Binding<T> {
        explicit Bound(Fn fn) : fn(std::move(fn)) {}
        Variant call(T& self, Variant** slots) const override {
            return invoke_with(self, slots, std::index_sequence_for<A...>{});
        }
        template <size_t... I>
        Variant invoke_with(T& self, Variant** slots, std::index_sequence<I...>) const {
            std::tuple<detail::Slot<A>...> args{detail::Slot<A>(*slots[I])...};
            if constexpr (std::is_void_v<R>) {
                std::invoke(fn, self, std::get<I>(args).get()...);
                (std::get<I>(args).store(), ...);
                return Variant();
            } else {
                Variant r = detail::to_result(std::invoke(fn, self, std::get<I>(args).get()...));
                (std::get<I>(args).store(), ...);
                return r;
            }
        }
        Fn fn;
    };

    std::shared_ptr<InterfaceInfo> info_;
    std::vector<std::shared_ptr<const Binding<T>>> bindings_;
};

// The steps of a late-bound call that do not depend on the class: argument count, defaults,
// missing markers and conversion to the parameter types. Fills slots with pointers either into the
// caller's arguments (when no conversion is needed) or into temps.
class TALLYRA_API CallFrame {
  public:
    static constexpr size_t kInline = 12;
    // Inline, with its loop's usual case (an argument of the parameter's own type): every
    // late-bound call makes a frame.
    CallFrame(const MemberInfo& m, std::span<Variant> args) : m_(m), args_(args) {
        const size_t np = m.params.size();
        if (np > kInline) {
            heap_ = std::make_unique<Heap>(np);
            slots_ = heap_->slots.data();
        }
        if (args.size() > np || args.size() < m.required) raise(err::WrongArgumentCount);
        // A constructor that throws runs no destructor: what was kept so far goes here.
        try {
            for (size_t i = 0; i < np; ++i) {
                if (i < args.size()) {
                    Variant& given = args[i];
                    VarType have = given.type();
                    // An argument of the parameter's own type goes as it is (a missing marker is an
                    // Error value and takes the long way).
                    VarType want = m.params[i].type;
                    if (have != VarType::Error && (have == want || want == VarType::Variant)) {
                        slots_[i] = &given;
                        continue;
                    }
                }
                slots_[i] = &resolve(i);
            }
        } catch (...) {
            destroy_kept();
            throw;
        }
    }
    ~CallFrame() {
        if (made_ != 0) destroy_kept();
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    Variant** slots() noexcept { return slots_; }
    // Copies converted by-reference values that the member changed back into the caller's arguments.
    void write_back() {
        if (m_.any_by_ref) write_back_by_ref();
    }

  private:
    struct Heap {  // members with more than kInline parameters
        explicit Heap(size_t n) : slots(n), kept(n) {}
        std::vector<Variant*> slots;
        std::vector<std::optional<Variant>> kept;
    };
    // The value for parameter i where the caller's argument cannot go as it is: a default, a
    // missing marker or a conversion.
    Variant& resolve(size_t i);
    // A converted or defaulted argument for parameter i, kept by the frame.
    Variant& keep(size_t i, Variant&& v);
    Variant& keep(size_t i, const Variant& v);
    void destroy_kept() noexcept;
    void write_back_by_ref();

    const MemberInfo& m_;
    std::span<Variant> args_;
    // Most calls pass arguments of the right types and keep none, so the inline storage is left
    // unmade (no initialisation on every call); bit i of made_ says slot i holds a Variant.
    std::array<Variant*, kInline> inline_slots_;
    Variant** slots_ = inline_slots_.data();
    alignas(Variant) unsigned char inline_kept_[kInline][sizeof(Variant)];
    uint32_t made_ = 0;
    std::unique_ptr<Heap> heap_;
};

// Runs f and turns whatever it throws into a failure code with error information.
template <class F>
HResult guarded(ErrorInfo* error, F&& f) noexcept;

TALLYRA_API HResult failure(const AutomationError& e, ErrorInfo* error) noexcept;
TALLYRA_API HResult failure_from_current_exception(ErrorInfo* error) noexcept;

template <class F>
HResult guarded(ErrorInfo* error, F&& f) noexcept {
    try {
        f();
        return kOk;
    } catch (const AutomationError& e) {
        return failure(e, error);
    } catch (...) {
        return failure_from_current_exception(error);
    }
}

// Base of every automation class: reference counting and the generic invoke over T::interface().
template <class T>
class AutoObject : public RefCounted<Dispatch> {
  public:
    HResult get_id_of_name(TextView name, DispId& id) noexcept override {
        return guarded(nullptr, [&] {
            if (!T::interface().info().id_of_name(name, id)) raise(err::NotSupported);
        });
    }

    HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                   ErrorInfo* error) noexcept override {
        return guarded(error, [&] {
            const auto& iface = T::interface();
            const MemberInfo* m = iface.info().find(id, kind);
            if (!m) raise(err::NotSupported);
            CallFrame frame(*m, args);
            T& self = static_cast<T&>(*this);
            // A class that works on shared state names the scope of a call on it (the state it
            // was made with, held for the call), whichever thread calls.
            auto call = [&] {
                if constexpr (requires { self.call_scope(); }) {
                    auto scope = self.call_scope();
                    return iface.binding(iface.info().index_of(m)).call(self, frame.slots());
                } else {
                    return iface.binding(iface.info().index_of(m)).call(self, frame.slots());
                }
            };
            Variant r = call();
            frame.write_back();
            if (result) *result = std::move(r);
        });
    }

    const InterfaceInfo* interface_info() const noexcept override { return &T::interface().info(); }

    bool serialises_calls() const noexcept override {
        return requires(const T& t) {
            t.call_scope();
        };
    }

    // A new reference to this object, for handing out as a result.
    Ref<T> self() { return Ref<T>(static_cast<T*>(this)); }
};

}  // namespace tallyra
