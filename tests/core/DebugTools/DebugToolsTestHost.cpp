// The host program's hook the memory interface tests reach through the VM memory's reservation.
#include "core/Host.h"

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
}
