// Counters and recorders of the device's calls into GL, each while it lives: an entry of the GL
// loader's table is replaced by one that counts or notes the call and calls the entry it replaced,
// and that entry is put back when the object goes. One of each at a time; on the thread whose
// context is current, after the device came up (the loader fills the table in as it does).
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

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

	// The programs put in use (every glUseProgram) and the uniforms set (every glUniform*, with the
	// program current at the call and the location) while it lives.
	class ProgramCalls
	{
	public:
		struct UniformSet
		{
			GLuint program;
			GLint location;
		};

		ProgramCalls()
		{
			if (s_use)
				std::abort(); // one at a time
			s_used.clear();
			s_uniforms.clear();
			s_use = gsr_glUseProgram;
			gsr_glUseProgram = [](GLuint program) {
				s_used.push_back(program);
				s_use(program);
			};
			Hooks(true);
		}
		~ProgramCalls()
		{
			gsr_glUseProgram = s_use;
			s_use = nullptr;
			Hooks(false);
		}
		ProgramCalls(const ProgramCalls&) = delete;
		ProgramCalls& operator=(const ProgramCalls&) = delete;

		const std::vector<GLuint>& Used() const { return s_used; }
		const std::vector<UniformSet>& Uniforms() const { return s_uniforms; }

	private:
		template <auto& Entry, typename Fn = std::remove_reference_t<decltype(Entry)>>
		struct UniformHook;
		template <auto& Entry, typename... Args>
		struct UniformHook<Entry, void(APIENTRY*)(GLint, Args...)>
		{
			static inline void(APIENTRY* s_real)(GLint, Args...) = nullptr;
			static void APIENTRY Call(GLint location, Args... args)
			{
				GLint program = 0;
				gsr_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
				s_uniforms.push_back({static_cast<GLuint>(program), location});
				s_real(location, args...);
			}
			static void Set(bool on)
			{
				if (on)
				{
					s_real = Entry;
					Entry = &Call;
				}
				else
				{
					Entry = s_real;
				}
			}
		};

		static void Hooks(bool on)
		{
			UniformHook<gsr_glUniform1ui>::Set(on);
			UniformHook<gsr_glUniform3ui>::Set(on);
			UniformHook<gsr_glUniform1i>::Set(on);
			UniformHook<gsr_glUniform2i>::Set(on);
			UniformHook<gsr_glUniform1f>::Set(on);
			UniformHook<gsr_glUniform4uiv>::Set(on);
			UniformHook<gsr_glUniform2iv>::Set(on);
			UniformHook<gsr_glUniform2fv>::Set(on);
			UniformHook<gsr_glUniform4fv>::Set(on);
			UniformHook<gsr_glUniformMatrix4fv>::Set(on);
		}

		static inline PFNGLUSEPROGRAMPROC s_use = nullptr;
		static inline std::vector<GLuint> s_used;
		static inline std::vector<UniformSet> s_uniforms;
	};

	// Counts the vertex array objects the driver is asked to delete while it lives (the device deletes
	// each one it made when it is destroyed; the loader's table is filled in as the device comes up,
	// so what it makes is seen by what it deletes).
	class VertexArrayCalls
	{
	public:
		VertexArrayCalls()
		{
			s_delete = gsr_glDeleteVertexArrays;
			s_deleted = 0;
			gsr_glDeleteVertexArrays = [](GLsizei n, const GLuint* arrays) {
				for (GLsizei i = 0; i < n; i++)
					s_deleted += arrays[i] != 0;
				s_delete(n, arrays);
			};
		}
		~VertexArrayCalls() { gsr_glDeleteVertexArrays = s_delete; }
		VertexArrayCalls(const VertexArrayCalls&) = delete;
		VertexArrayCalls& operator=(const VertexArrayCalls&) = delete;

		static inline int s_deleted = 0;

	private:
		static inline PFNGLDELETEVERTEXARRAYSPROC s_delete = nullptr;
	};

	// The GPU timer queries while it lives: query objects made and deleted, and the elapsed-time
	// queries begun, ended and whose results were read.
	class TimerQueryCalls
	{
	public:
		TimerQueryCalls()
		{
			s_gen = gsr_glGenQueries;
			s_delete = gsr_glDeleteQueries;
			s_begin = gsr_glBeginQuery;
			s_end = gsr_glEndQuery;
			s_result = gsr_glGetQueryObjectui64v;
			s_made = s_deleted = s_begun = s_ended = s_read = 0;
			gsr_glGenQueries = [](GLsizei n, GLuint* ids) {
				s_made += n;
				s_gen(n, ids);
			};
			gsr_glDeleteQueries = [](GLsizei n, const GLuint* ids) {
				s_deleted += n;
				s_delete(n, ids);
			};
			gsr_glBeginQuery = [](GLenum target, GLuint id) {
				s_begun += target == GL_TIME_ELAPSED;
				s_begin(target, id);
			};
			gsr_glEndQuery = [](GLenum target) {
				s_ended += target == GL_TIME_ELAPSED;
				s_end(target);
			};
			gsr_glGetQueryObjectui64v = [](GLuint id, GLenum pname, GLuint64* value) {
				s_read += pname == GL_QUERY_RESULT;
				s_result(id, pname, value);
			};
		}
		~TimerQueryCalls()
		{
			gsr_glGenQueries = s_gen;
			gsr_glDeleteQueries = s_delete;
			gsr_glBeginQuery = s_begin;
			gsr_glEndQuery = s_end;
			gsr_glGetQueryObjectui64v = s_result;
		}
		TimerQueryCalls(const TimerQueryCalls&) = delete;
		TimerQueryCalls& operator=(const TimerQueryCalls&) = delete;

		// Elapsed-time queries ended whose result was not read yet.
		static int Pending() { return s_ended - s_read; }

		static inline int s_made = 0, s_deleted = 0, s_begun = 0, s_ended = 0, s_read = 0;

	private:
		static inline PFNGLGENQUERIESPROC s_gen = nullptr;
		static inline PFNGLDELETEQUERIESPROC s_delete = nullptr;
		static inline PFNGLBEGINQUERYPROC s_begin = nullptr;
		static inline PFNGLENDQUERYPROC s_end = nullptr;
		static inline PFNGLGETQUERYOBJECTUI64VPROC s_result = nullptr;
	};
} // namespace TestGLBindings
