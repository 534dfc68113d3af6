#!/usr/bin/env bash
# Compiles every Vulkan shader the program builds, exactly as the program assembles it, with
# glslangValidator (Vulkan 1.1 target), and fails on any error.
#
# The list comes from the program itself: vk_shader_list (built with the tests) creates the Vulkan
# device on the software driver, which compiles every utility shader with the program's own
# compiler, and writes each source it compiled - once per shader preamble the program can write
# (without texture barriers, with them, with the feedback-loop layout; each with and without
# fragment-shader interlock) - plus the hardware-draw shader for both stages under its selector
# variants (each macro alone at each value, and full selectors of typical draws). The SPIR-V
# produced is checked with spirv-val when that is installed.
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
run_one()
{
	local file="$1" stage="$2" label="$3"
	local log
	if ! log="$("$VALIDATOR" -V --target-env vulkan1.1 -S "$stage" -o "${file}.spv" "$file" 2>&1)"; then
		printf 'FAILED: %s\n%s\n\n' "$label" "$log" >"${file}.failed"
	elif [ -n "$SPIRV_VAL" ] && ! log="$("$SPIRV_VAL" --target-env vulkan1.1 "${file}.spv" 2>&1)"; then
		printf 'FAILED (SPIR-V validation): %s\n%s\n\n' "$label" "$log" >"${file}.failed"
	fi
	rm -f "${file}.spv"
}
# The generated SPIR-V is also checked by the SPIR-V validator when it is installed (spirv-tools).
SPIRV_VAL="$(command -v spirv-val || true)"
export -f run_one
export VALIDATOR SPIRV_VAL

total="$(wc -l <"$JOB_LIST")"
if [ "$total" -eq 0 ]; then
	echo "validate-shaders: the program listed no shaders" >&2
	exit 1
fi
tr '\t' '\n' <"$JOB_LIST" | tr '\n' '\0' | xargs -0 -n 3 -P "$JOBS" bash -c 'run_one "$0" "$1" "$2"'

failed=0
for f in "${WORK}"/sources/*.failed; do
	[ -e "$f" ] || continue
	cat "$f" >&2
	failed=$((failed + 1))
done

if [ "$failed" -ne 0 ]; then
	echo "validate-shaders: ${failed} of ${total} compiles failed" >&2
	exit 1
fi
echo "validate-shaders: ${total} compiles passed"
