// Colour conversion through CSC and PACK: hand-checked YCbCr to RGB values, thresholds, the dither,
// RGB16 packing and 4-bit indices into the table SETVQ loads.
#include "IpuTestSupport.h"

#include "core/IPU/IpuColour.h"

using namespace IpuTest;

namespace
{
	constexpr uint32_t OFM = 1u << 27;
	constexpr uint32_t DTE = 1u << 26;

	class IpuColourTest : public IpuFixture
	{
	protected:
		// One CSC macroblock of uniform Y, Cb and Cr; returns the output bytes.
		std::vector<uint8_t> Csc(uint8_t y, uint8_t cb, uint8_t cr, uint32_t flags = 0)
		{
			std::vector<uint8_t> mb(384);
			std::fill(mb.begin(), mb.begin() + 256, y);
			std::fill(mb.begin() + 256, mb.begin() + 320, cb);
			std::fill(mb.begin() + 320, mb.end(), cr);
			ClearInput();
			Queue(mb);
			Output().clear();
			EXPECT_TRUE(Run(Cmd(IpuCommand::CSC, flags | 1)));
			return Output();
		}

		std::vector<uint8_t> Pack(const std::vector<uint8_t>& rgb32, uint32_t flags)
		{
			ClearInput();
			Queue(rgb32);
			Output().clear();
			EXPECT_TRUE(Run(Cmd(IpuCommand::PACK, flags | 1)));
			return Output();
		}

		static uint16_t Pixel16(const std::vector<uint8_t>& out, uint32_t i)
		{
			return static_cast<uint16_t>(out[i * 2] | (out[i * 2 + 1] << 8));
		}
	};

	std::vector<uint8_t> UniformRgb32(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		std::vector<uint8_t> v(1024);
		for (size_t i = 0; i < 256; i++)
		{
			v[i * 4 + 0] = r;
			v[i * 4 + 1] = g;
			v[i * 4 + 2] = b;
			v[i * 4 + 3] = a;
		}
		return v;
	}
} // namespace

TEST_F(IpuColourTest, YcbcrToRgbValues)
{
	struct Case
	{
		uint8_t y, cb, cr;
		uint8_t r, g, b;
	};
	const Case cases[] = {
		{16, 128, 128, 0, 0, 0},
		{235, 128, 128, 255, 255, 255}, // L = 509, (509 + 1) >> 1
		{0, 128, 128, 0, 0, 0}, // below 16 counts as 16
		{128, 128, 255, 255, 27, 130},
		{100, 50, 200, 212, 69, 0},
	};
	for (const Case& c : cases)
	{
		const std::vector<uint8_t> out = Csc(c.y, c.cb, c.cr);
		ASSERT_EQ(out.size(), 1024u);
		for (const uint32_t px : {0u, 17u, 255u})
		{
			EXPECT_EQ(out[px * 4 + 0], c.r) << int{c.y} << "," << int{c.cb} << "," << int{c.cr};
			EXPECT_EQ(out[px * 4 + 1], c.g) << int{c.y} << "," << int{c.cb} << "," << int{c.cr};
			EXPECT_EQ(out[px * 4 + 2], c.b) << int{c.y} << "," << int{c.cb} << "," << int{c.cr};
			EXPECT_EQ(out[px * 4 + 3], 0x80);
		}
	}
	EXPECT_FALSE(Busy());
	EXPECT_TRUE(IntcRaised());
}

TEST_F(IpuColourTest, ChromaServesTwoByTwoLumaPixels)
{
	std::vector<uint8_t> mb(384, 128);
	for (int i = 0; i < 256; i++)
		mb[i] = static_cast<uint8_t>(16 + i % 200);
	mb[256 + 9] = 255; // Cb at chroma row 1, column 1
	Queue(mb);
	ASSERT_TRUE(Run(Cmd(IpuCommand::CSC, 1)));
	const std::vector<uint8_t>& out = Output();
	for (int y = 0; y < 16; y++)
	{
		for (int x = 0; x < 16; x++)
		{
			const bool tinted = (y == 2 || y == 3) && (x == 2 || x == 3);
			const uint8_t* p = &out[(y * 16 + x) * 4];
			EXPECT_EQ(p[2] > p[0] + 100, tinted) << x << "," << y;
		}
	}
}

TEST_F(IpuColourTest, ThresholdsMakePixelsTransparent)
{
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::SETTH, 1));
	std::vector<uint8_t> out = Csc(16, 128, 128);
	EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0); // black: all four bytes cleared
	out = Csc(17, 128, 128);
	EXPECT_EQ(out[3], 0x80);

	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::SETTH, 0x100 << 16));
	out = Csc(235, 128, 128);
	EXPECT_EQ(out[3], 0x40);
	out = Csc(235, 128, 128, OFM);
	ASSERT_EQ(out.size(), 512u);
	EXPECT_EQ(Pixel16(out, 0), 0xFFFF);
}

