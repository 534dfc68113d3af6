// The synthetic dump's frames moved the way a game moves them: by DMA chains from EE memory to the
// GIF (every source tag id, call and ret two deep, TTE, IRQ with TIE; held in the GIF FIFO while
// PATH3 is masked; refs blocks behind SPR0's stall address), through the MFIFO ring that SPR0 fills
// while the GIF drains it, and by a VIF1 chain carrying DIRECT, MPG and UNPACK with the sample VU1
// program, from EE memory or from the ring. Each run draws on the software renderer exactly what
// the same packets draw when replayed from the dump (written by our own writer) or handed to the
// VIF directly.

#include "tools/gsdumpgen/SampleVU1Program.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "core/Config.h"
#include "core/EE/R5900EventTest.h"
#include "core/EE/dma/Dmac.h"
#include "core/EE/EEHooks.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GSDumpFile.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/SysMemory.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifGifLink.h"
#include "core/VIF/VifState.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace DmaFramesTests
{
	using Bytes = std::vector<uint8_t>;

	constexpr uint32_t FB_WIDTH = 640, FB_HEIGHT = 448;
	constexpr uint32_t DUMP_FRAMES = 3;

	constexpr uint32_t GIF_CHCR = 0x1000A000, GIF_TADR = 0x1000A030;
	constexpr uint32_t VIF1_CHCR = 0x10009000, VIF1_TADR = 0x10009030;
	constexpr uint32_t SPR0_CHCR = 0x1000D000, SPR0_MADR = 0x1000D010, SPR0_QWC = 0x1000D020, SPR0_SADR = 0x1000D080;
	constexpr uint32_t CHCR_CHAIN_START = 0x104, CHCR_TTE = 0x40, CHCR_TIE = 0x80, CHCR_FROM_MEMORY = 0x1;

	// What the dump holds: its registers and GS state, and per frame its PATH3 transfers.
	struct DumpContent
	{
		Bytes regs, state;
		std::vector<std::vector<Bytes>> frames;
	};

	DumpContent WriteAndReadDump()
	{
		DumpContent content;
		const std::string path =
			(std::filesystem::temp_directory_path() / ("dma-frames-" + std::to_string(getpid()) + ".gs")).string();
		SyntheticDump::Options options;
		options.path = path;
		options.frames = DUMP_FRAMES;
		Error error;
		EXPECT_TRUE(SyntheticDump::Write(options, &error)) << error.GetDescription();
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, &error);
		EXPECT_TRUE(dump && dump->ReadFile(&error)) << error.GetDescription();
		std::filesystem::remove(path);
		if (!dump)
			return content;
		content.regs = dump->GetRegsData();
		content.state = dump->GetStateData();
		content.frames.emplace_back();
		for (const GSDumpPacket packet : dump->GetPackets())
		{
			if (packet.type == static_cast<uint8_t>(GSDumpPacketType::VSync))
				content.frames.emplace_back();
			else if (packet.type == static_cast<uint8_t>(GSDumpPacketType::Transfer) &&
					 packet.path == static_cast<uint8_t>(GSDumpTransferPath::Path3))
				content.frames.back().emplace_back(packet.data, packet.data + packet.length);
		}
		while (!content.frames.empty() && content.frames.back().empty())
			content.frames.pop_back();
		return content;
	}

	Bytes Joined(const std::vector<Bytes>& packets)
	{
		Bytes all;
		for (const Bytes& p : packets)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	}

	// What the dump replayer does with a recorded PATH3 transfer: copy it into the path, hand it on.
	void ReplayOnPath3(const Bytes& bytes)
	{
		GifPath& path = gifUnit.gifPath[2];
		ASSERT_TRUE(path.CopyPacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
		GSPacket packet;
		packet.offset = path.curOffset;
		packet.size = static_cast<uint32_t>(bytes.size());
		path.curOffset += packet.size;
		MTGS::SendCompletedGSPacket(packet, 2);
	}

	// The frame buffer read back through the GS's download FIFO. The transfer goes straight to the
	// GS, so the GIF unit starts afresh afterwards.
	Bytes ReadFrameBuffer()
	{
		constexpr uint8_t BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53;
		const std::pair<uint8_t, uint64_t> writes[] = {{BITBLTBUF, uint64_t{FB_WIDTH / 64} << 16}, {TRXPOS, 0},
			{TRXREG, (uint64_t{FB_HEIGHT} << 32) | FB_WIDTH}, {TRXDIR, 1}};
		Bytes packet(16);
		const uint64_t lo = std::size(writes) | (1ull << 15) | (1ull << 60), hi = 0xE;
		std::memcpy(packet.data(), &lo, 8);
		std::memcpy(packet.data() + 8, &hi, 8);
		for (const auto& [reg, value] : writes)
		{
			uint8_t q[16] = {};
			std::memcpy(q, &value, 8);
			q[8] = reg;
			packet.insert(packet.end(), q, q + 16);
		}
		ReplayOnPath3(packet);
		Bytes pixels(FB_WIDTH * FB_HEIGHT * 4);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(pixels.data(), static_cast<uint32_t>(pixels.size() / 16)));
		MTGS::WaitGS(false);
		gifUnit.Reset();
		return pixels;
	}

	constexpr uint32_t TagWord(uint32_t id, uint32_t qwc, bool irq = false)
	{
		return (qwc & 0xFFFF) | (id << 28) | (irq ? 0x80000000u : 0);
	}

	constexpr uint32_t VifCode(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0)
	{
		return (cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF);
	}
	constexpr uint32_t VIF_NOP = 0x00, VIF_DIRECT = 0x50;

	class DmaFramesTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			EEMemory::InstallSysMemoryHooks();
			ASSERT_TRUE(SysMemory::Allocate());
			vuMemoryReserve();
			s_dump = WriteAndReadDump();
		}

		static void TearDownTestSuite()
		{
			vtlb_ResetCodePageProtection();
			vuMemoryRelease();
			SysMemory::Release();
			SysMemory::SetMapHooks({});
			s_dump = {};
		}

		void SetUp() override
		{
			ASSERT_EQ(s_dump.frames.size(), DUMP_FRAMES);
			m_saved_config = EmuConfig;
			m_saved_event_hooks = eeEventHooks;
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.Speedhacks.vuThread = false;
			EmuConfig.Cpu.Recompiler.EnableVU1 = false;
			EmuConfig.Cpu.Recompiler.EnableFastmem = false;
			SysMemory::Reset();
			eeInstallHooks();
			cpuReset();
			hwResetRegisters();
			GSBackEndFactory::Install();
			GifGSThreadHooks gif;
			gif.wait_gs_weak = &MTGS::WaitGSWeak;
			gif.wait_gs = []() { MTGS::WaitGS(true); };
			gif.send_blank_packet = &MTGS::SendBlankGSPacket;
			gif.send_packet = &MTGS::SendCompletedGSPacket;
			gif.send_mtvu_packet = &MTGS::SendMTVUGSPacket;
			gif.priv_regs = gsPrivRegs.bytes;
			GifSetGSThreadHooks(gif);
			gifUnit.Reset();
			ResetUnits();
			ASSERT_TRUE(MTGS::StartThread());
		}

		void TearDown() override
		{
			MTGS::WaitGS(false);
			MTGS::ShutdownThread();
			for (GifPath& path : gifUnit.gifPath)
				EXPECT_EQ(path.readAmount.load(), 0);
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			vu0Provider = nullptr;
			vu1Provider = nullptr;
			eeActiveCpu = nullptr;
			eeEventHooks = m_saved_event_hooks;
			EmuConfig = m_saved_config;
		}

		static void ResetUnits()
		{
			MTGS::WaitGS(false);
			for (VURegisters& vu : vuRegs)
			{
				uint8_t* data = vu.dataMem;
				uint8_t* micro = vu.microMem;
				std::memset(&vu, 0, sizeof(vu));
				vu.dataMem = data;
				vu.microMem = micro;
			}
			vuMemoryReset();
			std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
			std::memset(VU1.dataMem, 0, VUMemorySize::VU1Data);
			vif1Reset();
			// VIF1 reaches the GIF unit as the VM manager wires it.
			vifSetGifLink(&vifGifUnitLink());
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
		}

		// The start of a replay: the dump's privileged registers and GS state (its local memory
		// included), the DMA controller on and a fresh GIF unit.
		static void LoadDumpState()
		{
			MTGS::WaitGS(false);
			std::memcpy(gsPrivRegs.bytes, s_dump.regs.data(), std::min<size_t>(s_dump.regs.size(), GSPrivRegSet::SIZE));
			GSFreezeData freeze = {static_cast<int32_t>(s_dump.state.size()), s_dump.state.data()};
			MTGS::FreezeData record = {&freeze, -1};
			MTGS::Freeze(FreezeAction::Load, record);
			ASSERT_EQ(record.retval, 0);
			MTGS::WaitGS(false);
			gifUnit.Reset();
			Store(HwReg::D_CTRL, 1);
		}

		// The reference: every frame's transfers replayed as the dump replayer does.
		static std::vector<Bytes> ReplayedFrames()
		{
			LoadDumpState();
			std::vector<Bytes> frames;
			for (const std::vector<Bytes>& frame : s_dump.frames)
			{
				for (const Bytes& transfer : frame)
					ReplayOnPath3(transfer);
				frames.push_back(ReadFrameBuffer());
			}
			return frames;
		}

		static uint8_t* Ram(uint32_t addr) { return SysMemory::GetEEMemoryBlock()->Main + addr; }
		static uint8_t* Scratch(uint32_t offset) { return SysMemory::GetEEMemoryBlock()->Scratch + offset; }

		static void PutTag(uint32_t addr, uint32_t w0, uint32_t tag_addr = 0, uint32_t w2 = 0, uint32_t w3 = 0)
		{
			const uint32_t w[4] = {w0, tag_addr, w2, w3};
			std::memcpy(Ram(addr), w, sizeof(w));
		}

		static void PutData(uint32_t addr, const uint8_t* data, uint32_t qwc) { std::memcpy(Ram(addr), data, qwc * 16); }

		// A 32-bit store through the register pages, as an EE store would make it.
		static void Store(uint32_t mem, uint32_t value) { vtlb_Write32(0xB0000000u | mem, value); }
		static uint32_t Load(uint32_t mem) { return vtlb_Read32(0xB0000000u | mem); }

		// Runs the event test at each next-event cycle until no DMA slot (0-11) is pending.
		static void RunDmaEvents(int limit = 100000)
		{
			for (int i = 0; i < limit && (cpuRegs.pendingEvents & 0xFFF); i++)
			{
				cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
				cpuRunEventTest();
			}
		}

		// Lets the EE's clock run with its event tests until VU1's program and the DMA are done;
		// false when they do not end. The DMA slots in `polling` may stay pending (a drain that
		// looks for data in an empty ring).
		static bool RunEETillIdle(uint32_t polling = 0)
		{
			auto busy = [polling] {
				return (VU0.VI[REG_VPU_STAT].UL & 0x100) || (cpuRegs.pendingEvents & 0xFFF & ~polling);
			};
			for (int i = 0; i < 100000 && busy(); i++)
			{
				cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 24);
				cpuRunEventTest();
			}
			return !busy();
		}

		static uint32_t DStat() { return psHu32(HwReg::D_STAT); }

		static inline DumpContent s_dump;

	private:
		KorvuConfig m_saved_config;
		EEEventHooks m_saved_event_hooks;
	};

	// Cuts a frame's stream of quadwords into `n` non-empty pieces; (first quadword, count) each.
	std::vector<std::pair<uint32_t, uint32_t>> Pieces(uint32_t qwc, uint32_t n)
	{
		std::vector<std::pair<uint32_t, uint32_t>> pieces;
		for (uint32_t i = 0; i < n; i++)
		{
			const uint32_t begin = qwc * i / n, end = qwc * (i + 1) / n;
			pieces.emplace_back(begin, end - begin);
		}
		return pieces;
	}

	TEST_F(DmaFramesTest, GifChainWithEveryTagIdDrawsTheReplayedFrames)
	{
		ASSERT_EQ(GSGetRendererType(), GSRendererType::SW);
		const std::vector<Bytes> reference = ReplayedFrames();
		// Frames that differ from each other and are not empty: the comparison means something.
		ASSERT_FALSE(reference[0] == reference[1]);
		ASSERT_FALSE(reference[0] == Bytes(reference[0].size(), 0));

		LoadDumpState();
		for (uint32_t f = 0; f < DUMP_FRAMES; f++)
		{
			SCOPED_TRACE(f);
			const Bytes stream = Joined(s_dump.frames[f]);
			const uint32_t qwc = static_cast<uint32_t>(stream.size() / 16);
			ASSERT_GE(qwc, 11u);
			const auto pieces = Pieces(qwc, 11);
			auto data = [&](uint32_t i) { return stream.data() + pieces[i].first * 16; };
			auto size = [&](uint32_t i) { return pieces[i].second; };
			auto after = [&](uint32_t tag, uint32_t i) { return tag + 16 + size(i) * 16; };

			// The first chain (TTE and TIE): cnt, next, ref, refs, call, call, ret, ret, then a cnt
			// with IRQ that ends it. A chain that ran past it would send the junk behind.
			constexpr uint32_t A = 0x100000, B = 0x120000, C = 0x140000, D = 0x160000, E = 0x180000, F = 0x1A0000;
			const uint32_t t1 = after(A, 0);
			PutTag(A, TagWord(DmaTagId::CNT, size(0)));
			PutData(A + 16, data(0), size(0));
			PutTag(t1, TagWord(DmaTagId::NEXT, size(1)), B);
			PutData(t1 + 16, data(1), size(1));
			PutTag(B, TagWord(DmaTagId::REF, size(2)), C);
			PutData(C, data(2), size(2));
			PutTag(B + 0x10, TagWord(DmaTagId::REFS, size(3)), D);
			PutData(D, data(3), size(3));
			const uint32_t t4 = B + 0x20, t8 = after(t4, 4);
			PutTag(t4, TagWord(DmaTagId::CALL, size(4)), E);
			PutData(t4 + 16, data(4), size(4));
			const uint32_t t7 = after(E, 5);
			PutTag(E, TagWord(DmaTagId::CALL, size(5)), F);
			PutData(E + 16, data(5), size(5));
			PutTag(F, TagWord(DmaTagId::RET, size(6)));
			PutData(F + 16, data(6), size(6));
			PutTag(t7, TagWord(DmaTagId::RET, size(7)));
			PutData(t7 + 16, data(7), size(7));
			PutTag(t8, TagWord(DmaTagId::CNT, size(8), true));
			PutData(t8 + 16, data(8), size(8));
			const uint32_t junk = after(t8, 8);
			PutTag(junk, TagWord(DmaTagId::END, 4));
			std::memset(Ram(junk + 16), 0xFF, 64);

			Store(GIF_TADR, A);
			Store(GIF_CHCR, CHCR_CHAIN_START | CHCR_TTE | CHCR_TIE);
			RunDmaEvents();
			EXPECT_EQ(Load(GIF_CHCR) & 0x100, 0u) << "the IRQ tag ended the chain";
			EXPECT_EQ(Load(GIF_TADR), junk);
			EXPECT_NE(DStat() & (1u << DMAC_STAT_GIF), 0u);
			EXPECT_EQ(DStat() & (1u << DMAC_STAT_BEIS), 0u);
			Store(HwReg::D_STAT, 1u << DMAC_STAT_GIF);

			// The second chain, without TIE: the IRQ bit of its cnt is only data, end finishes.
			constexpr uint32_t G = 0x1C0000;
			const uint32_t t10 = after(G, 9);
			PutTag(G, TagWord(DmaTagId::CNT, size(9), true));
			PutData(G + 16, data(9), size(9));
			PutTag(t10, TagWord(DmaTagId::END, size(10)));
			PutData(t10 + 16, data(10), size(10));
			Store(GIF_TADR, G);
			Store(GIF_CHCR, CHCR_CHAIN_START | CHCR_TTE);
			RunDmaEvents();
			EXPECT_EQ(Load(GIF_CHCR) & 0x100, 0u);
			EXPECT_EQ(Load(0x1000A020), 0u);
			EXPECT_NE(DStat() & (1u << DMAC_STAT_GIF), 0u);
			Store(HwReg::D_STAT, 1u << DMAC_STAT_GIF);

			EXPECT_EQ(gifUnit.gifPath[2].state, GIF_PATH_IDLE);
			EXPECT_TRUE(ReadFrameBuffer() == reference[f]);
		}
	}

	TEST_F(DmaFramesTest, MaskedPath3ParksTheChainInTheFifoAndUnmaskingDrawsTheReplayedFrames)
	{
		const std::vector<Bytes> reference = ReplayedFrames();
		LoadDumpState();
		for (uint32_t f = 0; f < DUMP_FRAMES; f++)
		{
			SCOPED_TRACE(f);
			const Bytes stream = Joined(s_dump.frames[f]);
			const uint32_t qwc = static_cast<uint32_t>(stream.size() / 16);
			const auto pieces = Pieces(qwc, 2);
			constexpr uint32_t T = 0x100000;
			const uint32_t t1 = T + 16 + pieces[0].second * 16;
			PutTag(T, TagWord(DmaTagId::CNT, pieces[0].second));
			PutData(T + 16, stream.data(), pieces[0].second);
			PutTag(t1, TagWord(DmaTagId::END, pieces[1].second));
			PutData(t1 + 16, stream.data() + pieces[1].first * 16, pieces[1].second);

			// Masked: sixteen quadwords wait in the FIFO, the channel stalls, nothing is drawn.
			vifGifUnitLink().MaskPath3(true);
			Store(GIF_TADR, T);
			Store(GIF_CHCR, CHCR_CHAIN_START);
			RunDmaEvents();
			EXPECT_EQ(gifFifo.fifoSize, GifFifo::CAPACITY);
			EXPECT_EQ((Load(GifReg::STAT) >> 24) & 0x1F, GifFifo::CAPACITY);
			EXPECT_NE(Load(GIF_CHCR) & 0x100, 0u);
			EXPECT_EQ(cpuRegs.pendingEvents & 0xFFF, 0u);

			// Unmasked: the FIFO goes first, then the rest of the chain, nothing lost or reordered.
			vifGifUnitLink().MaskPath3(false);
			EXPECT_EQ(gifFifo.fifoSize, 0u);
			RunDmaEvents();
			EXPECT_EQ(Load(GIF_CHCR) & 0x100, 0u);
			Store(HwReg::D_STAT, 1u << DMAC_STAT_GIF);
			EXPECT_TRUE(ReadFrameBuffer() == reference[f]);
		}
	}

	TEST_F(DmaFramesTest, GifRefsChainBehindSpr0StallAddressDrawsTheReplayedFrames)
	{
		const std::vector<Bytes> reference = ReplayedFrames();
		LoadDumpState();
		// SPR0 is the stall source, the GIF the drain: each refs block waits until SPR0's cnts
		// chain has written it.
		Store(HwReg::D_CTRL, 1 | (DmacReg::STS_SPR0 << 4) | (DmacReg::STD_GIF << 6));
		constexpr uint32_t CHAIN = 0x100000, BUFFER = 0x400000;
		for (uint32_t f = 0; f < DUMP_FRAMES; f++)
		{
			SCOPED_TRACE(f);
			const Bytes stream = Joined(s_dump.frames[f]);
			const uint32_t qwc = static_cast<uint32_t>(stream.size() / 16);
			const auto pieces = Pieces(qwc, 6);
			for (uint32_t i = 0; i < pieces.size(); i++)
				PutTag(CHAIN + 16 * i, TagWord(DmaTagId::REFS, pieces[i].second), BUFFER + pieces[i].first * 16);
			PutTag(CHAIN + 16 * static_cast<uint32_t>(pieces.size()), TagWord(DmaTagId::END, 0));
			std::memset(Ram(BUFFER), 0, stream.size());
			psHu32(DmacReg::D_STADR) = BUFFER;

			Store(GIF_TADR, CHAIN);
			Store(GIF_CHCR, CHCR_CHAIN_START);
			RunDmaEvents(50);
			EXPECT_NE(DStat() & (1u << DMAC_STAT_SIS), 0u);
			EXPECT_EQ(Load(GIF_TADR), CHAIN) << "stepped back to the first refs tag";
			EXPECT_NE(Load(GIF_CHCR) & 0x100, 0u);
			Store(HwReg::D_STAT, 1u << DMAC_STAT_SIS);

			for (const auto& [first, count] : pieces)
			{
				ASSERT_LE(count + 2, 1024u);
				const uint32_t cnts[4] = {TagWord(DmaTagId::CNTS, count), BUFFER + first * 16, 0, 0};
				const uint32_t end[4] = {TagWord(DmaTagId::END, 0), 0, 0, 0};
				std::memcpy(Scratch(0), cnts, 16);
				std::memcpy(Scratch(16), stream.data() + first * 16, count * 16);
				std::memcpy(Scratch(16 + count * 16), end, 16);
				Store(SPR0_SADR, 0);
				Store(SPR0_CHCR, CHCR_CHAIN_START);
				RunDmaEvents(200);
				EXPECT_EQ(Load(SPR0_CHCR) & 0x100, 0u);
				EXPECT_EQ(psHu32(DmacReg::D_STADR), BUFFER + (first + count) * 16);
			}
			RunDmaEvents();
			EXPECT_EQ(Load(GIF_CHCR) & 0x100, 0u);
			EXPECT_EQ(DStat() & (1u << DMAC_STAT_BEIS), 0u);
			Store(HwReg::D_STAT, (1u << DMAC_STAT_GIF) | (1u << DMAC_STAT_FROM_SPR) | (1u << DMAC_STAT_SIS));
			EXPECT_TRUE(ReadFrameBuffer() == reference[f]);
		}
	}

	TEST_F(DmaFramesTest, Spr0FillingTheMfifoRingForTheGifDrawsTheReplayedFrames)
	{
		const std::vector<Bytes> reference = ReplayedFrames();
		LoadDumpState();

		// A 1024-quadword ring in RAM; SPR0 brings the chain in pieces of 300 quadwords, so that the
		// ring wraps within a frame and the GIF catches up between the pieces.
		constexpr uint32_t RING = 0x200000, RING_MASK = 0x3FF0, PIECE = 300;
		Store(DmacReg::D_RBOR, RING);
		Store(DmacReg::D_RBSR, RING_MASK);
		Store(HwReg::D_CTRL, 1 | (DmacReg::MFD_GIF << 2));
		Store(SPR0_MADR, RING);
		for (uint32_t f = 0; f < DUMP_FRAMES; f++)
		{
			SCOPED_TRACE(f);
			const Bytes stream = Joined(s_dump.frames[f]);
			const uint32_t qwc = static_cast<uint32_t>(stream.size() / 16);
			const auto pieces = Pieces(qwc, 4);

			// The chain as it lies in the ring: cnt, ref (its data outside the ring), cnt, end.
			constexpr uint32_t REF_DATA = 0x300000;
			Bytes chain;
			auto append = [&](uint32_t id, uint32_t i, uint32_t addr, bool with_data) {
				const uint32_t tag[4] = {TagWord(id, pieces[i].second), addr, 0, 0};
				chain.insert(chain.end(), reinterpret_cast<const uint8_t*>(tag), reinterpret_cast<const uint8_t*>(tag) + 16);
				const uint8_t* d = stream.data() + pieces[i].first * 16;
				if (with_data)
					chain.insert(chain.end(), d, d + pieces[i].second * 16);
				else
					PutData(addr, d, pieces[i].second);
			};
			append(DmaTagId::CNT, 0, 0, true);
			append(DmaTagId::REF, 1, REF_DATA, false);
			append(DmaTagId::CNT, 2, 0, true);
			append(DmaTagId::END, 3, 0, true);

			// The drain starts on an empty ring: MFIFO empty, and it waits for SPR0.
			Store(GIF_TADR, Load(SPR0_MADR));
			Store(GIF_CHCR, CHCR_CHAIN_START);
			RunDmaEvents();
			EXPECT_NE(DStat() & (1u << DMAC_STAT_MEIS), 0u);
			EXPECT_NE(Load(GIF_CHCR) & 0x100, 0u);

			const uint32_t chain_qwc = static_cast<uint32_t>(chain.size() / 16);
			for (uint32_t done = 0; done < chain_qwc; done += PIECE)
			{
				const uint32_t n = std::min(PIECE, chain_qwc - done);
				std::memcpy(Scratch(0), chain.data() + done * 16, n * 16);
				Store(HwReg::D_STAT, 1u << DMAC_STAT_MEIS);
				Store(SPR0_SADR, 0);
				Store(SPR0_QWC, n);
				Store(SPR0_CHCR, 0x100);
				RunDmaEvents();
				EXPECT_EQ(Load(SPR0_CHCR) & 0x100, 0u);
			}
			EXPECT_EQ(Load(GIF_CHCR) & 0x100, 0u) << "the end tag finished the drain";
			EXPECT_EQ(DStat() & (1u << DMAC_STAT_BEIS), 0u);
			Store(HwReg::D_STAT, (1u << DMAC_STAT_GIF) | (1u << DMAC_STAT_MEIS) | (1u << DMAC_STAT_FROM_SPR));
			EXPECT_TRUE(ReadFrameBuffer() == reference[f]);
		}
	}

	TEST_F(DmaFramesTest, Vif1ChainGivesTheFramesAndVuMemoryOfTheDirectCalls)
	{
		struct Result
		{
			std::vector<Bytes> frames;
			Bytes micro, data;
		};
		// Per frame: the dump's transfers by DIRECT, then the sample VU1 program's stream (MPG,
		// UNPACK, MSCAL), whose XGKICK draws its triangles over them through PATH1; handed to the
		// VIF directly, by a chain in EE memory, or by a chain that SPR0 copies into the MFIFO ring.
		enum class Road
		{
			DirectCalls,
			Chain,
			MfifoRing,
		};
		auto run = [&](Road road, bool instant) {
			ResetUnits();
			EmuConfig.Speedhacks.vu1Instant = instant;
			LoadDumpState();
			cpuRegs.cycle = 10000;
			// For the ring: 1024 quadwords in RAM that SPR0 fills with the chain 300 quadwords at a
			// time, so that DIRECT's data crosses the ring's end.
			constexpr uint32_t RING = 0x200000, RING_MASK = 0x3FF0, PIECE = 300;
			if (road == Road::MfifoRing)
			{
				Store(DmacReg::D_RBOR, RING);
				Store(DmacReg::D_RBSR, RING_MASK);
				Store(HwReg::D_CTRL, 1 | (DmacReg::MFD_VIF1 << 2));
				Store(SPR0_MADR, RING);
			}
			Result r;
			for (uint32_t f = 0; f < DUMP_FRAMES; f++)
			{
				const Bytes stream = Joined(s_dump.frames[f]);
				const uint32_t qwc = static_cast<uint32_t>(stream.size() / 16);
				std::vector<uint32_t> program = SampleVU1Program::Vif1Stream(f);
				while (program.size() % 4)
					program.push_back(VifCode(VIF_NOP));
				if (road == Road::MfifoRing)
				{
					// In the ring: cnt with DIRECT in its upper words (TTE), cnt with the program's
					// stream, end.
					std::vector<uint32_t> chain = {TagWord(DmaTagId::CNT, qwc), 0, VifCode(VIF_NOP), VifCode(VIF_DIRECT, 0, qwc)};
					chain.resize(4 + qwc * 4);
					std::memcpy(&chain[4], stream.data(), stream.size());
					const uint32_t tag[4] = {TagWord(DmaTagId::CNT, static_cast<uint32_t>(program.size() / 4)), 0, 0, 0};
					chain.insert(chain.end(), tag, tag + 4);
					chain.insert(chain.end(), program.begin(), program.end());
					const uint32_t end[4] = {TagWord(DmaTagId::END, 0), 0, 0, 0};
					chain.insert(chain.end(), end, end + 4);

					Store(VIF1_TADR, Load(SPR0_MADR));
					Store(VIF1_CHCR, CHCR_CHAIN_START | CHCR_TTE | CHCR_FROM_MEMORY);
					const uint32_t chain_qwc = static_cast<uint32_t>(chain.size() / 4);
					for (uint32_t done = 0; done < chain_qwc; done += PIECE)
					{
						const uint32_t n = std::min(PIECE, chain_qwc - done);
						std::memcpy(Scratch(0), &chain[done * 4], n * 16);
						Store(HwReg::D_STAT, 1u << DMAC_STAT_MEIS);
						Store(SPR0_SADR, 0);
						Store(SPR0_QWC, n);
						Store(SPR0_CHCR, 0x100);
						EXPECT_TRUE(RunEETillIdle(1u << DMAC_MFIFO_VIF)) << f;
					}
				}
				else if (road == Road::Chain)
				{
					// cnt with DIRECT in its upper words (TTE), ref to the program's stream, end.
					constexpr uint32_t T = 0x100000, PROGRAM = 0x180000;
					PutTag(T, TagWord(DmaTagId::CNT, qwc), 0, VifCode(VIF_NOP), VifCode(VIF_DIRECT, 0, qwc));
					PutData(T + 16, stream.data(), qwc);
					const uint32_t t1 = T + 16 + qwc * 16;
					PutTag(t1, TagWord(DmaTagId::REF, static_cast<uint32_t>(program.size() / 4)), PROGRAM);
					std::memcpy(Ram(PROGRAM), program.data(), program.size() * 4);
					PutTag(t1 + 16, TagWord(DmaTagId::END, 0));
					Store(VIF1_TADR, T);
					Store(VIF1_CHCR, CHCR_CHAIN_START | CHCR_TTE | CHCR_FROM_MEMORY);
				}
				else
				{
					std::vector<uint32_t> words = {VifCode(VIF_NOP), VifCode(VIF_NOP), VifCode(VIF_NOP), VifCode(VIF_DIRECT, 0, qwc)};
					words.resize(4 + qwc * 4);
					std::memcpy(&words[4], stream.data(), stream.size());
					words.insert(words.end(), program.begin(), program.end());
					EXPECT_TRUE(vif1Transfer(words.data(), static_cast<uint32_t>(words.size()), true));
				}
				EXPECT_TRUE(RunEETillIdle()) << f;
				if (road != Road::DirectCalls)
				{
					EXPECT_EQ(Load(VIF1_CHCR) & 0x100, 0u) << f;
					EXPECT_EQ(DStat() & (1u << DMAC_STAT_BEIS), 0u) << f;
				}
				EXPECT_EQ(VU1.xgkickEnable, 0u) << f;
				EXPECT_EQ(gifUnit.GetActivePath(), 0u) << f;
				r.frames.push_back(ReadFrameBuffer());
			}
			r.micro.assign(VU1.microMem, VU1.microMem + VUMemorySize::VU1Micro);
			r.data.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
			return r;
		};

		const std::vector<Bytes> dump_frames = ReplayedFrames();
		for (const bool instant : {true, false})
		{
			SCOPED_TRACE(instant ? "instant" : "caught up by event tests");
			const Result direct = run(Road::DirectCalls, instant);
			for (size_t f = 0; f < direct.frames.size(); f++)
			{
				// The program's triangles are drawn over the dump's frame.
				EXPECT_FALSE(direct.frames[f] == dump_frames[f]) << f;
			}
			EXPECT_FALSE(direct.micro == Bytes(direct.micro.size(), 0));
			for (const Road road : {Road::Chain, Road::MfifoRing})
			{
				SCOPED_TRACE(road == Road::Chain ? "chain" : "MFIFO ring");
				const Result dma = run(road, instant);
				ASSERT_EQ(direct.frames.size(), dma.frames.size());
				for (size_t f = 0; f < direct.frames.size(); f++)
					EXPECT_TRUE(dma.frames[f] == direct.frames[f]) << f;
				EXPECT_TRUE(dma.micro == direct.micro);
				EXPECT_TRUE(dma.data == direct.data);
			}
		}
	}
} // namespace DmaFramesTests
