// Deinterlacing of the merged display image. Fragment entry points ps_main0 to ps_main4 (the
// program defines the chosen one as `main`); the vertex stage is the shared one of utility_vertex.h.
//
// Constants (16 bytes): x field (weave) or history index (motion-adaptive: bit 0 the field, bit 1
// the history bank), y 1 / target height, z target height, w the motion threshold.
//   ps_main0  weave: writes only the lines of the current field, the others keep the last field
//   ps_main1  bob: the field stretched over the frame (sampled with filtering)
//   ps_main2  blend: each line mixed with its neighbours
//   ps_main3  motion-adaptive, first pass: the current field's lines into its bank of the history
//             (the history is two frames high: bank 0 on top, bank 1 below)
//   ps_main4  motion-adaptive, second pass: the frame rebuilt from the history, weaving where
//             nothing moved and interpolating where it did

#include "utility_vertex.h"

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

layout(push_constant) uniform cb_interlace
{
	vec4 ZrH;
};

#include "../common/interlace_body.glsl"

#endif // FRAGMENT_SHADER
