// UNPACK against a small model written from the format, CYCLE, MODE and MASK rules: every valid
// format under both USN values, with and without the mask, in every MODE and for a table of CYCLE
// shapes, whole and split over transfers.
#include "VifTestSupport.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

using namespace VifTest;

namespace
{
	struct Shape
	{
		uint32_t cl, wl;
		uint32_t num;
		uint32_t addr; // quadwords
	};

	// Skipping, plain, filling, WL 0 (256), NUM 0 (256), filling with CL 0, start addresses.
	const Shape kShapes[] = {
		{4, 4, 5, 0},
		{1, 1, 3, 17},
		{4, 2, 7, 2}, // skipping: 2 written, 2 skipped
		{3, 1, 4, 100},
		{2, 4, 9, 3}, // filling: 2 from input, 2 filled
		{1, 3, 5, 40},
		{2, 0, 6, 8}, // WL 0 counts as 256: filling
		{4, 4, 0, 0}, // NUM 0: 256 vectors
		{0, 2, 4, 10}, // filling with CL 0: no input
	};

	const uint32_t kFormats[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15};

	// Every mask code in every cycle row.
	constexpr uint32_t kMask = 0x1BE4'93C6;

	struct Model
	{
		std::vector<uint8_t> mem;
		uint32_t row[4];
	};

	uint32_t Elem(const std::vector<uint8_t>& in, uint32_t byte, uint32_t width, bool usn)
	{
		auto at = [&](uint32_t i) -> uint32_t { return i < in.size() ? in[i] : 0; };
		if (width == 32)
			return at(byte) | (at(byte + 1) << 8) | (at(byte + 2) << 16) | (at(byte + 3) << 24);
		if (width == 16)
		{
			const uint32_t v = at(byte) | (at(byte + 1) << 8);
			return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
		}
		const uint32_t v = at(byte);
		return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
	}

	// The expected VU1 memory and ROW after the UNPACK, from `in` (the data bytes followed by what
	// comes after them in the stream).
	Model Expect(uint32_t format, bool usn, bool m, uint32_t mode, const Shape& sh, const std::vector<uint8_t>& in,
		const std::vector<uint8_t>& mem_before, const uint32_t row_in[4], const uint32_t col[4])
	{
		Model out{mem_before, {row_in[0], row_in[1], row_in[2], row_in[3]}};
		const uint32_t n = sh.num ? sh.num : 256;
		const uint32_t wl = sh.wl ? sh.wl : 256;
		const uint32_t size = vifUnpackElementSize[format];
		const uint32_t vn = format >> 2, vl = format & 3;
		const uint32_t width = vl == 0 ? 32 : vl == 1 ? 16 : 8;
		for (uint32_t i = 0; i < n; i++)
		{
			const uint32_t pos = i % wl, block = i / wl;
			uint32_t qw, k;
			if (wl <= sh.cl)
			{
				qw = sh.addr + block * sh.cl + pos;
				k = i;
			}
			else
			{
				qw = sh.addr + i;
				k = block * sh.cl + std::min(pos, sh.cl);
			}
			const uint32_t src = k * size;
			uint32_t d[4];
			if (format == 15)
			{
				const uint32_t v = Elem(in, src, 16, true);
				d[0] = (v & 31) << 3;
				d[1] = ((v >> 5) & 31) << 3;
				d[2] = ((v >> 10) & 31) << 3;
				d[3] = ((v >> 15) & 1) << 7;
			}
			else
			{
				const uint32_t step = width / 8;
				const uint32_t e0 = Elem(in, src, width, usn), e1 = Elem(in, src + step, width, usn);
				const uint32_t e2 = Elem(in, src + 2 * step, width, usn), e3 = Elem(in, src + 3 * step, width, usn);
				if (vn == 0)
					d[0] = d[1] = d[2] = d[3] = e0;
				else if (vn == 1)
					d[0] = e0, d[1] = e1, d[2] = e0, d[3] = e1;
				else
					d[0] = e0, d[1] = e1, d[2] = e2, d[3] = e3;
			}
			const uint32_t cyc = std::min(pos, 3u);
			const uint32_t eff_mode = format == 15 ? 0 : mode;
			uint8_t* q = out.mem.data() + ((qw * 16) & 0x3FF0);
			for (uint32_t f = 0; f < 4; f++)
			{
				const uint32_t code = m ? (kMask >> (8 * cyc + 2 * f)) & 3 : 0;
				uint32_t v;
				std::memcpy(&v, q + f * 4, 4);
				if (code == 0)
				{
					if (eff_mode == 0)
						v = d[f];
					else if (eff_mode == 1)
						v = d[f] + out.row[f];
					else if (eff_mode == 2)
						v = out.row[f] = out.row[f] + d[f];
					else
						v = out.row[f] = d[f];
				}
				else if (code == 1)
					v = out.row[f];
				else if (code == 2)
					v = col[cyc];
				std::memcpy(q + f * 4, &v, 4);
			}
		}
		return out;
	}

