// Private to the VM manager's source files (VMManager*.cpp, CoreSettings.cpp, SaveState.cpp and
// VMHotkeys.cpp): the state they share and the pure pieces of the settings code. The VM manager
// calls the components it drives directly.
#pragma once

#include "common/CPUInfo.h"
#include "common/Timer.h"
#include "core/VM/VMManager.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
class SettingsInterface;
struct KorvuConfig;

// What the VM runs: the disc details (under the information mutex, read by any thread) and the
// current ELF (CPU thread only). Kept by the game-tracking code, read by the rest of the manager.
namespace VMManager::GameInfo
{
	extern std::mutex s_info_mutex;
	extern std::string s_disc_serial;
	extern std::string s_disc_elf;
	extern std::string s_disc_version;
	extern std::string s_title;
	extern std::string s_title_en_search;
	extern std::string s_title_en_replace;
	extern uint32_t s_disc_crc;

	extern uint32_t s_current_crc;
	extern std::string s_current_elf_path;
	extern std::string s_elf_override;
	extern uint32_t s_elf_entry_point;
	extern bool s_elf_executed;
} // namespace VMManager::GameInfo

namespace VMManager::Internal
{
	// --- Shared state ---------------------------------------------------------------------------

	// Set when the recompiler switch of the EE, IOP, VU0 or VU1 changed; the next execute step
	// selects the CPU providers again.
	void SetCPUProviderResetPending(bool pending);
	bool IsCPUProviderResetPending();

	// Whether this program currently holds the host screensaver off.
	bool IsScreensaverInhibited();
	// Asks the host to inhibit or allow the screensaver when that differs from the current state.
	void UpdateScreensaverInhibit(bool inhibit);
	// Hands the GS thread the configuration values its overlays show, and the USB ports their
	// configured device types (CPU thread). Unchanged values are not sent again unless `force`.
	void PostOverlaySettings(bool force);
	// Hands the GS thread the effective vsync mode, when it is open.
	void SendVSyncModeToGS();

	// Whether the rich-presence library is initialised.
	bool IsDiscordPresenceActive();
	void SetDiscordPresenceActive(bool active);
	// The rich presence itself (CPU thread): start it with the build's application identifier (then
	// active, shown with a new start time), stop it (cleared first), let it read and send, and show
	// the running game's record while it is active (optionally with a new start time).
	void StartDiscordPresence();
	void StopDiscordPresence();
	void RunDiscordPresenceCallbacks();
	void RefreshDiscordPresence(bool reset_start_time);

	// Whether the busy threads are pinned now.
	bool IsThreadPinningApplied();

	// The VU1 thread is in use when both the VU1 recompiler and the VU1 thread are switched on.
	bool IsVU1ThreadInUse();

	// Opens the disc source in use; one that fails to open is left closed (false with *error).
	bool OpenDiscSource(Error* error);
	// The PINE server runs on "PINESlot" exactly while "EnablePINE" is set; a server on another
	// slot is restarted on the new one (CPU thread: at start-up and when the game changed).
	void ReconcilePINEServerWithSettings();
	// Adds to a serial's play time in the game list (nothing without a game list).
	void AddPlayTime(const std::string& serial, uint64_t seconds);

	// Play time: the running time the session counted up to the VM's last pause (host ticks; CPU
	// thread), and forgetting it.
	extern Timer::Value s_session_accumulated_playtime;
	void ClearSessionPlayTime();

	// On-screen messages, keyed: a newer message with the same key replaces the older. A non-zero
	// icon is a glyph shown before the message.
	void AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon = 0);

	// --- Settings pieces ------------------------------------------------------------------------

	// The defaults that depend on the number of physical cores: "vuThread" and "extrathreads".
	// Zero cores writes neither and logs the error.
	void WriteCoreCountDefaults(SettingsInterface& si, uint32_t cores);

	// The restrictions of achievements hardcore mode and of dump replay, applied after a load.
	void ApplyCoreSettingRestrictions(KorvuConfig& config, bool hardcore_active, bool replaying_dump);

	// The two warning texts, one line per warning ("<icon> <message>\n"). graphics_api_warned is
	// the once-per-process flag of the graphics-API warning; it is set when that warning is added.
	std::string BuildUnsafeSettingsText(const KorvuConfig& config, bool* graphics_api_warned);
	std::string BuildPerformanceSettingsText(const KorvuConfig& config);
	// The log copy of a warning text: every icon glyph U+F000..U+FFFF becomes "[Unsafe Settings]".
	std::string TagWarningTextForLog(std::string_view text);

	// The card index of port 0-1, slot 0-3: slot 0 of each port is card 0 or 1, the multitap
	// slots 1-3 are cards 2-4 (port 0) and 5-7 (port 1).
	uint32_t GetMemoryCardIndex(uint32_t port, uint32_t slot);

	// The frame limiter's reference: the next frame starts now.
	void ResetFrameLimiterReference();

	// Host ticks per emulated frame at a target frame rate (below 1 frame per second: 1).
	uint64_t GetTicksPerFrame(float target_frame_rate, uint64_t tick_frequency);

	// One frame of the limiter: sleep (whole milliseconds), then spin until spin_until; the frame
	// after this one starts at next_frame_time. More than a whole frame late, the missed frames
	// are dropped from the schedule and nothing waits.
	struct ThrottlePlan
	{
		uint32_t sleep_ms;
		uint64_t spin_until;
		uint64_t next_frame_time;
	};
	ThrottlePlan PlanThrottle(uint64_t next_frame_time, uint64_t ticks_per_frame, uint64_t now, uint64_t tick_frequency);

	// --- Thread pinning -------------------------------------------------------------------------

	// One logical processor per physical core (the first of each), fastest cores first (equal
	// frequencies keep the library's order): their operating-system numbers.
	std::vector<uint32_t> OrderProcessors(std::span<const CPUInfo::Processor> processors);

	// Where the busy threads go: EE (CPU thread), VU1 thread and GS thread on the first ordered
	// processors (VU and GS share one without the VU1 thread), and the rest of the GS processor's
	// cluster to the software renderer's workers.
	struct ThreadPinningPlan
	{
		// False when there are fewer ordered processors than pinned threads.
		bool sufficient = false;
		uint32_t ee = 0;
		uint32_t vu = 0;
		uint32_t gs = 0;
		std::vector<uint32_t> sw_processors;
		// The first processor left out of sw_processors for being in another cluster than the GS
		// processor, with its cluster and the GS processor's.
		std::optional<uint32_t> sw_stop_processor;
		uint32_t sw_stop_cluster = 0;
		uint32_t gs_cluster = 0;
	};
	ThreadPinningPlan PlanThreadPinning(
		std::span<const uint32_t> ordered, std::span<const CPUInfo::Processor> processors, bool vu_thread);
} // namespace VMManager::Internal
