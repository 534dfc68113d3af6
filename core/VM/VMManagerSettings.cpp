// Settings application: defaults for a fresh store, the start-up settings, rebuilding EmuConfig
// from the layered settings with a reaction to every change, per-game settings files and input
// profiles as settings layers, input bindings and folder changes.
#include "core/VM/VMManager.h"
#include "core/VM/VMComponents.h"
#include "core/VM/VMManagerInternal.h"

#include "common/CPUInfo.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/HostProcessors.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/Elf.h"
#include "core/Config.h"
#include "core/DEV9/DEV9.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/SDLInputSource.h"
#include "core/LogSink.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/USB.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <xmmintrin.h>

#include <fmt/format.h>

namespace
{
	// The loaded per-game settings file and input profile, installed as the game and input layers.
	std::unique_ptr<INISettingsInterface> s_game_settings_interface;
	// The settings layers are handed raw pointers to these two objects. A replacement must
	// therefore be installed as the layer before the old object here is destroyed, as
	// LoadGameSettings does.
	std::unique_ptr<INISettingsInterface> s_input_settings_interface;
	// Name of the profile in s_input_settings_interface; empty when no profile is loaded, also
	// when the named file was missing or failed to parse.
	std::string s_input_profile_name;

	// The text a memory-card reopen filters by: the game database's filters for the serial, else
	// the serial itself.
	std::string GetMemoryCardFilter(const std::string& serial)
	{
		// A serial the database doesn't know and an entry without filters both give an empty
		// string here, so both fall back to the serial.
		const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial);
		std::string filter = entry ? entry->MemcardFiltersAsString() : std::string();
		return filter.empty() ? serial : filter;
	}

	// The GS options of EmuConfig to the GS thread, when it is open.
	void ReapplyGSSettingsIfOpen()
	{
		if (MTGS::IsOpen())
			MTGS::ApplySettings();
	}

	// Compares one slot of the live EmuConfig with the copy taken before the settings were loaded
	// again. Only the enabled flag and the file name count; index is a flat index as made by
	// GetMemoryCardIndex.
	bool MemoryCardSlotChanged(const KorvuConfig& old_config, uint32_t index)
	{
		const KorvuConfig::MemoryCardOptions& now = EmuConfig.Mcd[index];
		const KorvuConfig::MemoryCardOptions& before = old_config.Mcd[index];
		return now.Enabled != before.Enabled || now.Filename != before.Filename;
	}

	// Ejects just the slots whose source changed, then reopens the cards once for all of them.
	// EmuConfig must already hold the new settings when this runs.
	void CheckForMemoryCardConfigChanges(const KorvuConfig& old_config)
	{
		bool changed = false;
		// Stops at the first difference: this pass only decides whether there is anything to do,
		// and the loop below finds the slots concerned.
		for (uint32_t i = 0; i < KorvuConfig::NUM_MEMORY_CARD_SLOTS && !changed; i++)
			changed = MemoryCardSlotChanged(old_config, i);
		if (!changed)
			return;

		Console::WriteLn("Updating memory card configuration");

		for (uint32_t port = 0; port < 2; port++)
		{
			for (uint32_t slot = 0; slot < 4; slot++)
			{
				// AutoEject works by port and slot while the configuration is a flat array, so
				// each pair is converted before the comparison.
				const uint32_t index = VMManager::Internal::GetMemoryCardIndex(port, slot);
				if (!MemoryCardSlotChanged(old_config, index))
					continue;

				Console::WriteLn("Ejecting memory card %u (port %u slot %u) due to source change", index, port, slot);
				AutoEject::Set(port, slot);
			}
		}

		const std::string filter = GetMemoryCardFilter(VMManager::GetDiscSerial());
		if (!GSDumpReplayer::IsReplayingDump())
			FileMcd_Reopen(filter);
	}
} // namespace

// Maps a port and slot to the flat index used by EmuConfig.Mcd. The first slot of each port comes
// first (port 0 is 0, port 1 is 1), followed by slots 1 to 3 of port 0 as 2 to 4 and those of port
// 1 as 5 to 7. For port 1, slot 2: 2 + 1 * 3 + (2 - 1) = 6.
uint32_t VMManager::Internal::GetMemoryCardIndex(uint32_t port, uint32_t slot)
{
	if (slot == 0)
		return port;
	return 2 + port * 3 + (slot - 1);
}

