// The VM manager's life cycle: the state word, boot, execute steps, shut-down, the CPU thread's
// set-up and host checks, frame pacing and the settings load shared by every settings path.
//
// The life cycle reaches the components it drives through the program's VMComponents
// (Host::GetVMComponents); a GS dump boots and plays through the dump replayer.
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"

#include "common/Assertions.h"
#include "common/CPUInfo.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostProcessors.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "common/emitter/x86emitter.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/Config.h"
#include "core/DEV9/DEV9.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/Debugger/PINEServer.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/HwSystem.h"
#include "core/GS/GS.h"
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/MTGS.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/PerformanceMetrics.h"
#include "core/VM/VMComponents.h"
#include "core/VM/VMHotkeys.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopHostPath.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/InputBindingInfo.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "core/LogSink.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/R5900.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2.h"
#include "core/SysMemory.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USBHost.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"
#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"
#include "core/x86/iR3000A.h"
#include "core/x86/iR5900.h"
#include "core/x86/microVU.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cpuid.h>
#include <memory>
#include <mutex>
#include <vector>
#include <xmmintrin.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#ifndef GSR_VERSION
#define GSR_VERSION "0.0.0"
#endif

// Where the product's builds can be downloaded; ends the message of a host without SSE4.1.
#ifndef GSR_DOWNLOAD_URL
#define GSR_DOWNLOAD_URL "https://gsrunner.invalid/downloads"
#endif

// The BIOS setup guide named by the message of a boot without a BIOS.
#ifndef GSR_BIOS_GUIDE_URL
#define GSR_BIOS_GUIDE_URL "https://gsrunner.invalid/setup/bios"
#endif

using namespace VMManager::GameInfo;

namespace
{
	constexpr const char* TR_CONTEXT = "VMManager";

	// Save-state format version, logged at CPU-thread start-up.
	constexpr uint32_t SAVESTATE_VERSION = 0x9A590000u;

	constexpr uint32_t DEFAULT_MXCSR = Config::ScopedDefaultMXCSR::DEFAULT_MXCSR;

	// --- Life cycle ---

	std::atomic<VMState> s_state{VMState::Shutdown};
	std::atomic<bool> s_cpu_provider_reset_pending{false};
	Threading::ThreadHandle s_cpu_thread_handle;
	// Whether the GS was open when the boot started; then shut-down resets it instead of closing it.
	bool s_gs_open_before_boot = false;

	// Frames still to run before pausing; 0 = none.
	uint32_t s_frame_advance_count = 0;
	// When the VM last left the paused state.
	Timer::Value s_session_resume_time = 0;

	bool s_screensaver_inhibited = false;
	bool s_discord_presence_active = false;
	bool s_thread_pinning_applied = false;
	// Whether pinning is on and the processors of the software renderer's workers: written by the
	// CPU thread, read by the GS thread when it creates the workers.
	std::mutex s_sw_pinning_mutex;
	bool s_sw_pinning = false;
	std::vector<uint32_t> s_sw_renderer_processors;

	// --- Frame pacing ---

	std::atomic<LimiterModeType> s_limiter_mode{LimiterModeType::Nominal};
	std::atomic<float> s_target_speed{0.0f};
	std::atomic<bool> s_can_sync_to_host{false};
	std::atomic<bool> s_synced_to_host{false};
	std::atomic<bool> s_use_vsync_for_timing{false};
	uint64_t s_ticks_per_frame = 0;
	uint64_t s_next_frame_time = 0;
	bool s_fast_boot_requested = false;

	// --- Host checks ---

	constexpr const char* SSE41_REQUIRED_MESSAGE =
		"KORVU requires the Streaming SIMD 4.1 Extensions instruction set, which your CPU does not support.\n\n"
		"SSE4.1 is now a minimum requirement for KORVU. You should either upgrade your CPU, or use an older build "
		"such as 1.6.0.\n\nKORVU builds can be downloaded from " GSR_DOWNLOAD_URL;

	bool HostHasSSE41()
	{
		unsigned int eax, ebx, ecx, edx;
		if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
			return false;
		return (ecx & bit_SSE4_1) != 0;
	}

	// 0 none, 1 AVX, 2 AVX2, 3 AVX-512 (foundation), with the operating system's support.
	uint32_t GetHostVectorISALevel()
	{
		__builtin_cpu_init();
		if (__builtin_cpu_supports("avx512f"))
			return 3;
		if (__builtin_cpu_supports("avx2"))
			return 2;
		if (__builtin_cpu_supports("avx"))
			return 1;
		return 0;
	}

	bool IsValidState(VMState state)
	{
		return (state >= VMState::Running && state <= VMState::Resetting);
	}

	void ClearCurrentELF()
	{
		s_elf_override.clear();
		s_current_crc = 0;
		s_elf_executed = false;
		s_current_elf_path.clear();
		s_elf_entry_point = 0xFFFFFFFFu;
	}

	void LogHostMachine()
	{
		const bool normal = Console::IsLevelEnabled(Console::LogLevel::Info);

		Console::WriteLnColor(Console::Color_StrongGreen, "KORVU %s", GSR_VERSION);
		if (normal)
			Console::WriteLnFmt("Savestate version: 0x{:x}\n", SAVESTATE_VERSION);
		Console::WriteLnFmt("");

		Console::WriteLnColor(Console::Color_StrongBlack, "Host Machine Init:");
		if (normal)
		{
			const uint64_t available = HostSys::GetAvailablePhysicalMemory();
			const uint64_t total = HostSys::GetTotalPhysicalMemory();
			Console::WriteLnFmt(
				"  Operating System = {}\n  Available RAM    = {} MB ({:.2f} GB)\n  Physical RAM     = {} MB ({:.2f} GB)\n",
				HostSys::GetOSVersionString(), available >> 20, static_cast<double>(available) / 1073741824.0,
				total >> 20, static_cast<double>(total) / 1073741824.0);

			const CPUInfo& info = CPUInfo::Get();
			Console::WriteLnFmt("  Processor        = {}", info.name);
			Console::WriteLnFmt("  Core Count       = {} cores", info.num_big_cores + info.num_small_cores);
			Console::WriteLnFmt("  Thread Count     = {} threads", info.num_threads);
			Console::WriteLnFmt("  Cluster Count    = {} clusters", info.num_clusters);
		}

		const uint32_t isa = GetHostVectorISALevel();
		std::string extensions;
		if (isa >= 1)
			extensions = "AVX";
		if (isa >= 2)
			extensions += " AVX2";
		if (isa >= 3)
			extensions += " AVX512F";
		Console::WriteLnColor(Console::Color_StrongBlack, "CPU Extensions Detected:");
		if (normal)
			Console::WriteLnFmt("  {}", extensions);
		Console::WriteLnFmt("");

		// Only the heading: the graphics adapters are not listed here.
		Console::WriteLnColor(Console::Color_StrongBlack, "Graphics Adapters Detected:");
	}
} // namespace

// --- Shared state --------------------------------------------------------------------------------

void VMManager::Internal::SetCPUProviderResetPending(bool pending)
{
	s_cpu_provider_reset_pending.store(pending, std::memory_order_release);
}

