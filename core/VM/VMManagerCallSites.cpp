// The places where the VM manager hands work to the components it drives. Each function below is
// the one call site of its reaction and calls the component; most also report their name to the
// observer, which the tests use to see which reactions a change triggered.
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
#include "core/EE/interpreter/R5900.h"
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
#include <map>
#include <memory>
#include <array>
#include <mutex>
#include <utility>

namespace
{
	std::mutex s_observer_mutex;
	std::function<void(std::string_view)> s_observer;


	// The PINE server runs on "PINESlot" exactly while "EnablePINE" is set; a server on another
	// slot is restarted on the new one.
	void ReconcilePINEServerWithSettings()
	{
		if (PINEServer::IsInitialized() == EmuConfig.EnablePINE && PINEServer::GetSlot() == EmuConfig.PINESlot)
			return;
		PINEServer::Deinitialize();
		if (EmuConfig.EnablePINE)
			PINEServer::Initialize(EmuConfig.PINESlot);
	}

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
	Reached(copy_registers_back ? "WaitForGSThread(copy)" : "WaitForGSThread");
	MTGS::WaitGS(copy_registers_back, false, false);
}

void VMManager::CallSites::ReapplyGSSettings()
{
	Reached("ReapplyGSSettings");
	if (MTGS::IsOpen())
		MTGS::ApplySettings();
}

void VMManager::CallSites::SendVSyncModeToGS()
{
	Reached("SendVSyncModeToGS");
	if (MTGS::IsOpen())
		MTGS::SetVSyncMode();
}

bool VMManager::CallSites::IsGSOpen()
{
	return MTGS::IsOpen();
}

std::optional<float> VMManager::CallSites::GetHostRefreshRate()
{
	// The refresh rate of the GS device's window; unknown until a device exists.
	Reached("GetHostRefreshRate");
	return GSGetHostRefreshRate();
}

void VMManager::CallSites::QueueTextureReplacementReload()
{
	// The textures folder changed: the replacement map is built again on the GS thread.
	Reached("QueueTextureReplacementReload");
	MTGS::RunOnGSThread([]() {
		if (VMManager::HasValidVM())
			GSTextureReplacements::ReloadReplacementMap();
	});
}

void VMManager::CallSites::QueueEndVideoCapture()
{
	// The videos folder changed: a running capture ends on the GS thread (GSEndCapture does nothing
	// while no renderer exists).
	Reached("QueueEndVideoCapture");
	MTGS::RunOnGSThread([]() { GSEndCapture(); });
}

// --- Vector units ------------------------------------------------------------------------------

void VMManager::CallSites::WaitForVU1Thread()
{
	Reached("WaitForVU1Thread");
	mtvuThread.WaitUntilIdle();
}

void VMManager::CallSites::SetVU1ThreadAffinity(uint64_t processor_mask)
{
	// Nothing to pin before the VU1 thread first starts.
	mtvuThread.GetThread().SetAffinity(processor_mask);
}

void VMManager::CallSites::SetGSThreadAffinity(uint64_t processor_mask)
{
	// Nothing to pin before the GS thread first starts.
	MTGS::GetThreadHandle().SetAffinity(processor_mask);
}

// --- EE core and CPU providers -------------------------------------------------------------------

void VMManager::CallSites::RequestEEExitExecution()
{
	Reached("RequestEEExitExecution");
	// Any thread may ask (a window closed, a stop signal) while the CPU thread changes providers.
	if (R5900Cpu* cpu = std::atomic_ref(eeActiveCpu).load(std::memory_order_acquire))
		cpu->ExitExecution();
}

double VMManager::CallSites::GetGuestVerticalFrequency()
{
	return GetVerticalFrequency();
}

void VMManager::CallSites::UpdateGuestVSyncRate()
{
	// Recomputes the target speed itself.
	Reached("UpdateGuestVSyncRate");
	UpdateVSyncRate(true);
}

void VMManager::CallSites::ReassignSpeedHackHandlers()
{
	Reached("ReassignSpeedHackHandlers");
	EEMemory::ReassignHandlers();
}

void VMManager::CallSites::ResetFastmem()
{
	Reached("ResetFastmem");
	vtlb_ResetFastmem();
}

void VMManager::CallSites::SelectProviders()
{
	Reached("SelectProviders");

	if (GSDumpReplayer::IsReplayingDump())
	{
		std::atomic_ref(eeActiveCpu).store(GSDumpReplayer::GetCpuProvider(), std::memory_order_release);
		iopActiveCpu = &iopNullCpu;
		vu0Provider = &vu0Interp;
		// Live mode takes the replayer's choice for VU1.
		vu1Provider = GSDumpReplayer::IsLiveMode() ? GSDumpReplayer::GetLiveVU1Provider() : &vu1Interp;
		return;
	}

	const KorvuConfig::RecompilerOptions& recompiler = EmuConfig.Cpu.Recompiler;
	std::atomic_ref(eeActiveCpu).store(recompiler.EnableEE ? &eeRecompilerCpu : &eeInterpreterCpu, std::memory_order_release);
	iopActiveCpu = recompiler.EnableIOP ? &iopRecompiler : &iopInterpreter;
	vu0Provider = recompiler.EnableVU0 ? static_cast<BaseVUmicroCPU*>(&microVU0Provider) : &vu0Interp;
	vu1Provider = recompiler.EnableVU1 ? static_cast<BaseVUmicroCPU*>(&microVU1Provider) : &vu1Interp;
}

void VMManager::CallSites::ResetProviders(bool reset_microvu0)
{
	Reached(reset_microvu0 ? "ResetProviders(mVU0)" : "ResetProviders");

	if (eeActiveCpu)
		eeActiveCpu->Reset();
	if (iopActiveCpu)
		iopActiveCpu->Reset();
	if (reset_microvu0)
		microVU0Provider.Reset();
	if (vu0Provider)
		vu0Provider->Reset();
	if (vu1Provider)
		vu1Provider->Reset();
	vifDynarecReset(0);
	vifDynarecReset(1);
}

// --- Patches and game database -----------------------------------------------------------------

void VMManager::CallSites::ApplyPatchSettingOverrides()
{
	Patch::ApplySettingOverrides();
}

void VMManager::CallSites::RefreshActivePatches(bool apply_new_patches)
{
	Reached("RefreshActivePatches");
	Patch::RefreshActivePatches(true, false, true, apply_new_patches);
}

bool VMManager::CallSites::RereadPatchAffectingSettings()
{
	Reached("RereadPatchAffectingSettings");
	return Patch::RereadPatchAffectingSettings();
}

void VMManager::CallSites::LoadGamePatches(const std::string& serial, uint32_t crc, bool reload_files,
	bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	Reached("LoadGamePatches");
	Patch::LoadGamePatches(serial, crc, reload_files, reload_enabled_list, verbose, verbose_if_changed);
}

bool VMManager::CallSites::ApplyGameDatabaseFixes(const std::string& serial)
{
	Reached("ApplyGameDatabaseFixes");
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial);
	if (!entry)
		return false;
	entry->ApplyEmulationFixes(EmuConfig, EmuConfig.EnableGameFixes);
	entry->ApplyHardwareRendererFixes(EmuConfig.GS);
	return true;
}

