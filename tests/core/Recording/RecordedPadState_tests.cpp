// A controller's record: its bytes taken from a live pad, fed back into a pad, and its log block.

#include "core/Recording/RecordedPadState.h"

#include "tests/TestLogCapture.h"
#include "tests/core/Recording/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using RecordingTest::Snapshot;

namespace
{
	class RecordedPadStateTest : public RecordingTest::Fixture
	{
	};

	using RecordBytes = RecordedPadState::Bytes;

	struct PadRecordCase
	{
		const char* name;
		std::vector<std::pair<uint32_t, float>> inputs;
		RecordBytes bytes;
	};
} // namespace

TEST_F(RecordedPadStateTest, LivePadGivesTheRecordBytes)
{
	using P = PadDualshock2::Inputs;
	const PadRecordCase cases[] = {
		{"nothing pressed", {},
			{0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		// Byte 0: Left 7, Down 6, Right 5, Up 4, Start 3, R3 2, L3 1, Select 0 (set = released).
		{"byte 0 buttons", {{P::PAD_LEFT, 1.0f}, {P::PAD_UP, 0.5f}, {P::PAD_START, 1.0f}, {P::PAD_L3, 1.0f}},
			{0x65, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 255, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"byte 0 others", {{P::PAD_RIGHT, 1.0f}, {P::PAD_DOWN, 0.25f}, {P::PAD_SELECT, 1.0f}, {P::PAD_R3, 1.0f}},
			{0x9A, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 255, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0, 0}},
		// Byte 1: Square 7, Cross 6, Circle 5, Triangle 4, R1 3, L1 2, R2 1, L2 0.
		{"byte 1 buttons", {{P::PAD_CROSS, 1.0f}, {P::PAD_TRIANGLE, 0.5f}, {P::PAD_L1, 1.0f}, {P::PAD_L2, 0.5f}},
			{0xFF, 0xAA, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 127, 0, 255, 0, 255, 0, 127, 0}},
		{"byte 1 others", {{P::PAD_SQUARE, 1.0f}, {P::PAD_CIRCLE, 0.25f}, {P::PAD_R1, 0.5f}, {P::PAD_R2, 1.0f}},
			{0xFF, 0x55, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 63, 0, 255, 0, 127, 0, 255}},
		// Right stick (x, y) first, then the left one.
		{"sticks", {{P::PAD_L_RIGHT, 1.0f}, {P::PAD_L_UP, 1.0f}, {P::PAD_R_LEFT, 1.0f}, {P::PAD_R_DOWN, 1.0f}},
			{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	};

	for (const PadRecordCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		for (const uint32_t port : {0u, 1u})
		{
			Pad::CreateController(port, Pad::ControllerType::DualShock2, 0);
			for (const auto& [bind, value] : c.inputs)
				Pad::GetPad(port)->Set(bind, value);
			const RecordedPadState state = RecordedPadState::fromController(port, 0);
			EXPECT_EQ(state.getPort(), port);
			EXPECT_EQ(state.toBytes(), c.bytes);

			// Back through the bytes into a fresh pad of the other port: the same inputs.
			const uint32_t other = port ^ 1;
			Pad::CreateController(other, Pad::ControllerType::DualShock2, 0);
			RecordedPadState::fromBytes(other, 0, c.bytes).applyToController();
			const RecordingTest::PadSnapshot expected = Snapshot(port);
			EXPECT_EQ(Snapshot(other).buttons, expected.buttons);
			EXPECT_EQ(Snapshot(other).left, expected.left);
			EXPECT_EQ(Snapshot(other).right, expected.right);
			EXPECT_EQ(RecordedPadState::fromController(other, 0).toBytes(), c.bytes);
		}
	}
}

TEST_F(RecordedPadStateTest, ApplyingARecordReplacesEveryRecordedInput)
{
	// A pad that holds other inputs takes the record's whole: released buttons are released again.
	RecordingTest::DriveLiveInput(0, 3);
	const RecordedPadState recorded = RecordedPadState::fromController(0, 0);
	for (uint32_t seed = 4; seed < 12; seed++)
	{
		RecordingTest::DriveLiveInput(1, seed);
		RecordedPadState::fromBytes(1, 0, recorded.toBytes()).applyToController();
		EXPECT_EQ(Snapshot(1), Snapshot(0)) << "seed " << seed;
	}
}

TEST_F(RecordedPadStateTest, ControllerLogShowsPressedButtonsAndSticks)
{
	Pad::GetPad(0)->Set(PadDualshock2::PAD_CROSS, 1.0f);
	const RecordedPadState state = RecordedPadState::fromController(0, 0);
	{
		TestLogCapture log;
		state.log();
		EXPECT_EQ(log.Text(), "") << "the controller log is off";
	}

	TraceLog::Controller.SetEnabled(true);
	{
		TestLogCapture log;
		state.log();
		// The tabs of the block are control characters, which the log drops.
		EXPECT_EQ(log.Text(), "[PAD 0:0]\n[Buttons]:  Cross:255\n[Analogs]: Left: [127, 127] | Right: [127, 127]\n");
	}
	{
		Pad::GetPad(1)->Set(PadDualshock2::PAD_SQUARE, 0.5f);
		Pad::GetPad(1)->Set(PadDualshock2::PAD_R2, 1.0f);
		Pad::GetPad(1)->Set(PadDualshock2::PAD_START, 1.0f);
		Pad::GetPad(1)->Set(PadDualshock2::PAD_L3, 1.0f);
		Pad::GetPad(1)->Set(PadDualshock2::PAD_L_RIGHT, 1.0f);
		TestLogCapture log;
		RecordedPadState::fromController(1, 0).log();
		EXPECT_EQ(log.Text(),
			"[PAD 1:0]\n[Buttons]:  Square:127 R2:255 Start L3\n[Analogs]: Left: [255, 127] | Right: [127, 127]\n");
	}
}
