// Hardware-draw (TFX) vertex stage on OpenGL: the interface of the shared code in
// ../common/tfx_body.glsl. The device writes the header (version, FRAGMENT_SHADER/VERTEX_SHADER,
// `vs_main` renamed to `main`) and the VS_* lines in front of this text.
//
//   uniform block binding 0   cb_ps (272 bytes), read by the fragment stage
//   uniform block binding 1   cb_vs (48 bytes)
//   uniform block binding 4   the draw offsets: base vertex, base index (VS_EXPAND != 0)
//   storage buffer binding 2  the vertex stream as 32-byte vertices (VS_EXPAND != 0)
//   storage buffer binding 3  16-bit indices of the triangle AA1 expansion (VS_EXPAND 5)
//   vertex attributes         those of the device's vertex array: 0 ST, 2 RGBA (bytes as floats),
//                             3 Q, 4 XY, 5 Z, 6 UV, 7 FOG (normalised)

#define TFX_CB_VS_LAYOUT layout(std140, binding = 1)
#define TFX_CB_PS_LAYOUT layout(std140, binding = 0)
// Stage inputs and outputs match by name (GLSL 3.30 takes no locations on them).
#define TFX_LOCATION(n)
#define TFX_VERTEX_ID gl_VertexID
// The device does not write VS_TME: texture coordinates are always passed on (an untextured
// variant does not read them).
#define VS_TME 1

#include "../common/tfx_variant.h"

#if VS_EXPAND == 0

layout(location = 0) in vec2 a_st;
layout(location = 2) in vec4 a_c;
layout(location = 3) in float a_q;
layout(location = 4) in uvec2 a_p;
layout(location = 5) in uint a_z;
layout(location = 6) in uvec2 a_uv;
layout(location = 7) in vec4 a_f;

GSVertexData load_input()
{
	GSVertexData v;
	v.st = a_st;
	v.c = uvec4(a_c);
	v.q = a_q;
	v.p = a_p;
	v.z = a_z;
	v.uv = a_uv;
	v.fog = a_f.x;
	return v;
}

#else

// Two uvec4 per vertex: (S, T, RGBA, Q) and (XY, Z, UV, FOG).
layout(std430, binding = 2) readonly buffer VertexStream
{
	uvec4 vertex_words[];
};

layout(std140, binding = 4) uniform DrawOffsets
{
	uint base_vertex;
	uint base_index;
	uint _unused0;
	uint _unused1;
} PC;

#if VS_EXPAND == 5
layout(std430, binding = 3) readonly buffer ExpandIndices
{
	uint expand_index_words[];
};
#endif

#endif // VS_EXPAND

#include "../common/tfx_body.glsl"
