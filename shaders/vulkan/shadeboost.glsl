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

void main()
{
	const vec4 c = texture(samp0, v_tex);
	vec3 rgb = c.rgb * params.x;
	rgb = (rgb - 0.5) * params.y + 0.5;
	const float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
	rgb = mix(vec3(luma), rgb, params.z);
	rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / max(params.w, 0.01)));
	o_col0 = vec4(rgb, c.a);
}

#endif // FRAGMENT_SHADER
