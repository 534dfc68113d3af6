// The IPU's registers, rings and command machine: bit-stream views, BCLR, SETTH, IPU_CTRL writes,
// the FIFO ports, the soft reset, unknown commands, VDEC and FDEC codes, film detection and the
// "IPU" save-state section with its load checks.
#include "IpuTestSupport.h"

#include "core/FmvDetector.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuMpeg.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

using namespace IpuTest;

namespace
{
	class IpuRegisterTest : public IpuFixture
	{
	};

	// Each byte is one more than the byte before it, wrapping at 256, so a value read back tells
	// where in the stream it came from. With `first` 1 the opening 32 bits read as 0x01020304.
	std::vector<uint8_t> CountingQuadwords(uint32_t count, uint8_t first = 1)
	{
		std::vector<uint8_t> v(count * 16);
		for (size_t i = 0; i < v.size(); i++)
			v[i] = static_cast<uint8_t>(first + i);
		return v;
	}
} // namespace

// The stream is read most significant bit first, so moving on by 4 bits turns 0x01020304 into
// 0x10203040, with the top digit of byte 05 shifted in at the end. The 64-bit read carries the
// same word in its low half, and its bit 63 has to be clear once the command is done.
TEST_F(IpuRegisterTest, CommandDataIsALiveViewOfTheBitStream)
{
	Queue(CountingQuadwords(1));
	Feed();
	EXPECT_EQ(ipuRead32(IpuReg::CMD), 0x01020304u);
	SkipBits(4);
	EXPECT_EQ(ipuRead32(IpuReg::CMD), 0x10203040u);
	const uint64_t v = ipuRead64(IpuReg::CMD);
	EXPECT_EQ(static_cast<uint32_t>(v), 0x10203040u);
	EXPECT_EQ(v >> 63, 0u);

	// FDEC's result stays in DATA after the command, however the stream moves.
	EXPECT_EQ(Peek(), 0x10203040u);
	EXPECT_EQ(ipuRead32(IpuReg::TOP), 0x10203040u);
}

TEST_F(IpuRegisterTest, CommandReadWithADryRingKeepsTheLastData)
{
	// 24 bits left in the buffer and none in the ring.
	ipuBitstream.fp = 1;
	// Bit pointer 104 of a 128-bit quadword leaves 128 - 104 = 24 bits, 8 short of the 32 a read
	// needs.
	ipuBitstream.bp = 104;
	ipuRegs().cmdData = 0xCAFEF00D;
	EXPECT_EQ(ipuRead32(IpuReg::CMD), 0xCAFEF00Du);
	EXPECT_EQ(ipuFlow.waitingForInput, 1);

	Queue(CountingQuadwords(1, 0x10));
	Feed();
	// Only the low byte is checked: the upper 24 bits come from what the buffer already held, and
	// the last 8 are the first byte of the new quadword, 0x10.
	EXPECT_EQ(ipuRead32(IpuReg::CMD) & 0xFF, 0x10u);
}

TEST_F(IpuRegisterTest, BclrSetsTheBitPointerAndEmptiesOnlyTheInputSide)
{
	Queue(CountingQuadwords(3));
	Feed();
	// The peek moves one of the three quadwords from the ring into the bit buffer, so BCLR has
	// both places to empty.
	EXPECT_EQ(Peek(), 0x01020304u);
	const uint8_t out[32] = {1, 2, 3};
	ASSERT_EQ(IpuOutFifo::write(out, 2), 2u);
	ClearIntc();

	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::BCLR, 0x45));
	EXPECT_EQ(ipuRead32(IpuReg::BP), 0x45u); // BP 0x45, IFC 0, FP 0
	EXPECT_EQ(ipuBitstream.ifc, 0u);
	EXPECT_EQ(ipuFlow.inFifoWantsData, 1);
	EXPECT_TRUE(IntcRaised());
	EXPECT_FALSE(Busy());
	EXPECT_EQ(Ofc(), 2u);
	EXPECT_EQ(ipuRead32(IpuReg::CTRL) & IpuReg::CTRL_IFC, 0u);
}

