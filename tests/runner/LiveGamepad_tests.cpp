/*
 * Plays scripted gamepad samples through LiveGamepad and compares the menu keys each one yields.
 * The results depend on changes between successive samples and on elapsed time, so the samples of
 * a script must stay in order. The last test covers which values of a variable make RunnerGamepad
 * ignore the gamepad.
 */
#include "runner/LiveGamepad.h"
#include "runner/RunnerGamepad.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
	// Step takes its time in nanoseconds; the scripts count in milliseconds.
	constexpr uint64_t PAD_MS = 1'000'000;

	// One pump: the gamepad word (nothing: no gamepad or no focus), the time, whether the menu is
	// open, and the keys expected from it.
	struct PadPump
	{
		std::optional<uint16_t> buttons;
		uint64_t ms;
		bool menu_open;
		std::vector<LiveKey> keys;
	};

	void RunPadPumps(const char* name, const std::vector<PadPump>& pumps)
	{
		// A new object for each script, so no held button or running timer carries over.
		LiveGamepad pad;
		for (size_t i = 0; i < pumps.size(); i++)
		{
			const PadPump& p = pumps[i];
			// Times start well away from 0.
			EXPECT_EQ(pad.Step(p.buttons, 1000 * PAD_MS + p.ms * PAD_MS, p.menu_open), p.keys) << name << ", pump " << i;
		}
	}
} // namespace

TEST(LiveGamepad, MenuKeysFromTheGamepad)
{
	using G = LiveGamepad;
	const LiveKey T = LiveKey::Toggle;

	RunPadPumps("Back+Start toggles once per press of both",
		{
			{G::BACK, 0, false, {}},
			{G::BACK | G::START, 10, false, {T}},
			{G::BACK | G::START, 20, true, {}},
			{G::START, 30, true, {}},
			{G::BACK | G::START, 40, true, {T}},
			// Held long after: Start was held all along, so no hold timing started.
			{G::START, 3000, false, {}},
		});

	// The limit is inclusive: 1499 ms gives nothing, 1500 ms toggles. After the release, the press
	// at 4200 toggles at 5700.
	RunPadPumps("Start alone held 1.5 s toggles once; a new hold toggles again",
		{
			{G::START, 0, false, {}},
			{G::START, 1499, false, {}},
			{G::START, 1500, false, {T}},
			{G::START, 4000, true, {}},
			{0, 4100, true, {}},
			{G::START, 4200, true, {}},
			{G::START, 5700, true, {T}},
		});

	// The second button cancels the hold for good: at 4000 Start has been alone again for at least
	// 2000 ms, yet nothing fires.
	RunPadPumps("another button during the hold restarts nothing until Start is pressed anew",
		{
			{G::START, 0, false, {}},
			{G::START | G::A, 1000, false, {}},
			{G::START, 2000, false, {}},
			{G::START, 4000, false, {}},
		});

	// Down was pressed while the menu was closed, so its press is spent and only Up counts at 10.
	RunPadPumps("menu buttons only while open, on the press, in their order",
		{
			{G::DPAD_DOWN, 0, false, {}},
			{G::DPAD_UP | G::DPAD_DOWN, 10, true, {LiveKey::Up}},
			{G::DPAD_UP | G::DPAD_DOWN, 20, true, {}},
			{G::B | G::A | G::DPAD_RIGHT | G::DPAD_LEFT, 30, true,
				{LiveKey::Left, LiveKey::Right, LiveKey::Accept, LiveKey::Back}},
			// X, Y, shoulders and thumbs drive nothing.
			{G::X | G::Y | G::LEFT_SHOULDER | G::RIGHT_SHOULDER | G::LEFT_THUMB | G::RIGHT_THUMB, 40, true, {}},
		});

	// An empty sample forgets the held buttons, so the same button counts as pressed again at 30.
	RunPadPumps("without a gamepad or the focus nothing happens, and a press seen on return counts",
		{
			{std::nullopt, 0, true, {}},
			{G::A, 10, true, {LiveKey::Accept}},
			{std::nullopt, 20, true, {}},
			{G::A, 30, true, {LiveKey::Accept}},
			{std::nullopt, 40, false, {}},
			{G::BACK | G::START, 50, false, {T}},
		});
}

TEST(LiveGamepad, NoGamepadVariable)
{
	// Unset, empty or starting with 0 keeps the gamepad, which is why "0yes" acts like "0".
	const struct
	{
		const char* value;
		bool ignored;
	} cases[] = {
		{nullptr, false},
		{"", false},
		{"0", false},
		{"0yes", false},
		{"1", true},
		{"yes", true},
		{"true", true},
	};
	for (const auto& c : cases)
		EXPECT_EQ(RunnerGamepad::IsIgnoredBy(c.value), c.ignored) << (c.value ? c.value : "(unset)");
}
