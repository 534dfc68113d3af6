// The vertex stage of the utility and display shaders: one quad in the utility vertex format
// (position in normalised device coordinates, texture coordinate), its texture coordinate passed
// on as v_tex. Compiled when the program defines VERTEX_SHADER; the stage's entry point is `main`.

#ifdef VERTEX_SHADER

layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_tex;

layout(location = 0) out vec2 v_tex;

void main()
{
	// The quads carry y = +1 at the top edge of the destination while the viewport is not
	// flipped: turn y round so that the top of the rectangle lands on the top of the image.
	gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
	v_tex = a_tex;
}

#endif
