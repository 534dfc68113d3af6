// A VM booted from a ROM of our own runs DMA work that a broken or hostile program asks for: chains
// that never end or move nothing, a GIF transfer into a masked PATH3, VU1 kicking into a paused GIF,
// and scratchpad transfers at the edges of the memories they name. Each must leave the machine
// running (emulated time goes on, frames end) and every host byte outside the guest's memories as it
// was.

#include "RomBootTestSupport.h"

#include "core/EE/dma/Dmac.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"

#include <cstring>

namespace
{
	using Bytes = std::vector<uint8_t>;

	// The script the reset code plays, in RAM: a start flag, the number of entries, then pairs of
	// (address, value). An entry with address 0 waits `value` loop turns; any other stores the 32-bit
	// value at the address (the EE's uncached segment, registers included). After the script the code
	// counts up a word in RAM for ever, which shows the guest still runs.
	constexpr uint32_t SCRIPT_RAM = 0x100000;
	constexpr uint32_t COUNTER_RAM = 0x1000;

	std::string PlayerSource()
	{
		return " mfc0 $k0, $15\n"
			   " nop\n"
			   " sltiu $k1, $k0, 0x20\n"
			   " bne $k1, $0, iop_idle\n"
			   " nop\n"
			   " lui $a0, 0xa010\n"
			   "start:\n"
			   " lw $t0, 0($a0)\n"
			   " beq $t0, $0, start\n"
			   " nop\n"
			   " lw $t1, 4($a0)\n"
			   " addiu $t2, $a0, 8\n"
			   "next:\n"
			   " beq $t1, $0, count\n"
			   " nop\n"
			   " lw $t3, 0($t2)\n"
			   " lw $t4, 4($t2)\n"
			   " addiu $t2, $t2, 8\n"
			   " bne $t3, $0, store\n"
			   " addiu $t1, $t1, -1\n"
			   "pause:\n"
			   " bne $t4, $0, pause\n"
			   " addiu $t4, $t4, -1\n"
			   " b next\n"
			   " nop\n"
			   "store:\n"
			   " sw $t4, 0($t3)\n"
			   " b next\n"
			   " nop\n"
			   "count:\n"
			   " lui $a1, 0xa000\n"
			   " li $t5, 0\n"
			   "counting:\n"
			   " addiu $t5, $t5, 1\n"
			   " sw $t5, " +
			   std::to_string(COUNTER_RAM) +
			   "($a1)\n"
			   " b counting\n"
			   " nop\n"
			   "iop_idle:\n"
			   " b iop_idle\n"
			   " nop\n";
	}

	// Register addresses as the EE's uncached segment reaches them.
	constexpr uint32_t Reg(uint32_t physical)
	{
		return 0xA0000000u | physical;
	}

	constexpr uint32_t D_CTRL = Reg(0x1000E000);
	constexpr uint32_t GIF_CTRL = Reg(0x10003000), GIF_MODE = Reg(0x10003010);
	constexpr uint32_t IPU_CMD = Reg(0x10002000);
	constexpr uint32_t VIF0_BASE = Reg(0x10008000), VIF1_BASE = Reg(0x10009000), GIF_BASE = Reg(0x1000A000);
	constexpr uint32_t IPU1_BASE = Reg(0x1000B400), SIF1_BASE = Reg(0x1000C400);
	constexpr uint32_t SPR0_BASE = Reg(0x1000D000), SPR1_BASE = Reg(0x1000D400);
	constexpr uint32_t CHCR = 0x00, MADR = 0x10, QWC = 0x20, TADR = 0x30, SADR = 0x80;
	// CHCR values: direction from memory, chain or normal mode, started.
	constexpr uint32_t NORMAL_FROM_MEMORY = 0x101, CHAIN_FROM_MEMORY = 0x105, NORMAL_TO_MEMORY = 0x100,
					   CHAIN_TO_MEMORY = 0x104;
	constexpr uint32_t WAIT = 0;

	using Script = std::vector<std::pair<uint32_t, uint32_t>>;

