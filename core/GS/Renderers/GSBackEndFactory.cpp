#include "core/GS/Renderers/GSBackEndFactory.h"

#include "common/Console.h"
#include "common/Error.h"

#include "core/GS/GS.h"
#include "core/GS/GSBackEnd.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"
#ifdef GSR_HAVE_OPENGL
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#endif
#ifdef GSR_HAVE_VULKAN
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#endif

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
	// What the devices ask of the program: its error report, the VM's keyed on-screen messages, the
	// runner's window and the program's folders.
	class GSProgramDeviceHost final : public GSDeviceHost
	{
	public:
		void ReportError(std::string_view title, std::string_view message) override
		{
			{
				std::lock_guard lock(m_held_mutex);
				if (m_holding)
				{
					m_held.emplace_back(title, message);
					return;
				}
			}
			Host::ReportErrorAsync(title, message);
		}

		// While a device is made its reports are held: a device that fails carries its cause up in
		// its error, which its caller reports once. Released, the reports that the failure does not
		// already say are reported (all of them after a success).
		void HoldReports()
		{
			std::lock_guard lock(m_held_mutex);
			m_holding = true;
		}
		void ReleaseReports(const Error* failure)
		{
			std::vector<std::pair<std::string, std::string>> held;
			{
				std::lock_guard lock(m_held_mutex);
				m_holding = false;
				held.swap(m_held);
			}
			const std::string said = (failure && failure->IsValid()) ? failure->GetDescription() : std::string();
			for (const auto& [title, message] : held)
			{
				if (said.find(message) == std::string::npos)
					Host::ReportErrorAsync(title, message);
			}
		}

		void AddKeyedOSDMessage(std::string key, std::string message, float duration) override
		{
			VMHooks::AddKeyedOSDMessage(std::move(key), std::move(message), duration);
		}
		std::string TranslateString(std::string_view context, std::string_view message) override
		{
			return Host::TranslateToString(context, message);
		}
		std::optional<WindowInfo> GetWindowInfo() override { return Host::GetRunnerWindowInfo(); }
		void WindowResized(int width, int height, float scale) override
		{
			ImGuiManager::WindowResized(width, height, scale);
		}
		std::string GetCacheFolder() override { return EmuFolders::Cache; }
		std::string GetResourcesFolder() override { return EmuFolders::Resources; }
		std::string GetLogsFolder() override { return EmuFolders::Logs; }

	private:
		std::mutex m_held_mutex;
		bool m_holding = false;
		std::vector<std::pair<std::string, std::string>> m_held; // title, message
	};

	GSProgramDeviceHost s_device_host;

	// The current device (also g_render_device) and renderer, owned here on the GS thread.
	class GSFactoryBackEnd final : public GSBackEnd
	{
	public:
		bool HasVulkanDevice() override
		{
#ifdef GSR_HAVE_VULKAN
			// Asked to pick the device that is opened next: the probe's instance is kept for it.
			return !VKContext::EnumerateAdapters(true).empty();
#else
			// A build without the Vulkan back end sees no adapter, as a machine without a driver.
			return false;
#endif
		}

		bool HasOpenGLDevice() override
		{
#ifdef GSR_HAVE_OPENGL
			return GLContext::CanInitializeDisplay();
#else
			return false;
#endif
		}

		std::vector<GSAdapterEntry> GetAdapterInfo(GSRendererType renderer) override
		{
			std::vector<GSAdapterEntry> entries;
			const auto add = [&entries](const auto& list) {
				for (const auto& info : list)
					entries.push_back({info.name, info.fullscreen_modes, info.max_texture_size, info.max_upscale_multiplier});
			};
#ifdef GSR_HAVE_VULKAN
			if (renderer == GSRendererType::VK)
				add(VKContext::GetAdapterInfo());
#endif
#ifdef GSR_HAVE_OPENGL
			if (renderer == GSRendererType::OGL)
				add(GSDeviceOGL::GetAdapterInfo());
#endif
			return entries;
		}

		void PrepareDevice(const KorvuConfig::GSOptions& options) override
		{
			PrepareFonts(options);
#ifdef GSR_HAVE_OPENGL
			// An OpenGL play without a window opens the driver's surfaceless display, the longest part
			// of making its context (the driver's libraries are loaded then): opened now, while the
			// dump is read, the device finds it open.
			const std::optional<WindowInfo> wi = s_device_host.GetWindowInfo();
			if (options.Renderer == GSRendererType::OGL && wi && wi->type == WindowInfo::Type::Surfaceless)
				GLContext::CanInitializeDisplay();
#endif
		}

		void DiscardPreparedDevice() override { ImGuiManager::DiscardPreparedFonts(); }

		bool CreateDevice(GSRendererType renderer, GSVSyncMode vsync_mode, bool allow_present_throttle,
			Error* error) override
		{
			// The UI's fonts are baked while the device is made (or go on baking from PrepareDevice).
			PrepareFonts(GSGetOptions());
			m_device = GSBackEndFactory::CreateDevice(renderer);
			g_render_device = m_device.get();
			// A caller without an error object takes no reason: then every report is made.
			s_device_host.HoldReports();
			const bool created = m_device->Create(vsync_mode, allow_present_throttle, error);
			s_device_host.ReleaseReports(created ? nullptr : error);
			ReleaseKeptProbe();
			if (!created)
			{
				ImGuiManager::DiscardPreparedFonts();
				DestroyDevice();
				return false;
			}
			// The UI layer lives and dies with the device.
			Error ui_error;
			if (!ImGuiManager::Initialize(GSGetOptions(), m_device->GetWindowWidth(), m_device->GetWindowHeight(),
					m_device->GetWindowInfo().surface_scale, &ui_error))
			{
				const std::string reason =
					ui_error.IsValid() ? ui_error.GetDescription() : std::string("Failed to initialize the on-screen display.");
				Console::ErrorFmt("Failed to initialize ImGuiManager: {}", reason);
				Error::SetString(error, reason);
				DestroyDevice();
				return false;
			}
			return true;
		}

		// The UI's fonts, for the window as it is now.
		static void PrepareFonts(const KorvuConfig::GSOptions& options)
		{
			if (const std::optional<WindowInfo> wi = s_device_host.GetWindowInfo())
				ImGuiManager::PrepareFonts(options, wi->surface_scale);
		}

		void DestroyDevice() override
		{
			if (!m_device)
				return;
			ImGuiManager::Shutdown(false);
			m_device->Destroy();
			g_render_device = nullptr;
			m_device.reset();
		}

		void ClearUIState() override { ImGuiManager::Shutdown(true); }

		bool HasDevice() const override { return static_cast<bool>(m_device); }
		const char* GetRenderAPIName() const override
		{
			return ::GetRenderAPIName(m_device ? m_device->GetRenderAPI() : RenderAPI::None);
		}
		std::string GetDriverInfo() const override { return m_device->GetDriverInfo(); }
		bool SetGPUTimingEnabled(bool enabled) override { return m_device->SetGPUTimingEnabled(enabled); }
		bool SetPipelineStatsEnabled(bool enabled) override { return m_device->SetPipelineStatsEnabled(enabled); }
		void ReleaseDisplayTextures() override { m_device->ReleaseDisplayTextures(); }
		void PurgePool() override { m_device->PurgePool(); }
		void ClearSamplerCache() override { m_device->ClearSamplerCache(); }
		GSVSyncMode GetVSyncMode() const override { return m_device->GetVSyncMode(); }
		bool IsPresentThrottleAllowed() const override { return m_device->IsPresentThrottleAllowed(); }
		void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override
		{
			m_device->SetVSyncMode(mode, allow_present_throttle);
		}
		void ResizeWindow(int width, int height, float scale) override
		{
			m_device->ResizeWindow(width, height, scale);
			WindowResized();
		}
		bool UpdateWindow() override
		{
			if (!m_device->UpdateWindow())
				return false;
			WindowResized();
			return true;
		}
		void ThrottlePresentation() override { m_device->ThrottlePresentation(); }
		bool HasDisplayWindow() const override
		{
			return m_device->GetWindowInfo().type != WindowInfo::Type::Surfaceless;
		}
		float GetWindowRefreshRate() const override
		{
			return m_device ? m_device->GetWindowInfo().surface_refresh_rate : 0.0f;
		}
		uint32_t GetMaxTextureSize() const override { return m_device->GetMaxTextureSize(); }
		uint64_t GetPoolMemoryUsage() const override { return m_device ? m_device->GetPoolMemoryUsage() : 0; }

		void PrepareRenderers() override { isa_native::GSRendererSW::InitConvertVertexTable(); }

		GSState* CreateRenderer(GSRendererType renderer, const KorvuConfig::GSOptions& options) override
		{
			m_renderer.reset();
			m_renderer = GSBackEndFactory::CreateRenderer(renderer, options);
			return m_renderer.get();
		}

		void DestroyRenderer() override
		{
			if (!m_renderer)
				return;
			m_renderer->Destroy();
			// Whatever the renderer did, no capture outlives it: its encoder thread is joined and
			// its file finished here.
			GSCapture::EndCapture();
			m_renderer.reset();
			// Closing the GS or re-creating the renderer ends the replacement service; the next
			// hardware renderer starts it again.
			GSTextureReplacements::Shutdown();
		}

		GSRenderer* GetRenderer() const override { return m_renderer.get(); }
		void VSync(uint32_t field, bool registers_written) override
		{
			m_renderer->VSync(field, registers_written, m_renderer->IsIdleFrame());
		}
		void PresentCurrentFrame() override { m_renderer->PresentCurrentFrame(); }
		void QueueSnapshot(const std::string& path, int32_t gsdump_frames) override
		{
			m_renderer->QueueSnapshot(path, gsdump_frames);
		}
		void UpdateRenderFixes() override { m_renderer->UpdateRenderFixes(); }
		void TextureReplacementsGameChanged() override
		{
			if (dynamic_cast<GSRendererHW*>(m_renderer.get()))
				GSTextureReplacements::GameChanged();
		}
		void TextureReplacementsUpdateConfig(const KorvuConfig::GSOptions& old_config) override
		{
			if (dynamic_cast<GSRendererHW*>(m_renderer.get()))
				GSTextureReplacements::UpdateConfig(old_config);
		}

		bool IsCapturing() const override { return GSCapture::IsCapturing(); }
		std::string GetNextCaptureFileName() override { return GSCapture::GetNextCaptureFileName(); }
		void GetCaptureSize(int* width, int* height) override
		{
			const GSSize size = GSCapture::GetSize();
			*width = size.width;
			*height = size.height;
		}
		void EndCapture() override { GSCapture::EndCapture(); }
		bool BeginCapture(const std::string& filename, int width, int height) override
		{
			return m_renderer && m_renderer->BeginCapture(filename, GSSize{width, height});
		}
		void ClearCaptureAudio() override { GSCapture::ClearAudioBuffer(); }
		void OSDUpdateConfig(const KorvuConfig::GSOptions& old_config) override
		{
			// The options the UI layer reads are the GS thread's, already replaced.
			const KorvuConfig::GSOptions& options = GSGetOptions();
			if (options.OsdScale != old_config.OsdScale)
				ImGuiManager::RequestScaleUpdate();
			if (options.OsdFontPath != old_config.OsdFontPath)
				ImGuiManager::ReloadFonts();
		}

	private:
		// The adapter probe's instance kept for this device is not needed once the device is up (a
		// Vulkan device took or released it) or could not be made.
		static void ReleaseKeptProbe()
		{
#ifdef GSR_HAVE_VULKAN
			std::unique_lock lock(VKContext::GetInstanceMutex());
			VKContext::ReleaseKeptInstance();
#endif
		}

		// The UI layer takes the window's new size from the device.
		void WindowResized()
		{
			ImGuiManager::WindowResized(m_device->GetWindowWidth(), m_device->GetWindowHeight(),
				m_device->GetWindowInfo().surface_scale);
		}

		std::unique_ptr<GSDevice> m_device;
		std::unique_ptr<GSRenderer> m_renderer;
	};

	GSFactoryBackEnd s_back_end;
} // namespace