std::string VMManager::CallSites::GetMemoryCardFilter(const std::string& serial)
{
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial);
	return entry ? entry->MemcardFiltersAsString() : std::string();
}

// --- Sound, DEV9, memory cards, pads, input, USB ------------------------------------------------

void VMManager::CallSites::CheckSPU2ForConfigChanges(const KorvuConfig& old_config)
{
	Reached("CheckSPU2ForConfigChanges");
	SPU2::CheckForConfigChanges(old_config);
}

void VMManager::CallSites::OnTargetSpeedChanged()
{
	Reached("OnTargetSpeedChanged");
	SPU2::OnTargetSpeedChanged();
}

void VMManager::CallSites::SetAudioOutputPaused(bool paused)
{
	Reached("SetAudioOutputPaused");
	SPU2::SetOutputPaused(paused);
}

void VMManager::CallSites::ApplyDEV9Settings(const KorvuConfig& old_config)
{
	Reached("ApplyDEV9Settings");
	DEV9CheckChanges(old_config);
}

void VMManager::CallSites::StartMemoryCardAutoEject(uint32_t port, uint32_t slot)
{
	Reached("StartMemoryCardAutoEject");
	AutoEject::Set(port, slot);
}

void VMManager::CallSites::StartMemoryCardAutoEjectAll()
{
	Reached("StartMemoryCardAutoEjectAll");
	AutoEject::SetAll();
}

void VMManager::CallSites::ReopenMemoryCards(const std::string& filter)
{
	Reached("ReopenMemoryCards");
	FileMcd_Reopen(filter);
}

void VMManager::CallSites::LoadPadConfiguration(SettingsInterface& si)
{
	Pad::LoadConfig(si);
}

void VMManager::CallSites::StopPadVibration()
{
	Reached("StopPadVibration");
	InputManager::PauseVibration();
}

void VMManager::CallSites::ReloadInputSources(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	InputSources::SetBindingReloadRequest(&VMManager::RequestBindingReload);
	InputSources::InstallFactories();
	InputManager::ReloadSources(si, settings_lock);
}

void VMManager::CallSites::RebuildInputBindings(SettingsInterface& si, SettingsInterface& binding_si,
	SettingsInterface& hotkey_si, bool profile_in_use, bool hotkeys_from_profile)
{
	InputManager::ReloadBindings(si, binding_si, hotkey_si, profile_in_use, hotkeys_from_profile);
	Reached(hotkeys_from_profile ? "RebuildInputBindings(profile, profile hotkeys)" :
			(profile_in_use ? "RebuildInputBindings(profile)" : "RebuildInputBindings"));
}

void VMManager::CallSites::SetDefaultControllerSettings(SettingsInterface& si)
{
	Pad::SetDefaultControllerConfig(si);
	SDLInputSource::ClearPlayerLEDSettings(si);
}

void VMManager::CallSites::SetDefaultUSBSettings(SettingsInterface& si)
{
	USB::SetDefaultConfiguration(&si);
}

void VMManager::CallSites::SetDefaultHotkeySettings(SettingsInterface& si)
{
	Pad::SetDefaultHotkeyConfig(si);
}

void VMManager::CallSites::CheckUSBForConfigChanges(const KorvuConfig& old_config)
{
	Reached("CheckUSBForConfigChanges");
	USB::CheckForConfigChanges(old_config);
}

void VMManager::CallSites::UpdatePadMacroButtons()
{
	Pad::UpdateMacroButtons();
}

void VMManager::CallSites::TickMemoryCards()
{
	AutoEject::CountDownTicks();
	MemcardBusy::Decrement();
}

void VMManager::CallSites::ApplyPatchesOnVsync()
{
	Patch::ApplyOnVsync();
}

void VMManager::CallSites::RunAchievementsFrame()
{
	Achievements::FrameUpdate();
}

void VMManager::CallSites::RunDiscordCallbacks()
{
	Internal::RunDiscordPresenceCallbacks();
}

void VMManager::CallSites::PumpCPUThreadMessages()
{
	Host::PumpMessagesOnCPUThread();
}

void VMManager::CallSites::PollInputSources()
{
	InputManager::PollSources();
	if (EmuConfig.EnableRecordingTools)
		InputRecording::processFrame();
}

// --- Achievements, full-screen UI, presence, on-screen messages ---------------------------------

bool VMManager::CallSites::IsHardcoreModeActive()
{
	return Achievements::IsHardcoreModeActive();
}

void VMManager::CallSites::UpdateAchievementsSettings(const KorvuConfig& old_config)
{
	Reached("UpdateAchievementsSettings");
	Achievements::UpdateSettings(old_config.Achievements);
}

void VMManager::CallSites::SwitchToRAIntegration()
{
	Achievements::SwitchToRAIntegration();
}

void VMManager::CallSites::OnVMPaused(bool paused)
{
	Achievements::OnVMPaused(paused);
}

void VMManager::CallSites::CheckFullscreenUIForConfigChanges(const KorvuConfig& old_config)
{
	Reached("CheckFullscreenUIForConfigChanges");
	FullscreenUI::CheckForConfigChanges(old_config);
}

void VMManager::CallSites::OnVMResumed()
{
	FullscreenUI::OnVMResumed();
}

void VMManager::CallSites::InitializeDiscordPresence()
{
	Reached("InitializeDiscordPresence");
	Internal::StartDiscordPresence();
}

void VMManager::CallSites::ShutdownDiscordPresence()
{
	Reached("ShutdownDiscordPresence");
	Internal::StopDiscordPresence();
}

namespace
{
	// The keyed on-screen messages posted last, by key (the ImGui layer draws them).
	std::mutex s_osd_mutex;
	std::map<std::string, std::string> s_osd_messages;
} // namespace

void VMManager::CallSites::AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon)
{
	// ImGui layer: Host::AddIconOSDMessage(key, icon, message, duration), or
	// Host::AddKeyedOSDMessage without an icon.
	if (icon != 0)
	{
		std::string icon_text;
		StringUtil::EncodeAndAppendUTF8(icon_text, icon);
		ImGuiManager::AddIconOSDMessage(key, icon_text, message, duration);
	}
	else
	{
		ImGuiManager::AddKeyedOSDMessage(key, message, duration);
	}
	std::unique_lock lock(s_osd_mutex);
	s_osd_messages[std::move(key)] = std::move(message);
}

void VMManager::CallSites::RemoveKeyedOSDMessage(std::string key)
{
	// ImGui layer: Host::RemoveKeyedOSDMessage(key).
	Reached("RemoveKeyedOSDMessage:" + key);
	ImGuiManager::RemoveKeyedOSDMessage(key);
	std::unique_lock lock(s_osd_mutex);
	s_osd_messages.erase(key);
}

std::string VMManager::CallSites::GetKeyedOSDMessage(const std::string& key)
{
	std::unique_lock lock(s_osd_mutex);
	const auto it = s_osd_messages.find(key);
	return (it != s_osd_messages.end()) ? it->second : std::string();
}

