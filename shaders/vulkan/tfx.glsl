// Hardware-draw (TFX) shaders: one source for the vertex and the fragment stage of every GS draw
// the hardware renderer hands to the device. This file is the Vulkan interface; the code itself
// is ../common/tfx_body.glsl, shared with the OpenGL files. The device writes the preamble, the
// stage define and one "#define NAME value" line per selector field (VS_* for the vertex stage,
// PS_* for the fragment stage) in front of this text; a macro the device does not write counts
// as 0.
//
// Interface (must match the device's pipeline layout):
//   set 0, binding 0   uniform block cb_vs (48 bytes), vertex stage
//   set 0, binding 1   uniform block cb_ps (272 bytes), fragment stage
//   set 0, binding 2   storage buffer: the vertex stream as 32-byte vertices (VS_EXPAND != 0)
//   set 0, binding 3   storage buffer: 16-bit indices of the triangle AA1 expansion (VS_EXPAND 5)
//   set 1, binding 0   combined image sampler: the draw's texture
//   set 1, binding 1   sampled image: the palette (one row of RGBA8 entries)
//   set 1, binding 2   the bound colour target: input attachment, or a sampled image when the
//                      preamble defines DISABLE_TEXTURE_BARRIER or HAS_FEEDBACK_LOOP_LAYOUT
//   set 1, binding 3   sampled image: the primitive-ID image of the destination-alpha tracking
//   set 1, binding 4   the bound depth target, as binding 2
//   set 1, binding 5   storage image rgba8: the colour target in raster-ordered mode
//   set 1, binding 6   storage image r32f: the depth target in raster-ordered mode
//   push constants     (vertex stage, VS_EXPAND != 0) base vertex, base index, two unused words
//
// Choices this file makes where the draw description leaves them open:
// - Input attachment indices: the colour target is input attachment 0; the depth target is 1
//   when the variant also reads the colour target, else 0 (the order of a render pass that lists
//   the colour feedback reference before the depth one, and only those the draw reads).
// - Colours, alphas, the fog colour and the alpha reference are worked in GS units (0..255,
//   alpha 128 = 1.0); the blend factor C is used as value / 128. Depth is Z / 2^32.
// - A target whose alpha is stored corrected holds alpha * 255 / 128.25 (as the conversion
//   shaders do); the colour-clip texture holds colour / 65535 and may exceed 255 before the wrap.
// - Vertex expansion: points and sprites index four corners per primitive (index / 4 is the point,
//   or the sprite whose vertices are 2k and 2k + 1; index % 4 the corner: bit 0 right, bit 1
//   bottom); lines likewise with corners 0-1 at the vertex and 2-3 at the other end, the other end
//   being the next vertex for corners 0-1 and the previous one for corners 2-3. A triangle AA1
//   primitive is 39 vertices: the triangle, a one-pixel fringe quad outside each edge and two
//   triangles filling each corner, coverage 1 at the triangle and 0 at the fringe's outer edge.
// - AA1: the coverage replaces the alpha of fringe pixels (coverage * 128); without ABE a fringe
//   pixel less than half covered is dropped.
// - Texture shuffles: `shuffle_across` moves the other 16-bit half of the source pixel into each
//   half written; `process_rg` / `process_ba` bit 1 take the red/green (resp. blue/alpha) output
//   from the source's other half, bit 0 from its own half; `shuffle_same` copies the channels
//   in place; `real16src` rebuilds the 16-bit value of a source that holds 16-bit colours;
//   `write_rg` carries bit 7 of the written green into the alpha for the destination-alpha test.
// - Channel fetches read the source at the pixel being drawn (plus `ChannelShuffleOffset`) and
//   look the channel up in the palette when there is one; FetchGXBY combines the green bits
//   selected by `ChannelShuffle`.x (shifted right by .y) with the blue bits selected by .z
//   (shifted left by .w); the two depth paths read byte 1 (urban chaos) or byte 0 (tales) of Z.
// - Region rectangles (`region_rect`): texture coordinates are relative to the region, whose
//   texels (`STRange`, in texels of the bound texture) bound the sampling.
// - Dither: mode 1 indexes the matrix by the target pixel, modes 2 and 3 by the unscaled GS pixel
//   (`ScaleFactor`.y); `dither_adjust` scales the dither value by the blend factor C.
// - Output shaping for the hardware blend (`blend_hw` without `blend_mix`): 1 writes colour 1.0;
//   2 writes max(C - 1, 0) with C (at most 1) as second output; 3 doubles the colour; 4 writes 0.5
//   with C / 2; 5 writes Cs * C / 2 with (C - 1) / 2; 6 writes Cs * (C - 1) / 2 with C / 2. With
//   `blend_mix` the shader blends with Cd taken as 0 (C clamped to 1 unless `blend_hw` is 1, which
//   gives C - 1 as second output); `blend_mix` 2 writes the magnitude of the source term, which
//   the hardware subtracts. The second output is otherwise C (at most 1), zeroed for pixels below
//   alpha 128 under `pabe`, and its alpha gates the alpha write for `afail` RGB_ONLY_DSB.
// - Primitive-ID destination alpha: the first pass writes gl_PrimitiveID (as a float) where the
//   written alpha makes later primitives fail and discards elsewhere; the main pass (`date` 3)
//   discards when gl_PrimitiveID is above the value in binding 3.
// - The provoking vertex needs no code here: flat inputs take the vertex the pipeline names.

