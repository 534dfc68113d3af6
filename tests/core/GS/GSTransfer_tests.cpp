// Host-to-local and local-to-host image transfers against the plain pixel-by-pixel model.

#include "core/GS/GSLocalMemory.h"

#include "GSReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
	{
		std::vector<uint8_t> data(size);
		uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
		for (size_t i = 0; i < size; i += 8)
		{
			state ^= state << 13;
			state ^= state >> 7;
			state ^= state << 17;
			std::memcpy(&data[i], &state, std::min<size_t>(8, size - i));
		}
		return data;
	}

	const std::vector<uint8_t>& InitialMemory()
	{
		static const std::vector<uint8_t> memory = RandomBytes(GSRef::MEMORY_SIZE, 7);
		return memory;
	}

	struct Registers
	{
		GIFRegBITBLTBUF BITBLTBUF;
		GIFRegTRXPOS TRXPOS;
		GIFRegTRXREG TRXREG;
	};

	Registers MakeRegisters(const GSRef::Transfer& t)
	{
		Registers r;
		r.BITBLTBUF.DBP = t.bp;
		r.BITBLTBUF.DBW = t.bw;
		r.BITBLTBUF.DPSM = t.psm;
		r.BITBLTBUF.SBP = t.bp;
		r.BITBLTBUF.SBW = t.bw;
		r.BITBLTBUF.SPSM = t.psm;
		r.TRXPOS.DSAX = static_cast<uint32_t>(t.sx);
		r.TRXPOS.DSAY = static_cast<uint32_t>(t.sy);
		r.TRXPOS.SSAX = static_cast<uint32_t>(t.sx);
		r.TRXPOS.SSAY = static_cast<uint32_t>(t.sy);
		r.TRXREG.RRW = static_cast<uint32_t>(t.rw);
		r.TRXREG.RRH = static_cast<uint32_t>(t.rh);
		return r;
	}

	struct Case
	{
		const char* name;
		uint32_t bp, bw;
		int sx, sy, rw, rh;
		int pixels; // pixels of data, -1 for the whole rectangle
		std::vector<int> chunks; // call sizes in bytes, used in turn; empty for one call
	};

	const std::vector<Case>& Cases()
	{
		static const std::vector<Case> cases = {
			{"aligned pages", 0, 4, 0, 0, 64, 64, -1, {}},
			{"odd everything", 3, 3, 5, 3, 77, 37, -1, {}},
			{"chunks of 1000 bytes", 500, 5, 13, 9, 150, 40, -1, {1000}},
			{"quadword chunks", 1000, 2, 4, 5, 100, 21, -1, {16}},
			{"ragged chunks", 77, 6, 40, 17, 260, 30, -1, {7, 13, 301}},
			{"wraps past the last block", 16350, 4, 0, 0, 256, 64, -1, {}},
			{"zero buffer width", 200, 0, 8, 8, 64, 70, -1, {}},
			{"columns past 2048", 40, 8, 2000, 2, 200, 12, -1, {997}},
			{"interior starts mid band", 0, 2, 0, 3, 128, 40, -1, {}},
			{"trailing partial row", 0, 2, 16, 16, 96, 16, 96 * 5 + 37, {}},
			{"one pixel wide", 9, 1, 3, 1, 1, 9, -1, {}},
			{"odd width", 0, 2, 6, 2, 5, 3, -1, {}},
			{"odd start column", 0, 4, 3, 0, 70, 20, -1, {}},
			{"block-aligned band", 32, 2, 8, 16, 64, 16, -1, {}},
			{"one long row", 64, 10, 1, 7, 600, 1, -1, {100}},
			{"tall blocks", 2048, 4, 32, 0, 192, 80, -1, {4096}},
		};
		return cases;
	}

	std::string Describe(uint32_t psm, const Case& c)
	{
		return "psm 0x" + std::to_string(psm) + ", " + c.name;
	}

	class GSTransferTest : public ::testing::TestWithParam<uint32_t>
	{
	protected:
		void SetUp() override
		{
			std::memcpy(m_mem.GetStorage(), InitialMemory().data(), GSRef::MEMORY_SIZE);
			m_ref = InitialMemory();
		}

		bool MemoryMatches() const { return std::memcmp(m_mem.GetStorage(), m_ref.data(), GSRef::MEMORY_SIZE) == 0; }

		// Index of the first differing byte, for messages.
		size_t FirstDifference() const
		{
			for (size_t i = 0; i < GSRef::MEMORY_SIZE; i++)
			{
				if (m_mem.GetStorage()[i] != m_ref[i])
					return i;
			}
			return GSRef::MEMORY_SIZE;
		}

		void CheckAgainstThePixelModel(uint32_t psm);

		GSLocalMemory m_mem;
		std::vector<uint8_t> m_ref;
	};

	int DataBytes(uint32_t psm, const Case& c)
	{
		const int64_t pixels = (c.pixels < 0) ? int64_t(c.rw) * c.rh : c.pixels;
		return static_cast<int>((pixels * GSRef::HostBits(psm) + 7) / 8);
	}
} // namespace

