// Display (TV) shaders: the final draw of the display image into the swap chain or a target.
// One fragment entry point per display shader; the program defines the chosen one as `main`.
// The vertex stage is the shared one of utility_vertex.h.

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

// 96 bytes, pushed to both stages.
layout(push_constant) uniform cb_present
{
	vec4 u_source_rect; // normalised source rectangle
	vec4 u_target_rect; // destination rectangle in pixels
	vec2 u_source_size; // size of the source rectangle in texels
	vec2 u_target_size; // size of the destination rectangle in pixels
	vec2 u_target_resolution;
	vec2 u_rcp_target_resolution;
	vec2 u_source_resolution;
	vec2 u_rcp_source_resolution;
	float u_time;
};

#include "../common/present_body.glsl"

#endif // FRAGMENT_SHADER
