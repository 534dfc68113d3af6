// The vertex stage of the utility and display programs: one quad in the utility vertex format
// (attribute 0 the position in normalised device coordinates, attribute 1 the texture
// coordinate), its texture coordinate passed on as v_tex. Compiled when the program defines
// VERTEX_SHADER; the entry point is vs_main (the program defines it as `main`).

#ifdef VERTEX_SHADER

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tex;

out vec2 v_tex;

void vs_main()
{
	gl_Position = vec4(a_pos, 0.5, 1.0);
	v_tex = a_tex;
}

#endif
