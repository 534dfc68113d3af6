#include "VMManagerTestSupport.h"
#include "tests/core/GSDumpTestSupport.h"

#include "common/Path.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/Elf.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/Debugger/PINEServer.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EmuFolders.h"
#include "core/IOP/IopHostPath.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"
#include "core/SaveStateBase.h"
#include "core/VM/GSDumpReplayer.h"
#include "tests/support/ComponentCalls.h"
#include "tests/support/TestFullscreenUIHooks.h"
#include "tests/support/TestVMGameInfo.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <unistd.h>

namespace VMGameTrackingTests
{
	// A MIPS executable with its entry point inside its one segment.
	std::vector<uint8_t> MakeElf(uint32_t entry, uint8_t fill)
	{
		std::vector<uint8_t> data(128, fill);
		const auto put16 = [&data](size_t offset, uint16_t value) { std::memcpy(&data[offset], &value, 2); };
		const auto put32 = [&data](size_t offset, uint32_t value) { std::memcpy(&data[offset], &value, 4); };
		std::memcpy(data.data(), "\x7f" "ELF", 4);
		put16(16, 2);
		put16(18, 8);
		put32(24, entry);
		put32(28, 52);
		put32(32, 0);
		put16(42, 32);
		put16(44, 1);
		put16(48, 0);
		put32(52, 1);
		put32(52 + 8, 0x100000);
		put32(52 + 20, 0x1000);
		return data;
	}

