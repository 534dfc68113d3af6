// VU1's XGKICK: where a transfer starts, how fast its quadwords reach GIF path 1, the hand-overs
// at the end of VU1 data memory, the flushes by a later XGKICK and by the end of the program, and
// what the end (or the abandonment) of a transfer releases.

#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestLogCapture.h"

#include "core/GIF/GifUnit.h"
#include "core/VU/VU1XGKick.h"
#include "core/VifRegisters.h"

#include <string>

using namespace VUTest;

namespace XGKickTest
{
	using Bytes = std::vector<uint8_t>;

	constexpr uint32_t BUSY = VU1XGKick::STAT_BUSY;

	// XGKICK VI[is]; `is` is the whole fs field (its bit 4 does not name a register).
	constexpr uint32_t LowerXGKICK(uint32_t is)
	{
		return LowerT3(0x1B, 0, 0, 0, is);
	}

	// A GIF tag: IMAGE (FLG 2) with `nloop` quadwords of data, or the end tag.
	Bytes ImageTag(uint32_t nloop, bool eop)
	{
		const uint64_t lo = (nloop & 0x7FFFull) | (eop ? 1ull << 15 : 0) | (2ull << 58);
		Bytes b(16, 0);
		std::memcpy(b.data(), &lo, 8);
		return b;
	}

	// Writes a packet of image tags into VU1 data memory at `at` (wrapping at the end): one tag per
	// entry of `data_quadwords`, the last with EOP, the data numbered from `seed`. Returns the bytes
	// as they lie in order.
	Bytes PlacePacket(uint32_t at, std::initializer_list<uint32_t> data_quadwords, uint8_t seed)
	{
		Bytes packet;
		size_t left = data_quadwords.size();
		for (const uint32_t n : data_quadwords)
		{
			const Bytes tag = ImageTag(n, --left == 0);
			packet.insert(packet.end(), tag.begin(), tag.end());
			for (uint32_t i = 0; i < n * 16; i++)
				packet.push_back(static_cast<uint8_t>(seed + packet.size()));
		}
		for (size_t i = 0; i < packet.size(); i++)
			VU1.dataMem[(at + i) & 0x3FFF] = packet[i];
		return packet;
	}

	std::vector<Bytes> s_gs_packets;

