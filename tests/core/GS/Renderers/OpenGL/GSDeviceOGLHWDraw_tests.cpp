// Hardware draws on the OpenGL device: the hand-built table every device runs
// (tests/core/GS/Renderers/Common/GSHWDrawCases.h), drawn with RenderHW into a small colour target,
// read back and held against the pixels the GS rules give (the pixels the Vulkan device gives for
// the same table). Every case runs on the device as it comes up by default (with the GL debug
// output on, which must stay silent), and on the device paths that "DisableFramebufferFetch",
// "OverrideTextureBarriers" = 0 and "DisableVertexShaderExpand" select. Run with the barrier
// extensions hidden (MESA_EXTENSION_OVERRIDE, a CTest entry of its own), the default device takes
// the copy path: the targets a draw reads are copied before it.

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace GSHWDrawCases;

namespace
{
	enum class Variant
	{
		Default,
		NoFramebufferFetch,
		NoTextureBarriers,
		NoVertexShaderExpand,
	};

	// True when this process runs with the texture-barrier and framebuffer-fetch extensions hidden
	// from the driver.
	bool BarriersHidden()
	{
		const char* env = std::getenv("MESA_EXTENSION_OVERRIDE");
		return env && std::string(env).find("-GL_ARB_texture_barrier") != std::string::npos &&
			   std::string(env).find("-GL_EXT_shader_framebuffer_fetch") != std::string::npos;
	}

	using Param = std::tuple<Variant, size_t>;

	class GSDeviceOGLHWDraw : public ::testing::TestWithParam<Param>
	{
	protected:
		static void TearDownTestSuite() { Stop(); }

		void SetUp() override
		{
			const Variant variant = std::get<0>(GetParam());
			if (!s_variant || *s_variant != variant)
			{
				Stop();
				Start(variant);
			}
			ASSERT_TRUE(s_created) << "GSDeviceOGL::Create failed on the software driver:\n" << s_create_log;
			if (BarriersHidden())
			{
				ASSERT_FALSE(s_device->Features().texture_barrier);
				ASSERT_TRUE(s_device->Features().framebuffer_copy);
			}
			s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
		}

		void TearDown() override
		{
			const std::string log = s_log ? s_log->Text() : std::string();
			s_log.reset();
			EXPECT_EQ(log.find("T:Error"), std::string::npos) << "the GL debug output reported errors:\n" << log;
			EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
		}

		static void Start(Variant variant)
		{
			s_variant = variant;
			s_folders = std::make_unique<GLTestSupport::ScopedFolders>();
			GLTestSupport::g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			s_options->UseDebugDevice = variant == Variant::Default;
			s_options->DisableFramebufferFetch = variant == Variant::NoFramebufferFetch;
			s_options->DisableVertexShaderExpand = variant == Variant::NoVertexShaderExpand;
			if (variant == Variant::NoTextureBarriers)
				s_options->OverrideTextureBarriers = 0;
			TestLogCapture log;
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetOptions(*s_options);
			g_render_device = s_device.get();
			s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
			s_create_log = log.Text();
			if (!s_created)
				return;
			const GSDevice::FeatureSupport& f = s_device->Features();
			std::printf("Device paths: texture_barrier %d, framebuffer_copy %d, framebuffer_fetch %d, vs_expand %d, "
						"depth_feedback %d\n",
				f.texture_barrier, f.framebuffer_copy, f.framebuffer_fetch, f.vs_expand, f.depth_feedback);
		}

		static void Stop()
		{
			if (s_device)
				s_device->Destroy();
			g_render_device = nullptr;
			s_device.reset();
			s_options.reset();
			s_folders.reset();
			s_variant.reset();
			s_created = false;
		}

		static inline std::unique_ptr<GLTestSupport::ScopedFolders> s_folders;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline std::unique_ptr<TestLogCapture> s_log;
		static inline std::optional<Variant> s_variant;
		static inline bool s_created = false;
		static inline std::string s_create_log;
	};

	TEST_P(GSDeviceOGLHWDraw, GivesTheGSPixels)
	{
		const DrawCase& c = Cases()[std::get<1>(GetParam())];
		SCOPED_TRACE(c.name);
		std::string not_drawn;
		DrawAndCompare(s_device.get(), c, &not_drawn);
		if (!not_drawn.empty())
			GTEST_SKIP() << "Not drawn on this device: " << not_drawn;
	}

	INSTANTIATE_TEST_SUITE_P(Default, GSDeviceOGLHWDraw, ::testing::ValuesIn(ParamsFor(Variant::Default)), CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(DisableFramebufferFetch, GSDeviceOGLHWDraw,
		::testing::ValuesIn(ParamsFor(Variant::NoFramebufferFetch)), CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(NoTextureBarriers, GSDeviceOGLHWDraw, ::testing::ValuesIn(ParamsFor(Variant::NoTextureBarriers)),
		CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(DisableVertexShaderExpand, GSDeviceOGLHWDraw,
		::testing::ValuesIn(ParamsFor(Variant::NoVertexShaderExpand)), CaseName<Param>);
} // namespace