TEST_F(IpuRegisterTest, ControlWritesKeepCountersAndMapIntraDcPrecisionThree)
{
	// Presets an output count of 3 and SCD, so the write below has something to destroy. Its low
	// bits, 0x3FFF, would put 15 in the count field if they were stored.
	ipuRegs().ctrl = IpuReg::CTRL_SCD | (3u << 4);
	{
		TestLogCapture log;
		EXPECT_FALSE(ipuWrite32(IpuReg::CTRL, (3u << 16) | IpuReg::CTRL_MP1 | IpuReg::CTRL_AS | (2u << 24) | 0x3FFF));
		const std::string text = log.Text();
		const std::string message = "IPU Invalid Intra DC Precision, switching to 9 bits";
		ASSERT_NE(text.find(message), std::string::npos);
		// Searching again from one character past the first hit shows that the message was logged
		// once and not repeated.
		EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos);
	}
	const uint32_t ctrl = ipuRead32(IpuReg::CTRL);
	EXPECT_EQ((ctrl >> 16) & 3, 1u);
	EXPECT_NE(ctrl & IpuReg::CTRL_MP1, 0u);
	EXPECT_NE(ctrl & IpuReg::CTRL_AS, 0u);
	EXPECT_EQ((ctrl >> 24) & 7, 2u);
	EXPECT_EQ(Ofc(), 3u); // kept, not taken from the value
	EXPECT_NE(ctrl & IpuReg::CTRL_SCD, 0u);
}

// The same reset bit is written twice: as a 64-bit write it must leave the ring and thresholds
// alone, as a 32-bit write it must clear them. The order matters, since after a real reset there
// would be nothing left to show that the 64-bit write did no harm.
TEST_F(IpuRegisterTest, SoftResetThroughControlAndNotThroughA64BitWrite)
{
	Queue(CountingQuadwords(2));
	Feed();
	const uint8_t out[16] = {};
	IpuOutFifo::write(out, 1);
	ipuThresholds[0] = 5;
	ipuThresholds[1] = 6;
	ipuCodedBlockPattern = 0x2A;
	ipuRegs().topData = 0x1234;

	EXPECT_TRUE(ipuWrite64(IpuReg::CTRL, IpuReg::CTRL_RST));
	EXPECT_EQ(ipuBitstream.ifc, 2u);
	EXPECT_EQ(ipuThresholds[0], 5);

	ClearIntc();
	// The precision bits written along with the reset must survive it, while the reset bit itself
	// must not stay set in the register.
	EXPECT_FALSE(ipuWrite32(IpuReg::CTRL, IpuReg::CTRL_RST | (1u << 16)));
	EXPECT_EQ(ipuBitstream.ifc, 0u);
	EXPECT_EQ(Ofc(), 0u);
	EXPECT_EQ(ipuThresholds[0], 0);
	EXPECT_EQ(ipuThresholds[1], 0);
	EXPECT_EQ(ipuCodedBlockPattern, 0);
	EXPECT_EQ(ipuRegs().topData, 0u);
	EXPECT_EQ(ipuRegs().ctrl & IpuReg::CTRL_RST, 0u);
	EXPECT_EQ((ipuRegs().ctrl >> 16) & 3, 1u);
	EXPECT_EQ(ipuCmd.current, -1);
	EXPECT_TRUE(IntcRaised());
}

