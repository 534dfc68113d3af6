#!/usr/bin/env bash
# Compiles every Vulkan shader the program builds, exactly as the program assembles it, with
# glslangValidator (Vulkan 1.1 target), and fails on any error.
#
# The list comes from the program itself: vk_shader_list (built with the tests) creates the Vulkan
# device on the software driver, which compiles every utility shader with the program's own
# compiler (the compute passes among them: sharpening, the FSR 1 upscale and sharpening passes of
# fsr1.glsl, and the six motion-estimation passes of qel_motion.glsl), and writes each source it
# compiled - once per shader preamble the program can write
# (without texture barriers, with them, with the feedback-loop layout; each with and without
# fragment-shader interlock) - plus the hardware-draw shader for both stages under its selector
# variants (each macro alone at each value, and full selectors of typical draws). The SPIR-V
# produced is checked with spirv-val when that is installed. Listed compiles whose preprocessed text
# is the same are compiled once.
#
# Usage: scripts/validate-shaders.sh <vk_shader_list program> [resources folder holding shaders/]
#        (default: the repository)
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
	echo "Usage: $0 <vk_shader_list program> [resources folder]" >&2
	exit 2
fi
LISTER="$1"
RESOURCES="${2:-${SCRIPT_DIR}/..}"
VALIDATOR="${GLSLANG_VALIDATOR:-glslangValidator}"
JOBS="${VALIDATE_SHADERS_JOBS:-$(nproc 2>/dev/null || echo 4)}"

if ! command -v "$VALIDATOR" >/dev/null 2>&1; then
	echo "validate-shaders: $VALIDATOR not found (package glslang-tools, scripts/install-deps.sh)" >&2
	exit 2
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/validate-shaders.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

if ! "$LISTER" "$RESOURCES" "${WORK}/sources"; then
	echo "validate-shaders: the program could not list (or compile) its shaders" >&2
	exit 1
fi
JOB_LIST="${WORK}/sources/list.tsv"

# --- run ------------------------------------------------------------------------------------------
# glslangValidator links the files of one call into one program, so each compile is a process of its
# own (JOBS at a time); the cost of a compile is mostly the process. Many listed compiles come out the
# same once preprocessed (a preamble define that a shader never tests still makes a listed variant):
# each distinct preprocessed text of a stage is compiled once, from its first listed file, and a
# failure names every label with that text.
run_one()
{
	local file="$1" stage="$2"
	local log
	if ! log="$("$VALIDATOR" -V --target-env vulkan1.1 -S "$stage" -o "${file}.spv" "$file" 2>&1)"; then
		printf 'FAILED: %s\n%s\n\n' "$(paste -sd '\t' "${file}.labels" | sed 's/\t/; /g')" "$log" >"${file}.failed"
	elif [ -n "$SPIRV_VAL" ] && ! log="$("$SPIRV_VAL" --target-env vulkan1.1 "${file}.spv" 2>&1)"; then
		printf 'FAILED (SPIR-V validation): %s\n%s\n\n' "$(paste -sd '\t' "${file}.labels" | sed 's/\t/; /g')" "$log" >"${file}.failed"
	fi
	rm -f "${file}.spv"
}

# Preprocesses the files named in a chunk list in one process, as the compiler does for Vulkan
# (VULKAN defined), into "<file>.i" each, without its blank lines (a define or a skipped block leaves
# one: they move line numbers only). The output of several files is one stream, each file's text
# starting at its "#version" line; when the stream does not split into one text per file, or the
# preprocessor fails, each file stands for itself (its own text, so it is compiled).
preprocess_chunk()
{
	local chunk="$1"
	local count
	count="$(wc -l <"$chunk")"
	if tr '\n' '\0' <"$chunk" | xargs -0 "$VALIDATOR" -E -DVULKAN=100 >"${chunk}.out" 2>/dev/null &&
		[ "$(grep -c '^#version' "${chunk}.out")" -eq "$count" ] &&
		awk -v list="$chunk" 'BEGIN { while ((getline f < list) > 0) files[++n] = f; i = 0 }
			/^#version/ { if (i > 0) close(files[i] ".i"); i++ }
			/^[ \t]*$/ { next }
			i > 0 { print > (files[i] ".i") }' "${chunk}.out"; then
		return 0
	fi
	while read -r f; do
		cp "$f" "${f}.i"
	done <"$chunk"
}
# The generated SPIR-V is also checked by the SPIR-V validator when it is installed (spirv-tools).
SPIRV_VAL="$(command -v spirv-val || true)"
export -f run_one preprocess_chunk
export VALIDATOR SPIRV_VAL

total="$(wc -l <"$JOB_LIST")"
if [ "$total" -eq 0 ]; then
	echo "validate-shaders: the program listed no shaders" >&2
	exit 1
fi

while IFS=$'\t' read -r file stage label; do
	if [ ! -f "$file" ]; then
		echo "validate-shaders: listed file ${file} is missing" >&2
		exit 1
	fi
done <"$JOB_LIST"
cut -f1 "$JOB_LIST" | split -l 200 - "${WORK}/chunk."
printf '%s\0' "${WORK}"/chunk.* | xargs -0 -n 1 -P "$JOBS" bash -c 'preprocess_chunk "$0"'

# The first file of each distinct (stage, preprocessed text) is compiled; "<file>.labels" gathers the
# labels of every listed compile with that text, one a line.
declare -A first_of
distinct=()
exec 3< <(cut -f1 "$JOB_LIST" | sed 's/$/.i/' | tr '\n' '\0' | xargs -0 sha256sum | cut -d' ' -f1)
while IFS=$'\t' read -r file stage label; do
	read -r hash <&3
	key="${stage} ${hash}"
	if [ -z "${first_of[$key]+set}" ]; then
		first_of[$key]="$file"
		distinct+=("$file" "$stage")
		printf '%s\n' "$label" >"${file}.labels"
	else
		printf '%s\n' "$label" >>"${first_of[$key]}.labels"
	fi
done <"$JOB_LIST"
exec 3<&-

printf '%s\0' "${distinct[@]}" | xargs -0 -n 2 -P "$JOBS" bash -c 'run_one "$0" "$1"'

failed=0
for f in "${WORK}"/sources/*.failed; do
	[ -e "$f" ] || continue
	cat "$f" >&2
	failed=$((failed + 1))
done

unique=$((${#distinct[@]} / 2))
if [ "$failed" -ne 0 ]; then
	echo "validate-shaders: ${failed} of ${unique} distinct sources failed (${total} listed compiles)" >&2
	exit 1
fi
echo "validate-shaders: ${total} listed compiles passed (${unique} distinct sources compiled)"
