#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-release/) and prints one table of every operation:
# Tallyra, the baseline measured in the same run, the ratio, the goal, and whether it holds.
#   scripts/bench.sh [--repetitions N] [--json FILE]
#   scripts/bench.sh --scale [--clients 1,8,32,64] [--seconds S]
#                   many workstations on one file and on a server through a delayed link
#                   (bench/scale.sh; root): the tables, and bench/results/scale.png
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-release"
if [ "${1:-}" = "--scale" ]; then
  shift
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DTALLYRA_BUILD_TESTS=OFF -- >&2 \
    tallyra_python tallyra_cli tallyra tallyra_host tallyra_workbook
  exec "$root/bench/scale.sh" "$dir" "$root/bench/results" "$@"
fi
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DTALLYRA_BUILD_TESTS=OFF -- >&2 \
  dispatch_bench frame_bench reports_bench organisation_bench templates_bench consolidation_bench python_bench server_bench \
  console_bench tallyra_python tallyra_workbook tallyra_cli
exec /usr/bin/python3 "$root/scripts/bench.py" "$dir" "$@"
