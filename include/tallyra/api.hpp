// Visibility of the run time's own symbols. Everything a client or a server library calls is
// exported from libtallyra_platform.so; server libraries keep everything else hidden.
#pragma once

#if defined(TALLYRA_PLATFORM_BUILD)
#define TALLYRA_API __attribute__((visibility("default")))
#else
#define TALLYRA_API __attribute__((visibility("default")))
#endif

// The entry points a server library exports.
#define TALLYRA_EXPORT extern "C" __attribute__((visibility("default")))