void GSBackEndFactory::Install()
{
	GSSetBackEnd(&s_back_end);
}

namespace
{
	std::unique_ptr<GSDevice> CreateDeviceOfType(GSRendererType renderer)
	{
		// The software and null renderers (and the automatic choice) draw through the device of the
		// preferred type: Vulkan where an adapter exists, else OpenGL where a display can be initialised,
		// else the headless device (the preferred type stays Auto).
		[[maybe_unused]] const GSRendererType requested = renderer;
		if (renderer == GSRendererType::Auto || renderer == GSRendererType::SW || renderer == GSRendererType::Null)
			renderer = GSUtil::GetPreferredRenderer();
#ifdef GSR_HAVE_OPENGL
		if (renderer == GSRendererType::OGL)
			return std::make_unique<GSDeviceOGL>();
#else
		// Only a user who asked for OpenGL is told; the other types play on the headless device as on a
		// machine without a GPU device.
		if (requested == GSRendererType::OGL)
			Console::Warning("GS: The OpenGL device is not part of this build; nothing is shown on screen.");
#endif
#ifdef GSR_HAVE_VULKAN
		if (renderer == GSRendererType::VK)
			return std::make_unique<GSDeviceVK>();
#else
		if (renderer == GSRendererType::VK)
			Console::Warning("GS: The Vulkan device is not part of this build; nothing is shown on screen.");
#endif
		return std::make_unique<GSDeviceHeadless>();
	}
} // namespace

