// The places where the VM manager hands work to the components it drives. Each function below is
// the one call site of its reaction; the comment names the component whose code goes here. Until
// that component exists the function does the least that keeps the VM manager sound and reports
// its name to the observer (which the tests use to see which reactions a change triggered).
#include "core/VMManagerInternal.h"

#include "core/Config.h"

#include <mutex>
#include <utility>

namespace
{
	std::mutex s_observer_mutex;
	std::function<void(std::string_view)> s_observer;

	void Reached(std::string_view name)
	{
		std::unique_lock lock(s_observer_mutex);
		if (s_observer)
			s_observer(name);
	}
} // namespace

void VMManager::CallSites::SetObserver(std::function<void(std::string_view)> observer)
{
	std::unique_lock lock(s_observer_mutex);
	s_observer = std::move(observer);
}

// --- GS core ------------------------------------------------------------------------------------

void VMManager::CallSites::WaitForGSThread(bool copy_registers_back)
{
	// GS core: MTGS::WaitGS(copy_registers_back, false, false).
	Reached(copy_registers_back ? "WaitForGSThread(copy)" : "WaitForGSThread");
}

void VMManager::CallSites::ReapplyGSSettings()
{
	// GS core: MTGS::ApplySettings().
	Reached("ReapplyGSSettings");
}

void VMManager::CallSites::SendVSyncModeToGS()
{
	// GS core: MTGS::SetVSyncMode().
	Reached("SendVSyncModeToGS");
}

bool VMManager::CallSites::IsGSOpen()
{
	// GS core: MTGS::IsOpen(). No GS thread exists yet.
	return false;
}

std::optional<float> VMManager::CallSites::GetHostRefreshRate()
{
	// GS core: the host refresh rate reported by the GS device. Unknown until a device exists.
	Reached("GetHostRefreshRate");
	return std::nullopt;
}

void VMManager::CallSites::QueueTextureReplacementReload()
{
	// GS core and texture replacements: MTGS::RunOnGSThread with a task that, when the VM is still
	// valid, reloads the replacement-texture map.
	Reached("QueueTextureReplacementReload");
}

void VMManager::CallSites::QueueEndVideoCapture()
{
	// GS core: MTGS::RunOnGSThread with a task that ends a running video capture when a
	// renderer exists.
	Reached("QueueEndVideoCapture");
}

// --- Vector units ------------------------------------------------------------------------------

void VMManager::CallSites::WaitForVU1Thread()
{
	// Vector units: wait until the VU1 thread is idle.
	Reached("WaitForVU1Thread");
}

// --- EE core and CPU providers -------------------------------------------------------------------

void VMManager::CallSites::RequestEEExitExecution()
{
	// EE core: the current EE provider's exit-execution operation.
	Reached("RequestEEExitExecution");
}

double VMManager::CallSites::GetGuestVerticalFrequency()
{
	// EE counters: the vertical refresh rate of the current video mode. Until the counters exist
	// the configured NTSC rate stands for it.
	return static_cast<double>(EmuConfig.GS.FramerateNTSC);
}

void VMManager::CallSites::UpdateGuestVSyncRate()
{
	// EE counters: UpdateVSyncRate(), which recomputes the target speed itself.
	Reached("UpdateGuestVSyncRate");
}

void VMManager::CallSites::ReassignSpeedHackHandlers()
{
	// EE core: reassign the hardware-register handlers that depend on speed hacks.
	Reached("ReassignSpeedHackHandlers");
}

void VMManager::CallSites::ResetFastmem()
{
	// EE core: reset the fast-memory mappings and their backpatch records.
	Reached("ResetFastmem");
}

void VMManager::CallSites::SelectProviders()
{
	// EE core, IOP, vector units and the dump replayer: the replayer's providers while a dump
	// plays, otherwise recompiler or interpreter for the EE, IOP, VU0 and VU1 as
	// "DovOvad/CPU/Recompiler" says.
	Reached("SelectProviders");
}

void VMManager::CallSites::ResetProviders(bool reset_microvu0)
{
	// EE core, IOP, microVU, vector units and VIF: reset the EE provider, the IOP provider,
	// microVU0 when asked, the VU0 and VU1 providers, then the VIF0 and VIF1 unpack generators.
	Reached(reset_microvu0 ? "ResetProviders(mVU0)" : "ResetProviders");
}

// --- Patches and game database -----------------------------------------------------------------

void VMManager::CallSites::ApplyPatchSettingOverrides()
{
	// Patches: Patch::ApplySettingOverrides().
}

void VMManager::CallSites::RefreshActivePatches(bool apply_new_patches)
{
	// Patches: Patch::RefreshActivePatches(true, false, true, apply_new_patches).
	Reached("RefreshActivePatches");
}

