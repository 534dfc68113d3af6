// IDEC and BDEC on hand-built slices: the IPU0 gate, the end-of-data check with SCD and ECD, the
// output formats, and commands that resume after input arriving in single quadwords.
#include "IpuTestSupport.h"

#include "core/SaveStateBase.h"

using namespace IpuTest;

namespace
{
	constexpr uint32_t IDEC_OFM = 1u << 27;

	// Intra macroblocks of DC size 0 (Y = Cb = Cr = 128), the second with a quantiser code, then
	// the end of the data and `tail` from the next byte boundary.
	BitWriter TwoFlatMacroblocks(const std::vector<uint8_t>& tail)
	{
		BitWriter w;
		const auto blocks = [&w]() {
			for (int b = 0; b < 4; b++)
				w.Code("100 10");
			w.Code("00 10 00 10");
		};
		w.Code("1"); // macroblock_type: intra
		blocks();
		w.Code("1"); // address increment 1
		w.Code("01 00011"); // intra with quantiser code 3
		blocks();
		w.Align();
		for (uint8_t b : tail)
			w.Put(b, 8);
		w.Put(0xFFFFFFFF, 32).Put(0xFFFFFFFF, 32);
		return w;
	}

	class IpuIdecTest : public IpuFixture
	{
	};
} // namespace

TEST_F(IpuIdecTest, DecodesASliceToRgbAndFindsTheStartCode)
{
	Queue(TwoFlatMacroblocks({0x00, 0x00, 0x01, 0xB3}).Quadwords());
	ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, 1u << 16)));
	ASSERT_EQ(Output().size(), 2u * 1024);
	for (size_t px = 0; px < 512; px++)
	{
		ASSERT_EQ(Output()[px * 4 + 0], 130) << px; // (((596 * 112) >> 8) + 1) >> 1
		ASSERT_EQ(Output()[px * 4 + 1], 130) << px;
		ASSERT_EQ(Output()[px * 4 + 2], 130) << px;
		ASSERT_EQ(Output()[px * 4 + 3], 0x80) << px;
	}
	const uint32_t ctrl = Ctrl();
	EXPECT_NE(ctrl & IpuReg::CTRL_SCD, 0u);
	EXPECT_EQ(ctrl & IpuReg::CTRL_ECD, 0u);
	EXPECT_EQ(ipuRegs().topData, 0x000001B3u);
	EXPECT_EQ(ipuRegs().topBusy, 0u);
	EXPECT_EQ((ctrl >> 24) & 7, 1u); // PCT set to I
	EXPECT_EQ(ipuDecoder.quantizerScale, 6); // the second macroblock's code 3, mapped
	EXPECT_TRUE(IntcRaised());
}

TEST_F(IpuIdecTest, DataEndingWithoutAStartCodeSetsEcd)
{
	Queue(TwoFlatMacroblocks({0x00, 0x00, 0x02, 0x55}).Quadwords());
	ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, 1u << 16)));
	EXPECT_EQ(Output().size(), 2u * 1024);
	EXPECT_NE(Ctrl() & IpuReg::CTRL_ECD, 0u);
	EXPECT_EQ(Ctrl() & IpuReg::CTRL_SCD, 0u);
}

TEST_F(IpuIdecTest, Rgb16OutputIsHalfTheSize)
{
	Queue(TwoFlatMacroblocks({0x00, 0x00, 0x01, 0x00}).Quadwords());
	ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, IDEC_OFM | (1u << 16))));
	ASSERT_EQ(Output().size(), 2u * 512);
	EXPECT_EQ(Output()[0] | (Output()[1] << 8), 16 * 0x421); // 130 >> 3 in each field
}

TEST_F(IpuIdecTest, WaitsForIpu0BeforeDecodingAnything)
{
	// IPU0 not started, or started with nothing left to move.
	for (const bool started : {false, true})
	{
		SetUp();
		Output().clear();
		StartIpu0(started, started ? 0 : 0xFFFF);
		ClearInput();
		Queue(TwoFlatMacroblocks({0x00, 0x00, 0x01, 0xB3}).Quadwords());
		Feed();
		ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::IDEC, 1u << 16));
		for (int i = 0; i < 5; i++)
			ipuProcessIfBusy();
		EXPECT_TRUE(Busy()) << started;
		EXPECT_EQ(ipuFlow.waitingForOutput, 1) << started;
		EXPECT_EQ(Ofc(), 0u) << started;
		EXPECT_EQ(BitPointer(), 0u) << started;
		EXPECT_EQ(ipuCmd.pos[1], 0) << started;

		StartIpu0(true);
		ASSERT_TRUE(Finish());
		EXPECT_EQ(Output().size(), 2u * 1024);
	}
}

