// GS entry points: the device and renderer life cycle on the GS thread, and the queries the rest
// of the system asks of the GS.

#include "core/GS/GS.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSBackEnd.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/RunFailure.h"
#include "core/VMHooks.h"

#include "fmt/format.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// The device and the renderer live in the back end; this is the renderer's GS state, or null.
	GSBackEnd* s_back_end = nullptr;
	GSState* s_renderer = nullptr;
	// Read by the CPU thread (GSIsHardwareRenderer); written by the GS thread.
	std::atomic<GSRendererType> s_renderer_type{GSRendererType::Auto};
	std::atomic<bool> s_renderer_open{false};
	// The GS thread's options; the renderer keeps a reference, so they outlive every renderer.
	KorvuConfig::GSOptions s_options;
	AspectRatioType s_active_aspect_ratio = AspectRatioType::RAuto4_3_3_2;
	float s_active_custom_aspect_ratio = 0.0f;
	GSPrivRegSet* s_basemem = nullptr;
	// The refresh rate of the device's window (0: no device, or the rate is unknown). Written on the
	// GS thread whenever the device or its window changes; read by the CPU thread.
	std::atomic<float> s_host_refresh_rate{0.0f};

	const char* VSyncModeName(GSVSyncMode mode)
	{
		switch (mode)
		{
			case GSVSyncMode::Disabled: return "Disabled";
			case GSVSyncMode::FIFO: return "FIFO";
			case GSVSyncMode::Mailbox: return "Mailbox";
			default: return "Unknown";
		}
	}

	bool HasDevice()
	{
		return s_back_end && s_back_end->HasDevice();
	}

	void UpdateHostRefreshRate()
	{
		const bool has_device = s_back_end && s_back_end->HasDevice();
		s_host_refresh_rate.store(has_device ? s_back_end->GetWindowRefreshRate() : 0.0f, std::memory_order_release);
	}

	void DestroyDevice()
	{
		if (s_back_end)
			s_back_end->DestroyDevice();
		UpdateHostRefreshRate();
	}

	// Opens the device of the renderer type (the back end picks the device that serves it); the
	// reason of a failure is in `error`.
	bool OpenGSDevice(GSRendererType renderer, GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
	{
		if (!s_back_end)
			Error::SetString(error, "No GPU device is part of this program.");
		if (!s_back_end || !s_back_end->CreateDevice(renderer, vsync_mode, allow_present_throttle, error))
		{
			DestroyDevice();
			return false;
		}

		if (!s_back_end->SetGPUTimingEnabled(true))
			s_options.OsdShowGPU = false;
		if (s_options.OsdShowGPUStats && !s_back_end->SetPipelineStatsEnabled(true))
			s_options.OsdShowGPUStats = false;

		Console::WriteLn("%s Graphics Driver Info:", s_back_end->GetRenderAPIName());
		Console::WriteLn("%s", s_back_end->GetDriverInfo().c_str());
		UpdateHostRefreshRate();
		return true;
	}

	// False when the renderer could not be made: the reason is in `error`, or, without one, reported.
	bool CreateRenderer(GSRendererType renderer, GSPrivRegSet* basemem, Error* error = nullptr)
	{
		s_renderer_type.store(renderer, std::memory_order_release);

		// The hardware renderer's types hold the upscale multiplier to what the device allows.
		if (renderer != GSRendererType::Null && renderer != GSRendererType::SW)
			GSClampUpscaleMultiplier();

		s_renderer = s_back_end->CreateRenderer(renderer, s_options);
		if (!s_renderer)
		{
			const std::string message =
				fmt::format("Failed to create the {} renderer.", KorvuConfig::GSOptions::GetRendererName(renderer));
			if (error)
				Error::SetString(error, message);
			else
				Host::ReportErrorAsync("Error", message);
			return false;
		}
		s_renderer->m_regs = basemem;
		s_renderer->UpdateDisplays();
		s_back_end->UpdateRenderFixes();
		g_perfmon.Reset();
		return true;
	}

	void DestroyRenderer()
	{
		if (!s_renderer)
			return;
		s_back_end->DestroyRenderer();
		s_renderer = nullptr;
	}

	// A reopen that failed is not something to go on from: the user is told what failed and why, and
	// the VM is stopped (closing the GS with it). The process goes on.
	void StopAfterFailedReopen(std::string_view what, const Error& error)
	{
		const std::string message =
			error.IsValid() ? fmt::format("{} {}", what, error.GetDescription()) : std::string(what);
		Console::Error("%s", message.c_str());
		Host::ReportErrorAsync("Error", message);
		Host::RequestVMShutdown(false, false, false);
	}
} // namespace

