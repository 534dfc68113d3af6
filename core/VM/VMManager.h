// The VM manager: the life of the one virtual machine the program runs (boot, execute steps,
// pause, reset, shut-down), the CPU thread's set-up, frame pacing, game tracking, and the
// application of settings to the process-wide configuration EmuConfig.
#pragma once

#include "core/VMHooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;
class ProgressCallback;
class SettingsInterface;
class SaveStateBase;
struct SaveStateEntryList;
struct SaveStateScreenshot;
struct KorvuConfig;

// How the disc system opens its source: 0 image file, 1 physical disc, 2 no disc. Its values are
// named by the disc code.
enum class CdvdSourceType : uint8_t;

// Presentation mode of the GS thread and device: 0 disabled, 1 FIFO, 2 mailbox. Its values are
// named by the GS code.
enum class GSVSyncMode : uint8_t;


// Frame limiter modes.
enum class LimiterModeType : uint8_t
{
	Nominal = 0,
	Turbo = 1,
	Slomo = 2,
	Unlimited = 3,
};

enum class VMBootResult : uint32_t
{
	Success = 0,
	Failure = 1,
	// The boot needs the user's consent to leave achievements hardcore mode.
	PromptDisableHardcore = 2,
};

// What a boot asks for.
struct VMBootParameters
{
	// A disc image, an ELF, a GS dump (".gs", ".gs.xz", ".gs.zst"), or empty for no disc.
	std::string boot_path;
	// An ELF to boot instead of the disc's own, or empty.
	std::string elf_override_path;
	// A save-state file to load after the boot, or empty.
	std::string save_state_path;
	// A save-state slot of the boot file to load after the boot.
	std::optional<int32_t> save_state_slot;
	// Forces how boot_path is opened.
	std::optional<CdvdSourceType> disc_source;
	// Overrides the "EnableFastBoot" setting for this boot.
	std::optional<bool> fast_boot;
	std::optional<LimiterModeType> initial_limiter_mode;
	// Present and true: start in the unlimited limiter mode.
	std::optional<bool> unlimited_speed;
	bool disable_hardcore_mode = false;
	// Asked while a GS dump is read whether the boot should stop (IsCancelled, on the booting
	// thread); a boot stopped so fails. Null: the dump is read whole.
	ProgressCallback* load_progress = nullptr;
};

namespace VMManager
{
	// The game list's answers to the VM manager. The game list lives in the full-screen UI's library
	// above the VM manager and installs them at start-up; without them there is no play time to add,
	// no title for a path, and no serial for a file name or a CRC.
	struct GameListHooks
	{
		void (*add_played_time)(const std::string& serial, uint64_t seconds);
		std::string (*get_title_for_path)(const std::string& path);
		bool (*get_serial_and_crc_for_filename)(const char* filename, std::string* serial, uint32_t* crc);
		std::string (*get_serial_for_crc)(uint32_t crc);
	};
	// Null removes them. The table must outlive its use.
	void SetGameListHooks(const GameListHooks* hooks);
	const GameListHooks* GetGameListHooks();

	// --- State ----------------------------------------------------------------------------------

	VMState GetState();
	// Changes the state with its side effects (timer resolution, pause and resume actions, the
	// request to leave the execution loop on Stopping). Any thread.
	void SetState(VMState state);
	// Running, Paused or Resetting.
	bool HasValidVM();
	void SetPaused(bool paused);
	void FrameAdvance(uint32_t frames);

	// --- Boot and shut-down ---------------------------------------------------------------------

	// Ends in Paused on success; the caller sets Running. Failure messages go into *error.
	VMBootResult Initialize(const VMBootParameters& boot_params, Error* error = nullptr);
	void InitializeAsync(const VMBootParameters& boot_params,
		std::function<void(std::string reason, std::function<void()> resume)> prompt_callback,
		std::function<void(VMBootResult result, const Error& error)> done_callback);
	void Shutdown(bool save_resume_state);
	bool RequestReset();
	void Reset();

	// One execute step on the CPU thread.
	void Execute();

	// The save-state file name of a boot file that is not running; empty when unknown.
	std::string GetSaveStateFileName(const char* filename, int32_t slot, bool backup);
	// The save-state file name of a game: "{} ({:08X}).{:02d}.p2s", or the resume state for a
	// negative slot; empty when the serial is empty.
	std::string GetSaveStateFileName(const char* game_serial, uint32_t game_crc, int32_t slot, bool backup);
	bool HasSaveStateInSlot(const char* game_serial, uint32_t game_crc, int32_t slot);
	[[nodiscard]] bool LoadStateFromSlot(int32_t slot, bool backup, Error* error);
	[[nodiscard]] bool LoadState(const char* filename, Error* error);
	void SaveStateToSlot(int32_t slot, bool save_on_thread, std::function<void(const std::string&)> callback);
	uint64_t GetSessionPlayedTime();

	// --- VM information (any thread) ------------------------------------------------------------

	std::string GetDiscPath();
	std::string GetDiscSerial();
	std::string GetDiscELF();
	std::string GetDiscVersion();
	std::string GetTitle(bool prefer_en);
	uint32_t GetDiscCRC();
	uint32_t GetCurrentCRC();
	const std::string& GetCurrentELFPath();

	// --- Game tracking --------------------------------------------------------------------------

	void UpdateDiscDetails(bool booting);
	bool ChangeDisc(CdvdSourceType source, std::string path);
	void ReloadPatches(bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed);
	void UpdateDiscordPresence(bool force);

