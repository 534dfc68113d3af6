// Patches and the game database through the VM: a dump's serial finds its database entry, an ELF
// reported by the EE's hooks gets its pnach applied at its entry point and at every vsync, and a
// reload picks up an edited file.
#include "tests/support/TestHostVM.h"
#include "VMManagerTestSupport.h"
#include "tests/core/GSDumpTestSupport.h"

#include "core/CDVD/Elf.h"
#include "core/EE/memory/vtlb.h"
#include "core/EmuFolders.h"
#include "core/GS/MTGS.h"
#include "core/IOP/IopHostPath.h"
#include "core/Patch/GameDatabase.h"
#include "core/SysMemory.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>

namespace VMPatchesEndToEndTests
{
	class VMPatchesEndToEndTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			m_old_resources = EmuFolders::Resources;
			m_old_patches = EmuFolders::Patches;
			EmuFolders::Resources = File("resources");
			EmuFolders::Patches = File("patches");
			std::filesystem::create_directories(EmuFolders::Resources);
			// The GS device finds its shaders and the UI layer its fonts beside the database.
			std::error_code ec;
			for (const char* folder : {"shaders", "fonts"})
			{
				std::filesystem::create_directory_symlink(
					std::filesystem::path(m_old_resources) / folder, std::filesystem::path(EmuFolders::Resources) / folder, ec);
			}
			std::filesystem::create_directories(EmuFolders::Patches);
			WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
				"SLES-50001:\n"
				"  name: Patched Game\n"
				"  gameFixes:\n    - XGKickHack\n");
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
		}

		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			TestHost::Reset();
			R3000A::ioman::ClearHostRoot();
			EmuFolders::Resources = m_old_resources;
			EmuFolders::Patches = m_old_patches;
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
		}

		VMBootResult BootDump(const char* serial)
		{
			GSDumpTestSupport::DumpBuilder dump;
			dump.Header(serial, 0x5A5A5A5Au, {}, GSDumpTestSupport::Noise(8192, 1));
			dump.VSync(0);
			const std::string path = File("game.gs");
			GSDumpTestSupport::WriteWholeFile(path, dump.bytes());
			VMBootParameters params;
			params.boot_path = path;
			params.unlimited_speed = true;
			Error error;
			const VMBootResult result = VMManager::Initialize(params, &error);
			EXPECT_EQ(result, VMBootResult::Success) << error.GetDescription() << "\n";
			return result;
		}

		// A MIPS executable whose words give it a CRC of its own.
		uint32_t WriteElf(const std::string& path)
		{
			std::vector<uint8_t> data(128, 0x5C);
			const uint16_t type = 2, machine = 8, phnum = 0;
			const uint32_t entry = 0x00100000;
			std::memcpy(data.data(), "\x7f" "ELF", 4);
			std::memcpy(&data[16], &type, 2);
			std::memcpy(&data[18], &machine, 2);
			std::memcpy(&data[24], &entry, 4);
			std::memcpy(&data[44], &phnum, 2);
			std::memcpy(&data[48], &phnum, 2);
			WriteFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
			ElfObject elf;
			EXPECT_TRUE(elf.OpenFile(path, false, nullptr));
			return elf.GetCRC();
		}

		std::string m_old_resources;
		std::string m_old_patches;
	};

	TEST_F(VMPatchesEndToEndTest, ADumpShowsItsDatabaseEntryAndFixes)
	{
		EmuConfig.EnableGameFixes = true;
		ASSERT_EQ(BootDump("SLES-50001"), VMBootResult::Success);
		EXPECT_EQ(VMManager::GetDiscSerial(), "SLES-50001");
		EXPECT_EQ(VMManager::GetTitle(false), "Patched Game");
		EXPECT_TRUE(LogHasLine("  Name: Patched Game"));
		EXPECT_TRUE(LogHasLine("  Serial: SLES-50001"));
		EXPECT_TRUE(LogHasLine("  CRC: 5A5A5A5A"));
		EXPECT_TRUE(EmuConfig.Gamefixes.XgKickHack);
	}

	TEST_F(VMPatchesEndToEndTest, AnElfsPnachRunsAtItsEntryPointAndEveryVsync)
	{
		// The CPU thread's start-up reserves the memory; this test stands for that thread.
		ASSERT_TRUE(SysMemory::Allocate());
		Base().SetStringList("Patches", "Enable", {"Test Patch"});
		ASSERT_EQ(BootDump("SLES-50001"), VMBootResult::Success);

		const std::string elf = File("game.elf");
		const uint32_t crc = WriteElf(elf);
		// The boot set the folders from the settings.
		std::filesystem::create_directories(EmuFolders::Patches);
		const std::string pnach = fmt::format("{}/SLES-50001_{:08X}.pnach", EmuFolders::Patches, crc);
		WriteFile(pnach, "[Test Patch]\npatch=0,EE,00100000,word,11111111\npatch=1,EE,00100004,word,22222222\n");

		// The BIOS reports the ELF it loads, then the interpreter reaches its entry point.
		EmuConfig.HostFs = true;
		R3000A::ioman::SetHostRoot(elf);
		vtlb_Write32(0x00100000, 0);
		vtlb_Write32(0x00100004, 0);
		VMManager::Internal::OnElfLoading("host:game.elf");
		EXPECT_EQ(VMManager::GetCurrentCRC(), crc);
		EXPECT_EQ(vtlb_Read32(0x00100000), 0u) << "nothing applies before the entry point";

		VMManager::Internal::OnELFEntryPointReached();
		EXPECT_TRUE(LogHasLine(fmt::format("ELF changed, active CRC {:08X} (host:game.elf)", crc)));
		EXPECT_EQ(vtlb_Read32(0x00100000), 0x11111111u);
		EXPECT_EQ(vtlb_Read32(0x00100004), 0u) << "the vsync patch waits for a vsync";

		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(vtlb_Read32(0x00100004), 0x22222222u);
		vtlb_Write32(0x00100004, 0);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(vtlb_Read32(0x00100004), 0x22222222u);

		// An edited file is picked up by a reload, as the patch-reload hotkey asks for it.
		WriteFile(pnach, "[Test Patch]\npatch=1,EE,00100004,word,33333333\n");
		VMManager::ReloadPatches(true, false, true, true);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(vtlb_Read32(0x00100004), 0x33333333u);

		VMManager::Shutdown(false);
		SysMemory::Release();
	}
} // namespace VMPatchesEndToEndTests
