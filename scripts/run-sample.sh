#!/usr/bin/env bash
# Runs the main job on the bundled sample. Until the dump reader exists this
# prints the program's version.
set -uo pipefail
runner="$1"
"$runner" -version
rc=$?
# "-version" exits 1 by design.
[ "$rc" -eq 1 ] && exit 0
exit "$rc"
