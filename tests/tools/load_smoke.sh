#!/usr/bin/env bash
# The load driver runs end to end, one workstation for a second, on a file and on the suite's
# server, and prints a row per member: so that the benchmark does not rot between its runs.
#   tests/tools/load_smoke.sh SOURCE_DIR BUILD_DIR CONNECTION
set -euo pipefail
source_dir="$1" build="$2" connection="$3"
schema="load_smoke_$$"
psql "$connection" -qc "CREATE SCHEMA $schema" >/dev/null
trap 'psql "$connection" -qc "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true' EXIT
out="$(mktemp)"
/usr/bin/python3 "$source_dir/bench/load.py" --build "$build" --file --clients 1 --seconds 1 --label file > "$out"
/usr/bin/python3 "$source_dir/bench/load.py" --build "$build" --clients 1 --seconds 1 --label server \
  --database "$connection options='-c search_path=$schema'" >> "$out"
cat "$out"
for label in file server; do
  grep -q "^== $label 1 workstations: [0-9.]* ops/s, baseline [0-9.]* ops/s" "$out" ||
    { echo "load_smoke: no $label row" >&2; exit 1; }
done
# Every member ran and, on the server, made round trips of its own.
[ "$(grep -c '^QVRpts creation, a password read ' "$out")" -eq 2 ] || { echo "load_smoke: a member is missing" >&2; exit 1; }
awk '/^== server/ {s=1} s && /^QVCompany.GetList/ {exit !($(NF-1) >= 1)}' "$out" ||
  { echo "load_smoke: the server rows counted no round trips" >&2; exit 1; }
rm -f "$out"
