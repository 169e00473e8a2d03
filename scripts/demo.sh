#!/usr/bin/env bash
# The main job on the default home: prepare it once, show its status, and make a short real round
# trip through the component (register a report, list it, remove it; build a small company tree and
# list the companies a summary condition selects; add a template from a spreadsheet, file it for
# two companies and read it back; then remove it all again).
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
"$tallyra" register "$build/lib/libtallyra_workbook.so" >/dev/null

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
echo "== a company tree, a property per company, the companies a summary condition selects"
t="$(date +%H%M%S)"
org() { "$tallyra" --home "$home" "$@"; }
org companies add "Group $t" --number G >/dev/null
org companies add "North $t" --parent "Group $t" >/dev/null
org companies add "South $t" --parent "Group $t" >/dev/null
org companies add "Shop $t" --parent "North $t" >/dev/null
org companies list
org classes add "Region $t" >/dev/null
org classes set "North $t" "Region $t" North >/dev/null
org classes set "South $t" "Region $t" South >/dev/null
org classes set "Shop $t" "Region $t" north >/dev/null
org conditions add "Northern $t" "Region $t" Like "N*"
org conditions companies "Northern $t"
org conditions remove "Northern $t" >/dev/null
org classes remove "Region $t" >/dev/null
echo
echo "== a template from examples/balance.xlsx, its summary formulas, filed for two companies and read back"
examples="$(cd "$(dirname "$0")/.." && pwd)/examples"
org templates add "Balance $t" "$examples/balance.xlsx"
org templates formulas "Balance $t"
org filed add "Balance $t" "$examples/balance.xlsx" --company "North $t" --company "South $t" --year 2026 --period 12
org filed list "Balance $t" --year 2026 --period 12
out="$(mktemp --suffix=.xlsx)"
org filed get --company "South $t" --template "Balance $t" --year 2026 --period 12 --out "$out" >/dev/null
cmp -s "$out" "$examples/balance.xlsx" && echo "Read back South $t's report: byte-identical to the file filed"
rm -f "$out"
org templates remove "Balance $t" >/dev/null
for c in "Shop $t" "North $t" "South $t" "Group $t"; do org companies remove "$c" >/dev/null; done
echo
echo "Next: $tallyra --help, $tallyra typelib, $tallyra targets add Sales --group 1, $tallyra call Tallyra.QVTarget GetList"