// --- Defaults and start-up -----------------------------------------------------------------------

void VMManager::Internal::WriteCoreCountDefaults(SettingsInterface& si, uint32_t cores)
{
	// With no usable count neither key is written, so the store keeps whatever values it had.
	if (cores == 0)
	{
		Console::Error("Invalid CPU count returned");
		return;
	}

	Console::WriteLnFmt("CPU cores count: {}", cores);
	// Two cores give the VU thread off and 2 extra threads, three cores give it on with 2, and
	// four or more give it on with 3.
	const bool vu_thread = (cores >= 3);
	Console::WriteLn(vu_thread ? "  Enabling MTVU." : "  Disabling MTVU.");
	si.SetBoolValue("DovOvad/Speedhacks", "vuThread", vu_thread);

	const int32_t extra_threads = (cores >= 4) ? 3 : 2;
	Console::WriteLnFmt("  Setting Extra Software Rendering Threads to {}.", extra_threads);
	si.SetIntValue("DovOvad/GS", "extrathreads", extra_threads);
}

// Each flag selects one group of defaults to write into si, and groups left out keep their stored
// values. The ui flag has no effect here; the settings version is looked at on every call.
void VMManager::SetDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, [[maybe_unused]] bool ui)
{
	// Holds the default floating-point control state for the length of the call, so the defaults
	// aren't computed or formatted under the modes set for the emulated CPU.
	Config::ScopedDefaultMXCSR mxcsr;

	uint32_t settings_version;
	// settings_version has no initial value; the short circuit keeps it from being read when the
	// key is absent.
	if (!si.GetUIntValue("UI", "SettingsVersion", &settings_version) || settings_version != 1)
		si.SetUIntValue("UI", "SettingsVersion", 1);

	if (folders)
		EmuFolders::SetDefaults(si);

	if (core)
	{
		{
			// A freshly constructed config holds the built-in defaults, and passing it through the
			// saving wrapper writes them to si. EmuConfig isn't involved.
			KorvuConfig defaults;
			SettingsSaveWrapper wrapper(si);
			defaults.LoadSave(wrapper);
		}

		si.SetBoolValue("DovOvad", "EnableFastBoot", true);

		// The cores the program may use: no more than the processors it may keep busy.
		const CPUInfo& cpu_info = CPUInfo::Get();
		// Runs after the wrapper, so its values stand where both write the same key. With 8 big
		// and 4 small cores but 6 usable processors, min(12, 6) = 6 is passed on, which turns the
		// VU thread on and sets 3 extra threads.
		Internal::WriteCoreCountDefaults(si, std::min(cpu_info.num_big_cores + cpu_info.num_small_cores, HostProcessors::GetUsableCount()));

		si.SetBoolValue("Logging", "EnableSystemConsole", false);
		si.SetBoolValue("Logging", "EnableFileLogging", true);
		si.SetBoolValue("Logging", "EnableTimestamps", true);
		si.SetBoolValue("Logging", "EnableEESIOInput", false);
		si.SetBoolValue("Logging", "EnableVerbose", false);
		si.SetBoolValue("Logging", "EnableEEConsole", false);
		si.SetBoolValue("Logging", "EnableIOPConsole", false);
		si.SetBoolValue("Logging", "EnableInputRecordingLogs", true);
		si.SetBoolValue("Logging", "EnableControllerLogs", false);

		// Unlike the lines above, these change the live EmuConfig at once and not the store,
		// whichever store si is.
		EmuConfig.Trace.Enabled = false;
		EmuConfig.Trace.EE = KorvuConfig::TraceFiltersEE();
		EmuConfig.Trace.IOP = KorvuConfig::TraceFiltersIOP();
	}

	if (controllers)
	{
		Pad::SetDefaultControllerConfig(si);
		SDLInputSource::ClearPlayerLEDSettings(si);
		USB::SetDefaultConfiguration(&si);
	}

	if (hotkeys)
		Pad::SetDefaultHotkeyConfig(si);
}

