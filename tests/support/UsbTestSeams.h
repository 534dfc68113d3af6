// The USB devices' state as the tests reach it: what the devices' files keep in their internal
// headers. CPU thread, as the devices.
#pragma once

#include "core/USB/UsbPadFFInternal.h"

namespace TestUsb
{
	// Forgets that the wheels' variable-force message was logged, so that the next one is logged again.
	inline void ForgetVariableForceWarning()
	{
		usb_pad::Internal::s_ff_variable_force_warned.store(false);
	}
} // namespace TestUsb
