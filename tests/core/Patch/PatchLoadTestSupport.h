// The folders, settings and EE memory the patch loading and game database tests work with: a
// fresh resources, patches and cheats folder per test, a game settings layer for the name lists,
// and the EE memory map pointed at a small buffer.
#pragma once

#include "PatchTestHost.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace PatchLoadTestSupport
{
	// 64 KiB of EE memory, mirrored over the whole address space.
	inline uint8_t s_ee_buffer[0x10000];

	template <typename T>
	T ReadEE(uint32_t address)
	{
		T value;
		std::memcpy(&value, &s_ee_buffer[address & 0xFFFF], sizeof(T));
		return value;
	}

	template <typename T>
	void WriteEE(uint32_t address, T value)
	{
		std::memcpy(&s_ee_buffer[address & 0xFFFF], &value, sizeof(T));
	}

	inline void InstallEEBuffer()
	{
		std::memset(s_ee_buffer, 0, sizeof(s_ee_buffer));
		EEMemoryAccess::Table table;
		table.read8 = &ReadEE<uint8_t>;
		table.read16 = &ReadEE<uint16_t>;
		table.read32 = &ReadEE<uint32_t>;
		table.read64 = &ReadEE<uint64_t>;
		table.write8 = &WriteEE<uint8_t>;
		table.write16 = &WriteEE<uint16_t>;
		table.write32 = &WriteEE<uint32_t>;
		table.write64 = &WriteEE<uint64_t>;
		table.get_phys_ptr = [](uint32_t address) -> uint8_t* {
			return ((address & 0xFFFF) <= 0xFFFC) ? &s_ee_buffer[address & 0xFFFF] : nullptr;
		};
		EEMemoryAccess::Install(table);
	}
} // namespace PatchLoadTestSupport

class PatchFolderTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		PatchTestHost::Reset();
		m_old_resources = EmuFolders::Resources;
		m_old_patches = EmuFolders::Patches;
		m_old_cheats = EmuFolders::Cheats;
		EmuFolders::Resources = Folder("resources");
		EmuFolders::Patches = Folder("patches");
		EmuFolders::Cheats = Folder("cheats");
		m_old_config = EmuConfig;
		Host::Internal::SetGameSettingsLayer(&m_settings);
		Patch::UnloadAllPatches();
		Patch::ClosePatchesArchive();
		PatchLoadTestSupport::InstallEEBuffer();
		// Every test starts from an empty game database.
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
	}

	void TearDown() override
	{
		Patch::UnloadAllPatches();
		Patch::ClosePatchesArchive();
		EEMemoryAccess::Clear();
		Host::Internal::SetGameSettingsLayer(nullptr);
		EmuConfig = m_old_config;
		EmuFolders::Resources = m_old_resources;
		EmuFolders::Patches = m_old_patches;
		EmuFolders::Cheats = m_old_cheats;
		PatchTestHost::RunQueuedOnCPUThread();
	}

	std::string Folder(const char* name)
	{
		const std::filesystem::path path = m_dir.Path() / name;
		std::filesystem::create_directories(path);
		return path.string();
	}

	static void WriteText(const std::string& path, std::string_view text)
	{
		std::ofstream out(path, std::ios::binary);
		out << text;
	}

	void WritePatchFile(const char* name, std::string_view text) { WriteText(EmuFolders::Patches + "/" + name, text); }
	void WriteCheatFile(const char* name, std::string_view text) { WriteText(EmuFolders::Cheats + "/" + name, text); }

	// "patches.zip" in the resources folder with the given entries, written by the zip tool.
	void WriteArchive(std::initializer_list<std::pair<const char*, std::string_view>> entries)
	{
		const std::string staging = Folder("zip_staging");
		std::string command = "cd '" + staging + "' && zip -q '" + EmuFolders::Resources + "/patches.zip'";
		for (const auto& [name, text] : entries)
		{
			WriteText(staging + "/" + name, text);
			command += std::string(" '") + name + "'";
		}
		ASSERT_EQ(std::system(command.c_str()), 0) << command;
	}

	void WriteGameDatabase(std::string_view yaml)
	{
		WriteText(EmuFolders::Resources + "/GameIndex.yaml", yaml);
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
	}

	TestTempDir m_dir{"patch_test"};
	MemorySettingsInterface m_settings;
	KorvuConfig m_old_config;
	std::string m_old_resources, m_old_patches, m_old_cheats;
};
