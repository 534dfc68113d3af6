// The back-end factory as the GS entry points use it: the renderer type chooses the renderer.

#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "common/DynamicLibrary.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "tests/TestLogCapture.h"
#include "tests/TestResources.h"
#include "tests/TestTempDir.h"
#include "tests/TestVulkanLibrariesPinned.h"
#include "tests/support/TestCaptureLibraries.h"
#include "tests/support/TestHost.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#if GSR_HAVE_VULKAN
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	using isa_native::GSRendererSW;

	TEST(GSBackEndFactory, SoftwareTypeMakesTheSoftwareRenderer)
	{
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		options.extrathreads = 2;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		GSRendererSW::s_convert_vertex_table[0] = nullptr;
		// The worker threads report themselves to the performance metrics as they start.
		static std::mutex s_mutex;
		static std::vector<uint32_t> s_counts;
		static std::vector<uint32_t> s_started;
		s_counts.clear();
		s_started.clear();
		VMHooks::Table table;
		table.set_sw_thread_count = [](uint32_t count) {
			std::lock_guard lock(s_mutex);
			s_counts.push_back(count);
		};
		table.set_sw_thread = [](uint32_t index, Threading::ThreadHandle) {
			std::lock_guard lock(s_mutex);
			s_started.push_back(index);
		};
		VMHooks::Install(table);
		ASSERT_TRUE(GSopen(options, GSRendererType::SW, &regs, GSVSyncMode::Disabled, false));
		EXPECT_NE(dynamic_cast<GSRendererSW*>(GSGetRenderer()), nullptr);
		EXPECT_NE(GSRendererSW::s_convert_vertex_table[0], nullptr);
		GSclose();
		VMHooks::Clear();
		// Two extra threads were started and ended with the renderer.
		std::sort(s_started.begin(), s_started.end());
		EXPECT_EQ(s_counts, (std::vector<uint32_t>{2, 0}));
		EXPECT_EQ(s_started, (std::vector<uint32_t>{0, 1}));
	}

	TEST(GSBackEndFactory, NullTypeMakesTheNullRenderer)
	{
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
		GSclose();
		EXPECT_EQ(GSGetRenderer(), nullptr);
	}

	// Without a Vulkan driver (none is visible here, the EGL driver is) every type but Vulkan opens
	// the OpenGL device: the automatic and OpenGL types make the hardware renderer on it, the
	// software and null types their own renderer; nothing says a part is missing from the build. A
	// build without the OpenGL back end opens the headless device instead, where the hardware types
	// play without drawing and the user is told so.
	TEST(GSBackEndFactory, TypesOpenTheOpenGLDeviceWithoutAVulkanDriver)
	{
		GSBackEndFactory::Install();
		const struct
		{
			GSRendererType type;
			bool hardware;
		} cases[] = {
			{GSRendererType::Auto, true},
			{GSRendererType::OGL, true},
			{GSRendererType::SW, false},
			{GSRendererType::Null, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(KorvuConfig::GSOptions::GetRendererName(c.type));
			KorvuConfig::GSOptions options;
			GSPrivRegSet regs;
			std::memset(regs.bytes, 0, sizeof(regs.bytes));
			TestLogCapture log;
			ASSERT_TRUE(GSopen(options, c.type, &regs, GSVSyncMode::Disabled, false)) << log.Text();
			ASSERT_NE(GSGetRenderer(), nullptr);
			ASSERT_NE(g_render_device, nullptr);
			EXPECT_EQ(g_render_device->GetRenderAPI(), GSR_HAVE_OPENGL ? RenderAPI::OpenGL : RenderAPI::None);
			EXPECT_EQ(dynamic_cast<GSRendererHW*>(GSGetRenderer()) != nullptr, GSR_HAVE_OPENGL && c.hardware);
			if (c.type == GSRendererType::SW)
			{
				EXPECT_NE(dynamic_cast<GSRendererSW*>(GSGetRenderer()), nullptr);
			}
			if (c.type == GSRendererType::Null)
			{
				EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
			}
			GSclose();
			EXPECT_EQ(log.Contains("runs the GS without drawing"), !GSR_HAVE_OPENGL && c.hardware) << log.Text();
		}
	}

	// The settings side's adapter lists: the OpenGL back end lists the adapter it finds (the software
	// GL driver here), the renderer types without an adapter list none.
	TEST(GSBackEndFactory, AdapterListsComeFromTheGPUBackEnds)
	{
		GSBackEndFactory::Install();
		for (GSRendererType type : {GSRendererType::Auto, GSRendererType::Null, GSRendererType::SW, GSRendererType::DX11,
				 GSRendererType::DX12, GSRendererType::Metal})
		{
			EXPECT_TRUE(GSGetAdapterInfo(type).empty()) << static_cast<int>(type);
		}
		if (!GSR_HAVE_OPENGL)
			GTEST_SKIP() << "this build has no OpenGL back end";
		const std::vector<GSAdapterEntry> gl = GSGetAdapterInfo(GSRendererType::OGL);
		ASSERT_EQ(gl.size(), 1u);
		EXPECT_FALSE(gl[0].name.empty());
		EXPECT_GE(gl[0].max_texture_size, 1024u);
		EXPECT_EQ(gl[0].max_upscale_multiplier, std::max(gl[0].max_texture_size / 1280u, 1u));
	}

#if GSR_HAVE_VULKAN
	constexpr const char* LAVAPIPE_MANIFEST = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

	// An adapter probe that keeps its instance, on the software Vulkan driver (hidden from these
	// tests otherwise: shown for the probe only); false, with a failure, when nothing was kept.
	bool KeepLavapipeProbe()
	{
		const char* const names[] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"};
		std::string saved[2];
		bool had[2] = {};
		for (int i = 0; i < 2; i++)
		{
			const char* value = std::getenv(names[i]);
			had[i] = value != nullptr;
			saved[i] = value ? value : "";
			setenv(names[i], LAVAPIPE_MANIFEST, 1);
		}
		// The probe keeps its instance (taken here), and the probe again the same way.
		const bool listed = !VKContext::EnumerateAdapters(true).empty();
		const bool kept = VKTest::TakeKeptProbeInstance();
		const bool listed_again = !VKContext::EnumerateAdapters(true).empty();
		for (int i = 0; i < 2; i++)
		{
			if (had[i])
				setenv(names[i], saved[i].c_str(), 1);
			else
				unsetenv(names[i]);
		}
		EXPECT_TRUE(listed && listed_again);
		EXPECT_TRUE(kept);
		return listed && listed_again && kept;
	}

	// An adapter probe's instance kept for the device that opens next goes with that device's
	// creation whatever the device is, and whether or not its creation succeeds: here an OpenGL
	// device opened, and one that cannot start.
	TEST(GSBackEndFactory, KeptAdapterProbeGoesWithTheNextDeviceCreation)
	{
		if (!GSR_HAVE_OPENGL)
			GTEST_SKIP() << "this build has no OpenGL back end";
		if (!std::filesystem::exists(LAVAPIPE_MANIFEST))
			GTEST_SKIP() << "The software Vulkan driver is not installed";
		GSBackEndFactory::Install();
		for (const bool resources : {true, false})
		{
			SCOPED_TRACE(resources ? "device opens" : "device cannot start");
			if (!KeepLavapipeProbe())
				return;
			TestTempDir empty{"gsr_no_resources"};
			const std::string old_resources = EmuFolders::Resources;
			if (!resources)
				EmuFolders::Resources = empty.Path().string();
			KorvuConfig::GSOptions options;
			options.Renderer = GSRendererType::OGL;
			GSPrivRegSet regs;
			std::memset(regs.bytes, 0, sizeof(regs.bytes));
			TestLogCapture log;
			EXPECT_EQ(GSopen(options, GSRendererType::OGL, &regs, GSVSyncMode::Disabled, false), resources) << log.Text();
			EmuFolders::Resources = old_resources;
			EXPECT_FALSE(VKTest::TakeKeptProbeInstance());
			GSclose();
			TestHost::TakeErrorMessages();
		}
	}
#endif

	// An OpenGL device that cannot start (here: no shader files) fails the open and says why, both
	// what the device missed and that the render device could not be created.
	TEST(GSBackEndFactory, OpenGLDeviceThatCannotStartFailsTheOpenAndReportsWhy)
	{
		if (!GSR_HAVE_OPENGL)
			GTEST_SKIP() << "this build has no OpenGL back end";
		GSBackEndFactory::Install();
		TestTempDir empty{"gsr_no_resources"};
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = empty.Path().string();
		TestHost::TakeErrorMessages();
		KorvuConfig::GSOptions options;
		options.Renderer = GSRendererType::OGL;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		TestLogCapture log;
		EXPECT_FALSE(GSopen(options, GSRendererType::OGL, &regs, GSVSyncMode::Disabled, false));
		EmuFolders::Resources = old_resources;
		EXPECT_EQ(GSGetRenderer(), nullptr);
		EXPECT_EQ(g_render_device, nullptr);
		const std::vector<std::string> reports = TestHost::TakeErrorMessages();
		const auto reported = [&](const std::string& text) {
			for (const std::string& r : reports)
				if (r.find(text) != std::string::npos)
					return true;
			return false;
		};
		EXPECT_TRUE(reported("Failed to read shaders/opengl/convert.glsl.")) << log.Text();
		EXPECT_TRUE(reported("Failed to create render device.")) << log.Text();
		EXPECT_TRUE(reported("(OpenGL)")) << log.Text();
	}

	// The on-screen display's resource fonts are read when the GS opens its device: without them
	// the open fails and says so.
	TEST(GSBackEndFactory, MissingResourceFontFailsTheOpen)
	{
		GSBackEndFactory::Install();
		TestTempDir resources{"gsr_no_fonts"};
		std::filesystem::create_directory_symlink(std::filesystem::path(TestResources::StagedFolder()) / "shaders",
			resources.Path() / "shaders");
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = resources.Path().string();
		TestHost::TakeErrorMessages();
		KorvuConfig::GSOptions options;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		TestLogCapture log;
		EXPECT_FALSE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		EmuFolders::Resources = old_resources;
		EXPECT_EQ(g_render_device, nullptr);
		bool reported = false;
		for (const std::string& r : TestHost::TakeErrorMessages())
			reported |= (r.find("Failed to load font data") != std::string::npos);
		EXPECT_TRUE(reported) << log.Text();

		// With the fonts back the next open reads them.
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		GSclose();
	}

	// The layer reads the OSD scale from the GS thread's options, and the settings update that
	// changes it asks for the new scale.
	TEST(GSBackEndFactory, OSDScaleChangeReachesTheOnScreenDisplay)
	{
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		ASSERT_TRUE(ImGuiManager::HasContext());
		ImGuiManager::WindowResized(640, 480, 1.0f);
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.0f);

		options.OsdScale = 200.0f;
		GSUpdateConfig(options);
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 2.0f);
		GSclose();
	}
} // namespace