namespace
{
	// The automatic choice: the preferred GPU renderer or, on a host with neither GPU device, the
	// software renderer, which draws without one (the null renderer would play without a picture).
	GSRendererType ResolveAutomaticRenderer()
	{
		const GSRendererType preferred = GSUtil::GetPreferredRenderer();
		if (preferred != GSRendererType::Auto)
			return preferred;
		Console::Warning("GS: No GPU device was found: the automatic renderer draws with the software renderer.");
		return GSRendererType::SW;
	}
} // namespace

bool GSopen(const KorvuConfig::GSOptions& config, GSRendererType renderer, GSPrivRegSet* basemem,
	GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	s_options = config;
	if (renderer == GSRendererType::Auto)
		renderer = ResolveAutomaticRenderer();

	Error device_error;
	if (!OpenGSDevice(renderer, vsync_mode, allow_present_throttle, &device_error))
	{
		std::string message =
			fmt::format("Failed to create render device. This may be due to your GPU not supporting the chosen "
						"renderer ({}), or because your graphics drivers need to be updated.",
				KorvuConfig::GSOptions::GetRendererName(s_options.Renderer));
		// A caller that takes the reason puts it in a line of its own: the cause goes on that line.
		if (device_error.IsValid())
			message += fmt::format("{}The error was: {}", error ? " " : "\n", device_error.GetDescription());
		if (error)
			Error::SetString(error, message);
		else
			Host::ReportErrorAsync("Error", message);
		return false;
	}

	s_basemem = basemem;
	s_back_end->PrepareRenderers();
	if (!CreateRenderer(renderer, basemem, error))
	{
		DestroyDevice();
		return false;
	}
	s_renderer_open.store(true, std::memory_order_release);
	return true;
}

void GSclose()
{
	DestroyRenderer();
	DestroyDevice();
	if (s_back_end)
		s_back_end->ClearUIState();
	s_basemem = nullptr;
	s_renderer_open.store(false, std::memory_order_release);
}

namespace
{
	// A capture that goes on across a reset or a reopen continues in the next part file.
	struct CaptureRestart
	{
		std::string filename;
		int width = 0;
		int height = 0;
	};

	std::optional<CaptureRestart> EndCaptureForRestart()
	{
		if (!s_back_end || !s_back_end->IsCapturing())
			return std::nullopt;
		CaptureRestart restart;
		restart.filename = s_back_end->GetNextCaptureFileName();
		s_back_end->GetCaptureSize(&restart.width, &restart.height);
		Console::WriteLnFmt("Restarting video capture to {}.", restart.filename);
		s_back_end->EndCapture();
		return restart;
	}

	void RestartCapture(const std::optional<CaptureRestart>& restart)
	{
		if (restart && s_back_end)
			s_back_end->BeginCapture(restart->filename, restart->width, restart->height);
	}
} // namespace

void GSreset(bool hardware_reset)
{
	if (s_renderer)
		s_renderer->Reset(hardware_reset);
	// A hardware reset starts a new file of a running capture; a soft one leaves it alone.
	if (hardware_reset && s_renderer)
		RestartCapture(EndCaptureForRestart());
}

void GSgifSoftReset(uint32_t mask)
{
	if (!s_renderer)
		return;
	if (mask & 1)
	{
		s_renderer->m_path[0].Reset();
		s_renderer->m_path[3].Reset();
	}
	if (mask & 2)
		s_renderer->m_path[1].Reset();
	if (mask & 4)
		s_renderer->m_path[2].Reset();
	// Any image transfer in progress is over.
	s_renderer->m_tr.start = s_renderer->m_tr.end = s_renderer->m_tr.total = 0;
	s_renderer->m_staged_q = 1.0f;
}

void GSgifTransfer(const uint8_t* mem, uint32_t qwc)
{
	if (s_renderer)
		s_renderer->Transfer<3>(mem, qwc);
}

void GSgifTransferLive(const uint8_t* mem, uint32_t qwc)
{
	if (s_renderer)
		s_renderer->Transfer<2>(mem, qwc);
}

void GSInitAndReadFIFO(uint8_t* mem, uint32_t qwc)
{
	if (!s_renderer)
	{
		std::memset(mem, 0, static_cast<size_t>(qwc) * 16);
		return;
	}
	s_renderer->InitReadFIFO(mem, static_cast<int>(qwc));
	s_renderer->ReadFIFO(mem, static_cast<int>(qwc));
}

