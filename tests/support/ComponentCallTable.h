// The VM manager's component calls that the test programs' recorder sees (ComponentCalls.h): one
// line per call of VMComponents. The recorder notes the name and forwards to the product's
// VMDirectComponents, or answers with the line's failure value when the test asked that call to
// fail.
//
// GSR_CALL_RESULT(method, result type, parameters, arguments, name, failure value)
// GSR_CALL_VOID(method, parameters, arguments, name)
// The name is what the log shows (an expression over the parameters where one of them matters to
// the tests).

// clang-format off
// GS
GSR_CALL_RESULT(StartGSThread, bool, (Error* error), (error), "MTGS::StartThread", false)
GSR_CALL_VOID(CloseGS, (), (), "MTGS::CloseGS")
GSR_CALL_VOID(ResetGS, (bool hardware_reset), (hardware_reset), "MTGS::ResetGS")
GSR_CALL_VOID(WaitGS, (bool sync_registers, bool weak_wait, bool is_mtvu), (sync_registers, weak_wait, is_mtvu), sync_registers ? "MTGS::WaitGS(copy)" : "MTGS::WaitGS")
GSR_CALL_VOID(GSGameChanged, (), (), "MTGS::GameChanged")
GSR_CALL_VOID(SetGSVSyncMode, (), (), "MTGS::SetVSyncMode")
// VU1 thread
GSR_CALL_RESULT(WaitVU1ThreadIdle, bool, (), (), "VU_Thread::WaitUntilIdle", false)
GSR_CALL_VOID(ResetVU1Thread, (), (), "VU_Thread::Reset")
// BIOS, EE, memory map and CPU providers
GSR_CALL_RESULT(LoadBIOSImage, bool, (), (), "LoadBIOSImage", false)
GSR_CALL_VOID(ResetMicroVU0, (), (), "recMicroVU0::Reset")
GSR_CALL_VOID(ResetVifDynarec, (uint32_t idx), (idx), idx == 0 ? "vifDynarecReset(0)" : "vifDynarecReset(1)")
GSR_CALL_VOID(ResetFastmem, (), (), "vtlb_ResetFastmem")
GSR_CALL_VOID(ClearFastmem, (), (), "vtlb_ClearFastmem")
GSR_CALL_VOID(ResetCodePageProtection, (), (), "vtlb_ResetCodePageProtection")
GSR_CALL_VOID(ReassignMemoryHandlers, (), (), "EEMemory::ReassignHandlers")
GSR_CALL_VOID(ResetHardwareRegisters, (), (), "hwResetRegisters")
// Sound
GSR_CALL_RESULT(OpenSPU2, bool, (), (), "SPU2::Open", false)
GSR_CALL_VOID(DestroySPU2OutputStream, (), (), "SPU2::DestroyOutputStream")
GSR_CALL_VOID(SetSPU2OutputPaused, (bool paused), (paused), "SPU2::SetOutputPaused")
GSR_CALL_VOID(SPU2TargetSpeedChanged, (), (), "SPU2::OnTargetSpeedChanged")
// Controllers, memory cards, input
GSR_CALL_VOID(ResetSio2, (), (), "Sio2::FullReset")
GSR_CALL_RESULT(ResetSio0, bool, (), (), "Sio0::FullReset", false)
GSR_CALL_VOID(ShutdownPads, (), (), "Pad::Shutdown")
GSR_CALL_VOID(CloseMemoryCards, (), (), "FileMcd_EmuClose")
GSR_CALL_VOID(ClearMemoryCardBusy, (), (), "MemcardBusy::ClearBusy")
GSR_CALL_VOID(PauseVibration, (), (), "InputManager::PauseVibration")
GSR_CALL_RESULT(IsInputRecordingActive, bool, (), (), "InputRecording::isActive", false)
// DEV9, USB, FireWire
GSR_CALL_RESULT(InitDEV9, int, (), (), "DEV9init", -1)
GSR_CALL_RESULT(OpenDEV9, int, (), (), "DEV9open", -1)
GSR_CALL_VOID(CloseDEV9, (), (), "DEV9close")
GSR_CALL_VOID(ShutdownDEV9, (), (), "DEV9shutdown")
GSR_CALL_RESULT(OpenUSB, bool, (), (), "USB::Open", false)
GSR_CALL_VOID(CloseUSB, (), (), "USB::Close")
GSR_CALL_RESULT(OpenFireWire, int, (), (), "FireWire::Open", -1)
GSR_CALL_VOID(CloseFireWire, (), (), "FireWire::Close")
// Disc system (the error object is passed through as it is)
GSR_CALL_RESULT(LockDiscSystem, bool, (Error* error), (error), "cdvdLockSystem", false)
GSR_CALL_VOID(UnlockDiscSystem, (), (), "cdvdUnlockSystem")
GSR_CALL_RESULT(OpenDiscSource, bool, (Error* error), (error), "cdvdOpenSource", false)
GSR_CALL_VOID(CloseDiscSource, (), (), "cdvdCloseSource")
GSR_CALL_VOID(ClearDiscSourcePaths, (), (), "cdvdClearSourcePaths")
// Achievements, menus, patches, IOP host files, rich presence
GSR_CALL_RESULT(ConfirmSystemReset, bool, (), (), "Achievements::ConfirmSystemReset", false)
GSR_CALL_VOID(DisableHardcoreMode, (), (), "Achievements::DisableHardcoreMode")
GSR_CALL_VOID(ResetAchievementsClient, (), (), "Achievements::ResetClient")
GSR_CALL_VOID(AchievementsGameChanged, (uint32_t disc_crc, uint32_t crc), (disc_crc, crc), "Achievements::GameChanged")
GSR_CALL_VOID(NotifyUIVMDestroyed, (), (), "FullscreenUI::OnVMDestroyed")
GSR_CALL_VOID(UnloadAllPatches, (), (), "Patch::UnloadAllPatches")
GSR_CALL_VOID(ResetIOPHostFiles, (), (), "R3000A::ioman::ResetHandles")
GSR_CALL_VOID(RefreshPresence, (bool reset_start_time), (reset_start_time), "VMManager::Internal::RefreshDiscordPresence")
// clang-format on
