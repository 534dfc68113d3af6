// What gs_vk_tests' host hooks answer and record: the window handed to a device (surfaceless by
// default) and the error reports a device made.
#pragma once

#include "common/WindowInfo.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VKTestSupport
{
	extern std::optional<WindowInfo> g_window;
	extern std::vector<std::pair<std::string, std::string>> g_reported_errors;
} // namespace VKTestSupport