void VMManager::Internal::LoadStartupSettings()
{
	SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
	if (!bsi)
	{
		Console::Error("No base settings layer is installed; start-up settings not applied.");
		return;
	}

	// The paths have to be read before the folders are created, otherwise the folders made would
	// not be the configured ones.
	EmuFolders::LoadConfig(*bsi);
	EmuFolders::EnsureFoldersExist();
	LogSink::UpdateLogging(*bsi);

	bool ra_integration = false;
	// The switch needs the key to be present and true; a missing key leaves the integration off.
	if (bsi->GetBoolValue("Achievements", "UseRAIntegration", &ra_integration) && ra_integration)
		Achievements::SwitchToRAIntegration();
}

// --- Applying settings ---------------------------------------------------------------------------

void VMManager::Internal::PostOverlaySettings(bool force)
{
	// The last settings sent to the GS thread. Empty means nothing has been sent since it was last
	// seen closed, and an empty optional never equals a value, so the next call with the thread
	// open posts.
	static std::optional<ImGuiOverlays::EmuSettings> s_posted;

	// Done before the early return below, so the device types are passed on even while the GS
	// thread is closed.
	for (uint32_t port = 0; port < USB::NUM_PORTS; port++)
		USB::SetPortDeviceType(port, EmuConfig.USB[port].DeviceType);

	if (!MTGS::IsOpen())
	{
		// Without this, a GS thread opened again with unchanged settings would be taken as already
		// up to date and get nothing.
		s_posted.reset();
		return;
	}
	const ImGuiOverlays::EmuSettings settings = ImGuiOverlays::TakeEmuSettings(EmuConfig);
	if (!force && s_posted == settings)
		return;
	s_posted = settings;
	// The settings are captured by value, so the GS thread works on its own copy and never reads
	// EmuConfig, which the next ApplySettings replaces.
	MTGS::RunOnGSThread([settings]() { ImGuiOverlays::SetEmuSettings(settings); });
}

void VMManager::ApplySettings()
{
	Console::WriteLn("Applying settings...");

	// EmuConfig is about to be replaced as a whole, so the VU1 and GS threads are waited for first
	// while the machine is running.
	if (GetState() == VMState::Running)
	{
		if (Internal::IsVU1ThreadInUse())
			Host::GetVMComponents().WaitVU1ThreadIdle();
		Host::GetVMComponents().WaitGS(false, false, false);
	}

	// The order matters: copy the old config for the comparison, reset EmuConfig to defaults,
	// carry over the runtime fields that the reset would lose, and only then load and compare.
	KorvuConfig old_config(EmuConfig);
	EmuConfig = KorvuConfig();
	EmuConfig.TakeRuntimeFields(old_config);

	LoadSettings();

	CheckForConfigChanges(old_config);
}

