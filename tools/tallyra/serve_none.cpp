// Where the console is not built (the Windows program), the command line has no serve verb.
#include "common.hpp"

namespace tallyra::cli {

std::vector<Verb> serve_verbs() {
    return {};
}

}  // namespace tallyra::cli
