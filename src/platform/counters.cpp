/*
 * Keeps one process-wide count of server round trips, added to and read atomically but without
 * ordering any other memory.
 */
#include "tallyra/counters.hpp"

#include <atomic>

namespace tallyra::counters {

namespace {
std::atomic<uint64_t> g_round_trips{0};
}

void add_server_round_trips(uint64_t n) noexcept {
    g_round_trips.fetch_add(n, std::memory_order_relaxed);
}
uint64_t server_round_trips() noexcept {
    return g_round_trips.load(std::memory_order_relaxed);
}

}  // namespace tallyra::counters