// Compares the new EmuConfig with the old copy group by group and reacts only where they differ.
// Reactions that touch the machine need a valid VM; the GS, overlay, achievements, interface and
// presence parts can run without one.
void VMManager::CheckForConfigChanges(const KorvuConfig& old_config)
{
	const bool valid = HasValidVM();

	if (valid)
	{
		if (!EmuConfig.Cpu.Equals(old_config.Cpu) || !EmuConfig.Gamefixes.Equals(old_config.Gamefixes) ||
			!EmuConfig.Speedhacks.Equals(old_config.Speedhacks) || !EmuConfig.Profiler.Equals(old_config.Profiler))
		{
			Console::WriteLn("Updating CPU configuration...");
			// Only the control and status bits of the word reach the host register.
			_mm_setcsr(EmuConfig.Cpu.FPUFPCR.bitmask & 0xFFFFu);
			Internal::ResetCPUs();
			Host::GetVMComponents().ReassignMemoryHandlers();
			// Fastmem is reset only when its switch changed, after the CPUs have been reset and
			// the memory handlers reassigned.
			if (EmuConfig.Cpu.Recompiler.EnableFastmem != old_config.Cpu.Recompiler.EnableFastmem)
				Host::GetVMComponents().ResetFastmem();
			// Only marks the provider reset as pending; the switch itself isn't made here.
			if (EmuConfig.Cpu.CpusChanged(old_config.Cpu))
				Internal::SetCPUProviderResetPending(true);
		}

		if (!EmuConfig.EmulationSpeed.Equals(old_config.EmulationSpeed))
		{
			Console::WriteLn("Updating emulation speed configuration");
			UpdateTargetSpeed();
		}

		if (EmuConfig.EnablePatches != old_config.EnablePatches || EmuConfig.EnableCheats != old_config.EnableCheats ||
			EmuConfig.EnableWideScreenPatches != old_config.EnableWideScreenPatches ||
			EmuConfig.EnableNoInterlacingPatches != old_config.EnableNoInterlacingPatches)
		{
			// The enabled list read again; quiet unless the active patches changed.
			Patch::RefreshActivePatches(true, false, true, true);
			if (Patch::RereadPatchAffectingSettings())
				ReapplyGSSettingsIfOpen();
		}

		SPU2::CheckForConfigChanges(old_config);

		if (!EmuConfig.DEV9.Equals(old_config.DEV9))
			DEV9CheckChanges(old_config);

		CheckForMemoryCardConfigChanges(old_config);

		USB::CheckForConfigChanges(old_config);
	}

	// The GS thread can be open without a VM, so GS changes are applied in that case too.
	if ((valid || MTGS::IsOpen()) && !EmuConfig.GS.Equals(old_config.GS))
	{
		Console::WriteLn("Updating GS configuration...");
		if (EmuConfig.GS.FramerateNTSC != old_config.GS.FramerateNTSC ||
			EmuConfig.GS.FrameratePAL != old_config.GS.FrameratePAL)
		{
			::UpdateVSyncRate(true);
			UpdateTargetSpeed();
		}
		else if (EmuConfig.GS.VsyncEnable != old_config.GS.VsyncEnable ||
				 EmuConfig.GS.DisableMailboxPresentation != old_config.GS.DisableMailboxPresentation)
		{
			UpdateTargetSpeed();
			Internal::SendVSyncModeToGS();
		}
		ReapplyGSSettingsIfOpen();
	}

	Internal::PostOverlaySettings(false);

	if (EmuConfig.Achievements.ChangesNeedUpdate(old_config.Achievements))
		Achievements::UpdateSettings(old_config.Achievements);

	FullscreenUI::CheckForConfigChanges(old_config);

	// Only turning the option on during a running fast boot needs a new target speed here.
	if (EmuConfig.EnableFastBootFastForward && !old_config.EnableFastBootFastForward && Internal::IsFastBootInProgress())
		UpdateTargetSpeed();

	// The screensaver is held off only while the machine runs, so enabling the option when paused
	// or stopped passes false.
	if (EmuConfig.InhibitScreensaver != old_config.InhibitScreensaver)
		Internal::UpdateScreensaverInhibit(EmuConfig.InhibitScreensaver && GetState() == VMState::Running);

	if (EmuConfig.EnableDiscordPresence != old_config.EnableDiscordPresence)
	{
		if (EmuConfig.EnableDiscordPresence && !Internal::IsDiscordPresenceActive())
		{
			Internal::StartDiscordPresence();
			Internal::SetDiscordPresenceActive(true);
		}
		else if (!EmuConfig.EnableDiscordPresence && Internal::IsDiscordPresenceActive())
		{
			Internal::StopDiscordPresence();
			Internal::SetDiscordPresenceActive(false);
		}
	}

	// A change of the VU thread setting changes which threads there are to pin, so pinning already
	// in place is redone even when its own option stayed the same.
	if (valid && (EmuConfig.EnableThreadPinning != old_config.EnableThreadPinning ||
					 (Internal::IsThreadPinningApplied() &&
						 EmuConfig.Speedhacks.vuThread != old_config.Speedhacks.vuThread)))
	{
		SetCPUThreadAffinity();
	}
}

// --- Per-game settings and input profiles --------------------------------------------------------

std::string VMManager::GetGameSettingsPath(std::string_view game_serial, uint32_t game_crc)
{
	// Serial "SLUS-12345" with CRC 0x1A2B gives "SLUS-12345_00001A2B.ini"; an empty serial gives
	// "00001A2B.ini".
	const std::string safe_serial = Path::MakeSafeFileName(game_serial);
	const std::string name =
		safe_serial.empty() ? fmt::format("{:08X}.ini", game_crc) : fmt::format("{}_{:08X}.ini", safe_serial, game_crc);
	return Path::Combine(EmuFolders::GameSettings, name);
}

