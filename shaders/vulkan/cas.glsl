#version 460 core
#extension GL_EXT_samplerless_texture_functions : require

// Contrast-adaptive sharpening of the display image, with optional upscaling, as a compute pass.
// The program inlines the two headers at their include lines and compiles the result as it is
// (nothing is prepended, hence the version line above).
//
// Bindings: 0 the source (sampled image), 1 the destination (RGBA8 storage image).
// Constants (48 bytes): const0, const1 (see ffx_cas.h), the source rectangle's left and top, two
// zero words. Specialisation constant 0: 1 to sharpen only, 0 to sharpen and scale to the
// destination's size. One invocation per destination pixel in 16 x 16 groups.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(constant_id = 0) const uint SHARPEN_ONLY = 0u;

layout(set = 0, binding = 0) uniform texture2D img_src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D img_dst;

layout(push_constant) uniform cb_cas
{
	uvec4 const0;
	uvec4 const1;
	ivec2 src_offset;
	ivec2 pad0;
};

#define FX_GPU 1
#define FX_GLSL 1
#include "ffx_a.h"

// Defined by the shared body, called by ffx_cas.h.
vec3 cas_load(ivec2 p);

#include "ffx_cas.h"

#include "../common/cas_body.glsl"
