#!/usr/bin/env bash
# Installs the package into a clean Debian root and uses it there as the machine's users would:
#   tests/package/install-test.sh DEB WHEEL
# The root is made by mmdebstrap from the machine's own configured Debian archive (its enabled
# deb822 or one-line sources), with the package's dependencies and what the test itself uses. In it:
# the package installed with dpkg (its maintainer scripts run), the main job run by an ordinary user
# from the installed files alone, the manual page and a completion, the machine's shared home
# (init --system) written by a member of its group and refused to another user, the wheel in a fresh
# venv; then remove and purge, and nothing of the package left but the homes. Needs root (it
# chroots); the root is removed at the end.
set -euo pipefail
deb="$(realpath "$1")"
wheel="$(realpath "$2")"
[ "$(id -u)" -eq 0 ] || { echo "install-test: needs root (mmdebstrap, chroot)" >&2; exit 1; }

work="$(mktemp -d)"
target="$work/root"
cleanup() {
  for m in proc dev/pts dev; do mountpoint -q "$target/$m" 2>/dev/null && umount -l "$target/$m"; done
  rm -rf "$work"
}
# INSTALL_TEST_KEEP=1 leaves the root for a look after a failure.
[ -n "${INSTALL_TEST_KEEP:-}" ] && echo "install-test: the root is $target" || trap cleanup EXIT

# The machine's enabled Debian sources, as a sources file mmdebstrap reads.
sources="$work/machine.sources"
: > "$sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cat "$f" >> "$sources" && echo >> "$sources"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && grep -E '^\s*deb\s' "$f" >> "$work/machine.list" || true
done
mirrors=()
[ -s "$sources" ] && mirrors+=("$sources")
[ -s "$work/machine.list" ] && mirrors+=("$work/machine.list")
((${#mirrors[@]})) || { echo "install-test: the machine has no enabled apt sources" >&2; exit 1; }
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"

# The package's dependencies by name (the versions are the archive's), and the test's own tools.
depends="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g' | sort -u | paste -sd, -)"
extra="man-db,bash-completion,python3-venv,python3-openpyxl,util-linux,diffutils"
echo "== a clean $suite root (mmdebstrap, the machine's archive)"
mmdebstrap --quiet --mode=root --variant=apt --include="$depends,$extra" "$suite" "$target" "${mirrors[@]}"
mount -t proc proc "$target/proc"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"
cp "$deb" "$wheel" "$target/tmp/"
in_root() { chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_user() {
  local user="$1"
  shift
  in_root runuser -u "$user" -- /usr/bin/env HOME="/home/$user" USER="$user" "$@"
}
fail() { echo "install-test: $*" >&2; exit 1; }
homes_kept() {
  local home
  for home in /home/alice/.local/share/tallyra /var/lib/tallyra; do
    [ -f "$target$home/RptSysInfo.mdb" ] || fail "$1 took the home $home"
  done
}

echo "== dpkg -i"
in_root dpkg -i "/tmp/$(basename "$deb")" >/dev/null
in_root dpkg -L tallyra > "$work/files"
getent_group="$(in_root getent group tallyra)" || fail "postinst made no group tallyra"
[ -f "$target/etc/tallyra/registry/classes.reg" ] || fail "postinst registered nothing for the machine"

in_root useradd --create-home --shell /bin/bash alice
in_root useradd --create-home --shell /bin/bash bob
in_root usermod -a -G tallyra alice

echo "== the main job as alice, from the installed files alone"
as_user alice /usr/share/tallyra/demo.sh > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the main job failed"; }
grep -q "byte-identical" "$work/demo.log" || { cat "$work/demo.log"; fail "the main job read nothing back"; }
grep -q "overview:" "$work/demo.log" || { cat "$work/demo.log"; fail "the console did not answer"; }
[ ! -e "$target/home/alice/.config/tallyra/registry/classes.reg" ] ||
  fail "alice's init registered the libraries again beneath the machine's"

echo "== man tallyra, a completion"
as_user alice /usr/bin/env MANPAGER=cat MANWIDTH=80 man tallyra > "$work/man.txt" 2>&1 || true
grep -qE "tallyra +- set up, administer" "$work/man.txt" || { head -20 "$work/man.txt"; fail "man tallyra shows no page"; }
grep -q -- "--manager-password" "$work/man.txt" || fail "the manual page lacks a verb's options"
completed="$(as_user alice /bin/bash -c '. /usr/share/bash-completion/bash_completion
  _completion_loader tallyra
  COMP_WORDS=(tallyra reports a); COMP_CWORD=2; _tallyra; echo "${COMPREPLY[*]}"')"
[ "$completed" = "add" ] || fail "completing 'tallyra reports a' gave '$completed'"

echo "== the machine's shared home: tallyra init --system"
in_root tallyra init --system --user admin > /dev/null
as_user alice tallyra --home /var/lib/tallyra reports add Shared /data/shared.xls > /dev/null ||
  fail "a member of the group could not write the shared home"
as_user alice /usr/bin/env TALLYRA_HOME=/var/lib/tallyra tallyra server add-currency RMB Renminbi > /dev/null ||
  fail "a member of the group could not write the shared home's report store"
if as_user bob tallyra --home /var/lib/tallyra reports list > /dev/null 2>&1; then
  fail "a user outside the group read the shared home"
fi

echo "== the wheel in a fresh venv"
as_user alice /usr/bin/python3 -m venv /home/alice/venv
as_user alice /home/alice/venv/bin/pip install --quiet --no-index "/tmp/$(basename "$wheel")"
as_user alice /usr/bin/env TALLYRA_HOME=/var/lib/tallyra /home/alice/venv/bin/python \
  /usr/share/tallyra/examples/list_reports.py > "$work/venv.log" 2>&1 || { cat "$work/venv.log"; fail "the example failed in the venv"; }
grep -q Shared "$work/venv.log" || { cat "$work/venv.log"; fail "the example in the venv did not list the shared report"; }
as_user alice /home/alice/venv/bin/python -c "import tallyra, sys; assert '/venv/' in tallyra.__file__, tallyra.__file__"

echo "== remove, then purge"
in_root dpkg --remove tallyra > /dev/null
while IFS= read -r path; do
  [ -d "$target$path" ] && continue
  if [ -e "$target$path" ]; then fail "remove left $path"; fi
done < "$work/files"
python3 - "$target/etc/tallyra/registry/classes.reg" <<'PY' || fail "remove left registrations in the machine's registry"
import json, sys
keys = [k["path"] for k in json.load(open(sys.argv[1]))["keys"]]
left = [k for k in keys if k.endswith("InprocServer32") or k.startswith("Tallyra.")]
sys.exit(1 if left else 0)
PY
homes_kept remove
in_root dpkg --purge tallyra > /dev/null
[ ! -e "$target/etc/tallyra" ] || fail "purge left /etc/tallyra"
homes_kept purge
left="$(in_root dpkg-query -W -f='${Status}' tallyra 2>/dev/null || true)"
[ -z "$left" ] || [ "$left" = "unknown ok not-installed" ] || fail "dpkg still knows tallyra: $left"
echo "install-test: passed ($(wc -l < "$work/files") paths installed and removed; homes kept)"
