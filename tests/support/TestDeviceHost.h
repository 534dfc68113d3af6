// The device host of test programs that make GPU devices themselves (not through the back-end
// factory): it hands the devices what the program's host callbacks and folders say, as the factory's
// host does in the program. The test_host_device library puts it in the default device host's place
// at the link.
#pragma once

#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSDeviceHost.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"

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
	};
} // namespace TestDeviceHost