namespace
{
	// Runs the block-wise transfers at a vector level, and goes back to the baseline afterwards.
	struct TransferLevel
	{
		explicit TransferLevel(int level) { GSLocalMemory::SetTransferVectorLevel(level); }
		~TransferLevel() { GSLocalMemory::SetTransferVectorLevel(0); }
	};

	bool HostHasAVX2()
	{
		return __builtin_cpu_supports("avx2");
	}
} // namespace

// Block-wise writes leave exactly the bytes of the pixel-by-pixel model and the same position after
// every call; reads give the model's bytes back.
void GSTransferTest::CheckAgainstThePixelModel(uint32_t psm)
{
	uint32_t seed = 100;
	for (const Case& c : Cases())
	{
		SCOPED_TRACE(Describe(psm, c));
		const GSRef::Transfer t = {psm, c.bp, c.bw, c.sx, c.sy, c.rw, c.rh};
		const Registers regs = MakeRegisters(t);
		const int total = DataBytes(psm, c);
		const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(total), seed++);

		int tx = c.sx, ty = c.sy, rtx = c.sx, rty = c.sy;
		size_t chunk = 0;
		for (int done = 0; done < total;)
		{
			const int n = c.chunks.empty() ? total : std::min(c.chunks[chunk++ % c.chunks.size()], total - done);
			GSLocalMemory::s_psmInfo[psm].writeImage(m_mem, tx, ty, data.data() + done, n, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
			GSRef::Write(m_ref, t, rtx, rty, data.data() + done, n);
			ASSERT_EQ(tx, rtx) << "after " << done + n << " bytes";
			ASSERT_EQ(ty, rty) << "after " << done + n << " bytes";
			done += n;
		}
		ASSERT_TRUE(MemoryMatches()) << "first difference at byte " << FirstDifference();

		// Read the rectangle back in the same pieces.
		std::vector<uint8_t> out(static_cast<size_t>(total), 0xCD), refOut(static_cast<size_t>(total), 0xCD);
		tx = rtx = c.sx;
		ty = rty = c.sy;
		chunk = 0;
		for (int done = 0; done < total;)
		{
			const int n = c.chunks.empty() ? total : std::min(c.chunks[chunk++ % c.chunks.size()], total - done);
			GSLocalMemory::s_readImage(m_mem, tx, ty, out.data() + done, n, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
			GSRef::Read(m_ref, t, rtx, rty, refOut.data() + done, n);
			ASSERT_EQ(tx, rtx) << "after " << done + n << " bytes";
			ASSERT_EQ(ty, rty) << "after " << done + n << " bytes";
			done += n;
		}
		ASSERT_EQ(out, refOut);

		// Whole rectangles of whole bytes that do not overlap themselves come back exactly as written
		// (24-bit and high-bit formats keep only their own bits, which are all the data holds).
		if (c.pixels < 0 && c.chunks.empty() && c.bw != 0 && (int64_t(c.rw) * c.rh * GSRef::HostBits(psm)) % 8 == 0)
		{
			EXPECT_EQ(out, data);
		}
	}
}

TEST_P(GSTransferTest, WritesAndReadsMatchThePixelModel)
{
	TransferLevel level(0);
	ASSERT_FALSE(GSLocalMemory::IsTransferAVX2());
	CheckAgainstThePixelModel(GetParam());
}

// The same with the AVX2 block conversions, on a host that has them.
TEST_P(GSTransferTest, AVX2WritesAndReadsMatchThePixelModel)
{
	if (!HostHasAVX2())
		GTEST_SKIP() << "the host has no AVX2";
	TransferLevel level(2);
	ASSERT_TRUE(GSLocalMemory::IsTransferAVX2());
	CheckAgainstThePixelModel(GetParam());
}

// The pixel-by-pixel writer on its own gives the model's result as well.
TEST_P(GSTransferTest, PixelWriterMatchesThePixelModel)
{
	const uint32_t psm = GetParam();
	for (const Case& c : Cases())
	{
		// The last byte of an odd-width 4-bit rectangle holds a nibble past its end, which only the
		// block-wise writer drops.
		if (psm == PSMT4 && (c.rw & 1))
			continue;
		SCOPED_TRACE(Describe(psm, c));
		const GSRef::Transfer t = {psm, c.bp, c.bw, c.sx, c.sy, c.rw, c.rh};
		const Registers regs = MakeRegisters(t);
		const int total = DataBytes(psm, c);
		const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(total), 999);
		int tx = c.sx, ty = c.sy, rtx = c.sx, rty = c.sy;
		GSLocalMemory::WriteImagePixels(m_mem, tx, ty, data.data(), total, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
		GSRef::Write(m_ref, t, rtx, rty, data.data(), total);
		ASSERT_EQ(tx, rtx);
		ASSERT_EQ(ty, rty);
		ASSERT_TRUE(MemoryMatches()) << "first difference at byte " << FirstDifference();
	}
}

// Transfers of a megabyte and more fetch the next block band ahead while they move one; they still
// leave the model's bytes, at both vector levels, from a first row inside a band to a last band cut
// short.
TEST_P(GSTransferTest, LargeTransfersMatchThePixelModel)
{
	const uint32_t psm = GetParam();
	const int bits = GSRef::HostBits(psm);
	const int rowBytes = 1024 * bits / 8;
	const GSRef::Transfer t = {psm, 96, 16, 0, 5, 1024, (5 << 20) / 4 / rowBytes + 7};
	const Registers regs = MakeRegisters(t);
	const int total = t.rw * t.rh * bits / 8;
	const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(total), 4321);

	int tx = t.sx, ty = t.sy;
	GSRef::Write(m_ref, t, tx, ty, data.data(), total);
	std::vector<uint8_t> refOut(static_cast<size_t>(total));
	tx = t.sx;
	ty = t.sy;
	GSRef::Read(m_ref, t, tx, ty, refOut.data(), total);

	for (const int vectorLevel : {0, 2})
	{
		if (vectorLevel == 2 && !HostHasAVX2())
			continue;
		SCOPED_TRACE(vectorLevel);
		TransferLevel level(vectorLevel);
		std::memcpy(m_mem.GetStorage(), InitialMemory().data(), GSRef::MEMORY_SIZE);
		tx = t.sx;
		ty = t.sy;
		GSLocalMemory::s_psmInfo[psm].writeImage(m_mem, tx, ty, data.data(), total, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
		ASSERT_TRUE(MemoryMatches()) << "first difference at byte " << FirstDifference();

		std::vector<uint8_t> out(static_cast<size_t>(total), 0xCD);
		tx = t.sx;
		ty = t.sy;
		GSLocalMemory::s_readImage(m_mem, tx, ty, out.data(), total, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
		ASSERT_TRUE(out == refOut);
	}
}

INSTANTIATE_TEST_SUITE_P(AllFormats, GSTransferTest,
	::testing::Values(PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH, PSMZ32, PSMZ24,
		PSMZ16, PSMZ16S, PSGPU24, 0x03u, 0x3Fu),
	[](const ::testing::TestParamInfo<uint32_t>& info) { return "psm" + std::to_string(info.param); });

// --- Specific behaviour ---------------------------------------------------------------------------

namespace
{
	class GSTransferCases : public ::testing::Test
	{
	protected:
		void SetUp() override { std::memcpy(m_mem.GetStorage(), InitialMemory().data(), GSRef::MEMORY_SIZE); }

		bool Untouched() const { return std::memcmp(m_mem.GetStorage(), InitialMemory().data(), GSRef::MEMORY_SIZE) == 0; }

		GSLocalMemory m_mem;
	};
} // namespace

TEST_F(GSTransferCases, MalformedCallsMoveNothing)
{
	const std::vector<uint8_t> data = RandomBytes(4096, 3);
	struct Bad
	{
		const char* what;
		int rw, tx, ty, len;
	};
	const Bad cases[] = {
		{"zero width", 0, 0, 0, 4096},
		{"no data", 64, 0, 0, 0},
		{"negative length", 64, 0, 0, -16},
		{"position right of the rectangle", 64, 64, 0, 4096},
		{"position left of the rectangle", 64, -1, 0, 4096},
		{"negative row", 64, 0, -3, 4096},
	};
	for (uint32_t psm : {static_cast<uint32_t>(PSMCT32), static_cast<uint32_t>(PSMT4), static_cast<uint32_t>(PSMCT24)})
	{
		for (const Bad& b : cases)
		{
			SCOPED_TRACE(std::string(b.what) + " psm " + std::to_string(psm));
			const Registers regs = MakeRegisters({psm, 0, 1, 0, 0, b.rw, 8});
			int tx = b.tx, ty = b.ty;
			GSLocalMemory::s_psmInfo[psm].writeImage(m_mem, tx, ty, data.data(), b.len, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
			EXPECT_EQ(tx, b.tx);
			EXPECT_EQ(ty, b.ty);
			EXPECT_TRUE(Untouched());
			GSLocalMemory::WriteImagePixels(m_mem, tx, ty, data.data(), b.len, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
			EXPECT_TRUE(Untouched());

			std::vector<uint8_t> out(4096, 0x11);
			GSLocalMemory::ReadImage(m_mem, tx, ty, out.data(), b.len, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
			EXPECT_EQ(tx, b.tx);
			EXPECT_EQ(ty, b.ty);
			EXPECT_EQ(out, std::vector<uint8_t>(4096, 0x11));
		}
	}
}

TEST_F(GSTransferCases, PartialPixelsAreIgnored)
{
	const Registers regs = MakeRegisters({PSMCT32, 0, 1, 0, 0, 64, 8});
	const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
	int tx = 10, ty = 0;
	GSLocalMemory::WriteImage32(m_mem, tx, ty, data, 6, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
	EXPECT_EQ(tx, 11);
	EXPECT_EQ(ty, 0);
	EXPECT_EQ(GSLocalMemory::ReadPixel32(m_mem, 10, 0, 0, 1), 0x04030201u);

	uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
	tx = 10;
	GSLocalMemory::ReadImage(m_mem, tx, ty, out, 6, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
	EXPECT_EQ(tx, 11);
	EXPECT_EQ(out[3], 4);
	EXPECT_EQ(out[4], 0xEE);
}

TEST_F(GSTransferCases, OddWidth4BitStopsAtTheLastRow)
{
	const Registers regs = MakeRegisters({PSMT4, 0, 2, 10, 20, 5, 3});
	const uint8_t data[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
	int tx = 10, ty = 20;
	GSLocalMemory::WriteImage4(m_mem, tx, ty, data, 8, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
	EXPECT_EQ(tx, 10);
	EXPECT_EQ(ty, 23);
	// Nibble k lands at (10 + k % 5, 20 + k / 5); the 16th nibble (0xF) is not written.
	for (uint32_t k = 0; k < 15; k++)
		EXPECT_EQ(GSLocalMemory::ReadPixel4(m_mem, 10 + k % 5, 20 + k / 5, 0, 2), k) << k;
	EXPECT_EQ(GSLocalMemory::ReadPixel4(m_mem, 10, 23, 0, 2), GSRef::Load(InitialMemory(), PSMT4, 10, 23, 0, 2));
}

TEST_F(GSTransferCases, TransfersAreCutAt4MB)
{
	const Registers regs = MakeRegisters({PSMCT32, 0, 32, 0, 0, 2048, 1024});
	const std::vector<uint8_t> data = RandomBytes(GSRef::MEMORY_SIZE + 65536, 11);
	int tx = 0, ty = 0;
	GSLocalMemory::WriteImage32(m_mem, tx, ty, data.data(), static_cast<int>(data.size()), regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
	EXPECT_EQ(tx, 0);
	EXPECT_EQ(ty, 512);
	// The 4 MB of the first 512 rows fill the whole memory exactly once.
	EXPECT_EQ(GSLocalMemory::ReadPixel32(m_mem, 2047, 511, 0, 32),
		static_cast<uint32_t>(data[0x3FFFFC] | data[0x3FFFFD] << 8 | data[0x3FFFFE] << 16 | data[0x3FFFFF] << 24));
}

TEST_F(GSTransferCases, UndefinedFormatsWriteAsPSMCT32)
{
	// A call starting inside a row: the leading pixels are written too, in the PSMCT32 layout.
	const std::vector<uint8_t> data = RandomBytes(2300, 5);
	for (uint32_t psm : {0x03u, static_cast<uint32_t>(PSGPU24)})
	{
		SetUp();
		std::vector<uint8_t> ref = InitialMemory();
		const GSRef::Transfer t = {PSMCT32, 0, 1, 0, 0, 64, 32};
		Registers regs = MakeRegisters(t);
		regs.BITBLTBUF.DPSM = psm;
		int tx = 5, ty = 0, rtx = 5, rty = 0;
		GSLocalMemory::s_psmInfo[psm].writeImage(m_mem, tx, ty, data.data(), 2300, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
		GSRef::Write(ref, t, rtx, rty, data.data(), 2300);
		EXPECT_EQ(tx, 4);
		EXPECT_EQ(ty, 9);
		EXPECT_EQ(std::memcmp(m_mem.GetStorage(), ref.data(), GSRef::MEMORY_SIZE), 0) << psm;
	}
}

TEST_F(GSTransferCases, HighBitFormatsKeepTheLowBits)
{
	std::memset(m_mem.GetStorage(), 0xFF, GSRef::MEMORY_SIZE);
	std::vector<uint8_t> bytes(64, 0xAB), nibbles(32, 0x55), rgb(64 * 3);
	for (size_t i = 0; i < rgb.size(); i++)
		rgb[i] = static_cast<uint8_t>(1 + i % 3);

	struct Case
	{
		uint32_t psm;
		const std::vector<uint8_t>& data;
		uint32_t word;
	};
	const Case cases[] = {
		{PSMT8H, bytes, 0xABFFFFFF},
		{PSMT4HL, nibbles, 0xF5FFFFFF},
		{PSMT4HH, nibbles, 0x5FFFFFFF},
		{PSMZ24, rgb, 0xFF030201},
	};
	for (const Case& c : cases)
	{
		std::memset(m_mem.GetStorage(), 0xFF, GSRef::MEMORY_SIZE);
		const Registers regs = MakeRegisters({c.psm, 0, 1, 0, 0, 8, 8});
		int tx = 0, ty = 0;
		GSLocalMemory::s_psmInfo[c.psm].writeImage(m_mem, tx, ty, c.data.data(), static_cast<int>(c.data.size()),
			regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
		EXPECT_EQ(ty, 8);
		const uint32_t addr = GSRef::UnitAddress(c.psm, 3, 5, 0, 1);
		uint32_t w;
		std::memcpy(&w, m_mem.GetStorage() + addr * 4, 4);
		EXPECT_EQ(w, c.word) << c.psm;
	}
}

// The AVX2 block conversions against the SSE4.1 ones on random rectangles and random data, every
// format: writing the same data into the same memory leaves the same bytes, and reading it back gives
// the same bytes, with the same positions.
TEST(GSTransferVectorLevels, AVX2AndSSE41GiveTheSameBytes)
{
	if (!HostHasAVX2())
		GTEST_SKIP() << "the host has no AVX2";

	static const uint32_t formats[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH,
		PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
	GSLocalMemory mem;
	std::vector<uint8_t> after[2];
	std::vector<uint8_t> read[2];
	uint64_t state = 0x1234567;
	auto next = [&state](uint32_t range) {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return static_cast<uint32_t>((state >> 33) % range);
	};

	for (const uint32_t psm : formats)
	{
		for (int round = 0; round < 12; round++)
		{
			// Rectangles up to 640 x 128 with any origin and buffer; mostly block-aligned, so that the
			// block path carries most of the data.
			const bool aligned = round % 3 != 2;
			const int sx = aligned ? static_cast<int>(next(4) * 32) : static_cast<int>(next(100));
			const int sy = aligned ? static_cast<int>(next(4) * 16) : static_cast<int>(next(100));
			const int rw = aligned ? static_cast<int>(32 + next(19) * 32) : static_cast<int>(1 + next(640));
			const int rh = aligned ? static_cast<int>(16 + next(8) * 16) : static_cast<int>(1 + next(128));
			const GSRef::Transfer t = {psm, next(16384), 1 + next(20), sx, sy, rw, rh};
			SCOPED_TRACE(testing::Message() << "psm " << psm << " bp " << t.bp << " bw " << t.bw << " at " << sx << ","
											<< sy << " size " << rw << "x" << rh);
			const Registers regs = MakeRegisters(t);
			const int total = static_cast<int>((int64_t(rw) * rh * GSRef::HostBits(psm) + 7) / 8);
			const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(total), 1000 + round);
			const std::vector<uint8_t> initial = RandomBytes(GSRef::MEMORY_SIZE, 31 + round);

			int positions[2][4];
			for (int level = 0; level < 2; level++)
			{
				TransferLevel guard(level * 2);
				std::memcpy(mem.GetStorage(), initial.data(), GSRef::MEMORY_SIZE);
				int tx = sx, ty = sy;
				GSLocalMemory::s_psmInfo[psm].writeImage(mem, tx, ty, data.data(), total, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
				positions[level][0] = tx;
				positions[level][1] = ty;
				after[level].assign(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);

				// Read back from memory full of random bytes, so that the read covers more than
				// what was just written.
				std::memcpy(mem.GetStorage(), initial.data(), GSRef::MEMORY_SIZE);
				read[level].assign(static_cast<size_t>(total), 0xCD);
				tx = sx;
				ty = sy;
				GSLocalMemory::s_readImage(mem, tx, ty, read[level].data(), total, regs.BITBLTBUF, regs.TRXPOS, regs.TRXREG);
				positions[level][2] = tx;
				positions[level][3] = ty;
			}
			ASSERT_TRUE(after[0] == after[1]);
			ASSERT_TRUE(read[0] == read[1]);
			for (int i = 0; i < 4; i++)
				ASSERT_EQ(positions[0][i], positions[1][i]) << i;
		}
	}
}
