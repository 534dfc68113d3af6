// Utility conversions on OpenGL: the interface of the entry points in ../common/convert_body.glsl
// (copies, colour <-> depth conversions, destination-alpha set-up, colour-clip conversion, palette
// and indexed-texture conversions, downsampling and the primitive-ID image).
//
// The program compiles this file once per fragment entry point, with the macros HAS_BILN,
// HAS_STENCIL_OUTPUT, HAS_INTEGER_OUTPUT, HAS_DEPTH_OUTPUT, HAS_FLOAT32_INPUT and
// HAS_FLOAT32_OUTPUT (each 0 or 1; see shaders/vulkan/convert.glsl), and defines the entry point's
// name as `main`. The vertex stage is vs_main of utility_vertex.h.

#include "../common/convert_options.h"

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

in vec2 v_tex;

layout(binding = 0) uniform sampler2D samp0;

#if HAS_DEPTH_OUTPUT || HAS_STENCIL_OUTPUT
// Depth or stencil only: no colour output.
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

// Uniforms of the entry points that take them, under the names the shared code reads.
#ifdef ps_downsample_copy
uniform ivec2 ClampMin;
uniform int DownsampleFactor;
uniform float Weight;
uniform float StepMultiplier;
#define clamp_min ClampMin
#define downsample_factor DownsampleFactor
#define weight Weight
#define step_multiplier StepMultiplier
#endif
#if defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i)
uniform uint SBW;
uniform uint DBW;
uniform uint PSM;
uniform float ScaleFactor;
#define scale ScaleFactor
#endif
#if defined(ps_convert_clut_4) || defined(ps_convert_clut_8)
uniform uvec3 offset; // source offset (x, y), destination offset
uniform float scale;
#define src_offset offset.xy
#define dst_offset offset.z
#endif
#ifdef ps_yuv
uniform ivec2 EMOD; // EMODA, EMODC
#define EMODA EMOD.x
#define EMODC EMOD.y
#endif

#include "../common/convert_body.glsl"

#endif // FRAGMENT_SHADER