TEST_F(IpuIdecTest, InputInSingleQuadwordsGivesTheSameResult)
{
	const std::vector<uint8_t> data = TwoFlatMacroblocks({0x00, 0x00, 0x01, 0xB5}).Quadwords();
	Queue(data);
	ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, 1u << 16)));
	const std::vector<uint8_t> whole = Output();
	const uint32_t top = ipuRegs().topData;

	SetUp();
	Output().clear();
	SetPiece(1);
	Queue(data);
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::IDEC, 1u << 16));
	// The data arrives one quadword at a time, with the command resumed in between.
	while (PendingInput() > 0 && Busy())
	{
		ipuProcessIfBusy();
		Drain();
		Feed();
	}
	ASSERT_TRUE(Finish());
	EXPECT_EQ(Output(), whole);
	EXPECT_EQ(ipuRegs().topData, top);
}

TEST_F(IpuIdecTest, ThresholdsAndSignConversionApplyToEachMacroblock)
{
	struct Case
	{
		uint32_t setth; // SETTH parameters
		bool sgn;
		uint8_t rgb, alpha;
	};
	const Case cases[] = {
		{0, true, 130 ^ 0x80, 0x80},
		{0x1000000, false, 130, 0x40}, // TH1 256: every pixel is below it
		{0x1000000, true, 130 ^ 0x80, 0x40},
		{131, false, 0, 0}, // TH0 above the grey: all four bytes cleared
	};
	for (const Case& c : cases)
	{
		ClearInput();
		Output().clear();
		ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::SETTH, c.setth));
		Queue(TwoFlatMacroblocks({0x00, 0x00, 0x01, 0xB3}).Quadwords());
		ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, (c.sgn ? 1u << 25 : 0) | (1u << 16))));
		ASSERT_EQ(Output().size(), 2u * 1024);
		for (const size_t px : {size_t{0}, size_t{300}, size_t{511}})
		{
			EXPECT_EQ(Output()[px * 4 + 0], c.rgb) << c.setth << " " << c.sgn;
			EXPECT_EQ(Output()[px * 4 + 2], c.rgb) << c.setth << " " << c.sgn;
			EXPECT_EQ(Output()[px * 4 + 3], c.alpha) << c.setth << " " << c.sgn;
		}
	}
}

TEST_F(IpuIdecTest, CommandSavedWhileStoppedResumesAfterLoading)
{
	const std::vector<uint8_t> data = TwoFlatMacroblocks({0x00, 0x00, 0x01, 0xB3}).Quadwords();
	SetPiece(1);
	Queue(data);
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::IDEC, 1u << 16));
	for (int i = 0; i < 3; i++)
	{
		Feed();
		ipuProcessIfBusy();
	}
	ASSERT_TRUE(Busy());
	ASSERT_GT(ipuCmd.pos[0], 0);

	std::vector<uint8_t> state;
	SaveStateBase saving = SaveStateBase::ForSaving(state);
	ASSERT_TRUE(ipuSaveStateSection(saving));
	const std::vector<uint8_t> registers(m_bus.Registers(), m_bus.Registers() + 0x10000);
	const size_t inputPos = m_inputPos;

	ASSERT_TRUE(Finish());
	const std::vector<uint8_t> whole = Output();
	const uint32_t top = ipuRegs().topData;

	ipuReset();
	std::copy(registers.begin(), registers.end(), m_bus.Registers());
	SaveStateBase loading = SaveStateBase::ForLoading(state);
	ASSERT_TRUE(ipuSaveStateSection(loading));
	m_inputPos = inputPos;
	Output().clear();
	ASSERT_TRUE(Finish());
	EXPECT_EQ(Output(), whole);
	EXPECT_EQ(ipuRegs().topData, top);
}
