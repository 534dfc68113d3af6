// The hooks through which the layers below the VM manager reach it, and the devices the IOP's
// table reaches, installed once at the CPU thread's start-up.
#include "core/VM/VMComponents.h"
#include "core/VM/VMManagerInternal.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/CDVD/PS1CdRom.h"
#include "core/DEV9/DEV9.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/Debugger/PINEServer.h"
#include "core/Debugger/R3000DebugInterface.h"
#include "core/Debugger/R5900DebugInterface.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/interpreter/DataCache.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/EEHooks.h"
#include "core/EE/R5900Events.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/GS/GS.h"
#include "core/GS/GSCommandTarget.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/HW/GSHwHack.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/VIF/VifGifLink.h"
#include "core/VIF/VifState.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/PerformanceMetrics.h"
#include "core/VM/SaveState.h"
#include "core/VM/VMHotkeys.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "core/InputSources/SDLInputSource.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopHostPath.h"
#include "core/EE/memory/Devices.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbGunCon2.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "common/CPUInfo.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "core/SPU2/Spu2.h"
#include "core/StateWrapper.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"
#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"
#include "core/x86/iR3000A.h"
#include "core/x86/iR5900.h"
#include "core/x86/microVU.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <array>
#include <mutex>
#include <utility>

// --- Layer hooks ----------------------------------------------------------------------------------