bool VMManager::Internal::IsCPUProviderResetPending()
{
	return s_cpu_provider_reset_pending.load(std::memory_order_acquire);
}

bool VMManager::Internal::IsScreensaverInhibited()
{
	return s_screensaver_inhibited;
}

void VMManager::Internal::UpdateScreensaverInhibit(bool inhibit)
{
	if (inhibit == s_screensaver_inhibited)
		return;

	if (HostSys::InhibitScreensaver(inhibit))
		s_screensaver_inhibited = inhibit;
	else if (inhibit)
		Console::Warning("Failed to inhibit screen saver.");
}

bool VMManager::Internal::IsDiscordPresenceActive()
{
	return s_discord_presence_active;
}

void VMManager::Internal::SetDiscordPresenceActive(bool active)
{
	s_discord_presence_active = active;
}

bool VMManager::Internal::IsThreadPinningApplied()
{
	return s_thread_pinning_applied;
}

bool VMManager::Internal::IsVU1ThreadInUse()
{
	return EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread;
}

void VMManager::Internal::ClearDiscDetails()
{
	std::unique_lock lock(s_info_mutex);
	s_disc_crc = 0;
	s_title.clear();
	s_disc_version.clear();
	s_disc_elf.clear();
	s_disc_serial.clear();
}

// --- State ---------------------------------------------------------------------------------------

VMState VMManager::GetState()
{
	return s_state.load(std::memory_order_acquire);
}

bool VMManager::HasValidVM()
{
	return IsValidState(GetState());
}

void VMManager::SetState(VMState state)
{
	VMComponents& components = Host::GetVMComponents();
	// The 1 ms system timer resolution of the other host has no counterpart here: the host's
	// sleeps are already precise to well below a millisecond.
	const VMState old_state = s_state.exchange(state, std::memory_order_acq_rel);

	if (state == VMState::Stopping)
	{
		// Any thread may stop the VM (a window closed, a stop signal) while the CPU thread changes
		// providers: the active EE provider is read atomically.
		if (old_state == VMState::Running)
		{
			if (R5900Cpu* cpu = std::atomic_ref(eeActiveCpu).load(std::memory_order_acquire))
				cpu->ExitExecution();
		}
		return;
	}

	if (state != VMState::Paused && old_state != VMState::Paused)
		return;

	const bool paused = (state == VMState::Paused);
	if (paused)
	{
		if (Internal::IsVU1ThreadInUse())
			components.WaitVU1ThreadIdle();
		components.WaitGS(false, false, false);
		components.PauseVibration();
	}
	else
	{
		PerformanceMetrics::Reset();
		Internal::ResetFrameLimiterReference();
	}

	components.SetSPU2OutputPaused(paused);
	Achievements::OnVMPaused(paused);

	Internal::UpdateScreensaverInhibit(EmuConfig.InhibitScreensaver && !paused);

	if (paused)
	{
		Internal::s_session_accumulated_playtime += Timer::GetCurrentValue() - s_session_resume_time;
	}
	else
	{
		FullscreenUI::OnVMResumed();
		s_session_resume_time = Timer::GetCurrentValue();
	}
}

void VMManager::SetPaused(bool paused)
{
	if (!HasValidVM())
		return;

	Console::WriteLn(paused ? "(VMManager) Pausing..." : "(VMManager) Resuming...");
	SetState(paused ? VMState::Paused : VMState::Running);
}

void VMManager::FrameAdvance(uint32_t frames)
{
	if (!HasValidVM())
		return;

	if (Achievements::IsHardcoreModeActive())
	{
		Internal::AddKeyedOSDMessage("FrameAdvanceHardcoreBlocked",
			Host::TranslateToString(TR_CONTEXT, "Cannot frame advance while RetroAchievements Hardcore Mode is active."),
			10.0f, 0xF071);
		return;
	}

	s_frame_advance_count = frames;
	SetState(VMState::Running);
}

Timer::Value VMManager::Internal::s_session_accumulated_playtime = 0;

void VMManager::Internal::ClearSessionPlayTime()
{
	s_session_accumulated_playtime = 0;
}

uint64_t VMManager::GetSessionPlayedTime()
{
	return static_cast<uint64_t>(std::round(Timer::ConvertValueToSeconds(Internal::s_session_accumulated_playtime)));
}

// --- Boot, execute, shut-down --------------------------------------------------------------------

namespace
{
	// Disc source types: 0 image file, 1 physical disc, 2 no disc.
	constexpr CdvdSourceType CDVD_SOURCE_ISO = static_cast<CdvdSourceType>(0);
	constexpr CdvdSourceType CDVD_SOURCE_NO_DISC = static_cast<CdvdSourceType>(2);

	std::string TranslateFormat(std::string_view message, std::string_view arg)
	{
		return fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, message)), arg);
	}

	// The boot file is not there, or is a folder.
	void SetMissingBootFileError(const std::string& path, Error* error)
	{
		if (FileSystem::DirectoryExists(path))
			Error::SetStringMove(error, TranslateFormat("Requested filename '{}' is not a file.", path));
		else
			Error::SetStringMove(error, TranslateFormat("Requested filename '{}' does not exist.", path));
	}

	// An on-screen message when the first controller has no input bound to any of its buttons.
	void CheckFirstControllerBindings()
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
			VMManager::Internal::AddKeyedOSDMessage("ControllerNotConfigured",
				Host::TranslateToString(TR_CONTEXT, "Controller 1 has no input bindings configured."), 10.0f, 0xF11B);
		}
	}

	// No game runs any more: the achievements, the full-screen UI and the rich presence learn of it.
	void ReportNoGameRunning()
	{
		Host::GetVMComponents().AchievementsGameChanged(0, 0);
		FullscreenUI::GameChanged(std::string(), std::string(), std::string(), 0, 0);
		VMManager::UpdateDiscordPresence(true);
	}

	// The game's resume state at shut-down; a failure is shown on screen.
	void SaveResumeState(const std::string& serial, uint32_t crc)
	{
		const std::string filename = VMManager::GetSaveStateFileName(serial.c_str(), crc, -1, false);
		if (filename.empty())
			return;
		VMManager::Internal::SaveStateToFile(filename, -1, true, false, [](const std::string& message) {
			VMManager::Internal::AddKeyedOSDMessage("SaveResumeState",
				fmt::format(fmt::runtime(Host::TranslateToString(TR_CONTEXT, "Failed to save resume state: {}")), message),
				2.5f, 0xF071);
		});
	}

	// What every failed boot ends with: the game state cleared and the VM shut down.
	void FinishFailedBoot()
	{
		if (GSDumpReplayer::IsReplayingDump())
			GSDumpReplayer::Shutdown();
		ClearCurrentELF();
		VMManager::Internal::ClearDiscDetails();
		ReportNoGameRunning();
		VMManager::ReloadGameSettings();
		s_state.store(VMState::Shutdown, std::memory_order_release);
		VMManager::ApplySettings();
	}

	// The steps a boot has taken: each one that acquired something leaves its undo here. A boot that
	// fails, whichever step it fails at, undoes them from the last back to the first and then ends as
	// every failed boot does; one that gets through keeps what it acquired.
	class BootSteps
	{
	public:
		explicit BootSteps(VMComponents& components)
			: m_components(components)
		{
		}
		BootSteps(const BootSteps&) = delete;
		BootSteps& operator=(const BootSteps&) = delete;

		~BootSteps()
		{
			if (m_kept)
				return;
			for (auto undo = m_undo.rbegin(); undo != m_undo.rend(); ++undo)
				(m_components.**undo)();
			FinishFailedBoot();
		}

		// The component call that undoes the step just taken.
		void Taken(void (VMComponents::*undo)()) { m_undo.push_back(undo); }
		void Keep() { m_kept = true; }

	private:
		VMComponents& m_components;
		std::vector<void (VMComponents::*)()> m_undo;
		bool m_kept = false;
	};
} // namespace

