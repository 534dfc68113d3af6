// The device host of the test programs that make GPU devices themselves: see TestDeviceHost.h.
#include "tests/support/TestDeviceHost.h"

#include <atomic>

namespace
{
	// Shared by every CallbackDeviceHost and by the test-side setters. Relaxed ordering is enough
	// because each value stands alone and publishes no other data.
	std::atomic<uint32_t> s_debug_errors{0};
	std::atomic<uint32_t> s_pipeline_thread_limit{0};
	std::atomic<uint64_t> s_texture_memory_limit{0};
} // namespace

void TestDeviceHost::CallbackDeviceHost::LogDebugReport(DebugReportLevel level, std::string_view line)
{
	// Counts errors alone, but a report of any level still goes on to the base host.
	if (level == DebugReportLevel::Error)
		s_debug_errors.fetch_add(1, std::memory_order_relaxed);
	GSDeviceHost::LogDebugReport(level, line);
}

uint32_t TestDeviceHost::CallbackDeviceHost::GetPipelineThreadLimit()
{
	return s_pipeline_thread_limit.load(std::memory_order_relaxed);
}

uint64_t TestDeviceHost::CallbackDeviceHost::GetTextureMemoryLimit()
{
	return s_texture_memory_limit.load(std::memory_order_relaxed);
}

GSDeviceHost& TestDeviceHost::Get()
{
	// Built on the first call. The count and limits live outside it, so a test can set them before
	// the host exists.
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

// Seen by the next GetPipelineThreadLimit call; a value read earlier stays as it was.
void TestDeviceHost::SetPipelineThreadLimit(uint32_t limit)
{
	s_pipeline_thread_limit.store(limit, std::memory_order_relaxed);
}

void TestDeviceHost::SetTextureMemoryLimit(uint64_t bytes)
{
	s_texture_memory_limit.store(bytes, std::memory_order_relaxed);
}
