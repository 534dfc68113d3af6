// The sound processor as the rest of the machine sees it: the front that owns the host output
// stream, the IOP's register and DMA entry points (channels 4 and 7), the catch-up to the IOP's
// clock and the save-state block. Everything runs on the CPU thread, except the capture flag.
#pragma once

#include <cstdint>

struct KorvuConfig;
struct GSFreezeData;

namespace SPU2
{
	// What the sound front asks of the layers above it; the VM manager installs them. Unset
	// entries answer as a VM running at full speed, unpaused, with no capture.
	struct Hooks
	{
		float (*get_target_speed)() = nullptr;
		bool (*is_target_speed_adjusted_to_host)() = nullptr;
		bool (*is_paused)() = nullptr;
		// A running capture with sound: one packet of 64 interleaved stereo frames.
		bool (*is_capturing_audio)() = nullptr;
		void (*deliver_audio_packet)(const float* frames) = nullptr;
		// Ends the capture on the GS thread and waits for it (the sample rate changed).
		void (*end_capture)() = nullptr;
	};
	void InstallHooks(const Hooks& hooks);

	int GetConsoleSampleRate();
	bool IsPS1Mode();

	bool Open();
	void Reset(bool ps1_mode);
	bool CreateOutputStream();
	void DestroyOutputStream();
	void CheckForConfigChanges(const KorvuConfig& old_config);
	void OnTargetSpeedChanged();
	void SetOutputPaused(bool paused);
	uint32_t GetOutputVolume();
	void SetOutputVolume(uint32_t volume);
	bool SetOutputMuted(bool muted);
	bool IsOutputMuted();
	void SetAudioCaptureActive(bool active);

	void CatchUp();
	// The IOP cycle up to which the sound processor has run.
	uint64_t GetLastCycle();

	uint16_t ReadRegister16(uint32_t address);
	void WriteRegister16(uint32_t address, uint16_t value);

	void ReadDMA4(uint16_t* memory, uint32_t halfwords);
	void ReadDMA7(uint16_t* memory, uint32_t halfwords);
	void WriteDMA4(uint16_t* memory, uint32_t halfwords);
	void WriteDMA7(uint16_t* memory, uint32_t halfwords);
	void InterruptDMA4();
	void InterruptDMA7();

	// Mode 2: size of the block; 1: save into data; 0: load from data. 0 on success, -1 on failure.
	int32_t DoFreeze(uint32_t mode, GSFreezeData* data);

	// One mixed stereo sample towards the host.
	void OutputSample(int32_t left, int32_t right);
} // namespace SPU2
