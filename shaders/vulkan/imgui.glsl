// The on-screen UI layer: vertex entry point vs_main, fragment entry point ps_main (the program
// defines the one being compiled as `main`).
//
// Vertices (20 bytes): position in window pixels, texture coordinate, RGBA8 colour.
// Constants (16 bytes): scale (2 / window width, 2 / window height) and translation (-1, -1),
// which take window pixels (origin top left) to clip space (y = -1 at the top).

#ifdef VERTEX_SHADER

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 2) in vec4 a_col;

layout(location = 0) out vec2 v_tex;
layout(location = 1) out vec4 v_col;

layout(push_constant) uniform cb_imgui
{
	vec2 u_scale;
	vec2 u_translate;
};

#define IMGUI_TRANSFORM(pos) vec4((pos) * u_scale + u_translate, 0.0, 1.0)

#endif

#ifdef FRAGMENT_SHADER

layout(location = 0) in vec2 v_tex;
layout(location = 1) in vec4 v_col;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

#endif

#include "../common/imgui_body.glsl"
