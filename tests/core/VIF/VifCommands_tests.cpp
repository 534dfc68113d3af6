// The command processor on hand-built VIF streams: register commands, MPG and MSCAL into the
// vector units, DIRECT into PATH2, waits for the VU and the GIF, interrupts and unknown codes.
#include "VifTestSupport.h"

#include "core/GIF/GifUnit.h"
#include "tests/core/VU/VUTestSupport.h"

using namespace VifTest;

namespace
{
	class VifCommandTest : public VifFixture
	{
	};

	// A VU1 program that sets VI1 to `value` and ends: two instruction pairs, as MPG data words.
	std::vector<uint32_t> SetVi1Program(uint32_t value)
	{
		using namespace VUTest;
		return {LowerIADDIU(1, 0, value), UPPER_NOP | EBIT, LOWER_NOP, UPPER_NOP};
	}
} // namespace

TEST_F(VifCommandTest, RegisterCommandsSetTheirRegisters)
{
	vifReg(1, VifReg::TOPS) = 0x55;
	vifStat(1) |= VifReg::STAT_DBF;
	const std::vector<uint32_t> stream = {
		Code(Cmd::STCYCL, 0, 0x0204),
		Code(Cmd::BASE, 0, 0x1234), // 10 bits kept
		Code(Cmd::OFFSET, 0, 0x0456),
		Code(Cmd::ITOP, 0, 0x7FF),
		Code(Cmd::STMOD, 0, 0x7),
		Code(Cmd::MARK, 0, 0xBEEF),
		Code(Cmd::STMASK), 0xA5A5A5A5,
		Code(Cmd::STROW), 1, 2, 3, 4,
		Code(Cmd::STCOL), 5, 6, 7, 8,
		Code(Cmd::NOP),
	};
	ASSERT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vifReg(1, VifReg::CYCLE), 0x0204u);
	EXPECT_EQ(vifReg(1, VifReg::BASE), 0x234u);
	EXPECT_EQ(vifReg(1, VifReg::OFST), 0x056u);
	EXPECT_EQ(vifReg(1, VifReg::TOPS), 0x234u);
	EXPECT_EQ(vifStat(1) & VifReg::STAT_DBF, 0u);
	EXPECT_EQ(vifReg(1, VifReg::ITOPS), 0x3FFu);
	EXPECT_EQ(vifReg(1, VifReg::MODE), 3u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 0xBEEFu);
	EXPECT_NE(vifStat(1) & VifReg::STAT_MRK, 0u);
	EXPECT_EQ(vifReg(1, VifReg::MASK), 0xA5A5A5A5u);
	EXPECT_EQ(vifReg(1, VifReg::CODE), Code(Cmd::NOP));
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(vif1.MaskRow[i], i + 1);
		EXPECT_EQ(vif1.MaskCol[i], i + 5);
		EXPECT_EQ(vif1Read32(VifReg::VIF1_BASE + VifReg::R0 + i * 16), i + 1);
		EXPECT_EQ(vif1Read32(VifReg::VIF1_BASE + VifReg::C0 + i * 16), i + 5);
	}
	EXPECT_EQ(vif1.cmd, 0u);
	EXPECT_EQ(vif1.pass, 0u);
}

TEST_F(VifCommandTest, StrowSplitOverCallsContinuesWhereItStopped)
{
	const std::vector<uint32_t> stream = {Code(Cmd::STROW), 9, 8, 7, 6, Code(Cmd::MARK, 0, 1)};
	for (size_t cut = 1; cut < stream.size(); cut++)
	{
		SetUp();
		ASSERT_TRUE(Transfer(0, {stream.begin(), stream.begin() + cut}));
		ASSERT_TRUE(Transfer(0, {stream.begin() + cut, stream.end()}));
		EXPECT_EQ(vif0.MaskRow[0], 9u) << cut;
		EXPECT_EQ(vif0.MaskRow[3], 6u) << cut;
		EXPECT_EQ(vifReg(0, VifReg::MARK), 1u) << cut;
	}
}

