// What the HID-style game controllers (turntable, Buzz, trains) share when they turn host input
// into report fields: the d-pad flags and their hat value, and scaled input values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace usb_pad
{
	// D-pad flag bits.
	inline constexpr uint8_t PAD_DPAD_LEFT = 1 << 0;
	inline constexpr uint8_t PAD_DPAD_RIGHT = 1 << 1;
	inline constexpr uint8_t PAD_DPAD_UP = 1 << 2;
	inline constexpr uint8_t PAD_DPAD_DOWN = 1 << 3;

	// The hat value of the d-pad flags: 0 up, then clockwise in eighths, 8 centred. Diagonals are
	// tested first; opposite directions resolve by the order below (up and down gives up).
	constexpr uint8_t PadHatFromDpad(uint8_t flags)
	{
		const bool up = flags & PAD_DPAD_UP;
		const bool right = flags & PAD_DPAD_RIGHT;
		const bool down = flags & PAD_DPAD_DOWN;
		const bool left = flags & PAD_DPAD_LEFT;
		if (up && right)
			return 1;
		if (right && down)
			return 3;
		if (down && left)
			return 5;
		if (left && up)
			return 7;
		if (up)
			return 0;
		if (right)
			return 2;
		if (down)
			return 4;
		if (left)
			return 6;
		return 8;
	}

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
