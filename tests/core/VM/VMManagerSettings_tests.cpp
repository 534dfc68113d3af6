/*
 * Drives the VM manager's settings code from defaults to warnings and checks what each application
 * changes. Most tests write keys to the base settings layer or to ini files, call an entry point
 * such as ApplySettings, ReloadGameSettings or UpdateEmuFolders, and then read the global
 * EmuConfig, the captured log and the component concerned. Tests of the text builders and of the
 * hardcore restrictions pass in a KorvuConfig of their own instead. EmuConfig, EmuFolders, the log
 * and the card eject countdowns are shared state, so a test clears the log and countdowns right
 * before the application it judges. Work queued to the GS thread has to be waited for before its
 * results are read.
 */
#include "VMManagerTestSupport.h"
#include "tests/support/ComponentCalls.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "common/StringUtil.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/Fastmem.h"
#include "tests/core/EE/memory/FastmemHostViews.h"
#include "core/EE/memory/vtlb.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/Input/InputManager.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SPU2/Spu2.h"
#include "core/VU/VU.h"
#include "core/x86/microVU.h"
#include "tests/support/TestFullscreenUIHooks.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestVMGameInfo.h"
#include "tests/support/TestSettingsLayers.h"

#include <functional>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
	using VMManagerTestSupport::VMManagerTest;
	using ReactionSet = std::set<std::string>;

	// Turns a code point into its UTF-8 bytes, so that the warning tables can name icons by
	// number. 0xF51F becomes the three bytes EF 94 9F and 0x235E becomes E2 8D 9E; the differing
	// first byte matters in the log tagging test near the end.
	std::string Icon(char32_t cp)
	{
		std::string s;
		StringUtil::EncodeAndAppendUTF8(s, cp);
		return s;
	}

	// Builds one expected warning line: icon, one space, message, newline. The newline is part of
	// each line, so the text for several warnings is these strings simply joined.
	std::string Line(char32_t cp, std::string_view message)
	{
		return Icon(cp) + " " + std::string(message) + "\n";
	}

	// The card slots that answer as ejected for now.
	size_t EjectedCardCount()
	{
		// A slot counts as ejected while its countdown is not zero. The countdowns outlive a
		// single settings application, so the loops that compare this count call
		// AutoEject::ClearAll first.
		size_t count = 0;
		for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
			count += (MemoryCardProtocol::GetState(i).autoEjectCountdown != 0) ? 1 : 0;
		return count;
	}

	// --- Defaults ---------------------------------------------------------------------------------

	class VMSettingsDefaultsTest : public VMManagerTest
	{
	};

	// Asks for each group of defaults at once, then reads them back in two ways: as a whole, by
	// loading the store into a configuration, and key by key for values that a configuration
	// comparison would not show.
	TEST_F(VMSettingsDefaultsTest, AllGroupsWriteTheirDefaults)
	{
		// These flags live in the global EmuConfig, not in the store under test. They are switched
		// on here so that the checks further down can see SetDefaultSettings switch them off.
		EmuConfig.Trace.Enabled = true;
		EmuConfig.Trace.EE.bios = true;
		EmuConfig.Trace.IOP.cdvd = true;

		MemorySettingsInterface si;
		VMManager::SetDefaultSettings(si, true, true, true, true, true);

		// Starts at 0, so the 1 expected below can only have come from the store.
		uint32_t version = 0;
		EXPECT_TRUE(si.GetUIntValue("UI", "SettingsVersion", &version));
		EXPECT_EQ(version, 1u);

		// Folders.
		std::string bios;
		EXPECT_TRUE(si.GetStringValue("Folders", "Bios", &bios));
		EXPECT_EQ(bios, "bios");

		// Every configuration key holds its default: loading the store gives the default
		// configuration back for the groups that do not depend on the host.
		KorvuConfig loaded;
		// These four fields are moved off their defaults first. If the load skipped one of them,
		// the odd value would stay and the comparison with a fresh configuration would fail;
		// starting from defaults would hide a missing key.
		loaded.Cpu.Recompiler.EnableEE = false;
		loaded.EnablePatches = false;
		loaded.GS.FramerateNTSC = 1.0f;
		loaded.Mcd[0].Filename = "x";
		{
			// The load wrapper makes LoadSave read from the store; the same member function serves
			// both directions. The inner block ends the wrapper's life before the results are
			// compared.
			SettingsLoadWrapper wrapper(si);
			loaded.LoadSave(wrapper);
		}
		const KorvuConfig defaults;
		EXPECT_TRUE(loaded.Cpu.Equals(defaults.Cpu));
		EXPECT_TRUE(loaded.Gamefixes.Equals(defaults.Gamefixes));
		EXPECT_TRUE(loaded.EmulationSpeed.Equals(defaults.EmulationSpeed));
		EXPECT_EQ(loaded.GS.FramerateNTSC, defaults.GS.FramerateNTSC);
		EXPECT_EQ(loaded.Mcd, defaults.Mcd);
		EXPECT_EQ(loaded.EnablePatches, defaults.EnablePatches);
		EXPECT_TRUE(si.ContainsValue("DovOvad/GS", "Renderer"));

		bool fast_boot = false;
		EXPECT_TRUE(si.GetBoolValue("DovOvad", "EnableFastBoot", &fast_boot));
		EXPECT_TRUE(fast_boot);
		// Only the presence of these two keys is checked, since their values follow the number of
		// CPU cores of the host. CoreCountDecidesVUThreadAndExtraThreads checks the values for
		// fixed counts.
		EXPECT_TRUE(si.ContainsValue("DovOvad/Speedhacks", "vuThread"));
		EXPECT_TRUE(si.ContainsValue("DovOvad/GS", "extrathreads"));

		const struct
		{
			const char* key;
			bool value;
		} logging[] = {
			{"EnableSystemConsole", false},
			{"EnableFileLogging", true},
			{"EnableTimestamps", true},
			{"EnableEESIOInput", false},
			{"EnableVerbose", false},
			{"EnableEEConsole", false},
			{"EnableIOPConsole", false},
			{"EnableInputRecordingLogs", true},
			{"EnableControllerLogs", false},
		};
		for (const auto& entry : logging)
		{
			// Starts as the opposite of the expected value, so a read that finds nothing and
			// leaves the variable alone fails the comparison too.
			bool value = !entry.value;
			EXPECT_TRUE(si.GetBoolValue("Logging", entry.key, &value)) << entry.key;
			EXPECT_EQ(value, entry.value) << entry.key;
		}

		EXPECT_FALSE(EmuConfig.Trace.Enabled);
		EXPECT_FALSE(EmuConfig.Trace.EE.bios);
		EXPECT_FALSE(EmuConfig.Trace.IOP.cdvd);

		// The controllers', USB ports' and hotkeys' defaults are in the store too.
		const auto text = [&si](const char* section, const char* key) {
			// A missing key gives "(none)", which differs from the stored text "None" expected for
			// the USB ports and from an empty string.
			std::string value;
			return si.GetStringValue(section, key, &value) ? value : std::string("(none)");
		};
		bool enhanced = false;
		EXPECT_TRUE(si.GetBoolValue("InputSources", "SDLControllerEnhancedMode", &enhanced) && enhanced);
		EXPECT_EQ(text("USB1", "Type"), "None");
		EXPECT_EQ(text("USB2", "Type"), "None");
		EXPECT_EQ(text("Hotkeys", "OpenPauseMenu"), "Keyboard/Escape");
	}

	// With each group flag false, one key is still written: the settings version. The lookups name
	// a key from each group, and the emptiness check at the end covers the keys not named here.
	TEST_F(VMSettingsDefaultsTest, GroupsNotAskedForAreLeftAlone)
	{
		MemorySettingsInterface si;
		VMManager::SetDefaultSettings(si, false, false, false, false, false);

		EXPECT_TRUE(si.ContainsValue("UI", "SettingsVersion"));
		EXPECT_FALSE(si.ContainsValue("USB1", "Type"));
		EXPECT_FALSE(si.ContainsValue("Hotkeys", "OpenPauseMenu"));
		EXPECT_FALSE(si.ContainsValue("InputSources", "SDLControllerEnhancedMode"));
		EXPECT_FALSE(si.ContainsValue("Folders", "Bios"));
		EXPECT_FALSE(si.ContainsValue("DovOvad", "EnableFastBoot"));
		EXPECT_FALSE(si.ContainsValue("Logging", "EnableFileLogging"));
		// Nothing else was written either.
		si.DeleteValue("UI", "SettingsVersion");
		// Deleting the last key can leave an empty section behind. Dropping empty sections first
		// makes IsEmpty answer the question meant here: whether some other key was written.
		si.RemoveEmptySections();
		EXPECT_TRUE(si.IsEmpty());
	}

	// The stored version is compared as a number, not as text: "01" reads as 1 and stays as it is,
	// while "2", the unreadable "banana" and a missing key are replaced by "1".
	TEST_F(VMSettingsDefaultsTest, SettingsVersionIsOneAfterwards)
	{
		const struct
		{
			const char* stored; // null: absent
			const char* expected;
		} cases[] = {
			{nullptr, "1"},
			{"01", "01"}, // reads as 1: left untouched
			{"1", "1"},
			{"2", "1"},
			{"banana", "1"},
		};
		for (const auto& c : cases)
		{
			MemorySettingsInterface si;
			if (c.stored)
				si.SetStringValue("UI", "SettingsVersion", c.stored);
			VMManager::SetDefaultSettings(si, false, false, false, false, false);
			std::string text;
			// Read back as text on purpose. As an integer, "01" and "1" would look the same, and a
			// needless rewrite of "01" would go unnoticed.
			EXPECT_TRUE(si.GetStringValue("UI", "SettingsVersion", &text));
			EXPECT_EQ(text, c.expected) << (c.stored ? c.stored : "(absent)");
		}
	}

	// The table sits on both sides of two thresholds. The VU thread goes on from 3 cores, the
	// extra software threads rise from 2 to 3 at 4 cores, so 3 cores give the mixed result: VU
	// thread on, 2 extra threads. 64 cores give no more than 4 do.
	TEST_F(VMSettingsDefaultsTest, CoreCountDecidesVUThreadAndExtraThreads)
	{
		const struct
		{
			uint32_t cores;
			bool vu_thread;
			int32_t extra_threads;
			const char* mtvu_line;
		} cases[] = {
			{1, false, 2, "  Disabling MTVU."},
			{2, false, 2, "  Disabling MTVU."},
			{3, true, 2, "  Enabling MTVU."},
			{4, true, 3, "  Enabling MTVU."},
			{64, true, 3, "  Enabling MTVU."},
		};
		for (const auto& c : cases)
		{
			// The rounds share messages such as "  Enabling MTVU.", so a line left from the round
			// before would satisfy the check of this one.
			ClearLog();
			MemorySettingsInterface si;
			VMManager::Internal::WriteCoreCountDefaults(si, c.cores);
			// Both variables start at values the row does not expect: the opposite flag, and 0,
			// which no row has as its thread count.
			bool vu_thread = !c.vu_thread;
			int32_t extra_threads = 0;
			EXPECT_TRUE(si.GetBoolValue("DovOvad/Speedhacks", "vuThread", &vu_thread));
			EXPECT_TRUE(si.GetIntValue("DovOvad/GS", "extrathreads", &extra_threads));
			EXPECT_EQ(vu_thread, c.vu_thread) << c.cores;
			EXPECT_EQ(extra_threads, c.extra_threads) << c.cores;
			EXPECT_TRUE(LogHasLine(fmt::format("CPU cores count: {}", c.cores))) << LogText();
			EXPECT_TRUE(LogHasLine(c.mtvu_line)) << LogText();
			EXPECT_TRUE(LogHasLine(fmt::format("  Setting Extra Software Rendering Threads to {}.", c.extra_threads)));
		}

		ClearLog();
		MemorySettingsInterface si;
		// A count of 0 stands for a failed query. Neither key is written then, so whatever the
		// store held before stays in force, and the log says why.
		VMManager::Internal::WriteCoreCountDefaults(si, 0);
		EXPECT_FALSE(si.ContainsValue("DovOvad/Speedhacks", "vuThread"));
		EXPECT_FALSE(si.ContainsValue("DovOvad/GS", "extrathreads"));
		EXPECT_TRUE(LogHasLine("Invalid CPU count returned"));
	}

	// Covers the settings that are needed before a first full application: folders, logging and
	// the choice of the achievements integration. ApplySettings is not called in this test, so
	// what is seen comes from LoadStartupSettings alone.
	TEST_F(VMSettingsDefaultsTest, StartupSettingsSetFoldersAndLogging)
	{
		// One relative and one absolute folder. The relative one is resolved against the data
		// folder, giving m_dir/my textures, and the absolute one is taken as it stands; both are
		// created if they do not exist.
		Base().SetStringValue("Folders", "Textures", "my textures");
		Base().SetStringValue("Folders", "Cache", File("abs-cache").c_str());
		Base().SetBoolValue("Achievements", "UseRAIntegration", true);

		VMManager::Internal::LoadStartupSettings();

		EXPECT_EQ(EmuFolders::Textures, Path::Combine(m_dir, "my textures"));
		EXPECT_EQ(EmuFolders::Cache, File("abs-cache"));
		EXPECT_TRUE(FileSystem::DirectoryExists(EmuFolders::Textures));
		EXPECT_TRUE(FileSystem::DirectoryExists(EmuFolders::Cache));
		EXPECT_TRUE(Achievements::IsUsingRAIntegration());
		// The folders are logged.
		EXPECT_TRUE(LogContains("Textures Directory: "));
	}

	// --- Reactions to changes ---------------------------------------------------------------------

	class VMSettingsReactionTest : public VMManagerTest
	{
	};

	// One reaction of the running VM to a settings change, seen through the component it drives:
	// `prepare` leaves the component where the reaction would show, `happened` tells whether it did
	// (after the application, with the GS thread's work done).
	struct Effect
	{
		// Matched by its text with the entries of ReactionCase::reactions, so the two spellings
		// have to agree. A reaction named in a case but without an Effect of that name is not
		// checked by the loop.
		const char* name;
		std::function<void()> prepare;
		std::function<bool()> happened;
	};

	// A 32-bit read of the page-F hardware handler that no reassignment installs.
	uint32_t VTLB_CALL StandInRead32(uint32_t)
	{
		// The result does not matter. Only the address of this function is used, as a mark in the
		// handler table that shows whether the table entry was written again.
		return 0;
	}

	// Runs a program of one NOP pair with the E bit (and its delay slot) from VU0's micro memory on
	// microVU0, which compiles it into its program cache.
	void RunProgramOnMicroVU0()
	{
		// Each instruction pair is stored lower word first, then upper word. The E bit is bit 30
		// of the upper word, so the first pair's upper word is 0x400002FF; the program ends after
		// the pair that follows it, which is why a second plain NOP pair is needed.
		static constexpr uint32_t LOWER_NOP = 0x8000033Cu, UPPER_NOP = 0x000002FFu, EBIT = 1u << 30;
		const uint32_t words[] = {LOWER_NOP, UPPER_NOP | EBIT, LOWER_NOP, UPPER_NOP};
		std::memcpy(VU0.microMem, words, sizeof(words));
		microVU0Provider.Clear(0, 0);
		microVU0Provider.SetStartPC(0);
		// Bit 0 of VPU_STAT is VU0's running flag and TPC its program counter. Both have to be set
		// before Execute, so that the run begins at address 0, where the words were copied.
		VU0.VI[REG_VPU_STAT].UL |= 1;
		VU0.VI[REG_TPC].UL = 0;
		microVU0Provider.Execute(1000);
	}

	// Reads a value on the GS thread, after the work queued before it.
	template <typename T>
	T OnGSThread(T (*read)())
	{
		// The queued function writes to this local variable by reference, so the wait below must
		// not be left out: without it the function could return while the GS thread still has the
		// reference. The queue runs in order, so the value also reflects work queued earlier.
		T value{};
		MTGS::RunOnGSThread([&value, read]() { value = read(); });
		MTGS::WaitGS(false);
		return value;
	}

	// One row of the reaction table. The change is made on top of freshly applied defaults, and
	// the row has to name what follows from it in full: an effect that happens without being
	// listed fails the test just as a missing one does.
	struct ReactionCase
	{
		// More than a label: the loop compares it with "achievements" and "rich presence" to
		// decide whether those clients should be running. Renaming either of these two rows means
		// changing the comparison as well.
		const char* name;
		std::function<void(SettingsInterface&)> change;
		// Used in three ways: each line must be in the log, the lines that begin with "Ejecting
		// memory card " give the number of ejected slots expected, and a fixed set of update lines
		// must be absent when it is not listed here.
		std::vector<const char*> log_lines;
		ReactionSet reactions;
		// Whether a provider reset is still pending after the application. Among the rows only the
		// switches of the EE and VU0 recompilers leave one; the other CPU options reset the
		// providers at once and leave the flag clear.
		bool provider_reset;
	};

	// For each row: go back to defaults and apply them, make the row's change, let each effect set
	// up its trap, apply again, then compare each effect with the row. Checking the effects that
	// should not happen is what makes the word "exactly" hold.
	TEST_F(VMSettingsReactionTest, EachChangeTriggersExactlyItsReaction)
	{
		// Card numbers and ports in the expected lines count from zero, the setting names from
		// one: Slot2 is card 1 on port 1 slot 0, and Multitap2_Slot3 is card 6 on port 1 slot 2.
		// Rows with an empty reaction set and no log lines show that the setting is left out of
		// the comparisons, or that its effect is checked separately in the loop.
		const ReactionCase cases[] = {
			{"nothing", [](SettingsInterface&) {}, {}, {}, false},
			{"EE recompiler",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", false); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ReassignSpeedHackHandlers"}, true},
			{"VU0 recompiler (microVU0 then serves the EE)",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU0", false); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ResetProviders(mVU0)", "ReassignSpeedHackHandlers"},
				true},
			{"fastmem",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/CPU/Recompiler", "EnableFastmem", false); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ReassignSpeedHackHandlers", "ResetFastmem"}, false},
			{"speed hack",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/Speedhacks", "WaitLoop", false); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ReassignSpeedHackHandlers"}, false},
			{"game fix",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/Gamefixes", "VuAddSubHack", true); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ReassignSpeedHackHandlers"}, false},
			{"FPU rounding",
				[](SettingsInterface& si) { si.SetIntValue("DovOvad/CPU", "FPU.Roundmode", 0); },
				{"Updating CPU configuration..."}, {"ResetProviders", "ReassignSpeedHackHandlers"}, false},
			{"extra memory is not a CPU option",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/CPU", "ExtraMemory", true); }, {}, {}, false},
			{"turbo speed",
				[](SettingsInterface& si) { si.SetFloatValue("Framerate", "TurboScalar", 3.0f); },
				{"Updating emulation speed configuration"}, {}, false},
			{"cheats",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad", "EnableCheats", true); }, {},
				{"RefreshActivePatches", "RereadPatchAffectingSettings"}, false},
			{"widescreen patches",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad", "EnableWideScreenPatches", true); }, {},
				{"RefreshActivePatches", "RereadPatchAffectingSettings"}, false},
			{"DEV9",
				[](SettingsInterface& si) { si.SetBoolValue("DEV9/Eth", "EthEnable", true); },
				{"DEV9: Failed to GetNetAdapter()"}, {}, false},
			{"memory card file",
				[](SettingsInterface& si) { si.SetStringValue("MemoryCards", "Slot2_Filename", "Other.ps2"); },
				{"Updating memory card configuration", "Ejecting memory card 1 (port 1 slot 0) due to source change",
					"Reopening memory cards..."},
				{}, false},
			{"multitap card",
				[](SettingsInterface& si) { si.SetBoolValue("MemoryCards", "Multitap2_Slot3_Enable", true); },
				{"Updating memory card configuration", "Ejecting memory card 6 (port 1 slot 2) due to source change",
					"Reopening memory cards..."},
				{}, false},
			{"GS option", [](SettingsInterface& si) { si.SetBoolValue("DovOvad/GS", "OsdShowFPS", true); },
				{"Updating GS configuration..."}, {"ReapplyGSSettings"}, false},
			{"vsync",
				[](SettingsInterface& si) { si.SetBoolValue("DovOvad/GS", "VsyncEnable", true); },
				{"Updating GS configuration..."}, {"SendVSyncModeToGS", "ReapplyGSSettings"}, false},
			{"frame rate and vsync together: no vsync mode sent",
				[](SettingsInterface& si) {
					// Both keys change in one application. The new frame rate has the guest's
					// vsync rate worked out again, and the row then expects no separate
					// SendVSyncModeToGS, in contrast to the "vsync" row above.
					si.SetFloatValue("DovOvad/GS", "FramerateNTSC", 50.0f);
					si.SetBoolValue("DovOvad/GS", "VsyncEnable", true);
				},
				{"Updating GS configuration..."}, {"UpdateGuestVSyncRate", "ReapplyGSSettings"}, false},
			{"achievements",
				[](SettingsInterface& si) { si.SetBoolValue("Achievements", "Enabled", true); }, {}, {}, false},
			{"achievement sound name is not compared",
				[](SettingsInterface& si) { si.SetStringValue("Achievements", "InfoSoundName", "x.wav"); }, {}, {},
				false},
			{"rich presence", [](SettingsInterface& si) { si.SetBoolValue("DovOvad", "EnableDiscordPresence", true); },
				{}, {}, false},
		};

		// A game with patches: "Aspect" (enabled throughout) asks for an aspect ratio, which each
		// application of the patches' setting overrides logs; "Marker" is enabled by each case's
		// settings, and is active only once the active patch list is read again.
		const auto set_patch_lists = [this](bool marker) {
			Base().SetStringList("Patches", "Enable", marker ? std::vector<std::string>{"Aspect", "Marker"} :
															  std::vector<std::string>{"Aspect"});
		};
		// "Marker" has to be off when the patches are first loaded. Otherwise the active count
		// would already include it and could not rise later.
		set_patch_lists(false);
		// VU0 interpreted from the boot on: microVU0 is reset only for the EE recompiler's COP2 code.
		Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU0", false);
		// The CPU thread's resources (the recompilers' code, VU memory, the fast-memory area), which
		// the reactions act on; given back at the end, after the VM.
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		struct CPUThreadResources
		{
			~CPUThreadResources()
			{
				// A destructor does this so that it also runs when an ASSERT leaves the test
				// early. The order counts: the VM uses the GS and the CPU thread's resources, so
				// it goes first and the resources last. The state check skips the shutdown when no
				// VM was started.
				if (VMManager::GetState() != VMState::Shutdown)
					VMManager::Shutdown(false);
				MTGS::CloseGS();
				VMManager::Internal::CPUThreadShutdown();
			}
		} cpu_thread_resources;
		BootVM();
		struct PatchesFolder
		{
			// The folder is a global used by other tests as well. Being declared after the CPU
			// thread's guard, this one is destroyed before it, so the folder is back in place when
			// the VM shuts down.
			std::string saved = EmuFolders::Patches;
			~PatchesFolder() { EmuFolders::Patches = saved; }
		} patches_folder;
		EmuFolders::Patches = File("patches");
		std::filesystem::create_directories(EmuFolders::Patches);
		WriteFile(Path::Combine(EmuFolders::Patches, "SLUS-00009_00009999.pnach"),
			"[Aspect]\ngsaspectratio=16:9\npatch=1,EE,00F00000,word,00000000\n"
			"[Marker]\npatch=1,EE,00F00010,word,00000000\n");
		// The serial and CRC have to lead to the file written above: 0x9999 is padded to eight
		// digits, giving SLUS-00009_00009999.pnach. The file holds two groups, but only "Aspect"
		// is enabled, hence the active count of 1.
		Patch::LoadGamePatches("SLUS-00009", 0x9999, true, true, false, false);
		ASSERT_EQ(Patch::GetActivePatchCount(), 1u);
		// The video mode the BIOS sets: the guest's vsync rate follows the NTSC frame rate.
		gsSetVideoMode(EE_VIDEO_NTSC);

		// Views of EE RAM in fast memory: one the cases unmap, one they leave.
		const uint32_t unmapped_view = 0x80100000u, kept_view = 0x80200000u;
		// Without fast memory in effect, and without a view at kept_view, the ResetFastmem effect
		// below could not tell a rebuild from no rebuild, so the test stops here in that case.
		ASSERT_TRUE(vtlb_IsFastmemInEffect());
		ASSERT_NE(FastmemHostViews().PageOffset(kept_view), FastmemHostViews::NO_VIEW);
		// The entry of the physical map for page 0x1000F000 carries the handler's number in its
		// low 8 bits. That number then selects the handler in the tables, where index 2 is the set
		// of 32-bit reads.
		const vtlbHandler hw_page_f = static_cast<vtlbHandler>(vtlbPhysicalMap[0x1000F000u >> VTLB::PAGE_BITS] & 0xFF);
		void*& hw_page_f_read32 = vtlbHandlerTables[2][hw_page_f];
		void* const hw_page_f_original = hw_page_f_read32;
		void* const stand_in = reinterpret_cast<void*>(&StandInRead32);

		// Shared by the two halves of the RefreshActivePatches effect: prepare stores the count
		// just before the application, and happened compares the new count with it.
		size_t active_patches = 0;
		const Effect effects[] = {
			// The EE recompiler drops every translation (and says so).
			{"ResetProviders", [] {}, [this] { return LogHasLine("EE/iR5900 Recompiler Reset"); }},
			{"ResetProviders(mVU0)",
				[] {
					// The cache has to hold a program first. An empty cache has a program count of
					// 0 anyway, and the effect would then report a reset that did not take place.
					RunProgramOnMicroVU0();
					ASSERT_GT(microVU0.programs.programCount, 0);
				},
				[] { return microVU0.programs.programCount == 0; }},
			// The page-F handler gets the reads that the INTC spin detection asks for again.
			{"ReassignSpeedHackHandlers", [&hw_page_f_read32, stand_in] { hw_page_f_read32 = stand_in; },
				[&hw_page_f_read32, stand_in] { return hw_page_f_read32 != stand_in; }},
			// The views are made again from the virtual map: all of them, or none without fast memory.
			{"ResetFastmem", [unmapped_view] { vtlb_UnmapFastmemPage(unmapped_view); },
				[unmapped_view, kept_view] {
					// Two signs, depending on the outcome. With fast memory still on, a rebuild
					// brings back the page that was unmapped; with it switched off, a reset
					// removes the kept view as well. In the "fastmem" case the second test
					// applies, in the others the first.
					const FastmemHostViews views;
					return vtlb_IsFastmemInEffect() ? (views.PageOffset(unmapped_view) != FastmemHostViews::NO_VIEW) :
													  (views.PageOffset(kept_view) == FastmemHostViews::NO_VIEW);
				}},
			{"RefreshActivePatches",
				[&] {
					// Enabling "Marker" in the settings is not enough to activate it: the
					// "nothing" row makes the same change to the list and expects no refresh. The
					// count rises only when something else causes the patch list to be read again.
					set_patch_lists(true);
					active_patches = Patch::GetActivePatchCount();
				},
				[&] { return Patch::GetActivePatchCount() > active_patches; }},
			// The aspect ratio "Aspect" asks for is applied as the settings load, and once more when
			// the settings that patches affect are read again.
			{"RereadPatchAffectingSettings", [] {},
				[this] { return LogCount("Patch: Setting aspect ratio to ") > 1; }},
			// The GS thread takes the options and the aspect ratio in force again (its own copy was
			// left on another ratio).
			{"ReapplyGSSettings",
				[] {
					// The GS thread's copy is set to 16:9 next. That shows a reaction only if the
					// ratio in force is a different one, since happened looks for the two being
					// equal again.
					ASSERT_NE(EmuConfig.ActiveAspectRatio, AspectRatioType::R16_9);
					MTGS::RunOnGSThread([]() { GSSetActiveAspectRatio(AspectRatioType::R16_9, 0.0f); });
					// The copy must be in place before ApplySettings runs. The effect would
					// otherwise depend on how far the GS thread had got.
					MTGS::WaitGS(false);
				},
				[] { return OnGSThread<AspectRatioType>(&GSGetActiveAspectRatio) == EmuConfig.ActiveAspectRatio; }},
			{"SendVSyncModeToGS", [] {}, [this] { return LogContains("Setting vsync mode: "); }},
			{"UpdateGuestVSyncRate", [] {}, [this] { return LogHasLine("UpdateVSyncRate: Mode Changed to NTSC."); }},
		};

		for (const ReactionCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Removes the change of the previous row, so that each row starts from the same
			// defaults. This also drops the timestamp setting and the patch list, which is why
			// both are written again right after.
			Base().Clear();
			Base().SetBoolValue("Logging", "EnableTimestamps", false);
			set_patch_lists(false);
			VMManager::ApplySettings();
			// Returning to the defaults can itself switch a recompiler back on and leave a reset
			// pending, for instance after the "EE recompiler" row. Cleared here, the flag checked
			// at the end of the round belongs to this row alone.
			VMManager::Internal::SetCPUProviderResetPending(false);

			c.change(Base());
			for (const Effect& effect : effects)
				effect.prepare();
			// An ASSERT inside a lambda returns only from that lambda, not from the test. This
			// line turns a failed preparation into the end of the test.
			ASSERT_FALSE(HasFatalFailure());
			// Countdowns and log are cleared after the defaults were applied and the effects
			// prepared, as both steps may leave ejected cards or messages behind that would be
			// taken for the row's own.
			AutoEject::ClearAll();
			ClearLog();
			VMManager::ApplySettings();
			// Several effects look at things the GS thread does or logs. Waiting here means they
			// are judged after that work is finished.
			MTGS::WaitGS(false);

			// Each effect is compared in both directions: it has to happen if the row names it,
			// and must not happen if the row does not.
			for (const Effect& effect : effects)
				EXPECT_EQ(effect.happened(), c.reactions.count(effect.name) != 0) << effect.name;
			// The handler the reassignment installs (the INTC spin detection stays on throughout).
			hw_page_f_read32 = hw_page_f_original;
			// The guest's vsync rate is half the frame rate of 50 Hz (less the fraction of a
			// progressive picture).
			if (c.reactions.count("UpdateGuestVSyncRate"))
			{
				EXPECT_NEAR(vSyncInfo.frameRate, 25.0, 0.1);
				EXPECT_TRUE(LogContains("  ... with user configured refresh rate: "));
			}
			for (const char* line : c.log_lines)
				EXPECT_TRUE(LogHasLine(line)) << line << "\n" << LogText();
			// Each card whose source changed is ejected for a while.
			// Only switching achievements on starts their client, and rich presence its own.
			EXPECT_EQ(Achievements::IsActive(), std::string_view(c.name) == "achievements");
			EXPECT_EQ(VMManager::Internal::IsDiscordPresenceActive(), std::string_view(c.name) == "rich presence");
			// The expected number of ejected slots is taken from the row's own log lines, so it
			// needs no extra field: one for the two memory card rows, none for the others.
			const size_t ejecting_lines = static_cast<size_t>(std::count_if(c.log_lines.begin(), c.log_lines.end(),
				[](const char* l) { return std::string_view(l).starts_with("Ejecting memory card "); }));
			EXPECT_EQ(EjectedCardCount(), ejecting_lines);
			// These lines are looked for in each round, listed or not. A change that sets off an
			// unrelated update, such as a GS option that also reopens the memory cards, fails
			// here.
			for (const char* line : {"Updating CPU configuration...", "Updating emulation speed configuration",
					 "Updating memory card configuration", "Reopening memory cards...", "Updating GS configuration...",
					 "DEV9: Failed to GetNetAdapter()"})
			{
				// The comparison goes through string_view because comparing two const char
				// pointers would compare addresses rather than text.
				const bool expected = std::any_of(c.log_lines.begin(), c.log_lines.end(),
					[line](const char* l) { return std::string_view(l) == line; });
				EXPECT_EQ(LogHasLine(line), expected) << line;
			}
			EXPECT_EQ(VMManager::Internal::IsCPUProviderResetPending(), c.provider_reset);
		}

		// Switching rich presence off again shuts it down, and sets off nothing else.
		Base().SetBoolValue("DovOvad", "EnableDiscordPresence", true);
		// Rich presence is switched on and applied first, with the assertion confirming it, so
		// that the application further down contains one change only: switching it off.
		VMManager::ApplySettings();
		ASSERT_TRUE(VMManager::Internal::IsDiscordPresenceActive());
		for (const Effect& effect : effects)
			effect.prepare();
		ClearLog();
		Base().SetBoolValue("DovOvad", "EnableDiscordPresence", false);
		VMManager::ApplySettings();
		MTGS::WaitGS(false);
		for (const Effect& effect : effects)
			EXPECT_FALSE(effect.happened()) << effect.name;
		hw_page_f_read32 = hw_page_f_original;
		EXPECT_FALSE(VMManager::Internal::IsDiscordPresenceActive());
	}

	// Changes settings of several kinds with no VM running. The configuration takes up the new
	// values, the achievements client starts and the menus are told, but nothing that belongs to a
	// VM is touched.
	TEST_F(VMSettingsReactionTest, WithoutAVMOnlyTheVMIndependentReactionsRun)
	{
		// A sound stream with the volume in force: the sound settings are the VM's, the menus'
		// settings are not.
		Base().SetStringValue("SPU2/Output", "Backend", "Null");
		Base().SetIntValue("SPU2/Output", "StandardVolume", 100);
		// This first application puts volume 100 in force before the stream is created, so the
		// stream starts with a known value that the later change to 40 can be compared with.
		VMManager::ApplySettings();
		ASSERT_TRUE(SPU2::CreateOutputStream());
		struct StreamDestroy
		{
			// Destroys the stream on an early exit too, so that a failed assertion does not leave
			// it open for the tests that follow.
			~StreamDestroy() { SPU2::DestroyOutputStream(); }
		} stream_destroy;
		ASSERT_EQ(SPU2::GetOutputVolume(), 100u);
		Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", false);
		Base().SetBoolValue("DovOvad/GS", "OsdShowFPS", true);
		Base().SetBoolValue("MemoryCards", "Slot1_Enable", false);
		Base().SetBoolValue("Achievements", "Enabled", true);
		Base().SetIntValue("SPU2/Output", "StandardVolume", 40);
		// Installed after the first application, so the hooks record the second one only. The
		// check below relies on this when it expects exactly one entry.
		TestFullscreenUI::RecordingFullscreenUIHooks menus;
		ClearLog();

		VMManager::ApplySettings();

		// Nothing of the VM's: no CPU provider reset, no card ejected or opened again.
		EXPECT_FALSE(LogHasLine("EE/iR5900 Recompiler Reset"));
		// Slot 1 was disabled above, which is a memory card change. With a VM it would count as a
		// change of source; here it must leave the slots alone.
		EXPECT_EQ(EjectedCardCount(), 0u);
		EXPECT_FALSE(LogHasLine("Reopening memory cards..."));
		EXPECT_TRUE(Achievements::IsActive()) << "the achievements client did not start";
		const std::vector<KorvuConfig> checks = menus.ConfigChecks();
		ASSERT_EQ(checks.size(), 1u) << "the menus did not check the configuration";
		// The menus are handed the configuration from before the change: OsdShowFPS is still false
		// in it, while EmuConfig already has it true at the end of the test. This lets them
		// compare old and new.
		EXPECT_FALSE(checks[0].GS.OsdShowFPS);
		// The two volumes differ on purpose: the open stream keeps 100 and the configuration holds
		// 40.
		EXPECT_EQ(SPU2::GetOutputVolume(), 100u) << "the sound output took up the new volume";
		EXPECT_EQ(EmuConfig.SPU2.StandardVolume, 40u);
		EXPECT_TRUE(LogHasLine("Applying settings..."));
		// A substring search, so it covers the CPU, emulation speed, memory card and GS update
		// messages in one go, as each begins with this word.
		EXPECT_FALSE(LogContains("Updating"));
		EXPECT_FALSE(VMManager::Internal::IsCPUProviderResetPending());
		// The new values are in force all the same.
		EXPECT_FALSE(EmuConfig.Cpu.Recompiler.EnableEE);
		EXPECT_TRUE(EmuConfig.GS.OsdShowFPS);
		EXPECT_FALSE(EmuConfig.Mcd[0].Enabled);
	}

	TEST_F(VMSettingsReactionTest, RunningVMDrainsTheGSThreadBeforeApplying)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		Base().SetBoolValue("DovOvad/Speedhacks", "vuThread", true);
		// Puts the VU thread setting in force. The second application then has no change left to
		// react to, and the calls recorded are those made on any application to a running VM.
		VMManager::ApplySettings();

		// Recording begins when this object is made, so the calls from the boot and from the first
		// application are not in it.
		TestComponentCalls::Log calls;
		VMManager::ApplySettings();
		const std::vector<std::string> drained = calls.Calls();
		// At least two entries are needed before the first two can be read. The VU thread is
		// waited for before the GS thread because it can still pass drawing work on; the other
		// order could leave the GS queue filled again.
		ASSERT_GE(drained.size(), 2u);
		EXPECT_EQ(drained[0], "VU_Thread::WaitUntilIdle");
		EXPECT_EQ(drained[1], "MTGS::WaitGS");
	}

	// An application loads the configuration anew from the settings. These fields are set while
	// the program runs and have no value in the store, so they have to be carried over from the
	// old configuration rather than fall back to defaults.
	TEST_F(VMSettingsReactionTest, RuntimeFieldsSurviveApplication)
	{
		EmuConfig.IrxPath = "/somewhere/irx";
		EmuConfig.ActiveAspectRatio = AspectRatioType::R16_9;
		EmuConfig.Mcd[3].Type = MemoryCardType::Folder;
		VMManager::ApplySettings();
		EXPECT_EQ(EmuConfig.IrxPath, "/somewhere/irx");
		EXPECT_EQ(EmuConfig.Mcd[3].Type, MemoryCardType::Folder);
	}

	// --- Bad input --------------------------------------------------------------------------------

	class VMSettingsBadInputTest : public VMManagerTest
	{
	};

	// Feeds one bad value at a time to a running VM. A value that cannot be read falls back to its
	// default, a number out of range is limited, and in both cases the good key next to it still
	// takes effect.
	TEST_F(VMSettingsBadInputTest, BadValuesGiveWarningAndDefaultWhileTheRestApplies)
	{
		// Traces of the less obvious rows: "4:3 " fails because the trailing space is not trimmed;
		// 300 does not fit in a byte of an address and "10.0.0" has only three parts; 99999999999
		// is beyond 32 bits and so counts as unreadable. Readable numbers are limited instead: a
		// cycle rate of 99 and a skip of 9 become 3, and a duration of 1000 becomes 30.
		const struct
		{
			const char* section;
			const char* key;
			const char* value;
			const char* log_line; // null: no message expected
			// Runs after the application and reads the global EmuConfig, so it sees the value that
			// is really in force and not just the text in the store.
			std::function<bool()> check;
		} cases[] = {
			{"DovOvad/GS", "AspectRatio", "Sideways",
				"(LoadSettings) Warning: Unrecognized value 'Sideways' on key 'AspectRatio'",
				[] { return EmuConfig.GS.AspectRatio == KorvuConfig().GS.AspectRatio; }},
			{"DovOvad/GS", "AspectRatio", "4:3 ", "(LoadSettings) Warning: Unrecognized value '4:3 ' on key 'AspectRatio'",
				[] { return EmuConfig.GS.AspectRatio == KorvuConfig().GS.AspectRatio; }},
			{"DEV9/Eth", "EthApi", "Carrier Pigeon",
				"(LoadSettings) Warning: Unrecognized value 'Carrier Pigeon' on key 'EthApi'",
				[] { return EmuConfig.DEV9.EthApi == NetApi::Unset; }},
			{"DEV9/Eth", "PS2IP", "300.1.2.3", "Invalid IP address in settings file",
				[] { return EmuConfig.DEV9.PS2IP == std::array<uint8_t, 4>{}; }},
			{"DEV9/Eth", "Gateway", "10.0.0", "Invalid IP address in settings file",
				[] { return EmuConfig.DEV9.Gateway == std::array<uint8_t, 4>{}; }},
			{"Pad1", "Type", "Banana", "Invalid controller type Banana specified in config, disconnecting.",
				[] { return EmuConfig.Pad.Ports[0] == 0; }},
			{"DovOvad/GS", "VsyncQueueSize", "99999999999", nullptr,
				[] { return EmuConfig.GS.VsyncQueueSize == KorvuConfig().GS.VsyncQueueSize; }},
			{"DovOvad/GS", "upscale_multiplier", "lots", nullptr,
				[] { return EmuConfig.GS.upscale_multiplier == KorvuConfig().GS.upscale_multiplier; }},
			{"DovOvad/Speedhacks", "EECycleRate", "99", nullptr, [] { return EmuConfig.Speedhacks.EECycleRate == 3; }},
			{"DovOvad/Speedhacks", "EECycleSkip", "9", nullptr, [] { return EmuConfig.Speedhacks.EECycleSkip == 3; }},
			{"DovOvad/CPU", "FPU.Roundmode", "7", nullptr,
				[] { return EmuConfig.Cpu.FPUFPCR.GetRoundMode() == FPRoundMode::ChopZero; }},
			{"Achievements", "NotificationsDuration", "1000", nullptr,
				[] { return EmuConfig.Achievements.NotificationsDuration == 30; }},
		};

		BootVM();
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(c.key) + " = " + c.value);
			// Without this, the bad value of the row before would stay in the store and its
			// warning could appear again in this round.
			Base().Clear();
			Base().SetBoolValue("Logging", "EnableTimestamps", false);
			Base().SetStringValue(c.section, c.key, c.value);
			// A good change next to the bad one is applied in full.
			Base().SetBoolValue("DovOvad", "EnableCheats", true);
			ClearLog();

			VMManager::ApplySettings();

			if (c.log_line)
			{
				EXPECT_TRUE(LogContains(c.log_line)) << LogText();
			}
			EXPECT_TRUE(c.check());
			EXPECT_TRUE(EmuConfig.EnableCheats);
		}
	}

	// --- Per-game settings and input profiles -----------------------------------------------------

	class VMGameSettingsTest : public VMManagerTest
	{
	protected:
		// The folder is looked up on each call, so the path follows the game settings folder in
		// force at that moment.
		std::string GameFile(std::string_view name) { return Path::Combine(EmuFolders::GameSettings, name); }
		std::string ProfileFile(std::string_view name) { return Path::Combine(EmuFolders::InputProfiles, name); }
	};

	// The name is serial, underscore, CRC as eight upper-case hex digits, and ".ini": SCES_503.61
	// with 0xA gives SCES_503.61_0000000A.ini. With an empty serial the underscore goes too,
	// leaving the CRC alone.
	TEST_F(VMGameSettingsTest, FileNames)
	{
		const struct
		{
			const char* serial;
			uint32_t crc;
			const char* name;
		} cases[] = {
			{"SLUS-20946", 0x1234ABCDu, "SLUS-20946_1234ABCD.ini"},
			{"", 0xDEADBEEFu, "DEADBEEF.ini"},
			{"", 0x1u, "00000001.ini"},
			{"SCES_503.61", 0xAu, "SCES_503.61_0000000A.ini"},
		};
		for (const auto& c : cases)
			EXPECT_EQ(VMManager::GetGameSettingsPath(c.serial, c.crc), GameFile(c.name)) << c.serial;

		// Serials unsafe as file names stay one file inside the game-settings folder.
		for (const char* serial : {"../../etc/passwd", "A/B\\C", "..", "a:b*c?d"})
		{
			const std::string path = VMManager::GetGameSettingsPath(serial, 0x42u);
			// A directory equal to the game settings folder means that nothing in the serial was
			// taken as a path step. The searches for both kinds of slash below make sure the
			// separators were replaced and not merely moved into the name.
			EXPECT_EQ(Path::GetDirectory(path), EmuFolders::GameSettings) << serial;
			const std::string_view name = Path::GetFileName(path);
			EXPECT_TRUE(name.ends_with("_00000042.ini")) << name;
			EXPECT_EQ(name.find('/'), std::string_view::npos);
			EXPECT_EQ(name.find('\\'), std::string_view::npos);
		}

		// Profile names are kept inside the profiles folder the same way.
		EXPECT_EQ(VMManager::GetInputProfilePath("Pad Layout"), ProfileFile("Pad Layout.ini"));
		// Only the directory is compared here, as the exact replacement characters are not part of
		// what this test fixes.
		EXPECT_EQ(Path::GetDirectory(VMManager::GetInputProfilePath("../../evil")), EmuFolders::InputProfiles);
	}

	TEST_F(VMGameSettingsTest, NoGameMeansNoLayerAndNothingChangesTwice)
	{
		// The result tells whether the game layer changed, not whether loading worked. Going from
		// no layer to no layer is no change, so repeated calls stay false.
		EXPECT_FALSE(VMManager::LoadGameSettings());
		EXPECT_FALSE(VMManager::LoadGameSettings());
		EXPECT_FALSE(VMManager::ReloadGameSettings());
	}

	TEST_F(VMGameSettingsTest, SerialFileThenCRCOnlyFile)
	{
		// The two files set different keys, so the flags alone show which file is in force:
		// EnableCheats for the serial's file, fastCDVD for the CRC-only one.
		WriteFile(GameFile("SLUS-00001_0000BEEF.ini"), "[DovOvad]\nEnableCheats = true\n");
		WriteFile(GameFile("0000BEEF.ini"), "[DovOvad/Speedhacks]\nfastCDVD = true\n");

		// The serial's file wins.
		TestVMGameInfo::SetDiscDetails("SLUS-00001", {}, {}, {}, 0xBEEF);
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_TRUE(LogHasLine(fmt::format("Loading game settings from '{}'...", GameFile("SLUS-00001_0000BEEF.ini"))));
		EXPECT_TRUE(EmuConfig.EnableCheats);
		EXPECT_FALSE(EmuConfig.Speedhacks.fastCDVD);

		// Another serial with the same CRC has no file of its own: the CRC-only file is used.
		TestVMGameInfo::SetDiscDetails("SLUS-00002", {}, {}, {}, 0xBEEF);
		// The new layer replaces the old one rather than adding to it, so the cheats switched on
		// by the first file are off again.
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_FALSE(EmuConfig.EnableCheats);
		EXPECT_TRUE(EmuConfig.Speedhacks.fastCDVD);

		// A boot ELF override ignores the serial.
		TestVMGameInfo::SetDiscDetails("SLUS-00001", {}, {}, {}, 0xBEEF);
		TestVMGameInfo::SetELFOverride("/games/x.elf");
		// With an empty serial the lookup goes straight to 0000BEEF.ini, even though the disc's
		// serial SLUS-00001 has a file of its own.
		EXPECT_EQ(VMManager::GetSerialForGameSettings(), "");
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_TRUE(EmuConfig.Speedhacks.fastCDVD);
		EXPECT_FALSE(EmuConfig.EnableCheats);

		// The game going away removes the layer again.
		TestVMGameInfo::SetELFOverride({});
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
		// True, because a layer was removed. The second call below finds nothing left to remove
		// and returns false.
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_FALSE(EmuConfig.Speedhacks.fastCDVD);
		EXPECT_FALSE(VMManager::ReloadGameSettings());
	}

	TEST_F(VMGameSettingsTest, MissingFileIsLoggedAtVerboseLevel)
	{
		TestVMGameInfo::SetDiscDetails("SLUS-00003", {}, {}, {}, 0x77);
		EXPECT_FALSE(VMManager::LoadGameSettings());
		// The name in the message is the CRC-only one, 00000077.ini, as that is the last one tried
		// after the name with the serial.
		EXPECT_TRUE(LogHasLine(fmt::format("No game settings found (tried '{}')", GameFile("00000077.ini"))));
	}

	TEST_F(VMGameSettingsTest, UnreadableGameFileIsDroppedWithItsMessage)
	{
		// A socket where the file should be: it exists but cannot be read as a file.
		const std::string path = GameFile("SLUS-00004_00000099.ini");
		// Binding a Unix socket creates an entry at its path, which passes an existence check but
		// cannot be opened like a file. This also works for a user whom file permissions would not
		// stop.
		const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		ASSERT_GE(fd, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		// Strictly less, because the copy below takes one byte more than the length for the
		// terminating null. A deep test folder could exceed this small fixed buffer.
		ASSERT_LT(path.size(), sizeof(addr.sun_path));
		std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
		ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

		// Moves a setting off its default and applies it. If the failed load reset the
		// configuration, EnablePatches would be true again and the last check would notice.
		Base().SetBoolValue("DovOvad", "EnablePatches", false);
		VMManager::ApplySettings();
		TestVMGameInfo::SetDiscDetails("SLUS-00004", {}, {}, {}, 0x99);
		// False although a file was found: there was no layer before and none is installed after
		// the failed parse, so nothing has changed.
		EXPECT_FALSE(VMManager::ReloadGameSettings());
		close(fd);

		EXPECT_TRUE(LogHasLine(fmt::format("Failed to parse game settings ini '{}'", path))) << LogText();
		EXPECT_EQ(TestSettingsLayers::GetInputLayer(), nullptr);
		// The settings in force are untouched.
		EXPECT_FALSE(EmuConfig.EnablePatches);
	}

	// Mixes bad and good values in one game file. The ratio is an unknown name and the DNS address
	// has five parts, so both get their defaults with a message, while VsyncEnable from the same
	// file applies.
	TEST_F(VMGameSettingsTest, GameFileWithBadValuesAppliesItsGoodOnes)
	{
		WriteFile(GameFile("SLUS-00005_00000005.ini"),
			"[DovOvad/GS]\nAspectRatio = Diagonal\nVsyncEnable = true\n[DEV9/Eth]\nDNS1 = 1.2.3.4.5\n");
		TestVMGameInfo::SetDiscDetails("SLUS-00005", {}, {}, {}, 5);
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_TRUE(EmuConfig.GS.VsyncEnable);
		EXPECT_EQ(EmuConfig.GS.AspectRatio, KorvuConfig().GS.AspectRatio);
		EXPECT_EQ(EmuConfig.DEV9.DNS1, (std::array<uint8_t, 4>{}));
		EXPECT_TRUE(LogContains("Unrecognized value 'Diagonal' on key 'AspectRatio'"));
		EXPECT_TRUE(LogContains("Invalid IP address in settings file"));
	}

	// Whether the input manager has a binding on the key (a release of a key not held runs nothing).
	bool IsBound(const char* binding)
	{
		// Text that does not parse gives no key, and the function then answers false without
		// asking the input manager.
		const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(binding);
		return key && InputManager::ProcessBindings(*key, 0.0f, true);
	}

	// Follows one game through three states of its input profile: pad bindings only, a profile
	// with hotkeys of its own, and a profile file that is gone. Three pointer buttons tell the
	// sources apart: Button0 is the profile's pad binding, Button1 the base layer's hotkey,
	// Button2 the profile's hotkey.
	TEST_F(VMGameSettingsTest, InputProfileBecomesTheInputLayer)
	{
		Base().SetStringValue("Hotkeys", "TogglePause", "Pointer-0/Button1");
		WriteFile(GameFile("SLUS-00006_00000006.ini"), "[DovOvad]\nInputProfileName = Arcade\n");
		WriteFile(ProfileFile("Arcade.ini"), "[Pad1]\nCross = Pointer-0/Button0\n");

		TestVMGameInfo::SetDiscDetails("SLUS-00006", {}, {}, {}, 6);
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_TRUE(LogHasLine(fmt::format("Loading input profile from '{}'...", ProfileFile("Arcade.ini"))));
		EXPECT_NE(TestSettingsLayers::GetInputLayer(), nullptr);
		// Read through the layered settings, so this shows that the profile is in force for
		// ordinary lookups and not only for the bindings.
		EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Cross"), "Pointer-0/Button0");
		// Pad bindings from the profile, hotkeys from the layered settings; the layer is back.
		EXPECT_TRUE(IsBound("Pointer-0/Button0"));
		EXPECT_TRUE(IsBound("Pointer-0/Button1"));
		EXPECT_NE(TestSettingsLayers::GetInputLayer(), nullptr);

		// With the profile's own hotkeys.
		WriteFile(ProfileFile("Arcade.ini"),
			"[Pad]\nUseProfileHotkeyBindings = true\n[Hotkeys]\nToggleFrameLimit = Pointer-0/Button2\n");
		// The game is taken away and its layers dropped before it comes back. The rewritten
		// profile is then loaded as a new layer, and ReloadGameSettings has a change to report.
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
		VMManager::LoadGameSettings();
		TestVMGameInfo::SetDiscDetails("SLUS-00006", {}, {}, {}, 6);
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_TRUE(IsBound("Pointer-0/Button2"));
		// With UseProfileHotkeyBindings the hotkeys come from the profile instead of the layered
		// settings, so the base layer's TogglePause is no longer bound.
		EXPECT_FALSE(IsBound("Pointer-0/Button1"));

		// A missing profile: no input layer, bindings from the layered settings.
		std::filesystem::remove(ProfileFile("Arcade.ini"));
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
		VMManager::LoadGameSettings();
		TestVMGameInfo::SetDiscDetails("SLUS-00006", {}, {}, {}, 6);
		// Only the messages of the coming reload should count, as the earlier steps logged lines
		// about the same profile path.
		ClearLog();
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		// A missing profile is reported with the same wording as a missing game settings file; the
		// path is what tells them apart.
		EXPECT_TRUE(LogHasLine(fmt::format("No game settings found (tried '{}')", ProfileFile("Arcade.ini"))));
		EXPECT_EQ(TestSettingsLayers::GetInputLayer(), nullptr);
		EXPECT_FALSE(IsBound("Pointer-0/Button0"));
		EXPECT_FALSE(IsBound("Pointer-0/Button2"));
		// Without a profile the bindings fall back to the layered settings, so the base layer's
		// hotkey works again while the two buttons named by profiles are free.
		EXPECT_TRUE(IsBound("Pointer-0/Button1"));
	}

	TEST_F(VMGameSettingsTest, ProfileNameCannotLeaveTheProfilesFolder)
	{
		// A profile file outside the profiles folder, named by a path in the game file.
		WriteFile(File("outside.ini"), "[Pad1]\nCross = Keyboard/Q\n");
		WriteFile(GameFile("SLUS-00007_00000007.ini"), "[DovOvad]\nInputProfileName = ../outside\n");
		TestVMGameInfo::SetDiscDetails("SLUS-00007", {}, {}, {}, 7);
		// Still true, because the game file itself is a new layer. Only the profile named in it is
		// not found, since its name is confined to the profiles folder and no such file exists
		// there.
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		EXPECT_EQ(TestSettingsLayers::GetInputLayer(), nullptr);
		EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Cross"), "");
	}

	// --- Folder changes ---------------------------------------------------------------------------

	TEST_F(VMGameSettingsTest, FolderChangesReactOnlyWithAVM)
	{
		// Sets the folders from the settings first, so that UpdateEmuFolders below has a known
		// state to compare the new names with.
		VMManager::Internal::LoadStartupSettings();

		Base().SetStringValue("Folders", "Textures", "tex2");
		Base().SetStringValue("Folders", "MemoryCards", "cards2");
		ClearLog();
		VMManager::Internal::UpdateEmuFolders();
		EXPECT_EQ(EmuFolders::Textures, Path::Combine(m_dir, "tex2"));
		// No cards to eject or open again (the replacements are read only for a VM's game).
		EXPECT_EQ(EjectedCardCount(), 0u);
		EXPECT_FALSE(LogHasLine("Reopening memory cards..."));

		// Replacements have to be enabled for the map to be filled. With precaching off the files
		// are only listed by name, which is why a png holding plain text is enough further down.
		Base().SetBoolValue("DovOvad/GS", "LoadTextureReplacements", true);
		Base().SetBoolValue("DovOvad/GS", "PrecacheTextureReplacements", false);
		BootVM();
		// The replacement map of the running game, started as a hardware renderer starts it; a
		// rebuild reads the game's replacements from the textures folder in force.
		const std::string serial = "SLUS-00006";
		// Only the serial is replaced; the CRC stays that of the booted disc. The serial names the
		// subfolder in which the replacements are looked for.
		TestVMGameInfo::SetDiscDetails(serial, {}, {}, {}, VMManager::GetDiscCRC());
		MTGS::RunOnGSThread([]() { GSTextureReplacements::GameChanged(); });
		struct ReplacementsShutdown
		{
			// The map belongs to the GS thread, so it is cleared there, and the wait makes sure
			// that this is done before the guard is gone.
			~ReplacementsShutdown()
			{
				MTGS::RunOnGSThread([]() { GSTextureReplacements::Shutdown(); });
				MTGS::WaitGS(false);
			}
		} replacements_shutdown;
		const auto has_replacements = [] { return OnGSThread<bool>(&GSTextureReplacements::HasReplacementTextures); };
		ASSERT_FALSE(has_replacements());
		// The patch files of the running game are read again when the patches or the cheats move:
		// each case first puts one more file of its own in the patches folder (the old and the new
		// one), so that a read of the files, and only that, changes the active command list.
		const std::string patch_file = fmt::format("{:08X}_{{}}.pnach", VMManager::GetCurrentCRC());
		// Each row names a folder and the one reaction its move should cause. Card folders are
		// recognised by their key in the loop instead of a flag, and the last row shows a folder
		// whose move causes none of them.
		const struct
		{
			const char* key;
			bool replacements_reload; // queued to the GS thread
			bool capture_ended;
			bool patch_files_read;
		} cases[] = {
			{"Textures", true, false, false},
			{"Videos", false, true, false},
			{"Cheats", false, false, true},
			{"Patches", false, false, true},
			{"MemoryCards", false, false, false},
			{"Covers", false, false, false},
		};
		// A video capture of the GS output, running until the videos folder moves.
		const auto capturing = [] { return OnGSThread<bool>(&GSCapture::IsCapturing); };
		// Each round writes its patch to an address of its own: 0x00F00000 for the first row,
		// 0x00F00010 for the second, and so on in steps of 0x10.
		uint32_t address = 0x00F00000;
		for (const auto& c : cases)
		{
			const std::string folder = fmt::format("{}-changed", c.key);
			for (const std::string& patches : {EmuFolders::Patches, Path::Combine(m_dir, folder)})
			{
				// The file name comes from patch_file, formatted once for the running CRC. Its
				// doubled braces left a single pair for the folder key, which is filled in here,
				// so each round adds a new file instead of overwriting one.
				std::filesystem::create_directories(patches);
				WriteFile(Path::Combine(patches, fmt::format(fmt::runtime(patch_file), c.key)),
					fmt::format("patch=1,EE,{:08X},word,00000000\n", address));
			}
			address += 0x10;
			// One replacement in the new textures folder, none left in the one in force: a rebuild
			// of the map changes whether it has replacements.
			std::filesystem::remove_all(Path::Combine(EmuFolders::Textures, serial));
			const std::string replacements = Path::Combine(m_dir, fmt::format("{}/{}/replacements", folder, serial));
			std::filesystem::create_directories(replacements);
			WriteFile(Path::Combine(replacements, "00000000deadbeef-00000000.png"), "not read");
			// False in the "Textures" round, where the move should make it true. In later rounds
			// it is true, but the folder in force was emptied just above, so an unwanted rebuild
			// would turn it false. Comparing before with after catches both.
			const bool had_replacements = has_replacements();
			const size_t commands = Patch::State::ActiveCommands().size();
			// A capture goes on until something ends it, so not each round starts one. "Textures"
			// starts the first, which "Videos" ends, and "Cheats" then needs a new one that lasts
			// through the remaining rows.
			if (!capturing())
			{
				const std::string video = File(fmt::format("capture-{}.mp4", c.key));
				// The path is captured by value because the function runs later on the GS thread,
				// when the local string may be gone.
				MTGS::RunOnGSThread([video]() { GSCapture::BeginCapture(59.94f, GSSize{64, 48}, 4.0f / 3.0f, video); });
				ASSERT_TRUE(capturing()) << c.key;
			}

			Base().SetStringValue("Folders", c.key, folder.c_str());
			// Cleared after the preparations and right before the call under test, so that ejected
			// slots and log lines can be put down to this folder change.
			AutoEject::ClearAll();
			ClearLog();
			VMManager::Internal::UpdateEmuFolders();
			// Reading the map goes through the GS thread's queue, behind a reload that was queued
			// there, so no separate wait is needed.
			EXPECT_EQ(has_replacements() != had_replacements, c.replacements_reload) << c.key;
			EXPECT_EQ(Patch::State::ActiveCommands().size() != commands, c.patch_files_read) << c.key;
			EXPECT_EQ(!capturing(), c.capture_ended) << c.key;
			// A new card folder ejects every card for a while, then opens the cards again.
			const bool cards = std::string_view(c.key) == "MemoryCards";
			// A moved card folder changes the source of each slot, so the count equals the number
			// of slots; for the other folders it stays 0.
			EXPECT_EQ(EjectedCardCount(), cards ? MemoryCardProtocol::NUM_STATES : 0u) << c.key;
			EXPECT_EQ(LogContains("OSD [AutoEjectAllSet]: "), cards) << c.key;
			EXPECT_EQ(LogHasLine("Reopening memory cards..."), cards) << c.key;
		}
	}

	// --- Core settings, hardcore restrictions, game fixes -----------------------------------------

	class VMCoreSettingsTest : public VMManagerTest
	{
	};

	// Applies the restrictions directly to configurations of its own: once with both flags off,
	// where nothing may change, then with the hardcore flag, then with the replay flag.
	TEST_F(VMCoreSettingsTest, HardcoreRestrictions)
	{
		// The values lie on the side that gets restricted, except for a turbo scalar of 0, which
		// is a special value. It has to stay 0 and must not be raised as a speed below 1, unlike
		// 0.25 and 0.5, which become 1.
		KorvuConfig config;
		config.EmulationSpeed.NominalScalar = 0.25f;
		config.EmulationSpeed.TurboScalar = 0.0f;
		config.EmulationSpeed.SlomoScalar = 0.5f;
		config.EnableCheats = true;
		config.EnableRecordingTools = true;
		config.EnablePINE = true;
		config.GS.FramerateNTSC = 70.0f;
		config.GS.FrameratePAL = 40.0f;
		config.Speedhacks.EECycleRate = -2;
		config.Speedhacks.EECycleSkip = 2;

		KorvuConfig unrestricted = config;
		VMManager::Internal::ApplyCoreSettingRestrictions(unrestricted, false, false);
		EXPECT_EQ(unrestricted.EmulationSpeed.SlomoScalar, 0.5f);
		EXPECT_TRUE(unrestricted.EnableCheats);
		EXPECT_EQ(unrestricted.Speedhacks.EECycleRate, -2);
		EXPECT_FALSE(LogContains("OSD [ChallengeDisableCheats]: "));

		VMManager::Internal::ApplyCoreSettingRestrictions(config, true, false);
		EXPECT_EQ(config.EmulationSpeed.NominalScalar, 1.0f);
		EXPECT_EQ(config.EmulationSpeed.TurboScalar, 0.0f);
		EXPECT_EQ(config.EmulationSpeed.SlomoScalar, 1.0f);
		EXPECT_FALSE(config.EnableCheats);
		EXPECT_TRUE(LogContains("OSD [ChallengeDisableCheats]: "));
		EXPECT_FALSE(config.EnableRecordingTools);
		EXPECT_FALSE(config.EnablePINE);
		// The frame rates go back to their standard values from either side: NTSC comes down from
		// 70 to 59.94, PAL goes up from 40 to 50.
		EXPECT_EQ(config.GS.FramerateNTSC, 59.94f);
		EXPECT_EQ(config.GS.FrameratePAL, 50.0f);
		EXPECT_EQ(config.Speedhacks.EECycleRate, 0);
		EXPECT_EQ(config.Speedhacks.EECycleSkip, 0);

		// Only a negative cycle rate is reset to 0. A positive one is kept, which the
		// configuration above with its -2 could not show.
		KorvuConfig faster;
		faster.Speedhacks.EECycleRate = 2;
		VMManager::Internal::ApplyCoreSettingRestrictions(faster, true, false);
		EXPECT_EQ(faster.Speedhacks.EECycleRate, 2);

		KorvuConfig replay;
		replay.Speedhacks.vuThread = true;
		// The third flag works independently of the second: a replay loses the VU thread even with
		// the hardcore restrictions off.
		VMManager::Internal::ApplyCoreSettingRestrictions(replay, false, true);
		EXPECT_FALSE(replay.Speedhacks.vuThread);
	}

	TEST_F(VMCoreSettingsTest, BIOSWithoutAGameGetsInstantDMAAndNoManualFixes)
	{
		// With no VM the setting is taken as it is. The same setting being dropped after the boot
		// is therefore due to the BIOS running without a game.
		Base().SetBoolValue("DovOvad/GS", "UserHacks", true);
		VMManager::ApplySettings();
		EXPECT_TRUE(EmuConfig.GS.UserHacks);
		BootVM();
		// A disc whose game has a fix in the database: until its ELF runs, the fix is not applied.
		struct ResourcesFolder
		{
			std::string saved = EmuFolders::Resources;
			~ResourcesFolder()
			{
				// The folder has to be restored before the database is read again, otherwise the
				// one-entry database of this test would be loaded once more and stay for later
				// tests.
				EmuFolders::Resources = saved;
				GameDatabase::Unload();
				GameDatabase::EnsureLoaded();
			}
		} resources_folder;
		EmuFolders::Resources = File("resources");
		std::filesystem::create_directories(EmuFolders::Resources);
		WriteFile(EmuFolders::Resources + "/GameIndex.yaml", "SLES-12345:\n  gameFixes:\n    - XGKickHack\n");
		// The old database has to be dropped first; EnsureLoaded alone would keep what is already
		// loaded and never read the new file.
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
		TestVMGameInfo::SetDiscDetails("SLES-12345", {}, {}, {}, 0x12345);
		ClearLog();
		VMManager::ApplySettings();
		EXPECT_TRUE(EmuConfig.Gamefixes.InstantDMAHack);
		EXPECT_FALSE(EmuConfig.GS.UserHacks);
		EXPECT_FALSE(EmuConfig.Gamefixes.XgKickHack);
		EXPECT_FALSE(LogContains("GameDB: "));
	}

	// A single speed hack change runs through the whole chain: the settings are read again, the
	// warning is logged, the CPU configuration is updated and the EE recompiler's translations are
	// dropped.
	TEST_F(VMCoreSettingsTest, ApplyCoreSettingsReloadsAndReacts)
	{
		BootVM();
		Base().SetBoolValue("DovOvad/Speedhacks", "fastCDVD", true);
		ClearLog();

		VMManager::ApplyCoreSettings();

		EXPECT_TRUE(LogHasLine("Applying core settings..."));
		EXPECT_TRUE(EmuConfig.Speedhacks.fastCDVD);
		EXPECT_TRUE(LogHasLine("[Unsafe Settings] Fast CDVD is enabled, this may break games."));
		EXPECT_TRUE(LogHasLine("Updating CPU configuration..."));
		// The EE recompiler dropped its translations.
		EXPECT_TRUE(LogHasLine("EE/iR5900 Recompiler Reset"));
	}

	// --- Unsafe-settings warnings -----------------------------------------------------------------

	class VMWarningsTest : public VMManagerTest
	{
	};

	// One row of the warning tables. The change is made to a default configuration, and the text
	// built from it must consist of this one line and nothing more.
	struct WarningCase
	{
		std::function<void(KorvuConfig&)> change;
		char32_t icon;
		const char* message;
		// True if the line is left out with the software renderer, so that the expected text is
		// then empty. The performance table does not use it.
		bool hardware_only;
	};

	// Runs each row twice, with the default renderer and with the software renderer. Some messages
	// stand in more than one row, because either of two settings is enough to cause them, for
	// example the cycle rate and the cycle skip.
	TEST_F(VMWarningsTest, EachUnsafeSettingAddsItsLine)
	{
		const WarningCase cases[] = {
			{[](KorvuConfig& c) { c.Speedhacks.fastCDVD = true; }, 0xF51F, "Fast CDVD is enabled, this may break games.", false},
			{[](KorvuConfig& c) { c.Speedhacks.EECycleRate = -1; }, 0xF62A,
				"Cycle rate/skip is not at default, this may crash or make games run too slow.", false},
			{[](KorvuConfig& c) { c.Speedhacks.EECycleSkip = 1; }, 0xF62A,
				"Cycle rate/skip is not at default, this may crash or make games run too slow.", false},
			{[](KorvuConfig& c) { c.GS.upscale_multiplier = 0.5f; }, 0xF26C,
				"Upscale multiplier is below native, this will break rendering.", true},
			{[](KorvuConfig& c) { c.GS.TriFilter = 0; }, 0xF815,
				"Trilinear filtering is not set to automatic. This may break rendering in some games.", true},
			{[](KorvuConfig& c) { c.GS.accurate_blending_unit = 0; }, 0xF1FC,
				"Blending Accuracy is below Basic, this may break effects in some games.", true},
			{[](KorvuConfig& c) { c.GS.HWDownloadMode = 2; }, 0xF019,
				"Hardware Download Mode is not set to Accurate, this may break rendering in some games.", true},
			{[](KorvuConfig& c) { c.GS.paltex = true; }, 0xF06A, "GPU Palette Conversion is enabled, this may reduce performance.", true},
			{[](KorvuConfig& c) { c.GS.texture_preloading = 1; }, 0xF06A, "Texture Preloading is not Full, this may reduce performance.", true},
			{[](KorvuConfig& c) { c.GS.UserHacks_EstimateTextureRegion = true; }, 0xF06A,
				"Estimate texture region is enabled, this may reduce performance.", true},
			{[](KorvuConfig& c) { c.GS.UserHacks_DrawBuffering = true; }, 0xF06A,
				"Draw Buffering is enabled, this may result in graphical errors.", true},
			{[](KorvuConfig& c) { c.GS.DumpReplaceableTextures = true; }, 0xF06A,
				"Texture dumping is enabled, this will continually dump textures to disk.", true},
			{[](KorvuConfig& c) { c.GS.hw_mipmap = false; }, 0xF302,
				"Mipmapping is disabled. This may break rendering in some games.", true},
			{[](KorvuConfig& c) { c.GS.HWAccurateAlphaTest = true; }, 0xF302,
				"Accurate Alpha Test is enabled, this may reduce performance.", true},
			{[](KorvuConfig& c) { c.GS.HWAA1 = true; }, 0xF06A, "AA1 is enabled, this may severely degrade performance.", true},
			{[](KorvuConfig& c) { c.GS.DepthFeedbackMode = 0; }, 0xF302,
				"Overriding default depth feedback mode, this may break rendering in some games.", true},
			{[](KorvuConfig& c) { c.GS.UseDebugDevice = true; }, 0xF188,
				"Debug device is enabled. This will massively reduce performance.", true},
			{[](KorvuConfig& c) { c.GS.dithering_ps2 = 3; }, 0xF26C,
				"Dithering is set to Force 32 bit. This will break rendering in some games.", true},
			{[](KorvuConfig& c) { c.GS.dithering_ps2 = 0; }, 0xF26C,
				"Dithering is disabled. This will cause color banding in some games.", true},
			{[](KorvuConfig& c) { c.GS.IntegerScaling = true; }, 0xF26C, "Integer scaling is enabled. This may shrink the image.", true},
			{[](KorvuConfig& c) { c.GS.filter = 1; }, 0xF0B0,
				"Texture filtering is not set to Bilinear (PS2). This will break rendering in some games.", false},
			{[](KorvuConfig& c) { c.Cpu.FPUFPCR.SetRoundMode(FPRoundMode::Nearest); }, 0x235E,
				"EE FPU Round Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.fpuFullMode = true; }, 0x235E,
				"EE FPU Clamp Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.fpuOverflow = false; }, 0x235E,
				"EE FPU Clamp Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.VU0FPCR.SetRoundMode(FPRoundMode::PositiveInfinity); }, 0x235E,
				"VU0 Round Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.VU1FPCR.SetRoundMode(FPRoundMode::NegativeInfinity); }, 0x235E,
				"VU1 Round Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.vu1SignOverflow = true; }, 0x235E,
				"VU Clamp Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.vu0Overflow = false; }, 0x235E,
				"VU Clamp Mode is not set to default, this may break some games.", false},
			{[](KorvuConfig& c) { c.Cpu.ExtraMemory = true; }, 0x235E,
				"Extended RAM is enabled. Compatibility with some games may be affected.", false},
			{[](KorvuConfig& c) { c.EnableGameFixes = false; }, 0xF11B,
				"Game Fixes are not enabled. Compatibility with some games may be affected.", false},
			{[](KorvuConfig& c) { c.EnablePatches = false; }, 0xF11B,
				"Compatibility Patches are not enabled. Compatibility with some games may be affected.", false},
			{[](KorvuConfig& c) { c.GS.FramerateNTSC = 60.0f; }, 0xF26C,
				"Frame rate for NTSC is not default. This may break some games.", false},
			{[](KorvuConfig& c) { c.GS.FrameratePAL = 50.01f; }, 0xF26C,
				"Frame rate for PAL is not default. This may break some games.", false},
		};

		bool warned = true; // keeps the graphics-API line out of this table
		// Defaults give no text at all. The exact comparisons below rest on this, as each of them
		// expects a single line for a single change.
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(KorvuConfig(), &warned), "");

		for (const WarningCase& c : cases)
		{
			SCOPED_TRACE(c.message);
			KorvuConfig hw;
			c.change(hw);
			EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(hw, &warned), Line(c.icon, c.message));

			KorvuConfig sw;
			// The renderer is set before the row's change. None of the rows touches the renderer,
			// so the software one stays in force.
			sw.GS.Renderer = GSRendererType::SW;
			c.change(sw);
			EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(sw, &warned),
				c.hardware_only ? std::string() : Line(c.icon, c.message));
		}

		// Underflow flags are not looked at; the underflow of the clamp words neither.
		KorvuConfig underflow;
		underflow.Cpu.Recompiler.vu0Underflow = true;
		underflow.Cpu.Recompiler.vu1Underflow = true;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(underflow, &warned), "");

		// Lines come in table order.
		KorvuConfig several;
		// Set in the opposite order to the one expected: the patches first, Fast CDVD second. The
		// output therefore follows the table and not the order of the changes, which the function
		// could not see anyway.
		several.EnablePatches = false;
		several.Speedhacks.fastCDVD = true;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(several, &warned),
			Line(0xF51F, "Fast CDVD is enabled, this may break games.") +
				Line(0xF11B, "Compatibility Patches are not enabled. Compatibility with some games may be affected."));
	}

	// The folder named is the one the dumps will go to, chosen by the renderer. The default
	// renderer setting counts as hardware, so only an explicit software renderer gives the other
	// folder.
	TEST_F(VMWarningsTest, DrawDumpNamesTheRendererFolder)
	{
		bool warned = true;
		KorvuConfig config;
		config.GS.DumpGSData = true;
		config.GS.HWDumpDirectory = "/dumps/hw";
		config.GS.SWDumpDirectory = "/dumps/sw";
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), Line(0xF5FD, "Dumping draw data to /dumps/hw."));
		config.GS.Renderer = GSRendererType::SW;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), Line(0xF5FD, "Dumping draw data to /dumps/sw."));
	}

	TEST_F(VMWarningsTest, GraphicsAPIWarningOnlyOnce)
	{
		const std::string line = Line(0xF06A, "Graphics API is not set to Automatic. This may cause performance problems and graphical issues.");
		// The caller owns this flag, and the function both reads and sets it. Only when the line
		// is really written does it turn true, so the automatic and the software renderer leave
		// the one warning still to come.
		bool warned = false;
		KorvuConfig config;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), "");
		EXPECT_FALSE(warned);

		config.GS.Renderer = GSRendererType::SW;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), "");
		EXPECT_FALSE(warned);

		config.GS.Renderer = GSRendererType::VK;
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), line);
		EXPECT_TRUE(warned);
		// Same configuration, but the flag is now set, so the line is not repeated on later
		// applications.
		EXPECT_EQ(VMManager::Internal::BuildUnsafeSettingsText(config, &warned), "");
	}

	TEST_F(VMWarningsTest, EachPerformanceSettingAddsItsLine)
	{
		const WarningCase cases[] = {
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableEE = false; }, 0xF06A,
				"EE Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableVU0 = false; }, 0xF06A,
				"VU0 Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableVU1 = false; }, 0xF06A,
				"VU1 Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableIOP = false; }, 0xF06A,
				"IOP Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableEECache = true; }, 0xF06A,
				"EE Cache is enabled, this will significantly reduce performance.", false},
			{[](KorvuConfig& c) { c.Speedhacks.WaitLoop = false; }, 0xF06A,
				"EE Wait Loop Detection is not enabled, this may reduce performance.", false},
			{[](KorvuConfig& c) { c.Speedhacks.IntcStat = false; }, 0xF06A,
				"INTC Spin Detection is not enabled, this may reduce performance.", false},
			{[](KorvuConfig& c) { c.Cpu.Recompiler.EnableFastmem = false; }, 0xF06A,
				"Fastmem is not enabled, this will reduce performance.", false},
			{[](KorvuConfig& c) { c.Speedhacks.vu1Instant = false; }, 0xF06A,
				"Instant VU1 is disabled, this may reduce performance.", false},
			{[](KorvuConfig& c) { c.Speedhacks.vuFlagHack = false; }, 0xF06A,
				"mVU Flag Hack is not enabled, this may reduce performance.", false},
		};

		// This builder has no flag for a one-time line, so its result depends on the configuration
		// alone.
		EXPECT_EQ(VMManager::Internal::BuildPerformanceSettingsText(KorvuConfig()), "");
		for (const WarningCase& c : cases)
		{
			KorvuConfig config;
			c.change(config);
			EXPECT_EQ(VMManager::Internal::BuildPerformanceSettingsText(config), Line(c.icon, c.message)) << c.message;
		}
	}

	TEST_F(VMWarningsTest, LogCopyTagsEveryIcon)
	{
		// Tagging goes by the first byte of an icon. 0xF51F and 0xF06A are encoded as EF 94 9F and
		// EF 81 AA, and their three bytes are replaced by the tag, the space after them staying.
		// 0x235E begins with E2, so the line "two" passes through unchanged, icon included.
		const std::string text = Line(0xF51F, "one") + Line(0x235E, "two") + Line(0xF06A, "three");
		EXPECT_EQ(VMManager::Internal::TagWarningTextForLog(text),
			"[Unsafe Settings] one\n" + Icon(0x235E) + " two\n[Unsafe Settings] three\n");
		EXPECT_EQ(VMManager::Internal::TagWarningTextForLog(""), "");
		// A lead byte cut off at the end of the text does not read past it.
		EXPECT_EQ(VMManager::Internal::TagWarningTextForLog("x\xEF"), "x[Unsafe Settings]");
		// Two of the three bytes are there. Both are replaced along with the missing one, and no
		// stray byte is left after the tag.
		EXPECT_EQ(VMManager::Internal::TagWarningTextForLog("x\xEF\x80"), "x[Unsafe Settings]");
	}

	// The same unsafe settings are applied twice, without and then with a VM, so the difference in
	// the log comes from the VM alone.
	TEST_F(VMWarningsTest, WarningsAppearOnlyWhileAVMExists)
	{
		Base().SetBoolValue("DovOvad/Speedhacks", "fastCDVD", true);
		Base().SetBoolValue("DovOvad/Speedhacks", "WaitLoop", false);
		Base().SetBoolValue("DovOvad", "EnablePatches", false);

		VMManager::ApplySettings();
		EXPECT_FALSE(LogContains("[Unsafe Settings]"));
		EXPECT_FALSE(LogContains("OSD [unsafe_settings_warning]: "));

		ClearLog();
		BootVM();
		VMManager::ApplySettings();
		EXPECT_TRUE(LogHasLine("[Unsafe Settings] Fast CDVD is enabled, this may break games."));
		EXPECT_TRUE(LogHasLine(
			"[Unsafe Settings] Compatibility Patches are not enabled. Compatibility with some games may be affected."));
		// This line belongs to the performance list but gets the same tag in the log. On screen
		// the two lists stay apart, each under a key of its own.
		EXPECT_TRUE(LogHasLine("[Unsafe Settings] EE Wait Loop Detection is not enabled, this may reduce performance."));
		EXPECT_TRUE(LogContains("OSD [unsafe_settings_warning]: "));
		EXPECT_TRUE(LogContains("OSD [performance_settings_warning]: "));
	}

	TEST_F(VMWarningsTest, DefaultsRemoveBothMessagesAndLogNothing)
	{
		BootVM();
		// Messages left from an earlier application of unsafe settings.
		TestOSD::Clear();
		// The keys have to be those that the settings code uses, since an application removes its
		// old messages by key. The texts are free and serve only to find the messages again.
		VMManager::Internal::AddKeyedOSDMessage("unsafe_settings_warning", "unsafe", 10.0f);
		VMManager::Internal::AddKeyedOSDMessage("performance_settings_warning", "slow", 10.0f);
		// Makes sure the messages were on screen to begin with; otherwise their absence below
		// would prove nothing.
		ASSERT_TRUE(TestOSD::IsShown("unsafe"));
		ClearLog();
		VMManager::ApplySettings();
		EXPECT_FALSE(LogContains("[Unsafe Settings]"));
		EXPECT_FALSE(TestOSD::IsShown("unsafe"));
		EXPECT_FALSE(TestOSD::IsShown("slow"));
	}

	// Switching the warnings off means that the messages are neither added nor removed. This
	// differs from the test above, where the absence of unsafe settings takes old messages down.
	TEST_F(VMWarningsTest, SwitchedOffLeavesMessagesAlone)
	{
		Base().SetBoolValue("DovOvad", "WarnAboutUnsafeSettings", false);
		Base().SetBoolValue("DovOvad/Speedhacks", "fastCDVD", true);
		BootVM();
		TestOSD::Clear();
		VMManager::Internal::AddKeyedOSDMessage("unsafe_settings_warning", "unsafe", 10.0f);
		VMManager::Internal::AddKeyedOSDMessage("performance_settings_warning", "slow", 10.0f);
		// Comes after the two messages were added, so that lines logged for them under the same
		// keys do not count against the check below.
		ClearLog();
		VMManager::ApplySettings();
		EXPECT_FALSE(LogContains("[Unsafe Settings]"));
		// The common end of both keys, so a single search covers the unsafe settings message and
		// the performance one.
		EXPECT_FALSE(LogContains("settings_warning]: "));
		EXPECT_TRUE(TestOSD::IsShown("unsafe"));
		EXPECT_TRUE(TestOSD::IsShown("slow"));
	}
} // namespace
