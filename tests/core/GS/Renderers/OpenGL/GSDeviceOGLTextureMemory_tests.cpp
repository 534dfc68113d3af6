// The OpenGL device's texture memory: the budget its host gives it, the bytes it counts for each
// texture, and the textures it refuses (beyond the budget, storage the driver will not give, a
// target no framebuffer takes), which take the pool's purge-and-retry path and leave the device
// working. On the software driver, with the debug output on.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace GLTestSupport;

namespace
{
	constexpr uint64_t MiB = 1024 * 1024;
	// Room for two 1024 x 1024 colour textures (4 MiB each) and the device's own few.
	constexpr uint64_t BUDGET = 10 * MiB;

	class GSDeviceOGLTextureMemoryTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_folders = std::make_unique<ScopedFolders>();
			s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
			g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			s_options->UseDebugDevice = true;
			TestDeviceHost::SetTextureMemoryLimit(BUDGET);
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetHost(TestDeviceHost::Get());
			s_device->SetOptions(*s_options);
			s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
			TestDeviceHost::SetTextureMemoryLimit(0);
			s_create_log = s_log->Text();
			g_render_device = s_device.get();
		}

		static void TearDownTestSuite()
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
			ASSERT_TRUE(s_created) << s_create_log;
			s_device->PurgePool();
			m_base = s_device->GetTextureMemoryUsage();
			ASSERT_LT(m_base, MiB) << "the device's own textures";
			m_log_start = s_log->Text().size();
		}

		void TearDown() override { s_device->PurgePool(); }

		std::string Log() const { return s_log->Text().substr(m_log_start); }
		static bool HasGLError(const std::string& log) { return log.find("T:Error") != std::string::npos; }

		// A colour texture's pixels survive an upload and a read-back: the device still works.
		static void ExpectRoundTrip()
		{
			GSTexturePtr tex = s_device->CreateTexture(16, 16, 1, GSTexture::Format::Color);
			ASSERT_NE(tex, nullptr);
			std::vector<uint32_t> pixels(16 * 16);
			for (size_t i = 0; i < pixels.size(); i++)
				pixels[i] = static_cast<uint32_t>(i * 0x01030507u);
			ASSERT_TRUE(tex->Update(GSRect{0, 0, 16, 16}, pixels.data(), 16 * 4));
			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(16, 16, GSTexture::Format::Color);
			ASSERT_NE(dl, nullptr);
			const GSRect rc{0, 0, 16, 16};
			dl->CopyFromTexture(rc, tex.get(), rc, 0, true);
			dl->Flush();
			ASSERT_TRUE(dl->Map(rc));
			std::vector<uint32_t> back(16 * 16);
			for (int y = 0; y < 16; y++)
				std::memcpy(&back[y * 16], dl->GetMapPointer() + y * dl->GetMapPitch(), 16 * 4);
			dl->Unmap();
			EXPECT_EQ(back, pixels);
		}

		static inline std::unique_ptr<ScopedFolders> s_folders;
		static inline std::unique_ptr<TestLogCapture> s_log;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline bool s_created = false;
		static inline std::string s_create_log;

		uint64_t m_base = 0;
		size_t m_log_start = 0;
	};
} // namespace

TEST_F(GSDeviceOGLTextureMemoryTest, EachTextureIsCountedWithEveryLevelAndHandedBackWhenDestroyed)
{
	EXPECT_EQ(s_device->GetTextureMemoryBudget(), BUDGET);

	struct Case
	{
		GSTexture::Type type;
		int width, height, levels;
		GSTexture::Format format;
		uint64_t bytes;
	};
	const Case cases[] = {
		{GSTexture::Type::Texture, 100, 100, 1, GSTexture::Format::Color, 100 * 100 * 4},
		{GSTexture::Type::Texture, 100, 100, 1, GSTexture::Format::UNorm8, 100 * 100},
		{GSTexture::Type::Texture, 100, 100, 1, GSTexture::Format::ColorHDR, 100 * 100 * 8},
		// 64, 32, ..., 1: every level.
		{GSTexture::Type::Texture, 64, 64, 7, GSTexture::Format::Color, (4096 + 1024 + 256 + 64 + 16 + 4 + 1) * 4},
		// Levels of a non-square texture stop halving at one pixel.
		{GSTexture::Type::Texture, 8, 2, 4, GSTexture::Format::UInt16, (16 + 4 + 2 + 1) * 2},
		// Whole 4 x 4 blocks of 8 bytes.
		{GSTexture::Type::Texture, 100, 30, 1, GSTexture::Format::BC1, 25 * 8 * 8},
		// A target has one level whatever it is asked for; depth takes 8 bytes with its stencil, 4
		// without (with framebuffer fetch).
		{GSTexture::Type::RenderTarget, 256, 128, 3, GSTexture::Format::Color, 256 * 128 * 4},
		{GSTexture::Type::DepthStencil, 256, 128, 1, GSTexture::Format::DepthStencil,
			256 * 128 * (s_device->Features().framebuffer_fetch ? 4u : 8u)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels << " format "
										<< static_cast<int>(c.format));
		std::unique_ptr<GSTexture> tex = s_device->CreateSurface(c.type, c.width, c.height, c.levels, c.format);
		ASSERT_NE(tex, nullptr);
		EXPECT_EQ(s_device->GetTextureMemoryUsage() - m_base, c.bytes);
		tex.reset();
		EXPECT_EQ(s_device->GetTextureMemoryUsage(), m_base);
	}
	EXPECT_FALSE(HasGLError(Log())) << Log();
}

