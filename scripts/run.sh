#!/usr/bin/env bash
# Sets up the machine, builds what the main job runs (the server libraries, the command line, the
# Python module; not the tests and benchmarks, which scripts/test.sh builds), and shows the
# component at work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -- main_job
"$root/scripts/python-user-site.sh" "$root/build"
exec "$root/scripts/demo.sh" "$root/build"