TEST_F(IpuRegisterTest, FifoPortsDropTheNinthStoreAndReadZerosWhenEmpty)
{
	const std::vector<uint8_t> data = CountingQuadwords(9);
	for (uint32_t q = 0; q < 9; q++)
		WriteFIFO_IPUin(reinterpret_cast<const uint32_t*>(&data[q * 16]));
	EXPECT_EQ(ipuBitstream.ifc, 8u);
	EXPECT_EQ(ipuFlow.inFifoWantsData, 0);
	// Reading the first quadword's bytes shows that the ninth store was dropped and did not
	// overwrite the oldest data.
	EXPECT_EQ(Peek(), 0x01020304u);

	// A nonzero fill, so that zeros afterwards can only come from the port writing them and not
	// from it leaving the buffer alone.
	alignas(16) uint32_t dst[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
	ReadFIFO_IPUout(dst);
	for (uint32_t w : dst)
	{
		EXPECT_EQ(w, 0u);
	}

	const uint32_t q[4] = {1, 2, 3, 4};
	IpuOutFifo::write(q, 1);
	ReadFIFO_IPUout(dst);
	EXPECT_EQ(dst[3], 4u);
	EXPECT_EQ(Ofc(), 0u);
}

// Five quadwords in and out move both positions to 5, so the next eight run over the end of the
// ring. Of the 12 offered only 8 fit, and the 5 + 8 = 13 read back must equal the first 13 of the
// source.
TEST_F(IpuRegisterTest, RingsWrapAndStopAtEightQuadwords)
{
	std::vector<uint8_t> data = CountingQuadwords(17);
	EXPECT_EQ(IpuOutFifo::write(data.data(), 5), 5u);
	std::vector<uint8_t> got(13 * 16);
	IpuOutFifo::read(got.data(), 5);
	EXPECT_EQ(IpuOutFifo::write(data.data() + 5 * 16, 12), 8u); // wraps past the ring's end
	EXPECT_EQ(Ofc(), 8u);
	IpuOutFifo::read(got.data() + 5 * 16, 8);
	data.resize(13 * 16);
	EXPECT_EQ(got, data);
}

TEST_F(IpuRegisterTest, SetthCompletesInsideTheWriteWithNineBitThresholds)
{
	// Both fields get more bits than they can keep: 0xFFFF and 0xFFF each come out as 0x1FF. The
	// write is made directly and not through Run, which would step the IPU and hide a command that
	// had not finished by itself.
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::SETTH, 0x0FFF0000 | 0xFFFF));
	EXPECT_EQ(ipuThresholds[0], 0x1FF);
	EXPECT_EQ(ipuThresholds[1], 0x1FF);
	EXPECT_FALSE(Busy());
	EXPECT_TRUE(IntcRaised());
}

TEST_F(IpuRegisterTest, UnknownCommandsCompleteAtOnce)
{
	for (uint32_t c = 10; c < 16; c++)
	{
		ClearIntc();
		TestLogCapture log;
		ipuWrite32(IpuReg::CMD, Cmd(c, 0x123));
		EXPECT_FALSE(Busy()) << c;
		EXPECT_TRUE(IntcRaised()) << c;
		EXPECT_TRUE(log.Contains("unknown command")) << c;
		// A further step must find nothing to do; a command left half open would show up here.
		ipuProcessIfBusy();
		EXPECT_FALSE(Busy()) << c;
	}
}

// One VDEC code with its expected outcome. `tbl` picks the table (0 address increment, 1
// macroblock type, 2 motion code, 3 dmvector), `ctrl` is written first for the picture type and
// the MPEG-1 flag, and `consumed` is kept apart from `result` because the length in the result is
// not always the number of bits taken.
struct VdecCase
{
	const char* name;
	uint32_t tbl;
	uint32_t ctrl;
	const char* bits;
	uint32_t result;
	uint32_t consumed;
};

class IpuVdecTest : public IpuFixture, public ::testing::WithParamInterface<VdecCase>
{
};

TEST_P(IpuVdecTest, DecodesOneCodeAndConsumesIt)
{
	const VdecCase& c = GetParam();
	ipuWrite32(IpuReg::CTRL, c.ctrl);
	BitWriter w;
	// The bits after the code are filler that keeps the 32-bit look-ahead supplied, also when the
	// code is short.
	w.Code(c.bits).Put(0x2AAAAAAA, 30).Put(0xFFFFFFFF, 32);
	Queue(w.Quadwords());
	Feed();
	const uint32_t before = BitPointer();
	EXPECT_EQ(Vdec(c.tbl), c.result);
	EXPECT_EQ(BitPointer() - before, c.consumed);
	// A result of 0 stands for no valid code: ECD has to be set and, by the table below, no bits
	// are consumed.
	EXPECT_EQ((ipuRegs().ctrl & IpuReg::CTRL_ECD) != 0, c.result == 0);
	const uint32_t top = ipuRegs().topData;
	// TOP must show the 32 bits that follow the code. Peek skips nothing, so it reads the same
	// position.
	EXPECT_EQ(top, Peek());
}

