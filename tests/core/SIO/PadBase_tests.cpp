#include "tests/core/SIO/FramingTestPad.h"

#include "core/SIO/PadNotConnected.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// One command: BeginCommand, then each byte; the replies.
	std::vector<uint8_t> PadBaseTestCommand(PadBase& pad, const std::vector<uint8_t>& bytes)
	{
		pad.BeginCommand();
		std::vector<uint8_t> replies;
		for (uint8_t b : bytes)
			replies.push_back(pad.SendCommandByte(b));
		return replies;
	}

	std::vector<uint8_t> PadBaseTestSave(PadBase& pad)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(pad.Freeze(sw));
		return stream.GetBuffer();
	}

	bool PadBaseTestLoad(PadBase& pad, const std::vector<uint8_t>& bytes)
	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return pad.Freeze(sw);
	}

	size_t PadBaseTestCount(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
			n++;
		return n;
	}
} // namespace

// The framing every model shares: the mode byte (0xF3 in configuration mode), 0x5A, then the
// model's table; a byte with no address byte before it answers 0x00 and stands for the address.
TEST(PadBaseFraming, HeaderBytesThenTheModelsTable)
{
	const struct
	{
		const char* what;
		uint8_t modeId;
		bool configMode;
		bool begin;
		std::vector<uint8_t> bytes;
		std::vector<uint8_t> replies;
	} cases[] = {
		{"digital poll", 0x41, false, true, {0x42, 0x00, 0x00, 0x00}, {0x41, 0x5A, 0xAA, 0x55}},
		{"analog poll", 0x73, false, true, {0x42, 0x00, 0x00, 0x00}, {0x73, 0x5A, 0xAA, 0x55}},
		{"poll in configuration mode", 0x41, true, true, {0x42, 0x00, 0x00, 0x00}, {0xF3, 0x5A, 0xAA, 0x55}},
		{"no address byte", 0x41, false, false, {0x01, 0x42, 0x00, 0x00, 0x00}, {0x00, 0x41, 0x5A, 0xAA, 0x55}},
		{"command outside 0x40-0x4F", 0x41, true, true, {0x12, 0x00, 0x34, 0x56}, {0xF3, 0x5A, 0x00, 0x00}},
		{"command the model leaves out", 0x41, true, true, {0x4C, 0x00, 0x01, 0x00}, {0xF3, 0x5A, 0x00, 0x00}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		FramingTestPad pad(0, c.modeId);
		if (c.configMode)
			PadBaseTestCommand(pad, {0x43, 0x00, 0x01, 0x00});
		if (c.begin)
			pad.BeginCommand();
		std::vector<uint8_t> replies;
		for (uint8_t b : c.bytes)
			replies.push_back(pad.SendCommandByte(b));
		EXPECT_EQ(replies, c.replies);
		EXPECT_EQ(pad.GetCommandBytes(), c.bytes.size() + (c.begin ? 1u : 0u));
		EXPECT_EQ(pad.GetCurrentCommand(), c.bytes[c.begin ? 0 : 1]);
	}
}

// A configuration-only command outside configuration mode is logged and carried out; 0x42 and
// 0x43 are not logged, nor is anything inside configuration mode.
TEST(PadBaseFraming, ConfigOnlyCommandsOutsideConfigModeAreLoggedAndCarriedOut)
{
	FramingTestPad pad(0, 0x41);
	{
		TestLogCapture log;
		EXPECT_EQ(PadBaseTestCommand(pad, {0x45, 0x00, 0x00, 0x00}), (std::vector<uint8_t>{0x41, 0x5A, 0x01, 0x02}));
		EXPECT_TRUE(
			log.Contains("virtual FramingTestPad::SendCommandByte(45) Config-only command was sent to a pad outside of config mode!"));
	}
	{
		TestLogCapture log;
		PadBaseTestCommand(pad, {0x42, 0x00, 0x00, 0x00});
		PadBaseTestCommand(pad, {0x43, 0x00, 0x01, 0x00});
		EXPECT_EQ(PadBaseTestCommand(pad, {0x45, 0x00, 0x00, 0x00}), (std::vector<uint8_t>{0xF3, 0x5A, 0x01, 0x02}));
		EXPECT_EQ(log.Text().find("Config-only command"), std::string::npos) << log.Text();
	}
}

// Entering configuration mode twice and leaving it twice: each repeat is logged once and changes
// nothing; only the real exit gives the summary.
TEST(PadBaseFraming, ConfigModeEnterAndExitWarnings)
{
	FramingTestPad pad(0, 0x41);
	TestLogCapture log;
	const std::vector<uint8_t> enter = {0x43, 0x00, 0x01, 0x00};
	const std::vector<uint8_t> exit = {0x43, 0x00, 0x00, 0x00};

	PadBaseTestCommand(pad, enter);
	EXPECT_TRUE(SavedInConfigMode(pad));
	PadBaseTestCommand(pad, {0x43, 0x00, 0x02, 0x00});
	EXPECT_TRUE(SavedInConfigMode(pad));
	PadBaseTestCommand(pad, exit);
	EXPECT_FALSE(SavedInConfigMode(pad));
	EXPECT_EQ(pad.summaries, 1u);
	PadBaseTestCommand(pad, exit);
	EXPECT_FALSE(SavedInConfigMode(pad));
	EXPECT_EQ(pad.summaries, 1u);

	const std::string text = log.Text();
	EXPECT_EQ(PadBaseTestCount(text, "FramingTestPad::Config(02) Unexpected enter while already in config mode"), 1u) << text;
	EXPECT_EQ(PadBaseTestCount(text, "FramingTestPad::Config(00) Unexpected exit while not in config mode"), 1u) << text;
	EXPECT_EQ(PadBaseTestCount(text, "Unexpected"), 2u) << text;
}

// The summary lines' port and slot, counted from 1, for each of the eight positions.
TEST(PadBaseFraming, PortAndSlotOfEachPosition)
{
	const std::tuple<uint32_t, uint32_t> expected[] = {{1, 1}, {2, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 2}, {2, 3}, {2, 4}};
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(FramingTestPad(i, 0x41).PortAndSlotForDisplay(), expected[i]) << i;
}

// A controller saved in configuration mode in the middle of a command comes back so: the next
// byte answers as it would have before the save.
TEST(PadBaseState, RoundTripMidCommandInConfigMode)
{
	FramingTestPad saved(3, 0x73);
	PadBaseTestCommand(saved, {0x43, 0x00, 0x01, 0x00});
	saved.BeginCommand();
	EXPECT_EQ(saved.SendCommandByte(0x45), 0xF3);
	const std::vector<uint8_t> state = PadBaseTestSave(saved);

	FramingTestPad loaded(3, 0x41);
	ASSERT_TRUE(PadBaseTestLoad(loaded, state));
	EXPECT_TRUE(SavedInConfigMode(loaded));
	EXPECT_EQ(loaded.GetModeId(), 0x73);
	EXPECT_EQ(loaded.GetCurrentCommand(), 0x45);
	EXPECT_EQ(loaded.GetCommandBytes(), 2u);
	EXPECT_EQ(loaded.SendCommandByte(0x00), 0x5A);
	EXPECT_EQ(loaded.SendCommandByte(0x00), 0x01);
	EXPECT_EQ(PadBaseTestCommand(loaded, {0x42, 0x00, 0x00, 0x00}), (std::vector<uint8_t>{0xF3, 0x5A, 0xAA, 0x55}));
}

// A block with another marker, one cut short and one naming a position past the eighth are
// refused; the last leaves the controller as it was.
TEST(PadBaseState, BadBlocksAreRefused)
{
	FramingTestPad pad(2, 0x41);
	PadBaseTestCommand(pad, {0x43, 0x00, 0x01, 0x00});
	std::vector<uint8_t> state = PadBaseTestSave(pad);

	FramingTestPad other(2, 0x79);
	EXPECT_FALSE(PadBaseTestLoad(other, std::vector<uint8_t>(state.begin(), state.end() - 6)));

	StateWrapper::VectorMemoryStream stream;
	StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
	EXPECT_TRUE(sw.DoMarker("PadBase"));
	uint8_t slot = 8;
	sw.Do(&slot);
	bool config = false;
	sw.DoBool(&config);
	uint8_t bytes[10] = {};
	sw.DoBytes(bytes, sizeof(bytes));
	FramingTestPad target(2, 0x79);
	PadBaseTestCommand(target, {0x43, 0x00, 0x01, 0x00});
	TestLogCapture log;
	EXPECT_FALSE(PadBaseTestLoad(target, stream.GetBuffer()));
	EXPECT_TRUE(log.Contains("PadBase::Freeze(8) Controller position out of range in save state")) << log.Text();
	EXPECT_EQ(target.PortAndSlotForDisplay(), (std::tuple<uint32_t, uint32_t>{1, 2})) << "position 2";
	EXPECT_TRUE(SavedInConfigMode(target));
	EXPECT_EQ(target.GetModeId(), 0x79);

	state[0] ^= 0xFF; // the marker
	EXPECT_FALSE(PadBaseTestLoad(target, state));
}

// The empty position answers 0xFF to every byte and reports nothing; its setters do nothing.
TEST(PadNotConnected, AnswersFFAndReportsNothing)
{
	PadNotConnected pad(5, 0);
	EXPECT_EQ(pad.GetType(), Pad::ControllerType::NotConnected);
	EXPECT_STREQ(pad.GetInfo().name, "None");
	EXPECT_STREQ(pad.GetInfo().display_name, "Not Connected");
	EXPECT_TRUE(pad.GetInfo().bindings.empty());
	EXPECT_EQ(PadBaseTestCommand(pad, {0x42, 0x00, 0x00, 0x00}), std::vector<uint8_t>(4, 0xFF));

	pad.Set(0, 1.0f);
	pad.SetRawPressureButton(0, {true, 0xFF});
	pad.SetVibrationScale(0, 1.0f);
	pad.SetPressureModifier(0.5f);
	EXPECT_EQ(pad.GetRawInput(0), 0);
	EXPECT_EQ(pad.GetButtons(), 0u);
	EXPECT_EQ(pad.GetPressure(0), 0);
	EXPECT_EQ(pad.GetVibrationScale(0), 0.0f);
	EXPECT_EQ(pad.GetPressureModifier(), 0.0f);
	EXPECT_EQ(pad.GetEffectiveInput(0), 0.0f);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (std::tuple<uint8_t, uint8_t>{0, 0}));
	EXPECT_EQ(pad.GetRawRightAnalog(), (std::tuple<uint8_t, uint8_t>{0, 0}));
	EXPECT_FALSE(pad.GetAnalogLight());
	EXPECT_FALSE(pad.GetAnalogLocked());

	const std::vector<uint8_t> state = PadBaseTestSave(pad);
	PadNotConnected loaded(5, 0);
	EXPECT_TRUE(PadBaseTestLoad(loaded, state));
	EXPECT_EQ(PadBaseTestSave(loaded), state) << "position 5 and the rest as saved";
}

// The reconnection countdown goes down by one a command and stops at zero.
TEST(PadBaseState, DisconnectCountdownStopsAtZero)
{
	FramingTestPad pad(0, 0x41);
	EXPECT_EQ(pad.GetDisconnectCountdown(), 0u);
	PadNotConnected replaced(1, 2);
	EXPECT_EQ(replaced.GetDisconnectCountdown(), 2u);
	replaced.CountDownDisconnect();
	replaced.CountDownDisconnect();
	replaced.CountDownDisconnect();
	EXPECT_EQ(replaced.GetDisconnectCountdown(), 0u);
}
