// Key hand-over of the live options menu. Stand-in: keys reach the CPU thread and are dropped there;
// the menu itself (items, drawing, gamepad, options file) is missing, so it never opens.

#include "runner/LiveMenu.h"

#include "core/HostHooks.h"

#include <atomic>

namespace
{
	std::atomic<bool> s_menu_open{false};
} // namespace

void LiveMenuKey(LiveKey key)
{
	Host::RunOnCPUThread([key]() { LiveMenuHandleKey(key); });
}

void LiveMenuHandleKey(LiveKey key)
{
}

void LiveMenuPollGamepad()
{
}

bool IsLiveMenuOpen()
{
	return s_menu_open.load(std::memory_order_acquire);
}
