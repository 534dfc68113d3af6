// The shared display steps of the device: how they size, keep, replace and destroy the display
// textures, which texture each step draws into, the deinterlacers' rectangles and constants, and
// the sharpening and upscaler steps' bookkeeping, on the recording test device.

#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include "core/Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using ChainFormat = GSTexture::Format;
	using ChainType = GSTexture::Type;
	using ChainState = GSTexture::State;

	// The test device with an upscaler whose answer the test sets; each call records what the pass
	// was handed, with the depth texture it would read.
	class ChainTestDevice final : public GSTestDevice
	{
	public:
		using GSDevice::m_deinterlace_texture;
		using GSDevice::m_cas_texture;

		int DoQelUpscale(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex, int mode, float sharpness) override
		{
			upscales.push_back(UpscaleCall{sTex, sRect, dTex, mode, sharpness, m_upscale_depth});
			return upscale_result;
		}

		struct UpscaleCall
		{
			GSTexture* src;
			GSRect src_rect;
			GSTexture* dst;
			int mode;
			float sharpness;
			GSTexture* depth;
		};
		std::vector<UpscaleCall> upscales;
		int upscale_result = 1;
	};

	class GSDeviceDisplayChainTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_device.SetOptions(m_options);
			GSDevice::ForgetUpscalerOutcome();
		}

		void MergeFrame(int width, int height)
		{
			m_device.Merge({nullptr, nullptr, nullptr}, {}, {}, GSSize{width, height}, 0, 0, 0, false);
		}

		KorvuConfig::GSOptions m_options;
		ChainTestDevice m_device;
		GSTestDeviceScope m_scope{m_device};
	};

	TEST_F(GSDeviceDisplayChainTest, DisplayTexturesAreKeptAtTheirSizeAndReplacedOtherwise)
	{
		MergeFrame(64, 32);
		GSTexture* const first = m_device.GetCurrent();
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first, m_device.m_merge_texture.get());
		EXPECT_EQ(first->GetState(), ChainState::Cleared); // a new display texture starts cleared
		EXPECT_EQ(first->GetType(), ChainType::RenderTarget);
		EXPECT_EQ(first->GetFormat(), ChainFormat::Color);

		// The same size: the same texture, its old contents not needed.
		MergeFrame(64, 32);
		EXPECT_EQ(m_device.GetCurrent(), first);
		EXPECT_EQ(first->GetState(), ChainState::Invalidated);

		// Another size: a new texture, and the old one destroyed rather than kept in the pool.
		const int live = m_device.LiveTextures();
		MergeFrame(32, 16);
		ASSERT_NE(m_device.GetCurrent(), nullptr);
		EXPECT_EQ(m_device.GetCurrent()->GetSize(), (GSSize{32, 16}));
		EXPECT_EQ(m_device.LiveTextures(), live);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);
		ASSERT_EQ(m_device.merges.size(), 3u);
		EXPECT_EQ(m_device.merges[2].dst, m_device.GetCurrent());
	}

	TEST_F(GSDeviceDisplayChainTest, AReplacedDisplayTextureKeepsItsTypeAndFormat)
	{
		MergeFrame(16, 16);
		m_device.m_post_texture =
			m_device.CreateSurface(ChainType::RenderTarget | ChainType::Feedback, 8, 8, 1, ChainFormat::ColorHDR);
		m_device.ShadeBoost({1.0f, 1.0f, 1.0f, 1.0f});
		GSTexture* const post = m_device.GetCurrent();
		ASSERT_EQ(post, m_device.m_post_texture.get());
		EXPECT_EQ(post->GetSize(), (GSSize{16, 16}));
		EXPECT_EQ(post->GetType(), ChainType::RenderTarget | ChainType::Feedback);
		EXPECT_EQ(post->GetFormat(), ChainFormat::ColorHDR);
	}

	TEST_F(GSDeviceDisplayChainTest, AFailedAllocationSkipsTheStepAndSaysSo)
	{
		MergeFrame(16, 16);
		GSTexture* const merged = m_device.GetCurrent();
		m_device.calls.clear();
		{
			GSDeviceTestSupport::LogCapture log;
			m_device.fail_creates = 2; // the pool's own retry fails too
			m_device.ShadeBoost({1.0f, 1.0f, 1.0f, 1.0f});
			m_device.fail_creates = 0;
			EXPECT_TRUE(log.Contains("16x16 texture allocation failed in ResizeTexture()")) << log.Text();
		}
		EXPECT_EQ(m_device.GetCurrent(), merged);
		EXPECT_EQ(std::count(m_device.calls.begin(), m_device.calls.end(), "DoShadeBoost"), 0);
	}

	TEST_F(GSDeviceDisplayChainTest, FXAAWritesIntoTheTextureNotBeingRead)
	{
		// Alone it draws the merged image into the post-processing texture ...
		MergeFrame(16, 16);
		m_device.FXAA();
		EXPECT_EQ(m_device.GetCurrent(), m_device.m_post_texture.get());

		// ... after shade boost, which drew into that texture, it draws back into the merge texture.
		MergeFrame(16, 16);
		m_device.ShadeBoost({1.0f, 1.0f, 1.0f, 1.0f});
		ASSERT_EQ(m_device.GetCurrent(), m_device.m_post_texture.get());
		m_device.FXAA();
		EXPECT_EQ(m_device.GetCurrent(), m_device.m_merge_texture.get());
		EXPECT_EQ(m_device.GetCurrent()->GetSize(), (GSSize{16, 16}));
	}

	struct ResizeTargetCase
	{
		const char* name;
		bool exists; // a 8 x 4 target is there first
		int width, height;
		bool preserve, recycle;
		bool stretched; // the old contents were drawn onto the new texture
		ChainState state; // of the texture held afterwards (before any drawing)
		bool old_in_pool;
	};

	TEST_F(GSDeviceDisplayChainTest, ResizeRenderTargetPreservesAndRecyclesAsAsked)
	{
		const ResizeTargetCase cases[] = {
			{"none yet", false, 8, 4, true, false, false, ChainState::Cleared, false},
			{"same size, contents kept", true, 8, 4, true, false, false, ChainState::Dirty, false},
			{"same size, contents not needed", true, 8, 4, false, false, false, ChainState::Invalidated, false},
			{"larger, contents kept, old destroyed", true, 16, 8, true, false, true, ChainState::Invalidated, false},
			{"larger, contents kept, old recycled", true, 16, 8, true, true, true, ChainState::Invalidated, true},
			{"larger, fresh, old recycled", true, 16, 8, false, true, false, ChainState::Cleared, true},
		};
		for (const ResizeTargetCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_device.PurgePool();
			m_device.stretches.clear();
			std::unique_ptr<GSTexture> tex;
			GSTexture* old = nullptr;
			if (c.exists)
			{
				tex = m_device.CreateSurface(ChainType::RenderTarget, 8, 4, 1, ChainFormat::Color);
				tex->SetState(ChainState::Dirty);
				old = tex.get();
			}
			ASSERT_TRUE(m_device.ResizeRenderTarget(tex, c.width, c.height, c.preserve, c.recycle));
			ASSERT_NE(tex, nullptr);
			EXPECT_EQ(tex->GetSize(), (GSSize{c.width, c.height}));
			EXPECT_EQ(tex->GetState(), c.state);
			ASSERT_EQ(m_device.stretches.size(), c.stretched ? 1u : 0u);
			if (c.stretched)
			{
				const GSTestDevice::StretchCall& s = m_device.stretches[0];
				EXPECT_EQ(s.src, old);
				EXPECT_EQ(s.dst, tex.get());
				EXPECT_EQ(s.src_rect, (GSRectF{0.0f, 0.0f, 1.0f, 1.0f}));
				EXPECT_EQ(s.dst_rect, (GSRectF{0.0f, 0.0f, 8.0f, 4.0f}));
				EXPECT_EQ(s.convert, GSConvert::Make(ShaderConvert::COPY));
				EXPECT_TRUE(s.linear);
			}
			EXPECT_EQ(m_device.GetPoolMemoryUsage() != 0, c.old_in_pool);
		}

		// Nothing to be had: false, logged, the old texture kept.
		std::unique_ptr<GSTexture> tex = m_device.CreateSurface(ChainType::RenderTarget, 8, 4, 1, ChainFormat::Color);
		GSTexture* const old = tex.get();
		m_device.PurgePool();
		GSDeviceTestSupport::LogCapture log;
		m_device.fail_creates = 2;
		EXPECT_FALSE(m_device.ResizeRenderTarget(tex, 32, 32, true, false));
		m_device.fail_creates = 0;
		EXPECT_EQ(tex.get(), old);
		EXPECT_TRUE(log.Contains("32x32 texture allocation failed in ResizeTexture()")) << log.Text();
	}

	struct InterlaceRectCase
	{
		const char* name;
		int mode, field;
		bool disable_offset;
		GSRectF rect; // of the (first) pass
	};

	TEST_F(GSDeviceDisplayChainTest, DeinterlacersPlaceTheFieldByTheOffset)
	{
		const InterlaceRectCase cases[] = {
			{"weave, field 1", 0, 1, false, GSRectF{0, 3, 64, 35}},
			{"weave, field 1, offset off", 0, 1, true, GSRectF{0, 0, 64, 32}},
			{"bob, field 0", 1, 0, false, GSRectF{0, 3, 64, 35}},
			// Bob shifts by the other field's offset whatever the setting says.
			{"bob, field 0, offset off", 1, 0, true, GSRectF{0, 3, 64, 35}},
			{"bob, field 1, offset off", 1, 1, true, GSRectF{0, 0, 64, 32}},
			{"blend, field 1", 2, 1, false, GSRectF{0, 3, 64, 35}},
		};
		for (const InterlaceRectCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_options.disable_interlace_offset = c.disable_offset;
			MergeFrame(64, 32);
			m_device.interlaces.clear();
			m_device.Interlace(GSSize{64, 32}, c.field, c.mode, 3.0f);
			ASSERT_FALSE(m_device.interlaces.empty());
			EXPECT_EQ(m_device.interlaces[0].dst_rect, c.rect);
			EXPECT_EQ(m_device.interlaces[0].shader, c.mode == 2 ? 0 : c.mode);
			EXPECT_NE(m_device.GetCurrent(), m_device.m_merge_texture.get());
		}

		// Any other mode shows the merged image.
		MergeFrame(64, 32);
		m_device.interlaces.clear();
		m_device.Interlace(GSSize{64, 32}, 0, 4, 3.0f);
		EXPECT_TRUE(m_device.interlaces.empty());
		EXPECT_EQ(m_device.GetCurrent(), m_device.m_merge_texture.get());
	}

	TEST_F(GSDeviceDisplayChainTest, MotionAdaptiveIndexFlipsItsHalfAfterEveryOddField)
	{
		// The index is shared by every call of the process; whatever it was, bit 1 flips after each
		// call with field 1, and bit 0 is the field.
		const int fields[] = {0, 1, 0, 1, 0};
		std::vector<int> indices;
		for (int field : fields)
		{
			MergeFrame(64, 32);
			m_device.interlaces.clear();
			m_device.Interlace(GSSize{64, 32}, field, 3, 0.0f);
			ASSERT_EQ(m_device.interlaces.size(), 2u);
			const auto& history = m_device.interlaces[0];
			const int index = static_cast<int>(history.constants[0]);
			indices.push_back(index);
			EXPECT_EQ(history.shader, 3);
			EXPECT_EQ(history.constants[2], 64.0f); // twice the frame height
			// Indices 2 and 3 write the lower half of the history, 0 and 1 the upper.
			EXPECT_EQ(history.dst_rect, (index >= 2 ? GSRectF{0, 32, 64, 64} : GSRectF{0, 0, 64, 32})) << index;
			EXPECT_EQ(m_device.interlaces[1].shader, 4);
			EXPECT_EQ(m_device.interlaces[1].constants[0], history.constants[0]);
			EXPECT_EQ(m_device.GetDeinterlaceHistory()->GetSize(), (GSSize{64, 64}));
		}
		const int b = indices[0] & 2;
		EXPECT_EQ(indices, (std::vector<int>{b, 1 | b, 2 - b, 3 - b, b}));
	}

	TEST_F(GSDeviceDisplayChainTest, SharpeningReplacesTextureRectangleAndCoordinates)
	{
		// Sharpness above 100 counts as 100 (-1/5); 0 gives -1/8.
		EXPECT_FLOAT_EQ(std::bit_cast<float>(GSDevice::MakeCASConstants(GSRect{0, 0, 8, 8}, 8, 8, 150)[4]), -0.2f);
		EXPECT_FLOAT_EQ(std::bit_cast<float>(GSDevice::MakeCASConstants(GSRect{0, 0, 8, 8}, 8, 8, 0)[4]), -0.125f);

		MergeFrame(64, 32);
		GSTexture* tex = m_device.GetCurrent();
		GSRect rect{4, 2, 60, 30};
		GSRectF uv{4.0f / 64, 2.0f / 32, 60.0f / 64, 30.0f / 32};
		ASSERT_TRUE(m_device.CAS(tex, rect, uv, GSRectF{0, 0, 112, 56}, false));
		EXPECT_EQ(tex, m_device.m_cas_texture.get());
		EXPECT_EQ(tex->GetSize(), (GSSize{112, 56}));
		EXPECT_EQ(tex->GetType(), ChainType::RWTexture);
		EXPECT_EQ(rect, (GSRect{0, 0, 112, 56}));
		EXPECT_EQ(uv, (GSRectF{0.0f, 0.0f, 1.0f, 1.0f}));

		// Sharpen only keeps the source rectangle's size.
		tex = m_device.GetCurrent();
		rect = GSRect{4, 2, 60, 30};
		ASSERT_TRUE(m_device.CAS(tex, rect, uv, GSRectF{0, 0, 112, 56}, true));
		EXPECT_EQ(tex->GetSize(), (GSSize{56, 28}));

		// No texture: logged, nothing replaced.
		tex = m_device.GetCurrent();
		rect = GSRect{0, 0, 64, 32};
		GSDeviceTestSupport::LogCapture log;
		m_device.fail_creates = 1;
		EXPECT_FALSE(m_device.CAS(tex, rect, uv, GSRectF{0, 0, 128, 64}, false));
		EXPECT_EQ(tex, m_device.GetCurrent());
		EXPECT_EQ(rect, (GSRect{0, 0, 64, 32}));
		EXPECT_TRUE(log.Contains("Failed to allocate CAS RW texture.")) << log.Text();
	}

	TEST_F(GSDeviceDisplayChainTest, UpscalerRunsOnlyWhenTheDestinationIsLargerBothWays)
	{
		MergeFrame(640, 448);
		GSTexture* const merged = m_device.GetCurrent();
		GSDeviceTestSupport::LogCapture log;

		// 640 x 480 is not wider than the image: nothing happens.
		GSTexture* tex = merged;
		GSRect rect{0, 0, 640, 448};
		GSRectF uv{0, 0, 1, 1};
		const int created = m_device.created_surfaces;
		m_device.ApplyQelUpscaler(tex, rect, uv, GSRectF{0, 0, 640, 480}, 1, 50.0f, nullptr);
		EXPECT_EQ(tex, merged);
		EXPECT_TRUE(m_device.upscales.empty());
		EXPECT_EQ(m_device.created_surfaces, created) << "an output texture was made for no upscale";

		// 1920 x 1080 (the rectangle rounded up): upscaled, the sharpness passed as 0 to 2.55.
		m_device.ApplyQelUpscaler(tex, rect, uv, GSRectF{0.25f, 0, 1919.5f, 1079.2f}, 1, 50.0f, merged);
		ASSERT_EQ(m_device.upscales.size(), 1u);
		EXPECT_EQ(m_device.upscales[0].src, merged);
		EXPECT_EQ(m_device.upscales[0].src_rect, (GSRect{0, 0, 640, 448}));
		EXPECT_FLOAT_EQ(m_device.upscales[0].sharpness, 0.5f);
		EXPECT_EQ(m_device.upscales[0].mode, 1);
		GSTexture* const out = m_device.upscales[0].dst;
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(out->GetSize(), (GSSize{1920, 1080}));
		EXPECT_EQ(out->GetType(), ChainType::RWTexture);
		EXPECT_EQ(tex, out);
		EXPECT_EQ(rect, (GSRect{0, 0, 1920, 1080}));
		EXPECT_EQ(uv, (GSRectF{0, 0, 1, 1}));
		EXPECT_EQ(m_device.upscales[0].depth, merged);

		// Later frames with the same outcome log nothing and reuse the output texture; a failed
		// upscale leaves the image alone and is logged as a change.
		tex = merged;
		rect = GSRect{0, 0, 640, 448};
		m_device.ApplyQelUpscaler(tex, rect, uv, GSRectF{0, 0, 1920, 1080}, 1, 50.0f, nullptr);
		ASSERT_EQ(m_device.upscales.size(), 2u);
		EXPECT_EQ(m_device.upscales[1].dst, out);
		m_device.upscale_result = 0;
		tex = merged;
		rect = GSRect{0, 0, 640, 448};
		uv = GSRectF{0.5f, 0, 1, 1};
		m_device.ApplyQelUpscaler(tex, rect, uv, GSRectF{0, 0, 1920, 1080}, 1, 50.0f, nullptr);
		EXPECT_EQ(tex, merged);
		EXPECT_EQ(uv, (GSRectF{0.5f, 0, 1, 1}));

		const std::string text = log.Text();
		const std::string fsr = "(Tessaloom) upscaler: AMD FSR 1 (640x448 -> 1920x1080)";
		EXPECT_EQ(text.find(fsr), text.rfind(fsr)) << text;
		EXPECT_NE(text.find(fsr), std::string::npos) << text;
		EXPECT_NE(text.find("(Tessaloom) upscaler: unavailable (640x448 -> 1920x1080)"), std::string::npos) << text;

		// No output texture: an error, nothing else.
		m_device.upscale_result = 1;
		m_device.upscales.clear();
		m_device.fail_creates = 1;
		tex = merged;
		m_device.ApplyQelUpscaler(tex, rect, uv, GSRectF{0, 0, 1280, 960}, 1, 50.0f, nullptr);
		EXPECT_EQ(tex, merged);
		EXPECT_TRUE(m_device.upscales.empty());
		EXPECT_TRUE(log.Contains("Failed to allocate upscaler output texture.")) << log.Text();
	}
} // namespace
