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
# is the same are compiled once, and a validator call takes one file of each stage (see below).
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

# --- run ---------------------------------------------------------------------------------------
# glslangValidator links the files of one call into one program per stage, so a call compiles at most
# one file of each stage; most of a process's cost is building its built-in symbol tables (once per
# process, for every stage), so a call takes one vertex, one fragment and one compute file where
# there are (each stage's SPIR-V is the same as from a call of its own; it lands in "<stage>.spv" in
# the call's folder). Many listed compiles come out the same once preprocessed (a preamble define
# that a shader never tests still makes a listed variant): each distinct preprocessed text of a stage
# is compiled once, from its first listed file, and a failure names every label with that text. When
# a call fails, each of its files is compiled alone, so that a failure shows its own log.
failure_labels()
{
	paste -sd '\t' "${1}.labels" | sed 's/\t/; /g'
}

run_one()
{
	local file="$1" stage="$2"
	local log
	if ! log="$("$VALIDATOR" -V --target-env vulkan1.1 -S "$stage" -o "${file}.spv" "$file" 2>&1)"; then
		printf 'FAILED: %s\n%s\n\n' "$(failure_labels "$file")" "$log" >"${file}.failed"
	elif [ -n "$SPIRV_VAL" ] && ! log="$("$SPIRV_VAL" --target-env vulkan1.1 "${file}.spv" 2>&1)"; then
		printf 'FAILED (SPIR-V validation): %s\n%s\n\n' "$(failure_labels "$file")" "$log" >"${file}.failed"
	fi
	rm -f "${file}.spv"
}

# One call for the files of a set line ("<file>\t<stage>" pairs, stages distinct), in a folder of
# its own.
run_set()
{
	local line="$1" dir="$2"
	local -a fields files
	local i log
	IFS=$'\t' read -r -a fields <<<"$line"
	for ((i = 0; i < ${#fields[@]}; i += 2)); do
		files+=("${fields[i]}")
	done
	mkdir -p "$dir"
	if ! (cd "$dir" && "$VALIDATOR" -V --target-env vulkan1.1 "${files[@]}" >/dev/null 2>&1); then
		for ((i = 0; i < ${#fields[@]}; i += 2)); do
			run_one "${fields[i]}" "${fields[i + 1]}"
		done
		rm -rf "$dir"
		return 0
	fi
	for ((i = 0; i < ${#fields[@]}; i += 2)); do
		if [ -n "$SPIRV_VAL" ] && ! log="$("$SPIRV_VAL" --target-env vulkan1.1 "${dir}/${fields[i + 1]}.spv" 2>&1)"; then
			printf 'FAILED (SPIR-V validation): %s\n%s\n\n' "$(failure_labels "${fields[i]}")" "$log" >"${fields[i]}.failed"
		fi
	done
	rm -rf "$dir"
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
export -f failure_labels run_one run_set preprocess_chunk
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

# The distinct files, one call per set: the n-th file of each stage together.
declare -A stage_count
set_lines=()
for ((i = 0; i < ${#distinct[@]}; i += 2)); do
	stage="${distinct[i + 1]}"
	n="${stage_count[$stage]:-0}"
	stage_count[$stage]=$((n + 1))
	set_lines[n]+="${set_lines[n]:+$'\t'}${distinct[i]}"$'\t'"${stage}"
done
for ((i = 0; i < ${#set_lines[@]}; i++)); do
	printf '%s\0%s\0' "${set_lines[i]}" "${WORK}/set.${i}"
done | xargs -0 -n 2 -P "$JOBS" bash -c 'run_set "$0" "$1"'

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
