// The VM manager's life cycle: the state word, boot, execute steps, shut-down, the CPU thread's
// set-up and host checks, frame pacing and the settings load shared by every settings path.
//
// The boot, execute step and shut-down below are stand-ins that the VM life cycle replaces once
// the emulated machine exists: the boot only checks that the boot file can be opened and ends in
// Paused, and the execute step has nothing to run yet, so it stops the VM.
#include "core/VMManager.h"
#include "core/VMManagerInternal.h"

#include "common/CPUInfo.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/LogSink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cpuid.h>
#include <mutex>
#include <xmmintrin.h>

#include <fmt/format.h>

#ifndef GSR_VERSION
// Used when the build defines no version. It is printed through %s, so a definition from the build
// must be a string literal too.
#define GSR_VERSION "0.0.0"
#endif

// Where the product's builds can be downloaded; ends the message of a host without SSE4.1.
#ifndef GSR_DOWNLOAD_URL
#define GSR_DOWNLOAD_URL "https://www.example.org/korvu/downloads"
#endif

namespace
{
	constexpr const char* TR_CONTEXT = "VMManager";

	// Save-state format version, logged at CPU-thread start-up.
	constexpr uint32_t SAVESTATE_VERSION = 0x9A590000u;

	// MXCSR holds the SSE rounding and exception settings of one thread. The CPU thread loads this
	// value at start-up, and Shutdown() loads it again.
	constexpr uint32_t DEFAULT_MXCSR = Config::ScopedDefaultMXCSR::DEFAULT_MXCSR;

	// --- Life cycle ---

	std::atomic<VMState> s_state{VMState::Shutdown};
	// A request that Execute() consumes at its next step. While it is set,
	// IsExecutionInterrupted() also answers true, even though the state is still Running.
	std::atomic<bool> s_cpu_provider_reset_pending{false};
	Threading::ThreadHandle s_cpu_thread_handle;

	// Frames still to run before pausing; 0 = none.
	uint32_t s_frame_advance_count = 0;
	// When the VM last left the paused state, and the running time accumulated before that.
	Timer::Value s_session_resume_time = 0;
	// Kept in raw Timer units, as is the resume time; only GetSessionPlayedTime() converts to
	// seconds.
	Timer::Value s_session_accumulated_playtime = 0;

	// The last setting the host accepted, not the last one asked for.
	bool s_screensaver_inhibited = false;
	bool s_discord_presence_active = false;
	bool s_thread_pinning_applied = false;
	std::vector<uint32_t> s_sw_renderer_processors;

	// --- VM information ---

	std::mutex s_info_mutex;
	// The disc fields and titles down to s_disc_crc are guarded by s_info_mutex.
	std::string s_disc_serial;
	std::string s_disc_elf;
	std::string s_disc_version;
	std::string s_title;
	std::string s_title_en_search;
	std::string s_title_en_replace;
	uint32_t s_disc_crc = 0;

	// Current ELF: written and read on the CPU thread only.
	uint32_t s_current_crc = 0;
	std::string s_current_elf_path;
	std::string s_elf_override;
	// All bits set stands for "no ELF"; ClearCurrentELF() puts this value back.
	uint32_t s_elf_entry_point = 0xFFFFFFFFu;
	bool s_elf_executed = false;

	// --- Frame pacing ---

