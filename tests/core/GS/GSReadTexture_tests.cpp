// Texture read-out: every format's rectangle and block members and the mixed texel/block path,
// against texel values built from the plain memory model.

#include "GSTransferTestState.h"

#include <cstring>
#include <vector>

using namespace GSTransferTest;

namespace
{
	// Block 512 is the first block of page 16 (512 / 32), so no rectangle here starts in the
	// middle of a page.
	constexpr uint32_t BP = 0x200;
	constexpr uint32_t BW = 8; // 512 pixels

	// The fixture keeps two copies of local memory: the emulator's own and mem, which only the
	// reference model reads. Expected compares against mem, so a test that writes to local memory
	// must update mem too.
	class GSReadTextureTest : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			mem = Pattern(GSLocalMemory::MEMORY_SIZE, 17);
			std::memcpy(gs->m_mem.GetStorage(), mem.data(), mem.size());
			uint32_t* pal = gs->m_mem.GetPalette32();
			// The multiplier is odd, so all 256 entries differ and a wrong index shows up as a
			// wrong color. Entry 0 is 0x01000193 ^ 0x5A5A5A5A = 0x5B5A5BC9.
			for (uint32_t i = 0; i < 256; i++)
				pal[i] = 0x01000193u * (i + 1) ^ 0x5A5A5A5Au;
			// The two alpha values differ, so picking the wrong one for a 16-bit texel is caught.
			TEXA.TA0 = 0x33;
			TEXA.TA1 = 0xCC;
		}

		// The texel the formats' rules give for the raw value at (x, y).
		uint32_t Expected(uint32_t psm, int x, int y, bool indices) const
		{
			// Load has already masked and shifted the value, so raw holds just the bits the format
			// owns, starting at bit 0.
			const uint32_t raw = GSRef::Load(mem, psm, x, y, BP, BW);
			const uint32_t* pal = gs->m_mem.GetPalette32();
			switch (psm)
			{
				case PSMCT24:
				case PSMZ24:
					// The top byte of raw is clear here, so the OR simply inserts TA0: 0x123456
					// becomes 0x33123456. With AEM set, a black pixel becomes fully zero instead.
					return (TEXA.AEM && raw == 0) ? 0 : raw | static_cast<uint32_t>(TEXA.TA0) << 24;
				case PSMCT16:
				case PSMCT16S:
				case PSMZ16:
				case PSMZ16S:
				{
					// Each 5-bit channel moves to the top of its byte and the low three bits stay
					// zero, so 0x7FFF gives 0xF8F8F8, not 0xFFFFFF.
					const uint32_t rgb = (raw & 0x1F) << 3 | ((raw >> 5) & 0x1F) << 11 | ((raw >> 10) & 0x1F) << 19;
					// The AEM test covers all 16 bits. A black pixel with its top bit set (0x8000)
					// still takes TA1 and becomes 0xCC000000; only 0x0000 turns transparent.
					const uint32_t a = (TEXA.AEM && raw == 0) ? 0 : ((raw & 0x8000) ? TEXA.TA1 : TEXA.TA0);
					return rgb | a << 24;
				}
				case PSMT8:
				case PSMT4:
				case PSMT8H:
				case PSMT4HL:
				case PSMT4HH:
					// A 4-bit format yields 0 to 15 and so uses only the first 16 palette entries.
					return indices ? raw : pal[raw];
				default:
					return raw;
			}
		}

		std::vector<uint8_t> mem;
		GIFRegTEXA TEXA;
	};

	// PSGPU24 is left out because its texels do not map one to one to pixels, which Expected
	// assumes; it has its own test at the end.
	const uint32_t FORMATS[] = {PSMCT32, PSMZ32, PSMCT24, PSMZ24, PSMCT16, PSMCT16S, PSMZ16, PSMZ16S, PSMT8, PSMT4, PSMT8H,
		PSMT4HL, PSMT4HH};
} // namespace

