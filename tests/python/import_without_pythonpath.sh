#!/bin/sh
# Debian's interpreter finds a build's module with no PYTHONPATH once scripts/python-user-site.sh
# has written its path file: tried in a user base of the test's own, so that neither the user's
# own path file nor another clone's build decides the answer.
#   import_without_pythonpath.sh SOURCE_DIR BUILD_DIR
set -eu
base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
PYTHONUSERBASE="$base" "$1/scripts/python-user-site.sh" "$2"
cd /
env -u PYTHONPATH PYTHONUSERBASE="$base" /usr/bin/python3 -c "
import sys, tallyra
where = tallyra.__file__
sys.exit(0 if where.startswith('$2/python/') else 'tallyra comes from ' + where + ', not $2')"