VMBootResult VMManager::Initialize(const VMBootParameters& boot_params, Error* error)
{
	const Timer init_timer;

	if (GetState() != VMState::Shutdown)
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "The virtual machine is already running."));
		return VMBootResult::Failure;
	}

	s_state.store(VMState::Initializing, std::memory_order_release);
	VMComponents& components = Host::GetVMComponents();
	BootSteps steps(components);
	s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();
	VMHotkeys::ResetHotkeyState();

	std::string state_to_load = boot_params.save_state_path;
	s_elf_override = boot_params.elf_override_path;

	if (boot_params.save_state_slot.has_value())
	{
		if (boot_params.boot_path.empty())
		{
			Error::SetString(
				error, Host::TranslateToStringView(TR_CONTEXT, "Cannot load an indexed save state without a boot filename."));
			return VMBootResult::Failure;
		}

		state_to_load = GetSaveStateFileName(boot_params.boot_path.c_str(), boot_params.save_state_slot.value(), false);
		if (state_to_load.empty())
		{
			Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Could not resolve path for indexed save state load."));
			return VMBootResult::Failure;
		}
	}

	if (!components.LockDiscSystem(error))
		return VMBootResult::Failure;
	steps.Taken(&VMComponents::UnlockDiscSystem);

	// Reading a dump or opening a disc takes a while; the GS thread meanwhile finds its device.
	MTGS::PrepareDevice();

	// The disc source, or the dump replayer for a GS dump.
	const std::string& boot_path = boot_params.boot_path;
	if (boot_params.disc_source.has_value())
	{
		if (boot_params.disc_source.value() == CDVD_SOURCE_ISO && !FileSystem::FileExists(boot_path))
		{
			SetMissingBootFileError(boot_path, error);
			return VMBootResult::Failure;
		}
		cdvdSetSourcePath(boot_params.disc_source.value(), boot_path);
		cdvdChangeSource(boot_params.disc_source.value());
	}
	else if (!boot_path.empty())
	{
		if (!FileSystem::FileExists(boot_path))
		{
			SetMissingBootFileError(boot_path, error);
			return VMBootResult::Failure;
		}

		if (IsGSDumpFileName(boot_path))
		{
			cdvdChangeSource(CDVD_SOURCE_NO_DISC);
			if (!GSDumpReplayer::Initialize(boot_path.c_str(), error, boot_params.load_progress))
			{
				return VMBootResult::Failure;
			}
		}
		else if (IsElfFileName(boot_path))
		{
			std::string disc = Internal::GetDiscOverrideFromGameSettings(boot_path);
			if (!disc.empty())
			{
				cdvdSetSourcePath(CDVD_SOURCE_ISO, std::move(disc));
				cdvdChangeSource(CDVD_SOURCE_ISO);
			}
			else
			{
				cdvdChangeSource(CDVD_SOURCE_NO_DISC);
			}
			s_elf_override = boot_path;
		}
		else
		{
			cdvdSetSourcePath(CDVD_SOURCE_ISO, boot_path);
			cdvdChangeSource(CDVD_SOURCE_ISO);
		}
	}
	else
	{
		cdvdChangeSource(CDVD_SOURCE_NO_DISC);
	}

	// From here on a failure also forgets the source paths just stored.
	steps.Taken(&VMComponents::ClearDiscSourcePaths);

	const bool replaying_dump = GSDumpReplayer::IsReplayingDump();
	if (!replaying_dump)
	{
		Console::WriteLn("Loading BIOS...");
		if (!components.LoadBIOSImage())
		{
			Error::SetStringMove(error,
				TranslateFormat("KORVU requires a PlayStation 2 BIOS in order to run.\n\nFor legal reasons, you will need to "
								"obtain this BIOS from a PlayStation 2 unit which you own.\n\nFor step-by-step help with "
								"this process, please consult the setup guide at {}.\n\nKORVU will be able to run once "
								"you've placed your BIOS image inside the folder named \"bios\" within the data directory "
								"(Tools Menu -> Open Data Directory).",
					GSR_BIOS_GUIDE_URL));
			return VMBootResult::Failure;
		}
		// The NVRAM files sit beside the BIOS just loaded; its version picks the layout.
		cdvdSetNvramBios({biosPath, biosVersion, biosRegion, biosShortImage});
		cdvdReadNvramFile();
	}

	Console::WriteLn("Opening CDVD...");
	{
		Error cdvd_error;
		if (!Internal::OpenDiscSource(&cdvd_error))
		{
			const std::string source_path = cdvdGetSourcePath(cdvdGetSourceType());
			Error::SetStringMove(error, fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Failed to open CDVD '{}': {}.")),
											Path::GetFileName(source_path), cdvd_error.GetDescription()));
			return VMBootResult::Failure;
		}
	}

	// Undone last step first: the memory cards close before the disc source.
	steps.Taken(&VMComponents::CloseDiscSource);
	steps.Taken(&VMComponents::CloseMemoryCards);
	UpdateDiscDetails(true);

	// Fast boot, and the folder the IOP's "host:" device maps to.
	bool host_root_set = false;
	const bool fast_boot = boot_params.fast_boot.value_or(static_cast<bool>(EmuConfig.EnableFastBoot));
	if ((fast_boot || !s_elf_override.empty()) &&
		(cdvdGetSourceType() != CDVD_SOURCE_NO_DISC || !s_elf_override.empty()))
	{
		s_fast_boot_requested = !replaying_dump;
		if (!s_elf_override.empty())
		{
			if (!FileSystem::FileExists(s_elf_override))
			{
				Error::SetStringMove(error, TranslateFormat("Requested boot ELF '{}' does not exist.", s_elf_override));
				return VMBootResult::Failure;
			}
			R3000A::ioman::SetHostRoot(s_elf_override);
			host_root_set = true;
		}
	}
	else
	{
		s_fast_boot_requested = false;
	}
	if (!host_root_set)
	{
		if (cdvdGetSourceType() == CDVD_SOURCE_ISO)
			R3000A::ioman::SetHostRoot(cdvdGetSourcePath(CDVD_SOURCE_ISO));
		else
			R3000A::ioman::ClearHostRoot();
	}

	if (boot_params.disable_hardcore_mode || replaying_dump)
		components.DisableHardcoreMode();
	else
		Achievements::ResetHardcoreMode(true);
	if (Achievements::IsHardcoreModeActive() && (!state_to_load.empty() || DebuggerPauseOnEntry.load()))
		return VMBootResult::PromptDisableHardcore;

	LimiterModeType mode = LimiterModeType::Nominal;
	if (boot_params.unlimited_speed.value_or(false))
		mode = LimiterModeType::Unlimited;
	else if (boot_params.initial_limiter_mode.has_value())
		mode = boot_params.initial_limiter_mode.value();
	s_limiter_mode.store(mode, std::memory_order_relaxed);
	s_target_speed.store(Internal::GetTargetSpeedForMode(mode), std::memory_order_relaxed);
	s_use_vsync_for_timing.store(false, std::memory_order_relaxed);
	Internal::SetCPUProviderResetPending(false);

	Internal::SelectCPUProviders();
	components.ResetCodePageProtection();
	SysMemory::SetRAMExtended(EmuConfig.Cpu.ExtraMemory);
	Internal::ResetCPUs();
	_mm_setcsr(EmuConfig.Cpu.FPUFPCR.bitmask);
	components.ReassignMemoryHandlers();
	SysMemory::Reset();
	vuMemoryReset();
	cpuReset();
	// The console ports of a new machine hold nothing an earlier one left unfinished (a guest reset
	// keeps it, as the hardware does).
	iopHwConsoleReset();
	eeSioConsoleClearCarriageReturn();

	Console::WriteLn("Opening GS...");
	s_gs_open_before_boot = MTGS::IsOpen();
	if (!s_gs_open_before_boot)
	{
		Error gs_error;
		if (!components.StartGSThread(&gs_error))
		{
			// The cause goes up with the failure; the GS reported nothing itself.
			if (gs_error.IsValid() && !gs_error.GetDescription().empty())
				Error::SetStringFmt(error, "{} {}", Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize GS."),
					gs_error.GetDescription());
			else
				Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize GS."));
			return VMBootResult::Failure;
		}
		steps.Taken(&VMComponents::CloseGS);
	}
	Internal::PostOverlaySettings(true);

	Console::WriteLn("Opening SPU2...");
	if (!components.OpenSPU2())
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize SPU2."));
		return VMBootResult::Failure;
	}
	steps.Taken(&VMComponents::DestroySPU2OutputStream);
	steps.Taken(&VMComponents::ShutdownPads);

	Console::WriteLn("Initializing Pad...");
	CheckFirstControllerBindings();

	Console::WriteLn("Initializing SIO2...");
	// A SIO2 reset cannot fail.
	components.ResetSio2();

	Console::WriteLn("Initializing SIO0...");
	if (!components.ResetSio0())
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize SIO0."));
		return VMBootResult::Failure;
	}

	Console::WriteLn("Opening DEV9...");
	int dev9_result = components.InitDEV9();
	if (dev9_result == 0)
		dev9_result = components.OpenDEV9();
	if (dev9_result != 0)
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize DEV9."));
		return VMBootResult::Failure;
	}
	steps.Taken(&VMComponents::ShutdownDEV9);
	steps.Taken(&VMComponents::CloseDEV9);

	Console::WriteLn("Opening USB...");
	if (!components.OpenUSB())
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize USB."));
		return VMBootResult::Failure;
	}
	steps.Taken(&VMComponents::CloseUSB);

	Console::WriteLn("Opening FW...");
	if (components.OpenFireWire() != 0)
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to initialize FW."));
		return VMBootResult::Failure;
	}

	if (EmuConfig.CdvdPrecache)
	{
		Error precache_error;
		// The runner shows no progress: a callback that never cancels.
		const std::unique_ptr<ProgressCallback> progress = ProgressCallback::CreateNullProgressCallback();
		if (!cdvdPrecache(progress.get(), &precache_error))
		{
			if (progress->IsCancelled())
			{
				Internal::AddKeyedOSDMessage("PrecacheCDVDFile",
					Host::TranslateToString(TR_CONTEXT, "CDVD precaching was cancelled."), 10.0f, 0xF51F);
			}
			else
			{
				Internal::AddKeyedOSDMessage("PrecacheCDVDFile",
					TranslateFormat("CDVD precaching failed: {}", precache_error.GetDescription()), 15.0f, 0xF071);
			}
		}
	}

	components.ResetHardwareRegisters();
	steps.Keep();

	Console::WriteLn("VM subsystems initialized in %.2f ms", init_timer.GetTimeMilliseconds());

	s_state.store(VMState::Paused, std::memory_order_release);
	FullscreenUI::OnVMStarted();
	Internal::UpdateScreensaverInhibit(EmuConfig.InhibitScreensaver);
	SetCPUThreadAffinity();

	if (!replaying_dump && !state_to_load.empty())
	{
		if (!Internal::LoadStateFromFile(state_to_load.c_str(), error))
		{
			Shutdown(false);
			return VMBootResult::Failure;
		}
	}

	PerformanceMetrics::Clear();
	return VMBootResult::Success;
}