bool VMManager::CallSites::RereadPatchAffectingSettings()
{
	// Patches: Patch::RereadPatchAffectingSettings().
	Reached("RereadPatchAffectingSettings");
	return false;
}

void VMManager::CallSites::LoadGamePatches(const std::string& serial, uint32_t crc, bool reload_files,
	bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	// Patches: Patch::LoadGamePatches(serial, crc, reload_files, reload_enabled_list, verbose,
	// verbose_if_changed).
	Reached("LoadGamePatches");
}

bool VMManager::CallSites::ApplyGameDatabaseFixes(const std::string& serial)
{
	// Game database: GameDatabase::FindGame(serial); with an entry,
	// ApplyEmulationFixes(EmuConfig, EmuConfig.EnableGameFixes) and
	// ApplyHardwareRendererFixes(EmuConfig.GS). No database is loaded yet: no entry.
	Reached("ApplyGameDatabaseFixes");
	return false;
}

std::string VMManager::CallSites::GetMemoryCardFilter(const std::string& serial)
{
	// Game database: GameDatabase::FindGame(serial) and GameEntry::MemcardFiltersAsString().
	return std::string();
}

// --- Sound, DEV9, memory cards, pads, input, USB ------------------------------------------------

void VMManager::CallSites::CheckSPU2ForConfigChanges(const KorvuConfig& old_config)
{
	// Sound: SPU2::CheckForConfigChanges(old_config).
	Reached("CheckSPU2ForConfigChanges");
}

void VMManager::CallSites::OnTargetSpeedChanged()
{
	// Sound: SPU2::OnTargetSpeedChanged().
	Reached("OnTargetSpeedChanged");
}

void VMManager::CallSites::SetAudioOutputPaused(bool paused)
{
	// Sound: SPU2::SetOutputPaused(paused).
	Reached("SetAudioOutputPaused");
}

void VMManager::CallSites::ApplyDEV9Settings(const KorvuConfig& old_config)
{
	// DEV9: DEV9CheckChanges(old_config).
	Reached("ApplyDEV9Settings");
}

void VMManager::CallSites::StartMemoryCardAutoEject(uint32_t port, uint32_t slot)
{
	// Memory cards: AutoEject::Set(port, slot).
	Reached("StartMemoryCardAutoEject");
}

void VMManager::CallSites::StartMemoryCardAutoEjectAll()
{
	// Memory cards: AutoEject::SetAll().
	Reached("StartMemoryCardAutoEjectAll");
}

void VMManager::CallSites::ReopenMemoryCards(const std::string& filter)
{
	// Memory cards: FileMcd_Reopen(filter).
	Reached("ReopenMemoryCards");
}

void VMManager::CallSites::LoadPadConfiguration(SettingsInterface& si)
{
	// Pads: Pad::LoadConfig(si).
}

void VMManager::CallSites::StopPadVibration()
{
	// Pads: stop the vibration of every pad.
	Reached("StopPadVibration");
}

void VMManager::CallSites::ReloadInputSources(SettingsInterface& si)
{
	// Input manager: InputManager::ReloadSources(si, lock).
}

void VMManager::CallSites::RebuildInputBindings(SettingsInterface& si, SettingsInterface& binding_si,
	SettingsInterface& hotkey_si, bool profile_in_use, bool hotkeys_from_profile)
{
	// Input manager: InputManager::ReloadBindings(si, binding_si, hotkey_si, profile_in_use,
	// hotkeys_from_profile).
	Reached(hotkeys_from_profile ? "RebuildInputBindings(profile, profile hotkeys)" :
			(profile_in_use ? "RebuildInputBindings(profile)" : "RebuildInputBindings"));
}

void VMManager::CallSites::SetDefaultControllerSettings(SettingsInterface& si)
{
	// Pads: Pad::SetDefaultControllerConfig(si).
	Reached("SetDefaultControllerSettings");
}

void VMManager::CallSites::SetDefaultUSBSettings(SettingsInterface& si)
{
	// USB: USB::SetDefaultConfiguration(&si).
	Reached("SetDefaultUSBSettings");
}

void VMManager::CallSites::SetDefaultHotkeySettings(SettingsInterface& si)
{
	// Pads: Pad::SetDefaultHotkeyConfig(si).
	Reached("SetDefaultHotkeySettings");
}

void VMManager::CallSites::CheckUSBForConfigChanges(const KorvuConfig& old_config)
{
	// USB: USB::CheckForConfigChanges(old_config).
	Reached("CheckUSBForConfigChanges");
}

void VMManager::CallSites::UpdatePadMacroButtons()
{
	// Pads: Pad::UpdateMacroButtons().
}

void VMManager::CallSites::ApplyPatchesOnVsync()
{
	// Patches: Patch::ApplyOnVsync().
}

void VMManager::CallSites::RunAchievementsFrame()
{
	// Achievements: Achievements::FrameUpdate().
}

