// The back-end factory as the GS entry points use it: the renderer type chooses the renderer.

#include "core/GS/GS.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "common/DynamicLibrary.h"
#include "core/GS/Renderers/Common/GSCapture.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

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
		ASSERT_TRUE(GSopen(options, GSRendererType::SW, &regs, GSVSyncMode::Disabled, false));
		auto* sw = dynamic_cast<GSRendererSW*>(GSGetRenderer());
		ASSERT_NE(sw, nullptr);
		EXPECT_NE(GSRendererSW::s_convert_vertex_table[0], nullptr);
		auto* list = dynamic_cast<isa_native::GSRasterizerList*>(sw->GetRasterizer());
		ASSERT_NE(list, nullptr);
		EXPECT_EQ(list->GetWorkerCount(), 2);
		GSclose();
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

	// Renderer types this build cannot draw with still play, on the null renderer, and say so; the
	// software and null renderers say nothing. (No Vulkan driver is visible here: the automatic
	// choice is OpenGL.)
	TEST(GSBackEndFactory, TypesWithoutTheirRendererWarn)
	{
		GSBackEndFactory::Install();
		const struct
		{
			GSRendererType type;
			bool warns;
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
			ASSERT_TRUE(GSopen(options, c.type, &regs, GSVSyncMode::Disabled, false));
			ASSERT_NE(GSGetRenderer(), nullptr);
			if (c.type != GSRendererType::SW)
				EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
			GSclose();
			EXPECT_EQ(log.Contains("The hardware renderer is not part of this build"), c.warns) << log.Text();
			const bool opengl = c.type == GSRendererType::OGL || c.type == GSRendererType::Auto;
			EXPECT_EQ(log.Contains("The OpenGL device is not part of this build"), opengl) << log.Text();
		}
	}
} // namespace

namespace
{
	// The Vulkan type and the automatic choice make the hardware renderer when the device is the
	// Vulkan one; without it (OpenGL here) the type still plays on the null renderer and warns.
	TEST(GSBackEndFactory, HardwareRendererIsMadeOnTheVulkanDevice)
	{
		const struct
		{
			GSRendererType type;
			RenderAPI api;
			bool hardware;
		} cases[] = {
			{GSRendererType::VK, RenderAPI::Vulkan, true},
			{GSRendererType::Auto, RenderAPI::Vulkan, true},
			{GSRendererType::Auto, RenderAPI::None, false},
			{GSRendererType::OGL, RenderAPI::None, false},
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
				EXPECT_EQ(g_hw_texture_cache != nullptr, c.hardware);
				renderer->Destroy();
			}
			EXPECT_EQ(g_hw_texture_cache, nullptr);
			EXPECT_EQ(log.Contains("The hardware renderer is not part of this build"), !c.hardware) << log.Text();
			EXPECT_EQ(log.Contains("The hardware renderer draws nothing yet and shows no frames."), c.hardware)
				<< log.Text();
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
		for (const GSCapture::LibraryName& lib : GSCapture::GetLibraryNames())
			dlopen(DynamicLibrary::GetVersionedFilename(lib.name, lib.major).c_str(), RTLD_NOW | RTLD_LOCAL);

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
