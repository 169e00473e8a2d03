#!/usr/bin/env bash
# The main job on the default home: prepare it once, show its status, and make a short real round
# trip through the component (register a report, list it, remove it; build a small company tree and
# list the companies a summary condition selects; add a template from a spreadsheet, file it for
# two companies and read it back; set up two report groups on the consolidation report server, file a
# company's data and show what CsRpt finds for a period; a target added and read from Python, and an
# example script; an existing installation's Jet file imported into a home of its own; then remove it
# all again).
#
#   scripts/demo.sh [BUILD_DIR]     in a clone: that build's program, libraries and module
#   /usr/share/tallyra/demo.sh      installed by the package: the installed ones, registered for the
#                                   machine, and the examples beside it
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ -d "$here/examples" ]; then
  installed=1
  tallyra="$(command -v tallyra)"
  examples="$here/examples"
else
  installed=""
  build="${1:-$here/../build}"
  tallyra="$build/bin/tallyra"
  examples="$here/../examples"
fi

home="${TALLYRA_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tallyra}"
if [ ! -f "$home/RptSysInfo.mdb" ] && [ ! -f "$home/system-database.conf" ]; then
  "$tallyra" --home "$home" init
  echo
fi
# Registration is cheap and keeps the registry pointing at this build's libraries: both editions
# (the current one owning the ProgIDs), the reference host and the workbook library. Installed,
# the package has registered them for the machine.
[ -n "$installed" ] || "$tallyra" register >/dev/null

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
echo "== the consolidation report server: a month and a season group, a company's data, what CsRpt finds"
srv() { "$tallyra" --home "$home" server "$@"; }
srv add-currency RMB Renminbi >/dev/null
srv add-group "M$t" "Monthly balance $t" --cycle month
srv add-group "S$t" "Season profit $t" --cycle season
srv add-sample "M$t" "$examples/balance.xlsx" >/dev/null
srv add-sample "S$t" "$examples/balance.xlsx" --type 5 >/dev/null
srv file "M$t" 0101 "$examples/balance.xlsx" --currency RMB --year 2026 --period 5 --day 2026-05-17
srv file "S$t" 0101 "$examples/balance.xlsx" --currency RMB --year 2026 --period 5 --day 2026-05-17 --type 5 >/dev/null
srv find --currency RMB --year 2026 --period 5 --day 2026-05-17
srv status "M$t" 0101 --currency RMB --year 2026 --period 5
out="$(mktemp --suffix=.xlsx)"
# An elimination report is found by the season of its day: 30 June lies in the season of 17 May.
srv get "S$t" 0101 --currency RMB --day 2026-06-30 --type 5 --out "$out" >/dev/null
cmp -s "$out" "$examples/balance.xlsx" && echo "Read back the season group's elimination data by a day of the same season: byte-identical"
rm -f "$out"
for g in "M$t" "S$t"; do srv remove-group "$g" >/dev/null; done
echo
echo "== from Python: the same classes, late-bound (/usr/bin/python3, import tallyra)"
export TALLYRA_HOME="$home"
# This build's module, whichever the path file names; installed, python3's own.
[ -n "$installed" ] || export PYTHONPATH="$build/python"
/usr/bin/python3 - "$t" <<'PY'
import sys
import tallyra
t = sys.argv[1]
rpts = tallyra.Dispatch("Tallyra.QVRpts")
print("tallyra.Dispatch('Tallyra.QVRpts').Count =", rpts.Count)
targets = tallyra.Dispatch("Tallyra.QVTarget")
targets.Add(f"Sales {t}", lGroupID=3, sRForm="=A1", sPForm="=B1")
print("targets.GetInfo(...) =", targets.GetInfo(f"Sales {t}"))
rpts.Add(f"Demo {t}", "/data/demo.xls")
try:
    rpts.Add(f"Demo {t}", "/data/other.xls")
except tallyra.AutomationError as e:
    print("a second report of that name:", e)
rpts.Remove(f"Demo {t}")
PY
echo "examples/export_targets.py:"
/usr/bin/python3 "$examples/export_targets.py" | grep -E "^name|Sales $t"
/usr/bin/python3 -c "import sys, tallyra; tallyra.Dispatch('Tallyra.QVTarget').Delete(sys.argv[1])" "Sales $t"
echo "examples/template_from_openpyxl.py: a Python workbook object over openpyxl handed to QVTemplate.Add"
/usr/bin/python3 "$examples/template_from_openpyxl.py" "Openpyxl $t" "$examples/balance.xlsx"
org templates remove "Openpyxl $t" >/dev/null
echo
echo "== an existing installation's Jet system database, checked and imported into a home of its own"
old_home="$(mktemp -d)"
"$tallyra" --home "$old_home" init >/dev/null
"$tallyra" --home "$old_home" migrate --from "$examples/old-installation.mdb" --check | sed -n '1p;/fold/,$p'
"$tallyra" --home "$old_home" migrate --from "$examples/old-installation.mdb" | head -2
"$tallyra" --home "$old_home" reports list --show-passwords
"$tallyra" --home "$old_home" conditions companies 北方公司
rm -rf "$old_home"
echo
echo "== the administrators' console in the browser: tallyra serve, asked for the overview as a browser asks"
/usr/bin/python3 - "$tallyra" <<'PY'
import http.cookiejar, json, re, signal, subprocess, sys, urllib.request
server = subprocess.Popen([sys.argv[1], "serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
address = re.search(r"http://\S+", server.stdout.readline()).group(0)
print("tallyra serve printed", re.sub(r"key=\w+", "key=…", address))
browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
browser.open(address)  # the secret is exchanged for a session cookie
overview = json.load(browser.open(address.split("/login")[0] + "/api/overview"))
print("overview:", overview["user"], overview["counts"])
server.send_signal(signal.SIGINT)
server.wait()
PY
echo "(open the printed address in a browser; ./scripts/test.sh drives it in headless Chromium)"
echo
echo "== the type library as interface definition language, which the Windows build compiles and embeds"
idl="$("$tallyra" typelib --idl)"
grep -cE "^ +coclass " <<<"$idl" | xargs printf "%s classes, e.g.:\n"
grep -A2 -m1 "coclass QVRpts" <<<"$idl"
echo "(./scripts/test-windows.sh builds the Windows servers and drives them from VBScript under Wine)"
echo
echo "Next: $tallyra --help, $tallyra typelib, $tallyra targets add Sales --group 1, $tallyra call Tallyra.QVTarget GetList"