// The empty serial returned under an ELF override makes LoadGameSettings look for the file named
// by CRC alone.
std::string VMManager::GetSerialForGameSettings()
{
	// A boot ELF that overrides the disc's own is not the disc's game.
	if (!Internal::GetELFOverride().empty())
		return std::string();
	return GetDiscSerial();
}

std::string VMManager::GetInputProfilePath(std::string_view name)
{
	// The name comes from settings files; it must stay a file in the profiles folder.
	return Path::Combine(EmuFolders::InputProfiles, fmt::format("{}.ini", Path::MakeSafeFileName(name)));
}

// Picks the settings file of the current disc CRC and the input profile it names, and installs
// both as layers. Returns false only when there was no game file before and there is none now. The
// caller must apply the settings afterwards.
bool VMManager::LoadGameSettings()
{
	std::unique_ptr<INISettingsInterface> new_interface;

	// A CRC of zero means no game is identified: no file is looked for, and a game layer still
	// installed is removed below.
	const uint32_t crc = GetDiscCRC();
	if (crc != 0)
	{
		std::string path = GetGameSettingsPath(GetSerialForGameSettings(), crc);
		// A file for serial and CRC together wins over one for the CRC alone.
		if (!FileSystem::FileExists(path))
			path = GetGameSettingsPath(std::string_view(), crc);

		if (FileSystem::FileExists(path))
		{
			Console::WriteLn("Loading game settings from '%s'...", path.c_str());
			new_interface = std::make_unique<INISettingsInterface>(path);
			if (!new_interface->Load())
			{
				Console::Error("Failed to parse game settings ini '%s'", path.c_str());
				// A file that fails to parse counts as no file, so no half-read layer is
				// installed.
				new_interface.reset();
			}
		}
		else
		{
			Console::VerboseWriteLn("No game settings found (tried '%s')", path.c_str());
		}
	}

	std::string input_profile_name;
	// Read from the game's own file and not from the layered settings, so without a game file
	// there is no profile.
	if (new_interface)
		new_interface->GetStringValue("DovOvad", "InputProfileName", &input_profile_name);

	if (!new_interface && !s_game_settings_interface && input_profile_name == s_input_profile_name)
		return false;

	// Held to the end of the function, so other holders of the lock never see the new game layer
	// beside the old input profile.
	auto lock = Host::GetSettingsLock();

	// The layer is switched before the move, because the move destroys the old interface and the
	// layer would otherwise point at freed memory. The pointer stays valid, since moving the
	// unique_ptr doesn't move the object.
	Host::Internal::SetGameSettingsLayer(new_interface.get());
	s_game_settings_interface = std::move(new_interface);

	std::unique_ptr<INISettingsInterface> input_interface;
	if (!input_profile_name.empty())
	{
		const std::string path = GetInputProfilePath(input_profile_name);
		if (FileSystem::FileExists(path))
		{
			Console::WriteLn("Loading input profile from '%s'...", path.c_str());
			input_interface = std::make_unique<INISettingsInterface>(path);
			if (!input_interface->Load())
			{
				Console::Error("Failed to parse input profile ini '%s'", path.c_str());
				input_interface.reset();
				input_profile_name.clear();
			}
		}
		else
		{
			Console::VerboseWriteLn("No game settings found (tried '%s')", path.c_str());
			input_profile_name.clear();
		}
	}

	Host::Internal::SetInputSettingsLayer(input_interface.get());
	s_input_settings_interface = std::move(input_interface);
	s_input_profile_name = std::move(input_profile_name);
	return true;
}

bool VMManager::ReloadGameSettings()
{
	if (!LoadGameSettings())
		return false;

	// The enabled list read again; quiet unless the active patches changed.
	Patch::RefreshActivePatches(true, false, true, HasValidVM());
	// Rebuilds EmuConfig from the layers just installed and runs the reactions to whatever
	// changed.
	ApplySettings();
	return true;
}

