// Read-back before local-memory reads on the recording device: what a target drew since its last
// read-back reaches local memory once and only where it is newer, a second read before the next
// draw takes the whole drawn area, and with read-backs disabled nothing is written.

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <algorithm>
#include <cstring>

namespace
{
	class TextureCacheReadbackTest : public TextureCacheTest
	{
	protected:
		void SetDownloadMode(uint8_t mode)
		{
			m_options.HWDownloadMode = mode;
			m_device.SetOptions(m_options);
		}

		// A colour target whose pixel (x, y) holds `tag` << 24 | y << 12 | x, drawn over `drawn`.
		Target* DrawnTarget(uint32_t bp, uint32_t tbw, int width, int height, const GSRect& drawn, uint32_t tag)
		{
			Target* t = MakeTarget(PSMCT32, bp, tbw, width, height);
			t->m_end_block = GSLocalMemory::GetEndBlockAddress(bp, tbw, PSMCT32, GSRect{0, 0, width, height});
			Paint(t, tag);
			t->UpdateDrawn(drawn, true);
			return t;
		}

		static void Paint(Target* t, uint32_t tag)
		{
			GSTestTexture* tex = Test(t->m_texture);
			for (int y = 0; y < tex->GetHeight(); y++)
			{
				uint32_t* row = reinterpret_cast<uint32_t*>(tex->Pixels().data() + static_cast<size_t>(y) * tex->Pitch());
				for (int x = 0; x < tex->GetWidth(); x++)
					row[x] = (tag << 24) | (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x);
			}
		}

		uint32_t Pixel(uint32_t bp, uint32_t bw, int x, int y) const
		{
			const GSOffset off = GSLocalMemory::GetOffset(bp, bw, PSMCT32);
			return reinterpret_cast<const uint32_t*>(m_mem->GetStorage())[off.PixelAddress(x, y)];
		}

		void ReadLocal(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& r, bool is_clut = false)
		{
			m_cache->InvalidateLocalMem(GSLocalMemory::GetOffset(bp, bw, psm), r, is_clut);
		}

		// Download textures made: the first read-back makes one.
		size_t DownloadsMade() const
		{
			return static_cast<size_t>(std::count(m_device.calls.begin(), m_device.calls.end(), "CreateDownloadTexture"));
		}

		static constexpr uint32_t Tagged(uint32_t tag, int x, int y)
		{
			return (tag << 24) | (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x);
		}
	};

	TEST_F(TextureCacheReadbackTest, DrawnAreaIsWrittenBackOnceAndASecondReadTakesAllOfIt)
	{
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);

