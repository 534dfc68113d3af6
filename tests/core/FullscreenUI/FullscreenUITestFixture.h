// What the full-screen menus' tests share: the widget library's fixture (a real ImGui context at a
// fixed display size, the fake clock, the memory device) with the menus installed behind the ImGui
// layer, a base settings layer of the test's own, folders in a temporary directory, the CPU thread's
// queue held until the test pumps it, and frames drawn through FullscreenUI::Render.
#pragma once

#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"

#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/CDVD/OpticalDrive.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/Host.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/SIO/MemcardSlots.h"
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"
#include "tests/TestTempDir.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestBios.h"
#include "tests/support/TestDiscSources.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/WallClock.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace FullscreenUITest
{
	// 2026-01-02 03:04:05 UTC.
	inline std::time_t FixedTime()
	{
		return 1767323045;
	}

	class Fixture : public ImGuiFullscreenTest::Fixture
	{
	protected:
		void SetUp() override
		{
			setenv("TZ", "UTC", 1);
			tzset();
			FullscreenUI::InstallHooks();
			TestWallClock::Set(FixedTime());
			cdvdInstallHostSources();
			{
				auto lock = Host::GetSettingsLock();
				if (!Host::Internal::GetBaseSettingsLayer())
				{
					Host::Internal::SetBaseSettingsLayer(&BaseLayer());
					m_installed_base = true;
				}
				Host::Internal::GetBaseSettingsLayer()->Clear();
				Host::Internal::SetGameSettingsLayer(nullptr);
			}
			m_dir.emplace("fsui");
			m_saved_data_root = EmuFolders::DataRoot;
			m_saved_bios = EmuFolders::Bios;
			EmuFolders::DataRoot = m_dir->Path().string();
			EmuFolders::Bios = m_dir->File("bios");
			std::filesystem::create_directories(EmuFolders::Bios);

			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);

			PrepareSettings(Base());
			// Each test reads the messages it posts, and only those.
			TestOSD::ClearHere();
			ImGuiFullscreenTest::Fixture::SetUp();
		}

		void TearDown() override
		{
			ImGuiFullscreenTest::Fixture::TearDown();
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::SetState(VMState::Shutdown);
			TestFullscreenUI::SetGameSettings(nullptr);
			// A change the test left unsaved would be applied when the next test closes a menu.
			FullscreenUI::State().settings.dirty = false;
			FullscreenUI::State().settings.game_dirty = false;
			TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
			TestWallClock::Release();
			cdvdInstallHostSources();
			FullscreenUI::SetHooks(nullptr);
			MemcardBusy::ClearBusy();
			TestBios::ForgetLoadedBios();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			TestHost::Reset();
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::GetBaseSettingsLayer()->Clear();
				if (m_installed_base)
				{
					static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
						->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
				}
			}
			EmuFolders::DataRoot = m_saved_data_root;
			EmuFolders::Bios = m_saved_bios;
		}

		// Settings the UI reads when it starts.
		virtual void PrepareSettings(SettingsInterface& si) {}

		static MemorySettingsInterface& BaseLayer()
		{
			static MemorySettingsInterface s_base;
			return s_base;
		}

		SettingsInterface& Base() { return *Host::Internal::GetBaseSettingsLayer(); }

		void SetBase(const char* section, const char* key, const char* value)
		{
			auto lock = Host::GetSettingsLock();
			Base().SetStringValue(section, key, value);
		}

		// One presented frame of the UI: input queued before it applies at its start.
		void RenderFrame(double dt = FRAME_TIME)
		{
			ManualClock::Advance(Timer::ConvertSecondsToValue(dt));
			ImGuiManager::NewFrame();
			FullscreenUI::Render();
			ImGui::Render();
		}

		// Presses and releases a key over two UI frames.
		void TapKey(ImGuiCompatKey key)
		{
			ImGuiCompat::AddKeyEvent(key, true);
			RenderFrame();
			ImGuiCompat::AddKeyEvent(key, false);
			RenderFrame();
		}

		static FullscreenUI::MainWindowType Window() { return TestFullscreenUI::GetMainWindow(); }

		std::string File(std::string_view name) const { return m_dir->File(name); }

		std::optional<TestTempDir> m_dir;
		bool m_installed_base = false;
		std::string m_saved_data_root;
		std::string m_saved_bios;
	};
} // namespace FullscreenUITest
