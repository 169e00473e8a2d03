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
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine64-tools wine32:i386 wixl dpkg-dev tcl
          libpq-dev libssl-dev libzip-dev libexpat1-dev libpugixml-dev libz-mingw-w64-dev)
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

# libpq for both bitnesses, with TLS: cross-built from Debian's own source packages of PostgreSQL
# and OpenSSL (the versions the Linux build links), static, into deps/libpq-BITS/{include,lib}. A
# build is kept in a cache outside the clone under a key of every input (the source versions, the
# cross compiler's version, this recipe), so that a repeat build takes it from there.
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/tallyra/windows-deps"
# from_cache KEY OUT: OUT holds the build of KEY already, or is taken from the cache; false when
# neither has it. into_cache KEY STAGE OUT: keeps STAGE in the cache under KEY and moves it to OUT.
from_cache() {
  [ -f "$2/key" ] && [ "$(cat "$2/key")" = "$1" ] && return 0
  [ -f "$cache_root/$1/key" ] || return 1
  rm -rf "$2" && cp -r "$cache_root/$1" "$2"
}
into_cache() {
  echo "$1" >"$2/key"
  mkdir -p "$cache_root"
  rm -rf "$cache_root/$1.new" && cp -r "$2" "$cache_root/$1.new" && rm -rf "$cache_root/$1" &&
    mv "$cache_root/$1.new" "$cache_root/$1"
  rm -rf "$3" && mv "$2" "$3"
}
pg_version="$(dpkg-query -W -f='${Version}' libpq-dev)"
ssl_version="$(dpkg-query -W -f='${Version}' libssl-dev)"
build_libpq() {
  local bits="$1" host="x86_64-w64-mingw32" target=mingw64 ssl_options=() symbol=""
  if [ "$bits" = 32 ]; then
    # The 32-bit assembler code does not build with Debian's position-independent patch; 32-bit
    # C names carry a leading underscore.
    host="i686-w64-mingw32" target=mingw ssl_options=(no-asm) symbol="_"
  fi
  local out="$deps/libpq-$bits"
  local key
  key="$(printf '%s\n' "$pg_version" "$ssl_version" "$("$host-gcc" --version | head -1)" "$bits" \
           "$(declare -f build_libpq)" | sha256sum | cut -c1-16)"
  from_cache "$key" "$out" && return
  echo "build-windows: building OpenSSL $ssl_version and libpq $pg_version for $host"
  local work="$deps/libpq-build-$bits"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" &&
     apt-get source -q --download-only "${apt_private[@]}" "postgresql-15=$pg_version" "openssl=$ssl_version" \
       >apt.log 2>&1 || { cat apt.log >&2; exit 1; }
     dpkg-source -q -x ./openssl_*.dsc openssl >/dev/null 2>&1
     dpkg-source -q -x ./postgresql-15_*.dsc postgresql >/dev/null 2>&1)
  local jobs
  jobs="$(nproc)"
  (cd "$work/openssl" &&
     ./Configure "$target" no-shared no-tests "${ssl_options[@]}" --cross-compile-prefix="$host-" \
       --prefix="$work/ssl" >configure.log 2>&1 &&
     make -j"$jobs" build_libs >make.log 2>&1 && make install_dev >install.log 2>&1) ||
    { tail -20 "$work"/openssl/*.log >&2; exit 1; }
  local ssl_lib="$work/ssl/lib"
  [ -d "$work/ssl/lib64" ] && ssl_lib="$work/ssl/lib64"
  (cd "$work/postgresql" &&
     ./configure --host="$host" --with-ssl=openssl --without-readline --without-zlib --without-icu \
       --without-llvm --without-perl --without-python --without-tcl --without-gssapi --without-ldap \
       --disable-nls CPPFLAGS="-I$work/ssl/include" LDFLAGS="-L$ssl_lib" LIBS="-lws2_32 -lcrypt32 -lbcrypt" \
       >configure.log 2>&1 &&
     for d in src/include src/common src/port src/interfaces/libpq; do make -C "$d" -j"$jobs" >>make.log 2>&1 || exit 1; done) ||
    { tail -20 "$work"/postgresql/*.log >&2; exit 1; }
  # A static library of libpq's objects. Its own small pthread emulation would clash with the
  # toolchain's thread library in a static link: its symbols take names of their own.
  local stage="$work/stage"
  mkdir -p "$stage/lib" "$stage/include" "$stage/objects"
  local libpq="$work/postgresql/src/interfaces/libpq" renames=()
  for f in getspecific setspecific mutex_init mutex_lock mutex_unlock self; do
    renames+=(--redefine-sym "${symbol}pthread_$f=${symbol}tallyra_pq_pthread_$f")
  done
  for o in "$libpq"/*.o; do
    [ "$(basename "$o")" = win32ver.o ] && continue
    "$host-objcopy" "${renames[@]}" "$o" "$stage/objects/$(basename "$o")"
  done
  "$host-ar" rcs "$stage/lib/libpq.a" "$stage"/objects/*.o
  cp "$work/postgresql/src/common/libpgcommon_shlib.a" "$stage/lib/libpgcommon.a"
  cp "$work/postgresql/src/port/libpgport_shlib.a" "$stage/lib/libpgport.a"
  cp "$ssl_lib/libssl.a" "$ssl_lib/libcrypto.a" "$stage/lib/"
  cp "$libpq/libpq-fe.h" "$work/postgresql/src/include/postgres_ext.h" \
     "$work/postgresql/src/include/pg_config_ext.h" "$stage/include/"
  rm -rf "$stage/objects"
  into_cache "$key" "$stage" "$out"
  rm -rf "$work"
}
apt_dir="$deps/apt"
apt_private=(-o Dir::Etc::sourcelist="$apt_dir/deb-src.sources" -o Dir::Etc::sourceparts=-
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
need_sources=""
for bits in 64 32; do
  [ -f "$deps/libpq-$bits/key" ] || need_sources=1
done
if [ -n "$need_sources" ]; then
  # Both packages' source entries, from the archives their binary packages came from.
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  { /usr/bin/python3 "$root/scripts/deb-src.py" libpq-dev; echo; /usr/bin/python3 "$root/scripts/deb-src.py" libssl-dev; } \
    >"$apt_dir/deb-src.sources"
  apt-get update -q "${apt_private[@]}" >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
fi
for bits in 64 32; do build_libpq "$bits"; done

# What Tallyra.Workbook reads spreadsheet files with, for both bitnesses: libzip, expat and pugixml
# cross-built from Debian's source packages (zlib is Debian's mingw-w64 build), static, into
# deps/workbook-BITS/{include,lib}, cached as libpq is.
zip_version="$(dpkg-query -W -f='${source:Version}' libzip-dev)"
expat_version="$(dpkg-query -W -f='${source:Version}' libexpat1-dev)"
pugi_version="$(dpkg-query -W -f='${source:Version}' libpugixml-dev)"
build_workbook_deps() {
  local bits="$1" toolchain="$root/cmake/mingw-w64.cmake" host="x86_64-w64-mingw32"
  [ "$bits" = 32 ] && toolchain="$root/cmake/mingw-w64-i686.cmake" host="i686-w64-mingw32"
  local out="$deps/workbook-$bits" key
  key="$(printf '%s\n' "$zip_version" "$expat_version" "$pugi_version" "$("$host-gcc" --version | head -1)" "$bits" \
           "$(declare -f build_workbook_deps)" "$(cat "$toolchain")" | sha256sum | cut -c1-16)"
  from_cache "$key" "$out" && return
  echo "build-windows: building libzip $zip_version, expat $expat_version and pugixml $pugi_version for $host"
  local work="$deps/workbook-build-$bits" stage="$deps/workbook-build-$bits/stage"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" &&
     apt-get source -q --download-only "${wb_apt[@]}" "libzip=$zip_version" "expat=$expat_version" \
       "pugixml=$pugi_version" >apt.log 2>&1 || { cat apt.log >&2; exit 1; }
     for dsc in ./*.dsc; do dsc="${dsc#./}"; dpkg-source -q -x "$dsc" "${dsc%%_*}" >/dev/null 2>&1; done)
  local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
                -DCMAKE_INSTALL_PREFIX="$stage")
  {
    cmake -S "$work/expat/expat" -B "$work/b-expat" "${common[@]}" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
      -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF &&
      # Its configuration header defines these empty where the sources test them for 1.
      sed -i 's/^#define XML_DTD$/#define XML_DTD 1/; s/^#define XML_NS$/#define XML_NS 1/' "$work/b-expat/expat_config.h" &&
      ninja -C "$work/b-expat" install &&
      cmake -S "$work/libzip" -B "$work/b-zip" "${common[@]}" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF &&
      ninja -C "$work/b-zip" install &&
      cmake -S "$work/pugixml" -B "$work/b-pugi" "${common[@]}" -DPUGIXML_BUILD_TESTS=OFF &&
      ninja -C "$work/b-pugi" install
  } >"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; exit 1; }
  [ -d "$stage/lib64" ] && cp "$stage"/lib64/*.a "$stage/lib/" 2>/dev/null || true
  into_cache "$key" "$stage" "$out"
  rm -rf "$work"
}
wb_dir="$deps/apt-workbook"
wb_apt=(-o Dir::Etc::sourcelist="$wb_dir/deb-src.sources" -o Dir::Etc::sourceparts=-
        -o Dir::State::Lists="$wb_dir/lists" -o Dir::Cache="$wb_dir/cache" -o APT::Sandbox::User=root)
if [ ! -f "$deps/workbook-64/key" ] || [ ! -f "$deps/workbook-32/key" ]; then
  mkdir -p "$wb_dir/lists/partial" "$wb_dir/cache/archives/partial"
  { for p in libzip-dev libexpat1-dev libpugixml-dev; do /usr/bin/python3 "$root/scripts/deb-src.py" "$p"; echo; done; } \
    >"$wb_dir/deb-src.sources"
  apt-get update -q "${wb_apt[@]}" >"$wb_dir/update.log" 2>&1 || { cat "$wb_dir/update.log" >&2; exit 1; }
fi
for bits in 64 32; do build_workbook_deps "$bits"; done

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
for lib in tallyra tallyra_compat tallyra_host tallyra_workbook; do
  TALLYRA_REGISTRY="$scratch/registry" "$root/build/bin/tallyra" --home "$scratch/home" \
    typelib --idl "$root/build/lib/lib$lib.so" >"$idl/$lib.idl.new"
  cmp -s "$idl/$lib.idl.new" "$idl/$lib.idl" && rm "$idl/$lib.idl.new" || mv "$idl/$lib.idl.new" "$idl/$lib.idl"
done

for bits in 64 32; do
  out="$dir" toolchain="$root/cmake/mingw-w64.cmake"
  if [ "$bits" = 32 ]; then out="$dir-32" toolchain="$root/cmake/mingw-w64-i686.cmake"; fi
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DTALLYRA_SQLITE_DIR="$sqlite_dir" -DTALLYRA_JSON_DIR="$deps/json" -DTALLYRA_CLI11_DIR="$deps/cli11" \
    -DTALLYRA_IDL_DIR="$idl" -DTALLYRA_LIBPQ_DIR="$deps/libpq-$bits" \
    -DTALLYRA_WORKBOOK_DEPS_DIR="$deps/workbook-$bits" >/dev/null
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