namespace
{
	// The Vulkan, OpenGL and automatic types make the hardware renderer when the device is a GPU
	// device (Vulkan or OpenGL); on any other (the headless one) they play on the null renderer and
	// warn: the automatic type that no GPU device was found, the others that their back end is missing.
	TEST(GSBackEndFactory, HardwareRendererIsMadeOnAGPUDevice)
	{
		const struct
		{
			GSRendererType type;
			RenderAPI api;
			bool hardware;
		} cases[] = {
			{GSRendererType::VK, RenderAPI::Vulkan, true},
			{GSRendererType::Auto, RenderAPI::Vulkan, true},
			{GSRendererType::OGL, RenderAPI::OpenGL, true},
			{GSRendererType::Auto, RenderAPI::OpenGL, true},
			{GSRendererType::Auto, RenderAPI::None, false},
			{GSRendererType::OGL, RenderAPI::None, false},
			{GSRendererType::VK, RenderAPI::None, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(KorvuConfig::GSOptions::GetRendererName(c.type));
			GSTestDevice device;
			device.render_api = c.api;
			GSTestDeviceScope scope(device);
			KorvuConfig::GSOptions options;
			TestLogCapture log;
			{
				std::unique_ptr<GSRenderer> renderer = GSBackEndFactory::CreateRenderer(c.type, options);
				ASSERT_NE(renderer, nullptr);
				EXPECT_EQ(dynamic_cast<GSRendererHW*>(renderer.get()) != nullptr, c.hardware);
				EXPECT_EQ(dynamic_cast<GSRendererNull*>(renderer.get()) != nullptr, !c.hardware);
				renderer->Destroy();
			}
			const bool automatic = c.type == GSRendererType::Auto;
			EXPECT_EQ(log.Contains("The hardware renderer is not part of this build"), !c.hardware && !automatic)
				<< log.Text();
			EXPECT_EQ(log.Contains("No GPU device was found: the automatic renderer runs the GS without drawing."),
				!c.hardware && automatic)
				<< log.Text();
			EXPECT_FALSE(log.Contains("draws no primitives")) << "the hardware renderer's draws reach the GPU\n" << log.Text();
		}
	}
} // namespace

// A running capture through the GS entry points: a hardware reset continues it in the next part
// file, a soft one leaves it alone, a reopen continues it on the new renderer, and a game change
// with no VM ends it.
namespace
{
	TEST(GSEntryPointCapture, ResetsReopensAndGameChangesKeepOrEndTheCapture)
	{
		// The capture unloads the libraries after each capture; one extra reference for the whole
		// program keeps their process-lifetime state resident for the leak checker.
		for (const TestCaptureLibraries::Library& lib : TestCaptureLibraries::LIBRARIES)
			dlopen(TestCaptureLibraries::FileName(lib).c_str(), RTLD_NOW | RTLD_LOCAL);

		TestTempDir dir{"gsr_gs_capture"};
		ASSERT_TRUE(dir.IsValid());
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		options.EnableVideoCapture = true;
		options.EnableAudioCapture = false;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));