	class VMGameTrackingTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			// The disc source outlasts a VM: a boot that chose a disc image and then failed leaves it
			// chosen. These tests start with no disc, as the program does.
			cdvdChangeSource(CdvdSourceType::NoDisc);
			VMManagerTest::SetUp();
			m_old_resources = EmuFolders::Resources;
			EmuFolders::Resources = File("resources");
			std::filesystem::create_directories(EmuFolders::Resources);
			WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
				"SLES-00001:\n"
				"  name: Spiel der Woche\n"
				"  name-en: Game of the Week\n"
				"  memcardFilters:\n    - SLES-00001\n    - SLES-00002\n");
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
			m_old_patches = EmuFolders::Patches;
			EmuFolders::Patches = File("patches");
			std::filesystem::create_directories(EmuFolders::Patches);
		}

		void TearDown() override
		{
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			R3000A::ioman::ClearHostRoot();
			Patch::UnloadAllPatches();
			EmuFolders::Patches = m_old_patches;
			EmuFolders::Resources = m_old_resources;
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
			VMManagerTest::TearDown();
		}

		// `analysable`: the symbol analysis reads it too (32-bit class, section names at the start,
		// a segment of the file's own size to scan).
		std::string WriteElf(const char* name, uint32_t entry, uint8_t fill, uint32_t* crc, bool analysable = false)
		{
			std::vector<uint8_t> data = MakeElf(entry, fill);
			if (analysable)
			{
				data[4] = 1;
				data[50] = 0;
				data[51] = 0;
				const uint32_t file_size = static_cast<uint32_t>(data.size());
				std::memcpy(&data[52 + 16], &file_size, 4);
			}
			const std::string path = File(name);
			WriteFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
			ElfObject elf;
			EXPECT_TRUE(elf.OpenFile(path, false, nullptr));
			*crc = elf.GetCRC();
			return path;
		}

		void StartDump(const char* serial, uint32_t crc)
		{
			GSDumpTestSupport::DumpBuilder dump;
			dump.Header(serial, crc, {}, GSDumpTestSupport::Noise(8192, 1));
			dump.VSync(0);
			const std::string path = File("game.gs");
			GSDumpTestSupport::WriteWholeFile(path, dump.bytes());
			Error error;
			ASSERT_TRUE(GSDumpReplayer::Initialize(path.c_str(), &error)) << error.GetDescription();
		}

		// A patch file of the game (serial, CRC) or of the CRC alone (no serial), with one command:
		// the active command list shows whether the game's patch files were read.
		void WritePatchFile(const std::string& serial, uint32_t crc, std::string_view suffix = {})
		{
			const std::string name = serial.empty() ? fmt::format("{:08X}{}.pnach", crc, suffix) :
													  fmt::format("{}_{:08X}{}.pnach", serial, crc, suffix);
			WriteFile(Path::Combine(EmuFolders::Patches, name), "patch=1,EE,00F00000,word,00000000\n");
		}

		// Achievements switched on (a client nobody logged in to), still holding an earlier game: a
		// game change reaches them when they let that game go and identify the new one.
		void StartAchievementsWithEarlierGame()
		{
			Base().SetBoolValue("Achievements", "Enabled", true);
			VMManager::ApplySettings();
			ASSERT_TRUE(Achievements::IsActive());
			auto lock = Achievements::GetLock();
			Achievements::State().game_hash = EARLIER_GAME_HASH;
		}
		static bool AchievementsKeepTheEarlierGame()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().game_hash == EARLIER_GAME_HASH;
		}
		static uint32_t AchievementsIdentifiedCRC()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().identified_crc;
		}
		static constexpr const char* EARLIER_GAME_HASH = "0123456789abcdef0123456789abcdef";

		std::string m_old_resources;
		std::string m_old_patches;
	};

	TEST_F(VMGameTrackingTest, BootWithoutDisc)
	{
		// The BIOS alone: its serial, a title with its zone, no CRC and no database lookup.
		VMManager::UpdateDiscDetails(true);
		EXPECT_EQ(VMManager::GetDiscCRC(), 0u);
		EXPECT_EQ(VMManager::GetTitle(false), "PS2 BIOS ()");
		EXPECT_FALSE(LogContains("not found in GameDB"));

		// A boot ELF: its file title as the serial, its CRC, a title made from the serial.
		uint32_t crc = 0;
		const std::string elf = WriteElf("MYGAME.ELF", 0x100008, 0x11, &crc);
		TestVMGameInfo::SetELFOverride(elf);
		// Before the ELF runs, the patches are those of the serial with CRC 0.
		WritePatchFile("MYGAME", 0);
		// The PINE server is switched on in the settings: the game change starts it on its slot (the
		// slot is kept even when the port is taken).
		const int32_t pine_slot = 20000 + static_cast<int32_t>(getpid() % 20000);
		ASSERT_NE(PINEServer::GetSlot(), pine_slot);
		Base().SetBoolValue("DovOvad", "EnablePINE", true);
		Base().SetIntValue("DovOvad", "PINESlot", pine_slot);
		struct PINEServerStop
		{
			~PINEServerStop() { PINEServer::Deinitialize(); }
		} pine_server_stop;
		StartAchievementsWithEarlierGame();
		TestFullscreenUI::RecordingFullscreenUIHooks menus;
		ClearLog();
		TestComponentCalls::Log calls;
		VMManager::UpdateDiscDetails(true);
		EXPECT_EQ(VMManager::GetDiscSerial(), "MYGAME");
		EXPECT_EQ(VMManager::GetDiscCRC(), crc);
		EXPECT_EQ(VMManager::GetTitle(false), "MYGAME [?]");
		EXPECT_FALSE(LogContains("not found in GameDB"));
		EXPECT_TRUE(LogHasLine("  Name: MYGAME [?]"));
		EXPECT_TRUE(LogHasLine("  Serial: MYGAME"));
		EXPECT_TRUE(LogHasLine(fmt::format("  CRC: {:08X}", crc)));
		// The game's patch files are read.
		const size_t commands = Patch::State::ActiveCommands().size();
		EXPECT_GT(commands, 0u);
		EXPECT_EQ(PINEServer::GetSlot(), pine_slot);
		// The menus hear of the game; the achievements identify it (there is no disc executable to
		// hash, and nobody to load it for).
		const std::vector<TestFullscreenUI::GameChange> changes = menus.GameChanges();
		ASSERT_EQ(changes.size(), 1u);
		EXPECT_EQ(changes[0].serial, "MYGAME");
		EXPECT_EQ(changes[0].title, "MYGAME [?]");
		EXPECT_EQ(changes[0].disc_crc, crc);
		EXPECT_FALSE(AchievementsKeepTheEarlierGame());
		EXPECT_EQ(AchievementsIdentifiedCRC(), crc);
		EXPECT_TRUE(LogHasLine("Achievements: Skipping load game because we're not logged in."));
		// Rich presence is told of the game.
		EXPECT_EQ(calls.Count("VMManager::Internal::RefreshDiscordPresence"), 1u);
		EXPECT_TRUE(LogHasLine("Reopening memory cards..."));

		// The same disc again outside a boot changes nothing: a second patch file is not read.
		WritePatchFile("MYGAME", 0, "_more");
		ClearLog();
		VMManager::UpdateDiscDetails(false);
		EXPECT_TRUE(LogHasLine("Skipping disc details update, no change."));
		EXPECT_EQ(Patch::State::ActiveCommands().size(), commands);
	}

	TEST_F(VMGameTrackingTest, DumpSerialsAndTheDatabase)
	{
		StartAchievementsWithEarlierGame();
		StartDump("SLES-00001", 0x1234);
		VMManager::UpdateDiscDetails(true);
		EXPECT_EQ(VMManager::GetDiscSerial(), "SLES-00001");
		EXPECT_EQ(VMManager::GetDiscCRC(), 0x1234u);
		EXPECT_EQ(VMManager::GetTitle(false), "Spiel der Woche");
		EXPECT_EQ(VMManager::GetTitle(true), "Game of the Week");
		EXPECT_TRUE(LogHasLine("  CRC: 00001234"));
		// A dump touches neither memory cards nor achievements.
		EXPECT_FALSE(LogContains("Reopening memory cards..."));
		EXPECT_TRUE(AchievementsKeepTheEarlierGame());
		EXPECT_EQ(AchievementsIdentifiedCRC(), 0u);
		GSDumpReplayer::Shutdown();

		StartDump("SLUS-99999", 0);
		VMManager::UpdateDiscDetails(true);
		EXPECT_TRUE(LogHasLine("Serial 'SLUS-99999' not found in GameDB."));
		EXPECT_EQ(VMManager::GetTitle(true), "SLUS-99999 [?]");
	}

	TEST_F(VMGameTrackingTest, ElfLoadingAndItsEntryPoint)
	{
		// A VM whose memory the boot patches write, with the symbol analysis of each executable
		// waiting until the executable is in memory.
		Base().SetStringValue("Debugger/Analysis", "RunCondition", "Always");
		Base().SetStringValue("Debugger/Analysis", "FunctionScanMode", "Scan From Memory");
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		struct CPUThreadResources
		{
			~CPUThreadResources()
			{
				R5900SymbolImporter.ShutdownWorkerThread();
				if (VMManager::GetState() != VMState::Shutdown)
					VMManager::Shutdown(false);
				MTGS::CloseGS();
				VMManager::Internal::CPUThreadShutdown();
			}
		} cpu_thread_resources;
		// The GS opens with the program's own resources (the database is not used here).
		EmuFolders::Resources = m_old_resources;
		ASSERT_NO_FATAL_FAILURE(BootVM());

		uint32_t crc = 0;
		const std::string elf = WriteElf("boot.elf", 0x100010, 0x22, &crc, true);
		// Patches of the game applied once, when its entry point is reached.
		constexpr uint32_t patched_address = 0x00F00000;
		WriteFile(Path::Combine(EmuFolders::Patches, fmt::format("{:08X}.pnach", crc)),
			fmt::format("patch=0,EE,{:08X},word,12345678\npatch=0,EE,{:08X},word,00000001\n", patched_address,
				patched_address + 4));
		EEMemoryInterface ee;
		ee.Write32(patched_address, 0);
		// Host access is off: only the executable the VM booted is reachable.
		TestVMGameInfo::SetELFOverride(elf);
		R3000A::ioman::SetHostRoot(elf);

		VMManager::Internal::OnElfLoading("host:boot.elf");
		EXPECT_TRUE(LogHasLine(
			fmt::format("ELF Loading: host:boot.elf, Game CRC = {:08X}, EntryPoint = 0x00100010", crc)));
		EXPECT_EQ(VMManager::GetCurrentCRC(), crc);
		EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0x100010u);
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());

		VMManager::Internal::OnELFEntryPointReached();
		EXPECT_TRUE(VMManager::Internal::HasBootedELF());
		EXPECT_TRUE(LogHasLine("ELF host:boot.elf with entry point at 0x00100010 is executing."));
		EXPECT_TRUE(LogHasLine(fmt::format("ELF changed, active CRC {:08X} (host:boot.elf)", crc)));
		EXPECT_EQ(ee.Read32(patched_address), 0x12345678u) << "the boot patch was not applied";
		// The analysis goes on now that the executable is in memory. The bound only keeps a worker
		// that nobody woke from hanging the test.
		std::future<void> analysis = std::async(std::launch::async, [] { R5900SymbolImporter.WaitForWorkerThread(); });
		const bool analysed = analysis.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
		if (!analysed)
			R5900SymbolImporter.OnElfLoadedInMemory();
		analysis.wait();
		EXPECT_TRUE(analysed) << "the symbol analysis still waits for the executable in memory";

		// Reached again: nothing happens, the boot patch is not applied again.
		ee.Write32(patched_address, 0);
		VMManager::Internal::OnELFEntryPointReached();
		EXPECT_EQ(ee.Read32(patched_address), 0u);

		// An unreadable ELF replacing a game's: no current ELF, and the patches of CRC 0 (one command)
		// in place of the game's two.
		WritePatchFile({}, 0);
		const size_t game_commands = Patch::State::ActiveCommands().size();
		ASSERT_GE(game_commands, 2u);
		VMManager::Internal::OnElfLoading("host:missing.elf");
		EXPECT_TRUE(LogContains("Failed to read ELF being loaded: host:missing.elf: "));
		EXPECT_EQ(VMManager::GetCurrentCRC(), 0u);
		EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0xFFFFFFFFu);
		EXPECT_TRUE(VMManager::GetCurrentELFPath().empty());
		EXPECT_EQ(Patch::State::ActiveCommands().size(), game_commands - 1);
	}

	TEST_F(VMGameTrackingTest, StateBlockRoundTripsAndRefusesLongPaths)
	{
		uint32_t crc = 0;
		const std::string elf = WriteElf("boot.elf", 0x100010, 0x33, &crc);
		TestVMGameInfo::SetELFOverride(elf);
		R3000A::ioman::SetHostRoot(elf);
		VMManager::Internal::OnElfLoading("host:boot.elf");
		VMManager::Internal::OnELFEntryPointReached();

		std::vector<uint8_t> saved;
		{
			memSavingState state(saved);
			ASSERT_TRUE(VMManager::Internal::FreezeState(state));
		}
		ASSERT_EQ(saved.size(), 4u + 4u + std::strlen("host:boot.elf") + 1u);

		// A state saved in the BIOS (empty path) clears the current ELF, and the patches of CRC 0 are read.
		std::vector<uint8_t> bios(9, 0);
		WritePatchFile({}, 0);
		ASSERT_EQ(Patch::State::ActiveCommands().size(), 0u);
		{
			SaveStateBase state = SaveStateBase::ForLoading(bios);
			ASSERT_TRUE(VMManager::Internal::FreezeState(state));
		}
		EXPECT_EQ(VMManager::GetCurrentCRC(), 0u);
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());
		EXPECT_GT(Patch::State::ActiveCommands().size(), 0u);

		// The game's state brings the ELF back, read again from its file.
		{
			SaveStateBase state = SaveStateBase::ForLoading(saved);
			ASSERT_TRUE(VMManager::Internal::FreezeState(state));
		}
		EXPECT_EQ(VMManager::GetCurrentCRC(), crc);
		EXPECT_EQ(VMManager::GetCurrentELFPath(), "host:boot.elf");
		EXPECT_TRUE(VMManager::Internal::HasBootedELF());

		// A path length beyond the state's bytes is an error, not an allocation.
		std::vector<uint8_t> bad = saved;
		const uint32_t huge = 0xFFFFFFF0u;
		std::memcpy(&bad[4], &huge, 4);
		{
			SaveStateBase state = SaveStateBase::ForLoading(bad);
			EXPECT_FALSE(VMManager::Internal::FreezeState(state));
		}
	}

	TEST_F(VMGameTrackingTest, ChangingTheDisc)
	{
		const CdvdSourceType no_disc = static_cast<CdvdSourceType>(2);
		const CdvdSourceType iso = static_cast<CdvdSourceType>(0);

		// The tray settled: a change opens it (one second later) for the next disc.
		cdvdResetState();
		ClearLog();
		EXPECT_TRUE(VMManager::ChangeDisc(no_disc, {}));
		EXPECT_EQ(LogCount("OSD [ChangeDisc]: "), 1u);
		EXPECT_EQ(cdvd.trayState, 4u);
		EXPECT_EQ(cdvd.trayCountdown, 1);

		// A disc that cannot be opened: back to the old source, and to no disc when that fails too
		// (the old image is gone by now).
		cdvdChangeSource(iso);
		cdvdSetSourcePath(iso, File("gone.iso"));
		cdvdResetState();
		ClearLog();
		TestComponentCalls::Log calls;
		EXPECT_FALSE(VMManager::ChangeDisc(iso, File("broken.iso")));
		// The new disc, the old one, then no disc.
		EXPECT_EQ(calls.Count("cdvdOpenSource"), 3u);
		EXPECT_EQ(LogCount("OSD [ChangeDisc]: "), 2u);
		EXPECT_EQ(cdvd.trayState, 4u);
		EXPECT_EQ(VMManager::GetDiscPath(), "");
	}
} // namespace VMGameTrackingTests
