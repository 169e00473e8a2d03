// What a process has spent so far, counted by the run time and the libraries it loads, for
// measurement (the benchmarks read them; nothing behaves differently by them).
#pragma once

#include <cstdint>

#include "tallyra/api.hpp"

namespace tallyra::counters {

// Exchanges with a database server in which the client waited for the server's answer: one per
// statement sent alone, one per pipeline, one for a connection's start-up (the TCP and TLS
// handshakes before it are not counted).
TALLYRA_API void add_server_round_trips(uint64_t n) noexcept;
TALLYRA_API uint64_t server_round_trips() noexcept;

}  // namespace tallyra::counters