		auto* renderer = dynamic_cast<GSRenderer*>(GSGetRenderer());
		ASSERT_NE(renderer, nullptr);
		const std::string first = dir.File("run.mkv");
		ASSERT_TRUE(renderer->BeginCapture(first, GSSize{64, 48}));

		GSreset(false);
		EXPECT_TRUE(GSCapture::IsCapturing());
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), dir.File("run_part002.mkv"));

		TestLogCapture log;
		GSreset(true);
		EXPECT_TRUE(GSCapture::IsCapturing());
		EXPECT_TRUE(log.Contains("Restarting video capture to " + dir.File("run_part002.mkv") + ".")) << log.Text();
		EXPECT_EQ(GSCapture::GetSize(), (GSSize{64, 48}));
		EXPECT_TRUE(std::filesystem::exists(first));

		ASSERT_TRUE(GSreopen(false, true, GSRendererType::Null, nullptr));
		EXPECT_TRUE(GSCapture::IsCapturing());
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), dir.File("run_part004.mkv"));

		// No VM runs in this program: a game change ends the capture.
		GSGameChanged();
		EXPECT_FALSE(GSCapture::IsCapturing());
		for (const char* name : {"run.mkv", "run_part002.mkv", "run_part003.mkv"})
			EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
		GSclose();
	}
} // namespace