	// A DMA tag quadword.
	void PutTag(uint8_t* at, uint32_t id, uint32_t qwc, uint32_t addr)
	{
		const uint32_t w[4] = {qwc | (id << 28), addr, 0, 0};
		std::memcpy(at, w, sizeof(w));
	}

	// Bytes 0..n-1 of a pattern that differs at every position and from one use to the next.
	Bytes Pattern(size_t n, uint8_t seed)
	{
		Bytes b(n);
		for (size_t i = 0; i < n; i++)
			b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
		return b;
	}

	class GuestDmaRomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		EEMemoryBlock& Mem() { return *SysMemory::GetEEMemoryBlock(); }

		// Boots the player and runs its first frame, in which the player waits for its script; the
		// test then fills memory and starts the script with Play.
		void Boot()
		{
			BootRom(RomBootTestSupport::AssembleResetCode(PlayerSource()));
			if (HasFatalFailure())
				return;
			VMManager::FrameAdvance(1);
			VMManager::Execute();
		}

		void Play(const Script& script)
		{
			uint32_t* words = reinterpret_cast<uint32_t*>(Mem().Main + SCRIPT_RAM);
			words[1] = static_cast<uint32_t>(script.size());
			for (size_t i = 0; i < script.size(); i++)
			{
				words[2 + 2 * i] = script[i].first;
				words[3 + 2 * i] = script[i].second;
			}
			words[0] = 1;
		}

		uint32_t Counter()
		{
			uint32_t c;
			std::memcpy(&c, Mem().Main + COUNTER_RAM, sizeof(c));
			return c;
		}

		// Runs `frames` frames; each must end with emulated time gone on by most of a frame, and
		// (unless the script is still playing) the guest must have run its code after the script.
		void RunFrames(int frames, bool script_done = true)
		{
			for (int i = 0; i < frames; i++)
			{
				const uint64_t before = cpuRegs.cycle;
				VMManager::FrameAdvance(1);
				VMManager::Execute();
				// A frame is about 4.9 million EE cycles.
				ASSERT_GT(cpuRegs.cycle - before, 1000000u) << "frame " << i;
			}
			if (script_done)
				EXPECT_GT(Counter(), 0u) << "the guest did not get past its script";
		}

		uint32_t ChannelChcr(uint32_t base) { return psHu32(base & 0x1FFFFFFF); }

		// Snapshots of the host memory the guest must not reach by DMA.
		struct Snapshot
		{
			Bytes rom, vu, scratch, past_ram;
		};

