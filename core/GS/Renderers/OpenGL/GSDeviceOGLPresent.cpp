// The OpenGL device's window and presentation: surface changes, the presented frame on the
// default framebuffer of the context's surface, and the rings of GPU timer and pipeline-statistics
// queries, which are polled and never waited for.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"

#include <imgui.h>

#include <cstring>
#include <utility>

// Moves the GL context between a window surface and none, presents frames on the default
// framebuffer, and keeps two rings of GPU queries. A shown frame runs from BeginPresent, which
// clears the window, through the caller's draws to EndPresent, which adds ImGui, ends the timer
// query, swaps and begins the next queries. Both rings work alike: a write slot, a read slot and a
// count of ended queries whose results are still awaited. GL state is mirrored in GLState, so a
// raw GL call has to update that record or be undone afterwards.
void GSDeviceOGL::DestroySurface()
{
	// The emptied window record is itself the request to go surfaceless. Without a context only
	// the record changes, and a failed switch is logged but not reported to the caller.
	m_window_info = WindowInfo();
	if (m_gl_context && !m_gl_context->ChangeSurface(m_window_info))
		Console::Error("GL: Failed to switch to surfaceless");
}

// Returns false when no window can be acquired or the context cannot change to it. A window that
// yields no surface still counts as success, but then no swap interval is set and no black frame
// is shown.
bool GSDeviceOGL::UpdateWindow()
{
	DestroySurface();
	if (!AcquireWindow())
		return false;
	if (!m_gl_context->ChangeSurface(m_window_info))
	{
		Console::Error("GL: Failed to change surface");
		return false;
	}
	m_window_info = m_gl_context->GetWindowInfo();
	if (!HasSurface())
		return true;
	SetSwapInterval();
	PresentBlackFrame();
	return true;
}

void GSDeviceOGL::ResizeWindow(int new_window_width, int new_window_height, float new_window_scale)
{
	// The scale is stored ahead of the early returns, so a change of scale alone is kept even when
	// the size is the same or there is no surface.
	m_window_info.surface_scale = new_window_scale;
	if (!m_gl_context || !HasSurface())
		return;
	if (static_cast<int>(m_window_info.surface_width) == new_window_width &&
		static_cast<int>(m_window_info.surface_height) == new_window_height)
		return;
	// Negative sizes become 0 before the cast, which would otherwise turn -1 into 4294967295.
	m_gl_context->ResizeSurface(static_cast<unsigned>(std::max(new_window_width, 0)),
		static_cast<unsigned>(std::max(new_window_height, 0)));
	// The context's record replaces the whole structure, so the scale just stored is held aside
	// and put back.
	const float scale = m_window_info.surface_scale;
	m_window_info = m_gl_context->GetWindowInfo();
	m_window_info.surface_scale = scale;
}

// OK means that the default framebuffer is bound, cleared to black and ready for draws that
// EndPresent completes. A requested skip returns before touching the queries, so a running
// measurement simply extends over the next frame.
GSDevice::PresentResult GSDeviceOGL::BeginPresent(bool frame_skip)
{
	if (frame_skip)
		return PresentResult::FrameSkipped;
	// Without a window nothing is shown, but the frame still ends: its GPU time and statistics are
	// measured as a presented frame's are.
	if (!HasSurface())
	{
		if (m_pipeline_stats_enabled)
			CollectPipelineStats();
		EndFrameQueries();
		BeginFrameQueries();
		return PresentResult::FrameSkipped;
	}

	// The statistics queries end here, before the window is drawn, so neither the presentation nor
	// ImGui is counted. The timer query runs on until EndPresent.
	if (m_pipeline_stats_enabled)
		CollectPipelineStats();

	if (GLState::draw_fbo != 0)
	{
		GLState::draw_fbo = 0;
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	}
	// glClear obeys both the colour mask and the scissor test. The mask is opened and the test
	// switched off around the clear, or leftovers from the last draw would keep old pixels in the
	// window.
	SetColorMask(0xF);

	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);

	const uint32_t w = m_window_info.surface_width;
	const uint32_t h = m_window_info.surface_height;
	const std::array<uint32_t, 2> vp = {w, h};
	if (GLState::viewport != vp)
	{
		GLState::viewport = vp;
		glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
	}
	SetScissor(GSRect{0, 0, static_cast<int>(w), static_cast<int>(h)});
	return PresentResult::OK;
}

// Swaps without checking for a surface, so it belongs after a BeginPresent that returned OK. ImGui
// must be drawn before the swap, and the timer query is ended before it and begun again after it.
void GSDeviceOGL::EndPresent()
{
	RenderImGui();
	EndFrameQueries();
	m_gl_context->SwapBuffers();
	BeginFrameQueries();
}

