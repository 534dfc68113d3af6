// Key hand-over of the live options menu. The menu itself (items, drawing, gamepad, options file)
// comes with the live options menu's issue: until then it never opens.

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
