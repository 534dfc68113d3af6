// The component functions whose calls a test program linked with the call recorder sees
// (ComponentCalls.h). Each line wraps one function at the link (GNU ld --wrap=<symbol>): the
// program's calls to it from other object files reach the recorder first, which notes the name and
// forwards to the function, or answers with the line's failure value when the test asked that call
// to fail. Calls inside the object file that defines the function are not seen; the calls of a
// virtual function through its class's table are, when the table was emitted in another object file.
//
// GSR_WRAP_RESULT(symbol, result type, parameters, arguments, name, failure value)
// GSR_WRAP_VOID(symbol, parameters, arguments, name)
// A member function takes the object as its first parameter. The name is what the log shows (an
// expression over the parameters where one of them matters to the tests).
// One line each: the build reads the symbols from the lines that start with the macro's name.

// clang-format off
// GS
GSR_WRAP_RESULT(_ZN4MTGS11StartThreadEP5Error, bool, (Error* error), (error), "MTGS::StartThread", false)
GSR_WRAP_VOID(_ZN4MTGS7CloseGSEv, (), (), "MTGS::CloseGS")
GSR_WRAP_VOID(_ZN4MTGS7ResetGSEb, (bool clear_queue), (clear_queue), "MTGS::ResetGS")
GSR_WRAP_VOID(_ZN4MTGS6WaitGSEbbb, (bool copy, bool weak, bool sync), (copy, weak, sync), copy ? "MTGS::WaitGS(copy)" : "MTGS::WaitGS")
GSR_WRAP_VOID(_ZN4MTGS11GameChangedEv, (), (), "MTGS::GameChanged")
GSR_WRAP_VOID(_ZN4MTGS12SetVSyncModeEv, (), (), "MTGS::SetVSyncMode")
// VU1 thread
GSR_WRAP_VOID(_ZN9VU_Thread13WaitUntilIdleEv, (void* self), (self), "VU_Thread::WaitUntilIdle")
GSR_WRAP_VOID(_ZN9VU_Thread5ResetEv, (void* self), (self), "VU_Thread::Reset")
// BIOS, EE, memory map and CPU providers
GSR_WRAP_RESULT(_Z13LoadBIOSImagev, bool, (), (), "LoadBIOSImage", false)
GSR_WRAP_VOID(_ZN11recMicroVU05ResetEv, (void* self), (self), "recMicroVU0::Reset")
GSR_WRAP_VOID(_Z15vifDynarecResetj, (unsigned idx), (idx), idx == 0 ? "vifDynarecReset(0)" : "vifDynarecReset(1)")
GSR_WRAP_VOID(_Z17vtlb_ResetFastmemv, (), (), "vtlb_ResetFastmem")
GSR_WRAP_VOID(_Z17vtlb_ClearFastmemv, (), (), "vtlb_ClearFastmem")
GSR_WRAP_VOID(_Z28vtlb_ResetCodePageProtectionv, (), (), "vtlb_ResetCodePageProtection")
GSR_WRAP_VOID(_ZN8EEMemory16ReassignHandlersEv, (), (), "EEMemory::ReassignHandlers")
GSR_WRAP_VOID(_Z16hwResetRegistersv, (), (), "hwResetRegisters")
// Sound
GSR_WRAP_RESULT(_ZN4SPU24OpenEv, bool, (), (), "SPU2::Open", false)
GSR_WRAP_VOID(_ZN4SPU219DestroyOutputStreamEv, (), (), "SPU2::DestroyOutputStream")
GSR_WRAP_VOID(_ZN4SPU215SetOutputPausedEb, (bool paused), (paused), "SPU2::SetOutputPaused")
GSR_WRAP_VOID(_ZN4SPU220OnTargetSpeedChangedEv, (), (), "SPU2::OnTargetSpeedChanged")
// Controllers, memory cards, input
GSR_WRAP_VOID(_ZN4Sio29FullResetEv, (void* self), (self), "Sio2::FullReset")
GSR_WRAP_RESULT(_ZN4Sio09FullResetEv, bool, (void* self), (self), "Sio0::FullReset", false)
GSR_WRAP_VOID(_ZN3Pad8ShutdownEv, (), (), "Pad::Shutdown")
GSR_WRAP_VOID(_Z16FileMcd_EmuClosev, (), (), "FileMcd_EmuClose")
GSR_WRAP_VOID(_ZN11MemcardBusy9ClearBusyEv, (), (), "MemcardBusy::ClearBusy")
GSR_WRAP_VOID(_ZN12InputManager14PauseVibrationEv, (), (), "InputManager::PauseVibration")
GSR_WRAP_RESULT(_ZN14InputRecording8isActiveEv, bool, (), (), "InputRecording::isActive", false)
// DEV9, USB, FireWire
GSR_WRAP_RESULT(_Z8DEV9initv, int, (), (), "DEV9init", -1)
GSR_WRAP_RESULT(_Z8DEV9openv, int, (), (), "DEV9open", -1)
GSR_WRAP_VOID(_Z9DEV9closev, (), (), "DEV9close")
GSR_WRAP_VOID(_Z12DEV9shutdownv, (), (), "DEV9shutdown")
GSR_WRAP_RESULT(_ZN3USB4OpenEv, bool, (), (), "USB::Open", false)
GSR_WRAP_VOID(_ZN3USB5CloseEv, (), (), "USB::Close")
GSR_WRAP_RESULT(_ZN8FireWire4OpenEv, int, (), (), "FireWire::Open", -1)
GSR_WRAP_VOID(_ZN8FireWire5CloseEv, (), (), "FireWire::Close")
// Disc system (the error object is passed through as it is)
GSR_WRAP_RESULT(_Z14cdvdLockSystemP5Error, bool, (void* error), (error), "cdvdLockSystem", false)
GSR_WRAP_VOID(_Z16cdvdUnlockSystemv, (), (), "cdvdUnlockSystem")
GSR_WRAP_RESULT(_Z14cdvdOpenSourceP5Error, bool, (void* error), (error), "cdvdOpenSource", false)
GSR_WRAP_VOID(_Z15cdvdCloseSourcev, (), (), "cdvdCloseSource")
GSR_WRAP_VOID(_Z20cdvdClearSourcePathsv, (), (), "cdvdClearSourcePaths")
// Achievements, menus, patches, IOP host files, rich presence
GSR_WRAP_RESULT(_ZN12Achievements18ConfirmSystemResetEv, bool, (), (), "Achievements::ConfirmSystemReset", false)
GSR_WRAP_VOID(_ZN12Achievements19DisableHardcoreModeEv, (), (), "Achievements::DisableHardcoreMode")
GSR_WRAP_VOID(_ZN12Achievements11ResetClientEv, (), (), "Achievements::ResetClient")
GSR_WRAP_VOID(_ZN12Achievements11GameChangedEjj, (unsigned disc_crc, unsigned crc), (disc_crc, crc), "Achievements::GameChanged")
GSR_WRAP_VOID(_ZN12FullscreenUI13OnVMDestroyedEv, (), (), "FullscreenUI::OnVMDestroyed")
GSR_WRAP_VOID(_ZN5Patch16UnloadAllPatchesEv, (), (), "Patch::UnloadAllPatches")
GSR_WRAP_VOID(_ZN6R3000A5ioman12ResetHandlesEv, (), (), "R3000A::ioman::ResetHandles")
GSR_WRAP_VOID(_ZN9VMManager8Internal22RefreshDiscordPresenceEb, (bool reset_start_time), (reset_start_time), "VMManager::Internal::RefreshDiscordPresence")
// clang-format on
