// Objects of the automation run time: identities, reference counting and the dispatch interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tallyra/api.hpp"
#include "tallyra/error.hpp"
#include "tallyra/text.hpp"

namespace tallyra {

class Variant;
class InterfaceInfo;

struct TALLYRA_API Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    // "{01234567-89AB-CDEF-0123-456789ABCDEF}"; the braces are optional. Raises 5 on a malformed text.
    static Guid parse(std::string_view text);
    std::string str() const;  // upper-case, with braces
    bool is_null() const;
    friend bool operator==(const Guid&, const Guid&) = default;
};

using DispId = int32_t;
inline constexpr DispId kDispIdValue = 0;     // the default member
inline constexpr DispId kDispIdNewEnum = -4;  // the enumerator
inline constexpr DispId kDispIdUnknown = -1;

enum class InvokeKind : uint8_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// Reference counting. An object deletes itself when its last reference is released, with the code
// of the library that made it.
class TALLYRA_API Unknown {
  public:
    virtual uint32_t add_ref() noexcept = 0;
    virtual uint32_t release() noexcept = 0;

  protected:
    virtual ~Unknown() = default;
};

// The late-bound interface every automation object offers. Nothing is thrown through it: a failure
// is a failure code and, where the callee supplies one, an ErrorInfo.
class TALLYRA_API Dispatch : public Unknown {
  public:
    // Letter case of the name is ignored. Unknown names answer err 438 as a failure code.
    virtual HResult get_id_of_name(TextView name, DispId& id) noexcept = 0;

    // args are in declaration order (not reversed); a by-reference parameter writes its value back
    // into its slot. result may be null when the caller does not want it.
    virtual HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                           ErrorInfo* error) noexcept = 0;

    // Type information of the object's interface; null for an object that has none.
    virtual const InterfaceInfo* interface_info() const noexcept { return nullptr; }

    // Whether calls on the object take turns by themselves, so that callers on several threads
    // may call it at once (the database classes: one call at a time per session).
    virtual bool serialises_calls() const noexcept { return false; }
};

// Intrusive reference to an Unknown.
template <class T>
class Ref {
  public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Takes a new reference.
    explicit Ref(T* p) noexcept : p_(p) {
        if (p_) p_->add_ref();
    }
    // Adopts a reference the caller already owns.
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

  private:
    T* p_ = nullptr;
};

using ObjectRef = Ref<Dispatch>;

// Counts the live objects of one server library, for its DllCanUnloadNow. Each library has its
// own counter (the symbol is hidden in every shared library that includes this header).
struct ModuleCounter {
    static std::atomic<long>& objects() noexcept {
        static std::atomic<long> n{0};
        return n;
    }
    static std::atomic<long>& locks() noexcept {
        static std::atomic<long> n{0};
        return n;
    }
};

// Reference counting for an implementation class; counts the object in its library's counter.
template <class Base>
class RefCounted : public Base {
  public:
    uint32_t add_ref() noexcept override { return ++refs_; }
    uint32_t release() noexcept override {
        uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }

  protected:
    RefCounted() noexcept { ++ModuleCounter::objects(); }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    ~RefCounted() override { --ModuleCounter::objects(); }

  private:
    std::atomic<uint32_t> refs_{0};
};

// Makes an implementation object and hands out its first reference.
template <class T, class... Args>
Ref<T> make_object(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace tallyra
