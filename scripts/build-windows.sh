#!/usr/bin/env bash
# Cross-builds the Windows in-process servers (tallyra.dll, tallyra_compat.dll, tallyra_host.dll) and
# the command line (tallyra.exe) in both bitnesses: the 64-bit ones into build-windows/, the 32-bit
# ones (for 32-bit clients) into build-windows-32/; and the installer of both,
# build-windows/msi/tallyra.msi.
#   scripts/build-windows.sh [BUILD_DIR]      (the 32-bit build goes to BUILD_DIR-32)
# Installs what is missing (Debian's mingw-w64, the type library compiler, SQLite's source
# package from the archive the machine's own apt sources name), takes the interface definitions
# from the Linux build, which it builds first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-windows}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

"$root/scripts/setup.sh"

# The cross compiler (POSIX threads: GCC 12's win32 thread model has no std::mutex), Wine with its
# type library compiler, and what unpacking and amalgamating SQLite's source needs.
# The 32-bit servers run under the 32-bit Wine, which is built for the i386 architecture: it is
# added to dpkg (and its package lists fetched from the machine's own sources) once.
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine64-tools wine32:i386 wixl dpkg-dev tcl)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "build-windows: adding the i386 architecture for the 32-bit Wine"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "build-windows: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# SQLite for Windows comes from Debian's own source package, the version the Linux build links.
deps="$dir/deps"
sqlite_dir="$deps/sqlite"
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  # The source entry is derived from the machine's own apt sources (the archive libsqlite3-dev was
  # installed from) and kept in a private apt state under deps/apt, so the machine's configuration
  # is left as it was.
  apt_dir="$deps/apt"
  rm -rf "$apt_dir" && mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  /usr/bin/python3 "$root/scripts/deb-src.py" libsqlite3-dev >"$apt_dir/deb-src.sources"
  apt_private=(-o Dir::Etc::sourcelist="$apt_dir/deb-src.sources" -o Dir::Etc::sourceparts=-
               -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get update -q "${apt_private[@]}" >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
  version="$(dpkg-query -W -f='${Version}' libsqlite3-dev)"
  rm -rf "$deps/src" && mkdir -p "$deps/src" "$sqlite_dir"
  # apt checks the files against the signed archive index; dpkg-source's own check of the
  # uploader's signature would need debian-keyring, so its warning is not shown.
  (cd "$deps/src" &&
     { apt-get source -q --download-only "${apt_private[@]}" "sqlite3=$version" >apt.log 2>&1 ||
       { cat apt.log >&2; exit 1; }; } &&
     dpkg-source -q -x ./*.dsc tree >/dev/null 2>&1)
  mkdir -p "$deps/src/tree/amalgamate"
  (cd "$deps/src/tree/amalgamate" && ../configure -q --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  cp "$deps/src/tree/amalgamate/sqlite3.c" "$deps/src/tree/amalgamate/sqlite3.h" "$sqlite_dir/"
  rm -rf "$deps/src"
fi

# nlohmann/json and CLI11 are header only: the Debian packages' headers, without the rest of
# /usr/include.
for header in nlohmann:json CLI:cli11; do
  from="/usr/include/${header%%:*}" to="$deps/${header##*:}"
  if ! diff -rq "$from" "$to/${header%%:*}" >/dev/null 2>&1; then
    mkdir -p "$to" && rm -rf "${to:?}/${header%%:*}" && cp -r "$from" "$to/"
  fi
done

# The interface definitions, printed by the Linux command line from the Linux libraries.
"$root/scripts/build.sh" "$root/build" -- tallyra_cli >/dev/null
idl="$dir/idl"
mkdir -p "$idl"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for lib in tallyra tallyra_compat tallyra_host; do
  TALLYRA_REGISTRY="$scratch/registry" "$root/build/bin/tallyra" --home "$scratch/home" \
    typelib --idl "$root/build/lib/lib$lib.so" >"$idl/$lib.idl.new"
  cmp -s "$idl/$lib.idl.new" "$idl/$lib.idl" && rm "$idl/$lib.idl.new" || mv "$idl/$lib.idl.new" "$idl/$lib.idl"
done

for bits in 64 32; do
  out="$dir" toolchain="$root/cmake/mingw-w64.cmake"
  if [ "$bits" = 32 ]; then out="$dir-32" toolchain="$root/cmake/mingw-w64-i686.cmake"; fi
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DTALLYRA_SQLITE_DIR="$sqlite_dir" -DTALLYRA_JSON_DIR="$deps/json" -DTALLYRA_CLI11_DIR="$deps/cli11" \
    -DTALLYRA_IDL_DIR="$idl" >/dev/null
  ninja -C "$out"
done

# The Windows Installer package of both bitnesses (msitools' wixl), from a folder naming each
# bitness's build output as the package's definition expects.
msi="$dir/msi"
mkdir -p "$msi"
ln -sfn "$dir/bin" "$msi/bin64"
ln -sfn "$dir-32/bin" "$msi/bin32"
(cd "$msi" && wixl -a x64 -D Version=5.0.0 -o tallyra.msi.new "$root/packaging/windows/tallyra.wxs" &&
   mv tallyra.msi.new tallyra.msi)
