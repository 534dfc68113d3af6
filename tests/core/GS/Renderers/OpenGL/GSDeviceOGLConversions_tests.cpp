// The OpenGL device's own side of its conversions, run on the software driver, with and without
// framebuffer fetch (which changes the depth format): a depth target read back into memory of our
// own. What every GPU device converts alike is checked in the all-devices program
// (GSDeviceConversions).

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSDownloadPixels.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

using namespace GLTestSupport;

namespace GLConversionTest
{
	uint32_t Bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
	}

	// The depth a Z value is stored as.
	float DepthOf(uint64_t z)
	{
		return static_cast<float>(static_cast<double>(z) / 4294967296.0);
	}

	// A surfaceless device, with framebuffer fetch (its depth targets have no stencil) or without
	// it ("DisableFramebufferFetch": depth and stencil), the process's current device while it runs.
	class GSDeviceOGLConversionTest : public ::testing::TestWithParam<bool>
	{
	protected:
		static void TearDownTestSuite() { DestroyDevice(); }

		static void DestroyDevice()
		{
			g_render_device = nullptr;
			if (s_device)
				s_device->Destroy();
			s_device.reset();
			s_log.reset();
			s_folders.reset();
			s_options.reset();
		}

		void SetUp() override
		{
			const bool no_fetch = GetParam();
			if (!s_device || s_no_fetch != no_fetch)
			{
				DestroyDevice();
				s_no_fetch = no_fetch;
				s_folders = std::make_unique<ScopedFolders>();
				s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
				g_window = WindowInfo();
				s_options = std::make_unique<KorvuConfig::GSOptions>();
				s_options->UseDebugDevice = true;
				s_options->DisableFramebufferFetch = no_fetch;
				s_device = std::make_unique<GSDeviceOGL>();
				s_device->SetHost(TestDeviceHost::Get());
				s_device->SetOptions(*s_options);
				s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
				s_create_log = s_log->Text();
				g_render_device = s_device.get();
			}
			ASSERT_TRUE(s_created) << s_create_log;
			if (no_fetch)
			{
				ASSERT_FALSE(s_device->Features().framebuffer_fetch);
			}
			m_log_start = s_log->Text().size();
		}

		void TearDown() override
		{
			// The debug output is on: no conversion may raise a GL error.
			const std::string log = s_log->Text().substr(m_log_start);
			EXPECT_EQ(log.find("T:Error"), std::string::npos) << log;
		}

		// A colour texture holding `texels` (w x h).
		static std::unique_ptr<GSTexture> ColourTexture(int w, int h, const std::vector<uint32_t>& texels)
		{
			std::unique_ptr<GSTexture> tex = s_device->CreateSurface(GSTexture::Type::Texture, w, h, 1, GSTexture::Format::Color);
			EXPECT_TRUE(tex->Update(GSRect{0, 0, w, h}, texels.data(), w * 4));
			return tex;
		}

		// A target of `format` whose pixels are `fill` (the bytes of a colour, or a depth).
		static std::unique_ptr<GSTexture> Target(GSTexture::Format format, int w, int h, uint32_t fill = 0)
		{
			const bool depth = format == GSTexture::Format::DepthStencil;
			std::unique_ptr<GSTexture> rt = s_device->CreateSurface(
				depth ? GSTexture::Type::DepthStencil : GSTexture::Type::RenderTarget, w, h, 1, format);
			if (depth)
				s_device->ClearDepth(rt.get(), std::bit_cast<float>(fill));
			else if (format == GSTexture::Format::UInt16 || format == GSTexture::Format::UInt32)
			{
				rt->SetClearValue(fill);
				rt->SetState(GSTexture::State::Cleared);
			}
			else
				s_device->ClearRenderTarget(rt.get(), fill);
			return rt;
		}

		static void Convert(GSTexture* src, GSTexture* dst, ShaderConvert shader, uint32_t mask = 0xF, bool filtered = false)
		{
			const GSSize size = dst->GetSize();
			s_device->StretchRect(src, GSRectF{0, 0, 1, 1}, dst,
				GSRectF{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)},
				GSConvert::Make(shader, mask, dst->IsDepthStencil(), filtered), false);
		}

		// Each pixel's four bytes (a depth target's float), or two when `two`; through a download
		// buffer, or through memory of our own when `cpu`.
		static std::vector<uint32_t> ReadBack(GSTexture* tex, bool two = false, bool cpu = false)
		{
			const GSSize size = tex->GetSize();
			std::unique_ptr<GSDownloadTexture> dl;
			if (cpu)
				dl = GSDownloadTextureOGL::Create(size.width, size.height, tex->GetFormat(), false);
			else
				dl = s_device->CreateDownloadTexture(size.width, size.height, tex->GetFormat());
			return GSDownloadPixels::Read(dl.get(), tex, two);
		}

		static std::vector<uint32_t> DepthBits(const std::vector<float>& depths)
		{
			std::vector<uint32_t> bits;
			for (float d : depths)
				bits.push_back(std::bit_cast<uint32_t>(d));
			return bits;
		}

		static inline bool s_no_fetch = false;
		static inline std::unique_ptr<ScopedFolders> s_folders;
		static inline std::unique_ptr<TestLogCapture> s_log;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline bool s_created = false;
		static inline std::string s_create_log;
		size_t m_log_start = 0;
	};
} // namespace GLConversionTest

using namespace GLConversionTest;

// A depth read-back gives one float a pixel in memory of our own too (the stencil of a
// depth-stencil target is not read into it).
TEST_P(GSDeviceOGLConversionTest, DepthReadBackIntoOwnMemoryIsOneFloatAPixel)
{
	const std::vector<uint32_t> zs = {0, 1, 0xFF, 0xABCDEF, 0x12345600, 0x80000000};
	const int n = static_cast<int>(zs.size());
	std::vector<float> depths;
	for (uint32_t z : zs)
		depths.push_back(DepthOf(z));
	auto depth = Target(GSTexture::Format::DepthStencil, n, 1, std::bit_cast<uint32_t>(0.5f));
	Convert(ColourTexture(n, 1, zs).get(), depth.get(), ShaderConvert::RGBA8_TO_DEPTH32);
	EXPECT_EQ(ReadBack(depth.get(), false, true), DepthBits(depths));
}

INSTANTIATE_TEST_SUITE_P(Fetch, GSDeviceOGLConversionTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(DisableFramebufferFetch, GSDeviceOGLConversionTest, ::testing::Values(true));
