#!/usr/bin/env bash
# The component as a Windows in-process server, tested by VBScript clients under Wine:
# cross-builds both editions' servers, the host's and tallyra.exe in both bitnesses
# (scripts/build-windows.sh), registers each with its own bitness's regsvr32 in a fresh Wine
# prefix, and runs every tests/windows/*.vbs for each edition with the 64-bit and with the 32-bit
# cscript, each in a home of its own that tallyra.exe of that bitness prepares; installs the
# Windows Installer package (build-windows/msi/tallyra.msi) in another fresh prefix, checks the
# home it prepares, runs the scripts against the installed servers and uninstalls it; and runs the
# adapter's C++ tests (tests/windows/adapter_test.cpp) of each bitness. Each script's output must
# equal tests/windows/NAME.expected exactly and hold the line END, which the script writes last.
# NAME.setup and NAME.check, where present, run tallyra.exe ($TALLYRA, see
# tests/windows/tallyra-exe.sh) on the same home before and after the script (what VBScript cannot
# make or read itself). On a machine that runs no 32-bit programs, the 32-bit cases and the
# installer's are left out, and the summary counts them.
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

# A machine whose kernel runs no 32-bit programs (some virtual machines' kernels refuse i386
# executables) runs the 64-bit cases alone and says what it left out; elsewhere both bitnesses run.
bitnesses=(64 32)
skipped=0
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  bitnesses=(64)
  echo "test-windows: this machine runs no 32-bit programs (its kernel refuses i386 executables):" \
    "the 32-bit cases, the installer's (it installs both bitnesses) and the 32-bit adapter tests are left out"
fi
runs_bits() { [[ " ${bitnesses[*]} " == *" $1 "* ]]; }

rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
system_folder() { [ "$1" = 32 ] && echo 'C:\windows\syswow64' || echo 'C:\windows\system32'; }
servers_of() { echo "$dir/servers $1 报表 é"; }
for bits in 32 64; do
  built="$dir"
  [ "$bits" = 32 ] && built="$dir-32"
  rm -rf "$(servers_of "$bits")" && mkdir -p "$(servers_of "$bits")"
  cp "$built"/bin/tallyra.dll "$built"/bin/tallyra_compat.dll "$built"/bin/tallyra_host.dll \
    "$built"/bin/tallyra_workbook.dll "$built"/bin/tallyra.exe "$(servers_of "$bits")/"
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
    runs_bits "$bits" || continue
    # Each class in its bitness's view of the registry, with that server. Wine's regsvr32 now and
    # then leaves a registration unwritten (seen once in a few dozen runs, after the other
    # edition's); the registration is made once more before that counts as a failure.
    local attempt missing
    for attempt in 1 2; do
      for dll in "$lib" tallyra_host tallyra_workbook; do
        "$wine" "$(system_folder "$bits")\regsvr32.exe" /s "$(winpath "$(servers_of "$bits")/$dll.dll")"
      done
      missing=""
      for progid in Tallyra.QVRpts wexo10.ValueBag; do
        clsid="$("$wine" reg query "HKCR\\$progid\\CLSID" /ve 2>/dev/null | grep -o '{[0-9A-F-]*}' || true)"
        "$wine" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve "/reg:$bits" 2>/dev/null |
          grep -q "servers $bits" || missing="$progid"
      done
      [ -z "$missing" ] && break
      echo "test-windows: $missing was not registered for $bits-bit clients; registering again" >&2
    done
    [ -z "$missing" ] || { echo "test-windows: $missing is not registered for $bits-bit clients" >&2; exit 1; }
    # Each type library with its win32 or win64 entry.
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

# tallyra.exe as a command: the one beside a bitness's servers, or the installed one.
export TALLYRA_WINE="$wine" TALLYRA="$root/tests/windows/tallyra-exe.sh"
cli_of() {
  if [ "$1" = installed ]; then echo "$WINEPREFIX/drive_c/Program Files/Tallyra/tallyra.exe"
  else echo "$(servers_of "$2")/tallyra.exe"; fi
}

