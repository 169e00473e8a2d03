#!/usr/bin/env bash
# tallyra.exe ($TALLYRA_EXE) under Wine ($TALLYRA_WINE), run as the setup and check files run the
# command line: a TALLYRA_HOME given as a Linux path reaches it as Wine's path of the same folder,
# and what it prints loses the carriage returns of Windows line ends.
set -euo pipefail
if [ -n "${TALLYRA_HOME:-}" ] && [ "${TALLYRA_HOME:0:1}" = / ]; then
  TALLYRA_HOME="Z:${TALLYRA_HOME//\//\\}"
  export TALLYRA_HOME
fi
"$TALLYRA_WINE" "$TALLYRA_EXE" "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'
