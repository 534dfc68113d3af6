/*
 * Keeps a shadow of the GL state in plain variables and resets it to one fixed starting set. Clear
 * writes only these variables and makes no GL call, so the context has to reach the same values by
 * other means.
 */
#include "core/GS/Renderers/OpenGL/GLState.h"

namespace GLState
{
	GLuint vao;
	GLuint draw_fbo;
	std::array<uint32_t, 2> viewport;
	std::array<int32_t, 4> scissor;

	bool blend;
	uint16_t eq_RGB;
	uint16_t f_sRGB;
	uint16_t f_dRGB;
	uint16_t f_sA;
	uint16_t f_dA;
	uint8_t bf;
	uint8_t wrgba;

	bool depth;
	GLenum depth_func;
	bool depth_mask;

	bool stencil;
	GLenum stencil_func;
	GLenum stencil_pass;

	GLuint ps_ss;

	GSTexture* rt;
	GSTexture* rt2;
	GSTexture* ds;
	bool rt_written;
	bool rt2_written;
	bool ds_written;
	uint32_t draw_buffer_count;

	std::array<GLuint, 8> tex_unit;
} // namespace GLState

void GLState::Clear()
{
	vao = 0;
	draw_fbo = 0;
	viewport = {1, 1};
	scissor = {0, 0, 1, 1};

	blend = false;
	eq_RGB = GL_FUNC_ADD;
	f_sRGB = GL_ONE;
	f_dRGB = GL_ZERO;
	f_sA = GL_ONE;
	f_dA = GL_ZERO;
	bf = 0;
	wrgba = 0xF;

	depth = false;
	depth_func = GL_LESS;
	depth_mask = false;

	stencil = false;
	stencil_func = GL_ALWAYS;
	stencil_pass = GL_KEEP;

	ps_ss = 0;

	rt = nullptr;
	rt2 = nullptr;
	ds = nullptr;
	rt_written = false;
	rt2_written = false;
	ds_written = false;
	draw_buffer_count = 0;

	tex_unit = {};
}

uint32_t GLState::GetDrawBufferCount()
{
	// Only rt2 decides: with both targets null the answer is 1, so the 0 left by Clear becomes 1
	// here.
	draw_buffer_count = rt2 ? 2 : 1;
	return draw_buffer_count;
}
