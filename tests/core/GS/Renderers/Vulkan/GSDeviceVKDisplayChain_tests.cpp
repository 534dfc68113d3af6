// The shared display steps run on the Vulkan device, checked by reading the images back: the merge
// with no circuits, the whole-factor resize for the window, FXAA after shade boost, bob with the
// offset setting, and sharpening through the device step.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/Config.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chain_vk
{
	using Format = GSTexture::Format;
	using Type = GSTexture::Type;

	// PMODE: circuit 1 on, constant alpha (MMOD) 0xFF.
	constexpr uint64_t PMODE_CIRCUIT1_OPAQUE = 0x1 | (1 << 5) | 0xFF00;

	// Gives pixel (x, y) an opaque colour of its own neighbourhood: red is 7x + 3y, green is y and
	// blue is 5x, each cut to its low 8 bits. Pixel (10, 4) is red 0x52, green 0x04, blue 0x32, so
	// 0xFF320452. A step to the right changes red and blue, a step down changes red and green, so
	// a filtered or shifted image does not compare equal.
	uint32_t Pattern(int x, int y)
	{
		return 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 3) & 0xFF) | (static_cast<uint32_t>(y & 0xFF) << 8) |
			   (static_cast<uint32_t>((x * 5) & 0xFF) << 16);
	}

	class GSDeviceVKDisplayChainTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			// The statics outlive one run of the suite, so the flag is cleared here for a repeated
			// run in the same process.
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vkchain_cache", .validation = true, .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			if (!VKTest::CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_failed = true;
				// The setup stays started after a failed creation; TearDownTestSuite stops it.
				// Until then each test fails in SetUp with the errors reported so far.
				VKTest::DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			VKTest::DestroyGSDevice(&s_device);
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << VKTest::ReportedErrors();
			// One device and one options object serve the whole suite, and some tests change
			// options, so each test begins from the defaults.
			s_setup.DeviceOptions() = KorvuConfig::GSOptions();
			TestDeviceHost::ResetDebugErrorCount();
		}

		void TearDown() override
		{
			m_textures.clear();
			// GoogleTest calls TearDown after a skipped or failed SetUp too, when there may be no
			// device.
			if (s_device)
			{
				s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
				s_device->ReleaseDisplayTextures();
			}
			if (!s_skip_reason.empty() || s_create_failed)
				return;
			s_setup.DeviceOptions() = KorvuConfig::GSOptions();
			if (s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
			}
		}

		GSDeviceVK* Dev() { return s_device.get(); }

		// Makes a target filled from `pixel`. The fixture owns it, so the pointer is good until
		// TearDown. It returns null when creation fails, because a fatal assertion cannot be used
		// in a function that returns a value; callers assert on the result.
		GSTexture* Source(int w, int h, const std::function<uint32_t(int, int)>& pixel)
		{
			m_textures.push_back(Dev()->CreateSurface(Type::RenderTarget, w, h, 1, Format::Color));
			GSTexture* tex = m_textures.back().get();
			EXPECT_NE(tex, nullptr);
			if (!tex)
				return nullptr;
			std::vector<uint32_t> data(static_cast<size_t>(w) * h);
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					data[static_cast<size_t>(y) * w + x] = pixel(x, y);
			EXPECT_TRUE(tex->Update(tex->GetRect(), data.data(), w * 4));
			return tex;
		}

		// Merges circuit 1 (`src`, whole, into the whole frame) or, without it, only the background.
		void MergeFrame(GSTexture* src, int w, int h, uint32_t background)
		{
			// Source rectangles are normalised (0 to 1) and destination rectangles are in pixels.
			// With `src` null the mode word is 0, so no circuit is on and only the background
			// reaches the frame.
			const GSRectF whole_src{0, 0, 1, 1};
			const GSRectF whole_dst{0, 0, static_cast<float>(w), static_cast<float>(h)};
			Dev()->Merge({src, nullptr, nullptr}, {whole_src, whole_src, whole_src}, {whole_dst, whole_dst, whole_dst},
				GSSize{w, h}, src ? PMODE_CIRCUIT1_OPAQUE : 0, 0, background, false);
		}

		std::vector<uint32_t> ReadBack(GSTexture* tex)
		{
			const GSRect rc = tex->GetRect();
			std::unique_ptr<GSDownloadTexture> dl =
				Dev()->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			if (!dl)
				return {};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			dl->Flush();
			EXPECT_TRUE(dl->Map(rc));
			// The expectation above does not stop the function, so a failed map has to leave
			// before the mapped pointer is used.
			if (!dl->IsMapped())
				return {};
			std::vector<uint32_t> out(static_cast<size_t>(rc.Width()) * rc.Height());
			// Copied row by row, since the mapped rows may be further apart than width * 4 bytes.
			for (int y = 0; y < rc.Height(); y++)
				std::memcpy(&out[static_cast<size_t>(y) * rc.Width()],
					dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), rc.Width() * 4u);
			dl->Unmap();
			return out;
		}

		// Every pixel against `expected`; stops after a few differences.
		void ExpectPixels(GSTexture* tex, const std::function<uint32_t(int, int)>& expected, uint32_t mask = 0xFFFFFFFFu)
		{
			const std::vector<uint32_t> pixels = ReadBack(tex);
			// An empty read-back ends the check here, before any pixel is indexed. The assertion
			// leaves only this helper; the calling test goes on.
			ASSERT_EQ(pixels.size(), static_cast<size_t>(tex->GetWidth()) * tex->GetHeight());
			int bad = 0;
			for (int y = 0; y < tex->GetHeight() && bad < 5; y++)
			{
				for (int x = 0; x < tex->GetWidth() && bad < 5; x++)
				{
					// Both sides are masked, so a test can leave a channel out, such as alpha with
					// 0x00FFFFFF.
					const uint32_t p = pixels[static_cast<size_t>(y) * tex->GetWidth() + x] & mask;
					const uint32_t e = expected(x, y) & mask;
					if (p != e)
					{
						ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << p << " not " << e;
						bad++;
					}
				}
			}
		}

		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		static inline std::string s_skip_reason;

		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};

	TEST_F(GSDeviceVKDisplayChainTest, MergeWithoutCircuitsFillsTheBackground)
	{
		MergeFrame(nullptr, 64, 32, 0x80405060u);
		GSTexture* const merged = Dev()->GetCurrent();
		ASSERT_NE(merged, nullptr);
		EXPECT_EQ(merged->GetSize(), (GSSize{64, 32}));
		ExpectPixels(merged, [](int, int) { return 0x80405060u; });
	}

	TEST_F(GSDeviceVKDisplayChainTest, DisplayTargetGrowsByAWholeFactorWithoutFiltering)
	{
		GSTexture* const src = Source(640, 448, Pattern);
		ASSERT_NE(src, nullptr);
		MergeFrame(src, 640, 448, 0xFF000000u);
		// The width needs 1920 / 640 = 3 and the height 1080 / 448 = 2.4, which becomes 3 as a
		// whole factor. The height therefore ends at 1344, past the 1080 asked for.
		Dev()->ResizeDisplayTarget(1920, 1080);
		GSTexture* const grown = Dev()->GetCurrent();
		ASSERT_NE(grown, nullptr);
		EXPECT_EQ(grown->GetSize(), (GSSize{1920, 1344})); // k = 3 covers both sides
		// Each source pixel must fill an exact 3 x 3 block: (5, 7) shows source pixel (1, 2).
		ExpectPixels(grown, [](int x, int y) { return Pattern(x / 3, y / 3); });
	}

	TEST_F(GSDeviceVKDisplayChainTest, LargerDisplayIsFittedToTheSize)
	{
		MergeFrame(nullptr, 2560, 1440, 0xFF336699u);
		Dev()->ResizeDisplayTarget(1920, 1080);
		GSTexture* const fitted = Dev()->GetCurrent();
		ASSERT_NE(fitted, nullptr);
		EXPECT_EQ(fitted->GetSize(), (GSSize{1920, 1080}));
		ExpectPixels(fitted, [](int, int) { return 0xFF336699u; });
	}

	TEST_F(GSDeviceVKDisplayChainTest, FXAAAfterShadeBoostDrawsIntoTheMergeTexture)
	{
		// Flat colour: neither step changes it, so what is read back is what the last step drew.
		MergeFrame(nullptr, 48, 32, 0xFF306090u);
		GSTexture* const merged = Dev()->GetCurrent();
		Dev()->ShadeBoost({1.0f, 1.0f, 1.0f, 1.0f});
		GSTexture* const boosted = Dev()->GetCurrent();
		// Were both steps to share a texture, the clear below would wipe out the input of FXAA.
		ASSERT_NE(boosted, merged);
		// The merge texture is overwritten below: make it something else first.
		Dev()->ClearRenderTarget(merged, 0xFF0000FFu);
		Dev()->FXAA();
		EXPECT_EQ(Dev()->GetCurrent(), merged);
		// If FXAA had drawn elsewhere, the red of the clear would be read here. Alpha is left out
		// of the comparison.
		ExpectPixels(merged, [](int, int) { return 0xFF306090u; }, 0x00FFFFFFu);
	}

	TEST_F(GSDeviceVKDisplayChainTest, BobShiftsByTheOtherFieldsOffsetEvenWithTheOffsetSettingOn)
	{
		s_setup.DeviceOptions().disable_interlace_offset = true;
		// Green names the row and red the column. Output pixel (4, 5) must show source row 3, so
		// green 24 and red 4.
		const auto rows = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(y * 8) << 8 | static_cast<uint32_t>(x); };
		GSTexture* const src = Source(16, 16, rows);
		ASSERT_NE(src, nullptr);
		MergeFrame(src, 16, 16, 0xFF000000u);
		Dev()->Interlace(GSSize{16, 16}, 0, 1, 2.0f);
		GSTexture* const out = Dev()->GetCurrent();
		ASSERT_NE(out, nullptr);
		ASSERT_NE(out, src);
		// Field 0 draws two lines down; the two lines above keep the new target's clear.
		ExpectPixels(out, [&](int x, int y) { return y >= 2 ? rows(x, y - 2) : 0u; });
	}

	TEST_F(GSDeviceVKDisplayChainTest, SharpeningAFlatFrameThroughTheDeviceStep)
	{
		for (uint8_t sharpness : {uint8_t{150}, uint8_t{0}})
		{
			SCOPED_TRACE(static_cast<int>(sharpness));
			s_setup.DeviceOptions().CASSharpness = sharpness;
			MergeFrame(nullptr, 40, 24, 0xFF4080C0u);
			GSTexture* tex = Dev()->GetCurrent();
			GSRect rect{0, 0, 40, 24};
			GSRectF uv{0, 0, 1, 1};
			// The step replaces `tex` and `rect` with its own output and that output's size, so
			// both are set afresh in each round. The frame is 40 x 24 and the result has the size
			// of the 80 x 48 display rectangle.
			ASSERT_TRUE(Dev()->CAS(tex, rect, uv, GSRectF{0, 0, 80, 48}, false));
			EXPECT_NE(tex, Dev()->GetCurrent());
			EXPECT_EQ(tex->GetSize(), (GSSize{80, 48}));
			EXPECT_EQ(rect, (GSRect{0, 0, 80, 48}));
			ExpectPixels(tex, [](int, int) { return 0xFF4080C0u; });
		}
	}
} // namespace chain_vk
