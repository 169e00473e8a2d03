#!/usr/bin/env bash
# Makes the Debian package and the Python module's wheel from a build folder:
#   scripts/package.sh [BUILD_DIR] [OUT_DIR]
# It builds what the package holds (the main job's targets, the manual page, the completion, the
# IDL), installs it below a staging root (stripped), computes the package's dependencies from the
# libraries its files link with dpkg-shlibdeps, as Debian's own tools do, adds the maintainer
# scripts and builds OUT_DIR/tallyra_VERSION_ARCH.deb with dpkg-deb; then the wheel
# OUT_DIR/tallyra-VERSION-cpXY-cpXY-PLATFORM.whl with Debian's setuptools and wheel. Prints the
# two paths.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$root/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Installed below /usr whatever the build folder was configured with.
cmake -S "$root" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DTALLYRA_BUILD_PYTHON=ON >/dev/null
ninja -C "$build" main_job tallyra_install_extras >/dev/null
version="$("$build/bin/tallyra" --version | awk '{print $2}')"
arch="$(dpkg --print-architecture)"
triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="/usr/lib/$triplet/tallyra"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --strip >/dev/null
[ -x "$stage/usr/bin/tallyra" ] && [ -f "$stage$libdir/libtallyra.so" ] ||
  { echo "package: the install left out the program or its libraries" >&2; exit 1; }
# Byte-compiled files are the interpreter's to make (python3's own triggers do for dist-packages).
find "$stage" -name __pycache__ -prune -exec rm -rf {} +

doc="$stage/usr/share/doc/tallyra"
install -m 0644 "$root/packaging/debian/copyright" "$doc/copyright"
printf 'tallyra (%s) stable; urgency=medium\n\n  * Built from %s.\n\n -- Tallyra developers <developers@tallyra.invalid>  %s\n' \
  "$version" "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "a source tree")" \
  "$(date -R -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)")" |
  gzip -9n > "$doc/changelog.gz"

# Dependencies: dpkg-shlibdeps over every ELF file, with the package's own private libraries
# looked up in the staging root; the compiled module ties the package to this Python version.
mkdir -p "$work/debian"
printf 'Source: tallyra\n\nPackage: tallyra\nArchitecture: any\n' > "$work/debian/control"
mapfile -t elves < <(find "$stage" -type f \( -name '*.so' -o -path '*/bin/*' \) | sort)
shlibs="$(cd "$work" && dpkg-shlibdeps -O -l"$stage$libdir" "${elves[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')" || { cat "$work/shlibdeps.log" >&2; exit 1; }
python="$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')"
next="$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1] + 1}")')"
depends="$shlibs, python3 (>= $python), python3 (<< $next), passwd"

mkdir -p "$stage/DEBIAN"
size="$(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
  "$root/packaging/debian/control.in" > "$stage/DEBIAN/control"
for script in postinst prerm postrm; do
  sed "s|@LIBDIR@|$libdir|" "$root/packaging/debian/$script" > "$stage/DEBIAN/$script"
  chmod 0755 "$stage/DEBIAN/$script"
done
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  > "$stage/DEBIAN/md5sums"
deb="$out/tallyra_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# The wheel, from a copy of the installed module.
wheel_src="$work/wheel"
mkdir -p "$wheel_src"
cp -r "$stage/usr/lib/python3/dist-packages/tallyra" "$wheel_src/"
rm -f "$wheel_src/tallyra/_stubs.py"
cp "$root/packaging/python/setup.py" "$wheel_src/"
(cd "$wheel_src" && TALLYRA_VERSION="$version" TALLYRA_PYTHON_VERSION="$python" \
  /usr/bin/python3 setup.py -q bdist_wheel --dist-dir "$out" >"$work/wheel.log" 2>&1) ||
  { cat "$work/wheel.log" >&2; exit 1; }
wheel="$(ls -t "$out"/tallyra-"$version"-*.whl | head -1)"

echo "$deb"
echo "$wheel"
