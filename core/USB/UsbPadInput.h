// What the HID-style game controllers (turntable, trains) share when they turn host input into
// report fields: scaled input values and the d-pad flags of the pad family (UsbPad.h), whose hat
// rule they report.
#pragma once

#include "core/USB/UsbPad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace usb_pad
{
	// round(value × scale) with halves away from zero, held to [lo, hi]; a value that is not a
	// number counts as 0.
	inline int32_t PadScaledValue(double value, double scale, int32_t lo, int32_t hi)
	{
		const double v = std::round(value * scale);
		if (std::isnan(v))
			return std::clamp(0, lo, hi);
		return static_cast<int32_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
	}

	// Sets or clears a d-pad flag from a button value (pressed when round(255 × value) is not 0).
	inline void PadSetDpadFlag(uint8_t& flags, uint8_t flag, float value)
	{
		if (PadScaledValue(value, 255.0, -255, 255) != 0)
			flags |= flag;
		else
			flags &= static_cast<uint8_t>(~flag);
	}
} // namespace usb_pad