# A home of its own for each script: an empty system database and the reference host's files,
# user admin, made by tallyra.exe (init_home CASE EXE).
init_home() {
  mkdir -p "$1"
  local database=()
  [ -n "${3:-}" ] && database=(--database "$3")
  TALLYRA_EXE="$2" "$TALLYRA" --edition "${edition:-current}" --home "$(winpath "$1/home")" \
    init --user admin "${database[@]}" >"$1/init.txt" 2>&1 || { cat "$1/init.txt" >&2; return 1; }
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
  for bits in "${bitnesses[@]}"; do
    init_home "$run/bench-$bits" "$(cli_of servers "$bits")"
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
  local exe
  exe="$(cli_of "$label" "$bits")"
  # Under Wine a setting of the machine's environment (the installer's TALLYRA_HOME) comes before
  # what is exported from Linux; the user's own setting comes before the machine's, as on Windows.
  [ "$label" = installed ] &&
    "$wine" reg add 'HKCU\Environment' /v TALLYRA_HOME /d "$(winpath "$case/home")" /f >/dev/null 2>&1
  rc=0
  # A server home: a schema of its own on the test's server, named first in the search path.
  local database=""
  if [ "${label#server}" != "$label" ]; then
    local schema="s_${label//-/_}_${bits}_${name}"
    psql -q "$server_admin" -c "DROP SCHEMA IF EXISTS $schema CASCADE; CREATE SCHEMA $schema" >/dev/null 2>&1 || rc=1
    database="$server_tcp options='-c search_path=$schema'"
    [ -f "$root/tests/windows/$name.server.expected" ] && expected="$root/tests/windows/$name.server.expected"
  fi
  [ "$rc" -eq 0 ] && { init_home "$case" "$exe" "$database" || rc=$?; }
  # What the script needs and VBScript cannot make, stored first through the command line.
  if [ "$rc" -eq 0 ] && [ -f "$root/tests/windows/$name.setup" ]; then
    (export TALLYRA_HOME="$case/home" TALLYRA_EXE="$exe" TALLYRA_EDITION="$edition"
     bash -eu "$root/tests/windows/$name.setup") >"$case/setup.txt" 2>&1 || { rc=$?; cat "$case/setup.txt"; }
  fi
  [ "$rc" -eq 0 ] && run_script "$bits" "$case" "$root/tests/windows/$name.vbs"
  # What the script stored, read back afterwards through the command line.
  if [ -f "$root/tests/windows/$name.check" ]; then
    (export TALLYRA_HOME="$case/home" TALLYRA_EXE="$exe" TALLYRA_EDITION="$edition"
     bash -eu "$root/tests/windows/$name.check") >>"$case/actual.txt" 2>&1 || echo "check failed" >>"$case/actual.txt"
  fi
  [ "$label" = installed ] && "$wine" reg delete 'HKCU\Environment' /v TALLYRA_HOME /f >/dev/null 2>&1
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

# Every script for each edition (its servers owning the ProgIDs) and bitness, labelled PREFIX
# and the edition; on a server home (PREFIX server-) all but what a missing system database file
# does, which is a file home's alone.
run_editions() {
  local prefix="$1" edition bits name
  for edition in current compat; do
    register_edition "$([ "$edition" = compat ] && echo tallyra_compat || echo tallyra)"
    for bits in 64 32; do
      for name in "${names[@]}"; do
        [ -n "$prefix" ] && [ "$name" = creation ] && continue
        if runs_bits "$bits"; then
          edition="$edition" run_case "$edition" "$bits" "$name" "$prefix$edition"
        else
          skipped=$((skipped + 1))
        fi
      done
    done
  done
}
run_editions ""

# The same scripts on homes whose system database lies on a PostgreSQL server of the test's own,
# reached over TCP with TLS required and the server's certificate verified, the password from the
# user's password file (%APPDATA%\postgresql\pgpass.conf), as a workstation reaches a department's.
# Under /tmp: a socket's path is limited to about a hundred bytes, and the server's user must reach it.
server_dir="/tmp/tallyra-wine-postgres-$$"
"$root/scripts/postgres.sh" stop "$server_dir" >/dev/null 2>&1 || true
server_password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
server_port=$((50000 + $$ % 10000))
printf '%s\n' "$server_password" >"$run/server-password"
server_linux="$("$root/scripts/postgres.sh" start-tls "$server_dir" "$run/server-password" "$server_port")"
rm -f "$run/server-password"
server_admin="host=$server_dir/socket port=$server_port user=tallyra dbname=postgres"
ca="$(winpath "$server_dir/tls/ca.crt")"
server_tcp="host=localhost port=$server_port user=tallyra dbname=postgres sslmode=verify-full sslrootcert=${ca//\\//}"
appdata="$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')"
pgpass_dir="$("${wine%/*}/winepath" -u "$appdata" 2>/dev/null || true)"
[ -n "$pgpass_dir" ] || pgpass_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
mkdir -p "$pgpass_dir/postgresql"
printf 'localhost:%s:*:tallyra:%s\n' "$server_port" "$server_password" >"$pgpass_dir/postgresql/pgpass.conf"
run_editions server-
# Workstations of both kinds on one server database: a name one writes, the other finds under
# the same folding, and the reverse.
shared="$run/shared" && rm -rf "$shared" && mkdir -p "$shared"
register_edition tallyra  # the current edition owns the ProgIDs again
psql -q "$server_admin" -c "DROP SCHEMA IF EXISTS s_shared CASCADE; CREATE SCHEMA s_shared" >/dev/null
printf 'localhost:%s:*:tallyra:%s\n' "$server_port" "$server_password" >"$shared/pgpass" && chmod 0600 "$shared/pgpass"
linux() {
  PGPASSFILE="$shared/pgpass" TALLYRA_REGISTRY="$shared/registry" "$root/build/bin/tallyra" --home "$shared/linux" "$@"
}
windows() { TALLYRA_EXE="$(cli_of servers "$1")" "$TALLYRA" --home "$(winpath "$shared/windows-$1")" "${@:2}"; }
shared_rc=0
linux init --user admin --database "${server_linux} options='-c search_path=s_shared'" >"$shared/linux-init.txt" 2>&1 || shared_rc=1
windows 64 init --user admin --keep --database "$server_tcp options='-c search_path=s_shared'" >"$shared/w64-init.txt" 2>&1 || shared_rc=1
linux call Tallyra.QVCompany Add Straße 1 >"$shared/out.txt" 2>&1 || shared_rc=1
windows 64 call Tallyra.QVCompany Add Ärger 2 >>"$shared/out.txt" 2>&1 || shared_rc=1
# The result line alone: by-reference arguments follow it.
found_w="$(windows 64 call Tallyra.QVCompany GetID STRASSE 2>>"$shared/out.txt" | head -1 || true)"
found_l="$(linux call Tallyra.QVCompany GetID ärger 2>>"$shared/out.txt" | head -1 || true)"
if runs_bits 32; then
  windows 32 init --user admin --keep --database "$server_tcp options='-c search_path=s_shared'" >"$shared/w32-init.txt" 2>&1 || shared_rc=1
  found_32="$(windows 32 call Tallyra.QVCompany GetID ÄRGER 2>>"$shared/out.txt" | head -1 || true)"
else
  found_32="$found_l"
fi
if [ "$shared_rc" -eq 0 ] && [ "$found_w" = "Long 1" ] && [ "$found_l" = "Long 2" ] && [ "$found_32" = "Long 2" ]; then
  passed=$((passed + 1))
  echo "PASS shared server database: a Linux and two Windows workstations find each other's names"
else
  failed=$((failed + 1))
  echo "FAIL shared server database: Windows found '$found_w', Linux '$found_l', 32-bit '$found_32'"
  cat "$shared"/*.txt | head -30
fi

if runs_bits 32; then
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
  # The machine's TALLYRA_HOME setting, as the installer leaves it.
  machine_home() {
    "$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v TALLYRA_HOME 2>/dev/null |
      tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
  }
  msi="$(winpath "$dir/msi/tallyra.msi")"
  installed=1
  "$wine" msiexec /i "$msi" /qn >"$run/msiexec.txt" 2>&1 || { installed=0; cat "$run/msiexec.txt"; }
  program_files="$WINEPREFIX/drive_c/Program Files"
  shared_home="$WINEPREFIX/drive_c/ProgramData/Tallyra"
  for f in "$program_files/Tallyra/tallyra.dll" "$program_files (x86)/Tallyra/tallyra.dll" \
           "$program_files/Tallyra/tallyra.exe" "$shared_home/RptSysInfo.mdb" "$shared_home/host.json"; do
    [ -f "$f" ] || { installed=0; echo "test-windows: the installer left no $f" >&2; }
  done
  # A client started afterwards, with nothing set of its own, finds the home through the machine's
  # setting: tallyra.exe status opens the system database there through the installed servers.
  [ "$(machine_home)" = 'C:\ProgramData\Tallyra' ] || { installed=0; echo "test-windows: TALLYRA_HOME is '$(machine_home)'" >&2; }
  if [ "$installed" = 1 ]; then
    env -u TALLYRA_HOME TALLYRA_EXE="$(cli_of installed 64)" "$TALLYRA" status >"$run/installed-status.txt" 2>&1 ||
      { installed=0; cat "$run/installed-status.txt" >&2; }
    grep -qxF 'home        C:\ProgramData\Tallyra' "$run/installed-status.txt" ||
      { installed=0; cat "$run/installed-status.txt" >&2; }
  fi
  if [ "$installed" = 1 ]; then
    passed=$((passed + 1))
    echo "PASS installer: installed both bitnesses and tallyra.exe, prepared the home C:\ProgramData\Tallyra"
    for bits in 64 32; do
      for name in "${names[@]}"; do
        edition=current run_case current "$bits" "$name" installed
      done
    done
  else
    failed=$((failed + 1))
    echo "FAIL installer: not installed as it should be (see above)"
  fi
  "$wine" msiexec /x "$msi" /qn || true
  left="$(ours)"
  files="$(ls -d "$program_files/Tallyra" "$program_files (x86)/Tallyra" 2>/dev/null || true)"
  [ -z "$(machine_home)" ] || left="$left TALLYRA_HOME=$(machine_home)"
  # The home is the users' data: it stays.
  [ -f "$shared_home/RptSysInfo.mdb" ] || left="$left (the home's system database is gone)"
  if [ -z "$left" ] && [ -z "$files" ]; then
    passed=$((passed + 1))
    echo "PASS installer: uninstalled without a trace, the home's data kept"
  else
    failed=$((failed + 1))
    echo "FAIL installer: left behind after uninstalling"
    printf '%s\n' "$left" "$files" | head -30
  fi

  # A workstation pointed at the department's server by the installer: TALLYRA_DATABASE names it, the
  # home it prepares says so, a repair keeps it, and the server's rows are what the classes find.
  msi_appdata="$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')"
  msi_appdata="$("${wine%/*}/winepath" -u "$msi_appdata" 2>/dev/null || true)"
  [ -n "$msi_appdata" ] || msi_appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
  mkdir -p "$msi_appdata/postgresql"
  printf 'localhost:%s:*:tallyra:%s\n' "$server_port" "$server_password" >"$msi_appdata/postgresql/pgpass.conf"
  server_home=1 why=""
  "$wine" msiexec /i "$msi" /qn "TALLYRA_DATABASE=$server_tcp options='-c search_path=s_shared'" >"$run/msiexec-server.txt" 2>&1 ||
    { server_home=0 why="$why; the install failed"; }
  grep -q "search_path=s_shared" "$shared_home/system-database.conf" 2>/dev/null ||
    { server_home=0 why="$why; the home does not name the server"; }
  # A repair, as Windows Installer drives one: the package again with everything reinstalled.
  "$wine" msiexec /i "$msi" /qn REINSTALL=ALL REINSTALLMODE=vamus >>"$run/msiexec-server.txt" 2>&1 ||
    { server_home=0 why="$why; the repair failed"; }
  grep -q "search_path=s_shared" "$shared_home/system-database.conf" 2>/dev/null ||
    { server_home=0 why="$why; the repair lost the server"; }
  found="$(env -u TALLYRA_HOME TALLYRA_EXE="$(cli_of installed 64)" "$TALLYRA" call Tallyra.QVCompany GetID STRASSE \
             2>>"$run/msiexec-server.txt" | head -1 || true)"
  [ "$found" = "Long 1" ] || { server_home=0 why="$why; found '$found'"; }
  "$wine" msiexec /x "$msi" /qn || true
  if [ "$server_home" = 1 ]; then
    passed=$((passed + 1))
    echo "PASS installer: TALLYRA_DATABASE prepared a home on the server, kept by a repair"
  else
    failed=$((failed + 1))
    echo "FAIL installer: TALLYRA_DATABASE did not prepare a home on the server${why}"
    cat "$run/msiexec-server.txt" "$shared_home/system-database.conf" 2>/dev/null | head -20
  fi

else
  # Three installer checks and the scripts against the installed servers, in both bitnesses.
  skipped=$((skipped + 3 + 2 * ${#names[@]}))
fi
"$root/scripts/postgres.sh" stop "$server_dir" >/dev/null 2>&1 || true
rm -f "$pgpass_dir/postgresql/pgpass.conf"


# The adapter's own tests, a compiled client of each bitness calling IDispatch::Invoke.
for bits in 64 32; do
  runs_bits "$bits" || { skipped=$((skipped + 1)); continue; }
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
echo "$passed passed, $failed failed$( ((skipped)) && echo ", $skipped left out: no 32-bit programs run here")"
[ "$failed" -eq 0 ]
