#!/usr/bin/env bash
# How Tallyra's cost grows with workstations and distance: bench/load.py at each number of
# workstations, on one shared file on this machine, and on a PostgreSQL server reached through a
# delayed link (bench/link.sh) at about 1 ms and 30 ms round trip, each beside its baseline. Prints
# the tables and writes OUT/scale.json and OUT/scale.png (throughput and p99 against workstations,
# by Debian's gnuplot); then how QVRpts creation, QVCompany.GetList and QVSumCond.GetCompanyList
# grow from 1,000 to 1,000,000 rows (bench/growth.py).
#   bench/scale.sh BUILD_DIR OUT_DIR [--clients 1,8,32,64] [--seconds S]
# Needs root (network namespaces) and Debian's vde-switch, vde-wirefilter, python3-psycopg2 and
# gnuplot-nox.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
mkdir -p "${2:?output folder}"
out="$(cd "$2" && pwd)"
shift 2
extra=("$@")
work="$(mktemp -d)"
chmod 711 "$work"  # the server runs as another user, in a folder below it
cleanup() {
  "$root/bench/link.sh" down "$work/link" 2>/dev/null || true
  "$root/scripts/postgres.sh" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$work/password"
chmod 600 "$work/password"
port=55433
TALLYRA_PG_ADDRESS=10.77.0.1 "$root/bench/link.sh" up "$work/link" 1 >/dev/null
connection="$(TALLYRA_PG_ADDRESS=10.77.0.1 "$root/scripts/postgres.sh" start-tls "$work/server" "$work/password" "$port")"
printf '10.77.0.1:%s:*:tallyra:%s\n' "$port" "$(cat "$work/password")" > "$work/pgpass"
chmod 600 "$work/pgpass"
socket="host=$work/server/socket port=$port user=tallyra dbname=postgres"

runs=()
run_link() {
  local label="$1" one_way="$2" name="$3"
  "$root/bench/link.sh" up "$work/link" "$one_way" | sed "s/^/$label: /"
  psql "$socket" -qc "DROP SCHEMA IF EXISTS $name CASCADE" -c "CREATE SCHEMA $name" 2>/dev/null
  ip netns exec tallyra-branch /usr/bin/python3 "$root/bench/load.py" --build "$build" \
    --database "$connection options='-c search_path=$name'" --seed-database "$socket options='-c search_path=$name'" \
    --pgpass "$work/pgpass" --label "$label" --json "$work/$name.json" "${extra[@]}"
  runs+=("$work/$name.json")
}
/usr/bin/python3 "$root/bench/load.py" --build "$build" --file --label "one file" --json "$work/file.json" "${extra[@]}"
runs+=("$work/file.json")
# wirefilter delays by whole milliseconds: 1 ms one way alone makes about a 1.3 ms round trip.
run_link "server, 1 ms link" LR1 near
run_link "server, 30 ms link" 15 far

/usr/bin/python3 - "$out" "${runs[@]}" <<'PY' | gnuplot
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
runs = [json.loads(pathlib.Path(p).read_text()) for p in sys.argv[2:]]
(out / "scale.json").write_text(json.dumps(runs, indent=2))
# One block of rows per run: workstations, Tallyra's and the baseline's throughput and slowest p99.
blocks = []
for run in runs:
    rows = []
    for r in run["results"]:
        p99 = max(m["p99_ms"] for m in r["tallyra"]["members"])
        bp99 = max(m["p99_ms"] for m in r["baseline"]["members"])
        rows.append(f'{r["clients"]} {r["tallyra"]["throughput"]:.3f} {r["baseline"]["throughput"]:.3f} {p99:.3f} {bp99:.3f}')
    blocks.append("\n".join(rows))
(out / "scale.dat").write_text("\n\n\n".join(blocks) + "\n")
dat = out / "scale.dat"

def series(ours, theirs):
    parts = []
    for i, run in enumerate(runs):
        parts.append(f'"{dat}" index {i} using 1:{ours} with linespoints linecolor {i + 1} title "{run["label"]}: Tallyra"')
        parts.append(f'"{dat}" index {i} using 1:{theirs} with linespoints linecolor {i + 1} dashtype 2 '
                     f'title "{run["label"]}: baseline"')
    return ", ".join(parts)

print(f"""set terminal pngcairo size 1200,500 font ",10" noenhanced
set output "{out / 'scale.png'}"
set multiplot layout 1,2
set logscale xy
set xlabel "workstations"
set key left top
set title "throughput (operations per second)"
plot {series(2, 3)}
set key left top
set title "slowest member's p99 (ms)"
plot {series(4, 5)}
unset multiplot""")
PY
rm -f "$out/scale.dat"

echo
echo "== data growth: 1,000, 100,000 and 1,000,000 rows (bench/growth.py)"
/usr/bin/python3 "$root/bench/growth.py" "$build" || echo "bench/scale.sh: a member grew faster than its rows"
echo "bench/scale.sh: $out/scale.json, $out/scale.png"
