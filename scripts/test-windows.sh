#!/usr/bin/env bash
# The component as a Windows in-process server, tested by VBScript clients under Wine:
# cross-builds both editions' servers and the host's in both bitnesses (scripts/build-windows.sh),
# registers each with its own bitness's regsvr32 in a fresh Wine prefix, and runs every
# tests/windows/*.vbs for each edition with the 64-bit and with the 32-bit cscript, each in a home
# of its own; installs the Windows Installer package (build-windows/msi/tallyra.msi) in another
# fresh prefix, runs the scripts against the installed servers and uninstalls it; and runs the
# adapter's C++ tests (tests/windows/adapter_test.cpp) of each bitness. Each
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
system_folder() { [ "$1" = 32 ] && echo 'C:\windows\syswow64' || echo 'C:\windows\system32'; }
servers_of() { echo "$dir/servers $1 报表 é"; }
for bits in 32 64; do
  built="$dir"
  [ "$bits" = 32 ] && built="$dir-32"
  rm -rf "$(servers_of "$bits")" && mkdir -p "$(servers_of "$bits")"
  cp "$built"/bin/tallyra.dll "$built"/bin/tallyra_compat.dll "$built"/bin/tallyra_host.dll "$(servers_of "$bits")/"
done

# Registers an edition's servers (its library owns the ProgIDs the editions share) in both
# bitnesses and checks the keys. Each bitness's programs: a 64-bit client loads the 64-bit servers,
# a 32-bit one (the 32-bit script host, under Wine's 32-bit loader) the 32-bit servers, each
# registered by its own regsvr32. The 64-bit ones last: the keys both bitnesses share (a class's
# ProgID, the type library's own) then name the 64-bit files, and a 64-bit client passing records
# finds their 64-bit layout.
register_edition() {
  local lib="$1" bits
  for bits in 32 64; do
    for dll in "$lib" tallyra_host; do
      "$wine" "$(system_folder "$bits")\regsvr32.exe" /s "$(winpath "$(servers_of "$bits")/$dll.dll")"
    done
    # Each class in its bitness's view of the registry, with that server; each type library with
    # its win32 or win64 entry.
    for progid in Tallyra.QVRpts wexo10.ValueBag; do
      clsid="$("$wine" reg query "HKCR\\$progid\\CLSID" /ve 2>/dev/null | grep -o '{[0-9A-F-]*}' || true)"
      "$wine" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve "/reg:$bits" 2>/dev/null |
        grep -q "servers $bits" || { echo "test-windows: $progid is not registered for $bits-bit clients" >&2; exit 1; }
    done
    for idl in "$lib" tallyra_host; do
      libid="$(grep -m1 -o 'uuid([0-9A-F-]*)' "$dir/idl/$idl.idl" | sed 's/uuid(\(.*\))/\1/')"
      version="$(grep -m1 -o 'version([0-9.]*)' "$dir/idl/$idl.idl" | sed 's/version(\(.*\))/\1/')"
      key="HKCR\\TypeLib\\{$libid}\\$version"
      "$wine" reg query "$key" /s 2>/dev/null | tr -d "\\r" | grep -q "\\\\win$bits\$" ||
        { echo "test-windows: $key has no win$bits entry" >&2; exit 1; }
    done
  done
}
register_edition tallyra

run="$dir/run/Report data 报表 é"
rm -rf "$dir/run" && mkdir -p "$run"

# A home of its own for each script: an empty system database and the reference host's files,
# user admin, made by the Linux command line.
init_home() {
  mkdir -p "$1"
  TALLYRA_REGISTRY="$1/registry" "$root/build/bin/tallyra" --edition "${edition:-current}" --home "$1/home" \
    init --user admin >/dev/null
}

# One script (prelude + script) in $case/home, run by the script host of the given bitness; its
# output (UTF-16) as UTF-8 in $case/actual.txt.
run_script() {
  local bits="$1" case="$2" script="$3"
  shift 3
  cat "$root/tests/windows/prelude.vbs" "$script" >"$case/test.vbs"
  rc=0
  TALLYRA_HOME="$(winpath "$case/home")" TALLYRA_MESSAGE_LOG="$(winpath "$case/messages.log")" \
    timeout 300 "$wine" "$(system_folder "$bits")\\cscript.exe" //nologo "$(winpath "$case/test.vbs")" "$(winpath "$case/out.txt")" "$@" \
    >"$case/console.txt" 2>&1 || rc=$?
  if [ -f "$case/out.txt" ]; then
    iconv -f UTF-16 -t UTF-8 "$case/out.txt" | tr -d '\r' >"$case/actual.txt"
  else
    : >"$case/actual.txt"
  fi
}

if [ -n "$bench" ]; then
  rc_all=0
  for bits in 64 32; do
    init_home "$run/bench-$bits"
    run_script "$bits" "$run/bench-$bits" "$root/bench/windows/late_bound.vbs" "$bench"
    echo "== $bits-bit script host"
    grep -v '^END$' "$run/bench-$bits/actual.txt"
    [ "$rc" -eq 0 ] || rc_all="$rc"
  done
  exit "$rc_all"