void GSvsync(uint32_t field, bool registers_written)
{
	if (!s_renderer)
		return;
	s_renderer->UpdateVSyncDisplays();
	s_renderer->Flush(GSFlushReason::VSYNC);
	s_back_end->VSync(field, registers_written);
}

int32_t GSfreeze(uint32_t mode, GSFreezeData* data)
{
	if (!s_renderer || !data)
		return -1;

	switch (static_cast<FreezeAction>(mode))
	{
		case FreezeAction::Save:
			return s_renderer->Freeze(data, false);
		case FreezeAction::Size:
			return s_renderer->Freeze(data, true);
		case FreezeAction::Load:
			if (HasDevice())
				s_back_end->ReleaseDisplayTextures();
			if (s_back_end->IsCapturing())
				s_back_end->ClearCaptureAudio();
			return s_renderer->Defrost(data);
		default:
			return -1;
	}
}

bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
	const KorvuConfig::GSOptions* old_config, Error* error)
{
	Console::WriteLn("Reopening GS with %s device", recreate_device ? "new" : "existing");

	if (s_renderer)
		s_renderer->Flush(GSFlushReason::GSREOPEN);

	if (recreate_device && !recreate_renderer)
	{
		if (s_renderer)
		{
			s_renderer->PurgeTextureCache(true, true, true);
			s_renderer->ReleaseDeviceTextures();
		}
		if (HasDevice())
		{
			s_back_end->ReleaseDisplayTextures();
			s_back_end->PurgePool();
		}
	}
	else if (s_options.UserHacks_ReadTCOnClose && s_renderer)
	{
		s_renderer->ReadbackTextureCache();
	}

	// A running capture ends here and starts again, in its next part file, on the reopened GS.
	const std::optional<CaptureRestart> capture = EndCaptureForRestart();

	std::vector<uint8_t> frozen;
	GSFreezeData fd = {};
	if (recreate_renderer && s_renderer)
	{
		if (s_renderer->Freeze(&fd, true) != 0 || fd.size < 0)
		{
			Console::Error("(GSreopen) Failed to get GS freeze size");
			Error::SetString(error, "The GS state could not be sized for saving.");
			return false;
		}
		frozen.assign(static_cast<size_t>(fd.size), 0);
		fd.data = frozen.data();
		if (s_renderer->Freeze(&fd, false) != 0)
		{
			Console::Error("(GSreopen) Failed to freeze GS");
			Error::SetString(error, "The GS state could not be saved.");
			return false;
		}
		DestroyRenderer();
	}

	if (recreate_device)
	{
		const GSVSyncMode vsync_mode = HasDevice() ? s_back_end->GetVSyncMode() : GSVSyncMode::Disabled;
		const bool allow_throttle = HasDevice() ? s_back_end->IsPresentThrottleAllowed() : false;
		DestroyDevice();
		Error device_error;
		if (!OpenGSDevice(new_renderer, vsync_mode, allow_throttle, &device_error))
		{
			VMHooks::AddKeyedOSDMessage("GSReopenFailed", "Failed to reopen, restoring old configuration.", 20.0f);
			DestroyDevice();
			if (old_config)
				s_options = *old_config;
			device_error.Clear();
			if (!OpenGSDevice(s_options.Renderer, vsync_mode, allow_throttle, &device_error))
			{
				// Nothing is left to draw on: no renderer runs until the GS is closed.
				Console::Error("Failed to reopen GS on old config");
				DestroyRenderer();
				Error::SetString(error, device_error.IsValid() ?
											fmt::format("Failed to reopen GS on old config: {}", device_error.GetDescription()) :
											std::string("Failed to reopen GS on old config."));
				return false;
			}
		}
	}

	if (recreate_renderer)
	{
		if (!CreateRenderer(new_renderer, s_basemem, error))
			return false;
		if (!frozen.empty() && s_renderer->Defrost(&fd) != 0)
		{
			Console::Error("(GSreopen) Failed to defrost");
			Error::SetString(error, "The GS state could not be restored.");
			return false;
		}
	}
	RestartCapture(capture);
	return true;
}

