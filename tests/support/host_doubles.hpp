// Stand-ins for host services that a test registers in-process, found before the registry.
#pragma once

#include <map>

#include "platform/dispatch.hpp"
#include "tallyra/client.hpp"

namespace tallyra::test {

// Pellmar.ShareProps: answers getproperty(process id, name) from a table the test fills.
class FakeShareProps : public AutoObject<FakeShareProps> {
  public:
    static const Interface<FakeShareProps>& interface() {
        static const Interface<FakeShareProps> i =
            Interface<FakeShareProps>("IShareProps", Guid{})
                .method("getproperty", 1, &FakeShareProps::getproperty, {P("lProcessID"), P("sName")})
                .seal();
        return i;
    }
    static std::map<Text, Variant>& values() {
        static std::map<Text, Variant> v;
        return v;
    }
    static int& calls() {
        static int n = 0;
        return n;
    }
    Variant getproperty(int32_t& pid, Text& name) {
        ++calls();
        last_pid() = pid;
        auto it = values().find(name);
        return it == values().end() ? Variant() : it->second;
    }
    static int32_t& last_pid() {
        static int32_t p = 0;
        return p;
    }
};

// Registers a class object for a ProgID for the lifetime of the guard.
class ClassGuard {
  public:
    ClassGuard(TextView progid, CreateFn create)
        : cookie_(register_class_object(Guid{}, progid, std::move(create))) {}
    ~ClassGuard() { revoke_class_object(cookie_); }
    ClassGuard(const ClassGuard&) = delete;
    ClassGuard& operator=(const ClassGuard&) = delete;

  private:
    uint32_t cookie_;
};

}  // namespace tallyra::test
