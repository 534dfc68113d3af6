// Shade boost: brightness, contrast, saturation and gamma of the display image. The fragment
// stage is this file's `main`, the vertex stage the shared one of utility_vertex.h.
//
// Constants (16 bytes): brightness, contrast, saturation, gamma, each the setting (0-255) times
// 0.02, so the default setting 50 gives 1.0 and leaves the image unchanged.

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

layout(push_constant) uniform cb_shadeboost
{
	vec4 params; // brightness, contrast, saturation, gamma
};

#include "../common/shadeboost_body.glsl"

#endif // FRAGMENT_SHADER
