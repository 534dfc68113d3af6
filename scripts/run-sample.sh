#!/usr/bin/env bash
# Runs the main job on the bundled sample: plays the synthetic dump written at build time
# (<build>/samples/sample.gs, beside the program's bin/ folder) without a window. The run prints
# the end-of-run statistics lines.
# Usage: run-sample.sh <gsrunner> [dump]
set -euo pipefail
runner="$1"
sample="${2:-$(dirname "$runner")/../samples/sample.gs}"
if [ ! -f "$sample" ]; then
  echo "run-sample: no sample dump at $sample (build the project first)" >&2
  exit 1
fi
exec "$runner" -surfaceless "$sample"
