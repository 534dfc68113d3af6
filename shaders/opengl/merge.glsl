// Display merge on OpenGL: the interface of ../common/merge_body.glsl.
// Fragment entry points ps_main0 and ps_main1, the vertex stage vs_main of utility_vertex.h.

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(binding = 0) uniform sampler2D samp0;

uniform vec4 BGColor;

#include "../common/merge_body.glsl"

#endif // FRAGMENT_SHADER