	std::atomic<LimiterModeType> s_limiter_mode{LimiterModeType::Nominal};
	// A multiplier on the guest's own frame rate: 1.0 is normal speed, and 0 means no limit, which
	// makes Throttle() return at once.
	std::atomic<float> s_target_speed{0.0f};
	// True when host and guest rates are close enough to match. s_synced_to_host is stricter: it
	// also needs the chosen speed to be exactly 1.0.
	std::atomic<bool> s_can_sync_to_host{false};
	std::atomic<bool> s_synced_to_host{false};
	std::atomic<bool> s_use_vsync_for_timing{false};
	uint64_t s_ticks_per_frame = 0;
	// The scheduled end of the last paced frame, in HostSys ticks. Throttle() adds one frame
	// length to it to get the current deadline.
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
		// CPUID leaf 1 reports SSE4.1 in ECX. __get_cpuid returns 0 when the processor lacks the
		// leaf, which counts as not supported.
		if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
			return false;
		return (ecx & bit_SSE4_1) != 0;
	}

	// 0 none, 1 AVX, 2 AVX2, 3 AVX-512 (foundation), with the operating system's support.
	uint32_t GetHostVectorISALevel()
	{
		__builtin_cpu_init();
		// Tested from the highest level down, because a processor with AVX-512 also reports the
		// lower sets and would otherwise stop at level 1.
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
		// Relies on the numeric order of VMState: Running (2), Paused (3) and Resetting (4) pass,
		// while Initializing (1) and Stopping (5) do not. A new enumerator placed between them
		// would count as a valid VM.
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
			// Both figures are bytes. Shifting by 20 gives MB and dividing by 2^30 gives GB, so
			// 17179869184 bytes print as 16384 MB (16.00 GB).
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
		// The levels add up: level 2 prints "AVX AVX2", and level 0 leaves the list empty.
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

		// Graphics adapters are listed by the GPU device layer once one exists; the heading stays.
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

	// The flag changes only when the host call succeeds, so a refused request is tried again the
	// next time this is called with the same value. Only a failure to inhibit is logged.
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

void VMManager::Internal::SetDiscDetails(
	std::string serial, std::string elf_path, std::string version, std::string title, uint32_t crc)
{
	// One lock covers all five fields, so no getter sees a half-written string. Each getter locks
	// separately, though, so two calls may return values from before and after an update.
	std::unique_lock lock(s_info_mutex);
	s_disc_serial = std::move(serial);
	s_disc_elf = std::move(elf_path);
	s_disc_version = std::move(version);
	s_title = std::move(title);
	s_disc_crc = crc;
}

void VMManager::Internal::SetELFOverride(std::string path)
{
	s_elf_override = std::move(path);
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
	// The 1 ms system timer resolution of the other host has no counterpart here: the host's
	// sleeps are already precise to well below a millisecond.
	const VMState old_state = s_state.exchange(state, std::memory_order_acq_rel);

	// Stopping skips the pause and resume work. Only a VM that was Running can be inside guest
	// code, so only then is the EE asked to leave it.
	if (state == VMState::Stopping)
	{
		if (old_state == VMState::Running)
			CallSites::RequestEEExitExecution();
		return;
	}

	// From here on only entering or leaving Paused matters. Running to Resetting, for example,
	// changes the state word and nothing else.
	if (state != VMState::Paused && old_state != VMState::Paused)
		return;

	const bool paused = (state == VMState::Paused);
	if (paused)
	{
		// VU1 is waited for before the GS thread because VU1 programs can send work to the GS; in
		// the other order, new work could arrive after the GS wait had finished.
		if (Internal::IsVU1ThreadInUse())
			CallSites::WaitForVU1Thread();
		CallSites::WaitForGSThread(false);
		CallSites::StopPadVibration();
	}
	else
	{
		// Time spent paused must count neither in the metrics nor as lateness. With the old
		// reference, the first Throttle() after a ten-second pause would find itself ten seconds
		// behind.
		CallSites::ResetPerformanceMetrics();
		Internal::ResetFrameLimiterReference();
	}

	CallSites::SetAudioOutputPaused(paused);
	CallSites::OnVMPaused(paused);

	Internal::UpdateScreensaverInhibit(EmuConfig.InhibitScreensaver && !paused);

	if (paused)
	{
		// Closes the stretch that began at the last resume and adds it to the total. The resume
		// branch below only marks where the next stretch starts.
		s_session_accumulated_playtime += Timer::GetCurrentValue() - s_session_resume_time;
	}
	else
	{
		CallSites::OnVMResumed();
		s_session_resume_time = Timer::GetCurrentValue();
	}
}

void VMManager::SetPaused(bool paused)
{
	// Without this check, a late pause or resume request could overwrite Shutdown, Initializing or
	// Stopping and make a VM that is not there look valid.
	if (!HasValidVM())
		return;

	Console::WriteLn(paused ? "(VMManager) Pausing..." : "(VMManager) Resuming...");
	SetState(paused ? VMState::Paused : VMState::Running);
}

// Sets the VM running and leaves the stop to VSyncOnCPUThread(), which counts vsyncs down. The
// count must be stored before the state changes, or a vsync could pass uncounted. A count of 0
// just resumes, since the countdown ignores it.
void VMManager::FrameAdvance(uint32_t frames)
{
	if (!HasValidVM())
		return;

	if (CallSites::IsHardcoreModeActive())
	{
		CallSites::AddKeyedOSDMessage("FrameAdvanceHardcoreBlocked",
			Host::TranslateToString(TR_CONTEXT, "Cannot frame advance while RetroAchievements Hardcore Mode is active."),
			10.0f, 0xF071);
		return;
	}

	s_frame_advance_count = frames;
	SetState(VMState::Running);
}

uint64_t VMManager::GetSessionPlayedTime()
{
	// Rounds to the nearest second, so 89.6 seconds are returned as 90.
	return static_cast<uint64_t>(std::round(Timer::ConvertValueToSeconds(s_session_accumulated_playtime)));
}

// --- Boot, execute, shut-down (stand-ins until the VM life cycle exists) -------------------------

VMBootResult VMManager::Initialize(const VMBootParameters& boot_params, Error* error)
{
	const Timer init_timer;

	// Returns directly rather than through the fail helper below, because that helper marks the VM
	// as shut down and would do so to the one already running.
	if (GetState() != VMState::Shutdown)
	{
		Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "The virtual machine is already running."));
		return VMBootResult::Failure;
	}

	s_state.store(VMState::Initializing, std::memory_order_release);
	s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();
	s_elf_override = boot_params.elf_override_path;

	// Undoes what the boot set up so far; the VM ends shut down.
	const auto fail = [](Error* out_error, std::string message) {
		Error::SetStringMove(out_error, std::move(message));
		ClearCurrentELF();
		s_state.store(VMState::Shutdown, std::memory_order_release);
		return VMBootResult::Failure;
	};

	if (boot_params.save_state_slot.has_value() && boot_params.boot_path.empty())
	{
		return fail(error,
			Host::TranslateToString(TR_CONTEXT, "Cannot load an indexed save state without a boot filename."));
	}

	// Stand-in for the disc and replayer set-up of the VM life cycle: the boot file must exist and
	// open for reading.
	if (boot_params.boot_path.empty())
		return fail(error, Host::TranslateToString(TR_CONTEXT, "No file to boot was given."));
	if (!FileSystem::FileExists(boot_params.boot_path))
	{
		// The format text comes from the translation at run time, so fmt cannot check it at
		// compile time and needs fmt::runtime. A translation must keep the {} placeholders valid,
		// as fmt throws on a malformed format.
		return fail(error, fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Requested filename '{}' does not exist.")),
							   boot_params.boot_path));
	}
	{
		// The inner scope closes the file again as soon as the check is done.
		Error open_error;
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(boot_params.boot_path, "rb", &open_error);
		if (!fp)
		{
			return fail(error, fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Failed to open '{}': {}")),
								   boot_params.boot_path, open_error.GetDescription()));
		}
	}

	// Unlimited speed wins over an initial limiter mode when both are given; with neither, the VM
	// starts in Nominal.
	LimiterModeType mode = LimiterModeType::Nominal;
	if (boot_params.unlimited_speed.value_or(false))
		mode = LimiterModeType::Unlimited;
	else if (boot_params.initial_limiter_mode.has_value())
		mode = boot_params.initial_limiter_mode.value();
	s_limiter_mode.store(mode, std::memory_order_relaxed);
	s_target_speed.store(Internal::GetTargetSpeedForMode(mode), std::memory_order_relaxed);
	s_use_vsync_for_timing.store(false, std::memory_order_relaxed);
	Internal::SetCPUProviderResetPending(false);

	Console::WriteLn("VM subsystems initialized in %.2f ms", init_timer.GetTimeMilliseconds());

	// Stored directly, so the pause work in SetState() does not run. A successful boot leaves the
	// VM paused, and the caller starts it by setting Running, which then goes through the resume
	// branch.
	s_state.store(VMState::Paused, std::memory_order_release);
	Internal::UpdateScreensaverInhibit(EmuConfig.InhibitScreensaver);
	SetCPUThreadAffinity();

	return VMBootResult::Success;
}

