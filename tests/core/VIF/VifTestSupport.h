// Shared pieces of the VIF tests: VIFcode builders and a fixture with both VUs' memories, clean
// VIF records and registers, the GIF link's defaults and a GIF unit whose finished packets are
// recorded instead of reaching a GS thread.
#pragma once

#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"
#include "core/VIF/VifUnpack.h"

#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"
#include "tests/core/VU/VUTestSupport.h"
#include "tests/support/VifGifSeams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace VifTest
{
	constexpr uint32_t Code(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0, bool ibit = false)
	{
		return (ibit ? 0x80000000u : 0) | (cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF);
	}

	// UNPACK with format (vn * 4 + vl), mask flag, USN, FLG, NUM and ADDR.
	constexpr uint32_t Unpack(uint32_t format, bool m, bool usn, uint32_t num, uint32_t addr, bool flg = false)
	{
		return ((0x60u | (m ? 0x10u : 0) | format) << 24) | ((num & 0xFF) << 16) | (flg ? 1u << 15 : 0) |
			   (usn ? 1u << 14 : 0) | (addr & 0x3FF);
	}

	namespace Cmd
	{
		constexpr uint32_t NOP = 0x00, STCYCL = 0x01, OFFSET = 0x02, BASE = 0x03, ITOP = 0x04, STMOD = 0x05,
						   MSKPATH3 = 0x06, MARK = 0x07, FLUSHE = 0x10, FLUSH = 0x11, FLUSHA = 0x13, MSCAL = 0x14,
						   MSCALF = 0x15, MSCNT = 0x17, STMASK = 0x20, STROW = 0x30, STCOL = 0x31, MPG = 0x4A,
						   DIRECT = 0x50, DIRECTHL = 0x51;
	}

	// A finished GIF packet as the GIF unit handed it to the GS thread.
	struct SentGifPacket
	{
		uint32_t path;
		std::vector<uint8_t> bytes;
	};
	inline std::vector<SentGifPacket> s_sent_gif_packets;

	using VUTest::VpuStat;

	class VifFixture : public VUTest::VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			std::memset(VU0.dataMem, 0, VUMemorySize::VU0Data);
			std::memset(VU1.dataMem, 0, VUMemorySize::VU1Data);
			vif0Reset();
			vif1Reset();
			vif0Cycles = 0;
			vif1Cycles = 0;
			TestVifGif::overrides = {};
			GifGSThreadHooks hooks;
			hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
				const uint8_t* p = gifUnit.gifPath[path].GetBuffer() + packet.offset;
				s_sent_gif_packets.push_back({path, std::vector<uint8_t>(p, p + packet.size)});
			};
			GifSetGSThreadHooks(hooks);
			gifUnit.Reset();
			s_sent_gif_packets.clear();
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
		}

		void TearDown() override
		{
			TestVifGif::overrides = {};
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			s_sent_gif_packets.clear();
		}

		static bool Transfer(uint32_t vif, const std::vector<uint32_t>& words, bool tte = true)
		{
			return vif ? vif1Transfer(words.data(), static_cast<uint32_t>(words.size()), tte) :
						 vif0Transfer(words.data(), static_cast<uint32_t>(words.size()), tte);
		}

		static void SetDmaRunning(uint32_t vif, bool running)
		{
			uint32_t& chcr = vifDmaReg(vif, 0);
			chcr = running ? (chcr | VifDma::CHCR_STR) : (chcr & ~VifDma::CHCR_STR);
		}

	private:
		TestVifGif::Installation m_gif;
	};
} // namespace VifTest
