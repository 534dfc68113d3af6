// The texture cache's upload of dirty rectangles and its read-back on the Vulkan device (software
// driver): what local memory held comes back byte for byte, through a conversion between colour and
// depth too, and a display target made from image transfers shows what the software renderer shows.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheCounters.h"
#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
	constexpr int SIZE = 64; // one page of the 16-bit formats, two of the 32-bit ones
	// Block address. There are 32 blocks to a page, so 0x100 (256) is the first block of page 8
	// and the buffer starts on a page boundary.
	constexpr uint32_t BP = 0x100;
	// Buffer width in units of 64 pixels, so one unit is exactly a row of SIZE pixels. It has to
	// grow with SIZE.
	constexpr uint32_t BW = 1;

	// Runs the tests on one Vulkan device shared by the suite, while local memory, cache and log
	// capture are made anew for each test. The usual path of a test is Transfer into local memory,
	// AddDirtyRect and Update to load the target's texture, then Read to bring the pixels back for
	// comparison.
	class TextureCacheVKTest : public VKTest::GSDeviceVKSuite<TextureCacheVKTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_tc_cache"); }

		void SetUp() override
		{
			// The base class goes first because it decides whether the suite can run. On the early
			// return below, the log, memory and cache stay empty, which is why TearDown tests for
			// the device and the cache before it uses them.
			VKTest::GSDeviceVKSuite<TextureCacheVKTest>::SetUp();
			if (!SuiteReady())
				return;
			m_log.emplace(Console::LogLevel::Info);
			m_mem = std::make_unique<GSLocalMemory>();
			m_cache = std::make_unique<GSTextureCache>(m_mem.get());
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			// Whatever a test did, the cache's counters end equal to the textures it holds.
			if (m_cache)
				ExpectTextureCacheCountersMatch(*m_cache);
			// The order matters from here. The cache lets go of its textures first, then the
			// recorded commands are submitted and waited for, so that errors they raise are in the
			// count when it is read. The log goes last because the failure message prints its
			// text.
			m_cache.reset();
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		// A target of the format over (0, 0, SIZE, SIZE) at BP, its channels valid as a full write
		// of the format leaves them, entered in the cache.
		GSTextureCache::Target* MakeTarget(uint32_t psm, float scale)
		{
			// Type 1 is depth and 0 is colour. The same number picks the kind of texture below and
			// the list that GetTargets returns.
			const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
			auto owned = std::make_unique<GSTextureCache::Target>();
			// The plain pointer stays usable after the move into AddTarget, since only the
			// ownership moves and not the object. It dies with the cache's target, so tests must
			// not use it after RemoveAll.
			GSTextureCache::Target* const t = owned.get();
			t->m_TEX0.TBP0 = BP;
			t->m_TEX0.TBW = BW;
			t->m_TEX0.PSM = psm;
			t->m_type = type;
			t->m_scale = scale;
			t->m_unscaled_size = GSSize{SIZE, SIZE};
			// False for the 16-bit formats alone; the 24-bit ones count as 32-bit here because
			// their pixels take up whole 32-bit words.
			t->m_32_bits_fmt = GSLocalMemory::s_psmInfo[psm].bpp != 16;
			// The texture has the scaled size while m_unscaled_size stays in GS pixels: a scale of
			// 2 gives 128 x 128 for the 64 x 64 area. Rounding up keeps the last pixels covered if
			// a scale doesn't divide evenly.
			const int w = static_cast<int>(std::ceil(SIZE * scale));
			t->m_texture = (type == 1 ? s_device->CreateDepthStencil(w, w, true, false) :
										s_device->CreateRenderTarget(w, w, GSTexture::Format::Color, true, false))
							   .release();
			t->UpdateValidity(GSRect{0, 0, SIZE, SIZE}, true);
			t->UpdateValidChannels(psm, 0);
			m_cache->AddTarget(std::move(owned));
			// The texture was made here and not by the cache, so its bytes are added by hand.
			// Without this the counter check in TearDown would fail.
			m_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
			return t;
		}

		// Writes (0, 0, SIZE, SIZE) of the buffer with an image transfer of `data`.
		void Transfer(uint32_t psm, const std::vector<uint8_t>& data)
		{
			// This writes local memory and tells the cache nothing. A test that wants a target to
			// take up the new data has to mark the area with AddDirtyRect itself.
			GIFRegBITBLTBUF BITBLTBUF{};
			BITBLTBUF.DBP = BP;
			BITBLTBUF.DBW = BW;
			BITBLTBUF.DPSM = psm;
			GIFRegTRXPOS TRXPOS{};
			GIFRegTRXREG TRXREG{};
			TRXREG.RRW = SIZE;
			TRXREG.RRH = SIZE;
			int tx = 0, ty = 0;
			// The data must hold the whole rectangle in the format's transfer size, as
			// TransferData makes it: 64 x 64 pixels are 16384 bytes at 32 bits and 8192 at 16
			// bits. The position registers are zero, so writing starts at the buffer's top left
			// pixel.
			GSLocalMemory::s_psmInfo[psm].writeImage(*m_mem, tx, ty, data.data(), static_cast<int>(data.size()),
				BITBLTBUF, TRXPOS, TRXREG);
		}

		// Transfer data for the format: random, with depth values the GPU's depth holds exactly.
		static std::vector<uint8_t> TransferData(uint32_t psm, uint32_t seed)
		{
			const auto& info = GSLocalMemory::s_psmInfo[psm];
			const int bytes_per_pixel = info.transferBpp / 8;
			std::vector<uint8_t> data(static_cast<size_t>(SIZE) * SIZE * bytes_per_pixel);
			// A fixed seed gives the same bytes on each run, so a failure can be repeated. Callers
			// use different seeds where old data must not pass for new.
			std::mt19937 rng(seed);
			for (auto& b : data)
				b = static_cast<uint8_t>(rng());
			// The first byte of each pixel is its lowest, so clearing it turns a depth of
			// 0x12345678 into 0x12345600, which a float can hold without rounding.
			if (psm == PSMZ32)
			{
				// 24 significant bits at most: exact in a 32-bit float depth.
				for (size_t i = 0; i < data.size(); i += 4)
					data[i] = 0;
			}
			return data;
		}

		// Copies all of local memory, not just the target's area, so that a comparison of two
		// copies also catches a stray write elsewhere.
		std::vector<uint8_t> Memory() const
		{
			return std::vector<uint8_t>(m_mem->GetStorage(), m_mem->GetStorage() + GSLocalMemory::MEMORY_SIZE);
		}

		void ClearMemory() { std::memset(m_mem->GetStorage(), 0, GSLocalMemory::MEMORY_SIZE); }

		// Gives the index of the first differing byte, or a.size() if there is none, so callers
		// test for equality by comparing the result with the size. The second buffer must be at
		// least as long as the first.
		static size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
		{
			for (size_t i = 0; i < a.size(); i++)
			{
				if (a[i] != b[i])
					return i;
			}
			return a.size();
		}

		// The target counter equals the textures of the live targets (these tests make no sources).
		void ExpectTargetMemoryMatchesLiveTargets()
		{
			uint64_t bytes = 0;
			for (int type = 0; type < 2; type++)
				for (GSTextureCache::Target* t : m_cache->GetTargets(type))
					bytes += GSTextureCache::TextureBytes(t->m_texture);
			EXPECT_EQ(m_cache->GetTargetMemoryUsage(), bytes);
			EXPECT_TRUE(GSTextureCacheTestAccess::Sources(*m_cache).m_surfaces.empty());
		}

		// A reference into local memory for the 32-bit word of pixel (x, y), so tests can change
		// it behind the cache's back. PixelAddress counts in pixels of the format, hence the cast
		// to 32-bit words before indexing. The 24-bit test uses it too, since the colour of
		// PSMCT24 lies in the low three bytes of the same words.
		uint32_t& Word(int x, int y)
		{
			const GSOffset off = GSLocalMemory::GetOffset(BP, BW, PSMCT32);
			return reinterpret_cast<uint32_t*>(m_mem->GetStorage())[off.PixelAddress(x, y)];
		}

	public:
		// Public because DownloadTexels, a function outside the class, needs the shared device.
		static GSDeviceVK* Device() { return s_device.get(); }

	protected:

		std::optional<TestLogCapture> m_log;
		// Declared before the cache, which keeps working on this memory through a plain pointer.
		// Members are destroyed in reverse order, so the cache goes first even if TearDown left
		// early.
		std::unique_ptr<GSLocalMemory> m_mem;
		std::unique_ptr<GSTextureCache> m_cache;
	};

	struct RoundTripCase
	{
		uint32_t psm;
		float scale;
	};

	// Each case loads the target from local memory, wipes the memory and reads the target back, so
	// the bytes compared at the end can have come from the texture alone.
	TEST_F(TextureCacheVKTest, UploadedMemoryReadsBackUnchanged)
	{
		const RoundTripCase cases[] = {
			{PSMCT32, 1.0f}, {PSMCT32, 2.0f}, {PSMCT24, 1.0f}, {PSMCT24, 2.0f}, {PSMCT16, 1.0f}, {PSMCT16, 2.0f},
			{PSMCT16S, 1.0f}, {PSMCT16S, 2.0f}, {PSMZ32, 1.0f}, {PSMZ32, 2.0f}, {PSMZ24, 1.0f}, {PSMZ24, 2.0f},
			{PSMZ16, 1.0f}, {PSMZ16, 2.0f}, {PSMZ16S, 1.0f}, {PSMZ16S, 2.0f},
		};
		uint32_t seed = 1;
		for (const RoundTripCase& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << c.psm << std::dec << " scale " << c.scale);
			// Memory outside the transfer must be zero in the expected copy, because it is zero
			// after the second clearing too. For the 24-bit formats this also covers the top byte
			// of each word, which neither the transfer nor the read-back writes.
			ClearMemory();
			Transfer(c.psm, TransferData(c.psm, seed++));
			const std::vector<uint8_t> expected = Memory();

			GSTextureCache::Target* t = MakeTarget(c.psm, c.scale);
			t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, c.psm, BW, GSUtil::GetChannelMask(c.psm), false);
			// Loads the marked rectangle from local memory into the texture and empties the dirty
			// list. It has to run before the memory is cleared, or zeros would be loaded.
			t->Update(false);
			EXPECT_TRUE(t->m_dirty.empty());

			ClearMemory();
			m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
			const std::vector<uint8_t> got = Memory();
			const size_t diff = FirstDifference(got, expected);
			EXPECT_EQ(diff, got.size()) << "first difference at byte 0x" << std::hex << diff;
			// The cases share one address, so the target has to go before the next case makes its
			// own there.
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheVKTest, TwentyFourBitTargetKeepsTheAlphaMemoryHad)
	{
		Transfer(PSMCT24, TransferData(PSMCT24, 7));
		GSTextureCache::Target* t = MakeTarget(PSMCT24, 1.0f);
		// Channel mask 7 is red, green and blue without alpha; the 32-bit tests pass 15 for all
		// four.
		t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, PSMCT24, BW, 7, false);
		t->Update(false);

		// The alpha bytes change behind the target; read-back must not touch them.
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++)
				Word(x, y) = (Word(x, y) & 0x00FFFFFFu) | (static_cast<uint32_t>(x * 3 + y) << 24);
		// The wanted result is the transferred colour with the new alpha bytes. Their pattern x *
		// 3 + y reaches at most 63 * 3 + 63 = 252, so it fits a byte without wrapping.
		const std::vector<uint8_t> expected = Memory();
		// Now the colour is wiped and the new alpha stays. The read-back has to restore the first
		// and leave the second, so either mistake shows up in the comparison.
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++)
				Word(x, y) &= 0xFF000000u;

		m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
		EXPECT_EQ(FirstDifference(Memory(), expected), expected.size());
	}

	TEST_F(TextureCacheVKTest, TargetWithOnlyAlphaValidWritesOnlyAlpha)
	{
		Transfer(PSMCT32, TransferData(PSMCT32, 11));
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 1.0f);
		t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, PSMCT32, BW, 15, false);
		t->Update(false);
		// The texture still holds all four channels as uploaded. Just the flag changes, so the
		// test shows that Read goes by the valid flags and not by what the texture contains.
		t->m_valid_rgb = false;

		// Keeps the uploaded words, because the loop after it overwrites memory with a known
		// colour and zero alpha.
		std::vector<uint32_t> uploaded;
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++)
				uploaded.push_back(Word(x, y));
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++)
				Word(x, y) = 0x00123456u;

		m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
		for (int y = 0, i = 0; y < SIZE; y++)
		{
			for (int x = 0; x < SIZE; x++, i++)
			{
				// Alpha must come from the target and colour from memory: an uploaded 0xAB112233
				// over 0x00123456 gives 0xAB123456.
				ASSERT_EQ(Word(x, y), (uploaded[i] & 0xFF000000u) | 0x00123456u) << x << "," << y;
			}
		}

		// With no valid channel at all nothing is written.
		t->m_valid_alpha_low = t->m_valid_alpha_high = false;
		const std::vector<uint8_t> before = Memory();
		m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
		EXPECT_EQ(FirstDifference(Memory(), before), before.size());
	}

	TEST_F(TextureCacheVKTest, TargetSwitchedToScaledAlphaReadsBackItsBytes)
	{
		std::vector<uint8_t> data = TransferData(PSMCT32, 13);
		for (size_t i = 3; i < data.size(); i += 4)
			data[i] &= 0x7F; // alpha at most 127: stored doubled on the GPU
		// Byte 3 of each pixel is its alpha, and the mask above turns 0xC5 into 0x45. Doubled, the
		// largest value left is 127 * 2 = 254, which still fits an 8-bit channel.
		Transfer(PSMCT32, data);
		const std::vector<uint8_t> expected = Memory();

		for (float scale : {1.0f, 2.0f})
		{
			SCOPED_TRACE(scale);
			GSTextureCache::Target* t = MakeTarget(PSMCT32, scale);
			t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, PSMCT32, BW, 15, false);
			t->Update(false);
			// Confirms that the upload chose the doubled form. Without this check the comparison
			// below could pass with alpha stored as it is, and the halving on read-back would go
			// untested.
			EXPECT_TRUE(t->m_rt_alpha_scale);
			EXPECT_LE(t->m_alpha_max, 127);

			ClearMemory();
			m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
			EXPECT_EQ(FirstDifference(Memory(), expected), expected.size());
			// Puts the transferred data back for the next scale, whose target is loaded from this
			// memory. A failed comparison doesn't end the loop, so the read-back result can't be
			// relied on as the source.
			std::memcpy(m_mem->GetStorage(), expected.data(), expected.size());
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheVKTest, UploadAroundDrawnAlphaLeavesThatAlphaAsItIsStored)
	{
		// The target first holds alpha of 0x80 and above (stored as it is); then two strips along its
		// right and bottom edges are loaded again with alpha below 0x80. The strips' bounding box is
		// the whole target, but between them the target keeps the alpha it had.
		std::vector<uint8_t> high = TransferData(PSMCT32, 17);
		for (size_t i = 3; i < high.size(); i += 4)
			high[i] |= 0x80;
		Transfer(PSMCT32, high);
		// The words are kept by pixel position and not by memory address, so the final loop can
		// choose the old or new value from x and y.
		std::vector<uint32_t> high_words, low_words;
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++)
				high_words.push_back(Word(x, y));
		std::vector<uint8_t> low = TransferData(PSMCT32, 19);
		for (size_t i = 3; i < low.size(); i += 4)
			low[i] &= 0x7F;

		// With strips of 16 pixels, columns 48 to 63 and rows 48 to 63 are loaded again, and the
		// 48 x 48 pixels at the top left keep their first contents.
		constexpr int STRIP = 16;
		for (float scale : {1.0f, 2.0f})
		{
			SCOPED_TRACE(scale);
			// The previous scale left its mixed result in memory, so the high-alpha image is
			// written again before the new target loads it.
			Transfer(PSMCT32, high);
			GSTextureCache::Target* t = MakeTarget(PSMCT32, scale);
			t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, PSMCT32, BW, 15, false);
			t->Update(false);
			// An alpha of 0x80 doubled is 256 and doesn't fit 8 bits, so this target has to start
			// with alpha stored as it is. The test is pointless otherwise, hence the assertion.
			ASSERT_FALSE(t->m_rt_alpha_scale);

			// The low-alpha image covers the whole buffer in memory, but just the strips are
			// marked dirty. An upload of the full bounding box would therefore put low-alpha
			// pixels in the middle, where the check looks for the old ones.
			Transfer(PSMCT32, low);
			low_words.clear();
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++)
					low_words.push_back(Word(x, y));
			t->AddDirtyRect(GSRect{SIZE - STRIP, 0, SIZE, SIZE}, PSMCT32, BW, 15, false);
			// This strip stops at column 48, where the first one begins, so the two don't overlap
			// in the corner.
			t->AddDirtyRect(GSRect{0, SIZE - STRIP, SIZE - STRIP, SIZE}, PSMCT32, BW, 15, false);
			t->Update(false);

			ClearMemory();
			m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
			int mismatches = 0;
			for (int y = 0, i = 0; y < SIZE; y++)
			{
				for (int x = 0; x < SIZE; x++, i++)
				{
					const bool strip = x >= SIZE - STRIP || y >= SIZE - STRIP;
					const uint32_t want = strip ? low_words[i] : high_words[i];
					// The counter moves on just for a differing pixel, as the second condition
					// isn't evaluated otherwise. All differences are counted but the first four
					// alone are printed.
					if (Word(x, y) != want && mismatches++ < 4)
						ADD_FAILURE() << x << "," << y << ": 0x" << std::hex << Word(x, y) << " against 0x" << want;
				}
			}
			EXPECT_EQ(mismatches, 0);
			m_cache->RemoveAll(true, true, false);
		}
	}

	// --- Conversion between colour and depth ------------------------------------------------------------

	TEST_F(TextureCacheVKTest, ColourAskedForAsDepthAndBackKeepsItsValues)
	{
		// A colour format with the depth format asked for at the same address. Values are compared
		// under the mask, since bits outside it don't survive the trip.
		struct Case
		{
			uint32_t colour_psm, depth_psm;
			uint32_t mask; // the bits the depth format holds
		};
		const Case cases[] = {
			{PSMCT32, PSMZ32, 0x00FFFFFF}, // 24 significant bits: exact in a float depth
			{PSMCT32, PSMZ24, 0x00FFFFFF},
			{PSMCT16, PSMZ16, 0xFFFF},
			{PSMCT16S, PSMZ16S, 0xFFFF},
		};
		// Asks the cache for a target at BP of the given format and type. When the cache holds
		// just the other type there, the answer has to be made from that one, which is the
		// conversion under test.
		auto request = [&](uint32_t psm, int type) {
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = BP;
			TEX0.TBW = BW;
			TEX0.PSM = psm;
			return m_cache->LookupTarget(TEX0, GSSize{SIZE, SIZE}, 1.0f, type, true, 0, false, true, false,
				GSRect{0, 0, SIZE, SIZE}, false, false, false, nullptr, nullptr, -1);
		};
		// Reads pixels through the format's own reader, in order of position. Colour and depth
		// formats place the same pixel at different addresses, so a comparison of raw memory would
		// fail even with correct values.
		auto values = [&](uint32_t psm) {
			std::vector<uint32_t> v;
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++)
					v.push_back(GSLocalMemory::s_psmInfo[psm].readPixel(*m_mem, x, y, BP, BW));
			return v;
		};
		uint32_t seed = 21;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << c.colour_psm << " and 0x" << c.depth_psm);
			ClearMemory();
			std::vector<uint8_t> data = TransferData(c.colour_psm, seed++);
			// Clears the alpha byte, so 0xAB123456 becomes 0x00123456. The whole word then has at
			// most 24 significant bits and passes through a float depth without rounding.
			if (GSLocalMemory::s_psmInfo[c.colour_psm].transferBpp == 32)
			{
				for (size_t i = 3; i < data.size(); i += 4)
					data[i] = 0;
			}
			Transfer(c.colour_psm, data);
			std::vector<uint32_t> expected = values(c.colour_psm);
			for (uint32_t& v : expected)
				v &= c.mask;

			GSTextureCache::Target* colour = MakeTarget(c.colour_psm, 1.0f);
			colour->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, c.colour_psm, BW, GSUtil::GetChannelMask(c.colour_psm), false);
			colour->Update(false);

			GSTextureCache::Target* depth = request(c.depth_psm, 1);
			ASSERT_NE(depth, nullptr);
			ASSERT_NE(depth, colour);
			EXPECT_EQ(depth->m_type, 1);
			// The colour data is still in local memory from the transfer. Clearing it makes sure
			// that the values read next were written from the depth target.
			ClearMemory();
			m_cache->Read(depth, GSRect{0, 0, SIZE, SIZE});
			std::vector<uint32_t> got = values(c.depth_psm);
			for (uint32_t& v : got)
				v &= c.mask;
			EXPECT_EQ(got, expected) << "colour to depth";

			// And back: a write of every channel at the address drops the colour target, and the depth
			// target is all there is there now.
			m_cache->InvalidateVideoMemType(0, BP, c.colour_psm, 0, false);
			// The old pointer is compared as an address and not followed, since the target behind
			// it is expected to be gone. If it were still listed, the next request could return it
			// without any conversion.
			for (const GSTextureCache::Target* t : m_cache->GetTargets(0))
				ASSERT_NE(t, colour);
			GSTextureCache::Target* back = request(c.colour_psm, 0);
			ASSERT_NE(back, nullptr);
			EXPECT_EQ(back->m_type, 0);
			ClearMemory();
			m_cache->Read(back, GSRect{0, 0, SIZE, SIZE});
			got = values(c.colour_psm);
			for (uint32_t& v : got)
				v &= c.mask;
			EXPECT_EQ(got, expected) << "depth to colour";
			ExpectTargetMemoryMatchesLiveTargets();
			m_cache->RemoveAll(true, true, false);
		}
	}

	// --- A display target against the software renderer's read-back ---------------------------------------

	TEST_F(TextureCacheVKTest, DisplayTargetFromImageTransfersShowsWhatTheSoftwareRendererShows)
	{
		// The frame is 128 pixels wide, which is the two units of 64 in FBW, and its page 8
		// becomes block 256 when multiplied by 32 below.
		constexpr int W = 128;
		constexpr int H = 64;
		constexpr uint32_t FBP = 8; // pages
		constexpr uint32_t FBW = 2;
		for (const uint32_t psm : {PSMCT32, PSMCT24, PSMCT16})
		{
			SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << psm);
			// One local memory at a time: the software renderer's stands in for the fixture's.
			m_cache.reset();
			// The cache was reset just before because it points into this memory; the other order
			// would leave it with a dangling pointer.
			m_mem.reset();
			KorvuConfig::GSOptions options;
			GSPrivRegSet regs;
			// The renderer gets a pointer to these registers, so they start as zeros and must live
			// until it is reset at the end of the pass.
			std::memset(regs.bytes, 0, sizeof(regs.bytes));
			auto sw = std::make_unique<isa_native::GSRendererSW>(options, 0);
			sw->m_regs = &regs;

			// The frame buffer is written by an image transfer through the GIF.
			const int bytes = W * H * GSLocalMemory::s_psmInfo[psm].transferBpp / 8;
			// The size is a multiple of 16 for all three formats, for example 128 * 64 * 4 = 32768
			// bytes at 32 bits. The packet loop below copies 16 bytes at a time and depends on
			// this.
			std::vector<uint8_t> data(static_cast<size_t>(bytes));
			std::mt19937 rng(psm + 5);
			for (auto& b : data)
				b = static_cast<uint8_t>(rng());
			GIFPacketBuilder regs_packet;
			// TRXDIR comes last because writing it starts the transfer with the registers set
			// before it; 0 means from the host to local memory.
			regs_packet.ADList({{GIF_A_D_REG_BITBLTBUF, GSTransferTest::Blit(0, 0, 0, FBP * 32, FBW, psm)},
				{GIF_A_D_REG_TRXPOS, GSTransferTest::TrxPos(0, 0, 0, 0)},
				{GIF_A_D_REG_TRXREG, GSTransferTest::TrxReg(W, H)}, {GIF_A_D_REG_TRXDIR, 0}});
			sw->Transfer<3>(reinterpret_cast<const uint8_t*>(regs_packet.Data().data()),
				static_cast<uint32_t>(regs_packet.Size()));
			GIFPacketBuilder image;
			// The tag counts units of 16 bytes, so 32768 bytes of pixels make 2048 of them.
			image.Tag(static_cast<uint32_t>(data.size() / 16), GIF_FLG_IMAGE, {});
			for (size_t i = 0; i < data.size(); i += 16)
			{
				uint64_t lo, hi;
				std::memcpy(&lo, &data[i], 8);
				std::memcpy(&hi, &data[i + 8], 8);
				image.Raw(lo, hi);
			}
			sw->Transfer<3>(reinterpret_cast<const uint8_t*>(image.Data().data()), static_cast<uint32_t>(image.Size()));
			// One record is expected for the one transfer. The cache has no target at this
			// address, so this record is what tells it that the area holds an image to show.
			ASSERT_EQ(sw->m_draw_transfers.size(), 1u);

			// The hardware cache over the same memory and transfer records, with no target yet.
			m_cache = std::make_unique<GSTextureCache>(&sw->m_mem);
			m_cache->SetTransferList(&sw->m_draw_transfers);
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = FBP * 32;
			TEX0.TBW = FBW;
			TEX0.PSM = psm;
			GSTextureCache::Target* t = m_cache->LookupDisplayTarget(TEX0, GSSize{W, H}, 1.0f, false);
			ASSERT_NE(t, nullptr);
			EXPECT_TRUE(sw->m_draw_transfers.empty()); // the record is the target's now
			EXPECT_TRUE(t->m_valid_rgb);
			// The lookup only gives a target with the area still to be loaded; this fills the
			// texture from the memory that the software renderer wrote.
			t->Update(false);
			ASSERT_TRUE(t->m_dirty.empty());

			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(W, H, GSTexture::Format::Color);
			ASSERT_NE(dl, nullptr);
			dl->CopyFromTexture(GSRect{0, 0, W, H}, t->m_texture, GSRect{0, 0, W, H}, 0, true);
			// The copy is just recorded until the flush completes it, so mapping has to wait for
			// this call.
			dl->Flush();
			ASSERT_TRUE(dl->Map(GSRect{0, 0, W, H}));

			// The display circuit is filled in by hand, as the privileged registers are all zero.
			// It describes the same frame as TEX0 above, with the address in pages instead of
			// blocks, and no magnification, so pixels match one to one.
			auto& c = sw->m_pcrtc.circuits[0];
			c.enabled = true;
			c.fbp = static_cast<int32_t>(FBP);
			c.fbw = static_cast<int32_t>(FBW);
			c.psm = static_cast<int32_t>(psm);
			c.fb_rect = GSRect{0, 0, W, H};
			c.magnification = GSPCRTCPoint{1, 1};
			float scale = 0.0f;
			int y_offset = 0;
			// The pointer is not released here and is used just before the renderer is destroyed.
			GSTexture* const shown = sw->GetOutput(0, scale, y_offset);
			ASSERT_NE(shown, nullptr);
			std::unique_ptr<GSDownloadTexture> sw_dl = s_device->CreateDownloadTexture(W, H, GSTexture::Format::Color);
			ASSERT_NE(sw_dl, nullptr);
			sw_dl->CopyFromTexture(GSRect{0, 0, W, H}, shown, GSRect{0, 0, W, H}, 0, true);
			sw_dl->Flush();
			ASSERT_TRUE(sw_dl->Map(GSRect{0, 0, W, H}));

			int mismatches = 0;
			for (int y = 0; y < H && mismatches < 8; y++)
			{
				for (int x = 0; x < W && mismatches < 8; x++)
				{
					uint32_t hw, ref;
					// Rows are found through each map's own pitch, which may be larger than the
					// 128 * 4 bytes of pixels in a row.
					std::memcpy(&hw, dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch() + x * 4, 4);
					std::memcpy(&ref, sw_dl->GetMapPointer() + static_cast<size_t>(y) * sw_dl->GetMapPitch() + x * 4, 4);
					// Compares colour and leaves out the alpha in the top byte. Both loops stop at
					// eight differences to keep the output short.
					if ((hw & 0x00FFFFFF) != (ref & 0x00FFFFFF))
					{
						ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << hw << " against 0x" << ref;
						mismatches++;
					}
				}
			}
			sw_dl->Unmap();
			sw_dl.reset();
			dl->Unmap();
			dl.reset();
			ExpectTargetMemoryMatchesLiveTargets();

			// The cache holds pointers to the renderer's memory and its transfer records, so it
			// must go before the renderer does.
			m_cache.reset();
			sw->Destroy();
			sw.reset();
			// Gives the fixture its own memory and cache again, for the next format and for the
			// counter check in TearDown.
			m_mem = std::make_unique<GSLocalMemory>();
			m_cache = std::make_unique<GSTextureCache>(m_mem.get());
		}
	}

	// Texels of a texture on the device, `bytes` per texel.
	std::vector<uint8_t> DownloadTexels(GSTexture* tex, int w, int h, GSTexture::Format format)
	{
		// One byte per texel for UNorm8 and four for anything else, so other formats must be four
		// bytes wide.
		const int bytes = format == GSTexture::Format::UNorm8 ? 1 : 4;
		std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
		std::unique_ptr<GSDownloadTexture> dl = TextureCacheVKTest::Device()->CreateDownloadTexture(w, h, format);
		// A failure gives an empty vector, which can't equal the non-empty data that callers
		// compare it with, so it shows up as a failed test.
		if (!dl)
			return {};
		dl->CopyFromTexture(GSRect{0, 0, w, h}, tex, GSRect{0, 0, w, h}, 0, true);
		dl->Flush();
		if (!dl->Map(GSRect{0, 0, w, h}))
			return {};
		// Copies row by row to drop the padding that the map's pitch may add, leaving the texels
		// packed as ReadTexels returns them.
		for (int y = 0; y < h; y++)
			std::memcpy(&out[static_cast<size_t>(y) * w * bytes], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
				static_cast<size_t>(w) * bytes);
		dl->Unmap();
		return out;
	}

	// What the local-memory texture reader gives for (0, 0, w, h) of TEX0.
	std::vector<uint8_t> ReadTexels(const GSLocalMemory& mem, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, int w, int h,
		bool indices)
	{
		const int bytes = indices ? 1 : 4;
		// Room for 256 x 256 texels of four bytes, which w and h must not exceed. The buffer is
		// shared by all calls, so the result is copied out before returning.
		alignas(32) static uint8_t buffer[256 * 256 * 4];
		const auto& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
		(indices ? info.readTextureIndices : info.readTexture)(mem, GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM),
			GSRect{0, 0, w, h}, buffer, w * bytes, TEXA);
		return std::vector<uint8_t>(buffer, buffer + static_cast<size_t>(w) * h * bytes);
	}

	TEST_F(TextureCacheVKTest, SourceFromLocalMemoryEqualsTheMemoryReader)
	{
		struct Case
		{
			uint32_t psm;
			// Width in units of 64 texels: 2 for PSMT8 and PSMT4, whose pages are 128 texels wide,
			// and 1 for the rest.
			uint32_t tbw;
			bool aem;
		};
		const Case cases[] = {
			{PSMCT32, 1, false}, {PSMCT24, 1, false}, {PSMCT24, 1, true}, {PSMCT16, 1, false}, {PSMCT16, 1, true},
			{PSMCT16S, 1, true}, {PSMT8, 2, false},
			{PSMT4, 2, false}, {PSMT8H, 1, false}, {PSMT4HL, 1, false}, {PSMT4HH, 1, false}, {PSMZ32, 1, false},
			{PSMZ24, 1, false}, {PSMZ16, 1, true}, {PSMZ16S, 1, false},
		};
		KorvuConfig::GSOptions options = s_device->GetOptions();
		const KorvuConfig::GSOptions* saved = &s_device->GetOptions();
		for (bool paltex : {false, true})
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << c.psm << std::dec << " paltex " << paltex);
				options.paltex = paltex;
				options.texture_preloading = 0;
				s_device->SetOptions(options);
				// All of memory and the palette get random values, so a texel fetched from a wrong
				// address or palette entry is very unlikely to match.
				std::mt19937 rng(c.psm + 100 * paltex);
				for (size_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i++)
					m_mem->GetStorage()[i] = static_cast<uint8_t>(rng());
				for (int i = 0; i < 256; i++)
					m_mem->GetPalette32()[i] = static_cast<uint32_t>(rng());
				GIFRegTEX0 TEX0{};
				TEX0.TBP0 = BP;
				TEX0.TBW = c.tbw;
				TEX0.PSM = c.psm;
				// Sizes are given as powers of two, so 6 means 64 texels.
				TEX0.TW = 6;
				TEX0.TH = 6;
				GIFRegTEXA TEXA{};
				// Alpha for texels without a full one: 24-bit formats take TA0, and 16-bit formats
				// take TA0 or TA1 by their top bit. The two values differ, so a mix-up is visible.
				TEXA.TA0 = 0x20;
				TEXA.TA1 = 0xE0;
				TEXA.AEM = c.aem;
				GIFRegCLAMP CLAMP{};
				GIFRegFRAME FRAME{};
				GSTextureCache::Source* src =
					m_cache->LookupSource(true, TEX0, TEXA, CLAMP, GSRect{0, 0, 64, 64}, nullptr, false, false, &FRAME, true, true);
				ASSERT_NE(src, nullptr);
				// With paltex, a palette format keeps its indices in the texture and its colours
				// in a separate palette; without it, the texture holds the final colours. The
				// expected data is read in the matching form.
				const bool indexed = GSLocalMemory::s_psmInfo[c.psm].paletteSize > 0 && paltex;
				// The download goes by the texture's real format and the reader by the expected
				// one. If they disagree, the sizes differ (4096 against 16384 bytes) and the check
				// fails.
				EXPECT_EQ(DownloadTexels(src->m_texture, 64, 64, src->m_texture->GetFormat()),
					ReadTexels(*m_mem, TEX0, TEXA, 64, 64, indexed));
				if (indexed)
				{
					ASSERT_NE(src->m_palette, nullptr);
					const int pal = GSLocalMemory::s_psmInfo[c.psm].paletteSize;
					const std::vector<uint8_t> got = DownloadTexels(src->m_palette, pal, 1, GSTexture::Format::Color);
					ASSERT_EQ(got.size(), static_cast<size_t>(pal) * 4);
					// Compares just the entries that the format uses, counted from the first: 1024
					// bytes for 256 colours, 64 for 16.
					EXPECT_EQ(std::memcmp(got.data(), m_mem->GetPalette32(), got.size()), 0);
				}
				// All cases use the same address, so the source is dropped before the next one
				// changes memory and format.
				m_cache->RemoveAll(true, true, true);
			}
		}
		s_device->SetOptions(*saved);
	}

	TEST_F(TextureCacheVKTest, EightBitTextureOverAColourTargetBecomesItsIndices)
	{
		Transfer(PSMCT32, TransferData(PSMCT32, 21));
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 1.0f);
		t->m_used = true;
		t->AddDirtyRect(GSRect{0, 0, SIZE, SIZE}, PSMCT32, BW, 15, false);
		t->Update(false);
		ASSERT_TRUE(t->m_dirty.empty());

		// A PSMT8 view of the same two pages: 128 x 64 texels.
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = BP;
		TEX0.TBW = 2;
		TEX0.PSM = PSMT8;
		// Powers of two again: 7 and 6 give the 128 x 64 texels that the checks below expect.
		TEX0.TW = 7;
		TEX0.TH = 6;
		GIFRegTEXA TEXA{};
		GIFRegCLAMP CLAMP{};
		GIFRegFRAME FRAME{};
		GSTextureCache::Source* src =
			m_cache->LookupSource(true, TEX0, TEXA, CLAMP, GSRect{0, 0, 128, 64}, nullptr, false, false, &FRAME, true, true);
		ASSERT_NE(src, nullptr);
		// The texture must have been made from the live target and not loaded from local memory,
		// which at this point holds the same pixels and would hide the difference.
		EXPECT_EQ(src->m_from_target, t);
		EXPECT_EQ(src->m_texture->GetWidth(), 128);
		EXPECT_EQ(src->m_texture->GetHeight(), 64);
		ASSERT_NE(src->m_palette, nullptr);

		// The target read back into cleared memory gives the indices the texture must hold (in its
		// first channel).
		ClearMemory();
		m_cache->Read(t, GSRect{0, 0, SIZE, SIZE});
		const std::vector<uint8_t> expected = ReadTexels(*m_mem, TEX0, TEXA, 128, 64, true);
		const std::vector<uint8_t> got = DownloadTexels(src->m_texture, 128, 64, src->m_texture->GetFormat());
		// The converted texture has four bytes per texel while the reader gives one byte per
		// index, so 8192 indices stand against 32768 bytes.
		ASSERT_EQ(got.size(), expected.size() * 4);
		int mismatches = 0;
		for (size_t i = 0; i < expected.size() && mismatches < 8; i++)
		{
			if (got[i * 4] != expected[i])
			{
				// The position comes from the running index with 128 texels to a row: index 300 is
				// texel 44 of row 2.
				ADD_FAILURE() << "texel " << i % 128 << "," << i / 128 << ": " << int(got[i * 4]) << " against "
							  << int(expected[i]);
				mismatches++;
			}
		}
		// Checks the counters while the target and the source made from it are both alive. After
		// the removal, TearDown sees just the emptied cache.
		ExpectTextureCacheCountersMatch(*m_cache);
		m_cache->RemoveAll(true, true, true);
	}
} // namespace
