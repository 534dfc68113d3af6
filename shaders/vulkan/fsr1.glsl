#version 460 core

// The upscaler's two compute passes: the edge-adaptive upscale (specialisation constant 0 false)
// and the sharpening pass (true). The program inlines the two headers at their include lines and
// compiles the result as it is (nothing is prepended, hence the version line above).
//
// Bindings: 0 the source (combined image sampler, read texel by texel), 1 the destination (RGBA8
// storage image). Constants (64 bytes): upscale: con0 (scale, bias with the source offset), con1 -
// con3 (texel sizes of the source, not needed by this implementation); sharpening: the sharpening
// constant as float bits in the first word. One invocation per destination pixel in 16 x 16 groups.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(constant_id = 0) const bool SHARPEN = false;

layout(set = 0, binding = 0) uniform sampler2D fsr_src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D fsr_dst;

layout(push_constant) uniform cb_fsr
{
	uvec4 con0;
	uvec4 con1;
	uvec4 con2;
	uvec4 con3;
};

#include "ffx_a_fsr.h"
#include "ffx_fsr1.h"

void main()
{
	const ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pos, imageSize(fsr_dst))))
		return;

	vec3 colour;
	if (SHARPEN)
		colour = fsr_rcas(pos, uintBitsToFloat(con0.x));
	else
		colour = fsr_easu(pos, con0);
	imageStore(fsr_dst, pos, vec4(colour, 1.0));
}
