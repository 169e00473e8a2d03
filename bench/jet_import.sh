#!/usr/bin/env bash
# The import of a Jet system database against its two baselines, measured in the same run:
#   import      tallyra migrate --from FILE into an empty home's file
#   copy        tallyra migrate --to a file, from that home: the same rows copied from SQLite
#   read        tallyra migrate --from FILE --check (every table read, nothing written)
#   mdb-export  mdbtools exporting every table of the same file
# The file holds 100,000 reports and 2,000 templates of 200 KB (about 400 MB) unless told otherwise.
#   bench/jet_import.sh [BUILD_DIR] [--reports N] [--templates N] [--workbook-size BYTES] [--repetitions N]
# Goals: import within 1.5x of copy, read within 2x of mdb-export.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
reports=100000 templates=2000 size=200000 repetitions=3
while [ $# -gt 0 ]; do
  case "$1" in
    --reports) reports="$2"; shift 2 ;;
    --templates) templates="$2"; shift 2 ;;
    --workbook-size) size="$2"; shift 2 ;;
    --repetitions) repetitions="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v mdb-export >/dev/null || { echo "mdbtools is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
tallyra="$build/bin/tallyra"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TALLYRA_REGISTRY="$work/registry"
"$build/bin/make_jet_fixture" "$work/RptSysInfo.mdb" --reports "$reports" --templates "$templates" \
  --workbook-size "$size"
echo "file: $(du -h "$work/RptSysInfo.mdb" | cut -f1), $reports reports, $templates templates of $size bytes"

# best NAME COMMAND...: the best wall-clock seconds of the repetitions.
best() {
  local name="$1" best="" t0 t1 s
  shift
  for _ in $(seq "$repetitions"); do
    t0="$(date +%s.%N)"
    "$@" >/dev/null
    t1="$(date +%s.%N)"
    s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
    if [ -z "$best" ] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }'; then best="$s"; fi
  done
  printf '%s' "$best"
}
import_once() {
  rm -rf "$work/home"
  "$tallyra" --home "$work/home" init >/dev/null
  "$tallyra" --home "$work/home" migrate --from "$work/RptSysInfo.mdb"
}
export_all() {
  for t in $(mdb-tables -1 "$work/RptSysInfo.mdb"); do mdb-export "$work/RptSysInfo.mdb" "$t"; done
}
import_s="$(best import import_once)"
# A copy leaves the home's own file as it was and points the home at the copy: the home is taken
# back by removing its setting before each one.
copy_s="$(best copy bash -c "rm -f '$work/home/system-database.conf' '$work/copy.mdb'*; '$tallyra' --home '$work/home' migrate --to '$work/copy.mdb'")"
read_s="$(best read "$tallyra" --home "$work/home" migrate --from "$work/RptSysInfo.mdb" --check)"
export_s="$(best mdb-export export_all)"
printf '\n%-34s %9s %9s %7s %6s\n' operation tallyra baseline ratio goal
row() {
  awk -v n="$1" -v t="$2" -v b="$3" -v g="$4" \
    'BEGIN { r = t / b; printf "%-34s %8.2fs %8.2fs %7.2f %6s %s\n", n, t, b, r, g, (r <= g ? "holds" : "MISSED") }'
}
row "import (baseline: copy from SQLite)" "$import_s" "$copy_s" 1.5
row "read (baseline: mdb-export)" "$read_s" "$export_s" 2.0