	// Case-insensitive suffix tests on the whole name.
	bool IsGSDumpFileName(std::string_view path);
	bool IsElfFileName(std::string_view path);
	bool IsDiscFileName(std::string_view path);

	// --- Frame pacing ---------------------------------------------------------------------------

	LimiterModeType GetLimiterMode();
	void SetLimiterMode(LimiterModeType type);
	float GetTargetSpeed();
	bool IsTargetSpeedAdjustedToHost();
	float GetFrameRate();
	void UpdateTargetSpeed();
	GSVSyncMode GetEffectiveVSyncMode();
	bool ShouldAllowPresentThrottle();

	// --- Host checks and CPU thread -------------------------------------------------------------

	// True when the processor supports SSE4.1; otherwise *error points at the refusal message
	// (static storage) and the result is false.
	bool CheckRequiredCPUFeatures(const char** error);
	void WaitForSaveStateFlush();
	void SetCPUThreadAffinity();

	// --- Settings -------------------------------------------------------------------------------

	// Writes the defaults of the chosen groups into a store (the runner has no UI group of its own).
	void SetDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui);
	// Rebuilds EmuConfig from the layered settings and reacts to every change.
	void ApplySettings();
	// The settings load used by ApplySettings, the CPU thread's start-up and shut-down.
	void LoadSettings();
	// Reacts, in a fixed order, to the differences between old_config and EmuConfig.
	void CheckForConfigChanges(const KorvuConfig& old_config);

	// Core settings (under the settings lock).
	void LoadCoreSettings(SettingsInterface& si);
	// Re-applies only the core settings; requires a VM.
	void ApplyCoreSettings();
	void ApplyGameFixes();
	void WarnAboutUnsafeSettings();

	// Per-game settings and input profiles as settings layers.
	bool ReloadGameSettings();
	bool LoadGameSettings();
	std::string GetGameSettingsPath(std::string_view game_serial, uint32_t game_crc);
	std::string GetSerialForGameSettings();
	std::string GetInputProfilePath(std::string_view name);
	void ReloadInputBindings(bool force);
	void RequestBindingReload(bool force);

	namespace Internal
	{
		// --- Start-up settings (main thread, before the CPU thread runs) ------------------------

		// Folders from the base layer (creating missing ones) and its logging section.
		void LoadStartupSettings();

		// Installs what the layers below ask of the VM and of each other through hooks rather than
		// calls: the VM's answers (core/VMHooks.h), the GIF paths' link to the GS thread
		// (core/GIF/GifUnit.h) and the back ends that the GS entry points open (GSBackEndFactory). The
		// CPU thread's start-up calls it; calling it again changes nothing.
		void InstallLayerHooks();

		// --- CPU thread -------------------------------------------------------------------------

		bool CPUThreadInitialize();
		void CPUThreadShutdown();
		// Whether thread pinning is on, with the processors reserved for the software renderer's
		// workers (empty while pinning is off), read together; any thread.
		bool GetSoftwareRendererPinning(std::vector<uint32_t>* processors);

		// --- Execution --------------------------------------------------------------------------

		void SelectCPUProviders();
		void ResetCPUs();
		// True when the state is not Running or a CPU-provider reset is pending.
		bool IsExecutionInterrupted();
		void VSyncOnCPUThread();
		void PollInputOnCPUThread();

		// --- Frame pacing -----------------------------------------------------------------------

		void UpdateVSyncRate();
		void Throttle();
		void FrameLimitWait();
		bool IsFastBootActive();
		bool IsFastBootInProgress();
		void DisableFastBoot();
		float GetTargetSpeedForMode(LimiterModeType mode);

		// --- Game tracking ----------------------------------------------------------------------

		void OnElfLoading(std::string elf_path);
		void OnELFEntryPointReached();
		bool HasBootedELF();
		uint32_t GetCurrentELFEntryPoint();
		const std::string& GetELFOverride();
		[[nodiscard]] bool FreezeState(SaveStateBase& sw);
		void ReadCurrentELF(std::string path);
		void HandleELFChange(bool verbose_patches_if_changed);
		void ReportGameChange();
		void ClearDiscDetails();

		// --- Save states ------------------------------------------------------------------------

		[[nodiscard]] bool LoadStateFromFile(const char* filename, Error* error);
		void SaveStateToFile(std::string filename, int32_t slot_for_message, bool save_on_thread, bool backup_old_state,
			std::function<void(const std::string&)> completion_callback);
		// Writes a frozen state's archive; the callback hears of a failure only.
		void WriteStateArchive(std::unique_ptr<SaveStateEntryList> list,
			std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
			std::function<void(const std::string&)> completion_callback);
		// Runs WriteStateArchive on a thread of its own, kept until it finishes or
		// WaitForSaveStateFlush joins it.
		void StartStateArchiveWriter(std::unique_ptr<SaveStateEntryList> list,
			std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
			std::function<void(const std::string&)> completion_callback);

		// --- Settings ---------------------------------------------------------------------------

		// Disc to insert when an ELF is booted, from the ELF's CRC-only per-game file; or empty.
		std::string GetDiscOverrideFromGameSettings(const std::string& elf_path);
		// Picks the binding sources and rebuilds the bindings; the settings lock is held.
		void LoadInputBindings(SettingsInterface& si);
		void UpdateEmuFolders();
		// CPU thread: the folders of the base layer again (UpdateEmuFolders), after a settings page
		// changed one.
		void ReloadFolders();
	} // namespace Internal
} // namespace VMManager