	uint32_t InputWords(uint32_t format, const Shape& sh)
	{
		const uint32_t n = sh.num ? sh.num : 256;
		const uint32_t wl = sh.wl ? sh.wl : 256;
		uint32_t with_input = n;
		if (wl > sh.cl)
			with_input = sh.cl * (n / wl) + std::min(n % wl, sh.cl);
		return (with_input * vifUnpackElementSize[format] + 3) / 4;
	}

	class VifUnpackTest : public VifFixture
	{
	protected:
		// Sets up CYCLE, MODE, MASK, ROW and COL through the VIF1 stream and fills VU1 memory with a
		// pattern, so that protected and skipped fields show.
		void Prepare(uint32_t mode, const Shape& sh)
		{
			const std::vector<uint32_t> setup = {Code(Cmd::STCYCL, 0, (sh.wl << 8) | sh.cl), Code(Cmd::STMOD, 0, mode),
				Code(Cmd::STMASK), kMask, Code(Cmd::STROW), 0x10, 0xFFFFFFF0, 0x7FFFFFFF, 3, Code(Cmd::STCOL), 0xC0,
				0xC1, 0xC2, 0xC3};
			ASSERT_TRUE(Transfer(1, setup));
			for (uint32_t i = 0; i < VUMemorySize::VU1Data; i++)
				VU1.dataMem[i] = static_cast<uint8_t>(i * 7 + 1);
		}

		static std::vector<uint32_t> Data(uint32_t words, uint32_t seed)
		{
			std::vector<uint32_t> out(words);
			uint32_t x = seed * 2654435761u + 12345;
			for (uint32_t& w : out)
			{
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				w = x;
			}
			return out;
		}

		static std::vector<uint8_t> Mem() { return {VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data}; }
	};
} // namespace

TEST_F(VifUnpackTest, EveryFormatMaskModeAndCycleShapeMatchesTheModel)
{
	uint32_t seed = 1;
	for (const Shape& sh : kShapes)
		for (uint32_t format : kFormats)
			for (uint32_t mode = 0; mode < 4; mode++)
				for (int usn = 0; usn < 2; usn++)
					for (int m = 0; m < 2; m++)
					{
						SetUp();
						Prepare(mode, sh);
						const uint32_t words = InputWords(format, sh);
						std::vector<uint32_t> stream = {Unpack(format, m, usn, sh.num, sh.addr)};
						const std::vector<uint32_t> data = Data(words, seed++);
						stream.insert(stream.end(), data.begin(), data.end());
						// What follows the data in the stream: the model sees it as the element after the input.
						stream.push_back(Code(Cmd::NOP));
						std::vector<uint8_t> in(data.size() * 4);
						if (!data.empty())
							std::memcpy(in.data(), data.data(), in.size());
						in.resize(in.size() + 16, 0);

						const uint32_t row[4] = {vif1.MaskRow[0], vif1.MaskRow[1], vif1.MaskRow[2], vif1.MaskRow[3]};
						const Model want = Expect(format, usn, m, mode, sh, in, Mem(), row, vif1.MaskCol);
						ASSERT_TRUE(Transfer(1, stream));

						const std::string what = "format " + std::to_string(format) + " mode " + std::to_string(mode) +
												 " usn " + std::to_string(usn) + " m " + std::to_string(m) + " CL " +
												 std::to_string(sh.cl) + " WL " + std::to_string(sh.wl) + " NUM " +
												 std::to_string(sh.num);
						ASSERT_EQ(vif1.cmd, 0u) << what;
						ASSERT_EQ(vifReg(1, VifReg::NUM), 0u) << what;
						ASSERT_TRUE(Mem() == want.mem) << what;
						for (int f = 0; f < 4; f++)
							ASSERT_EQ(vif1.MaskRow[f], want.row[f]) << what << " ROW " << f;
					}
}

