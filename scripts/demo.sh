#!/usr/bin/env bash
# The main job on the default home: prepare it once, show its status, and make a short real round
# trip through the component (register a report, list it, remove it).
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
tallyra="$build/bin/tallyra"

home="${TALLYRA_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tallyra}"
if [ ! -f "$home/RptSysInfo.mdb" ]; then
  "$tallyra" --home "$home" init
  echo
fi
# Registration is cheap and keeps the registry pointing at this build's libraries.
"$tallyra" register "$build/lib/libtallyra.so" >/dev/null
"$tallyra" register "$build/lib/libtallyra_host.so" >/dev/null

echo "== status"
"$tallyra" --home "$home" status
echo
echo "== register a report, list the register, remove it"
name="Demo report $(date +%H%M%S)"
"$tallyra" --home "$home" reports add "$name" /data/demo.xls --owner "$(id -un)" --rights 536870912 --manager-password demo
"$tallyra" --home "$home" reports list
"$tallyra" --home "$home" call Tallyra.QVRpts GetNameFromPath /data/demo.xls
"$tallyra" --home "$home" reports remove "$name"
echo
echo "Next: $tallyra --help, $tallyra typelib, $tallyra targets add Sales --group 1, $tallyra call Tallyra.QVTarget GetList"