TEST_F(GSReadTextureTest, RectangleMembersReadEveryFormat)
{
	for (bool aem : {false, true})
	{
		TEXA.AEM = aem;
		for (uint32_t psm : FORMATS)
		{
			const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
			// All edges are whole multiples of a block. With 8x8 blocks in 64x32 pages the
			// rectangle is {16, 8, 144, 72}.
			const int bw = info.blockSize[0], bh = info.blockSize[1];
			const int pw = info.pageSize[0], ph = info.pageSize[1];
			// Starts inside a page and crosses page columns and page rows.
			const GSRect r{2 * bw, bh, 2 * bw + 2 * pw, bh + 2 * ph};
			const GSOffset off = GSLocalMemory::GetOffset(BP, BW, psm);

			for (bool indices : {false, true})
			{
				// The index reader writes one byte per texel for palette formats only. For the
				// others it must give the same 32-bit texels as the color reader.
				const int texel_bytes = (indices && GSIsPalettePSM(psm)) ? 1 : 4;
				// The 32 spare bytes per row hold the 0xAB guard value, which is checked after
				// each row.
				const int pitch = r.Width() * texel_bytes + 32;
				std::vector<uint8_t> out(static_cast<size_t>(pitch) * r.Height() + 16, 0xAB);
				(indices ? info.readTextureIndices : info.readTexture)(gs->m_mem, off, r, out.data(), pitch, TEXA);
				for (int y = r.top; y < r.bottom; y++)
				{
					for (int x = r.left; x < r.right; x++)
					{
						const uint8_t* p = out.data() + (y - r.top) * pitch + (x - r.left) * texel_bytes;
						// A one-byte texel is complete here; a four-byte one is replaced by the
						// memcpy, which needs no alignment.
						uint32_t got = p[0];
						if (texel_bytes == 4)
							std::memcpy(&got, p, 4);
						ASSERT_EQ(got, Expected(psm, x, y, indices))
							<< "psm " << psm << (indices ? " indices" : "") << " aem " << aem << " at " << x << "," << y;
					}
					// Nothing past the row.
					ASSERT_EQ(out[(y - r.top) * pitch + r.Width() * texel_bytes], 0xAB) << "psm " << psm;
				}
			}
		}
	}
}

TEST_F(GSReadTextureTest, BlockMembersReadOneBlock)
{
	for (uint32_t psm : FORMATS)
	{
		const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
		const int bw = info.blockSize[0], bh = info.blockSize[1];
		const GSOffset off = GSLocalMemory::GetOffset(BP, BW, psm);
		const int x0 = 3 * bw, y0 = 5 * bh; // a block in the second page row for every layout
		// By the model, 32-bit color at (24, 40) lies in page row 1: 512 + 32 * 8 + 7 = block 775.
		const uint32_t block = off.BlockNumber(x0, y0);

		for (bool indices : {false, true})
		{
			const int texel_bytes = (indices && GSIsPalettePSM(psm)) ? 1 : 4;
			const int pitch = bw * texel_bytes + 16;
			// Memory has 0x4000 blocks, so setting that bit in the block number must wrap to the
			// same block: 17159 reads the same data as 775.
			std::vector<uint8_t> out(static_cast<size_t>(pitch) * bh, 0);
			(indices ? info.readBlockIndices : info.readBlock)(gs->m_mem, block | 0x4000, out.data(), pitch, TEXA);
			for (int y = 0; y < bh; y++)
			{
				for (int x = 0; x < bw; x++)
				{
					const uint8_t* p = out.data() + y * pitch + x * texel_bytes;
					uint32_t got = p[0];
					if (texel_bytes == 4)
						std::memcpy(&got, p, 4);
					ASSERT_EQ(got, Expected(psm, x0 + x, y0 + y, indices)) << "psm " << psm << " at " << x << "," << y;
				}
			}
		}
	}

	// The first row of block 0 of a 32-bit buffer: words 0, 1, 4, 5, 8, 9, 12, 13.
	alignas(16) uint32_t out[64];
	GSLocalMemory::s_psmInfo[PSMCT32].readTexture(gs->m_mem, GSLocalMemory::GetOffset(0, 1, PSMCT32), GSRect{0, 0, 8, 8},
		reinterpret_cast<uint8_t*>(out), 32, TEXA);
	// These checks compare with the storage itself, so they do not depend on the reference model's
	// ordering rules.
	const uint32_t* words = reinterpret_cast<const uint32_t*>(gs->m_mem.GetStorage());
	const int order[8] = {0, 1, 4, 5, 8, 9, 12, 13};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], words[order[i]]);
	// Through a depth offset the same rectangle is block 24.
	GSLocalMemory::s_psmInfo[PSMZ32].readTexture(gs->m_mem, GSLocalMemory::GetOffset(0, 1, PSMZ32), GSRect{0, 0, 8, 8},
		reinterpret_cast<uint8_t*>(out), 32, TEXA);
	// A depth layout flips block number bits with 24, so block 0 becomes 24. At 64 words per
	// block, pixel (1, 0) is word 1537.
	EXPECT_EQ(out[1], words[24 * 64 + 1]);
}