void VMManager::InitializeAsync(const VMBootParameters& boot_params,
	std::function<void(std::string reason, std::function<void()> resume)> prompt_callback,
	std::function<void(VMBootResult result, const Error& error)> done_callback)
{
	Error error;
	const VMBootResult result = Initialize(boot_params, &error);
	if (result != VMBootResult::PromptDisableHardcore)
	{
		done_callback(result, error);
		return;
	}

	std::string reason = Host::TranslateToString(
		TR_CONTEXT, DebuggerPauseOnEntry.load() ? "Boot and Debug" : "Resuming state");
	prompt_callback(std::move(reason), [params = boot_params, done_callback]() {
		VMBootParameters retry = params;
		retry.disable_hardcore_mode = true;
		Error retry_error;
		const VMBootResult retry_result = Initialize(retry, &retry_error);
		done_callback(retry_result, retry_error);
	});
}

void VMManager::Execute()
{
	if (s_cpu_provider_reset_pending.exchange(false, std::memory_order_acq_rel))
	{
		Internal::SelectCPUProviders();
		Internal::ResetCPUs();
		Host::GetVMComponents().ResetFastmem();
	}

	// Returns when the execution is interrupted (or, for the replayer, at the end of the dump).
	if (R5900Cpu* cpu = eeActiveCpu)
		cpu->Execute();
	else
		SetState(VMState::Stopping);
}

