// The Vulkan debug messenger's error reports as a test program linked with VKDebugReports.cmake sees
// them: Console::Error is wrapped at the link (GNU ld --wrap), and each error line the messenger's
// callback writes ("VK: debug report: ...") is counted before it goes to the log as usual. Any
// thread (the validation layer reports from the thread that made the faulty call).
#pragma once

#include <cstdint>

namespace VKDebugReports
{
	// Error-severity reports since the last reset.
	uint32_t GetErrorCount();
	void ResetErrorCount();
} // namespace VKDebugReports