		// The first read writes back just its own rectangle.
		ReadLocal(0, 1, PSMCT32, GSRect{0, 0, 16, 16});
		EXPECT_EQ(Pixel(0, 1, 0, 0), Tagged(0x11, 0, 0));
		EXPECT_EQ(Pixel(0, 1, 15, 15), Tagged(0x11, 15, 15));
		EXPECT_EQ(Pixel(0, 1, 16, 0), 0u);
		EXPECT_EQ(Pixel(0, 1, 0, 16), 0u);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 0, 64, 32}));
		EXPECT_EQ(t->m_readbacks_since_draw, 1u);

		// Read again before the next draw: the whole drawn area comes back, and then nothing is left.
		Paint(t, 0x22);
		ReadLocal(0, 1, PSMCT32, GSRect{32, 0, 48, 8});
		EXPECT_EQ(Pixel(0, 1, 0, 0), Tagged(0x22, 0, 0));
		EXPECT_EQ(Pixel(0, 1, 63, 31), Tagged(0x22, 63, 31));
		EXPECT_EQ(t->m_drawn_since_read, GSRect{});

		// Nothing drawn since: local memory is current, no read-back at all.
		Paint(t, 0x33);
		ReadLocal(0, 1, PSMCT32, GSRect{0, 0, 64, 32});
		EXPECT_EQ(Pixel(0, 1, 10, 10), Tagged(0x22, 10, 10));
	}

	TEST_F(TextureCacheReadbackTest, ReadOfWholeRowsTrimsTheDrawnArea)
	{
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		ReadLocal(0, 1, PSMCT32, GSRect{0, 0, 64, 16});
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 16, 64, 32}));
		EXPECT_EQ(Pixel(0, 1, 63, 15), Tagged(0x11, 63, 15));
		EXPECT_EQ(Pixel(0, 1, 0, 16), 0u);
	}

	TEST_F(TextureCacheReadbackTest, ReadInsideADirtyAreaReadsNothing)
	{
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		t->AddDirtyRect(GSRect{0, 0, 32, 32}, PSMCT32, 1, 15, false);

		ReadLocal(0, 1, PSMCT32, GSRect{0, 0, 16, 16});
		EXPECT_EQ(DownloadsMade(), 0u);
		EXPECT_EQ(t->m_dirty.size(), 1u) << "the target was brought up to date for nothing";
		EXPECT_EQ(Pixel(0, 1, 0, 0), 0u);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 0, 64, 32}));
	}

	TEST_F(TextureCacheReadbackTest, ReadOverlappingADirtyAreaUpdatesTheTargetFirst)
	{
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		t->AddDirtyRect(GSRect{0, 0, 16, 16}, PSMCT32, 1, 15, false);

		ReadLocal(0, 1, PSMCT32, GSRect{8, 0, 40, 16});
		EXPECT_TRUE(t->m_dirty.empty());
		EXPECT_EQ(Pixel(0, 1, 39, 15), Tagged(0x11, 39, 15));
	}

	// A buffer one page into a two-page-wide target: the read lands on the target's second page.
	TEST_F(TextureCacheReadbackTest, ReadOfAnotherBufferOverTheTargetIsTranslatedIntoIt)
	{
		DrawnTarget(0, 2, 128, 32, GSRect{0, 0, 128, 32}, 0x11);
		ReadLocal(32, 1, PSMCT32, GSRect{0, 0, 64, 32});
		EXPECT_EQ(Pixel(32, 1, 0, 0), Tagged(0x11, 64, 0));
		EXPECT_EQ(Pixel(32, 1, 63, 31), Tagged(0x11, 127, 31));
		EXPECT_EQ(Pixel(0, 1, 0, 0), 0u) << "the target's first page was not read";
	}

	// Reads that take the whole drawn area at once: CLUT loads (and moves inside one buffer), and the
	// "force full" download mode.
	TEST_F(TextureCacheReadbackTest, ClutReadsAndForceFullModeTakeTheWholeDrawnArea)
	{
		struct Case
		{
			const char* name;
			bool is_clut;
			uint8_t mode;
		};
		for (const Case& c : {Case{"clut", true, 0}, Case{"force full", false, 1}})
		{
			SCOPED_TRACE(c.name);
			SetDownloadMode(c.mode);
			std::memset(m_mem->GetStorage(), 0, GSLocalMemory::MEMORY_SIZE);
			Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x44);
			ReadLocal(0, 1, PSMCT32, GSRect{0, 0, 16, 1}, c.is_clut);
			EXPECT_EQ(Pixel(0, 1, 63, 31), Tagged(0x44, 63, 31));
			EXPECT_EQ(t->m_drawn_since_read, GSRect{});
			m_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(TextureCacheReadbackTest, DisabledReadbacksReadNothingAndSayWhatWasSkipped)
	{
		SetDownloadMode(2);
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		{
			TestLogCapture log(Console::LogLevel::Verbose);
			ReadLocal(0, 1, PSMCT32, GSRect{8, 4, 24, 20});
			EXPECT_TRUE(log.Contains("TC: Skipping depth readback of 16x16 @ 8,4")) << log.Text();
		}
		// An 8-bit read names the area of the target it skipped.
		{
			TestLogCapture log(Console::LogLevel::Verbose);
			ReadLocal(0, 2, PSMT8, GSRect{0, 0, 128, 64});
			EXPECT_TRUE(log.Contains("TC: Skipping depth readback of 64x32 @ 0,0")) << log.Text();
		}
		EXPECT_EQ(DownloadsMade(), 0u);
		EXPECT_EQ(Pixel(0, 1, 8, 4), 0u);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 0, 64, 32}));
	}

	TEST_F(TextureCacheReadbackTest, DepthTargetAtTheReadIsReadBackAndTheColourTargetLeftAlone)
	{
		Target* colour = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		Target* depth = MakeTarget(PSMZ16, 0, 1, 64, 64);
		depth->m_end_block = 31;
		depth->m_32_bits_fmt = true;
		depth->UpdateDrawn(GSRect{0, 0, 64, 32}, true);

		ReadLocal(0, 1, PSMZ32, GSRect{0, 0, 64, 32});
		EXPECT_EQ(depth->m_TEX0.PSM, PSMZ32) << "a 16-bit depth target holding 32-bit data is read as 32-bit";
		EXPECT_EQ(depth->m_drawn_since_read, GSRect{});
		EXPECT_EQ(depth->m_readbacks_since_draw, 1u);
		EXPECT_EQ(colour->m_readbacks_since_draw, 0u);
		EXPECT_EQ(colour->m_drawn_since_read, (GSRect{0, 0, 64, 32}));
	}

	// Reads that touch no target, or nothing: no read-back and no change.
	TEST_F(TextureCacheReadbackTest, ReadsBesideTheTargetsChangeNothing)
	{
		Target* t = DrawnTarget(0, 1, 64, 32, GSRect{0, 0, 64, 32}, 0x11);
		ReadLocal(0x200, 1, PSMCT32, GSRect{0, 0, 64, 32});
		ReadLocal(0, 1, PSMCT32, GSRect{16, 16, 16, 32});
		EXPECT_EQ(DownloadsMade(), 0u);
		EXPECT_EQ(t->m_readbacks_since_draw, 0u);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 0, 64, 32}));
	}
} // namespace