TEST_F(VifCommandTest, CommandsOnlyVif1KnowsAreUnknownToVif0)
{
	struct Case
	{
		uint32_t vif, cmd;
		bool unknown;
	};
	const Case cases[] = {
		{0, Cmd::OFFSET, true}, {0, Cmd::BASE, true}, {0, Cmd::MSKPATH3, true}, {0, Cmd::FLUSH, true},
		{0, Cmd::FLUSHA, true}, {0, Cmd::DIRECT, true}, {0, Cmd::DIRECTHL, true}, {1, 0x08, true},
		{1, 0x67, true}, {1, 0x77, true}, {1, 0x7B, true}, {1, Cmd::BASE, false}, {0, Cmd::ITOP, false},
	};
	for (const Case& c : cases)
	{
		SetUp();
		const bool ok = Transfer(c.vif, {Code(c.cmd), Code(Cmd::MARK, 0, 0x77)});
		EXPECT_EQ((vifStat(c.vif) & VifReg::STAT_ER1) != 0, c.unknown) << c.vif << " " << c.cmd;
		EXPECT_TRUE(ok); // the DMA is not running, so the stop does not take effect
		// The unknown code is skipped after one word.
		EXPECT_EQ(vifReg(c.vif, VifReg::MARK), 0x77u) << c.cmd;
	}

	// With the DMA running the unknown code stops the VIF; ME1 hides it.
	SetUp();
	SetDmaRunning(1, true);
	EXPECT_FALSE(Transfer(1, {Code(0x08), Code(Cmd::MARK, 0, 0x77)}));
	EXPECT_EQ(vif1.stalled.reason, 2u);
	EXPECT_EQ(vif1.packetSize, 1u);
	SetUp();
	SetDmaRunning(1, true);
	vifReg(1, VifReg::ERR) = VifReg::ERR_ME1;
	EXPECT_TRUE(Transfer(1, {Code(0x08), Code(Cmd::MARK, 0, 0x77)}));
	EXPECT_EQ(vifStat(1) & VifReg::STAT_ER1, 0u);
}

TEST_F(VifCommandTest, MpgWritesMicroMemoryAndWraps)
{
	// NUM 2 at instruction 3: four words at byte 24.
	ASSERT_TRUE(Transfer(0, {Code(Cmd::MPG, 2, 3), 0x11, 0x22, 0x33, 0x44}));
	uint32_t got[4];
	std::memcpy(got, VU0.microMem + 24, 16);
	EXPECT_EQ(got[0], 0x11u);
	EXPECT_EQ(got[3], 0x44u);

	// An MPG at VU1's last instruction continues at address 0, split over calls.
	const std::vector<uint32_t> stream = {Code(Cmd::MPG, 2, 0x7FF), 1, 2, 3, 4};
	ASSERT_TRUE(Transfer(1, {stream.begin(), stream.begin() + 2}));
	ASSERT_TRUE(Transfer(1, {stream.begin() + 2, stream.end()}));
	std::memcpy(got, VU1.microMem + 0x3FF8, 8);
	EXPECT_EQ(got[0], 1u);
	EXPECT_EQ(got[1], 2u);
	std::memcpy(got, VU1.microMem, 8);
	EXPECT_EQ(got[0], 3u);
	EXPECT_EQ(got[1], 4u);
	EXPECT_EQ(vif1.cmd, 0u);

	// NUM 0 means 256 instructions: 512 words.
	SetUp();
	std::vector<uint32_t> big = {Code(Cmd::MPG, 0, 0)};
	for (uint32_t i = 0; i < 512; i++)
		big.push_back(i + 1);
	big.push_back(Code(Cmd::MARK, 0, 5));
	ASSERT_TRUE(Transfer(1, big));
	std::memcpy(got, VU1.microMem + 511 * 4, 4);
	EXPECT_EQ(got[0], 512u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 5u);
}