fi
names=("$@")
if ((${#names[@]} == 0)); then
  for t in "$root"/tests/windows/*.vbs; do
    n="$(basename "$t" .vbs)"
    [ "$n" = prelude ] || names+=("$n")
  done
fi

passed=0 failed=0
# One script for one edition and bitness (the servers registered as they should be), in a home of
# its own under $run/LABEL; where the compatibility edition answers otherwise,
# NAME.compat.expected holds what it answers.
run_case() {
  local edition="$1" bits="$2" name="$3" label="$4"
  local case="$run/$label/$bits/$name" expected="$root/tests/windows/$name.expected"
  [ "$edition" = compat ] && [ -f "$root/tests/windows/$name.compat.expected" ] &&
    expected="$root/tests/windows/$name.compat.expected"
  init_home "$case"
  # What the script needs and VBScript cannot make, stored first through the command line.
  if [ -f "$root/tests/windows/$name.setup" ]; then
    (export TALLYRA_REGISTRY="$case/registry" TALLYRA_HOME="$case/home" TALLYRA="$root/build/bin/tallyra"
     export TALLYRA_EDITION="$edition"
     bash -eu "$root/tests/windows/$name.setup") >"$case/setup.txt" 2>&1
  fi
  run_script "$bits" "$case" "$root/tests/windows/$name.vbs"
  # What the script stored, read back afterwards through the Linux command line.
  if [ -f "$root/tests/windows/$name.check" ]; then
    (export TALLYRA_REGISTRY="$case/registry" TALLYRA_HOME="$case/home" TALLYRA="$root/build/bin/tallyra"
     export TALLYRA_EDITION="$edition"
     bash -eu "$root/tests/windows/$name.check") >>"$case/actual.txt" 2>&1 || echo "check failed" >>"$case/actual.txt"
  fi
  if [ "$rc" -eq 0 ] && grep -qx END "$case/actual.txt" &&
     diff -u "$expected" "$case/actual.txt" >"$case/diff.txt"; then
    passed=$((passed + 1))
    echo "PASS $name ($label, $bits-bit)"
  else
    failed=$((failed + 1))
    echo "FAIL $name ($label, $bits-bit, exit $rc)"
    cat "$case/diff.txt" "$case/console.txt" 2>/dev/null | head -60 || true
  fi
}

for edition in current compat; do
  [ "$edition" = compat ] && register_edition tallyra_compat
  for bits in 64 32; do
    for name in "${names[@]}"; do
      edition="$edition" run_case "$edition" "$bits" "$name" "$edition"
    done
  done
done

# The installer: into a fresh prefix with msiexec, the suite against the installed servers (the
# current edition owns the ProgIDs), then uninstalled: no class, type library or file is left.
export WINEPREFIX="$dir/wineprefix-msi"
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# What of ours the registry names: any identifier of the type libraries (libraries, classes,
# interfaces, records), a ProgID of the classes, a path into the installed folders.
ours() {
  "$wine" reg export HKCR "$run/classes.reg" /y >/dev/null 2>&1
  iconv -f UTF-16 -t UTF-8 "$run/classes.reg" | tr -d '\r' >"$run/classes.txt"
  grep -hoi 'uuid([0-9a-f-]*)' "$dir"/idl/*.idl | sed 's/uuid(\(.*\))/\1/' | sort -u >"$run/identifiers.txt"
  printf '%s\n' 'Tallyra.QV' 'Tallyra.CsRpt' 'Program Files\\Tallyra' 'Program Files (x86)\\Tallyra' >>"$run/identifiers.txt"
  grep -iF -f "$run/identifiers.txt" "$run/classes.txt" | head -20 || true
}
msi="$(winpath "$dir/msi/tallyra.msi")"
installed=1
"$wine" msiexec /i "$msi" /qn || installed=0
program_files="$WINEPREFIX/drive_c/Program Files"
for f in "$program_files/Tallyra/tallyra.dll" "$program_files (x86)/Tallyra/tallyra.dll"; do
  [ -f "$f" ] || installed=0
done
if [ "$installed" = 1 ]; then
  passed=$((passed + 1))
  echo "PASS installer: installed both bitnesses"
  for bits in 64 32; do
    for name in "${names[@]}"; do
      edition=current run_case current "$bits" "$name" installed
    done
  done
else
  failed=$((failed + 1))
  echo "FAIL installer: msiexec /i did not install the servers"
fi
"$wine" msiexec /x "$msi" /qn || true
left="$(ours)"
files="$(ls -d "$program_files/Tallyra" "$program_files (x86)/Tallyra" 2>/dev/null || true)"
if [ -z "$left" ] && [ -z "$files" ]; then
  passed=$((passed + 1))
  echo "PASS installer: uninstalled without a trace"
else
  failed=$((failed + 1))
  echo "FAIL installer: left behind after uninstalling"
  printf '%s\n' "$left" "$files" | head -30
fi

# The adapter's own tests, a compiled client of each bitness calling IDispatch::Invoke.
for bits in 64 32; do
  built="$dir"
  [ "$bits" = 32 ] && built="$dir-32"
  mkdir -p "$run/$bits"
  rc=0
  timeout 300 "$wine" "$built/bin/adapter_tests.exe" >"$run/$bits/adapter.txt" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS adapter_tests ($bits-bit, $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$run/$bits/adapter.txt"))"
  else
    failed=$((failed + 1))
    echo "FAIL adapter_tests ($bits-bit, exit $rc)"
    grep -E "Failure|Expected|Which is|FAILED|^  " "$run/$bits/adapter.txt" | head -60 || true
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