void VMManager::Shutdown(bool save_resume_state)
{
	VMComponents& components = Host::GetVMComponents();
	// Stored directly: a running execute step has returned already.
	s_state.store(VMState::Stopping, std::memory_order_release);

	if (Internal::IsVU1ThreadInUse())
		components.WaitVU1ThreadIdle();
	components.WaitGS(true, false, false);

	const bool replaying_dump = GSDumpReplayer::IsReplayingDump();
	if (save_resume_state && !replaying_dump)
	{
		std::string serial;
		uint32_t crc;
		{
			std::unique_lock lock(s_info_mutex);
			serial = s_disc_serial;
			crc = s_disc_crc;
		}
		SaveResumeState(serial, crc);
	}

	// No frame runs after this one, so a stop left for the next frame would never be made.
	if (components.IsInputRecordingActive())
		InputRecording::stopNow();

	if (!replaying_dump)
	{
		const std::string serial = GetDiscSerial();
		if (!serial.empty())
		{
			Internal::AddPlayTime(serial, GetSessionPlayedTime());
			Internal::s_session_accumulated_playtime = 0;
		}
	}

	ClearCurrentELF();
	components.ClearDiscSourcePaths();

	Internal::ClearDiscDetails();
	ReportNoGameRunning();
	s_fast_boot_requested = false;

	ReloadGameSettings();
	_mm_setcsr(DEFAULT_MXCSR);

	components.UnloadAllPatches();
	components.ResetIOPHostFiles();
	components.ClearFastmem();

	components.CloseUSB();
	components.DestroySPU2OutputStream();
	components.ShutdownPads();
	components.ClearMemoryCardBusy();
	components.CloseDEV9();
	components.CloseDiscSource();
	components.CloseFireWire();
	components.CloseMemoryCards();

	if (s_gs_open_before_boot)
	{
		components.WaitGS(false, false, false);
		components.ResetGS(true);
		if (MTGS::IsOpen())
			components.GSGameChanged();
	}
	else
	{
		components.CloseGS();
	}

	components.ShutdownDEV9();

	if (replaying_dump)
		GSDumpReplayer::Shutdown();
	else
		cdvdWriteNvramFile();

	components.UnlockDiscSystem();
	s_state.store(VMState::Shutdown, std::memory_order_release);

	components.NotifyUIVMDestroyed();
	SaveStateSelectorUI::Clear();
	if (Internal::IsScreensaverInhibited())
		Internal::UpdateScreensaverInhibit(false);

	SetCPUThreadAffinity();
	LoadSettings();
}

bool VMManager::RequestReset()
{
	if (MemcardBusy::IsBusy())
	{
		Internal::AddKeyedOSDMessage("RequestReset",
			Host::TranslateToString(TR_CONTEXT,
				"The memory card is busy, so the reset operation has been cancelled to prevent data loss."),
			10.0f, 0xF071);
		return false;
	}

	Reset();
	return true;
}

void VMManager::Reset()
{
	VMComponents& components = Host::GetVMComponents();
	// A running VM is reset by the owner of the execution loop once it sees the state.
	if (GetState() == VMState::Running)
	{
		SetState(VMState::Resetting);
		return;
	}

	if (!components.ConfirmSystemReset())
		return;

	if (!GSDumpReplayer::IsReplayingDump() && Achievements::ResetHardcoreMode(false))
		ApplySettings();

	components.WaitVU1ThreadIdle();
	components.ResetVU1Thread();
	components.WaitGS(true, false, false);

	const uint32_t old_crc = s_current_crc;
	s_current_crc = 0;
	s_elf_executed = false;
	s_current_elf_path.clear();
	s_elf_entry_point = 0xFFFFFFFFu;
	if (old_crc != 0)
		Internal::HandleELFChange(false);

	components.ResetAchievementsClient();
	components.ResetCodePageProtection();
	SysMemory::SetRAMExtended(EmuConfig.Cpu.ExtraMemory);
	Internal::ResetCPUs();
	components.ReassignMemoryHandlers();
	SysMemory::Reset();
	vuMemoryReset();
	cpuReset();
	components.ResetHardwareRegisters();

	// An active recording learns of the reset; the frame is shown again.
	if (components.IsInputRecordingActive())
	{
		InputRecording::handleReset();
		MTGS::PresentCurrentFrame();
	}

	Internal::ResetFrameLimiterReference();

	if (GetState() == VMState::Resetting)
		s_state.store(VMState::Running, std::memory_order_release);
}

std::string VMManager::GetSaveStateFileName(const char* filename, int32_t slot, bool backup)
{
	GSR_ASSERT_MSG(!HasValidVM(), "Should not have a VM when calling the non-gamelist GetSaveStateFileName()");

	// The serial and CRC of a boot file come from the game list (its entry, or the file read).
	std::string serial;
	uint32_t crc = 0;
	const GameListHooks* hooks = GetGameListHooks();
	if (!hooks || !hooks->get_serial_and_crc_for_filename(filename, &serial, &crc))
		return std::string();
	return GetSaveStateFileName(serial.c_str(), crc, slot, backup);
}

std::string VMManager::GetDiscPath()
{
	return cdvdGetSourcePath(cdvdGetSourceType());
}

bool VMManager::Internal::IsExecutionInterrupted()
{
	return GetState() != VMState::Running || IsCPUProviderResetPending();
}

void VMManager::Internal::SelectCPUProviders()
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

void VMManager::Internal::ResetCPUs()
{
	VMComponents& components = Host::GetVMComponents();
	if (eeActiveCpu)
		eeActiveCpu->Reset();
	if (iopActiveCpu)
		iopActiveCpu->Reset();
	// microVU0 serves the EE recompiler's COP2 code when VU0 itself is interpreted.
	if (EmuConfig.Cpu.Recompiler.EnableEE && !EmuConfig.Cpu.Recompiler.EnableVU0)
		components.ResetMicroVU0();
	if (vu0Provider)
		vu0Provider->Reset();
	if (vu1Provider)
		vu1Provider->Reset();
	components.ResetVifDynarec(0);
	components.ResetVifDynarec(1);
}

void VMManager::Internal::VSyncOnCPUThread()
{
	// Code on pages that another thread wrote (the debugger's safe writes) is dropped here.
	vtlb_ProcessPendingCodeClears();
	Pad::UpdateMacroButtons();
	AutoEject::CountDownTicks();
	MemcardBusy::Decrement();
	Patch::ApplyOnVsync();

	if (s_frame_advance_count > 0)
	{
		s_frame_advance_count--;
		if (s_frame_advance_count == 0)
			SetState(VMState::Paused);
	}

	Achievements::FrameUpdate();
	if (s_discord_presence_active)
		Internal::RunDiscordPresenceCallbacks();
}

void VMManager::Internal::PollInputOnCPUThread()
{
	Host::PumpMessagesOnCPUThread();
	InputManager::PollSources();
	// The active recording's per-frame work, which also updates its pad data.
	if (EmuConfig.EnableRecordingTools)
		InputRecording::processFrame();
}

// --- VM information ------------------------------------------------------------------------------

std::string VMManager::GetDiscSerial()
{
	std::unique_lock lock(s_info_mutex);
	return s_disc_serial;
}

std::string VMManager::GetDiscELF()
{
	std::unique_lock lock(s_info_mutex);
	return s_disc_elf;
}

std::string VMManager::GetDiscVersion()
{
	std::unique_lock lock(s_info_mutex);
	return s_disc_version;
}

std::string VMManager::GetTitle(bool prefer_en)
{
	std::unique_lock lock(s_info_mutex);
	std::string title = s_title;
	if (prefer_en && !s_title_en_search.empty() && s_title_en_search.size() <= title.size())
	{
		const size_t pos = title.find(s_title_en_search);
		if (pos != std::string::npos)
			title.replace(pos, s_title_en_search.size(), s_title_en_replace);
	}
	return title;
}

uint32_t VMManager::GetDiscCRC()
{
	std::unique_lock lock(s_info_mutex);
	return s_disc_crc;
}

uint32_t VMManager::GetCurrentCRC()
{
	return s_current_crc;
}

const std::string& VMManager::GetCurrentELFPath()
{
	return s_current_elf_path;
}

bool VMManager::Internal::HasBootedELF()
{
	return s_current_crc != 0 && s_elf_executed;
}

