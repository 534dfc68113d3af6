// Merge of the first display circuit over the second (or the background colour). The pipelines
// blend source alpha over the destination; these shaders give that alpha.
// Fragment entry points ps_main0 and ps_main1 (the program defines the chosen one as `main`); the
// vertex stage is the shared one of utility_vertex.h.
//   ps_main0  blend factor from the circuit's own alpha (GS 0x80 = fully opaque)
//   ps_main1  blend factor from the constant alpha (PMODE.ALP / 255, pushed as the background
//             colour's alpha)

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

layout(push_constant) uniform cb_merge
{
	vec4 BGColor;
};

#include "../common/merge_body.glsl"

#endif // FRAGMENT_SHADER
