// Test helpers for image transfers, moves, save states and the draw analysis: a GS state that records
// its draws and the renderer notifications of transfers, and builders of the transfer registers and
// packets.
#pragma once

#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/GSState.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"

#include "GSReference.h"
#include "GSStateTestRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GSTransferTestState final : public GSState
{
public:
	struct RecordedDraw
	{
		GSFlushReason reason;
		uint32_t index_count;
		uint32_t checksum; // of local memory when the draw was handed over
	};

	struct Notice
	{
		GIFRegBITBLTBUF blit;
		GSRect rect;
	};

	explicit GSTransferTestState(const KorvuConfig::GSOptions& options)
		: GSState(options)
	{
	}

	void Draw() override
	{
		draws.push_back({m_flush_reason, m_index_buffer->tail, MemoryChecksum()});
		if (on_draw)
			on_draw();
	}

	bool IsCoverageAlphaSupported() override { return coverage_alpha; }

	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override
	{
		video_writes.push_back({BITBLTBUF, rect});
	}

	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override
	{
		local_reads.push_back({BITBLTBUF, rect});
	}

	void ReadbackTextureCache() override { readbacks++; }

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}

	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		Send(b);
	}

	uint32_t MemoryChecksum() const
	{
		const uint8_t* m = m_mem.GetStorage();
		uint32_t h = 2166136261u;
		for (size_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i += 64)
			h = (h ^ m[i] ^ (m[i + 17] << 8) ^ (m[i + 42] << 16)) * 16777619u;
		return h;
	}

	using GSState::InstallVertexHandlers;

	std::vector<RecordedDraw> draws;
	std::vector<Notice> video_writes;
	std::vector<Notice> local_reads;
	std::function<void()> on_draw;
	int readbacks = 0;
	bool coverage_alpha = false;
};

namespace GSTransferTest
{
	// Makes GSIsHardwareRenderer() true for its lifetime: the GS is opened on the null renderer
	// (the headless device, no GPU needed), whose type counts as hardware, and closed at the end.
	class HardwareRendererScope
	{
	public:
		HardwareRendererScope()
		{
			GSBackEndFactory::Install();
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			m_open = GSopen(m_options, GSRendererType::Null, &m_regs, GSVSyncMode::Disabled, false);
			EXPECT_TRUE(m_open && GSIsHardwareRenderer()) << "the GS did not open on the null renderer";
		}
		~HardwareRendererScope()
		{
			if (m_open)
				GSclose();
		}
		HardwareRendererScope(const HardwareRendererScope&) = delete;
		HardwareRendererScope& operator=(const HardwareRendererScope&) = delete;

	private:
		KorvuConfig::GSOptions m_options;
		GSPrivRegSet m_regs;
		bool m_open = false;
	};

	constexpr uint64_t Blit(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw, uint32_t dpsm)
	{
		return static_cast<uint64_t>(sbp & 0x3FFF) | static_cast<uint64_t>(sbw & 0x3F) << 16 |
			   static_cast<uint64_t>(spsm & 0x3F) << 24 | static_cast<uint64_t>(dbp & 0x3FFF) << 32 |
			   static_cast<uint64_t>(dbw & 0x3F) << 48 | static_cast<uint64_t>(dpsm & 0x3F) << 56;
	}

	constexpr uint64_t TrxPos(uint32_t ssax, uint32_t ssay, uint32_t dsax, uint32_t dsay, uint32_t diry = 0,
		uint32_t dirx = 0)
	{
		return static_cast<uint64_t>(ssax & 0x7FF) | static_cast<uint64_t>(ssay & 0x7FF) << 16 |
			   static_cast<uint64_t>(dsax & 0x7FF) << 32 | static_cast<uint64_t>(dsay & 0x7FF) << 48 |
			   static_cast<uint64_t>(diry & 1) << 59 | static_cast<uint64_t>(dirx & 1) << 60;
	}

	constexpr uint64_t TrxReg(uint32_t rrw, uint32_t rrh)
	{
		return static_cast<uint64_t>(rrw & 0xFFF) | static_cast<uint64_t>(rrh & 0xFFF) << 32;
	}

	// Deterministic bytes.
	inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
	{
		std::vector<uint8_t> v(size);
		uint32_t s = seed * 2654435761u + 12345u;
		for (uint8_t& b : v)
		{
			s = s * 1103515245u + 12345u;
			b = static_cast<uint8_t>(s >> 16);
		}
		return v;
	}

	// Sets up a host-to-local transfer of w x h pixels at (x, y) of (dbp, dbw, dpsm).
	inline void BeginUpload(GSTransferTestState& gs, uint32_t dbp, uint32_t dbw, uint32_t dpsm, uint32_t x, uint32_t y,
		uint32_t w, uint32_t h)
	{
		gs.WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, dbp, dbw, dpsm)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, x, y)},
			{GIF_A_D_REG_TRXREG, TrxReg(w, h)}, {GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
	}

	// IMAGE packets of `qw_per_packet` quadwords (the last may be shorter); `between` runs after each.
	inline void SendImage(GSTransferTestState& gs, const std::vector<uint8_t>& data, size_t qw_per_packet,
		const std::function<void()>& between = {})
	{
		const size_t total_qw = (data.size() + 15) / 16;
		for (size_t q = 0; q < total_qw; q += qw_per_packet)
		{
			const size_t n = std::min(qw_per_packet, total_qw - q);
			GIFPacketBuilder b;
			b.Tag(static_cast<uint32_t>(n), GIF_FLG_IMAGE, {});
			for (size_t k = 0; k < n; k++)
			{
				uint64_t lo = 0, hi = 0;
				const size_t at = (q + k) * 16;
				const size_t avail = std::min<size_t>(16, data.size() - at);
				uint8_t quad[16] = {};
				std::memcpy(quad, data.data() + at, avail);
				std::memcpy(&lo, quad, 8);
				std::memcpy(&hi, quad + 8, 8);
				b.Raw(lo, hi);
			}
			gs.Send(b);
			if (between)
				between();
		}
	}

	// The local memory as a copy.
	inline std::vector<uint8_t> Memory(const GSState& gs)
	{
		const uint8_t* m = gs.m_mem.GetStorage();
		return std::vector<uint8_t>(m, m + GSLocalMemory::MEMORY_SIZE);
	}

	// Index of the first differing byte, or -1.
	inline int64_t FirstDifference(const std::vector<uint8_t>& a, const GSState& gs)
	{
		const uint8_t* m = gs.m_mem.GetStorage();
		for (size_t i = 0; i < a.size(); i++)
		{
			if (a[i] != m[i])
				return static_cast<int64_t>(i);
		}
		return -1;
	}

	// A fresh state per test; the local memory exists once at a time.
	class Fixture : public ::testing::Test
	{
	protected:
		void SetUp() override { Reopen(); }

		void Reopen()
		{
			gs.reset();
			gs = std::make_unique<GSTransferTestState>(options);
		}

		KorvuConfig::GSOptions options;
		std::unique_ptr<GSTransferTestState> gs;
	};
} // namespace GSTransferTest