// Vulkan interface of the shared code in ../common/tfx_body.glsl.
#define TFX_CB_VS_LAYOUT layout(std140, set = 0, binding = 0)
#define TFX_CB_PS_LAYOUT layout(std140, set = 0, binding = 1)
#define TFX_LOCATION(n) layout(location = n)
#define TFX_VERTEX_ID gl_VertexIndex

#include "../common/tfx_variant.h"

#ifdef VERTEX_SHADER

#if VS_EXPAND == 0

layout(location = 0) in vec2 a_st;
layout(location = 1) in uvec4 a_c;
layout(location = 2) in float a_q;
layout(location = 3) in uvec2 a_p;
layout(location = 4) in uint a_z;
layout(location = 5) in uvec2 a_uv;
layout(location = 6) in vec4 a_f;

GSVertexData load_input()
{
	GSVertexData v;
	v.st = a_st;
	v.c = a_c;
	v.q = a_q;
	v.p = a_p;
	v.z = a_z;
	v.uv = a_uv;
	v.fog = a_f.x;
	return v;
}

#else

// Two uvec4 per vertex: (S, T, RGBA, Q) and (XY, Z, UV, FOG).
layout(std430, set = 0, binding = 2) readonly buffer VertexStream
{
	uvec4 vertex_words[];
};

layout(push_constant) uniform PushConstants
{
	uint base_vertex;
	uint base_index;
	uint _unused0;
	uint _unused1;
} PC;

#if VS_EXPAND == 5
layout(std430, set = 0, binding = 3) readonly buffer ExpandIndices
{
	uint expand_index_words[];
};
#endif

#endif // VS_EXPAND

#endif // VERTEX_SHADER

#ifdef FRAGMENT_SHADER

#if defined(DISABLE_TEXTURE_BARRIER) || defined(HAS_FEEDBACK_LOOP_LAYOUT)
#define FEEDBACK_SAMPLED 1
#else
#define FEEDBACK_SAMPLED 0
#endif

layout(set = 1, binding = 0) uniform sampler2D Texture;
layout(set = 1, binding = 1) uniform texture2D Palette;

#if READ_RT_ATTACHMENT
#if FEEDBACK_SAMPLED
layout(set = 1, binding = 2) uniform texture2D RtSampler;
#else
layout(input_attachment_index = 0, set = 1, binding = 2) uniform subpassInput RtInput;
#endif
#endif

#if PS_DATE == 3
layout(set = 1, binding = 3) uniform texture2D PrimMinTexture;
#endif

#if READ_DEPTH_ATTACHMENT
#if FEEDBACK_SAMPLED
layout(set = 1, binding = 4) uniform texture2D DepthSampler;
#else
#if READ_RT_ATTACHMENT
layout(input_attachment_index = 1, set = 1, binding = 4) uniform subpassInput DepthInput;
#else
layout(input_attachment_index = 0, set = 1, binding = 4) uniform subpassInput DepthInput;
#endif
#endif
#endif

#if PS_ROV_COLOR != 0
layout(rgba8, set = 1, binding = 5) uniform coherent image2D RovColor;
#endif
#if PS_ROV_DEPTH != 0
layout(r32f, set = 1, binding = 6) uniform coherent image2D RovDepth;
#endif

#if WRITE_COLOR || PRIMID_INIT
layout(location = 0, index = 0) out vec4 o_col0;
#endif
#if WRITE_COLOR1
layout(location = 0, index = 1) out vec4 o_col1;
#endif

// The colour target at this pixel, normalised as stored.
vec4 load_rt_raw()
{
#if PS_ROV_COLOR != 0
	return imageLoad(RovColor, pixel_pos());
#elif READ_RT_ATTACHMENT
#if FEEDBACK_SAMPLED
	return texelFetch(RtSampler, pixel_pos(), 0);
#else
	return subpassLoad(RtInput);
#endif
#else
	return vec4(0.0);
#endif
}

float load_depth()
{
#if PS_ROV_DEPTH != 0
	return imageLoad(RovDepth, pixel_pos()).r;
#elif READ_DEPTH_ATTACHMENT
#if FEEDBACK_SAMPLED
	return texelFetch(DepthSampler, pixel_pos(), 0).r;
#else
	return subpassLoad(DepthInput).r;
#endif
#else
	return 0.0;
#endif
}

#endif // FRAGMENT_SHADER

#include "../common/tfx_body.glsl"