void VMManager::Execute()
{
	// The exchange takes and clears the request in one step. A request made while the reset below
	// is running sets the flag again and is handled by the next step instead of being lost.
	if (s_cpu_provider_reset_pending.exchange(false, std::memory_order_acq_rel))
	{
		Internal::SelectCPUProviders();
		Internal::ResetCPUs();
		CallSites::ResetFastmem();
	}

	// Stand-in: there is no execution provider to run yet, so the step ends the run.
	SetState(VMState::Stopping);
}

void VMManager::Shutdown(bool save_resume_state)
{
	// Stand-in for the VM life cycle's shut-down: nothing was opened by the stand-in boot, so only
	// the game state is cleared and the settings are loaded again without a game.
	s_state.store(VMState::Stopping, std::memory_order_release);

	ClearCurrentELF();
	Internal::ClearDiscDetails();
	s_fast_boot_requested = false;

	ReloadGameSettings();
	// MXCSR belongs to the calling thread, so this restores the default floating-point mode for
	// that thread alone.
	_mm_setcsr(DEFAULT_MXCSR);

	// The state must be Shutdown before the calls below: SetCPUThreadAffinity() then wants pinning
	// off, and LoadSettings() leaves out the game fixes and warnings meant for a live VM.
	s_state.store(VMState::Shutdown, std::memory_order_release);

	Internal::UpdateScreensaverInhibit(false);
	SetCPUThreadAffinity();
	LoadSettings();
}