uint32_t VMManager::Internal::GetCurrentELFEntryPoint()
{
	return s_elf_entry_point;
}

const std::string& VMManager::Internal::GetELFOverride()
{
	return s_elf_override;
}

// --- File-name classes ---------------------------------------------------------------------------

namespace
{
	bool EndsWithNoCase(std::string_view str, std::string_view suffix)
	{
		return str.size() >= suffix.size() && StringUtil::EqualNoCase(str.substr(str.size() - suffix.size()), suffix);
	}

	template <size_t N>
	bool EndsWithAnyNoCase(std::string_view str, const std::string_view (&suffixes)[N])
	{
		return std::any_of(std::begin(suffixes), std::end(suffixes),
			[str](std::string_view suffix) { return EndsWithNoCase(str, suffix); });
	}
} // namespace

bool VMManager::IsGSDumpFileName(std::string_view path)
{
	static constexpr std::string_view suffixes[] = {".gs", ".gs.xz", ".gs.zst"};
	return EndsWithAnyNoCase(path, suffixes);
}

bool VMManager::IsElfFileName(std::string_view path)
{
	static constexpr std::string_view suffixes[] = {".elf"};
	return EndsWithAnyNoCase(path, suffixes);
}

bool VMManager::IsDiscFileName(std::string_view path)
{
	static constexpr std::string_view suffixes[] = {".iso", ".bin", ".img", ".mdf", ".gz", ".cso", ".zso", ".chd"};
	return EndsWithAnyNoCase(path, suffixes);
}

// --- Frame pacing --------------------------------------------------------------------------------

LimiterModeType VMManager::GetLimiterMode()
{
	return s_limiter_mode.load(std::memory_order_relaxed);
}

void VMManager::SetLimiterMode(LimiterModeType type)
{
	if (s_limiter_mode.load(std::memory_order_relaxed) == type)
		return;

	s_limiter_mode.store(type, std::memory_order_relaxed);
	UpdateTargetSpeed();
}

float VMManager::GetTargetSpeed()
{
	return s_target_speed.load(std::memory_order_relaxed);
}

bool VMManager::IsTargetSpeedAdjustedToHost()
{
	return s_synced_to_host.load(std::memory_order_relaxed);
}

float VMManager::GetFrameRate()
{
	return static_cast<float>(GetVerticalFrequency());
}

float VMManager::Internal::GetTargetSpeedForMode(LimiterModeType mode)
{
	if (EmuConfig.EnableFastBootFastForward && s_fast_boot_requested && (s_current_crc == 0 || !s_elf_executed))
		return 0.0f;

	switch (mode)
	{
		case LimiterModeType::Nominal:
			return EmuConfig.EmulationSpeed.NominalScalar;
		case LimiterModeType::Turbo:
			return EmuConfig.EmulationSpeed.TurboScalar;
		case LimiterModeType::Slomo:
			return EmuConfig.EmulationSpeed.SlomoScalar;
		case LimiterModeType::Unlimited:
		default:
			return 0.0f;
	}
}

void VMManager::UpdateTargetSpeed()
{
	const double frame_rate = GetVerticalFrequency();
	float speed = Internal::GetTargetSpeedForMode(s_limiter_mode.load(std::memory_order_relaxed));
	const float guest_rate = static_cast<float>(frame_rate);

	bool can_sync = false;
	bool synced = false;
	bool use_vsync = false;

	if (EmuConfig.EmulationSpeed.SyncToHostRefreshRate)
	{
		// The refresh rate the GS device reported for its window; none while no device is open or when
		// it could not tell.
		const std::optional<float> host_rate = GSGetHostRefreshRate();
		if (host_rate.has_value())
		{
			const float ratio = host_rate.value() / guest_rate;
			can_sync = (ratio >= 0.95f && ratio <= 1.05f);
			synced = can_sync && speed == 1.0f;
			if (synced)
				speed = ratio;
			use_vsync = synced && !EmuConfig.GS.SkipDuplicateFrames && EmuConfig.GS.VsyncEnable &&
						EmuConfig.EmulationSpeed.UseVSyncForTiming;
			Console::WriteLn("Refresh rate: Host=%fhz Guest=%fhz Ratio=%f - %s %s", host_rate.value(), guest_rate, ratio,
				can_sync ? "can sync" : "can't sync", use_vsync ? "and using vsync for pacing" : "and using sleep for pacing");
		}
		else
		{
			Console::Error("Failed to query host refresh rate.");
		}
	}

	s_can_sync_to_host.store(can_sync, std::memory_order_relaxed);
	s_synced_to_host.store(synced, std::memory_order_relaxed);
	s_use_vsync_for_timing.store(use_vsync, std::memory_order_relaxed);

	const float target_frame_rate = speed * guest_rate;
	s_ticks_per_frame = Internal::GetTicksPerFrame(target_frame_rate, HostSys::GetTickFrequency());
	Console::VerboseWriteLnFmt("Frame rate: {}, target speed: {}, target frame rate: {}, ticks per frame: {}", guest_rate,
		speed, target_frame_rate, s_ticks_per_frame);

	const float old_speed = s_target_speed.load(std::memory_order_relaxed);
	if (!(speed == old_speed))
	{
		s_target_speed.store(speed, std::memory_order_relaxed);
		Internal::SendVSyncModeToGS();
		Host::GetVMComponents().SPU2TargetSpeedChanged();
		Internal::ResetFrameLimiterReference();
	}
}

void VMManager::Internal::SendVSyncModeToGS()
{
	if (MTGS::IsOpen())
		Host::GetVMComponents().SetGSVSyncMode();
}

void VMManager::Internal::ResetFrameLimiterReference()
{
	s_next_frame_time = HostSys::GetTickCount();
}

void VMManager::Internal::UpdateVSyncRate()
{
	UpdateTargetSpeed();
}

uint64_t VMManager::Internal::GetTicksPerFrame(float target_frame_rate, uint64_t tick_frequency)
{
	// Below one frame per second the frames are paced as one per second.
	return static_cast<uint64_t>(static_cast<double>(tick_frequency) / std::max(static_cast<double>(target_frame_rate), 1.0));
}

VMManager::Internal::ThrottlePlan VMManager::Internal::PlanThrottle(
	uint64_t next_frame_time, uint64_t ticks_per_frame, uint64_t now, uint64_t tick_frequency)
{
	const uint64_t expected_end = next_frame_time + ticks_per_frame;
	const int64_t late = static_cast<int64_t>(now - expected_end);
	const int64_t frame = static_cast<int64_t>(ticks_per_frame);

	if (late >= frame)
	{
		// Whole frames behind: drop them from the schedule instead of racing to catch up.
		return ThrottlePlan{0, now, next_frame_time + static_cast<uint64_t>(late - (late % frame))};
	}

	// Sleep one millisecond less than the time left, and spin the rest.
	const int32_t sleep_ms = static_cast<int32_t>((-late * 1000) / static_cast<int64_t>(tick_frequency));
	return ThrottlePlan{(sleep_ms >= 2) ? static_cast<uint32_t>(sleep_ms - 1) : 0u, expected_end, expected_end};
}