void GSUpdateConfig(const KorvuConfig::GSOptions& new_config)
{
	const KorvuConfig::GSOptions old_config = std::exchange(s_options, new_config);
	if (!s_renderer)
		return;

	if (!s_options.RestartOptionsAreEqual(old_config))
	{
		Error error;
		if (!GSreopen(true, true, s_options.Renderer, &old_config, &error))
			StopAfterFailedReopen("Failed to do full GS reopen.", error);
		return;
	}

	GSClampUpscaleMultiplier();
	if (s_options.extrathreads != old_config.extrathreads ||
		s_options.extrathreads_height != old_config.extrathreads_height)
	{
		Error error;
		if (!GSreopen(false, true, GSGetRendererType(), &old_config, &error))
			StopAfterFailedReopen("Failed to do quick GS reopen.", error);
		return;
	}

	if (s_options.UserHacks_DisableRenderFixes != old_config.UserHacks_DisableRenderFixes ||
		s_options.upscale_multiplier != old_config.upscale_multiplier ||
		s_options.GetSkipCount != old_config.GetSkipCount || s_options.BeforeDraw != old_config.BeforeDraw ||
		s_options.MoveHandler != old_config.MoveHandler)
	{
		s_back_end->UpdateRenderFixes();
	}
	s_renderer->UpdateSettings(old_config);
	s_back_end->TextureReplacementsUpdateConfig(old_config);
	s_back_end->OSDUpdateConfig(old_config);

	if (s_options.MaxAnisotropy != old_config.MaxAnisotropy && HasDevice())
		s_back_end->ClearSamplerCache();

	if (HasDevice())
	{
		if (s_options.OsdShowGPU && !old_config.OsdShowGPU && !s_back_end->SetGPUTimingEnabled(true))
			s_options.OsdShowGPU = false;
		if (s_options.OsdShowGPUStats != old_config.OsdShowGPUStats &&
			!s_back_end->SetPipelineStatsEnabled(s_options.OsdShowGPUStats))
		{
			s_options.OsdShowGPUStats = false;
		}
	}
}

void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	Console::WriteLn("Setting vsync mode: %s%s", VSyncModeName(mode), allow_present_throttle ? " (throttle allowed)" : "");
	if (HasDevice())
		s_back_end->SetVSyncMode(mode, allow_present_throttle);
}

void GSResizeDisplayWindow(int width, int height, float scale)
{
	if (HasDevice())
		s_back_end->ResizeWindow(width, height, scale);
	UpdateHostRefreshRate();
}

void GSUpdateDisplayWindow()
{
	if (!HasDevice())
		return;
	if (!s_back_end->UpdateWindow())
	{
		Host::ReportErrorAsync(
			"Error", "Failed to change window after update. The log may contain more information.");
	}
	UpdateHostRefreshRate();
}

void GSSetSoftwareRendering(bool software, uint8_t deinterlace_mode)
{
	if (!s_renderer)
		return;

	s_options.deinterlace_mode = deinterlace_mode;
	const bool is_software = (GSGetRendererType() == GSRendererType::SW);
	if (software == is_software)
		return;

	GSRendererType type = GSRendererType::SW;
	if (!software)
		type = (s_options.Renderer == GSRendererType::SW) ? GSRendererType::Auto : s_options.Renderer;
	if (type == GSRendererType::Auto)
		type = ResolveAutomaticRenderer();
	Error error;
	if (!GSreopen(false, true, type, nullptr, &error))
		StopAfterFailedReopen("Failed to reopen GS for renderer switch.", error);
}

void GSGameChanged()
{
	if (s_renderer && s_back_end)
		s_back_end->TextureReplacementsGameChanged();
	// A capture does not outlive its VM.
	const VMState state = VMHooks::GetState();
	const bool valid_vm = state >= VMState::Running && state <= VMState::Resetting;
	if (!valid_vm && s_back_end && s_back_end->IsCapturing())
		s_back_end->EndCapture();
}

void GSEndCapture()
{
	if (s_renderer && s_back_end)
		s_back_end->EndCapture();
}

void GSPresentCurrentFrame()
{
	if (s_renderer)
		s_back_end->PresentCurrentFrame();
}

void GSThrottlePresentation()
{
	if (HasDevice() && s_back_end->GetVSyncMode() != GSVSyncMode::FIFO)
		s_back_end->ThrottlePresentation();
}

bool GSHasDisplayWindow()
{
	return HasDevice() && s_back_end->HasDisplayWindow();
}

std::optional<float> GSGetHostRefreshRate()
{
	const float rate = s_host_refresh_rate.load(std::memory_order_acquire);
	if (rate == 0.0f)
		return std::nullopt;
	return rate;
}

