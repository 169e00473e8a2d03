#!/usr/bin/env bash
# Configures and builds into a folder:
#   scripts/build.sh [BUILD_DIR] [extra cmake options...] [-- ninja targets...]
# Without targets it builds everything (libraries, command line, Python module, tests, benchmarks).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
options=()
while (($#)) && [ "$1" != "--" ]; do options+=("$1"); shift; done
shift || true
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S "$root" -B "$dir" -G Ninja -DTALLYRA_WERROR="$werror" "${options[@]}" >/dev/null
ninja -C "$dir" "$@"