// --- Dump replayer, disc, metrics ---------------------------------------------------------------

bool VMManager::CallSites::IsReplayingDump()
{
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

// --- CPU thread ---------------------------------------------------------------------------------

bool VMManager::CallSites::ReserveVMResources()
{
	if (!SysMemory::Allocate())
	{
		Host::ReportErrorAsync("Error", Host::TranslateToStringView("VMManager", "Failed to allocate VM memory."));
		return false;
	}
	vuMemoryReserve();

	eeRecompilerCpu.Reserve();
	iopRecompiler.Reserve();
	// microVU0 and microVU1; VU1's start also opens the VU1 thread, whether or not it is in use.
	mVUInitVU0();
	mVUInitVU1();
	vifUnpackSSE_Init();
	// USB's device types are registered once per process, before the settings are loaded
	// (Internal::CPUThreadInitialize), and stay registered.
	return true;
}

void VMManager::CallSites::ReleaseVMResources()
{

	MTGS::ShutdownThread();
	GSJoinSnapshotThreads();
	vifDynarecShutdown(1);
	vifDynarecShutdown(0);
	microVU1Provider.Shutdown();
	microVU0Provider.Shutdown();
	iopRecompiler.Shutdown();
	eeRecompilerCpu.Shutdown();
	vuMemoryRelease();
	SysMemory::Release();
}

void VMManager::CallSites::StartCPUThreadServices()
{
	if (EmuConfig.Achievements.Enabled)
		Achievements::Initialize();
	ReconcilePINEServerWithSettings();
}

void VMManager::CallSites::StopCPUThreadServices()
{
	Achievements::Shutdown(false);
	PINEServer::Deinitialize();
	InputManager::CloseSources();
	R5900SymbolImporter.ShutdownWorkerThread();
}

// --- VM life cycle ------------------------------------------------------------------------------

void VMManager::CallSites::ClearHotkeyLimiterMode()
{
	VMHotkeys::ResetHotkeyState();
}

// --- What the VM hotkeys act on -------------------------------------------------------------------

void VMManager::CallSites::OpenPauseMenu()
{
	FullscreenUI::OpenPauseMenu();
}

void VMManager::CallSites::OpenAchievementsWindow()
{
	FullscreenUI::OpenAchievementsWindow();
}

void VMManager::CallSites::OpenLeaderboardsWindow()
{
	FullscreenUI::OpenLeaderboardsWindow();
}

void VMManager::CallSites::SwapMemoryCards()
{
	FileMcd_SwapSlots([]() { VMManager::ApplySettings(); });
}

void VMManager::CallSites::ToggleInputRecordingMode()
{
	InputRecording::getControls().toggleRecordMode();
}

void VMManager::CallSites::SelectPreviousSaveStateSlot(bool open_selector)
{
	SaveStateSelectorUI::SelectPreviousSlot(open_selector);
}

void VMManager::CallSites::SelectNextSaveStateSlot(bool open_selector)
{
	SaveStateSelectorUI::SelectNextSlot(open_selector);
}

void VMManager::CallSites::SaveCurrentSaveStateSlot()
{
	SaveStateSelectorUI::SaveCurrentSlot();
}

void VMManager::CallSites::LoadCurrentSaveStateSlot(bool backup)
{
	if (backup)
		SaveStateSelectorUI::LoadCurrentBackupSlot();
	else
		SaveStateSelectorUI::LoadCurrentSlot();
}

void VMManager::CallSites::SaveStateToSlot(int32_t slot)
{
	// The report comes from the worker that writes the archive.
	VMManager::SaveStateToSlot(slot, true, [slot](const std::string& message) {
		if (!FullscreenUI::ReportStateSaveError(message, slot))
			SaveState_ReportSaveErrorOSD(message, slot);
	});
}

void VMManager::CallSites::ReportStateLoadError(const std::string& message, int32_t slot, bool backup)
{
	Console::Error("Failed to load state from %sslot %d: %s", backup ? "backup " : "", slot, message.c_str());
	if (!FullscreenUI::ReportStateLoadError(message, slot, backup))
		SaveState_ReportLoadErrorOSD(message, slot, backup);
}

uint32_t VMManager::CallSites::GetOutputVolume()
{
	return SPU2::GetOutputVolume();
}

void VMManager::CallSites::SetOutputVolume(uint32_t volume)
{
	SPU2::SetOutputVolume(volume);
}

bool VMManager::CallSites::SetOutputMuted(bool muted)
{
	return SPU2::SetOutputMuted(muted);
}

bool VMManager::CallSites::IsOutputMuted()
{
	// Muted in the settings or at run time.
	return EmuConfig.SPU2.OutputMuted || SPU2::IsOutputMuted();
}

bool VMManager::CallSites::LockDiscSystem(Error* error)
{
	Reached("LockDiscSystem");
	return cdvdLockSystem(error);
}

void VMManager::CallSites::UnlockDiscSystem()
{
	Reached("UnlockDiscSystem");
	cdvdUnlockSystem();
}

void VMManager::CallSites::SetDiscSourcePath(CdvdSourceType type, std::string path)
{
	cdvdSetSourcePath(type, std::move(path));
}

std::string VMManager::CallSites::GetDiscSourcePath(CdvdSourceType type)
{
	return cdvdGetSourcePath(type);
}

void VMManager::CallSites::SwitchDiscSource(CdvdSourceType type)
{
	cdvdChangeSource(type);
}

CdvdSourceType VMManager::CallSites::GetDiscSourceType()
{
	return cdvdGetSourceType();
}

void VMManager::CallSites::ClearDiscSourcePaths()
{
	Reached("ClearDiscSourcePaths");
	cdvdClearSourcePaths();
}

bool VMManager::CallSites::OpenDiscSource(Error* error)
{
	Reached("OpenDiscSource");
	if (cdvdOpenSource(error))
		return true;
	// A source that failed to open is left closed.
	cdvdCloseSource();
	return false;
}

void VMManager::CallSites::CloseDiscSource()
{
	Reached("CloseDiscSource");
	cdvdCloseSource();
}

bool VMManager::CallSites::PrecacheDisc(Error* error, bool* cancelled)
{
	*cancelled = false;
	// The runner shows no progress: a callback that never cancels.
	const std::unique_ptr<ProgressCallback> progress = ProgressCallback::CreateNullProgressCallback();
	if (cdvdPrecache(progress.get(), error))
		return true;
	*cancelled = progress->IsCancelled();
	return false;
}

void VMManager::CallSites::ReadNVRAM()
{
	// The NVRAM files sit beside the BIOS just loaded; its version picks the layout.
	Reached("ReadNVRAM");
	cdvdSetNvramBios({biosPath, biosVersion, biosRegion, biosShortImage});
	cdvdReadNvramFile();
}

void VMManager::CallSites::WriteNVRAM()
{
	Reached("WriteNVRAM");
	cdvdWriteNvramFile();
}

void VMManager::CallSites::UpdateDiscDetailsForBoot()
{
	VMManager::UpdateDiscDetails(true);
}

void VMManager::CallSites::HandleELFChange()
{
	VMManager::Internal::HandleELFChange(false);
}

void VMManager::CallSites::GetDiscInfo(std::string* serial, std::string* elf_path, std::string* version, uint32_t* crc)
{
	cdvdGetDiscInfo(serial, elf_path, version, crc, nullptr);
}

void VMManager::CallSites::OpenDiscTray()
{
	Reached("OpenDiscTray");
	cdvdRequestDiscChange();
}

std::string VMManager::CallSites::GetBIOSSerial()
{
	return biosSerial;
}

std::string VMManager::CallSites::GetBIOSZone()
{
	return biosZone;
}

namespace
{
	std::atomic<const VMManager::GameListHooks*> s_game_list_hooks{nullptr};
} // namespace

void VMManager::SetGameListHooks(const GameListHooks* hooks)
{
	s_game_list_hooks.store(hooks, std::memory_order_release);
}

const VMManager::GameListHooks* VMManager::GetGameListHooks()
{
	return s_game_list_hooks.load(std::memory_order_acquire);
}

std::string VMManager::CallSites::GetGameListCustomTitle(const std::string& path)
{
	// Game list: the listed title of the path; none without a game list.
	const GameListHooks* hooks = GetGameListHooks();
	return hooks ? hooks->get_title_for_path(path) : std::string();
}

void VMManager::CallSites::ReportGameChangedToUI(
	const std::string& path, const std::string& serial, const std::string& title, uint32_t disc_crc, uint32_t crc)
{
	// Host: the game changed (nothing in the runner).
	Reached("ReportGameChangedToUI");
	FullscreenUI::GameChanged(path, serial, title, disc_crc, crc);
}

void VMManager::CallSites::NotifyAchievementsGameChanged(uint32_t disc_crc, uint32_t crc)
{
	Reached("NotifyAchievementsGameChanged");
	Achievements::GameChanged(disc_crc, crc);
}

void VMManager::CallSites::RecheckPINEServer()
{
	Reached("RecheckPINEServer");
	ReconcilePINEServerWithSettings();
}

void VMManager::CallSites::UpdateRichPresence(bool force)
{
	Reached("UpdateRichPresence");
	Internal::RefreshDiscordPresence(force);
}

void VMManager::CallSites::ImportSymbolsFromELF(const std::vector<uint8_t>& elf_data, const std::string& path)
{
	R5900SymbolImporter.OnElfChanged(elf_data, path);
}

void VMManager::CallSites::NotifySymbolImporterElfInMemory()
{
	Reached("NotifySymbolImporterElfInMemory");
	R5900SymbolImporter.OnElfLoadedInMemory();
}

void VMManager::CallSites::ApplyBootPatches()
{
	Reached("ApplyBootPatches");
	Patch::ApplyOnBoot();
}

void VMManager::CallSites::ClearMemoryCardAutoEject()
{
	AutoEject::ClearAll();
}

bool VMManager::CallSites::LoadBIOS()
{
	Reached("LoadBIOS");
	return LoadBIOSImage();
}

void VMManager::CallSites::ResetCodePageProtection()
{
	Reached("ResetCodePageProtection");
	vtlb_ResetCodePageProtection();
}

void VMManager::CallSites::ResetHardwareRegisters()
{
	Reached("ResetHardwareRegisters");
	// With the units behind the block: counters, GS, GIF unit, IPU, VIFs.
	hwResetRegisters();
}

void VMManager::CallSites::RemoveFastmemMappings()
{
	Reached("RemoveFastmemMappings");
	vtlb_ClearFastmem();
}

void VMManager::CallSites::SetIOPHostRoot(const std::string& path)
{
	R3000A::ioman::SetHostRoot(path);
}

void VMManager::CallSites::ClearIOPHostRoot()
{
	Reached("ClearIOPHostRoot");
	R3000A::ioman::ClearHostRoot();
}

void VMManager::CallSites::CloseIOPHostFiles()
{
	Reached("CloseIOPHostFiles");
	R3000A::ioman::ResetHandles();
}

int VMManager::CallSites::OpenFireWire()
{
	return FireWire::Open();
}

void VMManager::CallSites::CloseFireWire()
{
	Reached("CloseFireWire");
	FireWire::Close();
}

bool VMManager::CallSites::OpenGS()
{
	Reached("OpenGS");
	return MTGS::StartThread();
}

void VMManager::CallSites::PrepareGS()
{
	MTGS::PrepareDevice();
}

void VMManager::CallSites::CloseGS()
{
	Reached("CloseGS");
	MTGS::CloseGS();
}

void VMManager::CallSites::ResetGS(bool clear_queue)
{
	Reached("ResetGS");
	MTGS::ResetGS(clear_queue);
}

void VMManager::CallSites::NotifyGSGameChanged()
{
	Reached("NotifyGSGameChanged");
	if (MTGS::IsOpen())
		MTGS::GameChanged();
}

void VMManager::CallSites::ResetVU1Thread()
{
	Reached("ResetVU1Thread");
	mtvuThread.Reset();
}

bool VMManager::CallSites::OpenSPU2()
{
	return SPU2::Open();
}

void VMManager::CallSites::DestroyAudioStream()
{
	Reached("DestroyAudioStream");
	SPU2::DestroyOutputStream();
}

void VMManager::CallSites::CheckFirstControllerBindings()
{
	bool has_bindings = false;
	{
		const auto lock = Host::GetSettingsLock();
		const SettingsInterface& si = *Host::GetLayeredSettingsInterface();
		const std::string section = Pad::GetConfigSection(0);
		const Pad::ControllerInfo* const info = Pad::GetConfigControllerType(si, section.c_str(), 0);
		if (info && info->type != Pad::ControllerType::NotConnected)
		{
			for (const InputBindingInfo& bi : info->bindings)
			{
				if (bi.name && !si.GetStringList(section.c_str(), bi.name).empty())
				{
					has_bindings = true;
					break;
				}
			}
		}
	}
	if (!has_bindings)
	{
		AddKeyedOSDMessage("ControllerNotConfigured",
			Host::TranslateToString("VMManager", "Controller 1 has no input bindings configured."), 10.0f, 0xF11B);
	}
}

bool VMManager::CallSites::ResetSIO2()
{
	g_Sio2.FullReset();
	return true;
}

bool VMManager::CallSites::ResetSIO0()
{
	return g_Sio0.FullReset();
}

void VMManager::CallSites::ShutdownPads()
{
	Reached("ShutdownPads");
	Pad::Shutdown();
}

void VMManager::CallSites::CloseMemoryCards()
{
	Reached("CloseMemoryCards");
	FileMcd_EmuClose();
}

void VMManager::CallSites::ClearMemoryCardBusy()
{
	Reached("ClearMemoryCardBusy");
	MemcardBusy::ClearBusy();
}

bool VMManager::CallSites::IsMemoryCardBusy()
{
	return MemcardBusy::IsBusy();
}

void VMManager::CallSites::StopInputRecording()
{
	Reached("StopInputRecording");
	// No frame runs after this one, so a stop left for the next frame would never be made.
	if (InputRecording::isActive())
		InputRecording::stopNow();
}

void VMManager::CallSites::OnInputRecordingReset()
{
	if (InputRecording::isActive())
	{
		InputRecording::handleReset();
		MTGS::PresentCurrentFrame();
	}
}

int VMManager::CallSites::InitializeDEV9()
{
	return DEV9init();
}

int VMManager::CallSites::OpenDEV9()
{
	return DEV9open();
}

void VMManager::CallSites::CloseDEV9()
{
	Reached("CloseDEV9");
	DEV9close();
}

void VMManager::CallSites::ShutdownDEV9()
{
	Reached("ShutdownDEV9");
	DEV9shutdown();
}

bool VMManager::CallSites::OpenUSB()
{
	return USB::Open();
}

void VMManager::CallSites::CloseUSB()
{
	Reached("CloseUSB");
	USB::Close();
}

void VMManager::CallSites::DisableHardcoreMode()
{
	Reached("DisableHardcoreMode");
	Achievements::DisableHardcoreMode();
}

void VMManager::CallSites::ReevaluateHardcoreModeForBoot()
{
	Achievements::ResetHardcoreMode(true);
}

bool VMManager::CallSites::ReevaluateHardcoreMode()
{
	// True when the mode changed.
	return Achievements::ResetHardcoreMode(false);
}

bool VMManager::CallSites::ConfirmAchievementsReset()
{
	Reached("ConfirmAchievementsReset");
	return Achievements::ConfirmSystemReset();
}

void VMManager::CallSites::ResetAchievementsClient()
{
	Reached("ResetAchievementsClient");
	Achievements::ResetClient();
}

void VMManager::CallSites::ReportNoGameRunning()
{
	// Rich presence: update the presence.
	Reached("ReportNoGameRunning");
	Achievements::GameChanged(0, 0);
	FullscreenUI::GameChanged(std::string(), std::string(), std::string(), 0, 0);
	VMManager::UpdateDiscordPresence(true);
}

void VMManager::CallSites::OnVMStarted()
{
	Reached("OnVMStarted");
	FullscreenUI::OnVMStarted();
}

void VMManager::CallSites::OnVMDestroyed()
{
	Reached("OnVMDestroyed");
	FullscreenUI::OnVMDestroyed();
	SaveStateSelectorUI::Clear();
}

bool VMManager::CallSites::LoadStateFromFile(const std::string& path, Error* error)
{
	return VMManager::Internal::LoadStateFromFile(path.c_str(), error);
}

void VMManager::CallSites::SaveResumeState(const std::string& serial, uint32_t crc)
{
	Reached("SaveResumeState");
	const std::string filename = VMManager::GetSaveStateFileName(serial.c_str(), crc, -1, false);
	if (filename.empty())
		return;
	VMManager::Internal::SaveStateToFile(filename, -1, true, false, [](const std::string& message) {
		AddKeyedOSDMessage("SaveResumeState",
			fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to save resume state: {}")),
				message),
			2.5f, 0xF071);
	});
}

