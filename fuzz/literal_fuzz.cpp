// The command line's typed literals: any argument is a value or a clear error, never a crash, and
// the value prints.
#include <cstdint>
#include <string>

#include "values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string arg(reinterpret_cast<const char*>(data), size);
    try {
        tallyra::Variant v = tallyra::cli::parse_literal(arg);
        tallyra::cli::describe(v);
        tallyra::cli::to_json(v);
    } catch (const tallyra::AutomationError&) {
    }
    return 0;
}
