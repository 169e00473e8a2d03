#!/usr/bin/env bash
# The component as a Windows in-process server, tested by VBScript clients under Wine:
# cross-builds tallyra.dll and tallyra_host.dll (scripts/build-windows.sh), registers both in a
# fresh Wine prefix, and runs every tests/windows/*.vbs with cscript in a home of its own. Each
# script's output must equal tests/windows/NAME.expected exactly and hold the line END, which
# the script writes last. NAME.setup and NAME.check, where present, run the Linux command line on
# the same home before and after the script (what VBScript cannot make or read itself).
#   scripts/test-windows.sh [NAME...]      (default: every script)
#   scripts/test-windows.sh --bench [N]    the late-bound call benchmark instead (bench/windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-windows"
bench=""
if [ "${1:-}" = "--bench" ]; then
  bench="${2:-20000}"
  set --
fi
"$root/scripts/build-windows.sh" "$dir"

export WINEPREFIX="$dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Paths reach Wine in UTF-8: the servers and the homes lie in folders whose names are not ASCII,
# as this system's users' folders commonly are.
export LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
servers="$dir/servers 报表 é"
rm -rf "$servers" && mkdir -p "$servers"
for dll in tallyra tallyra_host; do
  cp "$dir/bin/$dll.dll" "$servers/"
  "$wine" regsvr32 /s "$(winpath "$servers/$dll.dll")"
done
# Registered under HKEY_CLASSES_ROOT, each with its type library.
keys=('HKCR\Tallyra.QVRpts\CLSID' 'HKCR\wexo10.ValueBag\CLSID')
for lib in tallyra tallyra_host; do
  libid="$(grep -m1 -o 'uuid([0-9A-F-]*)' "$dir/idl/$lib.idl" | sed 's/uuid(\(.*\))/\1/')"
  version="$(grep -m1 -o 'version([0-9.]*)' "$dir/idl/$lib.idl" | sed 's/version(\(.*\))/\1/')"
  keys+=("HKCR\\TypeLib\\{$libid}\\$version")
done
for key in "${keys[@]}"; do
  "$wine" reg query "$key" >/dev/null 2>&1 || { echo "test-windows: $key is not registered" >&2; exit 1; }
done

run="$dir/run/Report data 报表 é"
rm -rf "$dir/run" && mkdir -p "$run"

# A home of its own for each script: an empty system database and the reference host's files,
# user admin, made by the Linux command line.
init_home() {
  mkdir -p "$1"
  TALLYRA_REGISTRY="$1/registry" "$root/build/bin/tallyra" --home "$1/home" init --user admin >/dev/null
}

# One script (prelude + script) in $case/home; its output (UTF-16) as UTF-8 in $case/actual.txt.
run_script() {
  local case="$1" script="$2"
  shift 2
  cat "$root/tests/windows/prelude.vbs" "$script" >"$case/test.vbs"
  rc=0
  TALLYRA_HOME="$(winpath "$case/home")" TALLYRA_MESSAGE_LOG="$(winpath "$case/messages.log")" \
    timeout 300 "$wine" cscript //nologo "$(winpath "$case/test.vbs")" "$(winpath "$case/out.txt")" "$@" \
    >"$case/console.txt" 2>&1 || rc=$?
  if [ -f "$case/out.txt" ]; then
    iconv -f UTF-16 -t UTF-8 "$case/out.txt" | tr -d '\r' >"$case/actual.txt"
  else
    : >"$case/actual.txt"
  fi
}

if [ -n "$bench" ]; then
  init_home "$run/bench"
  run_script "$run/bench" "$root/bench/windows/late_bound.vbs" "$bench"
  grep -v '^END$' "$run/bench/actual.txt"
  exit "$rc"
fi
names=("$@")
if ((${#names[@]} == 0)); then
  for t in "$root"/tests/windows/*.vbs; do
    n="$(basename "$t" .vbs)"
    [ "$n" = prelude ] || names+=("$n")
  done
fi

passed=0 failed=0
for name in "${names[@]}"; do
  case="$run/$name"
  init_home "$case"
  # What the script needs and VBScript cannot make, stored first through the command line.
  if [ -f "$root/tests/windows/$name.setup" ]; then
    (export TALLYRA_REGISTRY="$case/registry" TALLYRA_HOME="$case/home" TALLYRA="$root/build/bin/tallyra"
     bash -eu "$root/tests/windows/$name.setup") >"$case/setup.txt" 2>&1
  fi
  run_script "$case" "$root/tests/windows/$name.vbs"
  # What the script stored, read back afterwards through the Linux command line.
  if [ -f "$root/tests/windows/$name.check" ]; then
    (export TALLYRA_REGISTRY="$case/registry" TALLYRA_HOME="$case/home" TALLYRA="$root/build/bin/tallyra"
     bash -eu "$root/tests/windows/$name.check") >>"$case/actual.txt" 2>&1 || echo "check failed" >>"$case/actual.txt"
  fi
  if [ "$rc" -eq 0 ] && grep -qx END "$case/actual.txt" &&
     diff -u "$root/tests/windows/$name.expected" "$case/actual.txt" >"$case/diff.txt"; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name (exit $rc)"
    cat "$case/diff.txt" "$case/console.txt" 2>/dev/null | head -60
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