TEST_F(VifUnpackTest, UnpackSplitAtEveryWordWritesNothingUntilComplete)
{
	struct Case
	{
		uint32_t format, mode;
		Shape sh;
	};
	const Case cases[] = {
		{12, 0, {4, 4, 4, 5}}, // V4-32
		{9, 2, {1, 1, 5, 0}}, // V3-16, accumulating
		{2, 1, {2, 4, 8, 60}}, // S-8, filling
		{5, 3, {4, 2, 6, 1}}, // V2-16, skipping
	};
	uint32_t seed = 900;
	for (const Case& c : cases)
	{
		const uint32_t words = InputWords(c.format, c.sh);
		const std::vector<uint32_t> data = Data(words, seed++);
		std::vector<uint32_t> stream = {Unpack(c.format, true, false, c.sh.num, c.sh.addr)};
		stream.insert(stream.end(), data.begin(), data.end());
		stream.push_back(Code(Cmd::NOP));

		// Reference: the whole stream in one transfer.
		SetUp();
		Prepare(c.mode, c.sh);
		const std::vector<uint8_t> before = Mem();
		ASSERT_TRUE(Transfer(1, stream));
		const std::vector<uint8_t> whole = Mem();
		const uint32_t row[4] = {vif1.MaskRow[0], vif1.MaskRow[1], vif1.MaskRow[2], vif1.MaskRow[3]};
		ASSERT_NE(before, whole);

		for (size_t a = 1; a < stream.size(); a++)
			for (size_t b = a; b < stream.size(); b++)
			{
				SetUp();
				Prepare(c.mode, c.sh);
				const std::vector<uint32_t> p1(stream.begin(), stream.begin() + a);
				const std::vector<uint32_t> p2(stream.begin() + a, stream.begin() + b);
				const std::vector<uint32_t> p3(stream.begin() + b, stream.end());
				ASSERT_TRUE(Transfer(1, p1));
				if (!p2.empty())
				{
					ASSERT_TRUE(Transfer(1, p2));
				}
				if (b < 1 + words)
				{
					ASSERT_EQ(Mem(), before) << "split at " << a << ", " << b;
					ASSERT_NE(vif1.cmd, 0u);
				}
				ASSERT_TRUE(Transfer(1, p3));
				ASSERT_EQ(Mem(), whole) << "split at " << a << ", " << b;
				ASSERT_EQ(vif1.cmd, 0u);
				for (int f = 0; f < 4; f++)
					ASSERT_EQ(vif1.MaskRow[f], row[f]);
			}
	}
}

TEST_F(VifUnpackTest, PartialInputLowersNumByTheVectorsItAccountsFor)
{
	// V4-32, 4 vectors plain: 16 words. 9 words account for two whole vectors.
	std::vector<uint32_t> stream = {Code(Cmd::STCYCL, 0, 0x0404), Unpack(12, false, false, 4, 0)};
	const std::vector<uint32_t> data = Data(9, 3);
	stream.insert(stream.end(), data.begin(), data.end());
	ASSERT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vifReg(1, VifReg::NUM), 2u);
	EXPECT_EQ(vif1.tag.size, 7u);
	EXPECT_EQ(vifUnpackContext[1].partialBytes, 36u);

	// Filling S-32 with CL 1 WL 3 and NUM 6: two vectors take input; one word accounts for one input
	// vector and the two filled after it.
	SetUp();
	stream = {Code(Cmd::STCYCL, 0, 0x0301), Unpack(0, false, false, 6, 0), 0x55};
	ASSERT_TRUE(Transfer(1, stream));
	EXPECT_EQ(vifReg(1, VifReg::NUM), 3u);
	EXPECT_EQ(vif1.tag.size, 1u);
}