namespace
{
	// The devices on the IOP side that exist in this build; the others keep the least answers of
	// the IOP's table.
	void InstallIopDevices()
	{
		iopDevices.cdvd_read = &cdvdReadRegister;
		iopDevices.cdvd_write = &cdvdWriteRegister;
		iopDevices.cdvd_reset = [] { cdvdResetState(); };
		iopDevices.cdvd_vsync = &cdvdVsyncTick;
		// PS1 CD-ROM: its registers, reset, events 7 and 8, and channel 3 (the drive's mode included).
		iopDevices.cdrom_read = &PS1CdRom::ReadRegister;
		iopDevices.cdrom_write = &PS1CdRom::WriteRegister;
		iopDevices.cdrom_reset = &PS1CdRom::Reset;
		iopDevices.cdrom_dma_read = &PS1CdRom::DmaRead;
		// The rate is taken from cdvd.speed at the moment of the call, not at installation, so a
		// speed change made later is picked up the next time the IOP side asks.
		iopDevices.cdrom_set_read_rate = [] { PS1CdRom::SetSectorReadRate(cdvd.speed); };
		// Event handlers live in a separate array indexed by event number, not in iopDevices. A
		// new device with timed events needs an entry in both places.
		iopEventHandlers[IopEvt_Cdrom] = &PS1CdRom::CommandEvent;
		iopEventHandlers[IopEvt_CdromRead] = &PS1CdRom::ReadEvent;
		// PS1 GPU interface: the GPU ports and the channel-2 DMA registers.
		iopDevices.pgif_gpu_read = &PGIF::GpuRead;
		iopDevices.pgif_gpu_write = &PGIF::GpuWrite;
		iopDevices.pgif_dma_read = &PGIF::DmaRegisterRead;
		iopDevices.pgif_dma_write = &PGIF::DmaRegisterWrite;
		iopEventHandlers[IopEvt_Cdvd] = &cdvdActionEvent;
		iopEventHandlers[IopEvt_CdvdRead] = &cdvdReadEvent;
		iopEventHandlers[IopEvt_CdvdSectorReady] = &cdvdSectorReadyEvent;

		// Built as a local and copied over cdvdHooks in one assignment below. That assignment
		// replaces the whole structure, so a field not set here ends up with the default of
		// CdvdDriveHooks, whatever cdvdHooks held before.
		CdvdDriveHooks drive;
		drive.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
		drive.get_vertical_frequency = &GetVerticalFrequency;
		drive.is_input_recording_active = &InputRecording::isActive;
		// The settings come out of globals, not out of a return value, so ReadOSDConfigFromNVM has
		// to run before they are unpacked. For the time zone, the cast to a signed type comes
		// before the shift so that the sign survives: 0x07800000 gives 60 minutes and 0xF8800000
		// gives -60, where an unsigned shift would give 1988.
		drive.read_osd_config = [](CdvdOsdConfig* config) {
			ReadOSDConfigFromNVM();
			// The time-zone offset is a signed 11-bit field at the top of the word.
			config->timezoneOffsetMinutes = static_cast<int32_t>(osdConfigWord) >> 21;
			// Two flags share this byte: bit 4 is summer time and bit 5 the 12-hour clock. A byte
			// of 0x10 gives summer time with a 24-hour clock, 0x30 gives both.
			config->summerTime = (osdParam2[1] & 0x10) != 0;
			config->hour12 = (osdParam2[1] & 0x20) != 0;
			config->dateFormat = osdParam2[1];
			// Only the low seven bits are the location; 0x85 is stored as 5.
			config->location = osdConfigLocation & 0x7F;
		};
		// Read on each call, so a BIOS image loaded after this installation still reports its own
		// version.
		drive.get_bios_version = [] { return biosVersion; };
		drive.memory_cards_next_second = &FileMcd_NextFrame;
		cdvdHooks = drive;
		// The memory card busy logic and the input recording below both count in eeFrameCount,
		// read afresh on each call, so the two agree on what the current frame is.
		MemcardBusy::SetFrameCounterSource([] { return eeFrameCount; });
		InputRecording::Hooks recording;
		// This hook can only pause. Resuming is not offered to the recording code through this
		// table.
		recording.pause_vm = []() { VMManager::SetPaused(true); };
		recording.get_vm_frame_count = []() { return eeFrameCount; };
		InputRecording::InstallHooks(recording);
		iopDevices.dev9_read8 = &DEV9read8;
		iopDevices.dev9_read16 = &DEV9read16;
		iopDevices.dev9_read32 = &DEV9read32;
		iopDevices.dev9_write8 = &DEV9write8;
		iopDevices.dev9_write16 = &DEV9write16;
		iopDevices.dev9_write32 = &DEV9write32;
		// Only the pointer type changes in the two DMA wrappers. The length is passed on unchanged
		// and stays a count of bytes, although the pointer is now one to 32-bit words.
		iopDevices.dev9_read_dma8 = [](uint8_t* memory, int32_t bytes) {
			DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes);
		};
		iopDevices.dev9_write_dma8 = [](uint8_t* memory, int32_t bytes) {
			DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes);
		};
		iopDevices.dev9_async = &DEV9async;
		iopDevices.dev9_irq_handler = []() -> int { return DEV9irqHandler() ? 1 : 0; };
		iopDevices.spu2_read16 = &SPU2::ReadRegister16;
		iopDevices.spu2_write16 = &SPU2::WriteRegister16;
		iopDevices.spu2_catch_up = &SPU2::CatchUp;
		iopDevices.spu2_last_cycle = &SPU2::GetLastCycle;
		iopDevices.spu2_read_dma4 = &SPU2::ReadDMA4;
		iopDevices.spu2_write_dma4 = &SPU2::WriteDMA4;
		iopDevices.spu2_read_dma7 = &SPU2::ReadDMA7;
		iopDevices.spu2_write_dma7 = &SPU2::WriteDMA7;
		iopDevices.spu2_interrupt_dma4 = &SPU2::InterruptDMA4;
		iopDevices.spu2_interrupt_dma7 = &SPU2::InterruptDMA7;
		// The argument is fixed here, so code that goes through this table can ask for the PS1
		// form of the reset and no other.
		iopDevices.spu2_reset_ps1 = [] { SPU2::Reset(true); };
		iopDevices.usb_read = &USB::ReadOHCIRegister;
		iopDevices.usb_write = &USB::WriteOHCIRegister;
		iopDevices.usb_update = &USB::Update;
		iopDevices.mdec_init = &mdecInit;
		iopDevices.mdec_read_command = &mdecReadCommand;
		iopDevices.mdec_write_command = &mdecWriteCommand;
		iopDevices.mdec_write_control = &mdecWriteControl;
		// On the PS1, DMA channel 0 feeds compressed data into the MDEC and channel 1 takes the
		// decoded picture out, hence two entries for one device.
		iopDevices.mdec_dma0 = &psxDma0;
		iopDevices.mdec_dma1 = &psxDma1;
		// The two serial interfaces install their own devices, so their entries are to be looked
		// for in those modules and not in this list.
		Sio2Devices::InstallIopDevices();
		Sio0Devices::InstallIopDevices();
		// The address of the returned reference is kept by the protocol code, so the slots object
		// has to outlive every use of it there.
		MemoryCardProtocol::SetCardSlots(&FileMcd_CardSlots());
	}
} // namespace

