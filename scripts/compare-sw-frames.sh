#!/usr/bin/env bash
# Plays the bundled sample and the feature scenes on the software renderer twice, once with the
# generated scanline functions and once with every key switched to the plain function through the
# switch file ("USE_C_DRAW_SCANLINE"), at 0 and 4 extra threads, and requires byte-identical frames.
# The vector level comes from the environment (OVERRIDE_VECTOR_ISA, OVERRIDE_FMA). The two thread
# counts are checked side by side.
#
#   compare-sw-frames.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds bin/gsrunner, bin/gsdumpgen and samples/sample.gs.
set -u

build=${1:?build directory}
work=${2:?work directory}
runner="$build/bin/gsrunner"
dumpgen="$build/bin/gsdumpgen"
sample="$build/samples/sample.gs"

rm -rf "$work"
mkdir -p "$work/dumps"

# Every scene twice, one per frame.
scenes=$("$dumpgen" -scenes | wc -l)
"$dumpgen" -frames $((2 * scenes)) -scene all "$work/dumps/scenes.gs" >/dev/null || { echo "cannot write the scenes"; exit 1; }
dumps=("$sample" "$work/dumps/scenes.gs")

failures=0
play() # dump threads keys out
{
	mkdir -p "$4"
	if ! USE_C_DRAW_SCANLINE="$3" "$runner" -renderer sw -surfaceless -swthreads "$2" -dumpdir "$4" "$1" >"$4.log" 2>&1; then
		echo "FAIL: $(basename "$1") at $2 threads did not play (log $4.log)"
		failures=$((failures + 1))
		return 1
	fi
}

# One dump at one thread count: generated, then plain, then the frames compared. Runs in a
# subshell of its own: each failure is a "FAIL:" line of its report, and it exits non-zero after one.
check() # dump threads
{
	local dump="$1" threads="$2"
	local name dir keys listed frames plain_frames frame failures=0
	name=$(basename "$dump" .gs)
	dir="$work/$name-$threads"
	keys="$dir/keys.txt"
	mkdir -p "$dir"
	play "$dump" "$threads" "$keys" "$dir/generated" || return "$failures"

	# Every key drawn is listed once, as "N", in the switch file's line form.
	if ! [ -s "$keys" ] || grep -qvE '^[0-9A-F]{16} [NY] fpsm:[0-9]+ zpsm:' "$keys"; then
		echo "FAIL: $name at $threads threads: the switch file does not list the keys drawn"
		return $((failures + 1))
	fi
	listed=$(wc -l <"$keys")

	sed -i -E 's/^([0-9A-F]{16}) N /\1 Y /' "$keys"
	play "$dump" "$threads" "$keys" "$dir/plain" || return "$failures"
	if grep -qE '^[0-9A-F]{16} N ' "$keys"; then
		echo "FAIL: $name at $threads threads: the plain run drew keys the generated run did not list"
		failures=$((failures + 1))
	fi

	frames=0
	for frame in "$dir"/generated/*.png; do
		[ -e "$frame" ] || break
		frames=$((frames + 1))
		if ! cmp -s "$frame" "$dir/plain/$(basename "$frame")"; then
			echo "FAIL: $name at $threads threads: $(basename "$frame") differs"
			failures=$((failures + 1))
		fi
	done
	plain_frames=$(find "$dir/plain" -name '*.png' | wc -l)
	if [ "$frames" -eq 0 ] || [ "$frames" -ne "$plain_frames" ]; then
		echo "FAIL: $name at $threads threads: $frames generated frames, $plain_frames plain ones"
		failures=$((failures + 1))
	fi
	echo "$name at $threads threads: $frames frames, $listed keys"
	return "$failures"
}

# The two thread counts play side by side (the entry holds two processors; a play keeps about one
# busy), each going through the dumps in turn, so that neither waits for the other between dumps.
# Each case's report is printed whole when all are done.
thread_counts=(0 4)
pids=()
for threads in "${thread_counts[@]}"; do
	(
		for dump in "${dumps[@]}"; do
			name=$(basename "$dump" .gs)
			( check "$dump" "$threads" ) >"$work/$name-$threads.report" 2>&1
			echo $? >"$work/$name-$threads.status"
		done
	) &
	pids+=($!)
done
wait "${pids[@]}"
for dump in "${dumps[@]}"; do
	name=$(basename "$dump" .gs)
	for threads in "${thread_counts[@]}"; do
		report="$work/$name-$threads.report"
		status=$(cat "$work/$name-$threads.status" 2>/dev/null || echo "unknown")
		cat "$report" 2>/dev/null
		reported=$(grep -c '^FAIL:' "$report" 2>/dev/null)
		if [ "${reported:-0}" -gt 0 ]; then
			failures=$((failures + reported))
		elif [ "$status" != 0 ]; then
			echo "FAIL: the check of $name at $threads threads ended with status $status"
			failures=$((failures + 1))
		fi
	done
done

if [ "$failures" -ne 0 ]; then
	echo "$failures failures"
	exit 1
fi
echo "all frames identical"