TEST_F(GSReadTextureTest, AnyRectangleThroughTheMixedPath)
{
	struct Case
	{
		uint32_t psm;
		GSRect r;
		int dst_offset; // bytes from a 16-byte boundary
		// Whether the call must print the unaligned pointer message; quiet cases fail if it
		// appears.
		bool message;
	};
	// Alignment is judged where the first whole block column starts. From left 3 that is x = 8, (8
	// - 3) * 4 = 20 bytes in, hence the message. From left 7 in PSMT4 it is x = 32, 100 bytes in,
	// and the offset of 12 makes 112, a multiple of 16.
	const Case cases[] = {
		{PSMCT32, {0, 0, 64, 32}, 0, false}, // block aligned: the member alone
		{PSMCT32, {3, 0, 64, 32}, 0, true}, // interior not 16-byte aligned: texel by texel
		{PSMCT32, {4, 0, 64, 32}, 0, false}, // interior at +16 bytes
		{PSMCT32, {0, 2, 4, 6}, 0, false}, // smaller than a block
		{PSMT8, {12, 5, 100, 40}, 0, false},
		{PSMT4, {7, 3, 90, 50}, 12, false}, // interior 100 bytes in
		{PSMCT16, {13, 1, 77, 30}, 4, false}, // interior 12 bytes in
	};
	for (const Case& c : cases)
	{
		const int pitch = c.r.Width() * 4 + 64;
		std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * c.r.Height() + 64, 0);
		uint8_t* base = buffer.data();
		// The outer modulo keeps an already aligned pointer in place. The 64 spare bytes in the
		// buffer cover this shift of up to 15 bytes plus dst_offset.
		base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
		uint8_t* dst = base + c.dst_offset;
		const GSOffset off = GSLocalMemory::GetOffset(BP, BW, c.psm);

		::testing::internal::CaptureStdout();
		GSLocalMemory::ReadTexture(gs->m_mem, off, c.r, dst, pitch, TEXA);
		const std::string out = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(out.find("unaligned memory pointer passed to ReadTexture") != std::string::npos, c.message)
			<< "psm " << c.psm << " left " << c.r.left << ": " << out;

		for (int y = c.r.top; y < c.r.bottom; y++)
		{
			for (int x = c.r.left; x < c.r.right; x++)
			{
				uint32_t got;
				std::memcpy(&got, dst + (y - c.r.top) * pitch + (x - c.r.left) * 4, 4);
				ASSERT_EQ(got, Expected(c.psm, x, y, false)) << "psm " << c.psm << " at " << x << "," << y;
			}
		}
	}
}

// 24-bit pixels packed in 16-bit memory: every texel comes from three bytes of its row's 16-bit data,
// and nothing is written outside the rectangle.
TEST_F(GSReadTextureTest, Packed24BitTexturesStayInsideTheRectangle)
{
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[PSGPU24];
	const GSRect r{16, 8, 80, 40};
	const int w = r.Width(), h = r.Height();
	const int pitch = w * 4 + 16;
	// One extra row of guard bytes follows the rectangle to catch writes below it.
	std::vector<uint8_t> out(static_cast<size_t>(pitch) * (h + 1), 0xAB);
	info.readTexture(gs->m_mem, GSLocalMemory::GetOffset(BP, BW, PSGPU24), r, out.data(), pitch, TEXA);

	for (int y = 0; y < h; y++)
	{
		std::vector<uint8_t> row;
		for (int x = 0; x < w; x++)
		{
			// The row is rebuilt as a byte stream, low byte first: 64 halfwords give 128 bytes.
			const uint32_t half = GSRef::Load(mem, PSMCT16, r.left + x, r.top + y, BP, BW);
			row.push_back(static_cast<uint8_t>(half));
			row.push_back(static_cast<uint8_t>(half >> 8));
		}
		for (int x = 0; x < w; x++)
		{
			uint32_t got;
			std::memcpy(&got, &out[y * pitch + x * 4], 4);
			// Texel x takes bytes 3x to 3x + 2. With 128 bytes, texel 41 ends at byte 125 and is
			// the last whole one; texels 42 to 63 must be zero. The top byte is zero as well.
			const uint32_t expected = (3 * x + 2 < 2 * w) ? (row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16) : 0;
			ASSERT_EQ(got, expected) << x << "," << y;
		}
		for (int k = w * 4; k < pitch; k++)
			ASSERT_EQ(out[y * pitch + k], 0xAB) << "written past row " << y;
	}
	for (int k = 0; k < pitch; k++)
		ASSERT_EQ(out[h * pitch + k], 0xAB) << "written past the last row";
}
