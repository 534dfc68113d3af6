// Fixture of the draw-shaping tests of the hardware renderer: a renderer whose Draw takes the
// working registers as the draw entry does and then runs the test's step inside the flush, where
// the current draw's context, the vertex trace and the live (next-draw) registers are as a real
// draw sees them. Draws come from GIF packets.
#pragma once

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "tests/core/GS/GSStateTestRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

class GSHWShapeRenderer final : public GSRendererHW
{
public:
	explicit GSHWShapeRenderer(const KorvuConfig::GSOptions& options)
		: GSRendererHW(options)
	{
	}

	void Draw() override
	{
		draws++;
		const GSDrawingContext& ctx = *m_context;
		m_working_regs = WorkingRegs{ctx.TEX0, m_active_env->TEXA, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
		if (on_draw)
			on_draw();
	}

	void Send(const std::vector<GIFPackedReg>& qw)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(qw.data()), static_cast<uint32_t>(qw.size()));
	}

	std::vector<GSVertex> Vertices() const
	{
		return std::vector<GSVertex>(m_vertex_queue->buffer, m_vertex_queue->buffer + m_vertex_queue->tail);
	}
	std::vector<uint16_t> Indices() const
	{
		return std::vector<uint16_t>(m_index_buffer->buffer, m_index_buffer->buffer + m_index_buffer->tail);
	}

	using GSRendererHW::m_cs_running;
	using GSRendererHW::m_draw_second_flag;
	using GSRendererHW::m_draw_textured;
	using GSRendererHW::m_shuffle_channels;
	using GSRendererHW::m_shuffle_flag;
	using GSRendererHW::m_shuffle_kind;
	using GSRendererHW::m_split_clear_colour;
	using GSRendererHW::m_split_clear_frame;
	using GSRendererHW::m_split_clear_pages;
	using GSRendererHW::m_split_clear_zbuf;
	using GSRendererHW::m_split_shuffle_fbp;
	using GSRendererHW::m_split_shuffle_pages;
	using GSRendererHW::m_split_shuffle_rows;
	using GSRendererHW::m_split_shuffle_tbp;
	using GSRendererHW::m_split_shuffle_width;
	using GSRendererHW::m_texture_cache;
	using GSRendererHW::m_working_regs;

	std::function<void()> on_draw;
	int draws = 0;
};

class HWDrawShapeTest : public ::testing::Test
{
protected:
	void SetUp() override { Reopen(); }

	void Reopen()
	{
		gs.reset();
		gs = std::make_unique<GSHWShapeRenderer>(options);
		// PRIM's attributes come from PRIM itself.
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}});
	}

	void Send(const GIFPacketBuilder& b) { gs->Send(b.Data()); }

	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		Send(b);
	}

	// Runs `step` inside the flush of the draw queued so far.
	void FlushWith(std::function<void()> step, GSFlushReason reason = GSFlushReason::CONTEXTCHANGE)
	{
		gs->on_draw = std::move(step);
		const int before = gs->draws;
		gs->Flush(reason);
		gs->on_draw = nullptr;
		ASSERT_EQ(gs->draws, before + 1) << "no draw was flushed";
	}

	// UV sprites: pairs of corners (x, y, u, v in whole pixels and texels).
	struct Corner
	{
		uint32_t x, y, u, v;
	};
	void SendUVSprites(std::initializer_list<Corner> corners, uint32_t z = 0, uint64_t rgba = 0x80808080)
	{
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_RGBAQ, rgba | (0x3F800000ull << 32)}});
		Send(b);
		for (const Corner& c : corners)
			WriteRegs({{GIF_A_D_REG_UV, (c.u * 16) | (static_cast<uint64_t>(c.v * 16) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(c.x * 16, c.y * 16, z)}});
	}

	static constexpr uint64_t TEX0Value(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th)
	{
		return tbp | (static_cast<uint64_t>(tbw) << 14) | (static_cast<uint64_t>(psm) << 20) |
			   (static_cast<uint64_t>(tw) << 26) | (static_cast<uint64_t>(th) << 30);
	}
	static constexpr uint64_t FRAMEValue(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (static_cast<uint64_t>(fbw) << 16) | (static_cast<uint64_t>(psm) << 24) |
			   (static_cast<uint64_t>(fbmsk) << 32);
	}
	static constexpr uint64_t ZBUFValue(uint32_t zbp, uint32_t psm, bool zmsk)
	{
		return zbp | (static_cast<uint64_t>(psm) << 24) | (static_cast<uint64_t>(zmsk) << 32);
	}
	static constexpr uint64_t PRIMValue(uint32_t prim, bool tme, bool fst, bool abe = false)
	{
		return prim | (static_cast<uint64_t>(tme) << 4) | (static_cast<uint64_t>(abe) << 6) |
			   (static_cast<uint64_t>(fst) << 8);
	}

	KorvuConfig::GSOptions options;
	std::unique_ptr<GSHWShapeRenderer> gs;
};