void GSDeviceOGL::EndFrameQueries()
{
	if (m_gpu_timing_enabled)
	{
		// Results are taken oldest first and the loop stops at the first unfinished one, because
		// fetching a result that is not available would make the CPU wait for the GPU.
		while (m_waiting_timestamp_queries > 0)
		{
			const GLuint query = m_timestamp_queries[m_read_timestamp_query];
			GLint available = 0;
			glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
			if (!available)
				break;
			GLuint64 ns = 0;
			glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
			// Nanoseconds are summed as milliseconds: 16,600,000 ns adds 16.6. The exchange clears
			// the flag as it reads it, so one result is dropped and the following ones count.
			if (!std::exchange(m_drop_next_timestamp_result, false))
				m_accumulated_gpu_time += static_cast<float>(static_cast<double>(ns) / 1000000.0);
			m_read_timestamp_query = (m_read_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
			m_waiting_timestamp_queries--;
		}
		if (m_timestamp_query_started)
		{
			glEndQuery(GL_TIME_ELAPSED);
			// The write slot wraps from 4 to 0, and the ended query joins those waiting to be read
			// by a later call.
			m_write_timestamp_query = (m_write_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
			m_timestamp_query_started = false;
			m_waiting_timestamp_queries++;
		}
	}
}

void GSDeviceOGL::BeginFrameQueries()
{
	// With all five queries waiting, the write slot has come round to the read slot. Beginning a
	// query there would discard an unread result, so the frame goes unmeasured instead.
	if (m_gpu_timing_enabled && !m_timestamp_query_started && m_waiting_timestamp_queries < NUM_TIMESTAMP_QUERIES)
	{
		glBeginQuery(GL_TIME_ELAPSED, m_timestamp_queries[m_write_timestamp_query]);
		m_timestamp_query_started = true;
	}
	if (m_pipeline_stats_enabled && !m_stats_query_started && m_waiting_stats_queries < NUM_TIMESTAMP_QUERIES)
	{
		glBeginQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB, m_stats_queries[m_write_stats_query][0]);
		glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, m_stats_queries[m_write_stats_query][1]);
		m_stats_query_started = true;
	}
}

void GSDeviceOGL::RenderImGui()
{
	RenderImGuiDrawData(static_cast<int>(m_window_info.surface_width), static_cast<int>(m_window_info.surface_height),
		false);
}

