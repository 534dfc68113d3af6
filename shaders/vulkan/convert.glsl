// Utility conversions: copies, colour <-> depth conversions, destination-alpha set-up, colour-clip
// conversion, palette and indexed-texture conversions, downsampling and the primitive-ID image.
//
// The program compiles this file once per fragment entry point and defines that entry's name as
// `main`, so every entry point (in ../common/convert_body.glsl, shared with the OpenGL back end)
// sits inside "#ifdef <its own name>" and only the requested one is compiled. The vertex stage is
// the shared one of utility_vertex.h; the FXAA pass uses it too.
//
// Defines set by the pipelines (each 0 or 1, all 0 when not given):
//   HAS_BILN            colour-to-depth conversions filter the depth values bilinearly themselves
//   HAS_STENCIL_OUTPUT  destination-alpha set-up: no colour output, the pipeline's stencil op
//                       writes 1 for every fragment that is not discarded
//   HAS_INTEGER_OUTPUT  colour output 0 is an unsigned integer (R16 or R32 uint targets)
//   HAS_DEPTH_OUTPUT    the destination is a depth attachment: depth is written, no colour output
//   HAS_FLOAT32_INPUT   the source holds depth values (depth or R32 float texture)
//   HAS_FLOAT32_OUTPUT  the result is a depth value (R32 float colour or depth attachment)
//
// Depth values are GS Z values as a fraction of 2^32 (Z = depth * 2^32), so 16-, 24- and 32-bit
// Z all live in the same range and the conversions below are exact: a 24-bit Z survives
// depth -> RGB8 -> depth and RGBA8 -> depth24 -> RGB8 bit for bit, and every depth written by a
// 32-bit conversion survives depth -> RGBA8 -> depth.

#include "../common/convert_options.h"

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;

layout(set = 0, binding = 0) uniform sampler2D samp0;

#if HAS_DEPTH_OUTPUT || HAS_STENCIL_OUTPUT
// Depth or stencil only: the render pass has no colour attachment.
#define HAS_COLOUR_OUTPUT 0
#elif HAS_INTEGER_OUTPUT
#define HAS_COLOUR_OUTPUT 1
layout(location = 0) out uint o_col0;
#elif HAS_FLOAT32_OUTPUT
#define HAS_COLOUR_OUTPUT 1
layout(location = 0) out float o_col0;
#else
#define HAS_COLOUR_OUTPUT 1
layout(location = 0) out vec4 o_col0;
#endif

// Constants of the entry points that take them.
#ifdef ps_downsample_copy
layout(push_constant) uniform cb_downsample
{
	ivec2 clamp_min;
	int downsample_factor;
	int pad0;
	float weight;
	float step_multiplier;
	vec2 pad1;
};
#endif
#if defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i)
layout(push_constant) uniform cb_indexed
{
	uint SBW;
	uint DBW;
	uint PSM;
	uint pad0;
	float scale;
	uint pad1;
	uint pad2;
	uint pad3;
};
#endif
#if defined(ps_convert_clut_4) || defined(ps_convert_clut_8)
layout(push_constant) uniform cb_clut
{
	uvec2 src_offset;
	uint dst_offset;
	uint pad0;
	float scale;
	uint pad1;
	uint pad2;
	uint pad3;
};
#endif
#ifdef ps_yuv
layout(push_constant) uniform cb_yuv
{
	int EMODA;
	int EMODC;
	ivec2 pad0;
};
#endif

// The entry points, shared with the OpenGL back end.
#include "../common/convert_body.glsl"

#endif // FRAGMENT_SHADER
