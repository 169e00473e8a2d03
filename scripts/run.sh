#!/usr/bin/env bash
# Sets up the machine, builds, and shows the component at work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/bin/tallyra" ]; then
  exec "$root/scripts/demo.sh" "$root/build"
fi
echo "Built. Run-time server libraries:"; ls "$root/build/lib"
