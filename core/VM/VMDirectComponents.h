// VMDirectComponents: the VM manager's components as the product runs them, each call made on the
// component itself (see VMComponents.h).
#pragma once

#include "core/VM/VMComponents.h"

// Implements the whole VMComponents interface without any data of its own, so objects of this
// class are interchangeable and need no setup before the first call. A new pure virtual in the
// interface makes this class abstract until a matching override is added here and in the .cpp.
class VMDirectComponents : public VMComponents
{
public:
	// The override on each declaration turns a changed signature in the interface into a compile
	// error here, rather than a second, unrelated method.
	bool StartGSThread(Error* error) override;
	void CloseGS() override;
	void ResetGS(bool hardware_reset) override;
	void WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu) override;
	void GSGameChanged() override;
	void SetGSVSyncMode() override;
	bool WaitVU1ThreadIdle() override;
	void ResetVU1Thread() override;
	bool LoadBIOSImage() override;
	void ResetMicroVU0() override;
	void ResetVifDynarec(uint32_t idx) override;
	void ResetFastmem() override;
	void ClearFastmem() override;
	void ResetCodePageProtection() override;
	void ReassignMemoryHandlers() override;
	void ResetHardwareRegisters() override;
	bool OpenSPU2() override;
	void DestroySPU2OutputStream() override;
	void SetSPU2OutputPaused(bool paused) override;
	void SPU2TargetSpeedChanged() override;
	void ResetSio2() override;
	bool ResetSio0() override;
	void ShutdownPads() override;
	void CloseMemoryCards() override;
	void ClearMemoryCardBusy() override;
	void PauseVibration() override;
	bool IsInputRecordingActive() override;
	// The DEV9 and FireWire calls that return int keep their component's code, where 0 means
	// success; the bool ones return true for it.
	int InitDEV9() override;
	int OpenDEV9() override;
	void CloseDEV9() override;
	void ShutdownDEV9() override;
	bool OpenUSB() override;
	void CloseUSB() override;
	int OpenFireWire() override;
	void CloseFireWire() override;
	bool LockDiscSystem(Error* error) override;
	void UnlockDiscSystem() override;
	bool OpenDiscSource(Error* error) override;
	void CloseDiscSource() override;
	void ClearDiscSourcePaths() override;
	bool ConfirmSystemReset() override;
	void DisableHardcoreMode() override;
	void ResetAchievementsClient() override;
	void AchievementsGameChanged(uint32_t disc_crc, uint32_t crc) override;
	void NotifyUIVMDestroyed() override;
	void UnloadAllPatches() override;
	void ResetIOPHostFiles() override;
	void RefreshPresence(bool reset_start_time) override;
};
