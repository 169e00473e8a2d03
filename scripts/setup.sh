#!/usr/bin/env bash
# Installs the Debian packages the project needs. Quick when everything is present:
# apt-get runs only for packages that are missing.
set -euo pipefail

# mdbtools is no dependency of Tallyra: the tests read their Jet fixtures with it as a second reader.
# help2man, dpkg-dev, setuptools and wheel make the package and the wheel (scripts/package.sh);
# mmdebstrap makes the clean root the package is installed into (tests/package/install-test.sh).
# psycopg2, gnuplot, vde and iproute2 serve the load benchmark (scripts/bench.sh --scale): the libpq
# baseline, the plot, the delayed link and the branch's namespace.
packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libicu-dev libpq-dev postgresql-15
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libzip-dev libpugixml-dev libexpat1-dev python3-openpyxl locales
  python3-dev pybind11-dev python3-pytest python3-mypy
  clang libclang-rt-dev clang-format lld
  mdbtools unicode-data
  libcpp-httplib-dev libssl-dev chromium chromium-driver python3-selenium
  help2man dpkg-dev python3-setuptools python3-wheel mmdebstrap
  python3-psycopg2 gnuplot-nox vde-switch vde-wirefilter iproute2 iputils-ping
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
