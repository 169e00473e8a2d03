// The command line's typed literals: any argument is a value or a clear error, never a crash, and
// the value prints.
#include <cstdint>
#include <string>

#include "shared/values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string arg(reinterpret_cast<const char*>(data), size);
    try {
        tallyra::Variant v = tallyra::tools::parse_literal(arg);
        tallyra::tools::describe(v);
        tallyra::tools::to_json(v);
    } catch (const tallyra::AutomationError&) {
    }
    return 0;
}
