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

std::optional<float> VMManager::CallSites::GetHostRefreshRate()
{
	// The refresh rate of the GS device's window; unknown until a device exists.
	return GSGetHostRefreshRate();
}

// --- Vector units ------------------------------------------------------------------------------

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
	// Any thread may ask (a window closed, a stop signal) while the CPU thread changes providers.
	if (R5900Cpu* cpu = std::atomic_ref(eeActiveCpu).load(std::memory_order_acquire))
		cpu->ExitExecution();
}

double VMManager::CallSites::GetGuestVerticalFrequency()
{
	return GetVerticalFrequency();
}

void VMManager::CallSites::SelectProviders()
{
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

// --- Sound, DEV9, memory cards, pads, input, USB ------------------------------------------------

void VMManager::CallSites::OnTargetSpeedChanged()
{
	SPU2::OnTargetSpeedChanged();
}

void VMManager::CallSites::SetAudioOutputPaused(bool paused)
{
	SPU2::SetOutputPaused(paused);
}

void VMManager::CallSites::LoadPadConfiguration(SettingsInterface& si)
{
	Pad::LoadConfig(si);
}

void VMManager::CallSites::StopPadVibration()
{
	InputManager::PauseVibration();
}

void VMManager::CallSites::ReloadInputSources(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	InputSources::SetBindingReloadRequest(&VMManager::RequestBindingReload);
	InputSources::InstallFactories();
	InputManager::ReloadSources(si, settings_lock);
}

void VMManager::CallSites::UpdatePadMacroButtons()
{
	Pad::UpdateMacroButtons();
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

void VMManager::CallSites::OnVMPaused(bool paused)
{
	Achievements::OnVMPaused(paused);
}

void VMManager::CallSites::OnVMResumed()
{
	FullscreenUI::OnVMResumed();
}

// --- Dump replayer, disc, metrics ---------------------------------------------------------------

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
	Internal::ReconcilePINEServerWithSettings();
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

bool VMManager::CallSites::LockDiscSystem(Error* error)
{
	return cdvdLockSystem(error);
}

void VMManager::CallSites::UnlockDiscSystem()
{
	cdvdUnlockSystem();
}

void VMManager::CallSites::ClearDiscSourcePaths()
{
	cdvdClearSourcePaths();
}

void VMManager::CallSites::CloseDiscSource()
{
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
	cdvdSetNvramBios({biosPath, biosVersion, biosRegion, biosShortImage});
	cdvdReadNvramFile();
}

void VMManager::CallSites::WriteNVRAM()
{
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

bool VMManager::CallSites::LoadBIOS()
{
	return LoadBIOSImage();
}

void VMManager::CallSites::ResetHardwareRegisters()
{
	// With the units behind the block: counters, GS, GIF unit, IPU, VIFs.
	hwResetRegisters();
}

void VMManager::CallSites::RemoveFastmemMappings()
{
	vtlb_ClearFastmem();
}

void VMManager::CallSites::SetIOPHostRoot(const std::string& path)
{
	R3000A::ioman::SetHostRoot(path);
}

void VMManager::CallSites::ClearIOPHostRoot()
{
	R3000A::ioman::ClearHostRoot();
}

void VMManager::CallSites::CloseIOPHostFiles()
{
	R3000A::ioman::ResetHandles();
}

int VMManager::CallSites::OpenFireWire()
{
	return FireWire::Open();
}

void VMManager::CallSites::CloseFireWire()
{
	FireWire::Close();
}

bool VMManager::CallSites::OpenGS()
{
	return MTGS::StartThread();
}

void VMManager::CallSites::PrepareGS()
{
	MTGS::PrepareDevice();
}

void VMManager::CallSites::CloseGS()
{
	MTGS::CloseGS();
}

void VMManager::CallSites::ResetGS(bool clear_queue)
{
	MTGS::ResetGS(clear_queue);
}

void VMManager::CallSites::ResetVU1Thread()
{
	mtvuThread.Reset();
}

bool VMManager::CallSites::OpenSPU2()
{
	return SPU2::Open();
}

void VMManager::CallSites::DestroyAudioStream()
{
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
		Internal::AddKeyedOSDMessage("ControllerNotConfigured",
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
	Pad::Shutdown();
}

void VMManager::CallSites::CloseMemoryCards()
{
	FileMcd_EmuClose();
}

void VMManager::CallSites::ClearMemoryCardBusy()
{
	MemcardBusy::ClearBusy();
}

void VMManager::CallSites::StopInputRecording()
{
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
	DEV9close();
}

void VMManager::CallSites::ShutdownDEV9()
{
	DEV9shutdown();
}

bool VMManager::CallSites::OpenUSB()
{
	return USB::Open();
}

void VMManager::CallSites::CloseUSB()
{
	USB::Close();
}

void VMManager::CallSites::DisableHardcoreMode()
{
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
	return Achievements::ConfirmSystemReset();
}

void VMManager::CallSites::ResetAchievementsClient()
{
	Achievements::ResetClient();
}

void VMManager::CallSites::ReportNoGameRunning()
{
	// Rich presence: update the presence.
	Achievements::GameChanged(0, 0);
	FullscreenUI::GameChanged(std::string(), std::string(), std::string(), 0, 0);
	VMManager::UpdateDiscordPresence(true);
}

void VMManager::CallSites::OnVMStarted()
{
	FullscreenUI::OnVMStarted();
}

void VMManager::CallSites::OnVMDestroyed()
{
	FullscreenUI::OnVMDestroyed();
	SaveStateSelectorUI::Clear();
}

bool VMManager::CallSites::LoadStateFromFile(const std::string& path, Error* error)
{
	return VMManager::Internal::LoadStateFromFile(path.c_str(), error);
}

void VMManager::CallSites::SaveResumeState(const std::string& serial, uint32_t crc)
{
	const std::string filename = VMManager::GetSaveStateFileName(serial.c_str(), crc, -1, false);
	if (filename.empty())
		return;
	VMManager::Internal::SaveStateToFile(filename, -1, true, false, [](const std::string& message) {
		Internal::AddKeyedOSDMessage("SaveResumeState",
			fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to save resume state: {}")),
				message),
			2.5f, 0xF071);
	});
}

void VMManager::CallSites::UnloadAllPatches()
{
	Patch::UnloadAllPatches();
}

void VMManager::CallSites::ClearPerformanceMetrics()
{
	PerformanceMetrics::Clear();
}