TEST_F(VifUnpackTest, FieldValuesWorkedOutByHand)
{
	struct Case
	{
		uint32_t format;
		bool usn;
		uint32_t mode;
		uint32_t word;
		uint32_t want[4];
	};
	const Case cases[] = {
		{5, false, 0, 0x00020001, {1, 2, 1, 2}}, // V2-16
		{2, false, 0, 0x000000FF, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}, // S-8 signed
		{2, true, 0, 0x000000FF, {0xFF, 0xFF, 0xFF, 0xFF}}, // S-8 unsigned
		{1, false, 0, 0x00008000, {0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000}}, // S-16 signed
		{14, true, 0, 0x80FF017F, {0x7F, 0x01, 0xFF, 0x80}}, // V4-8 unsigned
		{15, false, 0, 0x0000FFFF, {0xF8, 0xF8, 0xF8, 0x80}}, // V4-5
		{15, false, 1, 0x0000FFFF, {0xF8, 0xF8, 0xF8, 0x80}}, // V4-5 ignores MODE
		{15, true, 2, 0x0000FFFF, {0xF8, 0xF8, 0xF8, 0x80}},
		{0, false, 1, 5, {15, 25, 35, 45}}, // S-32 offset by ROW
	};
	for (const Case& c : cases)
	{
		SetUp();
		const std::vector<uint32_t> stream = {Code(Cmd::STMOD, 0, c.mode), Code(Cmd::STROW), 10, 20, 30, 40,
			Code(Cmd::STCYCL, 0, 0x0101), Unpack(c.format, false, c.usn, 1, 2), c.word};
		ASSERT_TRUE(Transfer(1, stream));
		uint32_t got[4];
		std::memcpy(got, VU1.dataMem + 32, 16);
		for (int f = 0; f < 4; f++)
			EXPECT_EQ(got[f], c.want[f]) << "format " << c.format << " field " << f;
	}
}

TEST_F(VifUnpackTest, AccumulateGrowsRowPerVector)
{
	const std::vector<uint32_t> stream = {Code(Cmd::STMOD, 0, 2), Code(Cmd::STCYCL, 0, 0x0101),
		Unpack(0, false, false, 2, 0), 1, 1};
	ASSERT_TRUE(Transfer(1, stream));
	uint32_t q0[4], q1[4];
	std::memcpy(q0, VU1.dataMem, 16);
	std::memcpy(q1, VU1.dataMem + 16, 16);
	for (int f = 0; f < 4; f++)
	{
		EXPECT_EQ(q0[f], 1u);
		EXPECT_EQ(q1[f], 2u);
		EXPECT_EQ(vif1.MaskRow[f], 2u);
	}
}

TEST_F(VifUnpackTest, AddressesWrapAndIgnoreHighBits)
{
	// VIF0 ignores ADDR bits 8 and 9.
	std::vector<uint32_t> stream = {Code(Cmd::STCYCL, 0, 0x0101), Unpack(0, false, false, 1, 0x305), 0xAB};
	ASSERT_TRUE(Transfer(0, stream));
	EXPECT_EQ(VU0.dataMem[5 * 16], 0xAB);

	// VIF1 with FLG adds TOPS modulo 1,024 quadwords.
	vifReg(1, VifReg::TOPS) = 0x3FE;
	stream = {Code(Cmd::STCYCL, 0, 0x0101), Unpack(0, false, false, 1, 3, true), 0xCD};
	ASSERT_TRUE(Transfer(1, stream));
	EXPECT_EQ(VU1.dataMem[1 * 16], 0xCD);

	// An UNPACK that runs past the end of VU0 memory continues at its start.
	stream = {Code(Cmd::STCYCL, 0, 0x0101), Unpack(0, false, false, 3, 0xFF), 1, 2, 3};
	ASSERT_TRUE(Transfer(0, stream));
	EXPECT_EQ(VU0.dataMem[0xFF0], 1);
	EXPECT_EQ(VU0.dataMem[0x000], 2);
	EXPECT_EQ(VU0.dataMem[0x010], 3);
}