// Copies each ImGui command list into the shared stream buffers and issues one indexed draw per
// visible command. The caller must have bound the framebuffer and set the viewport. m_index is
// overwritten on the way.
void GSDeviceOGL::RenderImGuiDrawData(int width, int height, bool top_first)
{
	ImDrawData* const draw_data = PrepareImGuiDrawData();
	if (!draw_data || width <= 0 || height <= 0)
		return;

	// Window pixels (origin top left) to clip space; the window's first row is its bottom one.
	const float w = static_cast<float>(width);
	const float h = static_cast<float>(height);
	// In a window 720 rows high, y = 0 maps to 1 and y = 720 to -1. With top_first the signs are
	// reversed, so y = 0 maps to -1.
	const float y_scale = top_first ? (2.0f / h) : (-2.0f / h);
	const float y_offset = top_first ? -1.0f : 1.0f;
	const float projection[16] = {
		2.0f / w, 0.0f, 0.0f, 0.0f,
		0.0f, y_scale, 0.0f, 0.0f,
		0.0f, 0.0f, -1.0f, 0.0f,
		-1.0f, y_offset, 0.0f, 1.0f,
	};
	m_imgui.ps.Use();
	m_imgui.ps.SetUniformMatrix4fv(0, projection);

	BindVAO(m_imgui.vao);
	SetBlendEnabled(true);
	// Colour is mixed by the source alpha, while the alpha written is the source's own and the old
	// one is discarded.
	SetBlend(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
	SetColorMask(0xF);
	ApplyDepthStencilState(m_convert.dss);
	BindSampler0(m_convert.ln);

	static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == sizeof(uint16_t));
	// A drawn command cannot have a negative scissor width, so this start value makes the first
	// one set its rectangle.
	std::array<int32_t, 4> last_scissor = {-1, -1, -1, -1};
	for (int list = 0; list < draw_data->CmdListsCount; list++)
	{
		const ImDrawList* const cmd_list = draw_data->CmdLists[list];
		const uint32_t vertex_bytes = static_cast<uint32_t>(cmd_list->VtxBuffer.Size) * sizeof(ImDrawVert);
		const uint32_t index_bytes = static_cast<uint32_t>(cmd_list->IdxBuffer.Size) * sizeof(ImDrawIdx);

		// Mapping with the vertex size as alignment makes index_aligned a whole vertex number,
		// usable as the base vertex. If there is no space the loop ends, lists already drawn stay,
		// and the state below is still restored.
		const GLStreamBuffer::MapResult vmap = m_vertex_stream_buffer->Map(sizeof(ImDrawVert), vertex_bytes);
		if (!vmap.pointer)
		{
			Console::Warning("GL: Skipping ImGui draw because of no vertex buffer space");
			break;
		}
		std::memcpy(vmap.pointer, cmd_list->VtxBuffer.Data, vertex_bytes);
		m_vertex_stream_buffer->Unmap(vertex_bytes);
		const uint32_t base_vertex = vmap.index_aligned;

		const GLStreamBuffer::MapResult imap = m_index_stream_buffer->Map(sizeof(ImDrawIdx), index_bytes);
		if (!imap.pointer)
		{
			Console::Warning("GL: Skipping ImGui draw because of no index buffer space");
			break;
		}
		std::memcpy(imap.pointer, cmd_list->IdxBuffer.Data, index_bytes);
		m_index_stream_buffer->Unmap(index_bytes);
		m_index.start = imap.index_aligned;
		m_index.count = static_cast<uint32_t>(cmd_list->IdxBuffer.Size);

		for (const ImDrawCmd& cmd : cmd_list->CmdBuffer)
		{
			if (cmd.UserCallback || cmd.ElemCount == 0)
				continue;
			const ImVec4& clip = cmd.ClipRect;
			if (clip.z <= clip.x || clip.w <= clip.y)
				continue;
			const GLuint texture = static_cast<GLuint>(reinterpret_cast<uintptr_t>(cmd.TextureId));
			if (texture == 0)
				continue;

			const int32_t left = static_cast<int32_t>(clip.x);
			const int32_t top = static_cast<int32_t>(clip.y);
			const int32_t right = static_cast<int32_t>(clip.z);
			const int32_t bottom = static_cast<int32_t>(clip.w);
			// glScissor counts a window's rows from the bottom. With a height of 720, a clip from
			// row 100 to 300 starts at 420 and is 200 high; for a texture target it starts at 100.
			const std::array<int32_t, 4> scissor = {left, top_first ? top : (height - bottom), right - left, bottom - top};
			if (scissor != last_scissor)
			{
				last_scissor = scissor;
				glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
			}

			BindTextureUnit(0, texture);
			glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), GL_UNSIGNED_SHORT,
				reinterpret_cast<const void*>(static_cast<uintptr_t>(m_index.start + cmd.IdxOffset) * sizeof(ImDrawIdx)),
				static_cast<GLint>(base_vertex + cmd.VtxOffset));
		}
		g_perfmon.Put(GSPerfMon::DrawCalls, static_cast<double>(cmd_list->CmdBuffer.Size));
	}

	// The rest of the device draws with its own vertex array and the scissor its cache recorded.
	BindVAO(m_vao);
	// The loop called glScissor without updating the record, so GL is brought back in line with
	// it. The record holds edges and GL wants a size: {10, 20, 110, 220} becomes 100 by 200 at
	// (10, 20).
	const std::array<int32_t, 4>& sc = GLState::scissor;
	glScissor(sc[0], sc[1], sc[2] - sc[0], sc[3] - sc[1]);
}

void GSDeviceOGL::RenderImGuiToTarget(GSTexture* target)
{
	const GSRect area{0, 0, target->GetWidth(), target->GetHeight()};
	// A lazy clear still pending has to happen before the draw, so that ImGui lands on top of the
	// cleared contents.
	CommitClear(target, false);
	BindRenderTargets(target, nullptr, nullptr, &area);
	const std::array<uint32_t, 2> vp = {static_cast<uint32_t>(area.right), static_cast<uint32_t>(area.bottom)};
	if (GLState::viewport != vp)
	{
		GLState::viewport = vp;
		glViewport(0, 0, area.right, area.bottom);
	}
	RenderImGuiDrawData(area.right, area.bottom, true);
}