void VMManager::Internal::Throttle()
{
	if (s_target_speed.load(std::memory_order_relaxed) == 0.0f || s_use_vsync_for_timing.load(std::memory_order_relaxed) ||
		s_ticks_per_frame == 0)
	{
		return;
	}

	const ThrottlePlan plan =
		PlanThrottle(s_next_frame_time, s_ticks_per_frame, HostSys::GetTickCount(), HostSys::GetTickFrequency());
	if (plan.sleep_ms > 0)
		HostSys::Sleep(plan.sleep_ms);
	while (HostSys::GetTickCount() < plan.spin_until)
		;
	s_next_frame_time = plan.next_frame_time;
}

void VMManager::Internal::FrameLimitWait()
{
	Throttle();
}

GSVSyncMode VMManager::GetEffectiveVSyncMode()
{
	// 0 disabled, 1 FIFO, 2 mailbox.
	if (!EmuConfig.GS.VsyncEnable)
		return static_cast<GSVSyncMode>(0);

	const VMState state = GetState();
	if (s_can_sync_to_host.load(std::memory_order_relaxed) ||
		((state == VMState::Shutdown || state == VMState::Stopping) && EmuConfig.EmulationSpeed.SyncToHostRefreshRate) ||
		EmuConfig.GS.DisableMailboxPresentation)
	{
		return static_cast<GSVSyncMode>(1);
	}

	return static_cast<GSVSyncMode>(2);
}

bool VMManager::ShouldAllowPresentThrottle()
{
	const VMState state = GetState();
	if (state == VMState::Shutdown || state == VMState::Stopping)
		return true;

	return !s_synced_to_host.load(std::memory_order_relaxed) && s_target_speed.load(std::memory_order_relaxed) != 1.0f;
}

bool VMManager::Internal::IsFastBootActive()
{
	return s_fast_boot_requested;
}

bool VMManager::Internal::IsFastBootInProgress()
{
	return s_fast_boot_requested && (s_current_crc == 0 || !s_elf_executed);
}

void VMManager::Internal::DisableFastBoot()
{
	if (!s_fast_boot_requested)
		return;

	s_fast_boot_requested = false;
	if (EmuConfig.EnableFastBootFastForward && !HasBootedELF())
		UpdateTargetSpeed();
}

// --- Host checks and the CPU thread --------------------------------------------------------------

bool VMManager::CheckRequiredCPUFeatures(const char** error)
{
	static const bool s_has_sse41 = HostHasSSE41();
	if (s_has_sse41)
		return true;

	if (error)
		*error = SSE41_REQUIRED_MESSAGE;
	return false;
}

void VMManager::Internal::ReconcilePINEServerWithSettings()
{
	if (PINEServer::IsInitialized() == EmuConfig.EnablePINE && PINEServer::GetSlot() == EmuConfig.PINESlot)
		return;
	PINEServer::Deinitialize();
	if (EmuConfig.EnablePINE)
		PINEServer::Initialize(EmuConfig.PINESlot);
}

namespace
{
	// The VM's host memory and the recompilers' code areas, kept for the life of the CPU thread.
	bool ReserveVMResources()
	{
		if (!SysMemory::Allocate())
		{
			Host::ReportErrorAsync("Error", Host::TranslateToStringView(TR_CONTEXT, "Failed to allocate VM memory."));
			return false;
		}
		vuMemoryReserve();

		eeRecompilerCpu.Reserve();
		iopRecompiler.Reserve();
		// microVU0 and microVU1; VU1's start also opens the VU1 thread, whether or not it is in use.
		mVUInitVU0();
		mVUInitVU1();
		vifUnpackSSE_Init();
		return true;
	}

	// What ReserveVMResources() reserved, after the GS thread and the snapshot threads ended.
	void ReleaseVMResources()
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

	// The achievements client (when enabled) and the PINE server.
	void StartCPUThreadServices()
	{
		if (EmuConfig.Achievements.Enabled)
			Achievements::Initialize();
		VMManager::Internal::ReconcilePINEServerWithSettings();
	}

	// The achievements client, the PINE server, the input sources and the symbol importer's worker.
	void StopCPUThreadServices()
	{
		Achievements::Shutdown(false);
		PINEServer::Deinitialize();
		InputManager::CloseSources();
		R5900SymbolImporter.ShutdownWorkerThread();
	}
} // namespace

bool VMManager::Internal::CPUThreadInitialize()
{
	InstallLayerHooks();

	Threading::SetNameOfCurrentThread("CPU Thread");
	s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();
	PerformanceMetrics::SetCPUThread(Threading::ThreadHandle::GetForCallingThread());

	_mm_setcsr(DEFAULT_MXCSR);

	if (!CPUInfo::Get().initialized)
		Console::Error("cpuinfo_initialize() failed.");
	RecordHostAVXLevel();

	// Before any code is generated: the recompilers write VEX encodings from AVX up, at the vector
	// level the program settled at start-up (with its override). Windows' COM set-up and
	// power-scheme line have no counterpart here.
	x86Emitter::SetUseVEX(g_cpu_features.vector_isa >= 1);
	LogHostMachine();

	if (!ReserveVMResources())
		return false;

	// Before the settings: the configuration names USB device types through the registry.
	USB::RegisterAllDevices();
	LoadSettings();

	StartCPUThreadServices();

	if (EmuConfig.EnableDiscordPresence && !s_discord_presence_active)
	{
		Internal::StartDiscordPresence();
		s_discord_presence_active = true;
	}

	bool advanced = false;
	{
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer())
			bsi->GetBoolValue("UI", "ShowAdvancedSettings", &advanced);
	}
	if (advanced)
	{
		Console::Warning("Settings: Advanced Settings are enabled; only proceed if you know what you're doing! No "
						 "support will be provided if you have the option enabled.");
	}

	return true;
}

void VMManager::Internal::CPUThreadShutdown()
{
	if (s_discord_presence_active)
	{
		Internal::StopDiscordPresence();
		s_discord_presence_active = false;
	}

	StopCPUThreadServices();
	WaitForSaveStateFlush();
	// What the start-up and the game lookups loaded: the VM and its GS thread are gone, so nothing
	// holds a game entry or uses the archive any more.
	InputManager::Shutdown();
	GameDatabase::Unload();
	Patch::ClosePatchesArchive();
	PerformanceMetrics::SetCPUThread(Threading::ThreadHandle());
	ReleaseVMResources();

	// Closes the log file.
	Console::SetFileOutputLevel(Console::LogLevel::None, std::string_view());

	s_cpu_thread_handle = Threading::ThreadHandle();
}

std::vector<uint32_t> VMManager::Internal::OrderProcessors(std::span<const CPUInfo::Processor> processors)
{
	std::vector<CPUInfo::Processor> first_of_core;
	for (const CPUInfo::Processor& processor : processors)
	{
		if (processor.smt_id == 0)
			first_of_core.push_back(processor);
	}
	std::stable_sort(first_of_core.begin(), first_of_core.end(),
		[](const CPUInfo::Processor& a, const CPUInfo::Processor& b) { return a.frequency > b.frequency; });

	std::vector<uint32_t> ordered;
	ordered.reserve(first_of_core.size());
	for (const CPUInfo::Processor& processor : first_of_core)
		ordered.push_back(processor.os_index);
	return ordered;
}