void VMManager::CallSites::RunDiscordCallbacks()
{
	// Achievements and presence: the rich-presence library's Discord_RunCallbacks().
}

void VMManager::CallSites::PumpCPUThreadMessages()
{
	// Host program: Host::PumpMessagesOnCPUThread(). While a dump plays the replayer pumps the
	// queue itself at every replayed vsync.
}

void VMManager::CallSites::PollInputSources()
{
	// Input manager: InputManager::PollSources(); with "EnableRecordingTools" and an active input
	// recording, its delayed actions, control queue, frame counter, end-of-replay check and pad data.
}

// --- Achievements, full-screen UI, presence, on-screen messages ---------------------------------

bool VMManager::CallSites::IsHardcoreModeActive()
{
	// Achievements: Achievements::IsHardcoreModeActive(). No client exists yet.
	return false;
}

void VMManager::CallSites::UpdateAchievementsSettings(const KorvuConfig& old_config)
{
	// Achievements: Achievements::UpdateSettings(old_config.Achievements).
	Reached("UpdateAchievementsSettings");
}

void VMManager::CallSites::SwitchToRAIntegration()
{
	// Achievements: Achievements::SwitchToRAIntegration().
	Reached("SwitchToRAIntegration");
}

void VMManager::CallSites::OnVMPaused(bool paused)
{
	// Achievements: Achievements::OnVMPaused(paused).
}

void VMManager::CallSites::CheckFullscreenUIForConfigChanges(const KorvuConfig& old_config)
{
	// Full-screen UI: FullscreenUI::CheckForConfigChanges(old_config).
	Reached("CheckFullscreenUIForConfigChanges");
}

void VMManager::CallSites::OnVMResumed()
{
	// Full-screen UI: FullscreenUI::OnVMResumed().
}

void VMManager::CallSites::InitializeDiscordPresence()
{
	// Achievements and presence: initialise the rich-presence library with the Discord client
	// identifier, no handlers, no auto-registration, and update the presence (forced).
	Reached("InitializeDiscordPresence");
}

void VMManager::CallSites::ShutdownDiscordPresence()
{
	// Achievements and presence: clear the presence, run the callbacks once, shut the library down.
	Reached("ShutdownDiscordPresence");
}

void VMManager::CallSites::AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon)
{
	// ImGui layer: Host::AddIconOSDMessage(key, icon, message, duration), or
	// Host::AddKeyedOSDMessage without an icon.
	Reached("AddKeyedOSDMessage:" + key);
}

void VMManager::CallSites::RemoveKeyedOSDMessage(std::string key)
{
	// ImGui layer: Host::RemoveKeyedOSDMessage(key).
	Reached("RemoveKeyedOSDMessage:" + key);
}

// --- Dump replayer, disc, metrics ---------------------------------------------------------------

bool VMManager::CallSites::IsReplayingDump()
{
	// Dump replayer: GSDumpReplayer::IsReplayingDump().
	return false;
}

uint32_t VMManager::CallSites::GetElfCRC(const std::string& path)
{
	// Disc code: cdvdGetElfCRC(path).
	return 0;
}

void VMManager::CallSites::ResetPerformanceMetrics()
{
	// Performance metrics: PerformanceMetrics::Reset().
}

// --- CPU thread ---------------------------------------------------------------------------------

bool VMManager::CallSites::ReserveVMResources()
{
	// EE core, recompilers, microVU, VIF and USB: reserve the VM's host memory, reserve the EE and
	// IOP recompilers, create microVU0 and microVU1, generate the VIF interpreters' unpack
	// functions, register the USB device types. Report "Failed to allocate VM memory." through the
	// host on failure.
	return true;
}

void VMManager::CallSites::ReleaseVMResources()
{
	// USB, GS core, VIF, microVU, recompilers and EE core, in this order: unregister the USB device
	// types, stop the GS thread and wait for screenshot writers, free the VIF1 and VIF0 unpack
	// recompilers, shut microVU1 and microVU0 down, shut the IOP and EE recompilers down, release
	// the VM's host memory.
}

void VMManager::CallSites::StartCPUThreadServices()
{
	// Achievements: initialise the client when "Achievements"/"Enabled" is set.
	// Debugger: (re)start the PINE server on "PINESlot" when "EnablePINE" is set.
}

void VMManager::CallSites::StopCPUThreadServices()
{
	// Debugger, achievements and input: stop the PINE server, shut the achievements client down,
	// close the input sources.
}

void VMManager::CallSites::HostCheckForSettingsChanges(const KorvuConfig& old_config)
{
	// Host program: Host::CheckForSettingsChanges(old_config); empty in the runner.
}

void VMManager::CallSites::HostSetDefaultUISettings(SettingsInterface& si)
{
	// Host program: Host::SetDefaultUISettings(si); empty in the runner.
}