bool VMManager::Internal::IsExecutionInterrupted()
{
	// True as soon as the state leaves Running or a provider reset is waiting, so a loop testing
	// it returns to Execute(), where the reset is carried out.
	return GetState() != VMState::Running || IsCPUProviderResetPending();
}

void VMManager::Internal::SelectCPUProviders()
{
	CallSites::SelectProviders();
}

void VMManager::Internal::ResetCPUs()
{
	// microVU0 serves the EE recompiler's COP2 code when VU0 itself is interpreted.
	CallSites::ResetProviders(EmuConfig.Cpu.Recompiler.EnableEE && !EmuConfig.Cpu.Recompiler.EnableVU0);
}

void VMManager::Internal::VSyncOnCPUThread()
{
	CallSites::UpdatePadMacroButtons();
	CallSites::ApplyPatchesOnVsync();

	// After FrameAdvance(2), the first vsync lowers the count to 1 and keeps running, and the
	// second reaches 0 and pauses. The achievements and presence work below still runs for that
	// last frame.
	if (s_frame_advance_count > 0)
	{
		s_frame_advance_count--;
		if (s_frame_advance_count == 0)
			SetState(VMState::Paused);
	}

	CallSites::RunAchievementsFrame();
	if (s_discord_presence_active)
		CallSites::RunDiscordCallbacks();
}

void VMManager::Internal::PollInputOnCPUThread()
{
	CallSites::PumpCPUThreadMessages();
	CallSites::PollInputSources();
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
	// Replaces only the first match. With search "II" and replacement "2", "Part II" becomes "Part
	// 2". A title without the search text is returned unchanged.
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

// Returns a reference without a lock, so it may be used only on the CPU thread, and the text
// changes when the current ELF is cleared.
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
		// The size test comes first because the subtraction would wrap round for a name shorter
		// than the suffix.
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
	// The compressed forms are written out in full, so "a.gs.xz" matches but a plain "a.xz" does
	// not.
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
	// Only the last extension counts, so "game.iso.gz" is accepted because of ".gz".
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
	return static_cast<float>(CallSites::GetGuestVerticalFrequency());
}

