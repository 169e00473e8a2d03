#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-release/) and prints one table of every operation:
# Tallyra, the baseline measured in the same run, the ratio, the goal, and whether it holds.
#   scripts/bench.sh [--repetitions N] [--json FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-release"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DTALLYRA_BUILD_TESTS=OFF -- >&2 \
  dispatch_bench frame_bench reports_bench organisation_bench templates_bench consolidation_bench python_bench server_bench \
  console_bench tallyra_python tallyra_workbook tallyra_cli
exec /usr/bin/python3 "$root/scripts/bench.py" "$dir" "$@"