// Zero means no icon and selects the plain call. Key and message are taken by value and moved on;
// just one branch runs, so neither string is moved twice. The lower layers reach this function
// through the VMHooks table.
void VMManager::Internal::AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon)
{
	if (icon != 0)
	{
		// The overlay takes the icon as text, so the code point is encoded first. U+F071, for
		// example, becomes the three bytes EF 81 B1.
		std::string icon_text;
		StringUtil::EncodeAndAppendUTF8(icon_text, icon);
		ImGuiManager::AddIconOSDMessage(std::move(key), icon_text, std::move(message), duration);
	}
	else
	{
		ImGuiManager::AddKeyedOSDMessage(std::move(key), std::move(message), duration);
	}
}

// The usual pattern is to fill a local table and hand it over in one call once it is complete, so
// no half-filled table is installed. A few hook structures, such as intHooks and hwUnitHooks, are
// written field by field in place instead. The entries are functions, so VM state is looked up
// when a hook is called and not while this runs.
void VMManager::Internal::InstallLayerHooks()
{
	InputManager::SetHotkeyTables(g_vm_manager_hotkeys, g_gs_hotkeys, nullptr);

	VMHooks::Table vm;
	vm.get_state = &VMManager::GetState;
	vm.set_state = &VMManager::SetState;
	vm.get_effective_vsync_mode = &VMManager::GetEffectiveVSyncMode;
	vm.should_allow_present_throttle = &VMManager::ShouldAllowPresentThrottle;
	vm.get_frame_rate = &VMManager::GetFrameRate;
	vm.get_title = &VMManager::GetTitle;
	vm.get_disc_serial = &VMManager::GetDiscSerial;
	vm.get_disc_crc = &VMManager::GetDiscCRC;
	vm.get_software_renderer_pinning = &VMManager::Internal::GetSoftwareRendererPinning;
	// Adding goes through the wrapper above because of its optional icon. Removal needs just the
	// key, and both branches of the wrapper end in ImGuiManager, so it can go there directly.
	vm.add_keyed_osd_message = &VMManager::Internal::AddKeyedOSDMessage;
	vm.remove_keyed_osd_message = &ImGuiManager::RemoveKeyedOSDMessage;
	vm.is_hardcore_mode_active = &Achievements::IsHardcoreModeActive;
	vm.is_replaying_dump = &GSDumpReplayer::IsReplayingDump;
	vm.is_runner = &GSDumpReplayer::IsRunner;
	vm.render_replayer_ui = &GSDumpReplayer::RenderUI;
	vm.add_gpu_frame = &PerformanceMetrics::AddGPUFrame;
	vm.update_performance_metrics = &PerformanceMetrics::Update;
	vm.set_sw_thread_count = &PerformanceMetrics::SetGSSWThreadCount;
	vm.set_sw_thread = &PerformanceMetrics::SetGSSWThread;
	vm.has_valid_vm = &VMManager::HasValidVM;
	vm.has_booted_elf = &VMManager::Internal::HasBootedELF;
	// The lambda returns by value, so the caller gets its own string even if GetCurrentELFPath
	// hands out a reference.
	vm.get_current_elf_path = [] { return VMManager::GetCurrentELFPath(); };
	vm.get_disc_elf = &VMManager::GetDiscELF;
	vm.get_current_crc = &VMManager::GetCurrentCRC;
	vm.update_discord_presence = &VMManager::UpdateDiscordPresence;
	VMHooks::Install(vm);

	// The sound front's view of the VM and of the GS capture.
	SPU2::Hooks spu2;
	spu2.get_target_speed = &VMManager::GetTargetSpeed;
	spu2.is_target_speed_adjusted_to_host = &VMManager::IsTargetSpeedAdjustedToHost;
	// Only the Paused state counts. A VM that is stopping is reported to the sound code as not
	// paused.
	spu2.is_paused = [] { return VMManager::GetState() == VMState::Paused; };
	spu2.is_capturing_audio = &GSCapture::IsCapturingAudio;
	spu2.deliver_audio_packet = &GSCapture::DeliverAudioPacket;
	// The capture has to be ended on the GS thread, so the call is queued there. The wait comes
	// second so that it covers the queued call; in the other order the sound code could carry on
	// while the capture was still open.
	spu2.end_capture = [] {
		MTGS::RunOnGSThread([]() { GSEndCapture(); });
		Host::GetVMComponents().WaitGS(false, false, false);
	};
	SPU2::InstallHooks(spu2);

	// The light gun aims through the host pointer and the shown picture and draws its crosshair
	// as an overlay cursor. It names colours 0xRRGGBB; the overlay tints in ImGui's packing.
	usb_lightgun::HostHooks gun;
	gun.get_pointer_position = &InputManager::GetPointerAbsolutePosition;
	gun.translate_window_to_display = &GSTranslateWindowToDisplayCoordinates;
	gun.get_window_width = &ImGuiManager::GetWindowWidth;
	gun.get_window_height = &ImGuiManager::GetWindowHeight;
	gun.set_software_cursor = [](uint32_t index, std::string image_path, float scale, uint32_t colour) {
		// Red and blue change places and green stays where it is: 0xFF8000 becomes 0x0080FF. Bits
		// 24 to 31 of the input are dropped, so no alpha value is passed on.
		const uint32_t imgui_colour = ((colour >> 16) & 0xFFu) | (colour & 0xFF00u) | ((colour & 0xFFu) << 16);
		ImGuiManager::SetSoftwareCursor(index, std::move(image_path), scale, imgui_colour);
	};
	gun.set_software_cursor_position = &ImGuiManager::SetSoftwareCursorPosition;
	gun.clear_software_cursor = &ImGuiManager::ClearSoftwareCursor;
	usb_lightgun::SetHostHooks(gun);

	// The overlays drawn over the frame take their figures from here (GS thread).
	ImGuiOverlays::SetPerformanceProvider([](ImGuiOverlays::PerformanceFigures* f) {
		// The overlay gets the method as a plain number. An enumerator added to InternalFPSMethod
		// later falls into the default and is passed as 0 until it gets a case of its own.
		switch (PerformanceMetrics::GetInternalFPSMethod())
		{
			case PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister: f->internal_fps_method = 1; break;
			case PerformanceMetrics::InternalFPSMethod::DISPFBBlit: f->internal_fps_method = 2; break;
			default: f->internal_fps_method = 0; break;
		}
		f->internal_fps = PerformanceMetrics::GetInternalFPS();
		f->fps = PerformanceMetrics::GetFPS();
		f->speed = PerformanceMetrics::GetSpeed();
		GSgetStats(f->gs_stats);
		GSgetMemoryStats(f->memory_stats);
		f->pending_vsyncs = MTGS::GetPendingVsyncCount();
		f->min_frame_time = PerformanceMetrics::GetMinimumFrameTime();
		f->avg_frame_time = PerformanceMetrics::GetAverageFrameTime();
		f->max_frame_time = PerformanceMetrics::GetMaximumFrameTime();
		// Without a renderer the two size fields are not written, and the structure keeps whatever
		// the caller had in them.
		if (const GSRenderer* renderer = GSGetRenderer())
		{
			const GSSize size = renderer->GetInternalResolution();
			f->internal_width = size.width;
			f->internal_height = size.height;
		}
		f->video_mode = GetVideoModeName();
		f->interlace_mode = GetInterlaceModeName();

		const CPUInfo& cpu = CPUInfo::Get();
		f->cpu_name = cpu.name;
		f->cpu_performance_cores = cpu.num_big_cores;
		f->cpu_efficiency_cores = cpu.num_small_cores;
		f->cpu_cores = cpu.num_cores;
		f->cpu_threads = cpu.num_threads;
		// The device pointer is null while no render device exists; the overlay then gets a
		// placeholder name.
		f->adapter_name = g_render_device ? g_render_device->GetName() : std::string("Unknown");

		f->cpu_thread_usage = PerformanceMetrics::GetCPUThreadUsage();
		f->cpu_thread_time = PerformanceMetrics::GetCPUThreadAverageTime();
		f->gs_thread_usage = PerformanceMetrics::GetGSThreadUsage();
		f->gs_thread_time = PerformanceMetrics::GetGSThreadAverageTime();
		f->vu_thread_usage = PerformanceMetrics::GetVUThreadUsage();
		f->vu_thread_time = PerformanceMetrics::GetVUThreadAverageTime();
		f->capture_thread_usage = PerformanceMetrics::GetCaptureThreadUsage();
		f->capture_thread_time = PerformanceMetrics::GetCaptureThreadAverageTime();
		// The count is read once and used for both the resize and the loop. Reading it again in
		// the loop condition could index past the end of sw_threads if the number of workers
		// changed in between. Zero workers leave the list empty.
		const uint32_t workers = PerformanceMetrics::GetGSSWThreadCount();
		f->sw_threads.resize(workers);
		for (uint32_t i = 0; i < workers; i++)
		{
			f->sw_threads[i].usage = PerformanceMetrics::GetGSSWThreadUsage(i);
			f->sw_threads[i].time = PerformanceMetrics::GetGSSWThreadAverageTime(i);
		}
		f->gpu_usage = PerformanceMetrics::GetGPUUsage();
		f->gpu_time = PerformanceMetrics::GetGPUAverageTime();
		f->vs_invocations_per_frame = PerformanceMetrics::GetAverageVertexShaderInvocations();
		f->ps_invocations_per_frame = PerformanceMetrics::GetAveragePixelShaderInvocations();
	});
	ImGuiOverlays::SetFrameStateProvider([](ImGuiOverlays::FrameState* s) {
		s->target_speed = VMManager::GetTargetSpeed();
		s->target_speed_adjusted_to_host = VMManager::IsTargetSpeedAdjustedToHost();
		s->capturing = GSCapture::IsCapturing();
		// The elapsed time is written only during a capture. Otherwise the field keeps its earlier
		// value, so a reader has to check the capturing flag first.
		if (s->capturing)
			s->capture_elapsed = GSCapture::GetElapsedTime();
		s->input_recording_active = Host::GetVMComponents().IsInputRecordingActive();
		s->loaded_textures = GSTextureReplacements::GetLoadedTextureCount();
		s->dumped_textures = GSTextureReplacements::GetDumpedTextureCount();
		// The three patch counts are kept apart by origin: game database, game patches and cheats.
		// Each is narrowed to the 32-bit field of the frame state.
		s->gamedb_patches = static_cast<uint32_t>(Patch::CountActiveGameDBPatches());
		s->game_patches = static_cast<uint32_t>(Patch::CountActiveGamePatches());
		s->cheat_patches = static_cast<uint32_t>(Patch::CountActiveCheatPatches());
		s->hardware_renderer = GSIsHardwareRenderer();
		s->sw_thread_count = PerformanceMetrics::GetGSSWThreadCount();
		s->shader_compiles = GSShaderCompileStats::GetShaderCompileCount();
		s->shader_compile_time_ns = GSShaderCompileStats::GetShaderCompileTimeNs();
		s->last_shader_compile = GSShaderCompileStats::GetLastShaderCompileEnd();
		// This is a pointer into the history, not a copy, so the storage has to outlive the
		// overlay's use of it. The position on the next line belongs with it and tells where in
		// the history the metrics code has got to.
		s->frame_time_history = PerformanceMetrics::GetFrameTimeHistory().data();
		s->frame_time_history_pos = PerformanceMetrics::GetFrameTimeHistoryPos();
		s->average_frame_time = PerformanceMetrics::GetAverageFrameTime();
		// This is the same figure that the performance provider passes as fps.
		s->vblank_rate = PerformanceMetrics::GetFPS();
	});
	// Entries are appended, controllers first and then USB devices; the list is not cleared here.
	// The usb flag tells whether an entry's index is a controller slot or a USB port, since both
	// count from zero.
	ImGuiOverlays::SetInputProvider([](std::vector<ImGuiOverlays::InputDevice>* devices) {
		for (uint32_t slot = 0; slot < Pad::NUM_CONTROLLER_PORTS; slot++)
		{
			// Held while its values are read: a pad the CPU thread replaces meanwhile stays alive.
			const std::shared_ptr<PadBase> pad = Pad::GetPad(slot);
			// Skipped slots leave no gap in the list, so the slot has to be read from dev.index
			// and not from the position: with slot 0 empty and slot 1 in use, the first entry has
			// index 1. The pad is used without a null test, which relies on an empty slot being
			// represented by a NotConnected pad.
			if (pad->GetType() == Pad::ControllerType::NotConnected)
				continue;
			const Pad::ControllerInfo& info = pad->GetInfo();
			// The reference points into the vector and may be invalidated by the next
			// emplace_back, so it must not be kept beyond this iteration.
			ImGuiOverlays::InputDevice& dev = devices->emplace_back();
			dev.index = slot;
			dev.icon = info.icon_name;
			// The binding descriptions are passed as pointer and count and are not copied, so they
			// have to outlive the entry. The input values are copied: values[i] belongs to
			// bindings[i], which is why both have the same length.
			dev.bindings = info.bindings.data();
			dev.binding_count = static_cast<uint32_t>(info.bindings.size());
			dev.values.resize(info.bindings.size());
			for (uint32_t i = 0; i < dev.binding_count; i++)
				dev.values[i] = pad->GetEffectiveInput(i);
		}
		for (uint32_t port = 0; port < USB::NUM_PORTS; port++)
		{
			// A negative type means that nothing is plugged into the port. Zero is a valid device
			// type and must not be skipped.
			if (USB::GetPortDeviceType(port) < 0)
				continue;
			const std::span<const InputBindingInfo> bindings = USB::GetPortDeviceBindings(port);
			ImGuiOverlays::InputDevice& dev = devices->emplace_back();
			dev.usb = true;
			dev.index = port;
			dev.icon = USB::GetDeviceIconName(port);
			dev.bindings = bindings.data();
			dev.binding_count = static_cast<uint32_t>(bindings.size());
			dev.values.resize(bindings.size());
			// USB values are looked up by the binding's own bind_index, whereas controller values
			// above are looked up by position. A binding at position 0 with bind_index 3 therefore
			// puts the value of input 3 into values[0].
			for (uint32_t i = 0; i < dev.binding_count; i++)
				dev.values[i] = USB::GetDeviceBindValue(port, bindings[i].bind_index);
		}
	});

	GifGSThreadHooks gif;
	gif.wait_gs_weak = &MTGS::WaitGSWeak;
	gif.wait_gs = []() { MTGS::WaitGS(true); };
	gif.send_blank_packet = &MTGS::SendBlankGSPacket;
	gif.send_packet = &MTGS::SendCompletedGSPacket;
	gif.send_mtvu_packet = &MTGS::SendMTVUGSPacket;
	// The address of the register storage is passed, so the GIF code works on the live GS
	// privileged registers and not on a snapshot taken here.
	gif.priv_regs = gsPrivRegs.bytes;
	GifSetGSThreadHooks(gif);
	MTGS::SetCommandTarget(&GSCommandTarget::EntryPoints());
	vifSetGifLink(&vifGifUnitLink());

	GSBackEndFactory::Install();

	// The game database names the hardware renderer's per-game handlers; their tables resolve the names.
	GameDatabase::DrawHandlerLookups draw_handlers;
	draw_handlers.skip_count = &GSHwHack::GetGSCIndex;
	draw_handlers.before_draw = &GSHwHack::GetOIIndex;
	draw_handlers.move = &GSHwHack::GetMVIndex;
	GameDatabase::SetDrawHandlerLookups(draw_handlers);

	vifDynarecInstall();
	EEMemory::InstallSysMemoryHooks();

	// The EE memory interface (patches, cheats) goes through the memory map.
	EEMemoryAccess::Table ee_access;
	ee_access.read8 = &vtlb_Read8;
	ee_access.read16 = &vtlb_Read16;
	ee_access.read32 = &vtlb_Read32;
	ee_access.read64 = &vtlb_Read64;
	ee_access.write8 = &vtlb_Write8;
	ee_access.write16 = &vtlb_Write16;
	ee_access.write32 = &vtlb_Write32;
	ee_access.write64 = &vtlb_Write64;
	// The cast gives callers a byte pointer, so offsets added to it count bytes. A null result
	// stays null through the cast, and callers have to test for it.
	ee_access.get_phys_ptr = [](uint32_t paddr) { return static_cast<uint8_t*>(vtlb_GetPhysPtr(paddr)); };
	ee_access.build_virt_to_phys_table = &vtlb_BuildVirtToPhysTable;
	EEMemoryAccess::Install(ee_access);
	// The debugger's store and expression functions reach the processors and the VM through these.
	DebugHooks::Table debug_hooks;
	debug_hooks.ee_cpu = &r5900Debug;
	debug_hooks.iop_cpu = &r3000Debug;
	// The debugger gets just the info field of the table entry that the instruction word decodes
	// to, not the whole entry.
	debug_hooks.opcode_flags = [](uint32_t word) { return R5900::LookupOpcode(word).info; };
	debug_hooks.has_valid_vm = &VMManager::HasValidVM;
	debug_hooks.is_vm_paused = []() { return VMManager::GetState() == VMState::Paused; };
	debug_hooks.set_vm_paused = &VMManager::SetPaused;
	// The provider pointer is tested and followed at each call. With none selected the reset does
	// nothing, and after a switch of provider the reset reaches the one active now. The IOP hook
	// below works the same way.
	debug_hooks.reset_ee_provider = []() {
		if (eeActiveCpu)
			eeActiveCpu->Reset();
	};
	debug_hooks.reset_iop_provider = []() {
		if (iopActiveCpu)
			iopActiveCpu->Reset();
	};
	DebugHooks::Install(debug_hooks);
	// What PINE clients ask of the VM.
	PINEServer::VMAccess::Table pine;
	pine.has_valid_vm = &VMManager::HasValidVM;
	pine.get_state = &VMManager::GetState;
	pine.get_title = &VMManager::GetTitle;
	pine.get_disc_serial = &VMManager::GetDiscSerial;
	pine.get_disc_crc = &VMManager::GetDiscCRC;
	pine.get_disc_version = &VMManager::GetDiscVersion;
	// Saving and loading are passed together with the functions that put their failures on the
	// screen, so PINE can report an error in the same way as the rest of the program.
	pine.save_state_to_slot = &VMManager::SaveStateToSlot;
	pine.load_state_from_slot = &VMManager::LoadStateFromSlot;
	pine.report_save_error = &SaveState_ReportSaveErrorOSD;
	pine.report_load_error = &SaveState_ReportLoadErrorOSD;
	PINEServer::VMAccess::Install(pine);
	eeInstallHooks();
	// A single field is set in place here; the other fields of hwUnitHooks are left as they are.
	hwUnitHooks.usb_reset = &USB::Reset;
	USB::SetControllerGuest(&USB::IopGuest());
	InstallIopDevices();
	// Keep this call ahead of the intHooks assignments. Coming later, they have the last word on
	// any field that both might set.
	intInstall();
	intHooks.has_booted_elf = &VMManager::Internal::HasBootedELF;
	intHooks.get_elf_entry_point = &VMManager::Internal::GetCurrentELFEntryPoint;
	// The drive hooks, the NVRAM code and the counters are given this same query, so all four
	// agree on whether a fast boot is still running.
	intHooks.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
	cdvdSetNvramFastBootQuery(&VMManager::Internal::IsFastBootInProgress);
	cdvdInstallHostSources();
	intHooks.on_elf_entry_point_reached = &VMManager::Internal::OnELFEntryPointReached;
	iomanHooks.get_boot_elf_path = &VMManager::Internal::GetELFOverride;
	intHooks.dcache_in_use = &dcacheInUse;
	intHooks.dcache_flush_all = &dcacheFlushAll;
	intHooks.disable_fast_boot = &VMManager::Internal::DisableFastBoot;
	// The IOP's file code above and this hook both take the path from GetELFOverride, so EE and
	// IOP see the same override.
	intHooks.get_host_elf_path = []() { return VMManager::Internal::GetELFOverride(); };
	// Only the boot path and the disc kind are requested; the null arguments are the details not
	// wanted. The kind starts as Other, which is what the caller gets if the query leaves it
	// untouched. It is returned as a plain number, so renumbering CdvdDiscKind would change its
	// meaning for the caller.
	intHooks.get_disc_boot_elf = [](std::string* path) {
		CdvdDiscKind kind = CdvdDiscKind::Other;
		cdvdGetDiscInfo(nullptr, path, nullptr, nullptr, &kind);
		return static_cast<int>(kind);
	};
	intHooks.on_elf_loading = &VMManager::Internal::OnElfLoading;
	// As with the drive hooks, this local replaces countersVMHooks as a whole at the end, so every
	// hook the counters need has to be set before that assignment.
	CountersVMHooks counters;
	counters.vsync_on_cpu_thread = &VMManager::Internal::VSyncOnCPUThread;
	counters.frame_limit_wait = &VMManager::Internal::FrameLimitWait;
	counters.poll_input_on_cpu_thread = &VMManager::Internal::PollInputOnCPUThread;
	counters.is_execution_interrupted = &VMManager::Internal::IsExecutionInterrupted;
	counters.is_fast_boot_in_progress = &VMManager::Internal::IsFastBootInProgress;
	counters.update_target_speed = &VMManager::UpdateTargetSpeed;
	countersVMHooks = counters;
	// True only in the Stopping state; a paused VM does not count as a request to stop. The state
	// is read at each call, so a stop requested while the EE is running is seen the next time the
	// event code asks.
	eeEventHooks.stop_requested = []() -> bool { return VMManager::GetState() == VMState::Stopping; };
}
