// Hardware-draw (TFX) fragment stage on OpenGL: the interface of the shared code in
// ../common/tfx_body.glsl. The device writes the header (version, FRAGMENT_SHADER, `ps_main`
// renamed to `main`, HAS_FRAMEBUFFER_FETCH) and the PS_* lines in front of this text.
//
//   uniform block binding 0   cb_ps (272 bytes)
//   uniform block binding 1   cb_vs (48 bytes), read by the vertex stage
//   texture unit 0            the draw's texture (or the copy of the target it reads)
//   texture unit 1            the palette (one row of RGBA8 entries)
//   texture unit 2            the colour target (read after a texture barrier) or its copy
//   texture unit 3            the primitive-ID image of the destination-alpha tracking
//   texture unit 4            the depth target or its copy
// With framebuffer fetch the colour target is read from the colour output instead of unit 2.

#define TFX_CB_VS_LAYOUT layout(std140, binding = 1)
#define TFX_CB_PS_LAYOUT layout(std140, binding = 0)
#define TFX_LOCATION(n)
#define TFX_VERTEX_ID gl_VertexID

#include "../common/tfx_variant.h"

#if HAS_FRAMEBUFFER_FETCH && READ_RT_ATTACHMENT
#define FETCH_RT 1
#else
#define FETCH_RT 0
#endif

layout(binding = 0) uniform sampler2D Texture;
layout(binding = 1) uniform sampler2D Palette;

#if READ_RT_ATTACHMENT && !FETCH_RT
layout(binding = 2) uniform sampler2D RtSampler;
#endif

#if PS_DATE == 3
layout(binding = 3) uniform sampler2D PrimMinTexture;
#endif

#if READ_DEPTH_ATTACHMENT
layout(binding = 4) uniform sampler2D DepthSampler;
#endif

#if FETCH_RT
// The stored colour is the output's value on entry; the second colour output (dual-source
// blending) sits beside it at the same location.
layout(location = 0) inout vec4 o_col0;
#if WRITE_COLOR1
layout(location = 0, index = 1) out vec4 o_col1;
#endif
#else
#if WRITE_COLOR || PRIMID_INIT
layout(location = 0, index = 0) out vec4 o_col0;
#endif
#if WRITE_COLOR1
layout(location = 0, index = 1) out vec4 o_col1;
#endif
#endif

// The colour target at this pixel, normalised as stored.
vec4 load_rt_raw()
{
#if FETCH_RT
	return o_col0;
#elif READ_RT_ATTACHMENT
	return texelFetch(RtSampler, pixel_pos(), 0);
#else
	return vec4(0.0);
#endif
}

float load_depth()
{
#if READ_DEPTH_ATTACHMENT
	return texelFetch(DepthSampler, pixel_pos(), 0).r;
#else
	return 0.0;
#endif
}

#include "../common/tfx_body.glsl"
