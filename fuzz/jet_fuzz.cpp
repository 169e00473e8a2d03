// Jet files come from old installations, whatever state they are in: any bytes are read without
// fault (a format error for what is no Jet database), in time and memory bounded by their size.
#include <string>

#include "jet/jet.hpp"
#include "tallyra/edition.hpp"
#include "tallyra/error.hpp"

using namespace tallyra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        jet::File f(std::string(reinterpret_cast<const char*>(data), size), jet::Options{});
        uint64_t values = 0;
        for (const jet::Table& t : f.tables())
            f.rows(t, [&](std::span<const jet::Value> r) { values += r.size(); });
        jet::inspect(f, kBuiltInScrambleKey, "cp936");
    } catch (const jet::FormatError&) {
    } catch (const AutomationError&) {
    }
    return 0;
}
