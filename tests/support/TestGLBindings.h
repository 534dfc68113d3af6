// Counts the device's bindings of a uniform buffer at one binding point while it lives: the
// glBindBufferRange entry of the GL loader's table is replaced by a counting one that calls the entry
// it replaced, and that entry is put back when the object goes. One at a time; on the thread whose
// context is current.
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <cstdlib>

namespace TestGLBindings
{
	namespace Detail
	{
		inline PFNGLBINDBUFFERRANGEPROC g_bind_buffer_range = nullptr;
		inline GLuint g_index = 0;
		inline uint32_t g_count = 0;

		inline void APIENTRY BindBufferRange(GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size)
		{
			if (target == GL_UNIFORM_BUFFER && index == g_index)
				g_count++;
			g_bind_buffer_range(target, index, buffer, offset, size);
		}
	} // namespace Detail

	class UniformBufferBindings
	{
	public:
		explicit UniformBufferBindings(GLuint index)
		{
			if (Detail::g_bind_buffer_range)
				std::abort(); // one at a time
			Detail::g_bind_buffer_range = gsr_glBindBufferRange;
			Detail::g_index = index;
			Detail::g_count = 0;
			gsr_glBindBufferRange = &Detail::BindBufferRange;
		}
		~UniformBufferBindings()
		{
			gsr_glBindBufferRange = Detail::g_bind_buffer_range;
			Detail::g_bind_buffer_range = nullptr;
		}
		UniformBufferBindings(const UniformBufferBindings&) = delete;
		UniformBufferBindings& operator=(const UniformBufferBindings&) = delete;

		uint32_t Count() const { return Detail::g_count; }
	};
} // namespace TestGLBindings
