// What the game list's tests share: the folders (settings, cache, covers, resources, per-game
// settings) in a temporary directory, a base settings layer of the test's own, a test game database,
// the log written to a file the test reads, an empty list before and after each test, and the test
// data: executables assembled and linked by the system's MIPS tools and disc images that genisoimage
// makes of a SYSTEM.CNF and a boot executable.
#pragma once

#include "common/Console.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/GameList.h"
#include "core/Host.h"
#include "core/Patch/GameDatabase.h"
#include "tests/TestTempDir.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/WallClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace GameListTest
{
	inline void WriteFile(const std::string& path, std::string_view data)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
	}

	inline std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	// The game CRC of an executable: the XOR of its complete little-endian words.
	inline uint32_t WordXor(std::string_view data)
	{
		uint32_t crc = 0;
		for (size_t i = 0; i + 4 <= data.size(); i += 4)
		{
			uint32_t word;
			std::memcpy(&word, data.data() + i, 4);
			crc ^= word;
		}
		return crc;
	}

	// A small EE executable whose text ends with the marker word, so that each test's executables
	// differ: assembled and linked by binutils-mipsel-linux-gnu.
	inline std::string AssembleElf(const std::filesystem::path& dir, uint32_t marker)
	{
		static int s_counter = 0;
		const std::string base = (dir / ("prog" + std::to_string(s_counter++))).string();
		WriteFile(base + ".s", ".set noreorder\n.globl _start\n.text\n_start:\n j _start\n nop\n .word " +
								   std::to_string(marker) + "\n");
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + base + ".o' '" + base +
									".s' && mipsel-linux-gnu-ld -N -Ttext=0x100000 -e _start -o '" + base +
									".elf' '" + base + ".o'";
		EXPECT_EQ(std::system(command.c_str()), 0) << "binutils-mipsel-linux-gnu is needed: " << command;
		return ReadFile(base + ".elf");
	}

	// A disc image of the files given (names as on the disc), made by genisoimage.
	inline void MakeIso(const std::string& image, const std::map<std::string, std::string>& files)
	{
		const std::filesystem::path folder = image + ".d";
		std::filesystem::remove_all(folder);
		for (const auto& [name, data] : files)
			WriteFile((folder / name).string(), data);
		const std::string command =
			"genisoimage -quiet -allow-lowercase -o '" + image + "' '" + folder.string() + "' 2>/dev/null";
		EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed: " << command;
		std::filesystem::remove_all(folder);
	}

	// The test database: names, sort names, English names, regions and ratings.
	inline constexpr const char* GAME_INDEX = "SLUS-12345:\n"
											  "  name: Test Game\n"
											  "  name-sort: Game, Test\n"
											  "  name-en: Test Game (English)\n"
											  "  region: NTSC-U\n"
											  "  compat: 5\n"
											  "SLES-54321:\n"
											  "  name: Jeu Test\n"
											  "  region: PAL-SWI\n"
											  "  compat: 3\n"
											  "SLPS-00001:\n"
											  "  name: PS1 Test\n"
											  "  region: NTSC-J\n"
											  "  compat: 6\n";

	class Fixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			setenv("TZ", "UTC", 1);
			tzset();
			m_dir.emplace("gamelist");
			m_saved = {EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers, EmuFolders::Resources,
				EmuFolders::GameSettings};
			EmuFolders::Settings = Dir("inis");
			EmuFolders::Cache = Dir("cache");
			EmuFolders::Covers = Dir("covers");
			EmuFolders::Resources = Dir("resources");
			EmuFolders::GameSettings = Dir("gamesettings");
			WriteFile(EmuFolders::Resources + "/GameIndex.yaml", GAME_INDEX);
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
			{
				auto lock = Host::GetSettingsLock();
				if (!Host::Internal::GetBaseSettingsLayer())
				{
					Host::Internal::SetBaseSettingsLayer(&BaseLayer());
					m_installed_base = true;
				}
				Host::Internal::GetBaseSettingsLayer()->Clear();
			}
			TestFullscreenUI::ClearGameListEntries();
			m_log = File("log.txt");
			Console::SetFileOutputLevel(Console::LogLevel::Verbose, m_log);
		}

		void TearDown() override
		{
			Console::SetFileOutputLevel(Console::LogLevel::None, "");
			TestFullscreenUI::ClearGameListEntries();
			TestWallClock::Release();
			TestFullscreenUI::SetPlayedTimeLockWait(2000);
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::GetBaseSettingsLayer()->Clear();
				if (m_installed_base)
				{
					static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
						->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
				}
			}
			EmuFolders::Settings = m_saved[0];
			EmuFolders::Cache = m_saved[1];
			EmuFolders::Covers = m_saved[2];
			EmuFolders::Resources = m_saved[3];
			EmuFolders::GameSettings = m_saved[4];
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
		}

		static MemorySettingsInterface& BaseLayer()
		{
			static MemorySettingsInterface s_base;
			return s_base;
		}

		void SetExcludedPaths(const std::vector<std::string>& paths)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->SetStringList("GameList", "ExcludedPaths", paths);
		}

		std::string File(std::string_view name) const { return m_dir->File(name); }

		std::string Dir(std::string_view name) const
		{
			const std::string path = m_dir->File(name);
			std::filesystem::create_directories(path);
			return path;
		}

		std::string Log() const { return ReadFile(m_log); }
		size_t LogCount(std::string_view text) const
		{
			const std::string log = Log();
			size_t count = 0;
			for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + text.size()))
				count++;
			return count;
		}

		std::string PlayTimePath() const { return EmuFolders::Settings + "/playtime.dat"; }
		std::string CachePath() const { return EmuFolders::Cache + "/gamelist.cache"; }

		// An executable written to the path; its bytes.
		std::string WriteElf(const std::string& path, uint32_t marker)
		{
			const std::string elf = AssembleElf(Dir("asm"), marker);
			WriteFile(path, elf);
			return elf;
		}

		// A PS2 disc booting boot_name (a serial's shape: "SLUS_123.45"); the boot executable's bytes.
		std::string WritePS2Disc(const std::string& path, const std::string& boot_name, uint32_t marker)
		{
			const std::string elf = AssembleElf(Dir("asm"), marker);
			MakeIso(path, {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\" + boot_name + ";1\r\nVER = 1.00\r\nVMODE = NTSC\r\n"},
							  {boot_name, elf}});
			return elf;
		}

		// Titles of the list in order.
		static std::vector<std::string> Paths()
		{
			auto lock = GameList::GetLock();
			std::vector<std::string> paths;
			for (uint32_t i = 0; i < GameList::CountEntries(); i++)
				paths.push_back(GameList::GetEntryAt(i)->path);
			return paths;
		}

		static std::optional<GameList::Entry> EntryFor(const std::string& path)
		{
			auto lock = GameList::GetLock();
			const GameList::Entry* entry = GameList::GetEntryForPath(path.c_str());
			return entry ? std::optional<GameList::Entry>(*entry) : std::nullopt;
		}

		std::optional<TestTempDir> m_dir;
		std::vector<std::string> m_saved;
		std::string m_log;
		bool m_installed_base = false;
	};
} // namespace GameListTest
