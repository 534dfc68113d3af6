// Block decoding on hand-built macroblocks through BDEC: DC prediction and precision, the
// first-coefficient code, MPEG-2 and MPEG-1 escapes, saturation, the scans and the field layout;
// and the inverse transform against a floating-point reference.
#include "IpuTestSupport.h"

#include "core/IPU/IpuBlock.h"
#include "core/IPU/IpuTables.h"

#include <cmath>
#include <random>

using namespace IpuTest;

namespace
{
	constexpr uint32_t BDEC_INTRA = 1u << 27;
	constexpr uint32_t BDEC_DCR = 1u << 26;
	constexpr uint32_t BDEC_FIELD = 1u << 25;
	constexpr uint32_t Qsc(uint32_t q) { return q << 16; }

	class IpuBlockTest : public IpuFixture
	{
	protected:
		void SetUp() override
		{
			IpuFixture::SetUp();
			uint8_t flat[64];
			std::fill(std::begin(flat), std::end(flat), uint8_t{16});
			SetIq(false, flat);
			SetIq(true, flat);
		}

		// Runs BDEC over the bits and returns the 384 samples it put out.
		std::vector<int16_t> Bdec(BitWriter w, uint32_t params)
		{
			w.Align().Put(0x00000100, 32).Put(0xFFFFFFFF, 32);
			ClearInput();
			Queue(w.Quadwords());
			Output().clear();
			EXPECT_TRUE(Run(Cmd(IpuCommand::BDEC, params)));
			EXPECT_EQ(Output().size(), 768u);
			EXPECT_NE(Ctrl() & IpuReg::CTRL_SCD, 0u);
			std::vector<int16_t> samples(384);
			std::memcpy(samples.data(), Output().data(), std::min<size_t>(Output().size(), 768));
			return samples;
		}

		// Five blocks with DC size 0 and an immediate end of block, after the given first Y block.
		static void RestOfIntraMacroblock(BitWriter& w)
		{
			for (int b = 0; b < 3; b++)
				w.Code("100 10");
			w.Code("00 10 00 10");
		}
	};

	// A non-intra macroblock whose only coded block is Y0 with the given codes.
	BitWriter NonIntraY0(const char* codes)
	{
		BitWriter w;
		w.Code("1010"); // coded_block_pattern 32: Y0 alone
		w.Code(codes);
		return w;
	}

