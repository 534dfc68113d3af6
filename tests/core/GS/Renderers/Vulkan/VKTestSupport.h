// What gs_vk_tests' host hooks answer and record: the window handed to a device (surfaceless by
// default) and the error reports a device made.
#pragma once

#include "common/WindowInfo.h"
#include "tests/support/TestHost.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VKTestSupport
{
	// The window handed to a device (surfaceless by default), the error reports a device made, and a
	// function called when a device asks for its window: during Create, once the Vulkan library is
	// loaded and before the instance exists (a test may put hooks in front of the loader there).
	using TestHost::g_window;
	using TestHost::g_reported_errors;
	using TestHost::g_on_window_request;
} // namespace VKTestSupport