TEST_F(VifCommandTest, MscalRunsTheProgramThatMpgLoaded)
{
	for (uint32_t vif : {0u, 1u})
	{
		SetUp();
		std::vector<uint32_t> stream = {Code(Cmd::MPG, 2, 8)};
		const std::vector<uint32_t> prog = SetVi1Program(42);
		stream.insert(stream.end(), prog.begin(), prog.end());
		stream.push_back(Code(Cmd::MSCAL, 0, 8));
		ASSERT_TRUE(Transfer(vif, stream));
		EXPECT_FALSE(vifState(vif).queuedProgram);
		EXPECT_EQ(vuRegs[vif].VI[1].UL, 42u) << vif;
		EXPECT_EQ(vifState(vif).unpackCount, 0);
	}
}

TEST_F(VifCommandTest, MscalWaitsForABusyVuAndResumes)
{
	// VU1 busy with a DMA running: the MSCAL stays in progress, VEW is set and the DMA stall marked.
	const uint32_t program[4] = {VUTest::LowerIADDIU(1, 0, 7), VUTest::UPPER_NOP | VUTest::EBIT, VUTest::LOWER_NOP,
		VUTest::UPPER_NOP};
	std::memcpy(VU1.microMem, program, sizeof(program));
	VpuStat() |= 0x100;
	SetDmaRunning(1, true);
	const std::vector<uint32_t> stream = {Code(Cmd::MSCAL, 0, 0), Code(Cmd::MARK, 0, 3)};
	EXPECT_FALSE(Transfer(1, stream));
	EXPECT_EQ(vif1.cmd, static_cast<uint32_t>(Cmd::MSCAL));
	EXPECT_TRUE(vif1.waitForVU);
	EXPECT_NE(vifStat(1) & VifReg::STAT_VEW, 0u);
	EXPECT_EQ(vif1.stalled.reason, 1u);
	EXPECT_EQ(vif1.packetSize, 2u);
	EXPECT_NE(m_bus.stalled & (1u << DMAC_VIF1), 0u);

	// The same without a running DMA: the call returns with the command kept, instead of spinning.
	vif1.stalled.enabled = 0;
	SetDmaRunning(1, false);
	EXPECT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vif1.cmd, static_cast<uint32_t>(Cmd::MSCAL));
	EXPECT_EQ(vif1.packetSize, 2u);

	// Once the VU is idle the same words go through.
	VpuStat() &= ~0x100u;
	EXPECT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vif1.cmd, 0u);
	EXPECT_FALSE(vif1.waitForVU);
	EXPECT_EQ(vifStat(1) & VifReg::STAT_VEW, 0u);
	EXPECT_EQ(VU1.VI[1].UL, 7u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 3u);
}

TEST_F(VifCommandTest, MscalSetsItopAndDoubleBuffersTop)
{
	// A program that ends at once, so that every MSCAL finds the VU idle.
	const std::vector<uint32_t> prog = SetVi1Program(1);
	std::memcpy(VU1.microMem, prog.data(), prog.size() * 4);
	vifReg(1, VifReg::ITOPS) = 0x123;
	const std::vector<uint32_t> setup = {Code(Cmd::BASE, 0, 0x100), Code(Cmd::OFFSET, 0, 0x80)};
	ASSERT_TRUE(Transfer(1, setup));
	struct Step
	{
		uint32_t top, tops, dbf;
	};
	// TOPS starts at BASE (OFFSET), then alternates BASE + OFST and BASE.
	const Step steps[] = {{0x100, 0x180, 1}, {0x180, 0x100, 0}, {0x100, 0x180, 1}};
	for (const Step& s : steps)
	{
		ASSERT_TRUE(Transfer(1, {Code(Cmd::MSCAL, 0, 0)}));
		EXPECT_EQ(vifReg(1, VifReg::TOP), s.top);
		EXPECT_EQ(vifReg(1, VifReg::TOPS), s.tops);
		EXPECT_EQ((vifStat(1) & VifReg::STAT_DBF) != 0, s.dbf != 0);
		EXPECT_EQ(vifReg(1, VifReg::ITOP), 0x123u);
	}

	// ITOPS beyond the register width is cut.
	vifReg(0, VifReg::ITOPS) = 0x3FF;
	ASSERT_TRUE(Transfer(0, {Code(Cmd::MSCAL, 0, 0)}));
	EXPECT_EQ(vifReg(0, VifReg::ITOP), 0xFFu);
}