	double ReferenceIdct(const double coeff[64], int x, int y)
	{
		double sum = 0;
		for (int v = 0; v < 8; v++)
		{
			for (int u = 0; u < 8; u++)
			{
				const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
				const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
				sum += cu * cv * coeff[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
					   std::cos((2 * y + 1) * v * M_PI / 16);
			}
		}
		return sum / 4;
	}

	uint8_t StoragePos(uint32_t natural)
	{
		const auto p = [](uint32_t k) { return (k >> 1) | ((k & 1) << 2); };
		return static_cast<uint8_t>(p(natural >> 3) * 8 + p(natural & 7));
	}
} // namespace

TEST_F(IpuBlockTest, IntraDcFollowsPredictorAndPrecision)
{
	struct Case
	{
		uint32_t idp;
		const char* y0; // DC size code, difference bits, end of block
		int16_t luma;
	};
	const Case cases[] = {
		{0, "100 10", 128}, // size 0: the predictor alone
		{0, "01 11 10", 131}, // size 2, +3
		{0, "01 00 10", 125}, // size 2, -3
		{1, "01 11 10", 130}, // predictor 259 << 2
		{2, "01 11 10", 129}, // predictor 515 << 1
	};
	for (const Case& c : cases)
	{
		ipuWrite32(IpuReg::CTRL, c.idp << 16);
		BitWriter w;
		w.Code(c.y0);
		RestOfIntraMacroblock(w);
		const std::vector<int16_t> s = Bdec(w, BDEC_INTRA | BDEC_DCR | Qsc(1));
		for (int i = 0; i < 256; i++)
		{
			ASSERT_EQ(s[i], c.luma) << c.y0 << " idp " << c.idp << " sample " << i;
		}
		for (int i = 256; i < 384; i++)
		{
			ASSERT_EQ(s[i], 128) << c.y0 << " idp " << c.idp << " sample " << i;
		}
		EXPECT_EQ(ipuCodedBlockPattern, 63);
	}
}

TEST_F(IpuBlockTest, FieldDctPutsY2OnTheOddRows)
{
	for (const bool field : {false, true})
	{
		BitWriter w;
		w.Code("100 10 100 10"); // Y0, Y1: 128
		w.Code("1110 10000 10"); // Y2: +16
		w.Code("100 10 00 10 00 10"); // Y3 keeps 144
		const std::vector<int16_t> s = Bdec(w, BDEC_INTRA | BDEC_DCR | Qsc(1) | (field ? BDEC_FIELD : 0));
		for (int row = 0; row < 16; row++)
		{
			const int16_t expected = field ? (row & 1 ? 144 : 128) : (row >= 8 ? 144 : 128);
			EXPECT_EQ(s[row * 16], expected) << "field " << field << " row " << row;
			EXPECT_EQ(s[row * 16 + 15], expected) << "field " << field << " row " << row;
		}
	}
}

TEST_F(IpuBlockTest, NonIntraDcValues)
{
	struct Case
	{
		const char* name;
		uint32_t ctrl;
		uint32_t qsc;
		const char* codes;
		int16_t sample;
	};
	const Case cases[] = {
		// (3 x 16 x 16) >> 5 = 24; a DC of v gives samples of (v + 4) >> 3.
		{"first code 1", 0, 8, "1 0 10", 3},
		{"first code 1 negative", 0, 8, "1 1 10", -3},
		{"mpeg-1 oddification", IpuReg::CTRL_MP1, 4, "1 0 10", 1}, // 12 becomes 11
		{"mpeg-2 keeps even", 0, 4, "1 0 10", 2},
		{"12-bit escape saturates", 0, 31, "0000 01 000000 1000 0000 0000 10", -256},
		{"mpeg-1 16-bit escape", IpuReg::CTRL_MP1, 1, "0000 01 000000 1000 0000 0000 0101 10", -63},
		{"mpeg-1 8-bit escape", IpuReg::CTRL_MP1, 1, "0000 01 000000 0000 0011 10", 1}, // (7*32)/32 - 1 | 1 = 7
	};
	for (const Case& c : cases)
	{
		ipuWrite32(IpuReg::CTRL, c.ctrl);
		const std::vector<int16_t> s = Bdec(NonIntraY0(c.codes), BDEC_DCR | Qsc(c.qsc));
		EXPECT_EQ(s[0], c.sample) << c.name;
		EXPECT_EQ(s[7 * 16 + 7], c.sample) << c.name;
		EXPECT_EQ(s[8], 0) << c.name; // Y1 not coded
		EXPECT_EQ(s[383], 0) << c.name;
		EXPECT_EQ(ipuCodedBlockPattern, 32) << c.name;
	}
}

TEST_F(IpuBlockTest, UncodedMacroblockIsAllZero)
{
	BitWriter w;
	w.Code("0000 0000 1"); // coded_block_pattern 0
	const std::vector<int16_t> s = Bdec(w, Qsc(1));
	EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; }));
	EXPECT_EQ(ipuCodedBlockPattern, 0);
}

TEST_F(IpuBlockTest, ScansPlaceSingleCoefficients)
{
	// A single escape coefficient at scan position i lands at the scan's natural position; the
	// samples follow the exact transform within one step.
	for (const uint32_t as : {0u, 1u})
	{
		ipuWrite32(IpuReg::CTRL, as ? IpuReg::CTRL_AS : 0);
		for (const uint32_t i : {1u, 2u, 5u, 9u, 20u, 35u, 63u})
		{
			BitWriter w;
			w.Code("1010 0000 01").Put(i, 6).Put(100, 12).Code("10");
			const std::vector<int16_t> s = Bdec(w, Qsc(8));
			const int32_t value = ((2 * 100 + 1) * 16 * 16) >> 5;
			double coeff[64] = {};
			coeff[IpuTables::NaturalScan(as)[i]] = value;
			for (int y = 0; y < 8; y++)
			{
				for (int x = 0; x < 8; x++)
				{
					const double expected = ReferenceIdct(coeff, x, y);
					EXPECT_NEAR(s[y * 16 + x], expected, 1.0) << "scan " << as << " i " << i << " at " << x << "," << y;
				}
			}
		}
	}
}

