// Display (TV) shaders on OpenGL: the interface of ../common/present_body.glsl.
// Fragment entry points as GetDisplayShaderName names them, the vertex stage vs_main of utility_vertex.h.

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(binding = 0) uniform sampler2D samp0;

uniform vec4 u_source_rect;
uniform vec4 u_target_rect;
uniform vec2 u_source_size;
uniform vec2 u_target_size;
uniform vec2 u_target_resolution;
uniform vec2 u_rcp_target_resolution;
uniform vec2 u_source_resolution;
uniform vec2 u_rcp_source_resolution;
uniform float u_time;

#include "../common/present_body.glsl"

#endif // FRAGMENT_SHADER