std::unique_ptr<GSDevice> GSBackEndFactory::CreateDevice(GSRendererType renderer)
{
	std::unique_ptr<GSDevice> device = CreateDeviceOfType(renderer);
	device->SetOptions(GSGetOptions());
	device->SetHost(s_device_host);
	return device;
}

std::unique_ptr<GSRenderer> GSBackEndFactory::CreateRenderer(GSRendererType renderer, const KorvuConfig::GSOptions& options)
{
	if (renderer == GSRendererType::SW)
		return isa_native::MakeGSRendererSW(options, options.extrathreads);
	if (renderer == GSRendererType::Null)
		return std::make_unique<GSRendererNull>(options);

	// The hardware renderer draws on the Vulkan or the OpenGL device.
	const RenderAPI api = g_render_device ? g_render_device->GetRenderAPI() : RenderAPI::None;
	const bool gpu_device = api == RenderAPI::Vulkan || api == RenderAPI::OpenGL;
	if ((renderer == GSRendererType::VK || renderer == GSRendererType::OGL || renderer == GSRendererType::Auto) &&
		gpu_device)
	{
		auto hw = std::make_unique<GSRendererHW>(options);
		// Without its scratch buffer the texture cache cannot load anything from local memory.
		if (!GSTextureCache::HasUnswizzleBuffer())
		{
			Console::Error("GS: The hardware renderer cannot run without its texture cache's scratch buffer.");
			return nullptr;
		}
		return hw;
	}

	// Without a GPU device (the automatic type on a host without one, the Vulkan or OpenGL type in a
	// build without its back end) the type runs the GS state machine without drawing, and the user
	// is told so.
	if (renderer == GSRendererType::Auto)
		Console::Warning("GS: No GPU device was found: the automatic renderer runs the GS without drawing. "
						 "Use \"-renderer sw\" for pictures.");
	else if (const std::string_view name = KorvuConfig::GSOptions::GetRendererName(renderer); !name.empty())
		Console::WarningFmt("GS: The hardware renderer is not part of this build: the {} renderer runs the GS "
							"without drawing. Use \"-renderer sw\" for pictures.",
			name);
	else
		Console::WarningFmt("GS: Renderer {} is not a renderer: the GS runs without drawing. Use \"-renderer sw\" for "
							"pictures.",
			static_cast<int>(renderer));
	return std::make_unique<GSRendererNull>(options);
}
