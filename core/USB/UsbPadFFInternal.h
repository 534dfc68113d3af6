// What the wheels' force-feedback decoder keeps across wheels.
#pragma once

#include <atomic>

namespace usb_pad::Internal
{
	// Set once a variable force that cannot be played as a constant one was logged: that is said once
	// per process, whichever wheel sends it.
	extern std::atomic<bool> s_ff_variable_force_warned;
} // namespace usb_pad::Internal
