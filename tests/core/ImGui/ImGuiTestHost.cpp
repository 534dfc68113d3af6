// The host callbacks the ImGui layer's test program needs.

#include "core/Host.h"

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
}
