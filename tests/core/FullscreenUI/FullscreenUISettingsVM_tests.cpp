// The settings window over a VM replaying a dump of our own: a global row's change is applied on the
// CPU thread and reaches the VM's configuration, and a change in the game's own settings is saved to
// the file named by the dump's serial and CRC and reloaded into the VM.

#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "core/FullscreenUI/FullscreenUISettings.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace FullscreenUISettingsVMTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SettingsPage;

	class SettingsVMTest : public FullscreenUIVMTestSupport::Fixture
	{
	protected:
		void TearDown() override
		{
			FullscreenUIVMTestSupport::Fixture::TearDown();
			TestFullscreenUI::SetGameSettings(nullptr);
		}

		// The row pressed through the recorder and drawn on the GS thread, as a page draws it.
		void PressLocaleRow(bool game)
		{
			OnGSThread([this, game]() {
				auto lock = Host::GetSettingsLock();
				m_rec.Press("Locale");
				m_rec.NewFrame();
				EXPECT_TRUE(FullscreenUI::DrawToggleSetting(FullscreenUI::GetEditingSettingsInterface(game), "Locale",
					"", "DovOvad", "UseSystemLocaleFormat", false));
			});
		}

		static std::string ReadText(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		}

		SettingsWidgetRecorderTest::Recorder m_rec;
	};

	TEST_F(SettingsVMTest, GlobalAndGameChangesReachTheRunningVM)
	{
		const std::string dump = WriteDump("settings.gs");
		FullscreenUI::DoStartPath(dump);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ASSERT_EQ(VMManager::GetState(), VMState::Running);
		SetDisplay();

		OnGSThread([]() { FullscreenUI::SwitchToSettings(); });
		PresentFrames(2);
		ASSERT_EQ(Window(), MainWindowType::Settings);
		TestHost::RunQueuedOnCPUThread();
		EXPECT_FALSE(EmuConfig.UseSystemLocaleFormat);

		// A global row: written to the base layer, applied once on the CPU thread after the frame.
		PressLocaleRow(false);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u) << "nothing is applied before the frame's end";
		PresentFrames(2);
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		EXPECT_FALSE(EmuConfig.UseSystemLocaleFormat);
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_TRUE(EmuConfig.UseSystemLocaleFormat);
		{
			auto lock = Host::GetSettingsLock();
			bool stored = false;
			EXPECT_TRUE(Base().GetBoolValue("DovOvad", "UseSystemLocaleFormat", &stored));
			EXPECT_TRUE(stored);
		}

		// The game's own settings, by the serial and CRC the VM took from the dump: the row goes from
		// "Use Global Setting" to on and to off, overriding the global value.
		const std::string serial = VMManager::GetSerialForGameSettings();
		const uint32_t crc = VMManager::GetDiscCRC();
		ASSERT_EQ(crc, 0x1234u);
		const std::string game_file = VMManager::GetGameSettingsPath(serial, crc);
		OnGSThread([&serial, crc]() { FullscreenUI::SwitchToGameSettingsForSerial(serial, crc); });
		PresentFrames(1);
		EXPECT_EQ(OnGSThread<SettingsPage>([]() { return TestFullscreenUI::GetSettingsPage(); }),
			SettingsPage::Summary);
		PressLocaleRow(true);
		PressLocaleRow(true);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		ClearLog();
		PresentFrames(2);
		EXPECT_EQ(ReadText(game_file), "[DovOvad]\nUseSystemLocaleFormat = false\n");
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "one reload of the game's settings";
		EXPECT_TRUE(EmuConfig.UseSystemLocaleFormat);
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_TRUE(LogContains("Loading game settings from '" + game_file + "'")) << LogText();
		EXPECT_FALSE(EmuConfig.UseSystemLocaleFormat);
		{
			auto lock = Host::GetSettingsLock();
			bool stored = false;
			EXPECT_TRUE(Base().GetBoolValue("DovOvad", "UseSystemLocaleFormat", &stored));
			EXPECT_TRUE(stored) << "the global value stays";
		}

		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
	}
} // namespace FullscreenUISettingsVMTest