// --- Save-state sections: each hands the archive to the components' own freezes ------------------

bool VMManager::CallSites::FreezeIOPRegisters(SaveStateBase& state)
{
	// The register file whole, GTE registers included: its layout is the section's.
	static_assert(sizeof(iopRegs) == 952);
	return state.FreezeMem(&iopRegs, sizeof(iopRegs));
}

bool VMManager::CallSites::FreezeIOPCounterCycles(SaveStateBase& state)
{
	// The root counters' next event: its start, then its delta.
	state.Freeze(iopCounterNextStart);
	state.Freeze(iopCounterNextDelta);
	return state.IsOkay();
}

bool VMManager::CallSites::FreezeIOPSubsystems(SaveStateBase& state)
{
	// The SIF area, then the root counters; the other IOP devices join with them.
	return iopMemFreezeSifArea(state) && IopCounters::FreezeState(state);
}

bool VMManager::CallSites::FreezeIOPHostHandles(SaveStateBase& state)
{
	return R3000A::ioman::FreezeHostHandles(state);
}

bool VMManager::CallSites::FreezeMicroVU(SaveStateBase& state)
{
	return mVUFreeze(state);
}

bool VMManager::CallSites::FreezeControllers(StateWrapper& sw)
{
	// A refused SIO0 section stops the load before SIO2 takes anything from it.
	bool ok = g_Sio0.DoState(sw);
	if (!ok && sw.IsReading())
		return false;
	ok = g_Sio2.DoState(sw) && ok;
	// Both multitaps are read into copies and taken together: a refused section changes neither.
	std::array<MultitapProtocol, 2> multitaps = g_MultitapPorts;
	ok = ok && multitaps[0].DoState(sw) && multitaps[1].DoState(sw);
	if (ok && sw.IsReading())
		g_MultitapPorts = multitaps;
	return ok && !sw.HasError();
}

