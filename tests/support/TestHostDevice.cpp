// The device host of the test programs that make GPU devices themselves: see TestDeviceHost.h.
#include "tests/support/TestDeviceHost.h"

#include <atomic>

namespace
{
	std::atomic<uint32_t> s_debug_errors{0};
} // namespace

void TestDeviceHost::CallbackDeviceHost::LogDebugReport(DebugReportLevel level, std::string_view line)
{
	if (level == DebugReportLevel::Error)
		s_debug_errors.fetch_add(1, std::memory_order_relaxed);
	GSDeviceHost::LogDebugReport(level, line);
}

GSDeviceHost& TestDeviceHost::Get()
{
	static CallbackDeviceHost s_host;
	return s_host;
}

uint32_t TestDeviceHost::GetDebugErrorCount()
{
	return s_debug_errors.load(std::memory_order_relaxed);
}

void TestDeviceHost::ResetDebugErrorCount()
{
	s_debug_errors.store(0, std::memory_order_relaxed);
}
