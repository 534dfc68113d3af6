// Contrast-adaptive sharpening on OpenGL, as a compute program: the interface of
// ../common/cas_body.glsl. The program puts the version, the compute extension and
// CAS_SHARPEN_ONLY (true: sharpen only, false: sharpen and scale to the destination's size) before
// this file, and inlines the two headers at their include lines.
//
// Bindings: texture unit 0 the source, image unit 0 the destination (RGBA8).
// Uniforms: const0, const1 (see ffx_cas.h), srcOffset (the source rectangle's left and top).
// One invocation per destination pixel in 16 x 16 groups.

#extension GL_ARB_shader_image_size : require

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#define SHARPEN_ONLY ((CAS_SHARPEN_ONLY) ? 1u : 0u)

layout(binding = 0) uniform sampler2D img_src;
layout(binding = 0, rgba8) uniform writeonly image2D img_dst;

uniform uvec4 const0;
uniform uvec4 const1;
uniform ivec2 srcOffset;
#define src_offset srcOffset

#define FX_GPU 1
#define FX_GLSL 1
#include "ffx_a.h"

// Defined by the shared body, called by ffx_cas.h.
vec3 cas_load(ivec2 p);

#include "ffx_cas.h"

#include "../common/cas_body.glsl"
