/*
 * Gives the VM manager its direct route into the components: each method hands its arguments, in
 * the same order, to one function or global object and returns that call's result unchanged.
 * Nothing is stored, locked, checked or reordered here, so the thread a call runs on and the order
 * of calls are the caller's choice. Error pointers and success codes also pass straight through,
 * which means a failure reaches the VM manager exactly as the component reported it.
 */
#include "core/VM/VMDirectComponents.h"

#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/DEV9/DEV9.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/GS/MTGS.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopHw.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/Input/InputManager.h"
#include "core/Patch/Patch.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/USBHost.h"
#include "core/VM/VMManagerInternal.h"
#include "core/VU/VUThread.h"
#include "core/x86/VifDynarec.h"
#include "core/x86/microVU.h"

bool VMDirectComponents::StartGSThread(Error* error)
{
	return MTGS::StartThread(error);
}

void VMDirectComponents::CloseGS()
{
	MTGS::CloseGS();
}

void VMDirectComponents::ResetGS(bool hardware_reset)
{
	MTGS::ResetGS(hardware_reset);
}

// Three bool parameters sit side by side, so two of them swapped here or at a call would still
// compile; keep the order in step with MTGS::WaitGS.
void VMDirectComponents::WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu)
{
	MTGS::WaitGS(sync_registers, weak_wait, is_mtvu);
}

void VMDirectComponents::GSGameChanged()
{
	MTGS::GameChanged();
}

void VMDirectComponents::SetGSVSyncMode()
{
	MTGS::SetVSyncMode();
}

bool VMDirectComponents::WaitVU1ThreadIdle()
{
	return mtvuThread.WaitUntilIdle();
}

void VMDirectComponents::ResetVU1Thread()
{
	mtvuThread.Reset();
}

bool VMDirectComponents::LoadBIOSImage()
{
	// The leading :: is needed: inside this method the plain name finds the member itself, which
	// would call itself without end instead of reaching the global function.
	return ::LoadBIOSImage();
}

void VMDirectComponents::ResetMicroVU0()
{
	microVU0Provider.Reset();
}

void VMDirectComponents::ResetVifDynarec(uint32_t idx)
{
	// The index goes on without a range check, so the caller must pass one that vifDynarecReset
	// accepts.
	vifDynarecReset(idx);
}

void VMDirectComponents::ResetFastmem()
{
	vtlb_ResetFastmem();
}

void VMDirectComponents::ClearFastmem()
{
	vtlb_ClearFastmem();
}

void VMDirectComponents::ResetCodePageProtection()
{
	vtlb_ResetCodePageProtection();
}

void VMDirectComponents::ReassignMemoryHandlers()
{
	EEMemory::ReassignHandlers();
}

void VMDirectComponents::ResetHardwareRegisters()
{
	hwResetRegisters();
}

bool VMDirectComponents::OpenSPU2()
{
	return SPU2::Open();
}

void VMDirectComponents::DestroySPU2OutputStream()
{
	SPU2::DestroyOutputStream();
}

void VMDirectComponents::SetSPU2OutputPaused(bool paused)
{
	SPU2::SetOutputPaused(paused);
}

void VMDirectComponents::SPU2TargetSpeedChanged()
{
	SPU2::OnTargetSpeedChanged();
}

void VMDirectComponents::ResetSio2()
{
	g_Sio2.FullReset();
}

bool VMDirectComponents::ResetSio0()
{
	// Unlike the SIO2 reset above, this one has a result, and it must be passed on for the caller
	// to see it.
	return g_Sio0.FullReset();
}

void VMDirectComponents::ShutdownPads()
{
	Pad::Shutdown();
}

void VMDirectComponents::CloseMemoryCards()
{
	FileMcd_EmuClose();
}

void VMDirectComponents::ClearMemoryCardBusy()
{
	MemcardBusy::ClearBusy();
}

void VMDirectComponents::PauseVibration()
{
	InputManager::PauseVibration();
}

bool VMDirectComponents::IsInputRecordingActive()
{
	return InputRecording::isActive();
}

// Returns 0 on success, the reverse of the bool methods around it: a plain truth test of the
// result would take a failure for a success.
int VMDirectComponents::InitDEV9()
{
	return DEV9init();
}

int VMDirectComponents::OpenDEV9()
{
	return DEV9open();
}

void VMDirectComponents::CloseDEV9()
{
	DEV9close();
}

void VMDirectComponents::ShutdownDEV9()
{
	DEV9shutdown();
}

bool VMDirectComponents::OpenUSB()
{
	return USB::Open();
}

void VMDirectComponents::CloseUSB()
{
	USB::Close();
}

// Follows the DEV9 convention of 0 for success, not the true of OpenUSB.
int VMDirectComponents::OpenFireWire()
{
	return FireWire::Open();
}

void VMDirectComponents::CloseFireWire()
{
	FireWire::Close();
}

bool VMDirectComponents::LockDiscSystem(Error* error)
{
	return cdvdLockSystem(error);
}

void VMDirectComponents::UnlockDiscSystem()
{
	cdvdUnlockSystem();
}

bool VMDirectComponents::OpenDiscSource(Error* error)
{
	return cdvdOpenSource(error);
}

void VMDirectComponents::CloseDiscSource()
{
	cdvdCloseSource();
}

void VMDirectComponents::ClearDiscSourcePaths()
{
	cdvdClearSourcePaths();
}

bool VMDirectComponents::ConfirmSystemReset()
{
	return Achievements::ConfirmSystemReset();
}

void VMDirectComponents::DisableHardcoreMode()
{
	Achievements::DisableHardcoreMode();
}

void VMDirectComponents::ResetAchievementsClient()
{
	Achievements::ResetClient();
}

// Both CRCs have the same type, so the compiler would not notice them exchanged; the disc's comes
// first.
void VMDirectComponents::AchievementsGameChanged(uint32_t disc_crc, uint32_t crc)
{
	Achievements::GameChanged(disc_crc, crc);
}

void VMDirectComponents::NotifyUIVMDestroyed()
{
	FullscreenUI::OnVMDestroyed();
}

void VMDirectComponents::UnloadAllPatches()
{
	Patch::UnloadAllPatches();
}

void VMDirectComponents::ResetIOPHostFiles()
{
	R3000A::ioman::ResetHandles();
}

void VMDirectComponents::RefreshPresence(bool reset_start_time)
{
	// The one call that leads back into the VM manager's own internals instead of a separate
	// component.
	VMManager::Internal::RefreshDiscordPresence(reset_start_time);
}
