// The places where the VM manager hands work to the components it drives. Each function below is
// the one call site of its reaction and calls the component.
#include "core/VM/VMManagerInternal.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/CDVD/PS1CdRom.h"
#include "core/DEV9/DEV9.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/Debugger/PINEServer.h"
#include "core/Debugger/R3000DebugInterface.h"
#include "core/Debugger/R5900DebugInterface.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/interpreter/DataCache.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/EEHooks.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/HW/GSHwHack.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/VIF/VifState.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/PerformanceMetrics.h"
#include "core/VM/SaveState.h"
#include "core/VM/VMHotkeys.h"
#include "core/GIF/GifUnit.h"
#include "core/HwRegisters.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "core/InputSources/SDLInputSource.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopHostPath.h"
#include "core/EE/memory/Devices.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbGunCon2.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "common/CPUInfo.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "core/SPU2/Spu2.h"
#include "core/StateWrapper.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"
#include "core/VU/VUThread.h"
#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"
#include "core/x86/iR3000A.h"
#include "core/x86/iR5900.h"
#include "core/x86/microVU.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <array>
#include <mutex>
#include <utility>

// --- GS core ------------------------------------------------------------------------------------

void VMManager::CallSites::WaitForGSThread(bool copy_registers_back)
{
	// Only the register copy-back is left to the caller. The other two arguments stay false, so
	// each wait made through this call site behaves alike in those respects.
	MTGS::WaitGS(copy_registers_back, false, false);
}

// While the GS is closed the request is dropped, not kept: nothing here applies the settings later
// on its behalf.
void VMManager::CallSites::ReapplyGSSettings()
{
	if (MTGS::IsOpen())
		MTGS::ApplySettings();
}

void VMManager::CallSites::SendVSyncModeToGS()
{
	// The same guard as in ReapplyGSSettings: the mode goes only to an open GS, and a change made
	// while it is closed is not queued here.
	if (MTGS::IsOpen())
		MTGS::SetVSyncMode();
}

bool VMManager::CallSites::IsGSOpen()
{
	return MTGS::IsOpen();
}

void VMManager::CallSites::QueueTextureReplacementReload()
{
	// The textures folder changed: the replacement map is built again on the GS thread.
	MTGS::RunOnGSThread([]() {
		// The test runs when the GS thread reaches this function, not when it was queued. A VM
		// that began to stop in between is no longer Running, Paused or Resetting, so the map is
		// then left alone.
		if (VMManager::HasValidVM())
			GSTextureReplacements::ReloadReplacementMap();
	});
}

void VMManager::CallSites::QueueEndVideoCapture()
{
	// The videos folder changed: a running capture ends on the GS thread (GSEndCapture does nothing
	// while no renderer exists).
	MTGS::RunOnGSThread([]() { GSEndCapture(); });
}

// --- Vector units ------------------------------------------------------------------------------

void VMManager::CallSites::WaitForVU1Thread()
{
	mtvuThread.WaitUntilIdle();
}

// --- EE core and CPU providers -------------------------------------------------------------------

void VMManager::CallSites::UpdateGuestVSyncRate()
{
	// Recomputes the target speed itself.
	UpdateVSyncRate(true);
}

void VMManager::CallSites::ReassignSpeedHackHandlers()
{
	EEMemory::ReassignHandlers();
}

void VMManager::CallSites::ResetFastmem()
{
	vtlb_ResetFastmem();
}

// --- Patches and game database -----------------------------------------------------------------

void VMManager::CallSites::ApplyPatchSettingOverrides()
{
	Patch::ApplySettingOverrides();
}

void VMManager::CallSites::RefreshActivePatches(bool apply_new_patches)
{
	// Only the last argument is the caller's choice. The first three are fixed at true, false,
	// true, so a refresh from here differs from another only in whether newly enabled patches are
	// applied.
	Patch::RefreshActivePatches(true, false, true, apply_new_patches);
}

bool VMManager::CallSites::RereadPatchAffectingSettings()
{
	// The result must not be dropped. VMManager::ReloadPatches makes the same call directly and
	// runs ApplyCoreSettings when it gets true, because the core settings then have to be built
	// again.
	return Patch::RereadPatchAffectingSettings();
}

void VMManager::CallSites::LoadGamePatches(const std::string& serial, uint32_t crc, bool reload_files,
	bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	// The last four arguments are all bool, so a swapped pair would still compile. They have to
	// stay in the order files, enabled list, verbose, verbose if changed.
	Patch::LoadGamePatches(serial, crc, reload_files, reload_enabled_list, verbose, verbose_if_changed);
}

// Writes the database's fixes for one game straight into the global EmuConfig. It has to run after
// the settings were loaded into EmuConfig, since a load that came later would overwrite the fixes.
bool VMManager::CallSites::ApplyGameDatabaseFixes(const std::string& serial)
{
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial);
	// A serial without an entry leaves EmuConfig untouched.
	if (!entry)
		return false;
	// The second argument passes on the user's EnableGameFixes switch, so the entry itself decides
	// what to do when it is off. The call is made in both cases.
	entry->ApplyEmulationFixes(EmuConfig, EmuConfig.EnableGameFixes);
	// This step gets only the GS part of the configuration and is not told about EnableGameFixes.
	entry->ApplyHardwareRendererFixes(EmuConfig.GS);
	// True says that an entry was found, not that one of its fixes changed a value.
	return true;
}

// An empty result has two causes: the serial has no entry, or its entry lists no filters.
// UpdateDiscDetails treats both alike in its own lookup and falls back to the serial as the
// filter.
std::string VMManager::CallSites::GetMemoryCardFilter(const std::string& serial)
{
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial);
	return entry ? entry->MemcardFiltersAsString() : std::string();
}