float VMManager::Internal::GetTargetSpeedForMode(LimiterModeType mode)
{
	// During a fast boot the limiter mode is ignored and the speed is unlimited, until an ELF with
	// a nonzero CRC has executed or the request is withdrawn.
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

// Works out the speed and frame length from the limiter mode, the guest rate and, if wanted, the
// host's refresh rate. It must run again whenever one of these inputs changes, because Throttle()
// uses only the stored results.
void VMManager::UpdateTargetSpeed()
{
	const double frame_rate = CallSites::GetGuestVerticalFrequency();
	float speed = Internal::GetTargetSpeedForMode(s_limiter_mode.load(std::memory_order_relaxed));
	const float guest_rate = static_cast<float>(frame_rate);

	bool can_sync = false;
	bool synced = false;
	bool use_vsync = false;

	if (EmuConfig.EmulationSpeed.SyncToHostRefreshRate)
	{
		const std::optional<float> host_rate = CallSites::GetHostRefreshRate();
		if (host_rate.has_value())
		{
			// A 60 Hz host with a 59.94 Hz guest gives about 1.001, inside the 5% window; the
			// guest then runs 0.1% fast to match the display. A 144 Hz host gives about 2.4 and
			// cannot sync.
			const float ratio = host_rate.value() / guest_rate;
			can_sync = (ratio >= 0.95f && ratio <= 1.05f);
			// Only exactly normal speed is adjusted, so a turbo or slow-motion setting keeps its
			// own value even if the display could match.
			synced = can_sync && speed == 1.0f;
			if (synced)
				speed = ratio;
			// Pacing by vsync means that Throttle() no longer waits, so presentation has to do the
			// waiting: vsync must be on, and duplicate frames must not be skipped.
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
	// A 50 Hz guest at speed 1.0 with 1,000,000,000 ticks per second gets 20,000,000 ticks per
	// frame. The lower bound of 1 frame per second avoids dividing by zero when the speed is 0.
	s_ticks_per_frame = static_cast<uint64_t>(
		static_cast<double>(HostSys::GetTickFrequency()) / std::max(static_cast<double>(target_frame_rate), 1.0));
	Console::VerboseWriteLnFmt("Frame rate: {}, target speed: {}, target frame rate: {}, ticks per frame: {}", guest_rate,
		speed, target_frame_rate, s_ticks_per_frame);

	const float old_speed = s_target_speed.load(std::memory_order_relaxed);
	// The GS and other listeners are told only when the speed really changes. The new value is
	// stored first, so that code they call back into, such as ShouldAllowPresentThrottle(),
	// already reads it.
	if (!(speed == old_speed))
	{
		s_target_speed.store(speed, std::memory_order_relaxed);
		CallSites::SendVSyncModeToGS();
		CallSites::OnTargetSpeedChanged();
		Internal::ResetFrameLimiterReference();
	}
}

void VMManager::Internal::ResetFrameLimiterReference()
{
	// Makes now the end of the last frame, so the next deadline is one full frame away.
	s_next_frame_time = HostSys::GetTickCount();
}

void VMManager::Internal::UpdateVSyncRate()
{
	UpdateTargetSpeed();
}

void VMManager::Internal::Throttle()
{
	// Nothing to wait for at unlimited speed or when vsync does the pacing. The zero test also
	// protects the remainder below from a division by zero before a frame length has been
	// computed.
	if (s_target_speed.load(std::memory_order_relaxed) == 0.0f || s_use_vsync_for_timing.load(std::memory_order_relaxed) ||
		s_ticks_per_frame == 0)
	{
		return;
	}

	const uint64_t expected_end = s_next_frame_time + s_ticks_per_frame;
	const uint64_t now = HostSys::GetTickCount();
	// Negative while the deadline is still ahead, positive once it has passed. The unsigned
	// difference is cast to signed so that being early does not look like a huge delay.
	const int64_t late = static_cast<int64_t>(now - expected_end);
	const int64_t ticks_per_frame = static_cast<int64_t>(s_ticks_per_frame);

	if (late >= ticks_per_frame)
	{
		// Whole frames behind: drop them from the schedule instead of racing to catch up.
		s_next_frame_time += static_cast<uint64_t>(late - (late % ticks_per_frame));
		return;
	}

	// Sleeps for all but the last millisecond or so, because a sleep may overrun. With 10.6 ms
	// left this gives 10, so it sleeps 9 ms and the loop below spins for the rest. When slightly
	// late the value is zero or negative and both waits fall through.
	const int32_t sleep_ms =
		static_cast<int32_t>((-late * 1000) / static_cast<int64_t>(HostSys::GetTickFrequency()));
	if (sleep_ms >= 2)
		HostSys::Sleep(static_cast<uint32_t>(sleep_ms - 1));

	while (HostSys::GetTickCount() < expected_end)
		;

	// Advances to the planned end, not the actual time, so a frame finishing slightly late
	// shortens the next wait and errors do not add up.
	s_next_frame_time = expected_end;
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
	// A VM that is shut down or stopping has no current rate comparison to rely on, so the sync
	// setting alone is enough to choose FIFO there.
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

	// Throttling is refused at exactly normal speed and when synced to the display, even though
	// syncing may have changed the speed to something like 1.001.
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

	// Cleared before the update, since GetTargetSpeedForMode() reads it and would otherwise return
	// unlimited again. Once the ELF has booted, the fast-boot rule no longer applies, so there is
	// no speed to recompute.
	s_fast_boot_requested = false;
	if (EmuConfig.EnableFastBootFastForward && !HasBootedELF())
		UpdateTargetSpeed();
}

// --- Host checks and the CPU thread --------------------------------------------------------------

bool VMManager::CheckRequiredCPUFeatures(const char** error)
{
	// Checked once per process; C++ makes this initialisation thread-safe.
	static const bool s_has_sse41 = HostHasSSE41();
	if (s_has_sse41)
		return true;

	// The caller may pass null if it wants no text. The message is a string literal, so it stays
	// valid and must not be freed.
	if (error)
		*error = SSE41_REQUIRED_MESSAGE;
	return false;
}

bool VMManager::Internal::CPUThreadInitialize()
{
	Threading::SetNameOfCurrentThread("CPU Thread");
	s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();

	_mm_setcsr(DEFAULT_MXCSR);

	LogHostMachine();

	// On failure, neither settings nor services have been started, so the caller gets false with
	// nothing begun after this point.
	if (!CallSites::ReserveVMResources())
		return false;

	LoadSettings();

	CallSites::StartCPUThreadServices();

	if (EmuConfig.EnableDiscordPresence && !s_discord_presence_active)
	{
		CallSites::InitializeDiscordPresence();
		s_discord_presence_active = true;
	}

	bool advanced = false;
	{
		// The settings lock is held only for the read and released before the warning is written.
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

// Stops the presence and the services first, then waits for save states, and only then releases
// the VM's resources. The log output is closed last so that the earlier steps can still write to
// it.
void VMManager::Internal::CPUThreadShutdown()
{
	if (s_discord_presence_active)
	{
		CallSites::ShutdownDiscordPresence();
		s_discord_presence_active = false;
	}

	CallSites::StopCPUThreadServices();
	WaitForSaveStateFlush();
	CallSites::ReleaseVMResources();

	// Closes the log file.
	Console::SetFileOutputLevel(Console::LogLevel::None, std::string_view());

	s_cpu_thread_handle = Threading::ThreadHandle();
}

void VMManager::WaitForSaveStateFlush()
{
	// No save-state writer threads exist until save states can be written.
}

void VMManager::SetCPUThreadAffinity()
{
	// Depends on the state, so callers must store the new state before calling this.
	const bool wanted = (GetState() != VMState::Shutdown) && EmuConfig.EnableThreadPinning;
	if (wanted == s_thread_pinning_applied)
		return;
	s_thread_pinning_applied = wanted;

	// The processor ordering is not built yet: with an empty list no thread is touched.
	s_sw_renderer_processors.clear();
}

const std::vector<uint32_t>& VMManager::Internal::GetSortedProcessorList()
{
	return s_sw_renderer_processors;
}

// --- Settings load -------------------------------------------------------------------------------

void VMManager::LoadSettings()
{
	Config::ScopedDefaultMXCSR mxcsr;
	// The lock is held until the function returns, so all the loaders below read the same
	// settings, and the functions they call run with it held.
	auto lock = Host::GetSettingsLock();

	SettingsInterface* si = Host::GetLayeredSettingsInterface();
	LoadCoreSettings(*si);
	CallSites::LoadPadConfiguration(*si);
	CallSites::ReloadInputSources(*si);
	Internal::LoadInputBindings(*si);
	LogSink::UpdateLogging(*si);

	const VMState state = GetState();
	// Covers Initializing to Resetting, so game fixes apply during boot as well. Shutdown and
	// Stopping are left out because no game should affect the settings then.
	if (state >= VMState::Initializing && state <= VMState::Resetting)
	{
		WarnAboutUnsafeSettings();
		ApplyGameFixes();
	}
}
