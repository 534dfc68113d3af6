// VMComponents: the calls the VM manager makes into the components it drives when it boots, resets,
// pauses and shuts a VM down (the GS thread, the VU1 thread, the CPU providers and the memory map,
// sound, controllers and memory cards, DEV9, USB, FireWire, the disc system, achievements, patches,
// the IOP's host files and the rich presence). The VM manager reaches them only through this
// interface, which the program that runs the VM provides (Host::GetVMComponents); VMDirectComponents
// is the implementation that calls each component itself.
#pragma once

#include <cstdint>

class Error;

class VMComponents
{
public:
	virtual ~VMComponents() = default;

	// GS thread.
	virtual bool StartGSThread(Error* error) = 0;
	virtual void CloseGS() = 0;
	virtual void ResetGS(bool hardware_reset) = 0;
	virtual void WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu) = 0;
	virtual void GSGameChanged() = 0;
	virtual void SetGSVSyncMode() = 0;

	// VU1 thread.
	virtual bool WaitVU1ThreadIdle() = 0;
	virtual void ResetVU1Thread() = 0;

	// BIOS, CPU providers and the EE memory map.
	virtual bool LoadBIOSImage() = 0;
	virtual void ResetMicroVU0() = 0;
	virtual void ResetVifDynarec(uint32_t idx) = 0;
	virtual void ResetFastmem() = 0;
	virtual void ClearFastmem() = 0;
	virtual void ResetCodePageProtection() = 0;
	virtual void ReassignMemoryHandlers() = 0;
	virtual void ResetHardwareRegisters() = 0;

	// Sound.
	virtual bool OpenSPU2() = 0;
	virtual void DestroySPU2OutputStream() = 0;
	virtual void SetSPU2OutputPaused(bool paused) = 0;
	virtual void SPU2TargetSpeedChanged() = 0;

	// Controllers, memory cards and input.
	virtual void ResetSio2() = 0;
	virtual bool ResetSio0() = 0;
	virtual void ShutdownPads() = 0;
	virtual void CloseMemoryCards() = 0;
	virtual void ClearMemoryCardBusy() = 0;
	virtual void PauseVibration() = 0;
	virtual bool IsInputRecordingActive() = 0;

	// DEV9 (0 on success), USB, FireWire (0 on success).
	virtual int InitDEV9() = 0;
	virtual int OpenDEV9() = 0;
	virtual void CloseDEV9() = 0;
	virtual void ShutdownDEV9() = 0;
	virtual bool OpenUSB() = 0;
	virtual void CloseUSB() = 0;
	virtual int OpenFireWire() = 0;
	virtual void CloseFireWire() = 0;

	// Disc system.
	virtual bool LockDiscSystem(Error* error) = 0;
	virtual void UnlockDiscSystem() = 0;
	virtual bool OpenDiscSource(Error* error) = 0;
	virtual void CloseDiscSource() = 0;
	virtual void ClearDiscSourcePaths() = 0;

	// Achievements, the full-screen UI, patches, the IOP's host files and the rich presence.
	virtual bool ConfirmSystemReset() = 0;
	virtual void DisableHardcoreMode() = 0;
	virtual void ResetAchievementsClient() = 0;
	virtual void AchievementsGameChanged(uint32_t disc_crc, uint32_t crc) = 0;
	virtual void NotifyUIVMDestroyed() = 0;
	virtual void UnloadAllPatches() = 0;
	virtual void ResetIOPHostFiles() = 0;
	virtual void RefreshPresence(bool reset_start_time) = 0;
};

namespace Host
{
	// The components the VM manager drives. The program defines it (gsrunner: VMDirectComponents);
	// any thread, the same object for the life of the process.
	VMComponents& GetVMComponents();
} // namespace Host