bool VMManager::CallSites::FreezeDiscDrives(SaveStateBase& state)
{
	return PS1CdRom::Freeze(state) && cdvdFreeze(state);
}

bool VMManager::CallSites::FreezeInputRecording(SaveStateBase& state)
{
	// The VM's frame count, which the input recording places a loaded state by.
	if (!state.FreezeTag("InputRecording"))
		return false;
	return state.Freeze(eeFrameCount);
}

int32_t VMManager::CallSites::FreezeSPU2(uint32_t mode, GSFreezeData* data)
{
	return SPU2::DoFreeze(mode, data);
}

bool VMManager::CallSites::FreezeUSB(StateWrapper& sw)
{
	if (!USB::GetController())
		return !sw.HasError();
	return USB::DoState(sw);
}

bool VMManager::CallSites::IsAchievementsActive()
{
	return Achievements::IsActive();
}

void VMManager::CallSites::OnInputRecordingStateLoaded()
{
	if (InputRecording::isActive())
	{
		InputRecording::handleLoadingSavestate();
		MTGS::PresentCurrentFrame();
	}
}

void VMManager::CallSites::CheckMemoryCardSaveStateDependency()
{
	MemcardBusy::CheckSaveStateDependency();
}

void VMManager::CallSites::ClearBreakpointSkips()
{
	Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0);
	Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0);
}

void VMManager::CallSites::AddPlayTime(const std::string& serial, uint64_t seconds)
{
	// Game list: the seconds are added to the serial's play time, as of now.
	if (const GameListHooks* hooks = GetGameListHooks())
		hooks->add_played_time(serial, seconds);
}

void VMManager::CallSites::UnloadAllPatches()
{
	Reached("UnloadAllPatches");
	Patch::UnloadAllPatches();
}

void VMManager::CallSites::ClearPerformanceMetrics()
{
	PerformanceMetrics::Clear();
}

// --- Layer hooks ----------------------------------------------------------------------------------

