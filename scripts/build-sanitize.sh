#!/usr/bin/env bash
# The one sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer, everything
# instrumented for libFuzzer as well (-fsanitize=fuzzer-no-link; the fuzz mains link
# -fsanitize=fuzzer), so that the same objects serve the sanitizer test pass and the fuzz targets.
# -O1 with line tables only: what the sanitizers' reports need, for a third less compile time than
# -O2 -g.
#   scripts/build-sanitize.sh [-- ninja targets...]      (default: everything, into build-sanitize/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec "$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DTALLYRA_SANITIZE=address,undefined -DTALLYRA_FUZZ=ON -DTALLYRA_BUILD_BENCH=OFF "$@"