void GSReadLocalMemoryUnsync(uint8_t* mem, uint32_t qwc, uint64_t BITBLTBUF, uint64_t TRXPOS, uint64_t TRXREG)
{
	// The GS thread may be drawing into local memory meanwhile: what is read is whatever it holds at
	// that moment. Without a renderer there is nothing to read.
	if (!s_renderer)
	{
		std::memset(mem, 0, static_cast<size_t>(qwc) * 16);
		return;
	}
	GIFRegBITBLTBUF bitbltbuf;
	GIFRegTRXPOS trxpos;
	GIFRegTRXREG trxreg;
	bitbltbuf.U64 = BITBLTBUF;
	trxpos.U64 = TRXPOS;
	trxreg.U64 = TRXREG;
	s_renderer->ReadLocalMemoryUnsync(mem, static_cast<int>(qwc), bitbltbuf, trxpos, trxreg);
}

GSRendererType GSGetRendererType()
{
	return s_renderer_type.load(std::memory_order_acquire);
}

void GSReportDrawDumpFailure(const Error& error)
{
	// Every later draw fails alike until the stop is seen: the first one says it.
	if (RunFailure::HasFailed())
		return;
	RunFailure::Report(fmt::format("Failed to write a draw dump: {}", error.GetDescription()));
	const VMState state = VMHooks::GetState();
	if (state == VMState::Running || state == VMState::Paused)
		Host::RequestVMShutdown(false, false, false);
}

bool GSIsHardwareRenderer()
{
	return s_renderer_open.load(std::memory_order_acquire) &&
		   s_renderer_type.load(std::memory_order_acquire) != GSRendererType::SW;
}

const KorvuConfig::GSOptions& GSGetOptions()
{
	return s_options;
}

void GSSetActiveAspectRatio(AspectRatioType ratio, float custom_ratio)
{
	s_active_aspect_ratio = ratio;
	s_active_custom_aspect_ratio = custom_ratio;
}

AspectRatioType GSGetActiveAspectRatio()
{
	return s_active_aspect_ratio;
}

float GSGetActiveCustomAspectRatio()
{
	return s_active_custom_aspect_ratio;
}

GSRenderer* GSGetRenderer()
{
	return s_renderer ? s_back_end->GetRenderer() : nullptr;
}

void GSSetBackEnd(GSBackEnd* back_end)
{
	s_back_end = back_end;
}

GSBackEnd* GSGetBackEnd()
{
	return s_back_end;
}

uint32_t GSGetMaxUpscaleMultiplier(uint32_t max_texture_size)
{
	return (max_texture_size < 1280) ? 1 : (max_texture_size / 1280);
}

void GSClampUpscaleMultiplier()
{
	const uint32_t max_multiplier = GSGetMaxUpscaleMultiplier(HasDevice() ? s_back_end->GetMaxTextureSize() : 0);
	if (s_options.upscale_multiplier > static_cast<float>(max_multiplier))
	{
		const std::string message = fmt::format("Configured upscale multiplier {}x is above your GPU's supported multiplier of {}x.",
			s_options.upscale_multiplier, max_multiplier);
		// The log says it too, with what is used: the OSD may be off, or seen by nobody.
		Console::WarningFmt("{} Using {}x.", message, max_multiplier);
		VMHooks::AddKeyedOSDMessage("GSUpscaleMultiplierInvalid", message, 10.0f, U'\xF071');
		s_options.upscale_multiplier = static_cast<float>(max_multiplier);
	}
	else if (s_options.upscale_multiplier < 0.0f)
	{
		s_options.upscale_multiplier = 0.0f;
	}
	else if (std::isnan(s_options.upscale_multiplier))
	{
		// Options that did not come through the settings loader: native resolution.
		s_options.upscale_multiplier = 1.0f;
	}
}

const char* GSGetDefaultAdapterName()
{
	return "(Default)";
}

std::vector<GSAdapterEntry> GSGetAdapterInfo(GSRendererType renderer)
{
	return s_back_end ? s_back_end->GetAdapterInfo(renderer) : std::vector<GSAdapterEntry>();
}

GSTextureCacheMemory GSGetTextureCacheMemory()
{
	return s_renderer ? s_renderer->GetTextureCacheMemory() : GSTextureCacheMemory{};
}

void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames)
{
	// The count travels as the renderer's signed count: all ones asks for an open-ended dump.
	if (s_renderer)
		s_back_end->QueueSnapshot(path, static_cast<int32_t>(gsdump_frames));
}

// GSJoinSnapshotThreads lives with the screenshot threads (GSRendererSnapshot.cpp).
