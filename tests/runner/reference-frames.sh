#!/usr/bin/env bash
# Plays, once per test run, the dumps that several frame tests of the runner hold their own runs
# against, on the renderers they compare with, and publishes the frames to <out folder> (whole or
# not at all):
#   <out>/sample_<renderer>/   the bundled sample's frames
#   <out>/scenes.gs            every feature scene in turn, one a frame, twice over
#   <out>/scenes.txt           the scene names in the order of the dump
#   <out>/scenes_<renderer>/   its frames
# Each run starts from a copy of the warm shader cache (when there is one), as the tests' own runs do.
# Usage: reference-frames.sh <gsrunner> <gsdumpgen> <sample> <shader cache> <out folder> <renderer>...
set -uo pipefail

if [ $# -lt 6 ]; then
	echo "usage: $0 <gsrunner> <gsdumpgen> <sample> <shader cache> <out folder> <renderer>..." >&2
	exit 2
fi
runner=$1
generator=$2
sample=$3
cache=$4
out=$5
shift 5

rm -rf "$out" "$out.new"
work="$out.new"
mkdir -p "$work/home" || exit 1
if [ -d "$cache" ]; then
	mkdir -p "$work/home/Documents/KORVU" && cp -r "$cache" "$work/home/Documents/KORVU/cache" || exit 1
fi

failed=0
# play <label> <dump> <renderer>: the frames into <work>/<label>_<renderer>, the output beside them.
play() {
	local label=$1 dump=$2 renderer=$3 start=$SECONDS
	if env -u KORVU_NOCONSOLE HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
		"$runner" -renderer "$renderer" -surfaceless -dumpdir "$work/${label}_$renderer" "$dump" \
		>"$work/${label}_$renderer.txt" 2>&1; then
		echo "Played $label on the $renderer renderer in $((SECONDS - start)) s"
	else
		echo "$label did not play on the $renderer renderer:"
		tail -n 40 "$work/${label}_$renderer.txt"
		failed=1
	fi
}

"$generator" -scenes | grep . >"$work/scenes.txt"
scene_count=$(wc -l <"$work/scenes.txt")
if [ "$scene_count" -lt 1 ] || ! "$generator" -frames $((2 * scene_count)) -scene all "$work/scenes.gs" >"$work/gsdumpgen.txt" 2>&1; then
	echo "The scene dump was not written:"
	cat "$work/gsdumpgen.txt"
	exit 1
fi

for renderer in "$@"; do
	play sample "$sample" "$renderer"
	play scenes "$work/scenes.gs" "$renderer"
done
if [ $failed -ne 0 ]; then
	rm -rf "$work"
	exit 1
fi

# The tests read the dump where it is published.
rm -rf "$work/home"
mv "$work" "$out"
echo "Reference frames in $out:"
ls "$out"