// Adds up finished pairs, then ends the running pair and queues it. BeginFrameQueries starts the
// next one.
void GSDeviceOGL::CollectPipelineStats()
{
	while (m_waiting_stats_queries > 0)
	{
		const std::array<GLuint, 2>& pair = m_stats_queries[m_read_stats_query];
		GLint available[2] = {};
		glGetQueryObjectiv(pair[0], GL_QUERY_RESULT_AVAILABLE, &available[0]);
		glGetQueryObjectiv(pair[1], GL_QUERY_RESULT_AVAILABLE, &available[1]);
		// A pair is read only when both of its results are ready, so the two totals cover the same
		// frames.
		if (!available[0] || !available[1])
			break;
		GLuint64 values[2] = {};
		glGetQueryObjectui64v(pair[0], GL_QUERY_RESULT, &values[0]);
		glGetQueryObjectui64v(pair[1], GL_QUERY_RESULT, &values[1]);
		m_accumulated_stats[0] += values[0];
		m_accumulated_stats[1] += values[1];
		m_read_stats_query = (m_read_stats_query + 1) % NUM_TIMESTAMP_QUERIES;
		m_waiting_stats_queries--;
	}
	if (m_stats_query_started)
	{
		glEndQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB);
		glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
		m_write_stats_query = (m_write_stats_query + 1) % NUM_TIMESTAMP_QUERIES;
		m_stats_query_started = false;
		m_waiting_stats_queries++;
	}
}

bool GSDeviceOGL::SetGPUTimingEnabled(bool enabled)
{
	if (m_gpu_timing_enabled == enabled)
		return true;
	// Switching on creates the ring and begins a query at once, in the middle of a frame;
	// switching off deletes the ring. The time accumulated so far is kept either way.
	m_gpu_timing_enabled = enabled;
	if (enabled)
	{
		glGenQueries(NUM_TIMESTAMP_QUERIES, m_timestamp_queries.data());
		if (!m_timestamp_query_started && m_waiting_timestamp_queries < NUM_TIMESTAMP_QUERIES)
		{
			glBeginQuery(GL_TIME_ELAPSED, m_timestamp_queries[m_write_timestamp_query]);
			m_timestamp_query_started = true;
			m_drop_next_timestamp_result = true;
		}
	}
	else
	{
		DestroyTimestampQueries();
	}
	return true;
}

void GSDeviceOGL::DestroyTimestampQueries()
{
	// The first name shows whether the ring exists: generated names are nonzero, and the reset
	// below puts zeros back.
	if (m_timestamp_queries[0] == 0)
		return;
	// Deleting the name of an active query does not end it, and a later glBeginQuery on the same
	// target would then fail.
	if (m_timestamp_query_started)
		glEndQuery(GL_TIME_ELAPSED);
	glDeleteQueries(NUM_TIMESTAMP_QUERIES, m_timestamp_queries.data());
	m_timestamp_queries.fill(0);
	m_read_timestamp_query = 0;
	m_write_timestamp_query = 0;
	m_waiting_timestamp_queries = 0;
	m_timestamp_query_started = false;
	m_drop_next_timestamp_result = false;
}

float GSDeviceOGL::GetAndResetAccumulatedGPUTime()
{
	const float value = m_accumulated_gpu_time;
	m_accumulated_gpu_time = 0.0f;
	return value;
}

bool GSDeviceOGL::SetPipelineStatsEnabled(bool enabled)
{
	if (m_pipeline_stats_enabled == enabled)
		return true;
	// Without support the flag stays false, so a request to enable returns false at the end while
	// a request to disable succeeds.
	m_pipeline_stats_enabled = enabled && m_pipeline_stats_supported;
	if (m_pipeline_stats_enabled)
	{
		for (std::array<GLuint, 2>& pair : m_stats_queries)
			glGenQueries(2, pair.data());
		if (!m_stats_query_started && m_waiting_stats_queries < NUM_TIMESTAMP_QUERIES)
		{
			glBeginQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB, m_stats_queries[m_write_stats_query][0]);
			glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, m_stats_queries[m_write_stats_query][1]);
			m_stats_query_started = true;
		}
	}
	else
	{
		DestroyPipelineStatsQueries();
	}
	return m_pipeline_stats_enabled == enabled;
}

void GSDeviceOGL::DestroyPipelineStatsQueries()
{
	if (m_stats_queries[0][0] == 0)
		return;
	if (m_stats_query_started)
	{
		glEndQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB);
		glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
	}
	for (std::array<GLuint, 2>& pair : m_stats_queries)
	{
		glDeleteQueries(2, pair.data());
		pair = {};
	}
	m_read_stats_query = 0;
	m_write_stats_query = 0;
	m_waiting_stats_queries = 0;
	m_stats_query_started = false;
}

GSDevice::PipelineStats GSDeviceOGL::GetAndResetPipelineStats()
{
	PipelineStats stats;
	stats.vertex_invocations = m_accumulated_stats[0];
	stats.fragment_invocations = m_accumulated_stats[1];
	m_accumulated_stats = {};
	return stats;
}
