#!/usr/bin/env bash
# Lets Debian's /usr/bin/python3 import tallyra without PYTHONPATH: a path file in the user's
# site-packages names the build's Python package folder. Run again after moving the clone.
#   scripts/python-user-site.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
site="$(/usr/bin/python3 -m site --user-site)"
mkdir -p "$site"
echo "$build/python" > "$site/tallyra.pth"
