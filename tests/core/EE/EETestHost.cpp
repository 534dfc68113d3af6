// The host callbacks that the EE test program needs from the program around the core.

#include "core/Host.h"

#include <string>
#include <string_view>
#include <vector>

// Reports the tests may look at.
std::vector<std::string> g_ee_test_reports;

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	g_ee_test_reports.emplace_back(std::string(title) + ": " + std::string(message));
}
