// GSDeviceHost: everything a GPU device asks of the program around it. A device reports errors,
// shows keyed on-screen messages, takes the window it presents into and finds its folders through
// this interface only, so that the device layer and the back ends depend on nothing above the GS.
// The back-end factory hands its host to every device it creates (GSDevice::SetHost).
#pragma once

#include "common/WindowInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class GSDeviceHost
{
public:
	virtual ~GSDeviceHost();

	// An error the user must see; returns at once. Any thread.
	virtual void ReportError(std::string_view title, std::string_view message) = 0;
	// An on-screen message shown for `duration` seconds; a later message under the same key replaces
	// it.
	virtual void AddKeyedOSDMessage(std::string key, std::string message, float duration) = 0;
	// A text shown to the user, in the user's language; `context` names the group it belongs to.
	virtual std::string TranslateString(std::string_view context, std::string_view message) = 0;

	// The window the device presents into (surfaceless when the program has no window); nothing when
	// the window cannot be had.
	virtual std::optional<WindowInfo> GetWindowInfo() = 0;

	// The device resized its presentation surface by itself (a swap chain found out of date): the
	// UI drawn over its frames takes the new size. GS thread.
	virtual void WindowResized(int width, int height, float scale) = 0;

	// The shader and pipeline caches' folder.
	virtual std::string GetCacheFolder() = 0;
	// The folder the shader sources are read from ("shaders/..." below it).
	virtual std::string GetResourcesFolder() = 0;
	// The folder a shader that fails to compile is written to; empty: it is not written.
	virtual std::string GetLogsFolder() = 0;

	// The most threads a device creates a batch of pipelines on, counting the caller's; 0 (what
	// every host but a test's answers): one per processor the program may use.
	virtual uint32_t GetPipelineThreadLimit() { return 0; }

	// The most bytes the textures of a device that keeps a budget of its own (the OpenGL device)
	// may take; 0 (what every host but a test's answers): the device's own figure, from the memory
	// the process may use.
	virtual uint64_t GetTextureMemoryLimit() { return 0; }

	// How much a line of a debug device's own reports weighs.
	enum class DebugReportLevel
	{
		Error,
		Warning,
		Info,
		Verbose,
	};
	// A line of a debug device's reports on how it is used (the driver's validation messages); any
	// thread (the driver reports from the thread that made the call). Written to the log: errors and
	// warnings in their colours, notes as ordinary lines, the rest as verbose lines.
	virtual void LogDebugReport(DebugReportLevel level, std::string_view line);

	// The host of a device that was handed none: a host without a window (surfaceless), folders or
	// messages, whose errors go to the log.
	static GSDeviceHost& GetDefault();
};
