// The on-screen UI layer on OpenGL: the interface of ../common/imgui_body.glsl; vertex entry point
// vs_main, fragment entry point ps_main.
//
// Vertices (20 bytes): position in window pixels, texture coordinate, RGBA8 colour. ProjMtx takes
// window pixels to clip space.

#ifdef VERTEX_SHADER

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 2) in vec4 a_col;

out vec2 v_tex;
out vec4 v_col;

uniform mat4 ProjMtx;

#define IMGUI_TRANSFORM(pos) (ProjMtx * vec4((pos), 0.0, 1.0))

#endif

#ifdef FRAGMENT_SHADER

in vec2 v_tex;
in vec4 v_col;
layout(location = 0) out vec4 o_col0;

layout(binding = 0) uniform sampler2D samp0;

#endif

#include "../common/imgui_body.glsl"
