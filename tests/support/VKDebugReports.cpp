#include "tests/support/VKDebugReports.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

namespace
{
	// What the messenger's callback starts its lines with (core/GS/Renderers/Vulkan/VKDebug.cpp).
	constexpr std::string_view REPORT_PREFIX = "VK: debug report: ";

	std::atomic<uint32_t> s_error_count{0};
} // namespace

// A printf-style function cannot hand its arguments on: the line is formatted here and passed to the
// real function whole.
extern "C" void __real__ZN7Console5ErrorEPKcz(const char* format, ...);
extern "C" void __wrap__ZN7Console5ErrorEPKcz(const char* format, ...)
{
	if (!format)
		return;
	if (std::string_view(format).starts_with(REPORT_PREFIX))
		s_error_count.fetch_add(1, std::memory_order_relaxed);

	va_list ap;
	va_start(ap, format);
	va_list measure;
	va_copy(measure, ap);
	const int length = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	std::vector<char> line(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
	if (length > 0)
		std::vsnprintf(line.data(), line.size(), format, ap);
	va_end(ap);
	__real__ZN7Console5ErrorEPKcz("%s", line.data());
}

uint32_t VKDebugReports::GetErrorCount()
{
	return s_error_count.load(std::memory_order_relaxed);
}

void VKDebugReports::ResetErrorCount()
{
	s_error_count.store(0, std::memory_order_relaxed);
}