namespace
{
	// The devices on the IOP side that exist in this build; the others keep the least answers of
	// the IOP's table.
	void InstallIopDevices()
	{
		iopDevices.cdvd_read = &cdvdReadRegister;
		iopDevices.cdvd_write = &cdvdWriteRegister;
		iopDevices.cdvd_reset = [] { cdvdResetState(); };
		iopDevices.cdvd_vsync = &cdvdVsyncTick;
		// PS1 CD-ROM: its registers, reset, events 7 and 8, and channel 3 (the drive's mode included).
		iopDevices.cdrom_read = &PS1CdRom::ReadRegister;
		iopDevices.cdrom_write = &PS1CdRom::WriteRegister;
		iopDevices.cdrom_reset = &PS1CdRom::Reset;
		iopDevices.cdrom_dma_read = &PS1CdRom::DmaRead;
		iopDevices.cdrom_set_read_rate = [] { PS1CdRom::SetSectorReadRate(cdvd.speed); };
		iopEventHandlers[IopEvt_Cdrom] = &PS1CdRom::CommandEvent;
		iopEventHandlers[IopEvt_CdromRead] = &PS1CdRom::ReadEvent;
		// PS1 GPU interface: the GPU ports and the channel-2 DMA registers.
		iopDevices.pgif_gpu_read = &PGIF::GpuRead;
		iopDevices.pgif_gpu_write = &PGIF::GpuWrite;
		iopDevices.pgif_dma_read = &PGIF::DmaRegisterRead;
		iopDevices.pgif_dma_write = &PGIF::DmaRegisterWrite;
		iopEventHandlers[IopEvt_Cdvd] = &cdvdActionEvent;
		iopEventHandlers[IopEvt_CdvdRead] = &cdvdReadEvent;
		iopEventHandlers[IopEvt_CdvdSectorReady] = &cdvdSectorReadyEvent;

		CdvdDriveHooks drive;
		drive.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
		drive.get_vertical_frequency = &GetVerticalFrequency;
		drive.is_input_recording_active = &InputRecording::isActive;
		drive.read_osd_config = [](CdvdOsdConfig* config) {
			ReadOSDConfigFromNVM();
			// The time-zone offset is a signed 11-bit field at the top of the word.
			config->timezoneOffsetMinutes = static_cast<int32_t>(osdConfigWord) >> 21;
			config->summerTime = (osdParam2[1] & 0x10) != 0;
			config->hour12 = (osdParam2[1] & 0x20) != 0;
			config->dateFormat = osdParam2[1];
			config->location = osdConfigLocation & 0x7F;
		};
		drive.get_bios_version = [] { return biosVersion; };
		drive.memory_cards_next_second = &FileMcd_NextFrame;
		cdvdHooks = drive;
		MemcardBusy::SetFrameCounterSource([] { return eeFrameCount; });
		InputRecording::Hooks recording;
		recording.pause_vm = []() { VMManager::SetPaused(true); };
		recording.get_vm_frame_count = []() { return eeFrameCount; };
		InputRecording::InstallHooks(recording);
		iopDevices.dev9_read8 = &DEV9read8;
		iopDevices.dev9_read16 = &DEV9read16;
		iopDevices.dev9_read32 = &DEV9read32;
		iopDevices.dev9_write8 = &DEV9write8;
		iopDevices.dev9_write16 = &DEV9write16;
		iopDevices.dev9_write32 = &DEV9write32;
		iopDevices.dev9_read_dma8 = [](uint8_t* memory, int32_t bytes) {
			DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes);
		};
		iopDevices.dev9_write_dma8 = [](uint8_t* memory, int32_t bytes) {
			DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes);
		};
		iopDevices.dev9_async = &DEV9async;
		iopDevices.dev9_irq_handler = []() -> int { return DEV9irqHandler() ? 1 : 0; };
		iopDevices.spu2_read16 = &SPU2::ReadRegister16;
		iopDevices.spu2_write16 = &SPU2::WriteRegister16;
		iopDevices.spu2_catch_up = &SPU2::CatchUp;
		iopDevices.spu2_last_cycle = &SPU2::GetLastCycle;
		iopDevices.spu2_read_dma4 = &SPU2::ReadDMA4;
		iopDevices.spu2_write_dma4 = &SPU2::WriteDMA4;
		iopDevices.spu2_read_dma7 = &SPU2::ReadDMA7;
		iopDevices.spu2_write_dma7 = &SPU2::WriteDMA7;
		iopDevices.spu2_interrupt_dma4 = &SPU2::InterruptDMA4;
		iopDevices.spu2_interrupt_dma7 = &SPU2::InterruptDMA7;
		iopDevices.spu2_reset_ps1 = [] { SPU2::Reset(true); };
		iopDevices.usb_read = &USB::ReadOHCIRegister;
		iopDevices.usb_write = &USB::WriteOHCIRegister;
		iopDevices.usb_update = &USB::Update;
		iopDevices.mdec_init = &mdecInit;
		iopDevices.mdec_read_command = &mdecReadCommand;
		iopDevices.mdec_write_command = &mdecWriteCommand;
		iopDevices.mdec_write_control = &mdecWriteControl;
		iopDevices.mdec_dma0 = &psxDma0;
		iopDevices.mdec_dma1 = &psxDma1;
		Sio2Devices::InstallIopDevices();
		Sio0Devices::InstallIopDevices();
	}
} // namespace