TEST_F(GSDeviceOGLTextureMemoryTest, ATextureBeyondTheBudgetIsRefusedUntilAnotherIsDestroyed)
{
	std::vector<std::unique_ptr<GSTexture>> held;
	for (int i = 0; i < 2; i++)
	{
		held.push_back(s_device->CreateSurface(GSTexture::Type::RenderTarget, 1024, 1024, 1, GSTexture::Format::Color));
		ASSERT_NE(held.back(), nullptr) << i;
	}
	EXPECT_EQ(s_device->GetTextureMemoryUsage() - m_base, 8 * MiB);

	// 8 MiB of 10 taken: another 4 MiB does not fit, 1 MiB does.
	EXPECT_EQ(s_device->CreateSurface(GSTexture::Type::RenderTarget, 1024, 1024, 1, GSTexture::Format::Color), nullptr);
	EXPECT_NE(Log().find("does not fit in the texture memory budget"), std::string::npos) << Log();
	EXPECT_EQ(s_device->GetTextureMemoryUsage() - m_base, 8 * MiB);
	EXPECT_NE(s_device->CreateSurface(GSTexture::Type::Texture, 512, 512, 1, GSTexture::Format::Color), nullptr);

	held.pop_back();
	EXPECT_NE(s_device->CreateSurface(GSTexture::Type::RenderTarget, 1024, 1024, 1, GSTexture::Format::Color), nullptr);
	EXPECT_FALSE(HasGLError(Log())) << Log();
}

TEST_F(GSDeviceOGLTextureMemoryTest, AFetchThatDoesNotFitPurgesThePoolAndRetries)
{
	// Two 4 MiB targets given back to the pool still take their memory.
	GSTexturePtr first = s_device->CreateRenderTarget(1024, 1024, GSTexture::Format::Color, true);
	GSTexturePtr second = s_device->CreateRenderTarget(1024, 1024, GSTexture::Format::Color, true);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	s_device->Recycle(first.release());
	s_device->Recycle(second.release());
	ASSERT_EQ(s_device->GetTextureMemoryUsage() - m_base, 8 * MiB);

	// A 6 MiB target of another size cannot come from the pool and does not fit beside it.
	GSTexturePtr big = s_device->CreateRenderTarget(1536, 1024, GSTexture::Format::Color, true);
	ASSERT_NE(big, nullptr);
	EXPECT_NE(Log().find("GS: Memory allocation failure for 1536x1024 texture. Purging pool and retrying."),
		std::string::npos)
		<< Log();
	EXPECT_EQ(Log().find("after purging pool"), std::string::npos) << Log();
	EXPECT_EQ(s_device->GetPoolMemoryUsage(), 0u);
	EXPECT_EQ(s_device->GetTextureMemoryUsage() - m_base, 6 * MiB);
	EXPECT_EQ(big->GetState(), GSTexture::State::Cleared);
	EXPECT_FALSE(HasGLError(Log())) << Log();
}

TEST_F(GSDeviceOGLTextureMemoryTest, AFetchLargerThanTheWholeBudgetFailsAndTheDeviceGoesOn)
{
	GSTexturePtr rt = s_device->CreateRenderTarget(2048, 2048, GSTexture::Format::Color, true);
	EXPECT_EQ(rt, nullptr);
	EXPECT_NE(Log().find("GS: Memory allocation failure for 2048x2048 texture after purging pool."), std::string::npos)
		<< Log();
	EXPECT_EQ(s_device->GetTextureMemoryUsage(), m_base);
	ExpectRoundTrip();
	EXPECT_FALSE(HasGLError(Log())) << Log();
}

TEST_F(GSDeviceOGLTextureMemoryTest, StorageTheDriverRefusesGivesNoTextureAndNoLaterTextureIsBlamed)
{
	// Wider than the driver's limit (the pool's requests are clamped to it; the device's own are not).
	const int too_wide = static_cast<int>(s_device->GetMaxTextureSize()) + 1;
	EXPECT_EQ(s_device->CreateSurface(GSTexture::Type::Texture, too_wide, 1, 1, GSTexture::Format::UNorm8), nullptr);
	const std::string refused = Log();
	EXPECT_NE(refused.find("GL: The driver refused storage for a " + std::to_string(too_wide) + "x1 texture"),
		std::string::npos)
		<< refused;
	EXPECT_EQ(s_device->GetTextureMemoryUsage(), m_base);

	// An error some other call left is not this texture's.
	glActiveTexture(0);
	m_log_start = s_log->Text().size();
	std::unique_ptr<GSTexture> tex = s_device->CreateSurface(GSTexture::Type::Texture, 64, 64, 1, GSTexture::Format::Color);
	EXPECT_NE(tex, nullptr);
	EXPECT_EQ(Log().find("refused"), std::string::npos) << Log();
	tex.reset();
	ExpectRoundTrip();
}

TEST_F(GSDeviceOGLTextureMemoryTest, ATargetNoFramebufferTakesIsRefused)
{
	// Block-compressed storage is a texture's, never a colour attachment's.
	EXPECT_EQ(s_device->CreateSurface(GSTexture::Type::RenderTarget, 64, 64, 1, GSTexture::Format::BC1), nullptr);
	EXPECT_NE(Log().find("GL: A 64x64 render target cannot be drawn into"), std::string::npos) << Log();
	EXPECT_EQ(s_device->GetTextureMemoryUsage(), m_base);
	EXPECT_FALSE(HasGLError(Log())) << Log();
	ExpectRoundTrip();
}
