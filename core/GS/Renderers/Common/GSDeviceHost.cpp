#include "core/GS/Renderers/Common/GSDeviceHost.h"

#include "common/Console.h"

GSDeviceHost::~GSDeviceHost() = default;

void GSDeviceHost::LogDebugReport(DebugReportLevel level, std::string_view line)
{
	switch (level)
	{
		case DebugReportLevel::Error:
			Console::ErrorFmt("{}", line);
			break;
		case DebugReportLevel::Warning:
			Console::WarningFmt("{}", line);
			break;
		case DebugReportLevel::Info:
			Console::WriteLnFmt("{}", line);
			break;
		case DebugReportLevel::Verbose:
			Console::VerboseWriteLnFmt("{}", line);
			break;
	}
}

namespace
{
	// Errors go to the log; there is nothing to show messages on and nothing to present into.
	class GSLogOnlyDeviceHost final : public GSDeviceHost
	{
	public:
		void ReportError(std::string_view title, std::string_view message) override
		{
			Console::ErrorFmt("{}: {}", title, message);
		}
		// No on-screen display without a program around the device: the message has nowhere to go.
		void AddKeyedOSDMessage(std::string, std::string, float) override {}
		std::string TranslateString(std::string_view, std::string_view message) override
		{
			return std::string(message);
		}
		std::optional<WindowInfo> GetWindowInfo() override { return WindowInfo(); }
		// A surfaceless device has no window to resize, and nothing is drawn over its frames.
		void WindowResized(int, int, float) override {}
		std::string GetCacheFolder() override { return {}; }
		std::string GetResourcesFolder() override { return {}; }
		std::string GetLogsFolder() override { return {}; }
	};

	GSLogOnlyDeviceHost s_log_only_host;
} // namespace

GSDeviceHost& GSDeviceHost::GetDefault()
{
	return s_log_only_host;
}
