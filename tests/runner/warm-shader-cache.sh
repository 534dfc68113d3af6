#!/usr/bin/env bash
# Fills the shader-cache folder that the runner's tests copy into their data roots: the built program
# plays, on each renderer given (in a home folder of its own), the bundled sample and a dump of every
# feature scene in turn (the generator's, as the frame tests play it), and its cache folder is
# published to <cache folder> at the end, whole or not at all. The scenes use many more shaders than
# the sample: without them each test run of the scenes on a GPU device compiled them again.
# Usage: warm-shader-cache.sh <gsrunner> <gsdumpgen> <sample> <cache folder> <renderer>...
# A renderer that fails to play is reported and left out: the tests then compile its shaders
# themselves, and their own runs say what is wrong. A scene dump that cannot be written is reported
# and the sample alone is played. The script itself fails only on bad usage.
set -uo pipefail

if [ $# -lt 5 ]; then
	echo "usage: $0 <gsrunner> <gsdumpgen> <sample> <cache folder> <renderer>..." >&2
	exit 2
fi
runner=$1
generator=$2
sample=$3
cache=$4
shift 4

work=$(mktemp -d "${TMPDIR:-/tmp}/gsr_warm_cache_XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

dumps=("$sample")
scene_count=$("$generator" -scenes 2>"$work/scenes.log" | grep -c .)
if [ "$scene_count" -gt 0 ] &&
	"$generator" -frames $((2 * scene_count)) -scene all "$work/scenes.gs" >"$work/gsdumpgen.log" 2>&1; then
	dumps+=("$work/scenes.gs")
else
	echo "The scene dump was not written (only the sample's shaders are cached):"
	cat "$work/scenes.log" "$work/gsdumpgen.log" 2>/dev/null
fi

for renderer in "$@"; do
	for dump in "${dumps[@]}"; do
		start=$SECONDS
		name=$(basename "$dump" .gs)
		if env -u KORVU_NOCONSOLE HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
			"$runner" -surfaceless -renderer "$renderer" "$dump" >"$work/$renderer-$name.log" 2>&1; then
			echo "Compiled the shaders of $name on the $renderer renderer in $((SECONDS - start)) s"
		else
			echo "$name did not play on the $renderer renderer (its shaders are left out of the cache):"
			tail -n 40 "$work/$renderer-$name.log"
		fi
	done
done

rm -rf "$cache.new"
if [ -d "$work/home/Documents/KORVU/cache" ] && cp -r "$work/home/Documents/KORVU/cache" "$cache.new"; then
	rm -rf "$cache"
	mv "$cache.new" "$cache"
	ls -l "$cache"
else
	# No cache at all: the tests start cold rather than from an older build's files.
	rm -rf "$cache" "$cache.new"
	echo "No shader cache was written."
fi
exit 0
