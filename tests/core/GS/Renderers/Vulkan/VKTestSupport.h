// What gs_vk_tests' host hooks answer and record: the window handed to a device (surfaceless by
// default) and the error reports a device made.
#pragma once

#include "common/WindowInfo.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VKTestSupport
{
	extern std::optional<WindowInfo> g_window;
	extern std::vector<std::pair<std::string, std::string>> g_reported_errors;
	// Called when a device asks for its window: during Create, once the Vulkan library is loaded and
	// before the instance exists (a test may put hooks in front of the loader there). None by default.
	extern std::function<void()> g_on_window_request;
} // namespace VKTestSupport
