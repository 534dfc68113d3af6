// GLState: what the OpenGL device last set in GL, so that a setter calls GL only on a change.
// Process-wide, cleared at each device creation; GS thread only.
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <array>
#include <cstdint>

class GSTexture;

namespace GLState
{
	extern GLuint vao;
	extern GLuint draw_fbo;
	extern std::array<uint32_t, 2> viewport;
	extern std::array<int32_t, 4> scissor; // left, top, right, bottom

	extern bool blend;
	extern uint16_t eq_RGB;
	extern uint16_t f_sRGB;
	extern uint16_t f_dRGB;
	extern uint16_t f_sA;
	extern uint16_t f_dA;
	extern uint8_t bf;
	extern uint8_t wrgba;

	extern bool depth;
	extern GLenum depth_func;
	extern bool depth_mask;

	extern bool stencil;
	extern GLenum stencil_func;
	extern GLenum stencil_pass;

	extern GLuint ps_ss;

	extern GSTexture* rt;
	extern GSTexture* rt2;
	extern GSTexture* ds;
	extern bool rt_written;
	extern bool rt2_written;
	extern bool ds_written;
	extern uint32_t draw_buffer_count;

	extern std::array<GLuint, 8> tex_unit;

	void Clear();
	// 2 with a second colour target bound, else 1 (and remembered).
	uint32_t GetDrawBufferCount();
} // namespace GLState

// A depth-stencil state: set by the draws through the state cache.
struct GLDepthStencilState
{
	bool depth_enable = false;
	GLenum depth_func = GL_ALWAYS;
	bool depth_mask = false;
	bool stencil_enable = false;
	GLenum stencil_func = 0;
	uint16_t stencil_pass = GL_KEEP;
};
