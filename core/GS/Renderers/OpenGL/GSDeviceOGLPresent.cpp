// The OpenGL device's window and presentation: surface changes, the presented frame on the
// default framebuffer of the context's surface, and the rings of GPU timer and pipeline-statistics
// queries, which are polled and never waited for.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"

void GSDeviceOGL::DestroySurface()
{
	m_window_info = WindowInfo();
	if (m_gl_context && !m_gl_context->ChangeSurface(m_window_info))
		Console::Error("GL: Failed to switch to surfaceless");
}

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
	m_window_info.surface_scale = new_window_scale;
	if (!m_gl_context || !HasSurface())
		return;
	if (static_cast<int>(m_window_info.surface_width) == new_window_width &&
		static_cast<int>(m_window_info.surface_height) == new_window_height)
		return;
	m_gl_context->ResizeSurface(static_cast<unsigned>(std::max(new_window_width, 0)),
		static_cast<unsigned>(std::max(new_window_height, 0)));
	const float scale = m_window_info.surface_scale;
	m_window_info = m_gl_context->GetWindowInfo();
	m_window_info.surface_scale = scale;
}

GSDevice::PresentResult GSDeviceOGL::BeginPresent(bool frame_skip)
{
	if (frame_skip || !HasSurface())
		return PresentResult::FrameSkipped;

	if (m_pipeline_stats_enabled)
		CollectPipelineStats();

	if (GLState::draw_fbo != 0)
	{
		GLState::draw_fbo = 0;
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	}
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

void GSDeviceOGL::EndPresent()
{
	RenderImGui();

	if (m_gpu_timing_enabled)
	{
		while (m_waiting_timestamp_queries > 0)
		{
			const GLuint query = m_timestamp_queries[m_read_timestamp_query];
			GLint available = 0;
			glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
			if (!available)
				break;
			GLuint64 ns = 0;
			glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
			m_accumulated_gpu_time += static_cast<float>(static_cast<double>(ns) / 1000000.0);
			m_read_timestamp_query = (m_read_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
			m_waiting_timestamp_queries--;
		}
		if (m_timestamp_query_started)
		{
			glEndQuery(GL_TIME_ELAPSED);
			m_write_timestamp_query = (m_write_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
			m_timestamp_query_started = false;
			m_waiting_timestamp_queries++;
		}
	}

	m_gl_context->SwapBuffers();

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
	// The UI layer hands over no draw lists yet: there is nothing to draw over the frame.
}

void GSDeviceOGL::CollectPipelineStats()
{
	while (m_waiting_stats_queries > 0)
	{
		const std::array<GLuint, 2>& pair = m_stats_queries[m_read_stats_query];
		GLint available[2] = {};
		glGetQueryObjectiv(pair[0], GL_QUERY_RESULT_AVAILABLE, &available[0]);
		glGetQueryObjectiv(pair[1], GL_QUERY_RESULT_AVAILABLE, &available[1]);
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
	m_gpu_timing_enabled = enabled;
	if (enabled)
	{
		glGenQueries(NUM_TIMESTAMP_QUERIES, m_timestamp_queries.data());
		if (!m_timestamp_query_started && m_waiting_timestamp_queries < NUM_TIMESTAMP_QUERIES)
		{
			glBeginQuery(GL_TIME_ELAPSED, m_timestamp_queries[m_write_timestamp_query]);
			m_timestamp_query_started = true;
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
	if (m_timestamp_queries[0] == 0)
		return;
	if (m_timestamp_query_started)
		glEndQuery(GL_TIME_ELAPSED);
	glDeleteQueries(NUM_TIMESTAMP_QUERIES, m_timestamp_queries.data());
	m_timestamp_queries.fill(0);
	m_read_timestamp_query = 0;
	m_write_timestamp_query = 0;
	m_waiting_timestamp_queries = 0;
	m_timestamp_query_started = false;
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
