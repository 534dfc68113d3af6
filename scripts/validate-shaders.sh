#!/usr/bin/env bash
# Compiles every Vulkan shader the program builds, exactly as the program assembles it, with
# glslangValidator (Vulkan 1.1 target), and fails on any error.
#
# For each file, entry point and define combination that the utility pipelines use, the source is
# the program's shader preamble, the stage define, "#define <entry> main" for a named entry point,
# the pipeline's own defines and then the file. Every preamble the program can write is tried
# (without texture barriers, with them, with the feedback-loop layout; each with and without
# fragment-shader interlock). The CAS compute shader is compiled as the program compiles it: its
# two headers inlined at their include lines, nothing prepended. The SPIR-V produced is checked
# with spirv-val when that is installed.
#
# Usage: scripts/validate-shaders.sh [shaders folder] (default: the repository's shaders/)
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SHADERS="${1:-${SCRIPT_DIR}/../shaders}"
VALIDATOR="${GLSLANG_VALIDATOR:-glslangValidator}"
JOBS="${VALIDATE_SHADERS_JOBS:-$(nproc 2>/dev/null || echo 4)}"

if ! command -v "$VALIDATOR" >/dev/null 2>&1; then
	echo "validate-shaders: $VALIDATOR not found (package glslang-tools, scripts/install-deps.sh)" >&2
	exit 2
fi
for f in vulkan/convert.glsl vulkan/present.glsl vulkan/interlace.glsl vulkan/merge.glsl vulkan/shadeboost.glsl \
	vulkan/utility_vertex.h vulkan/imgui.glsl vulkan/tfx.glsl vulkan/cas.glsl common/fxaa.fx common/ffx_a.h common/ffx_cas.h; do
	if [ ! -f "${SHADERS}/${f}" ]; then
		echo "validate-shaders: missing ${SHADERS}/${f}" >&2
		exit 1
	fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/validate-shaders.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# The preambles the program writes (see VKShaderCache::WriteShaderPreamble).
PREAMBLE_BASE=$'#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n'
PREAMBLE_ROV=$'#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n'
PREAMBLE_NAMES=(nobarrier barrier feedbackloop nobarrier_rov barrier_rov feedbackloop_rov)
PREAMBLES=(
	"${PREAMBLE_BASE}"$'#define DISABLE_TEXTURE_BARRIER 1\n'
	"${PREAMBLE_BASE}"
	"${PREAMBLE_BASE}"$'#define HAS_FEEDBACK_LOOP_LAYOUT 1\n'
	"${PREAMBLE_BASE}"$'#define DISABLE_TEXTURE_BARRIER 1\n'"${PREAMBLE_ROV}"
	"${PREAMBLE_BASE}${PREAMBLE_ROV}"
	"${PREAMBLE_BASE}"$'#define HAS_FEEDBACK_LOOP_LAYOUT 1\n'"${PREAMBLE_ROV}"
)

