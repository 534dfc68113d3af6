// The sample's VU1 program on the road a game's geometry takes: started by vu1ExecMicro or by VIF1
// data (MPG, UNPACK, MSCAL), run at once ("vu1Instant") or caught up by EE event tests, it builds
// the packet worked out by hand below, and that packet reaches the software renderer through GIF
// path 1 and draws exactly what the same packet sent to the GS directly draws.

#include "tests/TestGifPackets.h"
#include "tools/gsdumpgen/SampleVU1Program.h"

#include "core/Config.h"
#include "core/EE/EEUnitBus.h"
#include "core/EE/R5900EventTest.h"
#include "core/GIF/GifDma.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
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
#include "core/VU/VUThread.h"
#include "core/x86/microVU.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using Bytes = std::vector<uint8_t>;

	constexpr uint32_t WIDTH = 640, HEIGHT = 448;

	// The packet the program builds for frame 0, worked out by hand: the GIF tag (six loops of
	// RGBAQ and XYZ2, EOP, PRE, PRIM = Gouraud triangle list), then per vertex its colour and its
	// position in 12.4 fixed point ((pixel + 2048) * 16, w = 1 * 16).
	const uint32_t EXPECTED_PACKET[] = {
		0x00008006, 0x2005C000, 0x00000051, 0x00000000, // tag
		0xF0, 0xC0, 0x00, 0x80, 0x8280, 0x83C0, 0, 0x10, // (40, 60)
		0xF0, 0xC0, 0x00, 0x80, 0x8C80, 0x83C0, 0, 0x10, // (200, 60)
		0xF0, 0xC0, 0x00, 0x80, 0x8780, 0x8C80, 0, 0x10, // (120, 200)
		0xFF, 0x00, 0x00, 0x80, 0x9680, 0x8280, 0, 0x10, // (360, 40)
		0x00, 0xFF, 0x00, 0x80, 0xA580, 0x8500, 0, 0x10, // (600, 80)
		0x00, 0x00, 0xFF, 0x80, 0x9A40, 0x8F00, 0, 0x10, // (420, 240)
	};

	Bytes ExpectedPacket()
	{
		Bytes b(sizeof(EXPECTED_PACKET));
		std::memcpy(b.data(), EXPECTED_PACKET, b.size());
		return b;
	}

	// One PACKED tag of A+D writes, EOP.
	Bytes ADWrites(std::initializer_list<std::pair<uint8_t, uint64_t>> writes)
	{
		return TestGif::ADWrites(writes);
	}

	constexpr uint8_t PRIM = 0x00, RGBAQ = 0x01, XYZ2 = 0x05, XYOFFSET_1 = 0x18, PRMODECONT = 0x1A, SCISSOR_1 = 0x40,
					  TEST_1 = 0x47, FRAME_1 = 0x4C, ZBUF_1 = 0x4E, BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52,
					  TRXDIR = 0x53;

	// The drawing context of the sample, then the frame cleared to black with a sprite.
	Bytes SetupAndClear()
	{
		const uint64_t origin = 2048u << 4;
		return ADWrites({{FRAME_1, uint64_t{WIDTH / 64} << 16}, {ZBUF_1, (1ull << 32) | 0x118},
			{SCISSOR_1, (uint64_t{WIDTH - 1} << 16) | (uint64_t{HEIGHT - 1} << 48)}, {XYOFFSET_1, origin | (origin << 32)},
			{TEST_1, (1ull << 16) | (1ull << 17)}, {PRMODECONT, 1}, {PRIM, 6}, {RGBAQ, 0}, {XYZ2, origin | (origin << 16)},
			{XYZ2, (origin + (WIDTH << 4)) | ((origin + (HEIGHT << 4)) << 16)}});
	}

	// What the dump replayer does with a recorded transfer: copy it into the path, hand it on whole.
	void SendDirectly(const Bytes& bytes)
	{
		GifPath& path = gifUnit.gifPath[2];
		ASSERT_TRUE(path.CopyPacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
		GSPacket packet;
		packet.offset = path.curOffset;
		packet.size = static_cast<uint32_t>(bytes.size());
		path.curOffset += packet.size;
		MTGS::SendCompletedGSPacket(packet, 2);
	}

	// The frame, read back through the GS's download FIFO.
	Bytes ReadFrame()
	{
		SendDirectly(ADWrites({{BITBLTBUF, uint64_t{WIDTH / 64} << 16}, {TRXPOS, 0},
			{TRXREG, (uint64_t{HEIGHT} << 32) | WIDTH}, {TRXDIR, 1}}));
		Bytes pixels(WIDTH * HEIGHT * 4);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(pixels.data(), static_cast<uint32_t>(pixels.size() / 16)));
		return pixels;
	}

	uint32_t Pixel(const Bytes& frame, uint32_t x, uint32_t y)
	{
		uint32_t value;
		std::memcpy(&value, &frame[(y * WIDTH + x) * 4], 4);
		return value;
	}

	class SampleVU1ProgramTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			ASSERT_TRUE(SysMemory::Allocate());
			vuMemoryReserve();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			mtvuThread.Close();
			microVU0.Close();
			microVU1.Close();
			vuMemoryRelease();
			SysMemory::Release();
		}

		void SetUp() override
		{
			m_saved_config = EmuConfig;
			m_saved_event_hooks = eeEventHooks;
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.Speedhacks.vuThread = false;
			EmuConfig.Cpu.Recompiler.EnableVU1 = false;
			// The units reach the EE's own registers and slots, as the EE's hooks wire them.
			eeSetBus(&eeUnitBus());
			cpuReset();
			hwResetRegisters();
			// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
			gifUnit.Reset(false);
			gifDmaReset();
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
			// The vector units' part of the event test, as the EE's hooks install it.
			eeEventHooks.vu_run_block = &vuRunBlocks;
			eeEventHooks.slot_handler[VU_MTVU_BUSY] = &vu1ClearBusy;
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

		// Lets the EE's clock run with its event tests until VU1's program has ended; false when it
		// does not end.
		static bool RunEETillVU1Ends()
		{
			for (int i = 0; i < 1000 && (VU0.VI[REG_VPU_STAT].UL & 0x100); i++)
			{
				cpuRegs.cycle += 24;
				cpuRunEventTest();
			}
			return !(VU0.VI[REG_VPU_STAT].UL & 0x100);
		}

		KorvuConfig m_saved_config;
		EEEventHooks m_saved_event_hooks;
	};

	// The packet the tools put into dumps in place of the program (so that a dump and a live stream
	// that runs the program draw alike) is the one the program builds.
	TEST(SampleVU1ProgramPacket, IsThePacketTheProgramBuilds)
	{
		const std::vector<uint32_t> packet = SampleVU1Program::Packet(0);
		ASSERT_EQ(packet.size() * 4, sizeof(EXPECTED_PACKET));
		EXPECT_EQ(0, std::memcmp(packet.data(), EXPECTED_PACKET, sizeof(EXPECTED_PACKET)));
		EXPECT_NE(SampleVU1Program::Packet(1), packet) << "the triangles move from frame to frame";
	}

	TEST_F(SampleVU1ProgramTest, DrawsThroughPath1WhatItsPacketDrawsDirectly)
	{
		ASSERT_EQ(GSGetRendererType(), GSRendererType::SW);
		const Bytes expected = ExpectedPacket();

		// The reference: the hand-computed packet sent straight to the GS.
		SendDirectly(SetupAndClear());
		SendDirectly(expected);
		const Bytes reference = ReadFrame();
		// The triangles are there: the first in its one colour, the second blending its three.
		EXPECT_EQ(Pixel(reference, 120, 100), 0x8000C0F0u);
		EXPECT_NE(Pixel(reference, 460, 120), 0u);
		EXPECT_EQ(Pixel(reference, 10, 10), 0u);

		struct Case
		{
			const char* what;
			bool through_vif1;
			bool instant;
		};
		const Case cases[] = {
			{"vu1ExecMicro, instant", false, true},
			{"vu1ExecMicro, caught up by event tests", false, false},
			{"VIF1 MPG, UNPACK and MSCAL, instant", true, true},
			{"VIF1 MPG, UNPACK and MSCAL, caught up by event tests", true, false},
		};
		for (const Case& c : cases)
		{
			ResetUnits();
			EmuConfig.Speedhacks.vu1Instant = c.instant;
			SendDirectly(SetupAndClear());
			MTGS::WaitGS(false);
			// A fresh PATH1 start: the direct sends above went past the unit's own bookkeeping.
			gifUnit.Reset();
			cpuRegs.cycle = 10000;

			if (c.through_vif1)
			{
				const std::vector<uint32_t> stream = SampleVU1Program::Vif1Stream(0);
				ASSERT_TRUE(vif1Transfer(stream.data(), static_cast<uint32_t>(stream.size()), true)) << c.what;
			}
			else
			{
				const std::vector<uint32_t> code = SampleVU1Program::MicroCode();
				const std::vector<uint32_t> input = SampleVU1Program::InputData(0);
				std::memcpy(VU1.microMem, code.data(), code.size() * 4);
				std::memcpy(VU1.dataMem, input.data(), input.size() * 4);
				vu1ExecMicro(0);
			}
			// Off the instant road, the first slice leaves the program running.
			EXPECT_EQ((VU0.VI[REG_VPU_STAT].UL & 0x100) != 0, !c.instant) << c.what;
			ASSERT_TRUE(RunEETillVU1Ends()) << c.what;

			const uint8_t* built = VU1.dataMem + SampleVU1Program::PACKET_ADDRESS * 16;
			EXPECT_EQ(Bytes(built, built + expected.size()), expected) << c.what;
			EXPECT_EQ(VU1.xgkickEnable, 0u) << c.what;
			EXPECT_EQ(VU0.VI[REG_VPU_STAT].UL & 0x1000, 0u) << c.what;
			EXPECT_EQ(gifUnit.gifPath[0].curSize, expected.size()) << c.what;
			EXPECT_EQ(gifUnit.GetActivePath(), 0u) << c.what;

			const Bytes frame = ReadFrame();
			EXPECT_TRUE(frame == reference) << c.what;
		}
	}

	// With VU1 on its own thread (the interpreter, as live mode runs it there), the program started
	// directly or by a VIF1 stream of MPG, UNPACK and MSCAL leaves the same frame, VU1 data memory and
	// registers as on the CPU thread.
	TEST_F(SampleVU1ProgramTest, DrawsTheSameWithVU1OnItsOwnThread)
	{
		mtvuThread.Open();
		struct Result
		{
			Bytes frame;
			Bytes data;
			Bytes regs;
		};
		auto run = [&](bool threaded, bool through_vif1, bool instant) {
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			mtvuPacketSema.Reset();
			ResetUnits();
			EmuConfig.Cpu.Recompiler.EnableVU1 = threaded;
			EmuConfig.Speedhacks.vuThread = threaded;
			EmuConfig.Speedhacks.vu1Instant = instant;
			SendDirectly(SetupAndClear());
			MTGS::WaitGS(false);
			gifUnit.Reset();
			cpuRegs.cycle = 10000;
			// The DMA controller is on, so that the event test serves its slots (VU1's busy slot
			// among them).
			psHu32(HwReg::D_CTRL) |= 1;
			if (through_vif1)
			{
				const std::vector<uint32_t> stream = SampleVU1Program::Vif1Stream(0);
				EXPECT_TRUE(vif1Transfer(stream.data(), static_cast<uint32_t>(stream.size()), true));
			}
			else
			{
				const std::vector<uint32_t> code = SampleVU1Program::MicroCode();
				const std::vector<uint32_t> input = SampleVU1Program::InputData(0);
				std::memcpy(VU1.microMem, code.data(), code.size() * 4);
				std::memcpy(VU1.dataMem, input.data(), input.size() * 4);
				vu1ExecMicro(0);
			}
			EXPECT_TRUE(RunEETillVU1Ends());
			vu1Finish(true);
			Result r;
			r.frame = ReadFrame();
			r.data.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
			const uint8_t* regs = reinterpret_cast<const uint8_t*>(&VU1);
			r.regs.assign(regs, regs + 0x400 + sizeof(VECTOR)); // VF, VI and ACC
			return r;
		};
		for (const bool through_vif1 : {false, true})
		{
			for (const bool instant : {true, false})
			{
				const std::string what = std::string(through_vif1 ? "VIF1 stream" : "vu1ExecMicro") + (instant ? ", instant" : ", timed");
				const Result cpu = run(false, through_vif1, instant);
				const Result threaded = run(true, through_vif1, instant);
				EXPECT_TRUE(cpu.frame == threaded.frame) << what;
				EXPECT_TRUE(cpu.data == threaded.data) << what;
				EXPECT_TRUE(cpu.regs == threaded.regs) << what;
				// The frame is the sample's, not an empty one.
				EXPECT_EQ(Pixel(threaded.frame, 120, 100), 0x8000C0F0u) << what;
			}
		}
		mtvuThread.WaitUntilIdle();
		mtvuThread.Reset();
	}
	// microVU1 draws the sample's frames as the interpreter does, fed through VIF1 or started
	// directly, on the CPU thread and on its own, with the delayed and with the paced XGKICK
	// ("XgKickHack"); VU1's data memory ends alike.
	TEST_F(SampleVU1ProgramTest, DrawsTheSameOnMicroVU1)
	{
		mtvuThread.Open();
		struct Result
		{
			Bytes frame;
			Bytes data;
		};
		auto run = [&](bool recompiled, bool threaded, bool paced, bool through_vif1) {
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			mtvuPacketSema.Reset();
			ResetUnits();
			EmuConfig.Cpu.Recompiler.EnableVU1 = recompiled;
			EmuConfig.Speedhacks.vuThread = threaded;
			EmuConfig.Speedhacks.vu1Instant = true;
			EmuConfig.Gamefixes.XgKickHack = paced;
			if (recompiled)
			{
				vu1Provider = &microVU1Provider;
				microVU1Provider.Reset();
			}
			SendDirectly(SetupAndClear());
			MTGS::WaitGS(false);
			gifUnit.Reset();
			cpuRegs.cycle = 10000;
			psHu32(HwReg::D_CTRL) |= 1;
			if (through_vif1)
			{
				const std::vector<uint32_t> stream = SampleVU1Program::Vif1Stream(0);
				EXPECT_TRUE(vif1Transfer(stream.data(), static_cast<uint32_t>(stream.size()), true));
			}
			else
			{
				const std::vector<uint32_t> code = SampleVU1Program::MicroCode();
				const std::vector<uint32_t> input = SampleVU1Program::InputData(0);
				std::memcpy(VU1.microMem, code.data(), code.size() * 4);
				std::memcpy(VU1.dataMem, input.data(), input.size() * 4);
				vu1Provider->Clear(0, 0);
				vu1ExecMicro(0);
			}
			EXPECT_TRUE(RunEETillVU1Ends());
			vu1Finish(true);
			Result r;
			r.frame = ReadFrame();
			r.data.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
			return r;
		};
		for (const bool through_vif1 : {true, false})
		{
			const Result reference = run(false, false, false, through_vif1);
			EXPECT_EQ(Pixel(reference.frame, 120, 100), 0x8000C0F0u);
			for (const bool threaded : {false, true})
				for (const bool paced : {false, true})
				{
					const std::string what = std::string(through_vif1 ? "VIF1 stream" : "vu1ExecMicro") +
											 (threaded ? ", VU thread" : ", CPU thread") + (paced ? ", XgKickHack" : "");
					const Result r = run(true, threaded, paced, through_vif1);
					EXPECT_TRUE(r.frame == reference.frame) << what;
					EXPECT_TRUE(r.data == reference.data) << what;
				}
		}
		mtvuThread.WaitUntilIdle();
		mtvuThread.Reset();
	}
} // namespace
