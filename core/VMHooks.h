// VMHooks: what the layers below the VM manager (the GS core and thread, the device layer, the
// renderers, the EE provider table that stops the VM until the interpreter fills it) ask of the
// virtual machine. Those layers never
// include or call the VM manager; it installs this table at start-up
// (VMManager::Internal::InstallLayerHooks). Until then, and for any entry left empty, each
// accessor answers as if no VM existed.
#pragma once

#include "common/Threading.h"

#include <cstdint>
#include <string>
#include <vector>

// Presentation mode of the GS thread and device: 0 disabled, 1 FIFO, 2 mailbox. Its values are
// named by the GS code.
enum class GSVSyncMode : uint8_t;

// Life-cycle state of the virtual machine. One process-wide value.
enum class VMState : uint32_t
{
	Shutdown = 0,
	Initializing = 1,
	Running = 2,
	Paused = 3,
	Resetting = 4,
	Stopping = 5,
};

namespace VMHooks
{
	struct Table
	{
		VMState (*get_state)() = nullptr;
		void (*set_state)(VMState state) = nullptr;
		GSVSyncMode (*get_effective_vsync_mode)() = nullptr;
		bool (*should_allow_present_throttle)() = nullptr;
		float (*get_frame_rate)() = nullptr;
		std::string (*get_title)(bool prefer_en) = nullptr;
		std::string (*get_disc_serial)() = nullptr;
		uint32_t (*get_disc_crc)() = nullptr;
		bool (*get_software_renderer_pinning)(std::vector<uint32_t>* processors) = nullptr;
		void (*add_keyed_osd_message)(std::string key, std::string message, float duration, char32_t icon) = nullptr;
		void (*remove_keyed_osd_message)(std::string key) = nullptr;
		bool (*is_hardcore_mode_active)() = nullptr;
		bool (*is_replaying_dump)() = nullptr;
		bool (*is_runner)() = nullptr;
		void (*render_replayer_ui)() = nullptr;
		void (*add_gpu_frame)(float gpu_time_ms, uint64_t vs_invocations, uint64_t ps_invocations) = nullptr;
		void (*update_performance_metrics)(bool registers_written, bool fb_blit, bool present_skipped) = nullptr;
		void (*set_sw_thread_count)(uint32_t count) = nullptr;
		void (*set_sw_thread)(uint32_t index, Threading::ThreadHandle handle) = nullptr;
		bool (*has_valid_vm)() = nullptr;
		bool (*has_booted_elf)() = nullptr;
		std::string (*get_current_elf_path)() = nullptr;
		std::string (*get_disc_elf)() = nullptr;
		uint32_t (*get_current_crc)() = nullptr;
		void (*update_discord_presence)(bool reset_start_time) = nullptr;
	};

	// Replaces the whole table (any thread, before the threads that ask are started).
	void Install(const Table& table);
	// Empties the table again: every accessor answers as without a VM.
	void Clear();

	// Shutdown without a VM manager.
	VMState GetState();
	// Nothing without a VM manager.
	void SetState(VMState state);
	// Disabled (0) without a VM manager.
	GSVSyncMode GetEffectiveVSyncMode();
	// True without a VM manager, as for a VM that is shut down.
	bool ShouldAllowPresentThrottle();
	// 0 without a VM manager.
	float GetFrameRate();
	// Empty, empty and 0 without a VM manager.
	std::string GetTitle(bool prefer_en);
	std::string GetDiscSerial();
	uint32_t GetDiscCRC();
	// Whether the software renderer's workers are pinned now, with a copy of the processors kept
	// for them (empty while pinning is off); false and empty without a VM manager.
	bool GetSoftwareRendererPinning(std::vector<uint32_t>* processors);
	// On-screen message, keyed: a newer message with the same key replaces the older. Dropped
	// without a VM manager.
	void AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon = 0);
	// Removes the keyed on-screen message; nothing without a VM manager.
	void RemoveKeyedOSDMessage(std::string key);
	// Whether achievements' hardcore mode is active (it keeps pnach files and cheats out); false
	// without a VM manager.
	bool IsHardcoreModeActive();
	// Whether a GS dump (or live stream) is being replayed; false without a VM manager.
	bool IsReplayingDump();
	// Whether the program is the dump runner; false without a VM manager.
	bool IsRunner();
	// Draws the replayer's overlay; nothing without a VM manager.
	void RenderReplayerUI();

	// Performance metrics, fed by the GS thread at every vsync: the GPU time (ms) and pipeline
	// statistics of a presented frame, then the vsync itself. Nothing without a VM manager.
	void AddGPUFrame(float gpu_time_ms, uint64_t vs_invocations, uint64_t ps_invocations);
	void UpdatePerformanceMetrics(bool registers_written, bool fb_blit, bool present_skipped);
	// The software renderer's worker threads, whose processor time the metrics measure: the count
	// (0 when the workers are gone), then each worker's handle (index below the count, from any
	// thread). Nothing without a VM manager.
	void SetSoftwareRendererThreadCount(uint32_t count);
	void SetSoftwareRendererThread(uint32_t index, Threading::ThreadHandle handle);

	// Whether a VM exists (running or paused); false without a VM manager.
	bool HasValidVM();
	// Whether an executable with a CRC has booted; false without a VM manager.
	bool HasBootedELF();
	// The path of the executable now running, and of the disc's boot executable; empty without a
	// VM manager.
	std::string GetCurrentELFPath();
	std::string GetDiscELF();
	// The running executable's CRC; 0 without a VM manager.
	uint32_t GetCurrentCRC();
	// Refreshes the desktop chat client's presence (optionally restarting its clock); nothing
	// without a VM manager.
	void UpdateDiscordPresence(bool reset_start_time);
} // namespace VMHooks
