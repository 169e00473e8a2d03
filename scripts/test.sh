#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/scripts/python-user-site.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