TEST_F(VifCommandTest, IbitStopsBeforeTheNextCode)
{
	SetDmaRunning(1, true);
	const std::vector<uint32_t> stream = {Code(Cmd::MARK, 0, 1, true), Code(Cmd::MARK, 0, 2)};
	EXPECT_FALSE(Transfer(1, stream));
	EXPECT_EQ(vif1.irq, 1u);
	EXPECT_EQ(vif1.stalled.reason, 2u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 1u);
	EXPECT_EQ(vif1.packetSize, 1u);
	// Resuming with the interrupt still pending stops before the word again.
	vif1.stalled.enabled = 0;
	EXPECT_FALSE(Transfer(1, {Code(Cmd::MARK, 0, 2)}));
	EXPECT_EQ(vifReg(1, VifReg::MARK), 1u);

	// ERR.MII ignores the bit.
	SetUp();
	SetDmaRunning(1, true);
	vifReg(1, VifReg::ERR) = VifReg::ERR_MII;
	EXPECT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vifReg(1, VifReg::MARK), 2u);
}

TEST_F(VifCommandTest, TransferKeepsTheQuadwordOffsetAndChargesCycles)
{
	// Three words of a quadword: the offset is kept for the next call.
	ASSERT_TRUE(Transfer(1, {Code(Cmd::NOP), Code(Cmd::NOP), Code(Cmd::NOP)}));
	EXPECT_TRUE(vif1.irqOffset.enabled);
	EXPECT_EQ(vif1.irqOffset.value, 3u);
	EXPECT_EQ(vif1Cycles, 1);
	// One more word: the held words count, and the quadword is complete.
	ASSERT_TRUE(Transfer(1, {Code(Cmd::NOP)}));
	EXPECT_FALSE(vif1.irqOffset.enabled);
	EXPECT_EQ(vif1Cycles, 3);

	// Without TTE the DMA channel's QWC and MADR follow the whole quadwords.
	SetUp();
	vifDmaReg(0, VifDma::QWC) = 3;
	vifDmaReg(0, VifDma::MADR) = 0x1000;
	std::vector<uint32_t> words(6, Code(Cmd::NOP));
	ASSERT_TRUE(Transfer(0, words, false));
	EXPECT_EQ(vifDmaReg(0, VifDma::QWC), 2u);
	EXPECT_EQ(vifDmaReg(0, VifDma::MADR), 0x1010u);
	EXPECT_TRUE(vif0.irqOffset.enabled);
	EXPECT_EQ(vif0.irqOffset.value, 2u);
}

TEST_F(VifCommandTest, DirectReachesPath2)
{
	// A whole GIF packet: a PACKED tag (NLOOP 1, EOP, one A+D register) and its A+D quadword.
	const std::vector<uint32_t> gif_packet = {0x8001, 0x10000000, 0xE, 0, 0x12345678, 0, 0x3F, 0};
	std::vector<uint32_t> stream = {Code(Cmd::DIRECT, 0, 2)};
	stream.insert(stream.end(), gif_packet.begin(), gif_packet.end());
	stream.push_back(Code(Cmd::MARK, 0, 9));
	// Split inside the data: each part goes on as it arrives, and the GIF unit hands the packet
	// on once its end is there.
	ASSERT_TRUE(Transfer(1, {stream.begin(), stream.begin() + 4}));
	EXPECT_TRUE(s_sent_gif_packets.empty());
	ASSERT_TRUE(Transfer(1, {stream.begin() + 4, stream.end()}));
	ASSERT_EQ(s_sent_gif_packets.size(), 1u);
	EXPECT_EQ(s_sent_gif_packets[0].path, 1u);
	ASSERT_EQ(s_sent_gif_packets[0].bytes.size(), 32u);
	uint32_t got[8];
	std::memcpy(got, s_sent_gif_packets[0].bytes.data(), 32);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(got[i], gif_packet[i]) << i;
	EXPECT_EQ(gifUnit.GetActivePath(), 0u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 9u);

	// IMMEDIATE 0 expects 65,536 quadwords.
	SetUp();
	ASSERT_TRUE(Transfer(1, {Code(Cmd::DIRECT, 0, 0)}));
	EXPECT_EQ(vif1.tag.size, 0x40000u);
}

