// What the settings pages' tests share: the full-screen UI's fixture with the widget recorder, the
// folders a page reads (a game's settings, patches, cheats, input profiles, the game list's files) in
// the test's temporary directory, and the settings window opened on one page of the global settings
// or of a game's settings, drawn one frame at a time through FullscreenUI::Render.
#pragma once

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/INISettingsInterface.h"
#include "core/Config.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/GameList.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SettingsPageTest
{
	using FullscreenUI::SettingsPage;
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;

	constexpr const char* PAGE_SERIAL = "SLUS-00001";
	constexpr uint32_t PAGE_CRC = 0x00001234u;

	inline void WritePageTestFile(const std::string& path, std::string_view data)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
	}

	inline std::string ReadPageTestFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	class PageFixture : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			m_saved_folders = {EmuFolders::GameSettings, EmuFolders::Patches, EmuFolders::Cheats,
				EmuFolders::InputProfiles, EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers};
			EmuFolders::GameSettings = Folder("gamesettings");
			EmuFolders::Patches = Folder("patches");
			EmuFolders::Cheats = Folder("cheats");
			EmuFolders::InputProfiles = Folder("inputprofiles");
			EmuFolders::Settings = Folder("inis");
			EmuFolders::Cache = Folder("cache");
			EmuFolders::Covers = Folder("covers");
			TestFullscreenUI::ClearGameListEntries();
		}

		void TearDown() override
		{
			TestFullscreenUI::SetGameSettings(nullptr);
			FullscreenUI::ClearPatchesAndCheatsList();
			FullscreenUI::State().settings.prefer_english_titles = false;
			TestFullscreenUI::ClearGameListEntries();
			EmuFolders::GameSettings = m_saved_folders[0];
			EmuFolders::Patches = m_saved_folders[1];
			EmuFolders::Cheats = m_saved_folders[2];
			EmuFolders::InputProfiles = m_saved_folders[3];
			EmuFolders::Settings = m_saved_folders[4];
			EmuFolders::Cache = m_saved_folders[5];
			EmuFolders::Covers = m_saved_folders[6];
			EmuConfig = KorvuConfig();
			FullscreenUITest::Fixture::TearDown();
		}

		std::string Folder(std::string_view name) const
		{
			const std::string path = File(name);
			std::filesystem::create_directories(path);
			return path;
		}

		// One frame of the UI, with the recorder's log of it.
		void Draw()
		{
			m_rec.NewFrame();
			RenderFrame();
		}

		// Presses the row of this title in the next frame.
		void PressRow(const std::string& title)
		{
			m_rec.Press(title);
			Draw();
		}

		void OpenGlobalPage(SettingsPage page)
		{
			FullscreenUI::SwitchToSettings();
			TestFullscreenUI::SetSettingsPage(page);
			Draw();
		}

		// The settings of the test game, opened by serial and CRC (no game-list entry).
		void OpenGamePage(SettingsPage page, const char* serial = PAGE_SERIAL, uint32_t crc = PAGE_CRC)
		{
			FullscreenUI::SwitchToGameSettingsForSerial(serial, crc);
			TestFullscreenUI::SetSettingsPage(page);
			Draw();
		}

		SettingsInterface* GameStore() { return TestFullscreenUI::GetGameSettings(); }

		// The settings window on one page, editing the global settings or a game's settings held in a
		// bare file of the test's directory (no serial, no game-list entry); drawn by the next Draw.
		void OpenPageInScope(SettingsPage page, bool game)
		{
			TestFullscreenUI::SetGameSettings(
				game ? std::make_unique<INISettingsInterface>(File("game.ini")) : nullptr);
			TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
			TestFullscreenUI::SetSettingsPage(page);
		}

		static SettingsInterface* ScopeStore(bool game) { return FullscreenUI::GetEditingSettingsInterface(game); }

		std::optional<bool> StoredBool(SettingsInterface* si, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			bool value = false;
			if (!si || !si->GetBoolValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		// A key of the base layer or of the open game's file, as text (none when absent).
		std::optional<std::string> Stored(SettingsInterface* si, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!si || !si->GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		void Store(SettingsInterface* si, const char* section, const char* key, const std::optional<std::string>& value)
		{
			auto lock = Host::GetSettingsLock();
			if (value.has_value())
				si->SetStringValue(section, key, value->c_str());
			else
				si->DeleteValue(section, key);
		}

		// The row of the last frame, which the test needs.
		const RecordedRow& Row(const std::string& title)
		{
			const RecordedRow* row = m_rec.Row(title);
			if (!row)
			{
				ADD_FAILURE() << "no row \"" << title << "\"";
				static const RecordedRow s_missing;
				return s_missing;
			}
			return *row;
		}

		// The titles of the last frame's rows of a kind, in drawing order.
		std::vector<std::string> Titles(const std::string& kind) const
		{
			std::vector<std::string> titles;
			for (const RecordedRow* row : m_rec.RowsOfKind(kind))
				titles.push_back(row->title);
			return titles;
		}

		static bool TakeGameChanged()
		{
			const bool changed = TestFullscreenUI::IsGameSettingsChanged();
			FullscreenUI::State().settings.game_dirty = false;
			return changed;
		}

		static bool TakeGlobalChanged()
		{
			const bool changed = TestFullscreenUI::IsSettingsChanged();
			FullscreenUI::State().settings.dirty = false;
			return changed;
		}

		Recorder m_rec;
		std::vector<std::string> m_saved_folders;
	};
} // namespace SettingsPageTest
