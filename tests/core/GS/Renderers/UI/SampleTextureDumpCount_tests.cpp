// The bundled sample played on the hardware renderer (Vulkan, on the software driver) with texture
// dumping on: the "Dumped" count the overlay shows is the number of files written into the game's
// dump folder.

#include "tests/core/VM/VMManagerTestSupport.h"
#include "tests/support/TestHostVM.h"
#include "tests/support/TestOverlayTexts.h"
#include "tests/TestResources.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

#include "common/Error.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GSOptions.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/VM/GSDumpReplayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{
	class SampleTextureDumpCountTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			VKTest::PinDriverLibraries();
			m_saved_textures = EmuFolders::Textures;
			m_saved_resources = EmuFolders::Resources;
			EmuFolders::Textures = File("textures");
			std::filesystem::create_directories(EmuFolders::Textures); // made at start-up by the program
			EmuFolders::Resources = TestResources::StagedFolder();
			VMManager::SetLimiterMode(LimiterModeType::Unlimited);
		}

		void TearDown() override
		{
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::Shutdown(false);
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			MTGS::CloseGS();
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			EmuFolders::Textures = m_saved_textures;
			EmuFolders::Resources = m_saved_resources;
			TestHost::Reset();
			VMManagerTest::TearDown();
		}

		std::string m_saved_textures;
		std::string m_saved_resources;
	};

	TEST_F(SampleTextureDumpCountTest, DumpedCountIsTheNumberOfFilesWritten)
	{
		ASSERT_TRUE(std::filesystem::exists(GSR_SAMPLE_DUMP)) << GSR_SAMPLE_DUMP << " is written by the build";
		Base().SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::VK));
		Base().SetBoolValue("DovOvad/GS", "DumpReplaceableTextures", true);
		Base().SetBoolValue("DovOvad/GS", "OsdShowIndicators", true);
		Base().SetBoolValue("DovOvad/GS", "OsdShowTextureReplacements", true);
		VMManager::ApplySettings();

		VMBootParameters params;
		params.boot_path = GSR_SAMPLE_DUMP;
		params.unlimited_speed = true;
		Error error;
		ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
		if (!GSIsHardwareRenderer())
			GTEST_SKIP() << "the hardware renderer did not open (no Vulkan driver)";
		GSDumpReplayer::SetLoopCount(1);
		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		ASSERT_EQ(VMManager::GetState(), VMState::Stopping);

		// The dumps queued by the last frames are written; then, on the GS thread, the count the
		// overlay reads and the texts of one overlay pass (a window-less run presents no frame and
		// has no display, so the pass is drawn into a frame of a display the size of a window).
		uint32_t count = 0;
		std::vector<std::string> texts;
		MTGS::RunOnGSThread([&count, &texts]() {
			GSTextureReplacements::WaitForLoaderIdle();
			count = GSTextureReplacements::GetDumpedTextureCount();
			ImGuiManager::WindowResized(640, 480, 1.0f);
			ImGuiManager::NewFrame();
			ImGuiOverlays::RenderOverlays(GSGetOptions());
			for (const TestOverlays::DrawnText& t : TestOverlays::DrawnTexts())
				texts.push_back(t.text);
		});
		MTGS::WaitGS(false, false, false);

		size_t files = 0;
		const std::filesystem::path dumps = std::filesystem::path(EmuFolders::Textures) / "SYNTH-00001" / "dumps";
		std::error_code ec;
		for (const auto& entry : std::filesystem::directory_iterator(dumps, ec))
			files += entry.is_regular_file() && entry.path().extension() == ".png";
		if (files == 0)
			ADD_FAILURE() << "nothing was written into " << dumps << "; the log:\n" << LogText();

		// The sample's two checkerboards.
		EXPECT_EQ(files, 2u);
		EXPECT_EQ(count, files);
		bool shown = false;
		const std::regex dumped(" Dumped: ([0-9]+)$");
		for (const std::string& text : texts)
		{
			std::smatch m;
			if (std::regex_search(text, m, dumped))
			{
				shown = true;
				EXPECT_EQ(std::stoul(m[1].str()), files) << text;
			}
		}
		EXPECT_TRUE(shown) << "no \"Dumped\" line was drawn";
	}
} // namespace
