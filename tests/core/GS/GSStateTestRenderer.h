// Test helpers for the GS state machine: a renderer that records every flushed draw, and a builder
// of GIF packets.
#pragma once

#include "core/Config.h"
#include "core/GS/GSState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

// Records each draw the state hands over: class, PRIM, indices, the indexed vertices, the draw
// rectangle and the flush reason.
class GSRecordingRenderer final : public GSState
{
public:
	struct RecordedDraw
	{
		GSPrimClass prim_class;
		GIFRegPRIM prim;
		std::vector<uint16_t> indices;
		std::vector<GSVertex> vertices; // vertices[i] is the vertex of indices[i]
		GSRect draw_rect;
		GSFlushReason reason;
		int32_t slot;
	};

	struct LocalMemRead
	{
		GIFRegBITBLTBUF blit;
		GSRect rect;
		bool clut;
	};

	explicit GSRecordingRenderer(const KorvuConfig::GSOptions& options)
		: GSState(options)
	{
	}

	void Draw() override
	{
		RecordedDraw d;
		d.prim_class = m_vt.m_prim_class;
		d.prim = *m_prim;
		d.indices.assign(m_index_buffer->buffer, m_index_buffer->buffer + m_index_buffer->tail);
		for (uint16_t i : d.indices)
			d.vertices.push_back(m_vertex_queue->buffer[i]);
		d.draw_rect = m_draw_rect;
		d.reason = m_flush_reason;
		d.slot = m_current_slot;
		draws.push_back(std::move(d));
	}

	bool IsCoverageAlphaSupported() override { return coverage_alpha; }

	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override
	{
		local_mem_reads.push_back({BITBLTBUF, rect, clut});
	}

	void* AllocateBuffer(size_t size) override { return fail_allocations ? nullptr : GSState::AllocateBuffer(size); }

	// Feeds whole quadwords on the GS packet path.
	void Send(const std::vector<GIFPackedReg>& qw) { Transfer<3>(reinterpret_cast<const uint8_t*>(qw.data()), static_cast<uint32_t>(qw.size())); }

	using GSState::CheckDrawStateChange;
	using GSState::m_dump;
	using GSState::CheckQueuedDrawOverlap;
	using GSState::m_packed_handlers;
	using GSState::m_reg_handlers;
	using GSState::m_current_stqrgbaxyzf2_handler;
	using GSState::m_current_stqrgbaxyz2_handler;

	std::vector<RecordedDraw> draws;
	std::vector<LocalMemRead> local_mem_reads;
	bool fail_allocations = false;
	bool coverage_alpha = false; // what IsCoverageAlphaSupported() answers
};

// Builds a run of quadwords: GIF tags and their data.
class GIFPacketBuilder
{
public:
	// A GIF tag; `regs` lists the descriptors in order (at most 16; an empty list gives NREG 0 = 16
	// descriptors of 0).
	GIFPacketBuilder& Tag(uint32_t nloop, uint32_t flg, std::initializer_list<uint32_t> regs, bool pre = false,
		uint32_t prim = 0, bool eop = false)
	{
		GIFPackedReg q = {};
		uint64_t lo = (nloop & 0x7FFF) | (static_cast<uint64_t>(eop) << 15) | (static_cast<uint64_t>(pre) << 46) |
					  (static_cast<uint64_t>(prim & 0x7FF) << 47) | (static_cast<uint64_t>(flg & 3) << 58) |
					  (static_cast<uint64_t>(regs.size() & 0xF) << 60);
		uint64_t hi = 0;
		int n = 0;
		for (uint32_t r : regs)
			hi |= static_cast<uint64_t>(r & 0xF) << (4 * n++);
		q.U64[0] = lo;
		q.U64[1] = hi;
		m_qw.push_back(q);
		return *this;
	}

	GIFPacketBuilder& Raw(uint64_t lo, uint64_t hi)
	{
		GIFPackedReg q = {};
		q.U64[0] = lo;
		q.U64[1] = hi;
		m_qw.push_back(q);
		return *this;
	}

	// One A+D quadword.
	GIFPacketBuilder& AD(uint32_t addr, uint64_t value) { return Raw(value, addr); }

	// A PACKED A+D tag with the given (address, value) pairs.
	GIFPacketBuilder& ADList(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		Tag(static_cast<uint32_t>(writes.size()), GIF_FLG_PACKED, {GIF_REG_A_D});
		for (const auto& [addr, value] : writes)
			AD(addr, value);
		return *this;
	}

	// PACKED data quadwords.
	GIFPacketBuilder& PackedST(float s, float t, uint32_t q_bits)
	{
		uint32_t sb, tb;
		std::memcpy(&sb, &s, 4);
		std::memcpy(&tb, &t, 4);
		return Raw(sb | static_cast<uint64_t>(tb) << 32, q_bits);
	}
	GIFPacketBuilder& PackedRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return Raw(r | static_cast<uint64_t>(g) << 32, b | static_cast<uint64_t>(a) << 32);
	}
	GIFPacketBuilder& PackedXYZF2(uint32_t x, uint32_t y, uint32_t z, uint32_t f, bool adc = false)
	{
		return Raw(x | static_cast<uint64_t>(y) << 32,
			(static_cast<uint64_t>(z & 0xFFFFFF) << 4) | (static_cast<uint64_t>(f & 0xFF) << 36) |
				(static_cast<uint64_t>(adc) << 47));
	}
	GIFPacketBuilder& PackedXYZ2(uint32_t x, uint32_t y, uint32_t z, bool adc = false)
	{
		return Raw(x | static_cast<uint64_t>(y) << 32, z | (static_cast<uint64_t>(adc) << 47));
	}

	const std::vector<GIFPackedReg>& Data() const { return m_qw; }
	size_t Size() const { return m_qw.size(); }

private:
	std::vector<GIFPackedReg> m_qw;
};

// A+D values of the position registers.
constexpr uint64_t XYZ2Value(uint32_t x, uint32_t y, uint32_t z)
{
	return (x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 16) | (static_cast<uint64_t>(z) << 32);
}

constexpr uint64_t XYZF2Value(uint32_t x, uint32_t y, uint32_t z, uint32_t f)
{
	return (x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 16) | (static_cast<uint64_t>(z & 0xFFFFFF) << 32) |
		   (static_cast<uint64_t>(f & 0xFF) << 56);
}

// SCISSOR value of the inclusive pixel bounds.
constexpr uint64_t ScissorValue(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
	return x0 | (static_cast<uint64_t>(x1) << 16) | (static_cast<uint64_t>(y0) << 32) | (static_cast<uint64_t>(y1) << 48);
}

// A state with its own options; `Reopen()` builds it anew after the options changed.
class GSStateTest : public ::testing::Test
{
protected:
	void SetUp() override { Reopen(); }

	// The local memory exists once at a time.
	void Reopen()
	{
		gs.reset();
		gs = std::make_unique<GSRecordingRenderer>(options);
	}

	void Send(const GIFPacketBuilder& b) { gs->Send(b.Data()); }

	// Writes A+D registers in one PACKED tag.
	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		Send(b);
	}

	// A wide scissor and a 640-pixel frame in context 1, points.
	void SetUpPoints()
	{
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, 10ull << 16},
			{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	}

	KorvuConfig::GSOptions options;
	std::unique_ptr<GSRecordingRenderer> gs;
};