namespace
{
	bool s_path3_holds_bus = false;
	std::vector<uint8_t> s_path2;

	uint32_t RefuseHlWhilePath3(const uint8_t* data, uint32_t size, bool hl)
	{
		if (hl && s_path3_holds_bus)
			return 0;
		s_path2.insert(s_path2.end(), data, data + size);
		return size;
	}
} // namespace

TEST_F(VifCommandTest, DirectHlWaitsWithVgwWhileRefused)
{
	s_path3_holds_bus = true;
	s_path2.clear();
	TestVifGif::overrides.direct_to_path2 = RefuseHlWhilePath3;
	SetDmaRunning(1, true);
	const std::vector<uint32_t> stream = {Code(Cmd::DIRECTHL, 0, 1), 1, 2, 3, 4, Code(Cmd::MARK, 0, 6)};
	EXPECT_FALSE(Transfer(1, stream));
	EXPECT_NE(vifStat(1) & VifReg::STAT_VGW, 0u);
	EXPECT_EQ(vif1.cmd, static_cast<uint32_t>(Cmd::DIRECTHL));
	EXPECT_EQ(vif1.packetSize, 5u);
	EXPECT_TRUE(s_path2.empty());

	// The bus is free: the remaining words go through and VGW clears.
	s_path3_holds_bus = false;
	vif1.stalled.enabled = 0;
	const std::vector<uint32_t> rest(stream.begin() + 1, stream.end());
	// The DIRECT end is a timing break: the VIF returns after it.
	EXPECT_FALSE(Transfer(1, rest));
	EXPECT_EQ(vifStat(1) & VifReg::STAT_VGW, 0u);
	EXPECT_EQ(s_path2.size(), 16u);
	EXPECT_EQ(vif1.cmd, 0u);
	vif1.stalled.enabled = 0;
	EXPECT_TRUE(Transfer(1, {Code(Cmd::MARK, 0, 6)}));
	EXPECT_EQ(vifReg(1, VifReg::MARK), 6u);
}

namespace
{
	uint32_t s_busy_path = 99;
	bool PathBusy(uint32_t path)
	{
		return path == s_busy_path;
	}
} // namespace

TEST_F(VifCommandTest, FlushWaitsForTheGifPaths)
{
	struct Case
	{
		uint32_t cmd, busy_path;
		bool waits;
	};
	const Case cases[] = {
		{Cmd::FLUSH, 0, true}, {Cmd::FLUSH, 1, true}, {Cmd::FLUSH, 2, false}, {Cmd::FLUSHA, 2, true},
		{Cmd::FLUSHA, 99, false}, {Cmd::FLUSHE, 0, false},
	};
	for (const Case& c : cases)
	{
		SetUp();
		s_busy_path = c.busy_path;
		TestVifGif::overrides.path_busy = PathBusy;
		SetDmaRunning(1, true);
		const bool ok = Transfer(1, {Code(c.cmd), Code(Cmd::MARK, 0, 1)});
		EXPECT_EQ(!ok, c.waits) << c.cmd << " " << c.busy_path;
		EXPECT_EQ((vifStat(1) & VifReg::STAT_VGW) != 0, c.waits);
		EXPECT_EQ(vif1.cmd != 0, c.waits);
	}

	// FLUSHE waits for the VU.
	SetUp();
	VpuStat() |= 0x1;
	SetDmaRunning(0, true);
	EXPECT_FALSE(Transfer(0, {Code(Cmd::FLUSHE)}));
	EXPECT_NE(vifStat(0) & VifReg::STAT_VEW, 0u);
}

