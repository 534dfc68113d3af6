// Counters of the device's calls into GL, each while it lives: an entry of the GL loader's table is
// replaced by a counting one that calls the entry it replaced, and that entry is put back when the
// object goes. One of each at a time; on the thread whose context is current.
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

	// The device's bindings of a uniform buffer at one binding point.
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

	// Counts the fences the driver is asked to make, wait for and delete while it lives.
	class FenceCalls
	{
	public:
		FenceCalls()
		{
			s_fence = gsr_glFenceSync;
			s_wait = gsr_glClientWaitSync;
			s_delete = gsr_glDeleteSync;
			s_made = s_waited = s_deleted = 0;
			gsr_glFenceSync = [](GLenum condition, GLbitfield flags) {
				s_made++;
				return s_fence(condition, flags);
			};
			gsr_glClientWaitSync = [](GLsync sync, GLbitfield flags, GLuint64 timeout) {
				s_waited++;
				return s_wait(sync, flags, timeout);
			};
			gsr_glDeleteSync = [](GLsync sync) {
				s_deleted++;
				s_delete(sync);
			};
		}
		~FenceCalls()
		{
			gsr_glFenceSync = s_fence;
			gsr_glClientWaitSync = s_wait;
			gsr_glDeleteSync = s_delete;
		}
		FenceCalls(const FenceCalls&) = delete;
		FenceCalls& operator=(const FenceCalls&) = delete;

		static inline int s_made = 0, s_waited = 0, s_deleted = 0;

	private:
		static inline PFNGLFENCESYNCPROC s_fence = nullptr;
		static inline PFNGLCLIENTWAITSYNCPROC s_wait = nullptr;
		static inline PFNGLDELETESYNCPROC s_delete = nullptr;
	};
} // namespace TestGLBindings