std::string VMManager::Internal::GetDiscOverrideFromGameSettings(const std::string& elf_path)
{
	std::string disc_path;

	const uint32_t crc = cdvdGetElfCRC(elf_path);
	if (crc == 0)
		return disc_path;

	// A local reader only: the file is not installed as a layer. The name carries the CRC alone,
	// so a file named with a serial isn't found here.
	INISettingsInterface ini(GetGameSettingsPath(std::string_view(), crc));
	if (!ini.Load())
		return disc_path;

	ini.GetStringValue("DovOvad", "DiscPath", &disc_path);
	if (!disc_path.empty())
		Console::WriteLnFmt("Disc override for ELF at '{}' is '{}'", elf_path, disc_path);

	return disc_path;
}

// --- Input bindings ------------------------------------------------------------------------------

void VMManager::ReloadInputBindings(bool force)
{
	if (!force && !HasValidVM())
		return;

	Config::ScopedDefaultMXCSR mxcsr;
	// LoadInputBindings may take the input layer out for a moment, so the lock must be held around
	// the whole call.
	auto lock = Host::GetSettingsLock();
	Internal::LoadInputBindings(*Host::GetLayeredSettingsInterface());
}

void VMManager::RequestBindingReload(bool force)
{
	ReloadInputBindings(force);
}

// Chooses the sources for bindings and hotkeys: all from si without a profile, bindings and
// hotkeys from the profile when it asks for that, otherwise bindings from the profile and hotkeys
// from si. Call it with the settings lock held.
void VMManager::Internal::LoadInputBindings(SettingsInterface& si)
{
	INISettingsInterface* isi = s_input_settings_interface.get();
	if (!isi)
	{
		InputManager::ReloadBindings(si, si, si, false, false);
		return;
	}

	bool use_profile_hotkeys = false;
	isi->GetBoolValue("Pad", "UseProfileHotkeyBindings", &use_profile_hotkeys);
	if (use_profile_hotkeys)
	{
		InputManager::ReloadBindings(si, *isi, *isi, true, true);
		return;
	}

	// Hotkeys come from the layered settings without the profile in them.
	Host::Internal::SetInputSettingsLayer(nullptr);
	InputManager::ReloadBindings(si, *isi, si, true, false);
	// Puts the profile back; leaving it out would drop it from the layered settings for every
	// later reader.
	Host::Internal::SetInputSettingsLayer(isi);
}

// --- Folders -------------------------------------------------------------------------------------

void VMManager::Internal::ReloadFolders()
{
	UpdateEmuFolders();
}

void VMManager::Internal::UpdateEmuFolders()
{
	// Copies of the old paths, since LoadConfig overwrites them and the comparisons below decide
	// what to reload.
	const std::string old_cheats = EmuFolders::Cheats;
	const std::string old_patches = EmuFolders::Patches;
	const std::string old_memcards = EmuFolders::MemoryCards;
	const std::string old_textures = EmuFolders::Textures;
	const std::string old_videos = EmuFolders::Videos;

	{
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer())
			EmuFolders::LoadConfig(*bsi);
		EmuFolders::EnsureFoldersExist();
	}

	// Without a VM there are no patches or cards to reload, so the new paths alone are enough.
	if (!HasValidVM())
		return;

	if (EmuFolders::Cheats != old_cheats || EmuFolders::Patches != old_patches)
		Patch::LoadGamePatches(GetDiscSerial(), GetCurrentCRC(), true, false, true, true);

	if (EmuFolders::MemoryCards != old_memcards)
	{
		const std::string filter = GetMemoryCardFilter(GetDiscSerial());
		// With the folder changed, every slot's file comes from a new place, so all cards are
		// ejected and not just some.
		AutoEject::SetAll();
		if (!GSDumpReplayer::IsReplayingDump())
			FileMcd_Reopen(filter);
	}

	// The replacement map is built again on the GS thread.
	if (EmuFolders::Textures != old_textures)
	{
		// The VM is asked for again inside, because the check above was made on the calling thread
		// and the lambda runs on the GS thread.
		MTGS::RunOnGSThread([]() {
			if (VMManager::HasValidVM())
				GSTextureReplacements::ReloadReplacementMap();
		});
	}

	// A running capture ends on the GS thread (nothing while no renderer exists).
	if (EmuFolders::Videos != old_videos)
		MTGS::RunOnGSThread([]() { GSEndCapture(); });
}
