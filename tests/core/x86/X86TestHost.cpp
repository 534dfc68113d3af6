// The host callbacks that the recompilers' test program needs from the program around the core.

#include "core/Host.h"

#include <string_view>

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
}