constexpr uint32_t PCT_P = 2u << 24;
constexpr uint32_t PCT_B = 3u << 24;
// Where a result carries a length it sits in the upper half: 0xB0021 is 11 bits and increment 33.
// For motion codes that length leaves out the sign bit, so plus one gives 0x20001 but consumes 3
// bits, whereas the dmvector length counts it. Negative values fill the whole word with their
// sign, which hides the length.
INSTANTIATE_TEST_SUITE_P(Codes, IpuVdecTest,
	::testing::Values(VdecCase{"IncrementOne", 0, 0, "1", 0x10001, 1},
		VdecCase{"IncrementThirtyThree", 0, 0, "0000 0011 000", 0xB0021, 11},
		VdecCase{"IncrementSix", 0, 0, "0001 1", 0x50006, 5},
		VdecCase{"ElevenZeros", 0, 0, "0000 0000 000", 0, 0},
		VdecCase{"Escape", 0, 0, "0000 0001 000", 0xB0023, 11},
		VdecCase{"StuffingMpeg1", 0, IpuReg::CTRL_MP1, "0000 0001 111", 0xB0022, 11},
		VdecCase{"StuffingMpeg2", 0, 0, "0000 0001 111", 0, 0},
		VdecCase{"TypeIntraQuant", 1, 0, "01", 17, 2},
		VdecCase{"TypePForwardCoded", 1, PCT_P, "1", 0x8A, 1},
		VdecCase{"TypePIntraQuant", 1, PCT_P, "0000 01", 17, 6},
		VdecCase{"TypePInvalid", 1, PCT_P, "0000 00", 0, 0},
		VdecCase{"TypeBInterpolated", 1, PCT_B, "11", 0x2008E, 2},
		VdecCase{"MotionZero", 2, 0, "1", 0x10000, 1},
		VdecCase{"MotionMinusOne", 2, 0, "011", 0xFFFFFFFF, 3},
		VdecCase{"MotionPlusOne", 2, 0, "010", 0x20001, 3},
		VdecCase{"MotionPlusSixteen", 2, 0, "0000 0011 00 0", 0xA0010, 11},
		VdecCase{"MotionMinusFour", 2, 0, "0000 11 1", 0xFFFFFFFC, 7},
		VdecCase{"DmvZero", 3, 0, "0", 0x10000, 1}, VdecCase{"DmvPlus", 3, 0, "10", 0x20001, 2},
		VdecCase{"DmvMinus", 3, 0, "11", 0xFFFFFFFF, 2}),
	[](const ::testing::TestParamInfo<VdecCase>& info) { return std::string(info.param.name); });

TEST_F(IpuRegisterTest, VdecResumesWhenItsInputArrives)
{
	BitWriter w;
	w.Code("0010").Put(0, 28).Put(0x12345678, 32);
	// No extra quadwords are added: 4 + 28 + 32 bits pad to a single one, which is what the one
	// store below delivers.
	std::vector<uint8_t> data = w.Quadwords(0);
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::VDEC));
	EXPECT_TRUE(Busy());
	EXPECT_EQ(ipuFlow.waitingForInput, 1);
	WriteFIFO_IPUin(reinterpret_cast<const uint32_t*>(data.data()));
	ipuProcessIfBusy();
	EXPECT_FALSE(Busy());
	// Code 0010 is 4 bits long and stands for increment 5, hence 0x40005.
	EXPECT_EQ(ipuRead32(IpuReg::CMD), 0x40005u);
	EXPECT_TRUE(IntcRaised());
}

