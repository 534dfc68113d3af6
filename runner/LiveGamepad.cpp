// The gamepad's part in the live options menu.

#include "runner/LiveGamepad.h"

std::vector<LiveKey> LiveGamepad::Step(std::optional<uint16_t> buttons, uint64_t now_ns, bool menu_open)
{
	std::vector<LiveKey> keys;
	if (!buttons.has_value())
	{
		m_previous = 0;
		return keys;
	}

	const uint16_t previous = m_previous;
	const uint16_t now = *buttons;
	m_previous = now;

	constexpr uint16_t BACK_START = BACK | START;
	if ((now & BACK_START) == BACK_START && (previous & BACK_START) != BACK_START)
	{
		keys.push_back(LiveKey::Toggle);
		return keys;
	}

	if (now == START)
	{
		if (!(previous & START))
		{
			m_hold_start = now_ns;
			m_hold_fired = false;
		}
		else if (!m_hold_fired && m_hold_start.has_value() && now_ns - *m_hold_start >= START_HOLD_NS)
		{
			m_hold_fired = true;
			keys.push_back(LiveKey::Toggle);
			return keys;
		}
	}
	else
	{
		m_hold_start.reset();
	}

	if (menu_open)
	{
		static constexpr struct
		{
			uint16_t button;
			LiveKey key;
		} menu_buttons[] = {
			{DPAD_UP, LiveKey::Up},
			{DPAD_DOWN, LiveKey::Down},
			{DPAD_LEFT, LiveKey::Left},
			{DPAD_RIGHT, LiveKey::Right},
			{A, LiveKey::Accept},
			{B, LiveKey::Back},
		};
		const uint16_t pressed = now & ~previous;
		for (const auto& [button, key] : menu_buttons)
		{
			if (pressed & button)
				keys.push_back(key);
		}
	}
	return keys;
}