TEST_F(VifCommandTest, Mskpath3SetsTheMaskAndANopBeforeItBreaks)
{
	SetDmaRunning(1, true);
	// A NOP followed by an MSKPATH3 word with bit 0 set is a timing break.
	EXPECT_FALSE(Transfer(1, {Code(Cmd::NOP), Code(Cmd::MSKPATH3, 0, 0x8001)}));
	EXPECT_EQ(vif1.packetSize, 1u);
	vif1.stalled.enabled = 0;
	EXPECT_TRUE(Transfer(1, {Code(Cmd::MSKPATH3, 0, 0x8001)}));
	EXPECT_EQ(vifReg(1, VifReg::MSKPATH3), 1u);
	EXPECT_NE(m_bus.Hu32(0x10003020) & 2u, 0u);
	EXPECT_TRUE(Transfer(1, {Code(Cmd::MSKPATH3, 0, 0)}));
	EXPECT_EQ(m_bus.Hu32(0x10003020) & 2u, 0u);
}

TEST_F(VifCommandTest, LiveStreamLoopRunsAPacketToTheEnd)
{
	// The live stream's way of feeding VIF1: DMA marked running so stalls take effect, and after
	// every stall VU1 finished, the queued program offered and the remaining words fed again.
	std::vector<uint32_t> packet = {Code(Cmd::STCYCL, 0, 0x0404), Code(Cmd::MPG, 2, 0)};
	const std::vector<uint32_t> prog = SetVi1Program(99);
	packet.insert(packet.end(), prog.begin(), prog.end());
	packet.push_back(Unpack(12, false, false, 2, 8));
	for (uint32_t i = 0; i < 8; i++)
		packet.push_back(0x40 + i);
	packet.push_back(Code(Cmd::MSCAL, 0, 0));
	packet.push_back(Code(Cmd::FLUSH));
	// DIRECT: a GIF tag alone (NLOOP 0, EOP) is a whole packet.
	packet.push_back(Code(Cmd::DIRECT, 0, 1));
	packet.insert(packet.end(), {0x8000, 0, 0, 0x73});
	packet.push_back(Code(Cmd::MARK, 0, 0x1234));

	SetDmaRunning(1, true);
	vif1.stalled.enabled = 0;
	vif1.irq = 0;
	const uint32_t* pos = packet.data();
	uint32_t left = static_cast<uint32_t>(packet.size());
	int calls = 0;
	while (left > 0 && calls++ < 64)
	{
		const bool done = vif1Transfer(pos, left, true);
		pos += left - vif1.packetSize;
		left = vif1.packetSize;
		if (!done)
		{
			vu1Finish(false);
			vif1.stalled.enabled = 0;
			vifExecQueuedMicro(1);
		}
	}
	SetDmaRunning(1, false);
	vif1.stalled.enabled = 0;
	vifExecQueuedMicro(1);

	EXPECT_EQ(left, 0u);
	EXPECT_EQ(vif1.cmd, 0u);
	EXPECT_EQ(VU1.VI[1].UL, 99u);
	uint32_t q[8];
	std::memcpy(q, VU1.dataMem + 8 * 16, 32);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(q[i], 0x40 + i);
	ASSERT_EQ(s_sent_gif_packets.size(), 1u);
	EXPECT_EQ(s_sent_gif_packets[0].path, 1u);
	ASSERT_EQ(s_sent_gif_packets[0].bytes.size(), 16u);
	uint32_t direct[4];
	std::memcpy(direct, s_sent_gif_packets[0].bytes.data(), 16);
	EXPECT_EQ(direct[3], 0x73u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 0x1234u);
}
