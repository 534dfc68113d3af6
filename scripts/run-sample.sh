#!/usr/bin/env bash
# Runs the main job on the bundled sample: plays the synthetic dump written at build time
# (<build>/samples/sample.gs, beside the program's bin/ folder) on the software renderer without a
# window, and writes its frames as PNG files into <build>/frames/ (sample_frameNNNNN.png). The run
# prints the end-of-run statistics lines, with the measured frame times and thread usage ("-perf").
# Usage: run-sample.sh <gsrunner> [dump] [frame folder]
set -euo pipefail
runner="$1"
build="$(dirname "$runner")/.."
sample="${2:-$build/samples/sample.gs}"
frames="${3:-$build/frames}"
if [ ! -f "$sample" ]; then
  echo "run-sample: no sample dump at $sample (build the project first)" >&2
  exit 1
fi
mkdir -p "$frames"
"$runner" -renderer sw -surfaceless -perf -dumpdir "$frames" "$sample"
count=$(find "$frames" -maxdepth 1 -name '*_frame*.png' | wc -l)
echo "run-sample: $count frames in $(cd "$frames" && pwd)"