TEST_F(IpuColourTest, PackToRgb16WithAndWithoutDither)
{
	std::vector<uint8_t> out = Pack(UniformRgb32(95, 95, 95, 0x80), OFM);
	ASSERT_EQ(out.size(), 512u);
	EXPECT_EQ(Pixel16(out, 0), 11 * 0x421);

	out = Pack(UniformRgb32(95, 95, 95, 0x40), OFM | DTE);
	const struct
	{
		uint32_t x, y;
		uint16_t channel;
	} dithered[] = {{0, 0, 11}, {1, 0, 11}, {2, 1, 12}, {0, 3, 12}, {2, 2, 11}, {5, 4, 11}};
	for (const auto& d : dithered)
	{
		EXPECT_EQ(Pixel16(out, d.y * 16 + d.x), 0x8000 | (d.channel * 0x421)) << d.x << "," << d.y;
	}

	// The dither never carries a channel out of 0-255.
	out = Pack(UniformRgb32(255, 0, 255, 0x80), OFM | DTE);
	for (uint32_t i = 0; i < 256; i++)
	{
		ASSERT_EQ(Pixel16(out, i), 0x7C1F) << i;
	}
}

TEST_F(IpuColourTest, PackToIndicesPicksTheNearestTableEntry)
{
	// The table: entry k is grey level 2k (5-bit fields); entries 14 and 15 repeat entry 13.
	std::vector<uint8_t> clut(32);
	for (uint32_t k = 0; k < 16; k++)
	{
		const uint32_t g = std::min(k, 13u) * 2;
		const uint16_t e = static_cast<uint16_t>(g | (g << 5) | (g << 10));
		clut[k * 2] = static_cast<uint8_t>(e);
		clut[k * 2 + 1] = static_cast<uint8_t>(e >> 8);
	}
	Queue(clut);
	ASSERT_TRUE(Run(Cmd(IpuCommand::SETVQ)));
	EXPECT_EQ(ipuVqClut[1], 0x0842);

	std::vector<uint8_t> rgb = UniformRgb32(0, 0, 0, 0x80);
	const uint8_t levels[4] = {8 * 8, 9 * 8, 255, 3 * 8}; // 5-bit 8, 9 (tie of 8 and 10), 31, 3
	for (int i = 0; i < 4; i++)
		std::fill_n(&rgb[i * 4], 3, levels[i]);
	std::vector<uint8_t> out = Pack(rgb, 0);
	ASSERT_EQ(out.size(), 128u);
	EXPECT_EQ(out[0], 4 | (4 << 4)); // 8 -> entry 4; the tie 9 goes to the lower entry 4
	EXPECT_EQ(out[1], 13 | (1 << 4)); // 31 -> 13 (not its copies); 3 -> 1 (tie of 2 and 4)
	EXPECT_EQ(out[2], 0);

	// A table of equal entries gives index 0 everywhere.
	Queue(std::vector<uint8_t>(32, 0x5A));
	ASSERT_TRUE(Run(Cmd(IpuCommand::SETVQ)));
	out = Pack(rgb, 0);
	EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(IpuColourTest, CommandsWithNoMacroblocksCompleteWithoutInput)
{
	for (const uint32_t c : {IpuCommand::CSC, IpuCommand::PACK})
	{
		ClearIntc();
		ipuWrite32(IpuReg::CMD, Cmd(c));
		EXPECT_FALSE(Busy());
		EXPECT_TRUE(IntcRaised());
		EXPECT_EQ(ipuFlow.waitingForInput, 0);
	}
}

TEST_F(IpuColourTest, CscResumesAcrossInputPiecesAndAFullOutputRing)
{
	std::vector<uint8_t> mbs(384 * 2);
	for (size_t i = 0; i < mbs.size(); i++)
		mbs[i] = static_cast<uint8_t>(i * 7);
	Queue(mbs);
	ASSERT_TRUE(Run(Cmd(IpuCommand::CSC, 2)));
	const std::vector<uint8_t> whole = Output();
	ASSERT_EQ(whole.size(), 2048u);

	SetUp();
	Output().clear();
	SetPiece(1);
	Queue(mbs);
	ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::CSC, 2));
	// Nothing drains for a while: the ring fills and the command waits for room.
	for (int i = 0; i < 40; i++)
	{
		Feed();
		ipuProcessIfBusy();
	}
	EXPECT_EQ(Ofc(), 8u);
	EXPECT_EQ(ipuFlow.waitingForOutput, 1);
	ASSERT_TRUE(Finish());
	EXPECT_EQ(Output(), whole);
}