// --- Sound, DEV9, memory cards, pads, input, USB ------------------------------------------------

void VMManager::CallSites::CheckSPU2ForConfigChanges(const KorvuConfig& old_config)
{
	// Only the old values are passed. The new ones are read from EmuConfig, so EmuConfig must
	// already hold the new settings when this runs.
	SPU2::CheckForConfigChanges(old_config);
}

void VMManager::CallSites::ApplyDEV9Settings(const KorvuConfig& old_config)
{
	DEV9CheckChanges(old_config);
}

void VMManager::CallSites::StartMemoryCardAutoEject(uint32_t port, uint32_t slot)
{
	// Starts the eject for one card; TickMemoryCards moves its countdown on. An eject still
	// pending when the guest's ELF reaches its entry point is cleared by OnELFEntryPointReached.
	AutoEject::Set(port, slot);
}

void VMManager::CallSites::StartMemoryCardAutoEjectAll()
{
	AutoEject::SetAll();
}

void VMManager::CallSites::ReopenMemoryCards(const std::string& filter)
{
	// The filter is a game's serial or, when the database names some, its list of filters joined
	// into one string.
	FileMcd_Reopen(filter);
}

void VMManager::CallSites::RebuildInputBindings(SettingsInterface& si, SettingsInterface& binding_si,
	SettingsInterface& hotkey_si, bool profile_in_use, bool hotkeys_from_profile)
{
	// LoadInputBindings has picked the stores and holds the settings lock at this point; nothing
	// is chosen here. The three references may name the same store, so a callee cannot count on
	// them being distinct.
	InputManager::ReloadBindings(si, binding_si, hotkey_si, profile_in_use, hotkeys_from_profile);
}

void VMManager::CallSites::SetDefaultControllerSettings(SettingsInterface& si)
{
	Pad::SetDefaultControllerConfig(si);
	// Works on the same store after the pad defaults are written, so this step has the last word
	// on the player LED settings.
	SDLInputSource::ClearPlayerLEDSettings(si);
}

void VMManager::CallSites::SetDefaultUSBSettings(SettingsInterface& si)
{
	USB::SetDefaultConfiguration(&si);
}

void VMManager::CallSites::SetDefaultHotkeySettings(SettingsInterface& si)
{
	// Kept apart from the controller defaults because SetDefaultSettings takes separate flags for
	// controllers and hotkeys. Resetting one group must not touch the other.
	Pad::SetDefaultHotkeyConfig(si);
}

void VMManager::CallSites::CheckUSBForConfigChanges(const KorvuConfig& old_config)
{
	USB::CheckForConfigChanges(old_config);
}

// Both counters move one step per call, so the caller's rate sets how long an eject or a busy
// state lasts. Calling this twice per tick would halve both times.
void VMManager::CallSites::TickMemoryCards()
{
	AutoEject::CountDownTicks();
	MemcardBusy::Decrement();
}

// --- Achievements, full-screen UI, presence, on-screen messages ---------------------------------

bool VMManager::CallSites::IsHardcoreModeActive()
{
	return Achievements::IsHardcoreModeActive();
}

void VMManager::CallSites::UpdateAchievementsSettings(const KorvuConfig& old_config)
{
	// The achievements code gets only its own part of the old configuration, unlike the sound,
	// DEV9 and USB checks, which get all of it.
	Achievements::UpdateSettings(old_config.Achievements);
}

void VMManager::CallSites::SwitchToRAIntegration()
{
	Achievements::SwitchToRAIntegration();
}

void VMManager::CallSites::CheckFullscreenUIForConfigChanges(const KorvuConfig& old_config)
{
	FullscreenUI::CheckForConfigChanges(old_config);
}

void VMManager::CallSites::InitializeDiscordPresence()
{
	Internal::StartDiscordPresence();
}

void VMManager::CallSites::ShutdownDiscordPresence()
{
	Internal::StopDiscordPresence();
}

void VMManager::CallSites::AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon)
{
	// ImGui layer: Host::AddIconOSDMessage(key, icon, message, duration), or
	// Host::AddKeyedOSDMessage without an icon.
	if (icon != 0)
	{
		// The icon arrives as one code point and the overlay wants text. For example, 0xF51F
		// becomes the three UTF-8 bytes EF 94 9F. The encoder appends, so the string has to start
		// empty.
		std::string icon_text;
		StringUtil::EncodeAndAppendUTF8(icon_text, icon);
		ImGuiManager::AddIconOSDMessage(std::move(key), icon_text, std::move(message), duration);
	}
	else
	{
		// An icon value of 0 means that there is none. Key and message are moved on, so they must
		// not be read after this call.
		ImGuiManager::AddKeyedOSDMessage(std::move(key), std::move(message), duration);
	}
}

void VMManager::CallSites::RemoveKeyedOSDMessage(std::string key)
{
	// ImGui layer: Host::RemoveKeyedOSDMessage(key).
	ImGuiManager::RemoveKeyedOSDMessage(std::move(key));
}

// --- Dump replayer, disc, metrics ---------------------------------------------------------------

bool VMManager::CallSites::IsReplayingDump()
{
	// During a replay there is no real disc. UpdateDiscDetails asks the same question to keep a
	// dump away from play time, achievements and memory cards.
	return GSDumpReplayer::IsReplayingDump();
}

uint32_t VMManager::CallSites::GetElfCRC(const std::string& path)
{
	return cdvdGetElfCRC(path);
}

void VMManager::CallSites::ResetPerformanceMetrics()
{
	PerformanceMetrics::Reset();
}