	class VU1XGKickTest : public VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			cpuReset();
			vu1Provider = &vu1Interp;
			GifGSThreadHooks hooks;
			hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
				if (path != 0)
					return;
				const uint8_t* p = gifUnit.gifPath[0].GetBuffer() + packet.offset;
				s_gs_packets.emplace_back(p, p + packet.size);
			};
			GifSetGSThreadHooks(hooks);
			gifUnit.Reset();
			s_gs_packets.clear();
		}

		void TearDown() override
		{
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			vu1Provider = nullptr;
			s_gs_packets.clear();
		}

		// Bytes handed to PATH1 so far, in order.
		static Bytes Path1Bytes()
		{
			const GifPath& path = gifUnit.gifPath[0];
			return Bytes(path.GetBuffer(), path.GetBuffer() + path.curSize);
		}

		// What the GS was handed from PATH1 (the unit hands a packet on in parts as its tags end).
		static Bytes GSBytes()
		{
			Bytes all;
			for (const Bytes& b : s_gs_packets)
				all.insert(all.end(), b.begin(), b.end());
			return all;
		}

		// Runs VU1 one pair.
		static void StepVU1()
		{
			VU1.VI[REG_TPC].UL <<= 3;
			vu1Interp.Step();
			VU1.VI[REG_TPC].UL >>= 3;
		}
	};

	TEST_F(VU1XGKickTest, StartTakesTheLowTenBitsOfTheRegister)
	{
		struct Case
		{
			uint32_t fs;
			uint32_t value;
			uint32_t address;
		};
		const Case cases[] = {{1, 0x3FF, 0x3FF0}, {1, 0x400, 0}, {1, 0x123, 0x1230}, {0x12, 0x8421, 0x0210}, {0, 0x3FF, 0}};
		for (const Case& c : cases)
		{
			SetUp();
			Load(1, {{LowerXGKICK(c.fs), UPPER_NOP}, NOPS});
			VU1.VI[c.fs & 0xF].UL = (c.fs & 0xF) ? c.value : 0;
			Start(1, 0);
			VU1.cycle = 500;
			StepVU1();
			const std::string name = "fs " + std::to_string(c.fs) + " value " + std::to_string(c.value);
			EXPECT_EQ(VU1.xgkickAddr, c.address) << name;
			EXPECT_EQ(VU1.xgkickDiff, 0x4000 - c.address) << name;
			EXPECT_EQ(VU1.xgkickEnable, 1u) << name;
			EXPECT_EQ(VU1.xgkickSizeRemaining, 0u) << name;
			EXPECT_EQ(VU1.xgkickCycleCount, 1u) << name;
			EXPECT_EQ(VU1.xgkickLastCycle, 501u) << name;
			EXPECT_EQ(VpuStat() & BUSY, BUSY) << name;
			// Nothing moves at the XGKICK itself.
			EXPECT_EQ(gifUnit.gifPath[0].curSize, 0u) << name;
		}

		// On VU0 the slot does nothing.
		SetUp();
		Load(0, {{LowerXGKICK(1), UPPER_NOP}, NOPS});
		VU0.VI[1].UL = 0x20;
		Start(0, 0);
		const VURegisters vu1_before = VU1;
		const uint32_t stat_before = VpuStat();
		vu0Interp.Step();
		EXPECT_EQ(std::memcmp(&VU1, &vu1_before, sizeof(VURegisters)), 0);
		EXPECT_EQ(VpuStat(), stat_before);
		EXPECT_EQ(VU0.xgkickEnable, 0u);
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 0u);
	}

	// One quadword per two cycles, the first in the second step after the XGKICK; each tag is
	// measured when the one before it is sent; the GS gets the packet whole.
	TEST_F(VU1XGKickTest, PacketLeavesAtTwoCyclesPerQuadword)
	{
		const Bytes packet = PlacePacket(0x100, {1, 1}, 7); // four quadwords in two tags
		std::vector<Pair> program(12, NOPS);
		program[0] = {LowerXGKICK(1), UPPER_NOP};
		Load(1, program);
		VU1.VI[1].UL = 0x10;
		Start(1, 0);

		// Bytes handed to PATH1 after each step.
		const uint32_t expected[] = {0, 0, 16, 16, 32, 32, 48, 48, 64, 64};
		for (uint32_t step = 0; step < std::size(expected); step++)
		{
			StepVU1();
			EXPECT_EQ(gifUnit.gifPath[0].curSize, expected[step]) << "after step " << step + 1;
			EXPECT_EQ((VpuStat() & BUSY) != 0, step < 8) << "after step " << step + 1;
		}
		EXPECT_EQ(VU1.cycle, 10u);
		EXPECT_EQ(VU1.xgkickEnable, 0u);
		EXPECT_EQ(VU1.xgkickAddr, 0x140u);
		EXPECT_EQ(Path1Bytes(), packet);
		EXPECT_EQ(GSBytes(), packet);
	}

	// The credit: what is paid for leaves, the rest waits; a credit of one moves and measures
	// nothing.
	TEST_F(VU1XGKickTest, CreditPaysForWholeQuadwordsOnly)
	{
		PlacePacket(0x200, {3}, 1);
		VU1.xgkickEnable = 1;
		VU1.xgkickAddr = 0x200;
		VU1.xgkickSizeRemaining = 64;
		VU1.xgkickEndPacket = 1;
		VU1.xgkickCycleCount = 0;
		VU1.xgkickLastCycle = 100;
		VpuStat() |= BUSY;

		vu1XGKickTransfer(5, false);
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 32u);
		EXPECT_EQ(VU1.xgkickCycleCount, 1u);
		EXPECT_EQ(VU1.xgkickSizeRemaining, 32u);
		EXPECT_EQ(VU1.xgkickLastCycle, 105u);
		vu1XGKickTransfer(0, false);
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 32u);
		vu1XGKickTransfer(3, false);
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 64u);
		EXPECT_EQ(VU1.xgkickEnable, 0u);
		EXPECT_EQ(VpuStat() & BUSY, 0u);

		// Between pieces with a credit of one: no measurement (this tag would be refused loudly).
		SetUp();
		const Bytes huge = ImageTag(0x7FFF, true);
		std::memcpy(VU1.dataMem + 0x300, huge.data(), huge.size());
		VU1.xgkickEnable = 1;
		VU1.xgkickAddr = 0x300;
		VU1.xgkickCycleCount = 0;
		TestLogCapture log(Console::LogLevel::Verbose);
		vu1XGKickTransfer(1, false);
		EXPECT_EQ(VU1.xgkickEnable, 1u);
		EXPECT_EQ(VU1.xgkickCycleCount, 1u);
		EXPECT_FALSE(log.Contains("Gif Unit"));
	}

	// A packet that runs past the end of VU1 data memory leaves in two hand-overs, the second from
	// offset 0; the program end sends it without charging VU1.
	TEST_F(VU1XGKickTest, PacketCrossingTheEndOfMemoryLeavesInTwoPieces)
	{
		const Bytes packet = PlacePacket(0x3FF0, {2}, 40);
		Load(1, {{LowerXGKICK(3), UPPER_NOP | EBIT}, NOPS, NOPS});
		VU1.VI[3].UL = 0x3FF;
		Start(1, 0);
		VU1.cycle = 1000;
		vu1Interp.Execute(100);
		EXPECT_FALSE(Running(1));
		EXPECT_EQ(VU1.cycle, 1002u) << "the end's flush charges nothing";
		EXPECT_EQ(VU1.xgkickAddr, 0x20u);
		EXPECT_EQ(VU1.xgkickEnable, 0u);
		// 16 bytes from 0x3FF0, then 32 from 0: the bytes as they lie in memory, wrapped.
		EXPECT_EQ(Path1Bytes(), packet);
		EXPECT_EQ(GSBytes(), packet);
	}

	// A second XGKICK sends what is left of the first packet at once, charging VU1 two cycles per
	// quadword while it runs.
	TEST_F(VU1XGKickTest, SecondXGKickFlushesTheFirstAndChargesVU1)
	{
		const Bytes first = PlacePacket(0x100, {9}, 3); // ten quadwords
		const Bytes second = PlacePacket(0x300, {0}, 9);
		Load(1, {{LowerXGKICK(1), UPPER_NOP}, {LowerXGKICK(2), UPPER_NOP}, END, NOPS});
		VU1.VI[1].UL = 0x10;
		VU1.VI[2].UL = 0x30;
		Start(1, 0);
		StepVU1();
		StepVU1();
		EXPECT_EQ(VU1.cycle, 2u + 20u);
		EXPECT_EQ(Path1Bytes(), first);
		EXPECT_EQ(VU1.xgkickAddr, 0x300u);
		EXPECT_EQ(VU1.xgkickEnable, 1u);
		EXPECT_EQ(VpuStat() & BUSY, BUSY);

		// The end sends the second packet.
		vu1Interp.Execute(100);
		EXPECT_FALSE(Running(1));
		Bytes both = first;
		both.insert(both.end(), second.begin(), second.end());
		EXPECT_EQ(Path1Bytes(), both);
		EXPECT_EQ(GSBytes(), both);
		EXPECT_EQ(VpuStat() & BUSY, 0u);
	}

	// The end of a transfer, sent whole or abandoned because the packet does not fit VU1 memory,
	// clears the busy bit and lets a VIF1 that waits for the GIF go 8 cycles later.
	TEST_F(VU1XGKickTest, EndOfTransferReleasesVif1)
	{
		struct Case
		{
			const char* what;
			bool too_large;
			bool vif1_waits;
		};
		const Case cases[] = {
			{"sent, VIF1 waiting", false, true},
			{"sent, VIF1 not waiting", false, false},
			{"abandoned, VIF1 waiting", true, true},
			{"abandoned, VIF1 not waiting", true, false},
		};
		for (const Case& c : cases)
		{
			SetUp();
			if (c.too_large)
			{
				const Bytes tag = ImageTag(0x400, true);
				std::memcpy(VU1.dataMem + 0x40, tag.data(), tag.size());
			}
			else
			{
				PlacePacket(0x40, {1}, 5);
			}
			Load(1, {{LowerXGKICK(1), UPPER_NOP | EBIT}, NOPS});
			VU1.VI[1].UL = 4;
			Start(1, 0);
			vifStat(1) = c.vif1_waits ? VifReg::STAT_VGW : 0;
			cpuRegs.cycle = 300;
			TestLogCapture log(Console::LogLevel::Verbose);
			vu1Interp.Execute(100);

			EXPECT_EQ(VU1.xgkickEnable, 0u) << c.what;
			EXPECT_EQ(VpuStat() & BUSY, 0u) << c.what;
			EXPECT_EQ(vifStat(1) & VifReg::STAT_VGW, 0u) << c.what;
			const bool scheduled = (m_bus.pending & (1u << DMAC_VIF1)) != 0;
			EXPECT_EQ(scheduled, c.vif1_waits) << c.what;
			if (scheduled)
			{
				EXPECT_EQ(m_bus.delay[DMAC_VIF1], 8) << c.what;
				EXPECT_EQ(m_bus.start[DMAC_VIF1], 300u) << c.what;
			}
			EXPECT_EQ(log.Contains("Gif Unit - GS packet size exceeded VU memory size!"), c.too_large) << c.what;
			EXPECT_EQ(gifUnit.gifPath[0].curSize, c.too_large ? 0u : 32u) << c.what;
		}
	}

	// With "vu1Instant" the end of a program levels the transfer's cycle with the EE.
	TEST_F(VU1XGKickTest, InstantProgramEndLevelsTheTransferClock)
	{
		EmuConfig.Speedhacks.vu1Instant = true;
		PlacePacket(0, {0}, 0);
		Load(1, {{LowerXGKICK(0), UPPER_NOP | EBIT}, NOPS});
		Start(1, 0);
		cpuRegs.cycle = 4242;
		vu1Interp.Execute(100);
		EXPECT_EQ(VU1.xgkickLastCycle, 4242u);
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 16u);
	}
} // namespace XGKickTest
