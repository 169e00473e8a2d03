// Stand-ins for host services: a test registers one in-process for a ProgID, where it is found
// before the registry.
#pragma once

#include "tallyra/client.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra::test {

// Registers a class object for a ProgID for the lifetime of the guard.
class ClassGuard {
public:
    ClassGuard(TextView progid, CreateFn create) : cookie_(register_class_object(Guid{}, progid, std::move(create))) {}
    ~ClassGuard() { revoke_class_object(cookie_); }
    ClassGuard(const ClassGuard&) = delete;
    ClassGuard& operator=(const ClassGuard&) = delete;

private:
    uint32_t cookie_;
};

}  // namespace tallyra::test
