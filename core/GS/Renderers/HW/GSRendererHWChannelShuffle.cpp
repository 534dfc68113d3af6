// The hardware renderer: the channel-shuffle chain. A channel shuffle is a run of small draws that
// each move one colour channel of one page of a target into another channel. The run's first draw
// is drawn once over every page it will reach and deferred; the draws that follow it page by page
// are absorbed, and the deferred draw is sent, cut to the pages they covered, when the run ends.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace
{
constexpr uint32_t NO_BLOCK = 0xFFFF;
}

bool GSRendererHW::UpdateChannelShuffleChain()
{
	if (!m_cs_running)
	{
		m_cs_frame_block = NO_BLOCK;
		m_cs_tex_block = NO_BLOCK;
		m_cs_limit_block = NO_BLOCK;
		ResetChannelShuffleDeferral();
		return true;
	}

	const GIFRegFRAME& FRAME = m_context->FRAME;
	uint32_t pages = m_cs_pages;
	if (pages == 0 || m_cs_partial)
		pages = std::max<uint32_t>(FRAME.FBW, 1);

	const bool shuffle = TestChannelShuffle();
	const uint32_t frame_block = FRAME.FBP * 32;
	const uint32_t tex_block = m_context->TEX0.TBP0;

	const bool follows = shuffle && FRAME.FBMSK == m_cs_fbmsk && m_cs_frame_block <= frame_block &&
						 frame_block < m_cs_limit_block;
	const bool loose = follows && m_cs_tex_block <= tex_block;
	const bool tight = follows && frame_block <= m_cs_frame_block + 32 * pages && m_cs_tex_block <= tex_block &&
					   tex_block <= m_cs_tex_block + 32 * pages;

	// After a depth-channel shuffle the run need only keep moving forward, and its position stays
	// where the first draw put it.
	const bool depth_shuffle = m_draw_config.ps.urban_chaos_hle || m_draw_config.ps.tales_of_abyss_hle;

	m_cs_running = !m_cs_partial && (depth_shuffle ? loose : tight);

	if (m_cs_running)
	{
		// When the next draw repeats these registers instead of moving one page on, the deferred draw
		// keeps its whole scissor.
		if (!NextDrawIsNextPage() && NextDrawSameButBases())
			m_cs_repeated = true;

		if (!depth_shuffle)
		{
			m_cs_frame_block = frame_block;
			m_cs_tex_block = tex_block;
		}
		s_cs_absorbed++;
		return false;
	}

	if (m_cs_pages != 0 && m_cs_deferred_rt)
		DrawDeferredChannelShuffle();

	if (!tight)
	{
		m_cs_frame_block = NO_BLOCK;
		m_cs_tex_block = NO_BLOCK;
		m_cs_limit_block = NO_BLOCK;
	}
	s_cs_absorbed = 0;

	ResetChannelShuffleDeferral();
	return true;
}

void GSRendererHW::ResetChannelShuffleDeferral()
{
	m_cs_deferred_rt = nullptr;
	m_cs_pages = 0;
	m_cs_partial = false;
	m_cs_source_valid = GSRect();
	m_cs_repeated = false;
}

GSRect GSRendererHW::GetDeferredChannelShuffleRect(const GSTextureCache::Target& rt) const
{
	const int32_t width_pages = std::max<int32_t>(rt.m_TEX0.TBW, 1);
	const int32_t row_width = width_pages * 64;
	const int32_t absorbed = static_cast<int32_t>(s_cs_absorbed);

	const int32_t rows = ((std::max(width_pages - 1, 1) + absorbed + 1) * 64) / row_width;
	const int32_t height = rows * 32;
	const int32_t width = std::min(row_width, (absorbed + 1) * 64);

	GSRect rect{0, 0, width, height};

	// Pages before the run's first draw: the run started further down the target.
	const int32_t skipped = (static_cast<int32_t>(m_cs_frame_block) - static_cast<int32_t>(rt.m_TEX0.TBP0) + 32) / 32 -
							absorbed - 1;
	if (skipped != 0)
	{
		rect.top = (skipped / static_cast<int32_t>(std::max<uint32_t>(m_cs_pages, 1))) * 32;
		rect.bottom = rect.top + height;
	}
	return rect;
}

void GSRendererHW::DrawDeferredChannelShuffle()
{
	GSTextureCache::Target* rt = m_cs_deferred_rt;
	const GSRect rect = GetDeferredChannelShuffleRect(*rt);

	if (!m_cs_repeated)
	{
		const float scale = m_draw_config.cb_ps.ScaleFactor[2];
		GSRect& scissor = m_draw_config.scissor;
		scissor.bottom = static_cast<int32_t>(static_cast<float>(scissor.top) + static_cast<float>(rect.Height()) * scale);
		scissor.right = static_cast<int32_t>(static_cast<float>(scissor.left) + static_cast<float>(rect.Width()) * scale);
	}

	rt->UpdateValidity(rect, true);
	// The deferred draw's arrays were copied aside; the copy may have moved since, when the vertex
	// buffers grew.
	m_draw_config.vertices = m_deferred_vertices;
	m_draw_config.indices = m_deferred_indices;
	g_render_device->RenderHW(m_draw_config);

	const KorvuConfig::GSOptions& options = GetOptions();
	const long long draw = static_cast<long long>(s_n - 1);
	const long long frame = static_cast<long long>(g_perfmon.GetFrame());
	if (options.DumpGSData && options.ShouldDump(static_cast<int>(draw), static_cast<int>(frame)) && options.SaveRT &&
		rt->m_texture)
	{
		SaveDrawDump(rt->m_texture, GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", draw, frame, m_cs_frame_block,
			static_cast<uint32_t>(rt->m_TEX0.TBP0), GSUtil::GetPSMName(m_working_regs.FRAME.PSM)));
	}

	m_texture_cache->InvalidateTemporarySource();
	RestoreContextOffsets(false);
}

bool GSRendererHW::UpdateChannelShuffleState(GSTextureCache::Target* src_target)
{
	m_cs_running = m_cs_running || TestChannelShuffle();
	return m_cs_running;
}
