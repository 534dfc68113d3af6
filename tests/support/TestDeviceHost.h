// The device host of test programs that make GPU devices themselves (not through the back-end
// factory): it hands the devices what the program's host callbacks and folders say, as the factory's
// host does in the program. The tests hand it to each device they make (GSDevice::SetHost), as the
// factory hands its own.
#pragma once

#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceHost.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"

#include <cstdint>

namespace TestDeviceHost
{
	// The test program's error report and window callbacks, the VM hooks' on-screen messages and the
	// folders the tests set.
	class CallbackDeviceHost final : public GSDeviceHost
	{
	public:
		void ReportError(std::string_view title, std::string_view message) override
		{
			Host::ReportErrorAsync(title, message);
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
		// Counted (errors), then logged as in the program.
		void LogDebugReport(DebugReportLevel level, std::string_view line) override;
		uint32_t GetPipelineThreadLimit() override;
		uint64_t GetTextureMemoryLimit() override;
	};

	// The program's one CallbackDeviceHost (test_host_device library).
	GSDeviceHost& Get();

	// Hands that host to a device when it is made: declared right after the device.
	class HostOf
	{
	public:
		explicit HostOf(GSDevice& device) { device.SetHost(Get()); }
	};

	// Error-level debug reports (a debug device's validation errors) that reached the host since the
	// last reset. Any thread.
	uint32_t GetDebugErrorCount();
	void ResetDebugErrorCount();

	// The host's pipeline thread limit (GSDeviceHost::GetPipelineThreadLimit), 0 unless a test holds
	// the devices' pipeline batches to a few threads (one: a batch on the caller's thread alone); a
	// test that sets it clears it in its tear-down.
	void SetPipelineThreadLimit(uint32_t limit);

	// The host's texture memory limit (GSDeviceHost::GetTextureMemoryLimit), read by a device as it
	// is created: 0 (the device's own budget) unless a test holds a device to a few textures; a test
	// that sets it clears it once its device is up.
	void SetTextureMemoryLimit(uint64_t bytes);
} // namespace TestDeviceHost
