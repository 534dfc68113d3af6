#!/usr/bin/env bash
# Runs the main job on the bundled sample. Until the dump reader exists (and a sample dump is
# bundled) this prints the program's usage text.
set -uo pipefail
runner="$1"
"$runner" -help
rc=$?
# "-help" exits 1 by design.
[ "$rc" -eq 1 ] && exit 0
exit "$rc"
