// Deinterlacing on OpenGL: the interface of ../common/interlace_body.glsl.
// Fragment entry points ps_main0 to ps_main4, the vertex stage vs_main of utility_vertex.h.

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(binding = 0) uniform sampler2D samp0;

uniform vec4 ZrH;

#include "../common/interlace_body.glsl"

#endif // FRAGMENT_SHADER
