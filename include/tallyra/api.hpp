// Visibility of the run time's own symbols. Everything a client or a server library calls is
// exported from libtallyra_platform.so; server libraries keep everything else hidden. On Windows
// the run time is linked into each server library and only the entry points leave it, named in
// the library's module definition file.
#pragma once

#if defined(_WIN32)
#define TALLYRA_API
#define TALLYRA_EXPORT extern "C"
// The calling convention of the system's entry points (it matters to 32-bit code only).
#define TALLYRA_ENTRY __stdcall
#else
#define TALLYRA_ENTRY
#define TALLYRA_API __attribute__((visibility("default")))
// The entry points a server library exports.
#define TALLYRA_EXPORT extern "C" __attribute__((visibility("default")))
#endif