void VMManager::Internal::InstallLayerHooks()
{
	InputManager::SetHotkeyTables(g_vm_manager_hotkeys, g_gs_hotkeys, nullptr);

	VMHooks::Table vm;
	vm.get_state = &VMManager::GetState;
	vm.set_state = &VMManager::SetState;
	vm.get_effective_vsync_mode = &VMManager::GetEffectiveVSyncMode;
	vm.should_allow_present_throttle = &VMManager::ShouldAllowPresentThrottle;
	vm.get_frame_rate = &VMManager::GetFrameRate;
	vm.get_title = &VMManager::GetTitle;
	vm.get_disc_serial = &VMManager::GetDiscSerial;
	vm.get_disc_crc = &VMManager::GetDiscCRC;
	vm.get_software_renderer_pinning = &VMManager::Internal::GetSoftwareRendererPinning;
	vm.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
		CallSites::AddKeyedOSDMessage(std::move(key), std::move(message), duration, icon);
	};
	vm.remove_keyed_osd_message = [](std::string key) { CallSites::RemoveKeyedOSDMessage(std::move(key)); };
	vm.is_hardcore_mode_active = &CallSites::IsHardcoreModeActive;
	vm.is_replaying_dump = &GSDumpReplayer::IsReplayingDump;
	vm.is_runner = &GSDumpReplayer::IsRunner;
	vm.render_replayer_ui = &GSDumpReplayer::RenderUI;
	vm.add_gpu_frame = &PerformanceMetrics::AddGPUFrame;
	vm.update_performance_metrics = &PerformanceMetrics::Update;
	vm.set_sw_thread_count = &PerformanceMetrics::SetGSSWThreadCount;
	vm.set_sw_thread = &PerformanceMetrics::SetGSSWThread;
	vm.has_valid_vm = &VMManager::HasValidVM;
	vm.has_booted_elf = &VMManager::Internal::HasBootedELF;
	vm.get_current_elf_path = [] { return VMManager::GetCurrentELFPath(); };
	vm.get_disc_elf = &VMManager::GetDiscELF;
	vm.get_current_crc = &VMManager::GetCurrentCRC;
	vm.update_discord_presence = &VMManager::UpdateDiscordPresence;
	VMHooks::Install(vm);

	// The sound front's view of the VM and of the GS capture.
	SPU2::Hooks spu2;
	spu2.get_target_speed = &VMManager::GetTargetSpeed;
	spu2.is_target_speed_adjusted_to_host = &VMManager::IsTargetSpeedAdjustedToHost;
	spu2.is_paused = [] { return VMManager::GetState() == VMState::Paused; };
	spu2.is_capturing_audio = &GSCapture::IsCapturingAudio;
	spu2.deliver_audio_packet = &GSCapture::DeliverAudioPacket;
	spu2.end_capture = [] {
		MTGS::RunOnGSThread([]() { GSEndCapture(); });
		MTGS::WaitGS(false, false, false);
	};
	SPU2::InstallHooks(spu2);

	// The light gun aims through the host pointer and the shown picture and draws its crosshair
	// as an overlay cursor. It names colours 0xRRGGBB; the overlay tints in ImGui's packing.
	usb_lightgun::HostHooks gun;
	gun.get_pointer_position = &InputManager::GetPointerAbsolutePosition;
	gun.translate_window_to_display = &GSTranslateWindowToDisplayCoordinates;
	gun.get_window_width = &ImGuiManager::GetWindowWidth;
	gun.get_window_height = &ImGuiManager::GetWindowHeight;
	gun.set_software_cursor = [](uint32_t index, std::string image_path, float scale, uint32_t colour) {
		const uint32_t imgui_colour = ((colour >> 16) & 0xFFu) | (colour & 0xFF00u) | ((colour & 0xFFu) << 16);
		ImGuiManager::SetSoftwareCursor(index, std::move(image_path), scale, imgui_colour);
	};
	gun.set_software_cursor_position = &ImGuiManager::SetSoftwareCursorPosition;
	gun.clear_software_cursor = &ImGuiManager::ClearSoftwareCursor;
	usb_lightgun::SetHostHooks(gun);

	// The overlays drawn over the frame take their figures from here (GS thread).
	ImGuiOverlays::SetPerformanceProvider([](ImGuiOverlays::PerformanceFigures* f) {
		switch (PerformanceMetrics::GetInternalFPSMethod())
		{
			case PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister: f->internal_fps_method = 1; break;
			case PerformanceMetrics::InternalFPSMethod::DISPFBBlit: f->internal_fps_method = 2; break;
			default: f->internal_fps_method = 0; break;
		}
		f->internal_fps = PerformanceMetrics::GetInternalFPS();
		f->fps = PerformanceMetrics::GetFPS();
		f->speed = PerformanceMetrics::GetSpeed();
		GSgetStats(f->gs_stats);
		GSgetMemoryStats(f->memory_stats);
		f->pending_vsyncs = MTGS::GetPendingVsyncCount();
		f->min_frame_time = PerformanceMetrics::GetMinimumFrameTime();
		f->avg_frame_time = PerformanceMetrics::GetAverageFrameTime();
		f->max_frame_time = PerformanceMetrics::GetMaximumFrameTime();
		if (const GSRenderer* renderer = GSGetRenderer())
		{
			const GSSize size = renderer->GetInternalResolution();
			f->internal_width = size.width;
			f->internal_height = size.height;
		}
		f->video_mode = GetVideoModeName();
		f->interlace_mode = GetInterlaceModeName();

		const CPUInfo& cpu = CPUInfo::Get();
		f->cpu_name = cpu.name;
		f->cpu_performance_cores = cpu.num_big_cores;
		f->cpu_efficiency_cores = cpu.num_small_cores;
		f->cpu_cores = cpu.num_cores;
		f->cpu_threads = cpu.num_threads;
		f->adapter_name = g_render_device ? g_render_device->GetName() : std::string("Unknown");

		f->cpu_thread_usage = PerformanceMetrics::GetCPUThreadUsage();
		f->cpu_thread_time = PerformanceMetrics::GetCPUThreadAverageTime();
		f->gs_thread_usage = PerformanceMetrics::GetGSThreadUsage();
		f->gs_thread_time = PerformanceMetrics::GetGSThreadAverageTime();
		f->vu_thread_usage = PerformanceMetrics::GetVUThreadUsage();
		f->vu_thread_time = PerformanceMetrics::GetVUThreadAverageTime();
		f->capture_thread_usage = PerformanceMetrics::GetCaptureThreadUsage();
		f->capture_thread_time = PerformanceMetrics::GetCaptureThreadAverageTime();
		const uint32_t workers = PerformanceMetrics::GetGSSWThreadCount();
		f->sw_threads.resize(workers);
		for (uint32_t i = 0; i < workers; i++)
		{
			f->sw_threads[i].usage = PerformanceMetrics::GetGSSWThreadUsage(i);
			f->sw_threads[i].time = PerformanceMetrics::GetGSSWThreadAverageTime(i);
		}
		f->gpu_usage = PerformanceMetrics::GetGPUUsage();
		f->gpu_time = PerformanceMetrics::GetGPUAverageTime();
		f->vs_invocations_per_frame = PerformanceMetrics::GetAverageVertexShaderInvocations();
		f->ps_invocations_per_frame = PerformanceMetrics::GetAveragePixelShaderInvocations();
	});
	ImGuiOverlays::SetFrameStateProvider([](ImGuiOverlays::FrameState* s) {
		s->target_speed = VMManager::GetTargetSpeed();
		s->target_speed_adjusted_to_host = VMManager::IsTargetSpeedAdjustedToHost();
		s->capturing = GSCapture::IsCapturing();
		if (s->capturing)
			s->capture_elapsed = GSCapture::GetElapsedTime();
		s->input_recording_active = InputRecording::isActive();
		s->loaded_textures = GSTextureReplacements::GetLoadedTextureCount();
		s->dumped_textures = GSTextureReplacements::GetDumpedTextureCount();
		s->gamedb_patches = static_cast<uint32_t>(Patch::CountActiveGameDBPatches());
		s->game_patches = static_cast<uint32_t>(Patch::CountActiveGamePatches());
		s->cheat_patches = static_cast<uint32_t>(Patch::CountActiveCheatPatches());
		s->hardware_renderer = GSIsHardwareRenderer();
		s->sw_thread_count = PerformanceMetrics::GetGSSWThreadCount();
		s->shader_compiles = GSShaderCompileStats::GetShaderCompileCount();
		s->shader_compile_time_ns = GSShaderCompileStats::GetShaderCompileTimeNs();
		s->last_shader_compile = GSShaderCompileStats::GetLastShaderCompileEnd();
		s->frame_time_history = PerformanceMetrics::GetFrameTimeHistory().data();
		s->frame_time_history_pos = PerformanceMetrics::GetFrameTimeHistoryPos();
		s->average_frame_time = PerformanceMetrics::GetAverageFrameTime();
		s->vblank_rate = PerformanceMetrics::GetFPS();
	});
	ImGuiOverlays::SetInputProvider([](std::vector<ImGuiOverlays::InputDevice>* devices) {
		for (uint32_t slot = 0; slot < Pad::NUM_CONTROLLER_PORTS; slot++)
		{
			// Held while its values are read: a pad the CPU thread replaces meanwhile stays alive.
			const std::shared_ptr<PadBase> pad = Pad::GetPad(slot);
			if (pad->GetType() == Pad::ControllerType::NotConnected)
				continue;
			const Pad::ControllerInfo& info = pad->GetInfo();
			ImGuiOverlays::InputDevice& dev = devices->emplace_back();
			dev.index = slot;
			dev.icon = info.icon_name;
			dev.bindings = info.bindings.data();
			dev.binding_count = static_cast<uint32_t>(info.bindings.size());
			dev.values.resize(info.bindings.size());
			for (uint32_t i = 0; i < dev.binding_count; i++)
				dev.values[i] = pad->GetEffectiveInput(i);
		}
		for (uint32_t port = 0; port < USB::NUM_PORTS; port++)
		{
			if (USB::GetPortDeviceType(port) < 0)
				continue;
			const std::span<const InputBindingInfo> bindings = USB::GetPortDeviceBindings(port);
			ImGuiOverlays::InputDevice& dev = devices->emplace_back();
			dev.usb = true;
			dev.index = port;
			dev.icon = USB::GetDeviceIconName(port);
			dev.bindings = bindings.data();
			dev.binding_count = static_cast<uint32_t>(bindings.size());
			dev.values.resize(bindings.size());
			for (uint32_t i = 0; i < dev.binding_count; i++)
				dev.values[i] = USB::GetDeviceBindValue(port, bindings[i].bind_index);
		}
	});

	GifGSThreadHooks gif;
	gif.wait_gs_weak = &MTGS::WaitGSWeak;
	gif.wait_gs = []() { MTGS::WaitGS(true); };
	gif.send_blank_packet = &MTGS::SendBlankGSPacket;
	gif.send_packet = &MTGS::SendCompletedGSPacket;
	gif.send_mtvu_packet = &MTGS::SendMTVUGSPacket;
	gif.priv_regs = gsPrivRegs.bytes;
	GifSetGSThreadHooks(gif);

	vuInstallEventHooks();

	GSBackEndFactory::Install();

	// The game database names the hardware renderer's per-game handlers; their tables resolve the names.
	GameDatabase::DrawHandlerLookups draw_handlers;
	draw_handlers.skip_count = &GSHwHack::GetGSCIndex;
	draw_handlers.before_draw = &GSHwHack::GetOIIndex;
	draw_handlers.move = &GSHwHack::GetMVIndex;
	GameDatabase::SetDrawHandlerLookups(draw_handlers);

	vifDynarecInstall();
	EEMemory::InstallSysMemoryHooks();

	// The EE memory interface (patches, cheats) goes through the memory map.
	EEMemoryAccess::Table ee_access;
	ee_access.read8 = &vtlb_Read8;
	ee_access.read16 = &vtlb_Read16;
	ee_access.read32 = &vtlb_Read32;
	ee_access.read64 = &vtlb_Read64;
	ee_access.write8 = &vtlb_Write8;
	ee_access.write16 = &vtlb_Write16;
	ee_access.write32 = &vtlb_Write32;
	ee_access.write64 = &vtlb_Write64;
	ee_access.get_phys_ptr = [](uint32_t paddr) { return static_cast<uint8_t*>(vtlb_GetPhysPtr(paddr)); };
	ee_access.build_virt_to_phys_table = &vtlb_BuildVirtToPhysTable;
	EEMemoryAccess::Install(ee_access);
	// The debugger's store and expression functions reach the processors and the VM through these.
	DebugHooks::Table debug_hooks;
	debug_hooks.ee_cpu = &r5900Debug;
	debug_hooks.iop_cpu = &r3000Debug;
	debug_hooks.opcode_flags = [](uint32_t word) { return R5900::LookupOpcode(word).info; };
	debug_hooks.has_valid_vm = &VMManager::HasValidVM;
	debug_hooks.is_vm_paused = []() { return VMManager::GetState() == VMState::Paused; };
	debug_hooks.set_vm_paused = &VMManager::SetPaused;
	debug_hooks.reset_ee_provider = []() {
		if (eeActiveCpu)
			eeActiveCpu->Reset();
	};
	debug_hooks.reset_iop_provider = []() {
		if (iopActiveCpu)
			iopActiveCpu->Reset();
	};
	DebugHooks::Install(debug_hooks);
	// What PINE clients ask of the VM.
	PINEServer::VMAccess::Table pine;
	pine.has_valid_vm = &VMManager::HasValidVM;
	pine.get_state = &VMManager::GetState;
	pine.get_title = &VMManager::GetTitle;
	pine.get_disc_serial = &VMManager::GetDiscSerial;
	pine.get_disc_crc = &VMManager::GetDiscCRC;
	pine.get_disc_version = &VMManager::GetDiscVersion;
	pine.save_state_to_slot = &VMManager::SaveStateToSlot;
	pine.load_state_from_slot = &VMManager::LoadStateFromSlot;
	pine.report_save_error = &SaveState_ReportSaveErrorOSD;
	pine.report_load_error = &SaveState_ReportLoadErrorOSD;
	PINEServer::VMAccess::Install(pine);
	eeInstallHooks();
	hwUnitHooks.usb_reset = &USB::Reset;
	InstallIopDevices();
	intInstall();
	intHooks.has_booted_elf = &VMManager::Internal::HasBootedELF;
	intHooks.get_elf_entry_point = &VMManager::Internal::GetCurrentELFEntryPoint;
	intHooks.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
	cdvdSetNvramFastBootQuery(&VMManager::Internal::IsFastBootInProgress);
	intHooks.on_elf_entry_point_reached = &VMManager::Internal::OnELFEntryPointReached;
	iomanHooks.get_boot_elf_path = &VMManager::Internal::GetELFOverride;
	intHooks.dcache_in_use = &dcacheInUse;
	intHooks.dcache_flush_all = &dcacheFlushAll;
	intHooks.disable_fast_boot = &VMManager::Internal::DisableFastBoot;
	intHooks.get_host_elf_path = []() { return VMManager::Internal::GetELFOverride(); };
	intHooks.get_disc_boot_elf = [](std::string* path) {
		CdvdDiscKind kind = CdvdDiscKind::Other;
		cdvdGetDiscInfo(nullptr, path, nullptr, nullptr, &kind);
		return static_cast<int>(kind);
	};
	intHooks.on_elf_loading = &VMManager::Internal::OnElfLoading;
	CountersVMHooks counters;
	counters.vsync_on_cpu_thread = &VMManager::Internal::VSyncOnCPUThread;
	counters.frame_limit_wait = &VMManager::Internal::FrameLimitWait;
	counters.poll_input_on_cpu_thread = &VMManager::Internal::PollInputOnCPUThread;
	counters.is_execution_interrupted = &VMManager::Internal::IsExecutionInterrupted;
	counters.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
	counters.update_target_speed = &VMManager::UpdateTargetSpeed;
	countersVMHooks = counters;
}