		Snapshot Take()
		{
			const uint8_t* past_ram = Mem().Main + SysMemory::GetEERAMSize();
			return {Bytes(Mem().ROM, Mem().ROM + sizeof(Mem().ROM)), Bytes(VUmem, VUmem + HostMemoryMap::VUmemSize),
				Bytes(Mem().Scratch, Mem().Scratch + sizeof(Mem().Scratch)), Bytes(past_ram, past_ram + 0x10000)};
		}
	};

	// Chains that never end, or whose steps move nothing, and steps that keep failing: the machine
	// goes on, the guest keeps running, the channel is still busy with its endless work.
	TEST_F(GuestDmaRomBootTest, EndlessAndEmptyChainsLetEmulatedTimeGoOn)
	{
		struct Case
		{
			const char* name;
			uint32_t base;
			uint32_t chcr;
			uint32_t qwc; // the self-pointing next tag's QWC
		};
		const Case cases[] = {
			{"SPR1", SPR1_BASE, CHAIN_TO_MEMORY, 0},
			{"SPR1", SPR1_BASE, CHAIN_TO_MEMORY, 1},
			{"SPR1", SPR1_BASE, CHAIN_TO_MEMORY, 8},
			{"GIF", GIF_BASE, CHAIN_FROM_MEMORY, 0},
			{"GIF", GIF_BASE, CHAIN_FROM_MEMORY, 1},
			{"GIF", GIF_BASE, CHAIN_FROM_MEMORY, 8},
			{"VIF0", VIF0_BASE, CHAIN_FROM_MEMORY, 0},
			{"VIF0", VIF0_BASE, CHAIN_FROM_MEMORY, 1},
			{"VIF0", VIF0_BASE, CHAIN_FROM_MEMORY, 8},
			{"VIF1", VIF1_BASE, CHAIN_FROM_MEMORY, 0},
			{"VIF1", VIF1_BASE, CHAIN_FROM_MEMORY, 1},
			{"VIF1", VIF1_BASE, CHAIN_FROM_MEMORY, 8},
			{"SIF1", SIF1_BASE, CHAIN_FROM_MEMORY, 0},
			{"SIF1", SIF1_BASE, CHAIN_FROM_MEMORY, 1},
			{"SIF1", SIF1_BASE, CHAIN_FROM_MEMORY, 8},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.name) + " next tag to itself, QWC " + std::to_string(c.qwc));
			Boot();
			if (HasFatalFailure())
				return;
			constexpr uint32_t TAG = 0x2000;
			PutTag(Mem().Main + TAG, 2 /* next */, c.qwc, TAG);
			const Snapshot before = Take();
			Play({{D_CTRL, 1}, {c.base + QWC, 0}, {c.base + TADR, TAG}, {c.base + CHCR, c.chcr}});
			RunFrames(2);
			EXPECT_TRUE(ChannelChcr(c.base) & 0x100) << "the endless chain ended";
			EXPECT_TRUE(before.rom == Take().rom);
			VMManager::Shutdown(false);
			MTGS::CloseGS();
		}
	}

	// With the DMA busy fix, a write to a running channel's registers first runs the channel on; an
	// endless chain is run for a bounded time, then left running with one line in the log.
	TEST_F(GuestDmaRomBootTest, BusyFixLeavesAnEndlessChainRunning)
	{
		struct Case
		{
			const char* name;
			uint32_t base;
		};
		const Case cases[] = {{"GIF", GIF_BASE}, {"VIF0", VIF0_BASE}, {"VIF1", VIF1_BASE}, {"SPR1", SPR1_BASE}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ClearLog();
			Base().SetBoolValue("DovOvad/Gamefixes", "DMABusyHack", true);
			Boot();
			if (HasFatalFailure())
				return;
			ASSERT_TRUE(EmuConfig.Gamefixes.DMABusyHack);
			constexpr uint32_t TAG = 0x2000;
			PutTag(Mem().Main + TAG, 2 /* next */, 0, TAG);
			const uint32_t chcr = c.base == SPR1_BASE ? CHAIN_TO_MEMORY : CHAIN_FROM_MEMORY;
			const Snapshot before = Take();
			Play({{D_CTRL, 1}, {c.base + QWC, 0}, {c.base + TADR, TAG}, {c.base + CHCR, chcr}, {WAIT, 100},
				{c.base + MADR, 0x3000}});
			RunFrames(2);
			EXPECT_TRUE(ChannelChcr(c.base) & 0x100) << "the endless chain ended";
			EXPECT_EQ(LogCount("of the DMA busy fix; left running"), 1u);
			EXPECT_TRUE(before.rom == Take().rom);
			VMManager::Shutdown(false);
			MTGS::CloseGS();
		}
	}

	TEST_F(GuestDmaRomBootTest, ScratchpadChainOverZeroesAndUnmappedAddressesLetEmulatedTimeGoOn)
	{
		// SPR0 in chain mode over a zeroed scratchpad: every tag is a cnts tag of no data.
		Boot();
		ASSERT_FALSE(HasFatalFailure());
		Play({{D_CTRL, 1}, {SPR0_BASE + QWC, 0}, {SPR0_BASE + SADR, 0}, {SPR0_BASE + CHCR, CHAIN_TO_MEMORY}});
		RunFrames(3);
		EXPECT_TRUE(ChannelChcr(SPR0_BASE) & 0x100);
		VMManager::Shutdown(false);
		MTGS::CloseGS();

		// SPR0 to an address with no memory: the step fails each time it is tried, the error is
		// logged once with the count of its repeats, not once a try.
		ClearLog();
		Boot();
		ASSERT_FALSE(HasFatalFailure());
		Play({{D_CTRL, 1}, {SPR0_BASE + MADR, 0x12000000}, {SPR0_BASE + QWC, 1}, {SPR0_BASE + CHCR, NORMAL_TO_MEMORY}});
		RunFrames(3);
		VMManager::Shutdown(false);
		MTGS::CloseGS();
		EXPECT_GE(LogCount("DMA error: 12000000"), 1u);
		EXPECT_LE(LogCount("DMA error: 12000000"), 40u) << "the repeated error is logged on every try";
		EXPECT_TRUE(LogContains("repeated")) << LogText().substr(0, 4000);

		// To the IPU from an address with no memory while an FDEC waits for its data.
		ClearLog();
		Boot();
		ASSERT_FALSE(HasFatalFailure());
		Play({{D_CTRL, 1}, {IPU_CMD, 0x40000000}, {IPU1_BASE + MADR, 0x12000000}, {IPU1_BASE + QWC, 1},
			{IPU1_BASE + CHCR, NORMAL_FROM_MEMORY}});
		RunFrames(3);
		VMManager::Shutdown(false);
		MTGS::CloseGS();
		EXPECT_LE(LogCount("DMA error"), 40u) << "the repeated error is logged on every try";
	}

	// Scratchpad transfers at the edges of the memories they name: each quadword lands where the
	// memory map puts its address (the scratchpad and VU0's memories wrap, being mirrored; past VU1
	// data's end there is nothing, and the transfer stops there), and no other host byte changes.
	TEST_F(GuestDmaRomBootTest, ScratchpadTransfersWrapOrStopWithinTheMemoryTheyName)
	{
		// Where one quadword is expected to land, and what it is expected to hold (a quadword of the
		// memories as they were filled before the transfer).
		enum Where
		{
			SCRATCH,
			VU0_MICRO,
			VU0_DATA,
			VU1_DATA,
			RAM
		};
		struct Quad
		{
			Where to;
			uint32_t to_offset;
			Where from;
			uint32_t from_offset;
		};
		struct Case
		{
			const char* name;
			uint32_t base;
			uint32_t madr, sadr, qwc;
			std::vector<Quad> quads;
			bool ends; // the transfer ends; otherwise it stops at an address without memory
		};
		std::vector<Quad> overlap;
		for (uint32_t k = 0; k < 0x40; k++)
			overlap.push_back({SCRATCH, 0x100 + 16 * k, SCRATCH, 16 * (k % 16)}); // a quadword at a time
		const Case cases[] = {
			{"SPR0 within the scratchpad, overlapping", SPR0_BASE, 0x70000100, 0, 0x40, overlap, true},
			{"SPR0 past the scratchpad's end", SPR0_BASE, 0x70003FF0, 0x100, 2,
				{{SCRATCH, 0x3FF0, SCRATCH, 0x100}, {SCRATCH, 0, SCRATCH, 0x110}}, true},
			{"SPR0 past VU0 data's 4 KB", SPR0_BASE, 0x11004FF0, 0x100, 2,
				{{VU0_DATA, 0xFF0, SCRATCH, 0x100}, {VU0_DATA, 0, SCRATCH, 0x110}}, true},
			{"SPR0 past VU1 data's end", SPR0_BASE, 0x1100FFF0, 0x100, 2, {{VU1_DATA, 0x3FF0, SCRATCH, 0x100}}, false},
			{"SPR0 past the end of RAM", SPR0_BASE, 0x01FFFFF0, 0x100, 2, {{RAM, 0x1FFFFF0, SCRATCH, 0x100}}, true},
			{"SPR1 from past the scratchpad's end", SPR1_BASE, 0x70003FF0, 0x100, 2,
				{{SCRATCH, 0x100, SCRATCH, 0x3FF0}, {SCRATCH, 0x110, SCRATCH, 0}}, true},
			{"SPR1 from past VU0 micro memory's 4 KB", SPR1_BASE, 0x11000FF0, 0x200, 2,
				{{SCRATCH, 0x200, VU0_MICRO, 0xFF0}, {SCRATCH, 0x210, VU0_MICRO, 0}}, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ClearLog();
			Boot();
			if (HasFatalFailure())
				return;
			const Bytes scratch = Pattern(sizeof(Mem().Scratch), 1);
			std::memcpy(Mem().Scratch, scratch.data(), scratch.size());
			const Bytes vu = Pattern(0x10000, 2);
			std::memcpy(VUmem, vu.data(), vu.size());
			const Snapshot before = Take();
			Bytes expected_ram(Mem().Main + 0x1FF0000, Mem().Main + 0x2000000);
			Play({{D_CTRL, 1}, {c.base + MADR, c.madr}, {c.base + SADR, c.sadr}, {c.base + QWC, c.qwc},
				{c.base + CHCR, NORMAL_TO_MEMORY}});
			RunFrames(2);
			EXPECT_EQ((ChannelChcr(c.base) & 0x100) == 0, c.ends);
			if (!c.ends)
				EXPECT_TRUE(LogContains("DMA error: 11010000"));

			// The expected quadwords, then every other byte of the memories as it was.
			Snapshot expected = before;
			auto area = [&](Snapshot& snap, Where w, uint32_t offset) -> uint8_t* {
				switch (w)
				{
					case SCRATCH: return snap.scratch.data() + offset;
					case VU0_MICRO: return snap.vu.data() + (VU0.microMem - VUmem) + offset;
					case VU0_DATA: return snap.vu.data() + (VU0.dataMem - VUmem) + offset;
					case VU1_DATA: return snap.vu.data() + (VU1.dataMem - VUmem) + offset;
					default: return expected_ram.data() + (offset - 0x1FF0000);
				}
			};
			for (const Quad& q : c.quads)
			{
				// Sources are read from the memories as they stood before, except where an earlier
				// quadword of the same transfer wrote them (the overlapping case).
				std::memcpy(area(expected, q.to, q.to_offset), area(expected, q.from, q.from_offset), 16);
			}
			const Snapshot after = Take();
			EXPECT_TRUE(after.scratch == expected.scratch) << "scratchpad";
			EXPECT_TRUE(after.vu == expected.vu) << "VU memories";
			EXPECT_TRUE(after.rom == expected.rom) << "BIOS image";
			EXPECT_TRUE(after.past_ram == expected.past_ram) << "host bytes after RAM";
			EXPECT_EQ(std::memcmp(Mem().Main + 0x1FF0000, expected_ram.data(), expected_ram.size()), 0) << "RAM";
			VMManager::Shutdown(false);
			MTGS::CloseGS();
		}
	}

	// VIF transfers whose two quadwords cross a memory's end: the first holds the codes (STCYCL 1,1
	// and an UNPACK V4-32 of one quadword to VU data 0), the second the data, which must come from
	// where the memory map puts the next address (the scratchpad's start, being mirrored; the zeroes
	// past RAM) or from nowhere (the transfer stops with a DMA error), never from the host bytes that
	// follow the memory.
	TEST_F(GuestDmaRomBootTest, VifTransfersWrapOrStopAtTheEndOfTheMemoryTheyName)
	{
		enum From
		{
			SCRATCH_START,
			ZEROES,
			NOTHING
		};
		struct Case
		{
			const char* name;
			uint32_t base;
			uint32_t madr;
			From second;
		};
		const Case cases[] = {
			{"VIF0 past the scratchpad's end", VIF0_BASE, 0x80003FF0, SCRATCH_START},
			{"VIF1 past the scratchpad's end", VIF1_BASE, 0x80003FF0, SCRATCH_START},
			{"VIF0 past the end of RAM", VIF0_BASE, 0x01FFFFF0, ZEROES},
			{"VIF1 past the end of RAM", VIF1_BASE, 0x01FFFFF0, ZEROES},
			{"VIF0 past the scratchpad's register-side window", VIF0_BASE, 0x10003FF0, NOTHING},
			{"VIF1 past the scratchpad's register-side window", VIF1_BASE, 0x10003FF0, NOTHING},
		};
		const uint32_t codes[4] = {0x01000101u, 0, 0, 0x6C010000u};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ClearLog();
			Boot();
			if (HasFatalFailure())
				return;
			const Bytes scratch = Pattern(sizeof(Mem().Scratch), 3);
			std::memcpy(Mem().Scratch, scratch.data(), scratch.size());
			std::memcpy(Mem().Scratch + 0x3FF0, codes, sizeof(codes));
			std::memcpy(Mem().Main + 0x1FFFFF0, codes, sizeof(codes));
			// The host bytes after RAM differ from the zeroes that addresses past it read.
			const Bytes past_ram = Pattern(0x10000, 4);
			std::memcpy(Mem().Main + SysMemory::GetEERAMSize(), past_ram.data(), past_ram.size());
			const Bytes vu = Pattern(0x10000, 5);
			std::memcpy(VUmem, vu.data(), vu.size());
			const Snapshot before = Take();
			Play({{D_CTRL, 1}, {c.base + MADR, c.madr}, {c.base + QWC, 2}, {c.base + CHCR, NORMAL_FROM_MEMORY}});
			RunFrames(2);
			EXPECT_FALSE(ChannelChcr(c.base) & 0x100) << "the transfer did not end";

			Snapshot expected = before;
			uint8_t* vu_data = expected.vu.data() + ((c.base == VIF0_BASE ? VU0.dataMem : VU1.dataMem) - VUmem);
			if (c.second == SCRATCH_START)
				std::memcpy(vu_data, scratch.data(), 16);
			else if (c.second == ZEROES)
				std::memset(vu_data, 0, 16);
			else
				EXPECT_TRUE(LogContains("DMA error: 10004000"));
			const Snapshot after = Take();
			EXPECT_TRUE(after.vu == expected.vu) << "VU memories";
			EXPECT_TRUE(after.scratch == expected.scratch) << "scratchpad";
			EXPECT_TRUE(after.rom == expected.rom) << "BIOS image";
			EXPECT_TRUE(after.past_ram == expected.past_ram) << "host bytes after RAM";
			VMManager::Shutdown(false);
			MTGS::CloseGS();
		}
	}

	// A PACKED GIF packet of `qwc` quadwords: its tag and A+D writes to NOP.
	void PutGifPacket(uint8_t* at, uint32_t qwc)
	{
		const uint64_t tag[2] = {(qwc - 1) | (1ull << 15) | (1ull << 60), 0xE};
		std::memcpy(at, tag, sizeof(tag));
		for (uint32_t i = 1; i < qwc; i++)
		{
			const uint64_t write[2] = {0, 0x7F};
			std::memcpy(at + 16 * i, write, sizeof(write));
		}
	}

	// A GIF transfer into a masked PATH3 waits in the FIFO while emulated time goes on, and goes on
	// once the path is unmasked: by GIF_MODE, and by the VIF1 code MSKPATH3 as games mask it.
	TEST_F(GuestDmaRomBootTest, GifTransferIntoAMaskedPath3WaitsAndGoesOnWhenUnmasked)
	{
		constexpr uint32_t PACKET = 0x3000, VIF_MASK = 0x4000, VIF_UNMASK = 0x4010;
		// Long enough for the mask to stand over a whole frame.
		constexpr uint32_t HOLD = 3000000;
		const Script by_mode = {{D_CTRL, 1}, {GIF_MODE, 1}, {GIF_BASE + MADR, PACKET}, {GIF_BASE + QWC, 8},
			{GIF_BASE + CHCR, NORMAL_FROM_MEMORY}, {WAIT, HOLD}, {GIF_MODE, 0}};
		const Script by_vif = {{D_CTRL, 1}, {VIF1_BASE + MADR, VIF_MASK}, {VIF1_BASE + QWC, 1},
			{VIF1_BASE + CHCR, NORMAL_FROM_MEMORY}, {WAIT, 1000}, {GIF_BASE + MADR, PACKET}, {GIF_BASE + QWC, 8},
			{GIF_BASE + CHCR, NORMAL_FROM_MEMORY}, {WAIT, HOLD}, {VIF1_BASE + MADR, VIF_UNMASK}, {VIF1_BASE + QWC, 1},
			{VIF1_BASE + CHCR, NORMAL_FROM_MEMORY}};
		for (const Script* script : {&by_mode, &by_vif})
		{
			SCOPED_TRACE(script == &by_mode ? "GIF_MODE.M3R" : "MSKPATH3");
			Boot();
			if (HasFatalFailure())
				return;
			PutGifPacket(Mem().Main + PACKET, 8);
			const uint32_t mask[4] = {0x06000000u | 0x8000u, 0, 0, 0}, unmask[4] = {0x06000000u, 0, 0, 0};
			std::memcpy(Mem().Main + VIF_MASK, mask, sizeof(mask));
			std::memcpy(Mem().Main + VIF_UNMASK, unmask, sizeof(unmask));
			Play(*script);
			RunFrames(1, false);
			if (HasFatalFailure())
				return;
			// The packet waits: in the channel, or in the GIF's FIFO.
			EXPECT_TRUE((ChannelChcr(GIF_BASE) & 0x100) || gifFifo.fifoSize == 8) << "the packet went through the masked path";
			RunFrames(3);
			EXPECT_FALSE(ChannelChcr(GIF_BASE) & 0x100) << "the transfer did not go on once unmasked";
			EXPECT_EQ(gifFifo.fifoSize, 0u) << "the packet stayed in the FIFO once unmasked";
			VMManager::Shutdown(false);
			MTGS::CloseGS();
		}
	}

	// VU1 kicking packets for ever at a paused GIF: VU1 waits at its XGKICK while the GIF is paused,
	// the path's buffer holds the one packet it was given, emulated time goes on; once the GIF goes on
	// the packets flow.
	TEST_F(GuestDmaRomBootTest, Vu1KickingIntoAPausedGifWaitsForTheGif)
	{
		constexpr uint32_t MSCAL = 0x4000;
		constexpr uint32_t HOLD = 3000000;
		Boot();
		ASSERT_FALSE(HasFatalFailure());
		// XGKICK vi00 / B -2 / NOP, every upper instruction a NOP.
		const uint32_t program[6] = {0x800006FCu, 0x000002FFu, 0x400007FEu, 0x000002FFu, 0x8000033Cu, 0x000002FFu};
		std::memcpy(VU1.microMem, program, sizeof(program));
		// At VU1 data 0 an empty packet: a tag with EOP and no loops.
		const uint64_t tag[2] = {1ull << 15, 0};
		std::memcpy(VU1.dataMem, tag, sizeof(tag));
		const uint32_t mscal[4] = {0x14000000u, 0, 0, 0};
		std::memcpy(Mem().Main + MSCAL, mscal, sizeof(mscal));
		Play({{D_CTRL, 1}, {GIF_CTRL, 8}, {VIF1_BASE + MADR, MSCAL}, {VIF1_BASE + QWC, 1},
			{VIF1_BASE + CHCR, NORMAL_FROM_MEMORY}, {WAIT, HOLD}, {GIF_CTRL, 0}});
		RunFrames(1, false);
		ASSERT_FALSE(HasFatalFailure());
		EXPECT_TRUE(VU0.VI[REG_VPU_STAT].UL & 0x100) << "VU1 stopped";
		EXPECT_LE(gifUnit.gifPath[0].curSize - gifUnit.gifPath[0].curOffset, 16u) << "packets piled up in PATH1";
		RunFrames(3);
		EXPECT_TRUE(VU0.VI[REG_VPU_STAT].UL & 0x100) << "VU1 stopped";
		EXPECT_EQ(LogCount("do not fit into the path buffer"), 0u);
		VMManager::Shutdown(false);
		MTGS::CloseGS();
	}
} // namespace
