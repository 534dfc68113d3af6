// The hardware renderer: what a channel-shuffle draw fetches from the target it reads. The draw
// reads one 8-bit channel of a 32-bit target through a PSMT8 view; which one follows from the
// texel it starts at within the block, or from the region the CLAMP register gives.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <cstdint>

void GSRendererHW::SelectChannelShuffleFetch(const GSTextureCache::Target* src_target)
{
	using Config = GSHWDrawConfig;
	GSHWDrawConfig& config = m_draw_config;
	GIFRegFRAME& FRAME = m_working_regs.FRAME;

	const GSTexture* tex = src_target->m_texture;
	const bool depth = tex && (tex->IsDepthStencil() || tex->GetFormat() == GSTexture::Format::DepthColor);
	if (depth && !src_target->m_32_bits_fmt)
	{
		// 16-bit depth read as colour: the shader rebuilds the value itself.
		if ((FRAME.FBMSK & 0x00FF0000u) != 0x00FF0000u)
			config.ps.urban_chaos_hle = 1;
		else
			config.ps.tales_of_abyss_hle = 1;
		return;
	}

	const GIFRegCLAMP& CLAMP = m_working_regs.CLAMP;
	const bool wms_repeat = CLAMP.WMS == CLAMP_REGION_REPEAT;
	const bool wmt_repeat = CLAMP.WMT == CLAMP_REGION_REPEAT;
	const GSVertex* vertices = m_vertex_queue->buffer;
	const uint16_t* indices = m_index_buffer->buffer;
	// Bit 1 of a vertex's whole-texel V.
	const auto v_bit = [](const GSVertex& v) { return ((v.V >> 4) & 2) != 0; };

	const auto green = [&]() {
		static constexpr uint8_t masks[7] = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
		const uint32_t top = FRAME.FBMSK >> 24;
		if ((FRAME.FBMSK & 0x00FFFFFFu) == 0x00FFFFFFu)
		{
			for (int i = 0; i < 7; i++)
			{
				if (top != masks[i])
					continue;
				// Green's high bits and blue's low bits make one byte.
				const int shift = i + 1;
				config.cb_ps.ChannelShuffle = {static_cast<int32_t>(top), shift, static_cast<int32_t>(top ^ 0xFFu),
					8 - shift};
				config.ps.channel = Config::PS_CHANNEL_GXBY;
				FRAME.FBMSK = 0x00FFFFFFu;
				return;
			}
		}
		config.ps.channel = Config::PS_CHANNEL_GREEN;
	};

	if (wms_repeat && (CLAMP.MAXU & 8))
	{
		const bool high = wmt_repeat ? (CLAMP.MAXV & 2) != 0 : v_bit(vertices[indices[0]]);
		config.ps.channel = high ? Config::PS_CHANNEL_ALPHA : Config::PS_CHANNEL_BLUE;
	}
	else if (wms_repeat && !(CLAMP.MINU & 8))
	{
		if ((wmt_repeat && (CLAMP.MAXV & 2)) || (m_prim->FST && v_bit(vertices[0])))
			green();
		else
			config.ps.channel = Config::PS_CHANNEL_RED;
	}
	else
	{
		const GSLocalMemory::PSMInfo& psm = GSLocalMemory::s_psmInfo[m_working_regs.TEX0.PSM];
		const int32_t u = static_cast<int32_t>(m_vt.m_min.t[0]);
		const int32_t v = static_cast<int32_t>(m_vt.m_min.t[1]);
		const int32_t a = (u % psm.blockSize[0]) & 8;
		const int32_t b = (v % psm.blockSize[1]) & 2;
		if (a == 0)
			config.ps.channel = b == 0 ? Config::PS_CHANNEL_RED : Config::PS_CHANNEL_GREEN;
		else
			config.ps.channel = b == 0 ? Config::PS_CHANNEL_BLUE : Config::PS_CHANNEL_ALPHA;
	}
}
