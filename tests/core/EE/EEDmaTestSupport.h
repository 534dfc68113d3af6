// The fixture of the DMA tests: the VM's memory with the EE memory map (EETestSupport.h), the EE
// library's hooks with the DMA services, a GS side that records every byte the GIF unit hands on,
// and helpers that build GS packets and DMA tags in EE memory and run the event test until the DMA
// slots are quiet.
#pragma once

#include "EETestSupport.h"
#include "core/EE/R5900EventTest.h"
#include "core/EE/dma/Dmac.h"
#include "core/EE/dma/EEFifos.h"
#include "core/EE/EEHooks.h"
#include "core/EE/memory/Hw.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/R5900Events.h"
#include "core/VIF/VifGifLink.h"
#include "tests/core/EE/EEInstalledHooks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace EEDmaTest
{
	using Bytes = std::vector<uint8_t>;

	inline Bytes g_gs_bytes; // everything handed to the GS thread, in order
	inline int g_gs_packets = 0;
	alignas(16) inline uint8_t g_priv_regs[8192];

	// A PATH3 packet: a PACKED GIFtag with EOP and one RGBAQ register, then `loops` data quadwords
	// numbered from `seed`.
	inline Bytes GsPacket(uint32_t loops, uint8_t seed)
	{
		Bytes b(16 * (loops + 1));
		const uint64_t lo = (loops & 0x7FFF) | (1ull << 15) | (1ull << 60);
		const uint64_t regs = 1; // RGBAQ
		std::memcpy(b.data(), &lo, 8);
		std::memcpy(b.data() + 8, &regs, 8);
		for (size_t i = 16; i < b.size(); i++)
			b[i] = static_cast<uint8_t>(seed + i);
		return b;
	}

	inline uint32_t TagWord0(uint32_t id, uint32_t qwc, bool irq = false)
	{
		return (qwc & 0xFFFF) | (id << 28) | (irq ? 0x80000000u : 0);
	}

	class DmaFixture : public EETest::EEMemoryFixture
	{
	protected:
		void SetUp() override
		{
			EEMemoryFixture::SetUp();
			m_hooks.emplace();
			m_saved_fifo_hooks = eeFifoHooks;
			std::memset(g_priv_regs, 0, sizeof(g_priv_regs));
			GifGSThreadHooks hooks;
			hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
				const uint8_t* p = gifUnit.gifPath[path].GetBuffer() + packet.offset;
				g_gs_bytes.insert(g_gs_bytes.end(), p, p + packet.size);
				g_gs_packets++;
			};
			hooks.priv_regs = g_priv_regs;
			GifSetGSThreadHooks(hooks);
			// VIF1 reaches the GIF unit as the VM manager wires it.
			vifSetGifLink(&vifGifUnitLink());
			hwResetRegisters();
			g_gs_bytes.clear();
			g_gs_packets = 0;
		}

		void TearDown() override
		{
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			m_hooks.reset();
			eeFifoHooks = m_saved_fifo_hooks;
			EEMemoryFixture::TearDown();
		}

		static uint8_t* Ram(uint32_t addr) { return &Block().Main[addr]; }
		static uint8_t* Spr(uint32_t offset) { return &Block().Scratch[offset]; }

		static void PutTag(uint8_t* at, uint32_t w0, uint32_t addr, uint32_t w2 = 0, uint32_t w3 = 0)
		{
			const uint32_t w[4] = {w0, addr, w2, w3};
			std::memcpy(at, w, sizeof(w));
		}

		static void Put(uint8_t* at, const Bytes& bytes) { std::memcpy(at, bytes.data(), bytes.size()); }

		// A 32-bit store through the register pages, as an EE store would make it.
		static void Store(uint32_t mem, uint32_t value) { vtlb_Write32(0xB0000000u | mem, value); }
		static uint32_t Load(uint32_t mem) { return vtlb_Read32(0xB0000000u | mem); }

		// Runs the event test at each next-event cycle until no DMA slot (0-11) is pending.
		static void RunDmaEvents(int limit = 10000)
		{
			for (int i = 0; i < limit && (cpuRegs.pendingEvents & 0xFFF); i++)
			{
				cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
				cpuRunEventTest();
			}
		}

		static uint32_t DStat() { return psHu32(HwReg::D_STAT); }

	private:
		std::optional<EEInstalledHooks> m_hooks;
		EEFifoHooks m_saved_fifo_hooks = {};
	};
} // namespace EEDmaTest