TEST(IpuTransformTest, SingleDcOfEightGivesOnes)
{
	int16_t block[64] = {8};
	ipuInverseTransform(block);
	for (int16_t v : block)
	{
		EXPECT_EQ(v, 1);
	}
}

TEST(IpuTransformTest, RandomBlocksFollowTheExactTransform)
{
	std::mt19937 rng(1234);
	std::uniform_int_distribution<int> value(-300, 300);
	std::uniform_int_distribution<int> position(0, 63);
	int worst = 0;
	for (int trial = 0; trial < 500; trial++)
	{
		int16_t block[64] = {};
		double coeff[64] = {};
		const int count = 1 + trial % 12;
		for (int k = 0; k < count; k++)
		{
			const int natural = position(rng);
			const int v = value(rng);
			coeff[natural] = v;
			block[StoragePos(natural)] = static_cast<int16_t>(v);
		}
		ipuInverseTransform(block);
		for (int y = 0; y < 8; y++)
		{
			for (int x = 0; x < 8; x++)
			{
				const double expected = ReferenceIdct(coeff, x, y);
				const int diff = static_cast<int>(std::lround(std::fabs(block[y * 8 + x] - expected)));
				worst = std::max(worst, diff);
				ASSERT_LE(std::fabs(block[y * 8 + x] - expected), 1.5) << "trial " << trial << " at " << x << "," << y;
			}
		}
	}
	EXPECT_LE(worst, 1);
}

TEST(IpuTransformTest, ExtremeCoefficientsSaturate)
{
	int16_t block[64];
	std::fill(std::begin(block), std::end(block), int16_t{2047});
	ipuInverseTransform(block);
	for (int16_t v : block)
	{
		EXPECT_GE(v, -32768);
		EXPECT_LE(v, 32767);
	}
	int16_t dc[64] = {-2048};
	ipuInverseTransform(dc);
	EXPECT_EQ(dc[0], -256);
	EXPECT_EQ(dc[63], -256);
}

TEST_F(IpuBlockTest, IntraSamplesBeyondTheByteRangeAreClamped)
{
	// Three low-frequency coefficients of 1400 (Y0) and -1400 (Y1) around a DC of 0: the transform
	// output reaches above 639 and below -384, where a clamp table would end.
	ipuWrite32(IpuReg::CTRL, 2u << 16);
	BitWriter w;
	const auto acs = [&w](uint32_t level) {
		w.Code("0000 01 000000").Put(level, 12); // natural (0, 1)
		w.Code("0000 01 000000").Put(level, 12); // natural (1, 0)
		w.Code("0000 01 000001").Put(level, 12); // natural (1, 1)
		w.Code("10");
	};
	w.Code("1111 1111 0").Put(511, 10); // DC size 10: 512 - 512
	acs(700);
	w.Code("100");
	acs(0xD44); // -700
	w.Code("100 10 100 10 00 10 00 10");
	const std::vector<int16_t> s = Bdec(w, BDEC_INTRA | BDEC_DCR | Qsc(1));
	bool high = false, low = false;
	for (const int sign : {1, -1})
	{
		double coeff[64] = {};
		coeff[1] = coeff[8] = coeff[9] = sign * 1400;
		for (int y = 0; y < 8; y++)
		{
			for (int x = 0; x < 8; x++)
			{
				const double f = ReferenceIdct(coeff, x, y);
				high |= f > 639;
				low |= f < -384;
				EXPECT_NEAR(s[y * 16 + x + (sign < 0 ? 8 : 0)], std::clamp(f, 0.0, 255.0), 1.0) << x << "," << y;
			}
		}
	}
	EXPECT_TRUE(high);
	EXPECT_TRUE(low);
}