VMManager::Internal::ThreadPinningPlan VMManager::Internal::PlanThreadPinning(
	std::span<const uint32_t> ordered, std::span<const CPUInfo::Processor> processors, bool vu_thread)
{
	ThreadPinningPlan plan;
	const size_t needed = vu_thread ? 3 : 2;
	if (ordered.size() < needed)
		return plan;

	plan.sufficient = true;
	plan.ee = ordered[0];
	plan.vu = ordered[1];
	plan.gs = vu_thread ? ordered[2] : ordered[1];

	const auto cluster_of = [processors](uint32_t os_index) -> uint32_t {
		for (const CPUInfo::Processor& processor : processors)
		{
			if (processor.os_index == os_index)
				return processor.cluster;
		}
		return 0;
	};

	plan.gs_cluster = cluster_of(plan.gs);
	plan.sw_processors.reserve(ordered.size() - needed);
	for (size_t i = needed; i < ordered.size(); i++)
	{
		const uint32_t cluster = cluster_of(ordered[i]);
		if (cluster != plan.gs_cluster)
		{
			plan.sw_stop_processor = ordered[i];
			plan.sw_stop_cluster = cluster;
			break;
		}
		plan.sw_processors.push_back(ordered[i]);
	}
	return plan;
}

namespace
{
	// Built once per process.
	const std::vector<uint32_t>& GetOrderedProcessorList()
	{
		static const std::vector<uint32_t> s_ordered = [] {
			const CPUInfo& info = CPUInfo::Get();
			if (!info.initialized)
			{
				Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "cpuinfo_initialize() failed");
				return std::vector<uint32_t>();
			}

			// Under an affinity mask or a CPU limit the line says both: the machine's processors and
			// those the program may use, which every pool is sized from.
			const uint32_t usable = HostProcessors::GetUsableCount();
			if (usable != info.num_threads)
			{
				Console::WriteLnFmt(Console::Color_White, "Processor count: {} cores, {} processors, {} clusters; {} usable by this process",
					info.num_cores, info.num_threads, info.num_clusters, usable);
			}
			else
			{
				Console::WriteLnFmt(Console::Color_White, "Processor count: {} cores, {} processors, {} clusters", info.num_cores,
					info.num_threads, info.num_clusters);
			}
			// Threads are pinned only to processors of the affinity mask.
			const std::vector<uint32_t>& allowed = HostProcessors::GetAllowedProcessors();
			std::vector<CPUInfo::Processor> processors;
			for (const CPUInfo::Processor& processor : info.processors)
			{
				if (std::binary_search(allowed.begin(), allowed.end(), processor.os_index))
					processors.push_back(processor);
			}
			std::vector<uint32_t> ordered = VMManager::Internal::OrderProcessors(processors);
			Console::WriteLnFmt("Ordered processor list: {}", fmt::join(ordered, ", "));
			return ordered;
		}();
		return s_ordered;
	}

	uint64_t ProcessorMask(uint32_t processor)
	{
		// A processor number beyond the mask's width leaves the thread on every processor.
		return (processor < 64) ? (uint64_t{1} << processor) : 0;
	}
} // namespace

void VMManager::SetCPUThreadAffinity()
{
	const bool wanted = (GetState() != VMState::Shutdown) && EmuConfig.EnableThreadPinning;
	if (wanted == s_thread_pinning_applied)
		return;
	s_thread_pinning_applied = wanted;
	{
		std::unique_lock lock(s_sw_pinning_mutex);
		s_sw_pinning = wanted;
	}

	const std::vector<uint32_t>& ordered = GetOrderedProcessorList();
	if (ordered.empty())
		return;

	if (wanted)
	{
		const bool vu_thread = EmuConfig.Speedhacks.vuThread;
		Internal::ThreadPinningPlan plan = Internal::PlanThreadPinning(ordered, CPUInfo::Get().processors, vu_thread);
		if (!plan.sufficient)
		{
			Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "Insufficient processors for thread pinning.");
		}
		else
		{
			const bool normal = Console::IsLevelEnabled(Console::LogLevel::Info);
			if (normal)
			{
				Console::WriteLnFmt(Console::Color_White, "Processor order assignment: EE={}, VU={}, GS={}", plan.ee, plan.vu, plan.gs);
				Console::WriteLnFmt(Console::Color_White, "  EE thread is on processor {} (0x{:x})", plan.ee, ProcessorMask(plan.ee));
			}
			s_cpu_thread_handle.SetAffinity(ProcessorMask(plan.ee));

			// A VU1 or GS thread that has not started yet has no handle and is not pinned.
			if (vu_thread)
			{
				if (normal)
					Console::WriteLnFmt(Console::Color_White, "  VU thread is on processor {} (0x{:x})", plan.vu, ProcessorMask(plan.vu));
				mtvuThread.GetThread().SetAffinity(ProcessorMask(plan.vu));
			}
			else
			{
				mtvuThread.GetThread().SetAffinity(0);
			}

			if (normal)
				Console::WriteLnFmt(Console::Color_White, "  GS thread is on processor {} (0x{:x})", plan.gs, ProcessorMask(plan.gs));
			MTGS::GetThreadHandle().SetAffinity(ProcessorMask(plan.gs));

			if (plan.sw_stop_processor.has_value())
			{
				Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
					"  Only using {} SW threads, processor {} is in cluster {}, but the GS thread is in cluster {}",
					plan.sw_processors.size(), plan.sw_stop_processor.value(), plan.sw_stop_cluster, plan.gs_cluster);
			}
			std::unique_lock lock(s_sw_pinning_mutex);
			s_sw_renderer_processors = std::move(plan.sw_processors);
			return;
		}
	}

	MTGS::GetThreadHandle().SetAffinity(0);
	mtvuThread.GetThread().SetAffinity(0);
	s_cpu_thread_handle.SetAffinity(0);
	std::unique_lock lock(s_sw_pinning_mutex);
	s_sw_renderer_processors.clear();
}

bool VMManager::Internal::GetSoftwareRendererPinning(std::vector<uint32_t>* processors)
{
	GetOrderedProcessorList();
	std::unique_lock lock(s_sw_pinning_mutex);
	*processors = s_sw_renderer_processors;
	return s_sw_pinning;
}

// --- Settings load -------------------------------------------------------------------------------

namespace
{
	// The input sources again, with the request through which a source asks for the bindings anew.
	void ReloadInputSources(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
	{
		InputSources::SetBindingReloadRequest(&VMManager::RequestBindingReload);
		InputSources::InstallFactories();
		InputManager::ReloadSources(si, settings_lock);
	}
} // namespace

void VMManager::LoadSettings()
{
	Config::ScopedDefaultMXCSR mxcsr;
	auto lock = Host::GetSettingsLock();

	SettingsInterface* si = Host::GetLayeredSettingsInterface();
	LoadCoreSettings(*si);
	Pad::LoadConfig(*si);
	ReloadInputSources(*si, lock);
	Internal::LoadInputBindings(*si);
	LogSink::UpdateLogging(*si);

	const VMState state = GetState();
	if (state >= VMState::Initializing && state <= VMState::Resetting)
	{
		WarnAboutUnsafeSettings();
		ApplyGameFixes();
	}
}
