#!/usr/bin/env bash
# Compiles every GLSL source the OpenGL device builds, exactly as the program assembles it, with
# glslangValidator in OpenGL mode, under every header the device can write (GLSL 430 with vertex
# expansion; 330 with the 420pack extension without it; each with and without framebuffer fetch),
# and fails on any error. The list comes from the program itself: gl_shader_list (built with the
# tests) creates the device on the software GL driver once per header.
#
# The validator does not know GL_EXT_shader_framebuffer_fetch on desktop GL: its #extension line is
# dropped before validation, and the colour output that the extension lets a shader read (declared
# "inout") is declared "out" (the HAS_FRAMEBUFFER_FETCH define stays, so the code it selects is
# still checked; the driver compiled it with the extension).
#
# Each file is compiled as a call of its own would compile it; the files of one stage share a
# validator process (see below), which is where the time of one compile goes.
#
# Usage: scripts/validate-gl-shaders.sh <gl_shader_list program> [resources folder holding shaders/]
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
	echo "Usage: $0 <gl_shader_list program> [resources folder]" >&2
	exit 2
fi
LISTER="$1"
RESOURCES="${2:-${SCRIPT_DIR}/..}"
VALIDATOR="${GLSLANG_VALIDATOR:-glslangValidator}"
JOBS="${VALIDATE_SHADERS_JOBS:-$(nproc 2>/dev/null || echo 4)}"

if ! command -v "$VALIDATOR" >/dev/null 2>&1; then
	echo "validate-gl-shaders: $VALIDATOR not found (package glslang-tools, scripts/install-deps.sh)" >&2
	exit 2
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/validate-gl-shaders.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

if ! LIBGL_ALWAYS_SOFTWARE=1 "$LISTER" "$RESOURCES" "${WORK}/sources"; then
	echo "validate-gl-shaders: the program could not list (or compile) its shaders" >&2
	exit 1
fi
JOB_LIST="${WORK}/sources/list.tsv"

# The validator compiles each file of a call on its own in OpenGL mode (no linking without -V/-G/-l),
# and most of a process's cost is building its built-in symbol tables, once per process: the files of
# a stage are compiled in chunks, one process each (JOBS at a time). When a chunk fails, each of its
# files is compiled alone, so that a failure names its file, label and log as a call of its own does.
run_chunk()
{
	local chunk="$1" stage file label log
	stage="$(head -n1 "$chunk" | cut -f2)"
	if cut -f1 "$chunk" | tr '\n' '\0' | xargs -0 "$VALIDATOR" -S "$stage" >/dev/null 2>&1; then
		return 0
	fi
	while IFS=$'\t' read -r file stage label; do
		if ! log="$("$VALIDATOR" -S "$stage" "$file" 2>&1)"; then
			printf 'FAILED: %s (%s)\n%s\n\n' "$file" "$label" "$log" >"${file}.failed"
		fi
	done <"$chunk"
}
export -f run_chunk
export VALIDATOR

total="$(wc -l <"$JOB_LIST")"
if [ "$total" -eq 0 ]; then
	echo "validate-gl-shaders: the program listed no shaders" >&2
	exit 1
fi
while IFS=$'\t' read -r file stage label; do
	if [ ! -f "$file" ]; then
		echo "validate-gl-shaders: listed file ${file} is missing" >&2
		exit 1
	fi
done <"$JOB_LIST"
cut -f1 "$JOB_LIST" | tr '\n' '\0' | xargs -0 sed -i -e '/^#extension GL_EXT_shader_framebuffer_fetch /d' \
	-e 's/^layout(location = 0) inout /layout(location = 0) out /'

# Chunks of one stage each, about as many per stage as there are jobs (at most 100 files each).
for stage in $(cut -f2 "$JOB_LIST" | sort -u); do
	count="$(awk -F'\t' -v s="$stage" '$2 == s' "$JOB_LIST" | wc -l)"
	per=$(((count + JOBS - 1) / JOBS))
	[ "$per" -le 100 ] || per=100
	awk -F'\t' -v s="$stage" '$2 == s' "$JOB_LIST" | split -l "$per" - "${WORK}/chunk.${stage}."
done
printf '%s\0' "${WORK}"/chunk.* | xargs -0 -n 1 -P "$JOBS" bash -c 'run_chunk "$0"'

failed=0
for f in "${WORK}"/sources/*.failed; do
	[ -e "$f" ] || continue
	cat "$f" >&2
	failed=$((failed + 1))
done

if [ "$failed" -ne 0 ]; then
	echo "validate-gl-shaders: ${failed} of ${total} compiles failed" >&2
	exit 1
fi
echo "validate-gl-shaders: ${total} compiles passed"