TEST_F(IpuRegisterTest, SeventhVdecInARowStartsFilmDetection)
{
	fmvDetector = {};
	ipuVdecCount = 0;
	BitWriter w;
	for (int i = 0; i < 16; i++)
		w.Code("1");
	w.Put(0xFFFFFFFF, 32).Put(0xFFFFFFFF, 32);
	Queue(w.Quadwords());
	Feed(); // no VDEC stops for data
	cpuRegs.cycle = 1000;
	for (int i = 0; i < 6; i++)
	{
		Vdec(0);
		EXPECT_FALSE(fmvDetector.active) << i;
	}
	// The clock is moved between the sixth and seventh VDEC so that the recorded picture cycle can
	// be told apart from that of the earlier ones.
	cpuRegs.cycle = 5000;
	Vdec(0);
	EXPECT_TRUE(fmvDetector.active);
	EXPECT_TRUE(fmvDetector.started);
	EXPECT_EQ(fmvDetector.lastPictureCycle, 5000u);
	EXPECT_EQ(ipuVdecCount, 0);
}

TEST_F(IpuRegisterTest, SaveStateRoundTripsTheSection)
{
	Queue(CountingQuadwords(3));
	Feed();
	// 13 bits leaves the position inside a byte, so the restored bit pointer has to be exact for
	// the peek to match.
	SkipBits(13);
	ipuThresholds[1] = 0x77;
	ipuDecoder.iqm[5] = 99;
	std::vector<uint8_t> buffer;
	SaveStateBase saving = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(ipuSaveStateSection(saving));
	// Pins the layout of the section: the tag and then 3439 bytes of records. A field added,
	// dropped or resized in any of them fails here.
	EXPECT_EQ(buffer.size(), SaveStateBase::TAG_SIZE + 288 + 48 + 32 + 4 + 4 + 3028 + 32 + 3);

	// Taken after saving, since a peek may pull in more input and change the state that is to be
	// saved.
	const uint32_t peek = Peek();
	ipuReset();
	ipuThresholds[1] = 0;
	SaveStateBase loading = SaveStateBase::ForLoading(buffer);
	ASSERT_TRUE(ipuSaveStateSection(loading));
	EXPECT_EQ(ipuThresholds[1], 0x77);
	EXPECT_EQ(ipuDecoder.iqm[5], 99);
	EXPECT_EQ(Peek(), peek);
}

struct BadStateCase
{
	const char* name;
	// A plain function pointer, so the lambdas below cannot capture and work on the global IPU
	// state directly.
	void (*spoil)();
};

class IpuBadStateTest : public IpuFixture, public ::testing::WithParamInterface<BadStateCase>
{
};

// Saving does not check the state, so a spoiled one can be written out and then offered to the
// loader. The globals are still spoiled when loading starts, so the range checks at the end also
// show that a refusal puts usable values in their place.
TEST_P(IpuBadStateTest, LoadIsRefused)
{
	std::vector<uint8_t> buffer;
	GetParam().spoil();
	SaveStateBase saving = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(ipuSaveStateSection(saving));
	SaveStateBase loading = SaveStateBase::ForLoading(buffer);
	TestLogCapture log;
	EXPECT_FALSE(ipuSaveStateSection(loading));
	EXPECT_TRUE(loading.HasError());
	// Nothing of the refused state is left for the decoder to index with.
	EXPECT_LT(ipuBitstream.bp, 128u);
	EXPECT_LE(ipuBitstream.ifc, 8u);
	EXPECT_EQ(ipuDecoder.ipu0Remaining, 0);
}

// Each case starts from the empty rings that SetUp leaves. A count of 2 is in range by itself but
// contradicts equal positions; in the unaligned case both positions move together, so the ring
// still looks empty and only the alignment is wrong.
INSTANTIATE_TEST_SUITE_P(Fields, IpuBadStateTest,
	::testing::Values(BadStateCase{"BitPointer", [] { ipuBitstream.bp = 128; }},
		BadStateCase{"BufferedQuadwords", [] { ipuBitstream.fp = 3; }},
		BadStateCase{"InputCount", [] { ipuBitstream.ifc = 9; }},
		BadStateCase{"InputCountAgainstPositions", [] { ipuBitstream.ifc = 2; }},
		BadStateCase{"RingPosition", [] { ipuFifo.in.readpos = 33; }},
		BadStateCase{"UnalignedRingPosition", [] { ipuFifo.out.writepos = ipuFifo.out.readpos = 2; }},
		BadStateCase{"OutputCount", [] { ipuRegs().ctrl |= 9u << 4; }},
		BadStateCase{"OutputPosition", [] { ipuDecoder.ipu0Position = 160, ipuDecoder.ipu0Remaining = 9; }},
		BadStateCase{"NegativeOutput", [] { ipuDecoder.ipu0Remaining = -1; }},
		BadStateCase{"BlockIndex", [] { ipuCmd.pos[4] = 65; }},
		BadStateCase{"MacroblockStage", [] { ipuCmd.pos[2] = 7; }},
		BadStateCase{"ReadCount", [] { ipuCmd.pos[0] = 129; }}),
	[](const ::testing::TestParamInfo<BadStateCase>& info) { return std::string(info.param.name); });

