#!/usr/bin/env bash
# Fills the shader-cache folder that the runner's tests copy into their data roots: the built program
# plays a dump once on each renderer given (in a home folder of its own), and its cache folder is
# published to <cache folder> at the end, whole or not at all.
# Usage: warm-shader-cache.sh <gsrunner> <dump> <cache folder> <renderer>...
# A renderer that fails to play is reported and left out: the tests then compile its shaders
# themselves, and their own runs say what is wrong. The script itself fails only on bad usage.
set -uo pipefail

if [ $# -lt 4 ]; then
	echo "usage: $0 <gsrunner> <dump> <cache folder> <renderer>..." >&2
	exit 2
fi
runner=$1
dump=$2
cache=$3
shift 3

work=$(mktemp -d "${TMPDIR:-/tmp}/gsr_warm_cache_XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

for renderer in "$@"; do
	start=$SECONDS
	if env -u KORVU_NOCONSOLE HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
		"$runner" -surfaceless -renderer "$renderer" "$dump" >"$work/$renderer.log" 2>&1; then
		echo "Compiled the shaders of the $renderer renderer in $((SECONDS - start)) s"
	else
		echo "The $renderer renderer did not play (its shaders are left out of the cache):"
		tail -n 40 "$work/$renderer.log"
	fi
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