# The file as the program reads it: each line #include "name" naming a file of the same folder is
# replaced by that file (the CAS headers of shaders/common are inlined separately below).
expand_file()
{
	local path="$1" depth="${2:-0}" dir line
	dir="$(dirname "$path")"
	while IFS= read -r line || [ -n "$line" ]; do
		if [ "$depth" -lt 8 ] && [[ "$line" =~ ^[[:space:]]*#include[[:space:]]*\"([^\"]+)\" ]] &&
			[ -f "${dir}/${BASH_REMATCH[1]}" ]; then
			expand_file "${dir}/${BASH_REMATCH[1]}" $((depth + 1))
		else
			printf '%s\n' "$line"
		fi
	done <"$path"
}

count=0
# add_job <stage vert|frag> <file below shaders/> <entry point or -> <text put before the file> <label>
add_job()
{
	local stage="$1" file="$2" entry="$3" prefix="$4" label="$5"
	local stage_define
	if [ "$stage" = vert ]; then stage_define=$'#define VERTEX_SHADER 1\n'; else stage_define=$'#define FRAGMENT_SHADER 1\n'; fi
	local i source
	source="$(expand_file "${SHADERS}/${file}")"
	for i in "${!PREAMBLES[@]}"; do
		count=$((count + 1))
		local out="${WORK}/$(printf '%05d' "$count").${stage}"
		{
			printf '%s' "${PREAMBLES[$i]}" "$stage_define"
			if [ "$entry" != "-" ]; then printf '#define %s main\n' "$entry"; fi
			printf '%s' "$prefix"
			printf '%s\n' "$source"
		} >"$out"
		printf '%s\t%s\t%s\n' "$out" "$stage" "${label} [${PREAMBLE_NAMES[$i]}]" >>"${WORK}/jobs"
	done
}

# --- convert.glsl: the conversion pipelines -------------------------------------------------------
CONVERT_ENTRIES=(ps_copy ps_depth_copy ps_convert_rgb5a1_16bits ps_datm1 ps_datm0 ps_datm1_rta_correction
	ps_datm0_rta_correction ps_colclip_init ps_colclip_resolve ps_rta_correction ps_rta_decorrection
	ps_filter_transparency ps_convert_depth32_32bits ps_convert_depth32_32bits ps_convert_depth32_rgba8
	ps_convert_depth32_rgba8 ps_convert_depth16_rgb5a1 ps_convert_rgba8_depth32 ps_convert_rgba8_depth24
	ps_convert_rgba8_depth16 ps_convert_rgb5a1_depth16 ps_convert_depth32_depth24 ps_downsample_copy
	ps_convert_rgba_8i ps_convert_rgb5a1_8i ps_convert_clut_4 ps_convert_clut_8 ps_yuv)

in_list() { local v="$1"; shift; local x; for x in "$@"; do [ "$x" = "$v" ] && return 0; done; return 1; }

# The defines of one conversion pipeline: shader number, depth destination, filtered variant.
convert_defines()
{
	local s="$1" d="$2" f="$3"
	local stencil=0 integer=0 f32in=0 f32out=0
	in_list "$s" 3 4 5 6 && stencil=1
	in_list "$s" 2 12 13 && integer=1
	in_list "$s" 1 12 13 14 15 16 21 && f32in=1
	in_list "$s" 1 17 18 19 20 21 && f32out=1
	printf '#define HAS_BILN %s\n#define HAS_STENCIL_OUTPUT %s\n#define HAS_INTEGER_OUTPUT %s\n#define HAS_DEPTH_OUTPUT %s\n#define HAS_FLOAT32_INPUT %s\n#define HAS_FLOAT32_OUTPUT %s\n' \
		"$f" "$stencil" "$integer" "$d" "$f32in" "$f32out"
}

# The 72-entry conversion-pipeline list as (shader, depth destination, filtered); the colour-clip
# pipelines reuse the shaders of entries 7 and 8, COPY and RTA_CORRECTION differ only in their mask.
CONVERT_LIST=("1 0 0" "1 1 0")
for s in 2 3 4 5 6 7 8 10 11 12 13 14 15 16; do CONVERT_LIST+=("$s 0 0"); done
for s in 17 18 19 20; do CONVERT_LIST+=("$s 0 0" "$s 1 0" "$s 0 1" "$s 1 1"); done
CONVERT_LIST+=("21 0 0" "21 1 0")
for s in 22 23 24 25 26 27 0 9; do CONVERT_LIST+=("$s 0 0"); done

add_job vert vulkan/convert.glsl - "" "convert.glsl vertex main"
seen=""
for item in "${CONVERT_LIST[@]}"; do
	read -r s d f <<<"$item"
	defines="$(convert_defines "$s" "$d" "$f")"$'\n'
	entry="${CONVERT_ENTRIES[$s]}"
	key="${entry}:$(printf '%s' "$defines" | tr -d '\n#a-zA-Z_ ')"
	case " $seen " in *" $key "*) continue ;; esac
	seen="$seen $key"
	add_job frag vulkan/convert.glsl "$entry" "$defines" "convert.glsl ${entry} (depth ${d}, filtered ${f})"
done
for v in 0 1 2 3; do
	add_job frag vulkan/convert.glsl "ps_primid_image_init_${v}" "" "convert.glsl ps_primid_image_init_${v}"
done

# --- display shaders ------------------------------------------------------------------------------
add_job vert vulkan/present.glsl - "" "present.glsl vertex main"
for e in ps_copy ps_filter_scanlines ps_filter_diagonal ps_filter_triangular ps_filter_complex ps_filter_lottes \
	ps_4x_rgss ps_automagical_supersampling; do
	add_job frag vulkan/present.glsl "$e" "" "present.glsl ${e}"
done

add_job vert vulkan/interlace.glsl - "" "interlace.glsl vertex main"
for i in 0 1 2 3 4; do add_job frag vulkan/interlace.glsl "ps_main${i}" "" "interlace.glsl ps_main${i}"; done

add_job vert vulkan/merge.glsl - "" "merge.glsl vertex main"
for i in 0 1; do add_job frag vulkan/merge.glsl "ps_main${i}" "" "merge.glsl ps_main${i}"; done

add_job frag common/fxaa.fx ps_main $'#define FXAA_GLSL_VK 1\n' "fxaa.fx ps_main"

add_job vert vulkan/shadeboost.glsl - "" "shadeboost.glsl vertex main"
add_job frag vulkan/shadeboost.glsl - "" "shadeboost.glsl fragment main"

add_job vert vulkan/imgui.glsl vs_main "" "imgui.glsl vs_main"
add_job frag vulkan/imgui.glsl ps_main "" "imgui.glsl ps_main"

add_job vert vulkan/tfx.glsl - "" "tfx.glsl vertex main"
add_job frag vulkan/tfx.glsl - "" "tfx.glsl fragment main"

# --- CAS: headers inlined, compiled as it is --------------------------------------------------------
count=$((count + 1))
cas_out="${WORK}/$(printf '%05d' "$count").comp"
cas_text="$(cat "${SHADERS}/vulkan/cas.glsl")"
shopt -u patsub_replacement 2>/dev/null || true
for header in ffx_a.h ffx_cas.h; do
	line="#include \"${header}\""
	if [[ "$cas_text" != *"$line"* ]]; then
		echo "validate-shaders: cas.glsl lacks the line ${line}" >&2
		exit 1
	fi
	header_text="$(cat "${SHADERS}/common/${header}")"
	cas_text="${cas_text//"$line"/"$header_text"}"
done
printf '%s\n' "$cas_text" >"$cas_out"
printf '%s\t%s\t%s\n' "$cas_out" comp "cas.glsl compute main (headers inlined)" >>"${WORK}/jobs"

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

total="$(wc -l <"${WORK}/jobs")"
tr '\t' '\n' <"${WORK}/jobs" | tr '\n' '\0' | xargs -0 -n 3 -P "$JOBS" bash -c 'run_one "$0" "$1" "$2"'

failed=0
for f in "${WORK}"/*.failed; do
	[ -e "$f" ] || continue
	cat "$f" >&2
	failed=$((failed + 1))
done

if [ "$failed" -ne 0 ]; then
	echo "validate-shaders: ${failed} of ${total} compiles failed" >&2
	exit 1
fi
echo "validate-shaders: ${total} compiles passed"