TEST_F(IpuRegisterTest, RingsWakeTheChannelsAndTheCommand)
{
	// A parked IPU1 is woken by a read that finds fewer than two quadwords.
	eeBus().Hu32(IpuReg::IPU1_CHCR) = IpuReg::CHCR_STR;
	eeBus().Hu32(IpuReg::IPU1_QWC) = 5;
	m_bus.delay[DMAC_TO_IPU] = IpuReg::IPU1_PARKED;
	Queue(CountingQuadwords(3));
	Feed();
	Peek(); // takes one quadword, two left
	EXPECT_EQ(m_bus.pending & (1u << DMAC_TO_IPU), 0u);
	// Four FDECs of 32 bits each, which is exactly one quadword.
	SkipBits(128); // takes the second, one left
	EXPECT_EQ(m_bus.pending & (1u << DMAC_TO_IPU), 0u);
	SkipBits(128); // takes the last
	EXPECT_NE(m_bus.pending & (1u << DMAC_TO_IPU), 0u);
	EXPECT_EQ(m_bus.delay[DMAC_TO_IPU], 5);
	EXPECT_EQ(ipuFlow.inFifoWantsData, 1);

	// Cleared and parked again, so that the wake checked next can only come from BCLR. With the
	// same QWC it is due after 4 cycles, not the 5 seen after the read.
	m_bus.pending = 0;
	m_bus.delay[DMAC_TO_IPU] = IpuReg::IPU1_PARKED;
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::BCLR));
	EXPECT_EQ(m_bus.delay[DMAC_TO_IPU], 4);

	// Output wakes a started IPU0 one cycle later.
	const uint32_t q[4] = {};
	IpuOutFifo::write(q, 1);
	EXPECT_NE(m_bus.pending & (1u << DMAC_FROM_IPU), 0u);
	EXPECT_EQ(m_bus.delay[DMAC_FROM_IPU], 1);

	// A store to the input port while a command waits schedules the IPU event.
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::FDEC));
	EXPECT_TRUE(Busy());
	EXPECT_EQ(ipuFlow.waitingForInput, 1);
	WriteFIFO_IPUin(q);
	EXPECT_EQ(ipuFlow.waitingForInput, 0);
	EXPECT_NE(m_bus.pending & (1u << IPU_PROCESS), 0u);
	EXPECT_EQ(m_bus.delay[IPU_PROCESS], 4);
	// The store only schedules the event; the test calls the handler itself to let the command
	// finish.
	ipuProcessEvent();
	EXPECT_FALSE(Busy());
}

TEST_F(IpuRegisterTest, DmaProgressRecordSavesAndResets)
{
	// Both fields are the opposite of what a reset leaves, so each one shows whether the load
	// really restored it.
	ipuDmaState = {1, 0};
	std::vector<uint8_t> buffer;
	SaveStateBase saving = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(ipuDmaSaveStateSection(saving));
	ipuReset();
	EXPECT_EQ(ipuDmaState.blockPending, 0);
	EXPECT_EQ(ipuDmaState.endAfterBlock, 1);
	SaveStateBase loading = SaveStateBase::ForLoading(buffer);
	ASSERT_TRUE(ipuDmaSaveStateSection(loading));
	EXPECT_EQ(ipuDmaState.blockPending, 1);
	EXPECT_EQ(ipuDmaState.endAfterBlock, 0);
	SaveStateBase wrong = SaveStateBase::ForLoading(buffer);
	EXPECT_FALSE(ipuSaveStateSection(wrong)); // another section's tag
}