TEST_F(VifUnpackTest, InvalidFormatsConsumeAndWriteNothing)
{
	for (uint32_t format : {3u, 7u, 11u})
		for (uint32_t mode : {0u, 1u})
		{
			SetUp();
			const std::vector<uint8_t> before = Mem();
			const std::vector<uint32_t> stream = {Code(Cmd::STMOD, 0, mode), Unpack(format, false, false, 4, 0),
				Code(Cmd::MARK, 0, 0x1234)};
			ASSERT_TRUE(Transfer(1, stream));
			EXPECT_EQ(Mem(), before);
			EXPECT_EQ(vif1.cmd, 0u);
			// The word after the UNPACK was a VIFcode, not data.
			EXPECT_EQ(vifReg(1, VifReg::MARK), 0x1234u) << format;
		}
}

TEST_F(VifUnpackTest, ReadsPastTheInputStayInsideTheTransfer)
{
	// The last V3 vector's w and a filling write read the element after the input; with nothing
	// after it in the caller's buffer they see zeros (the sanitizer checks that no read leaves it).
	struct Case
	{
		uint32_t format, cycle, num;
		std::vector<uint32_t> data;
		uint32_t want_last[4];
	};
	const Case cases[] = {
		{8, 0x0101, 1, {1, 2, 3}, {1, 2, 3, 0}}, // V3-32
		{10, 0x0101, 1, {0x00030201}, {1, 2, 3, 0}}, // V3-8: the fourth byte is in the same word
		// Filling with CL 0 takes no input: it fills from the word that follows in the stream.
		{0, 0x0200, 2, {}, {0x07000001, 0x07000001, 0x07000001, 0x07000001}},
		{12, 0x0201, 2, {1, 2, 3, 4}, {0, 0, 0, 0}}, // V4-32 filling the second vector
	};
	for (const Case& c : cases)
	{
		SetUp();
		ASSERT_TRUE(Transfer(1, {Code(Cmd::STCYCL, 0, c.cycle)}));
		std::vector<uint32_t> stream = {Unpack(c.format, false, true, c.num, 0)};
		stream.insert(stream.end(), c.data.begin(), c.data.end());
		if (c.data.empty())
		{
			// An UNPACK without input completes with the next call's first word.
			ASSERT_TRUE(Transfer(1, stream));
			ASSERT_NE(vif1.cmd, 0u);
			const std::vector<uint32_t> mark = {Code(Cmd::MARK, 0, 1)};
			const std::unique_ptr<uint32_t[]> exact(new uint32_t[1]{mark[0]});
			ASSERT_TRUE(vif1Transfer(exact.get(), 1, true));
			EXPECT_EQ(vifReg(1, VifReg::MARK), 1u);
		}
		else
		{
			const std::unique_ptr<uint32_t[]> exact(new uint32_t[stream.size()]);
			std::copy(stream.begin(), stream.end(), exact.get());
			ASSERT_TRUE(vif1Transfer(exact.get(), static_cast<uint32_t>(stream.size()), true));
		}
		uint32_t got[4];
		std::memcpy(got, VU1.dataMem + (c.num - 1) * 16, 16);
		for (int f = 0; f < 4; f++)
			EXPECT_EQ(got[f], c.want_last[f]) << c.format << " field " << f;
	}
}

TEST_F(VifUnpackTest, ADroppedUnpackLeavesNoInputBehind)
{
	// Half an UNPACK, dropped by clearing the command; the next UNPACK starts from its own data.
	ASSERT_TRUE(Transfer(1, {Code(Cmd::STCYCL, 0, 0x0101), Unpack(12, false, false, 2, 0), 0xDEAD, 0xBEEF}));
	ASSERT_EQ(vifUnpackContext[1].partialBytes, 8u);
	vif1.cmd = 0;
	ASSERT_TRUE(Transfer(1, {Unpack(12, false, false, 1, 4), 1, 2}));
	ASSERT_TRUE(Transfer(1, {3, 4}));
	uint32_t got[4];
	std::memcpy(got, VU1.dataMem + 64, 16);
	for (uint32_t f = 0; f < 4; f++)
		EXPECT_EQ(got[f], f + 1);
	EXPECT_EQ(vif1.cmd, 0u);
}
