// LiveGamepad: the gamepad's part in the live options menu. Once per CPU-thread pump it looks at
// the first gamepad's buttons and turns them into menu keys: Back and Start together toggle the
// menu, Start held alone for 1.5 s toggles it once per hold, and while the menu is open the D-pad,
// A and B move, change, accept and go back.
#pragma once

#include "runner/LiveMenu.h"

#include <cstdint>
#include <optional>
#include <vector>

class LiveGamepad
{
public:
	// Button bits of the gamepad word.
	enum Button : uint16_t
	{
		DPAD_UP = 0x0001,
		DPAD_DOWN = 0x0002,
		DPAD_LEFT = 0x0004,
		DPAD_RIGHT = 0x0008,
		START = 0x0010,
		BACK = 0x0020,
		LEFT_THUMB = 0x0040,
		RIGHT_THUMB = 0x0080,
		LEFT_SHOULDER = 0x0100,
		RIGHT_SHOULDER = 0x0200,
		A = 0x1000,
		B = 0x2000,
		X = 0x4000,
		Y = 0x8000,
	};

	// How long Start must be held alone to toggle the menu.
	static constexpr uint64_t START_HOLD_NS = 1'500'000'000;

	// One pump. buttons: the first gamepad's button word (0 when no gamepad answers), or nothing
	// when there is no gamepad support, the gamepad is ignored or the runner window does not have
	// the input focus. now_ns: a monotonic clock. Returns the menu keys to handle, in order.
	std::vector<LiveKey> Step(std::optional<uint16_t> buttons, uint64_t now_ns, bool menu_open);

private:
	uint16_t m_previous = 0;
	// When Start alone began to be held; nothing while not timing.
	std::optional<uint64_t> m_hold_start;
	bool m_hold_fired = false;
};
