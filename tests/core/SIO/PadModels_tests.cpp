/*
 * Drives the emulated controllers byte by byte and compares whole replies, log lines, motor levels
 * and saved states with literal tables. Most tests build a command with PadModelsCommand, send it
 * through PadModelsExchange, and move in and out of configuration mode with two helpers that check
 * the saved flag. Mode changes made inside configuration mode show in the first reply byte of
 * later commands, so the order of exchanges on one controller matters. Motor changes reach a
 * shared record through an installed handler, which the fixture resets around each test. The last
 * test sends the same commands through the SIO2 registers instead of calling the controller
 * directly.
 */
#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopMem.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadDualshock2.h"
#include "core/SIO/PadGuitar.h"
#include "core/SIO/PadJogcon.h"
#include "core/SIO/PadNegcon.h"
#include "core/SIO/PadNotConnected.h"
#include "core/SIO/PadPopn.h"
#include "core/SIO/PadVibration.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/SIO/FramingTestPad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using PadModelsBytes = std::vector<uint8_t>;

	// One command as SIO2 sends it: the address byte starts it, every later byte goes to the pad.
	PadModelsBytes PadModelsExchange(PadBase& pad, const PadModelsBytes& bytes)
	{
		// BeginCommand takes the place of the address byte, which gets no reply here. replies[0]
		// therefore belongs to the command byte and holds the mode byte, replies[1] is the 0x5A,
		// and a command's own table starts at replies[2].
		pad.BeginCommand();
		PadModelsBytes replies;
		for (uint8_t byte : bytes)
			replies.push_back(pad.SendCommandByte(byte));
		return replies;
	}

	// The bytes of a command: its command byte, then `args`, padded with zeros to `length` bytes.
	PadModelsBytes PadModelsCommand(uint8_t command, PadModelsBytes args = {}, size_t length = 8)
	{
		// PadModelsCommand(0x43, {0x00, 0x01}) gives 43 00 01 00 00 00 00 00. The first argument
		// goes out while the controller answers 0x5A, so the argument that selects something is
		// usually the second one. Arguments longer than `length` are kept whole, because the
		// vector is only ever grown.
		PadModelsBytes bytes{command};
		bytes.insert(bytes.end(), args.begin(), args.end());
		if (bytes.size() < length)
			bytes.resize(length, 0x00);
		return bytes;
	}

	// The reply index at which the controller cleared the SIO0 acknowledge line (the byte that ends a
	// SIO0 transfer), or -1 when it never did. The port raises the line before every byte.
	int PadModelsAckEnd(PadBase& pad, const PadModelsBytes& bytes)
	{
		pad.BeginCommand();
		for (size_t i = 0; i < bytes.size(); i++)
		{
			// g_Sio0 is shared by the whole program, so the line is raised again before the byte;
			// a clear bit afterwards is then the work of this byte and not left over from an
			// earlier one.
			g_Sio0.SetAcknowledge(true);
			pad.SendCommandByte(bytes[i]);
			// The first clear ends the loop and the remaining bytes are not sent. A 22-byte poll
			// of a digital DualShock 2 therefore returns 3, the index of its second button byte.
			if ((g_Sio0.GetStat() & Sio0::STAT_ACK) == 0)
				return static_cast<int>(i);
		}
		return -1;
	}

	// Returns void because ASSERT_TRUE needs a function without a result. A failed assertion
	// leaves only this helper; the calling test carries on, so its later comparisons may fail as
	// well.
	void PadModelsEnterConfig(PadBase& pad)
	{
		// The third byte of 0x43 chooses the direction: 0x01 enters configuration mode and 0x00
		// leaves it.
		PadModelsExchange(pad, PadModelsCommand(0x43, {0x00, 0x01}));
		ASSERT_TRUE(SavedInConfigMode(pad));
	}

	// Expects a controller that is in configuration mode: leaving when already outside is logged
	// as unexpected, which would disturb tests that count warnings. A real exit also writes the
	// summary line that the summary tests look for.
	void PadModelsExitConfig(PadBase& pad)
	{
		PadModelsExchange(pad, PadModelsCommand(0x43, {0x00, 0x00}));
		ASSERT_FALSE(SavedInConfigMode(pad));
	}

	// What the motors were last told.
	struct PadModelsMotorCall
	{
		// The starting values are ones no test expects. A check for position 3 or for a level of
		// 0.0 therefore fails if the handler was not called at all, so "told to stop" and "told
		// nothing" stay distinct.
		uint32_t pad = 0xFFFFFFFFu;
		float large = -1.0f;
		float small = -1.0f;
		int calls = 0;
	};
	// Kept at namespace scope because the handler is a plain function with no context argument
	// through which it could reach the fixture.
	PadModelsMotorCall s_padModelsMotors;

	// Each call overwrites the position and levels, so only the latest motor change can be
	// checked; `calls` alone adds up.
	void PadModelsRecordMotors(uint32_t pad, float large, float small)
	{
		s_padModelsMotors.pad = pad;
		s_padModelsMotors.large = large;
		s_padModelsMotors.small = small;
		s_padModelsMotors.calls++;
	}

	class PadModelsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The record outlives a single test, so it is cleared before the handler goes in;
			// otherwise levels from an earlier test could satisfy a check.
			s_padModelsMotors = {};
			PadVibration::SetHandler(&PadModelsRecordMotors);
		}
		// Nothing else in this program installs a handler: motor changes go nowhere again.
		void TearDown() override { PadVibration::SetHandler(nullptr); }
	};

	// The version passed here must match the one in PadModelsLoad, so that both directions go
	// through the same layout in Freeze.
	std::vector<uint8_t> PadModelsSave(PadBase& pad)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(pad.Freeze(sw));
		return stream.GetBuffer();
	}

	// Hands back Freeze's result instead of checking it, because callers use it both for loads
	// that must succeed and for blocks that must be refused.
	bool PadModelsLoad(PadBase& pad, const std::vector<uint8_t>& data)
	{
		StateWrapper::ReadOnlyMemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return pad.Freeze(sw);
	}
} // namespace

// ---- DualShock 2 -------------------------------------------------------------------------------

TEST_F(PadModelsTest, DualShock2PollsInDigitalAnalogAndPressureModes)
{
	// Pressed buttons are cleared bits, sent high byte first. With Up on bit 12 and Cross on bit 6
	// the word is 0xFFFF minus 0x1040, or 0xEFBF, hence EF BF in each poll below.
	PadDualshock2 pad(0);
	pad.Set(PadDualshock2::PAD_CROSS, 1.0f);
	pad.Set(PadDualshock2::PAD_UP, 1.0f);
	pad.Set(PadDualshock2::PAD_L_RIGHT, 1.0f);

	// Digital: mode byte, 0x5A, the two button bytes (Up is bit 12, Cross bit 6).
	EXPECT_EQ(PadModelsExchange(pad, {0x42, 0x00, 0x00, 0x00}), (PadModelsBytes{0x41, 0x5A, 0xEF, 0xBF}));

	// Analog, set by command 0x44 in configuration mode: then the right and the left stick.
	PadModelsEnterConfig(pad);
	// After the 0x5A slot, 0x01 selects analog mode and the following 0x00 leaves the Analog
	// button usable; 0x03 in that place would lock it.
	PadModelsExchange(pad, PadModelsCommand(0x44, {0x00, 0x01, 0x00}));
	PadModelsExitConfig(pad);
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x42, {}, 8)),
		(PadModelsBytes{0x73, 0x5A, 0xEF, 0xBF, 0x7F, 0x7F, 0xFF, 0x7F}));

	// Analog with pressures, set by command 0x4F: twelve pressure bytes, 0 for released buttons.
	PadModelsEnterConfig(pad);
	// The mask is sent low byte first, so FF FF 03 means 0x0003FFFF. It has 18 bits set, and the
	// poll below carries 18 bytes after its two header bytes.
	PadModelsExchange(pad, PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03}));
	PadModelsExitConfig(pad);
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x42, {}, 20)),
		(PadModelsBytes{0x79, 0x5A, 0xEF, 0xBF, 0x7F, 0x7F, 0xFF, 0x7F,
			// Right Left Up Down Triangle Circle Cross Square L1 R1 L2 R2
			0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));

	// A byte past the pressures answers 0 and is logged.
	TestLogCapture log;
	// The pressure poll fills indexes 0 to 19, so a length of 21 reaches exactly one byte beyond
	// it, and back() is that byte's answer.
	PadModelsBytes longPoll = PadModelsExchange(pad, PadModelsCommand(0x42, {}, 21));
	EXPECT_EQ(longPoll.back(), 0x00);
	EXPECT_TRUE(log.Contains("PadDualshock2::Poll(00) Did not reach a valid return path! Returning zero as a failsafe!"));
}

TEST_F(PadModelsTest, DualShock2ConfigurationCommandsAnswerTheirTables)
{
	// Replies are compared as whole vectors, so a case's reply must have as many bytes as its
	// command. Commands built with length 9 also check the byte after the usual eight.
	struct Case
	{
		const char* what;
		PadModelsBytes command;
		PadModelsBytes reply;
	};
	// In configuration mode every reply opens with F3 5A. Each case runs on a fresh controller.
	const Case cases[] = {
		{"0x40", PadModelsCommand(0x40, {}, 9), {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x5A, 0x00}},
		{"0x41 digital", PadModelsCommand(0x41), {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
		{"0x44 analog, then 0x41", PadModelsCommand(0x44, {0x00, 0x01, 0x03}), {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
		{"0x45 digital", PadModelsCommand(0x45), {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}},
		{"0x46 stage 0", PadModelsCommand(0x46, {0x00, 0x00}), {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
		{"0x46 stage 1", PadModelsCommand(0x46, {0x00, 0x01}), {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
		{"0x47", PadModelsCommand(0x47), {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
		{"0x4C stage 0", PadModelsCommand(0x4C, {0x00, 0x00}), {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
		{"0x4C stage 1", PadModelsCommand(0x4C, {0x00, 0x01}), {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
		{"0x4D", PadModelsCommand(0x4D, {0x00, 0x00, 0x01}, 9), {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
		{"0x4F", PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03}, 9),
			{0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x00}},
		{"0x48 unhandled", PadModelsCommand(0x48), {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
		{"0x50 outside the set", PadModelsCommand(0x50), {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
	};
	for (const Case& c : cases)
	{
		// A controller carried over from case to case would spoil the table: after the 0x44 case
		// it would be analog, and 0x45 would no longer give its digital answer.
		PadDualshock2 pad(0);
		PadModelsEnterConfig(pad);
		EXPECT_EQ(PadModelsExchange(pad, c.command), c.reply) << c.what;
	}

	// What the commands change shows in the next ones.
	PadDualshock2 pad(0);
	// From here on one controller keeps its state on purpose, so each expected reply depends on
	// the commands before it and the order cannot be changed.
	PadModelsEnterConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x44, {0x00, 0x01, 0x03}));
	EXPECT_TRUE(pad.GetAnalogLight());
	EXPECT_TRUE(pad.GetAnalogLocked());
	// In digital mode 0x41 answered only zeros after the header. Now that 0x44 has made the
	// controller analog, it gives the mask FF FF 03 and closes with 5A.
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x41)), (PadModelsBytes{0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}));
	// The fifth reply byte follows the analog light: it was 0x00 in the digital case of the table
	// and is 0x01 here.
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x45)), (PadModelsBytes{0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}));
	// 0x4D answers the maps it replaces.
	PadModelsExchange(pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
	// Old and new values cross on the wire: the reply at index 2 is the stored 0x00 while 0xFF
	// arrives to replace it, and index 3 does the same with 0x01. The next 0x4D would answer FF FF
	// there.
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x4D, {0x00, 0xFF, 0xFF})),
		(PadModelsBytes{0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
	// 0x4F with anything but the analog or pressure masks goes digital.
	PadModelsExchange(pad, PadModelsCommand(0x4F, {0x00, 0x3F, 0x00, 0x00}));
	// 0x3F is the analog mask, so the light set earlier by 0x44 stays on. The mask 0x01 sent next
	// matches neither accepted value and turns it off.
	EXPECT_TRUE(pad.GetAnalogLight());
	PadModelsExchange(pad, PadModelsCommand(0x4F, {0x00, 0x01, 0x00, 0x00}));
	EXPECT_FALSE(pad.GetAnalogLight());
	PadModelsExitConfig(pad);
	EXPECT_EQ(PadModelsExchange(pad, {0x42, 0x00})[0], 0x41);
}

TEST_F(PadModelsTest, FramingWarnsOfConfigOnlyCommandsAndRepeatedModeChanges)
{
	TestLogCapture log;
	PadDualshock2 pad(0);

	// A byte without an address byte before it answers 0 and stands for the address.
	EXPECT_EQ(pad.SendCommandByte(0x01), 0x00);
	// The swallowed 0x01 has already opened the command, so 0x42 is taken as the command byte and
	// gets the digital mode byte.
	EXPECT_EQ(pad.SendCommandByte(0x42), 0x41);

	// 0x45 outside configuration mode is logged and carried out.
	EXPECT_EQ(PadModelsExchange(pad, PadModelsCommand(0x45)), (PadModelsBytes{0x41, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}));
	EXPECT_TRUE(log.Contains("virtual PadDualshock2::SendCommandByte(45) Config-only command was sent to a pad outside of config mode!"));

	PadModelsEnterConfig(pad);
	// Sent while already inside, so it produces the warning and leaves the mode as it is; the
	// helper below can still make a proper exit.
	PadModelsExchange(pad, PadModelsCommand(0x43, {0x00, 0x01}));
	EXPECT_TRUE(log.Contains("PadDualshock2::Config(01) Unexpected enter while already in config mode"));
	PadModelsExitConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x43, {0x00, 0x00}));
	EXPECT_FALSE(SavedInConfigMode(pad));
	const std::string text = log.Text();
	const std::string exitWarning = "PadDualshock2::Config(00) Unexpected exit while not in config mode";
	ASSERT_NE(text.find(exitWarning), std::string::npos);
	// Equal first and last positions mean the warning occurs exactly once, so the proper exit did
	// not log it too. The assertion before this is needed because both searches give npos, and so
	// compare equal, when the text is absent.
	EXPECT_EQ(text.find(exitWarning), text.rfind(exitWarning));
}

TEST_F(PadModelsTest, DualShock2SummaryNamesModeLockMotorMapsAndResponse)
{
	// The first command sets the motor maps and the second the mode. VS follows the first map byte
	// and VL the second: 00 01 prints Normal for both, 01 00 Inverted, 07 is Undefined and FF
	// Disabled. The 0x47 of the last case leaves the maps unset, which also prints Disabled. RB
	// shows the 0x4F mask and stays 0 after 0x44.
	struct Case
	{
		PadModelsBytes commands[2];
		const char* line;
	};
	const Case cases[] = {
		{{PadModelsCommand(0x4D, {0x00, 0x00, 0x01}), PadModelsCommand(0x44, {0x00, 0x01, 0x03})},
			"Pad: DS2 Config Finished - P2/S1 - AL: On - AB: Locked - VS: Normal - VL: Normal - RB: D (0x00000000)"},
		{{PadModelsCommand(0x4D, {0x00, 0x01, 0x00}), PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03})},
			"Pad: DS2 Config Finished - P2/S1 - AL: On - AB: Usable - VS: Inverted - VL: Inverted - RB: D+A+P (0x0003FFFF)"},
		{{PadModelsCommand(0x4D, {0x00, 0x07, 0xFF}), PadModelsCommand(0x4F, {0x00, 0x3F, 0x00, 0x00})},
			"Pad: DS2 Config Finished - P2/S1 - AL: On - AB: Usable - VS: Undefined - VL: Disabled - RB: D+A (0x0000003F)"},
		{{PadModelsCommand(0x47), PadModelsCommand(0x4F, {0x00, 0x01, 0x00, 0x00})},
			"Pad: DS2 Config Finished - P2/S1 - AL: Off - AB: Usable - VS: Disabled - VL: Disabled - RB: U (0x00000001)"},
	};
	for (const Case& c : cases)
	{
		TestLogCapture log;
		// Position 1 is the first slot of the second port, printed as P2/S1 since both numbers
		// count from 1.
		PadDualshock2 pad(1);
		PadModelsEnterConfig(pad);
		for (const PadModelsBytes& command : c.commands)
			PadModelsExchange(pad, command);
		// Leaving configuration mode is what writes the summary, so both commands have to be sent
		// before it.
		PadModelsExitConfig(pad);
		EXPECT_TRUE(log.Contains(c.line)) << log.Text();
	}

	// Port 2, multitap slot 3 is position 6.
	TestLogCapture log;
	// Positions 0 and 1 are the first slots of the two ports, 2 to 4 the remaining slots of port
	// 1, and 5 to 7 those of port 2. That makes 6 the third slot of port 2.
	PadDualshock2 pad(6);
	PadModelsEnterConfig(pad);
	PadModelsExitConfig(pad);
	EXPECT_TRUE(log.Contains("P2/S3")) << log.Text();
}

TEST_F(PadModelsTest, DualShock2PressureModifierScalesButtonsButNotTriggers)
{
	PadDualshock2 pad(0);
	pad.SetPressureModifier(0.5f);

	pad.Set(PadDualshock2::PAD_PRESSURE, 1.0f);
	pad.Set(PadDualshock2::PAD_CROSS, 1.0f);
	pad.Set(PadDualshock2::PAD_R2, 1.0f);
	// A full press is 255, and half of it, 127.5, is cut to 127. R2 was pressed under the same
	// modifier and keeps 255.
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_CROSS), 127);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_R2), 255);

	// Releasing the modifier scales the held button back up; the trigger keeps its travel.
	pad.Set(PadDualshock2::PAD_PRESSURE, 0.0f);
	// Cross is not set again between these checks. The change comes from the modifier alone, so
	// the controller has to rework buttons that are already held.
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_CROSS), 255);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_R2), 255);

	// Holding it again halves what is held.
	pad.Set(PadDualshock2::PAD_PRESSURE, 1.0f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_CROSS), 127);
	EXPECT_EQ(pad.GetPressure(PadDualshock2::PAD_CROSS), 127);
}

// A stick axis rests at 127 and moves by half the raw input: 60 to the right gives 127 + 30 =
// 0x9D, 60 to the left 127 - 30 = 0x61. A dead zone of 0.2 is 51 raw steps and is measured on the
// stick's distance from the centre, not on each axis: 30 and 30 is about 42 and reads as rest,
// while 40 and 40 is about 57 and passes. What passes is not rescaled.
TEST_F(PadModelsTest, DualShock2SticksAndDeadZones)
{
	// Inputs are given as the raw bytes they become.
	struct Case
	{
		const char* what;
		float deadzone;
		bool invertX;
		// Two inputs are applied in order. Cases that need one direction name it twice with the
		// same value, so the second call only repeats the first.
		uint32_t binds[2];
		uint8_t raw[2];
		uint8_t x, y;
	};
	constexpr uint32_t R = PadDualshock2::PAD_L_RIGHT, L = PadDualshock2::PAD_L_LEFT, U = PadDualshock2::PAD_L_UP,
					   D = PadDualshock2::PAD_L_DOWN;
	const Case cases[] = {
		{"at rest", 0.0f, false, {R, L}, {0, 0}, 0x7F, 0x7F},
		{"right", 0.0f, false, {R, R}, {255, 255}, 0xFF, 0x7F},
		{"left", 0.0f, false, {L, L}, {255, 255}, 0x00, 0x7F},
		{"both: right wins", 0.0f, false, {R, L}, {255, 255}, 0xFF, 0x7F},
		{"half down", 0.0f, false, {U, D}, {0, 128}, 0x7F, 0xBF},
		{"inverted", 0.0f, true, {R, R}, {255, 255}, 0x00, 0x7F},
		{"right inside the dead zone", 0.2f, false, {R, R}, {40, 40}, 0x7F, 0x7F},
		{"right outside the dead zone", 0.2f, false, {R, R}, {60, 60}, 0x9D, 0x7F},
		{"left inside the dead zone", 0.2f, false, {L, L}, {40, 40}, 0x7F, 0x7F},
		{"up inside the dead zone", 0.2f, false, {U, U}, {40, 40}, 0x7F, 0x7F},
		{"left outside the dead zone", 0.2f, false, {L, L}, {60, 60}, 0x61, 0x7F},
		{"diagonal inside the dead zone", 0.2f, false, {L, D}, {30, 30}, 0x7F, 0x7F},
		{"diagonal outside the dead zone", 0.2f, false, {L, D}, {40, 40}, 0x6B, 0x93},
	};
	for (const Case& c : cases)
	{
		PadDualshock2 pad(0);
		pad.SetAxisScale(c.deadzone, 1.0f);
		pad.SetAnalogInvertL(c.invertX, false);
		// The added half step puts the value in the middle of a raw byte's range, so float
		// rounding cannot drop it to the byte below: 40 becomes 40.5 / 255, which is cut back to
		// 40.
		pad.Set(c.binds[0], (c.raw[0] + 0.5f) / 255.0f);
		pad.Set(c.binds[1], (c.raw[1] + 0.5f) / 255.0f);
		EXPECT_EQ(pad.GetRawLeftAnalog(), std::make_tuple(c.x, c.y)) << c.what;
		// The right stick has to stay centred in each case, which shows that the left stick's
		// inputs, inversion and dead zone do not spill over.
		EXPECT_EQ(pad.GetRawRightAnalog(), std::make_tuple(uint8_t{0x7F}, uint8_t{0x7F})) << c.what;
	}

	// The axis scale multiplies before the byte is cut.
	PadDualshock2 pad(0);
	// 0.5 times the scale of 2 is 1.0, so half a press already reaches the end of the axis.
	// Cutting to a byte first would give 127 doubled, or 254.
	pad.SetAxisScale(0.0f, 2.0f);
	pad.Set(PadDualshock2::PAD_R_DOWN, 0.5f);
	EXPECT_EQ(pad.GetRawRightAnalog(), std::make_tuple(uint8_t{0x7F}, uint8_t{0xFF}));
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadDualshock2::PAD_R_DOWN), 1.0f);
}

TEST_F(PadModelsTest, DualShock2ButtonDeadZoneReleasesLightPresses)
{
	// The threshold is 0.3, so 0.2 counts as released for both the button bit and the pressure.
	// Above it the value is used unchanged: 0.5 gives 127 and not a share of the remaining range.
	PadDualshock2 pad(0);
	pad.SetButtonDeadzone(0.3f);
	pad.Set(PadDualshock2::PAD_L2, 0.2f);
	pad.Set(PadDualshock2::PAD_SQUARE, 0.2f);
	EXPECT_EQ(pad.GetButtons() & 0xFFFF, 0xFFFFu);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_L2), 0);
	pad.Set(PadDualshock2::PAD_L2, 0.5f);
	pad.Set(PadDualshock2::PAD_SQUARE, 0.5f);
	// L2 is bit 0 and Square bit 7, so both held give 0xFFFF minus 0x0081. The mask drops the
	// upper half of the word, which the poll does not send.
	EXPECT_EQ(pad.GetButtons() & 0xFFFF, 0xFF7Eu);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_L2), 127);
}

TEST_F(PadModelsTest, DualShock2AnalogButtonTogglesOncePerPressUnlessLocked)
{
	PadDualshock2 pad(0);
	pad.Set(PadDualshock2::PAD_ANALOG, 1.0f);
	EXPECT_TRUE(pad.GetAnalogLight());
	EXPECT_EQ(PadModelsExchange(pad, {0x42})[0], 0x73);
	// The toggle happens on the change from released to pressed, so the button must be let go
	// before a second press counts.
	pad.Set(PadDualshock2::PAD_ANALOG, 0.0f);
	pad.Set(PadDualshock2::PAD_ANALOG, 1.0f);
	EXPECT_FALSE(pad.GetAnalogLight());
	EXPECT_EQ(PadModelsExchange(pad, {0x42})[0], 0x41);
	pad.Set(PadDualshock2::PAD_ANALOG, 0.0f);

	// The game locks the mode: the button changes nothing.
	PadModelsEnterConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x44, {0x00, 0x01, 0x03}));
	PadModelsExitConfig(pad);
	pad.Set(PadDualshock2::PAD_ANALOG, 1.0f);
	pad.Set(PadDualshock2::PAD_ANALOG, 0.0f);
	pad.Set(PadDualshock2::PAD_ANALOG, 1.0f);
	EXPECT_TRUE(pad.GetAnalogLight());
	EXPECT_EQ(PadModelsExchange(pad, {0x42})[0], 0x73);
}

TEST_F(PadModelsTest, DualShock2MotorsFollowTheMapAndTheirOwnScales)
{
	PadDualshock2 pad(3);
	pad.SetVibrationScale(0, 0.5f); // large
	pad.SetVibrationScale(1, 0.25f); // small

	// Unmapped motors stay off.
	PadModelsExchange(pad, {0x42, 0x00, 0x01, 0xFF});
	// The handler was called although both levels are zero; otherwise the position would still
	// hold its starting value.
	EXPECT_EQ(s_padModelsMotors.pad, 3u);
	EXPECT_EQ(s_padModelsMotors.large, 0.0f);
	EXPECT_EQ(s_padModelsMotors.small, 0.0f);

	// Small motor on bit 0 of the first motor byte, large motor at the second byte's level.
	PadModelsEnterConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
	PadModelsExitConfig(pad);
	PadModelsExchange(pad, {0x42, 0x00, 0x01, 0xFF});
	// With maps 00 01 the small motor reads the first motor byte and the large one the second.
	// 0xFF is full level, so large is 1.0 * 0.5; the small motor is only on or off, so bit 0 gives
	// its whole scale of 0.25.
	EXPECT_NEAR(s_padModelsMotors.large, 0.5f, 1e-5f);
	EXPECT_NEAR(s_padModelsMotors.small, 0.25f, 1e-5f);
	PadModelsExchange(pad, {0x42, 0x00, 0x00, 0x80});
	// 0x80 is 128 of 255, which the scale of 0.5 brings to about 0.251. The first motor byte is 0
	// and switches the small motor off.
	EXPECT_NEAR(s_padModelsMotors.large, 0x80 * 0.5f / 255.0f, 1e-5f);
	EXPECT_EQ(s_padModelsMotors.small, 0.0f);

	// Swapped maps: each motor reads the other byte. Intensities stop at 1.
	pad.SetVibrationScale(0, 2.0f);
	// Both scales exceed 1 to reach the limit: 0xC0 gives 192 / 255 * 2, about 1.51, and the small
	// motor 2.0, and both are passed on as 1.0. The limit applies to the result only, so the
	// stored scale still reads 2.0.
	pad.SetVibrationScale(1, 2.0f);
	PadModelsEnterConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x4D, {0x00, 0x01, 0x00}));
	PadModelsExitConfig(pad);
	PadModelsExchange(pad, {0x42, 0x00, 0xC0, 0x01});
	EXPECT_EQ(s_padModelsMotors.large, 1.0f);
	EXPECT_EQ(s_padModelsMotors.small, 1.0f);
	EXPECT_FLOAT_EQ(pad.GetVibrationScale(0), 2.0f);
}

TEST_F(PadModelsTest, DualShock2StateRoundTripKeepsConfigModeLockAndMotorMaps)
{
	PadDualshock2 pad(1);
	PadModelsEnterConfig(pad);
	PadModelsExchange(pad, PadModelsCommand(0x44, {0x00, 0x01, 0x03}));
	PadModelsExchange(pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
	PadModelsExchange(pad, PadModelsCommand(0x46, {0x00, 0x01}));
	// Mid-command: the saved controller has answered the command byte and 0x5A of a 0x45.
	pad.BeginCommand();
	pad.SendCommandByte(0x45);
	pad.SendCommandByte(0x00);
	const std::vector<uint8_t> state = PadModelsSave(pad);

	PadDualshock2 loaded(1);
	ASSERT_TRUE(PadModelsLoad(loaded, state));
	EXPECT_TRUE(SavedInConfigMode(loaded));
	EXPECT_TRUE(loaded.GetAnalogLight());
	EXPECT_TRUE(loaded.GetAnalogLocked());
	// The next byte of the 0x45 in progress answers as it would have before the save.
	EXPECT_EQ(loaded.SendCommandByte(0x00), pad.SendCommandByte(0x00));
	EXPECT_EQ(loaded.SendCommandByte(0x00), 0x02);
	// A new command: F3 in configuration mode; the motor maps came along.
	EXPECT_EQ(PadModelsExchange(loaded, PadModelsCommand(0x4D, {0x00, 0xFF, 0xFF})),
		(PadModelsBytes{0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
	// 0x4C takes its stage from its own third byte, which is 0 here. The answer is therefore the
	// stage 0 value 0x04, although the 0x46 before the save chose stage 1.
	EXPECT_EQ(PadModelsExchange(loaded, PadModelsCommand(0x4C)), (PadModelsBytes{0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
	// The lock holds against the Analog button.
	loaded.Set(PadDualshock2::PAD_ANALOG, 1.0f);
	EXPECT_TRUE(loaded.GetAnalogLight());

	// A cut state, or another model's, is refused.
	std::vector<uint8_t> cut(state.begin(), state.end() - 1);
	// Dropping a single byte from the end is enough for Freeze to report failure. A separate
	// controller takes the cut block, so the loaded one is not touched by it.
	PadDualshock2 refused(1);
	EXPECT_FALSE(PadModelsLoad(refused, cut));
	PadJogcon other(1);
	EXPECT_FALSE(PadModelsLoad(other, state));
}

// The expected index is the last byte of a transfer: 3 for a digital poll, 7 for analog, 19 with
// pressures. Entering 0x43 ends at the same index as the poll in the first two modes. A -1 means
// that no byte of the command, at the length sent, cleared the line.
TEST_F(PadModelsTest, AcknowledgeLineEndsSio0TransfersWhereTheModelSays)
{
	struct Case
	{
		const char* what;
		Pad::ControllerType type;
		// 0 digital, 1 analog (0x44), 2 pressures (0x4F)
		int mode;
		// Whether the measured command is sent inside configuration mode. The mode itself is set
		// up inside it either way.
		bool config;
		PadModelsBytes command;
		int ackEnd;
	};
	using T = Pad::ControllerType;
	// At 22 bytes this is longer than the longest poll of 20, so a result of -1 is not caused by
	// stopping too early.
	const PadModelsBytes poll = PadModelsCommand(0x42, {}, 22);
	const Case cases[] = {
		{"DS2 digital poll", T::DualShock2, 0, false, poll, 3},
		{"DS2 analog poll", T::DualShock2, 1, false, poll, 7},
		{"DS2 pressure poll", T::DualShock2, 2, false, poll, 19},
		{"DS2 0x43 digital", T::DualShock2, 0, true, PadModelsCommand(0x43, {0x00, 0x01}, 10), 3},
		{"DS2 0x43 analog", T::DualShock2, 1, true, PadModelsCommand(0x43, {0x00, 0x01}, 10), 7},
		{"DS2 0x43 pressures", T::DualShock2, 2, true, PadModelsCommand(0x43, {0x00, 0x01}, 10), -1},
		{"DS2 0x43 leaving", T::DualShock2, 0, true, PadModelsCommand(0x43, {0x00, 0x00}, 10), -1},
		{"DS2 0x40", T::DualShock2, 0, true, PadModelsCommand(0x40, {}, 10), -1},
		{"DS2 0x41", T::DualShock2, 1, true, PadModelsCommand(0x41, {}, 10), 7},
		{"DS2 0x44", T::DualShock2, 0, true, PadModelsCommand(0x44, {}, 10), 7},
		{"DS2 0x45", T::DualShock2, 0, true, PadModelsCommand(0x45, {}, 10), 7},
		{"DS2 0x46", T::DualShock2, 0, true, PadModelsCommand(0x46, {}, 10), 7},
		{"DS2 0x47", T::DualShock2, 0, true, PadModelsCommand(0x47, {}, 10), 7},
		{"DS2 0x4C", T::DualShock2, 0, true, PadModelsCommand(0x4C, {}, 10), 7},
		{"DS2 0x4D", T::DualShock2, 0, true, PadModelsCommand(0x4D, {}, 10), 7},
		{"DS2 0x4F", T::DualShock2, 0, true, PadModelsCommand(0x4F, {}, 10), -1},
		{"Pop'n digital poll", T::Popn, 0, false, poll, 3},
		{"Pop'n analog poll", T::Popn, 1, false, poll, -1},
		{"Pop'n 0x45", T::Popn, 0, true, PadModelsCommand(0x45, {}, 10), 7},
		{"Pop'n 0x43 digital", T::Popn, 0, true, PadModelsCommand(0x43, {0x00, 0x01}, 10), 3},
		{"guitar poll", T::Guitar, 0, false, poll, -1},
		{"guitar 0x45", T::Guitar, 0, true, PadModelsCommand(0x45, {}, 10), -1},
		{"Jogcon poll", T::Jogcon, 0, false, poll, -1},
		{"Jogcon 0x4D", T::Jogcon, 0, true, PadModelsCommand(0x4D, {}, 10), -1},
		{"NeGcon poll", T::Negcon, 0, false, poll, -1},
		{"NeGcon 0x47", T::Negcon, 0, true, PadModelsCommand(0x47, {}, 10), -1},
	};
	for (const Case& c : cases)
	{
		std::unique_ptr<PadBase> pad;
		switch (c.type)
		{
			case T::DualShock2: pad = std::make_unique<PadDualshock2>(0); break;
			case T::Guitar: pad = std::make_unique<PadGuitar>(0); break;
			case T::Jogcon: pad = std::make_unique<PadJogcon>(0); break;
			case T::Negcon: pad = std::make_unique<PadNegcon>(0); break;
			default: pad = std::make_unique<PadPopn>(0); break;
		}
		// The three steps have a fixed order: enter, pick the mode with 0x44 or 0x4F, then leave
		// if the case asks for it. The chosen mode outlasts the exit, so polls outside
		// configuration mode still have the wanted length.
		PadModelsEnterConfig(*pad);
		if (c.mode == 1)
			PadModelsExchange(*pad, PadModelsCommand(0x44, {0x00, 0x01}));
		else if (c.mode == 2)
			PadModelsExchange(*pad, PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03}));
		if (!c.config)
			PadModelsExitConfig(*pad);
		EXPECT_EQ(PadModelsAckEnd(*pad, c.command), c.ackEnd) << c.what;
	}
}

// ---- Guitar, Jogcon, NeGcon and Pop'n ----------------------------------------------------------

TEST_F(PadModelsTest, OtherModelsPollTheirInputs)
{
	// The guitar's Left is bit 15, so the first button byte rests at 0x7F. Strum up clears bit 12
	// there, giving 0x6F, and Green clears bit 1 of the second byte, giving 0xFD. The whammy byte
	// falls from 0x7F to 0 as the bar is pressed.
	PadGuitar guitar(0);
	// The guitar shows Left as pressed and its whammy bar last.
	EXPECT_EQ(PadModelsExchange(guitar, PadModelsCommand(0x42)), (PadModelsBytes{0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}));
	guitar.Set(PadGuitar::GREEN, 1.0f);
	guitar.Set(PadGuitar::STRUM_UP, 1.0f);
	guitar.Set(PadGuitar::WHAMMY, 1.0f);
	EXPECT_EQ(PadModelsExchange(guitar, PadModelsCommand(0x42)), (PadModelsBytes{0x41, 0x5A, 0x6F, 0xFD, 0x7F, 0x7F, 0x7F, 0x00}));

	PadNegcon negcon(0);
	EXPECT_EQ(PadModelsExchange(negcon, PadModelsCommand(0x42)), (PadModelsBytes{0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
	negcon.Set(PadNegcon::PAD_I, 1.0f);
	negcon.Set(PadNegcon::PAD_L, 0.5f);
	negcon.Set(PadNegcon::TWIST_RIGHT, 1.0f);
	EXPECT_EQ(PadModelsExchange(negcon, PadModelsCommand(0x42)), (PadModelsBytes{0x23, 0x5A, 0xFF, 0xBB, 0xFF, 0xFF, 0x00, 0x7F}));

	PadPopn popn(0);
	// The three buttons this controller lacks read as held, which clears the top three bits and
	// leaves 0x1F. The two pressed buttons then clear bits 12 and 0.
	EXPECT_EQ(PadModelsExchange(popn, PadModelsCommand(0x42, {}, 4)), (PadModelsBytes{0x41, 0x5A, 0x1F, 0xFF}));
	popn.Set(PadPopn::YELLOW_RIGHT, 1.0f);
	popn.Set(PadPopn::WHITE_RIGHT, 1.0f);
	EXPECT_EQ(PadModelsExchange(popn, PadModelsCommand(0x42, {}, 4)), (PadModelsBytes{0x41, 0x5A, 0x0F, 0xFE}));
	EXPECT_EQ(popn.GetButtons(), 0xFFFF0FFEu);

	// The Jogcon reports the dial and which way it turned since the last poll.
	PadJogcon jogcon(0);
	jogcon.Set(PadJogcon::DIAL_RIGHT, 0.5f);
	// The dial is a signed 16-bit number, low byte first, followed by the direction: 1 for right,
	// 2 for left, 0 for no movement. Half right is 127, or 7F 00.
	EXPECT_EQ(PadModelsExchange(jogcon, PadModelsCommand(0x42)), (PadModelsBytes{0xE3, 0x5A, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x00}));
	// Nothing moved since the previous poll, so the direction falls back to 0 while the position
	// stays. Each poll thus also updates what the next one compares with.
	EXPECT_EQ(PadModelsExchange(jogcon, PadModelsCommand(0x42)), (PadModelsBytes{0xE3, 0x5A, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00}));
	jogcon.Set(PadJogcon::DIAL_RIGHT, 0.0f);
	jogcon.Set(PadJogcon::DIAL_LEFT, 1.0f);
	// Fully left is -255, which is 0xFF01 and goes out as 01 FF.
	EXPECT_EQ(PadModelsExchange(jogcon, PadModelsCommand(0x42)), (PadModelsBytes{0xE3, 0x5A, 0xFF, 0xFF, 0x01, 0xFF, 0x02, 0x00}));

	// Every model logs a poll byte past its last.
	TestLogCapture log;
	// These lengths are one byte past each model's poll: 8 bytes for the guitar, Jogcon and
	// NeGcon, and 4 for the digital Pop'n.
	PadModelsExchange(guitar, PadModelsCommand(0x42, {}, 9));
	PadModelsExchange(jogcon, PadModelsCommand(0x42, {}, 9));
	PadModelsExchange(negcon, PadModelsCommand(0x42, {}, 9));
	PadModelsExchange(popn, PadModelsCommand(0x42, {}, 5));
	for (const char* poll : {"PadGuitar::Poll", "PadJogcon::Poll", "PadNegcon::Poll", "PadPopn::Poll"})
		EXPECT_TRUE(log.Contains(std::string(poll) + "(00) Did not reach a valid return path!")) << poll;
}

TEST_F(PadModelsTest, OtherModelsAnalogInputs)
{
	// The results fit 127 minus the scaled input times 255, cut to a byte and stopped at 0. An
	// input of 0.2 gives 127 - 51 = 76, and 0.25 at scale 2 passes 127 and gives 0. Inputs under
	// the dead zone leave the bar at 127.
	struct WhammyCase
	{
		float scale, deadzone, value;
		uint8_t whammy;
	};
	const WhammyCase whammies[] = {
		{1.0f, 0.0f, 1.0f, 0}, {1.0f, 0.0f, 0.25f, 63}, {1.0f, 0.1f, 0.04f, 127}, {1.0f, 0.1f, 0.2f, 76}, {2.0f, 0.0f, 0.25f, 0}};
	for (const WhammyCase& c : whammies)
	{
		PadGuitar guitar(0);
		guitar.SetAxisScale(c.deadzone, c.scale);
		guitar.Set(PadGuitar::WHAMMY, c.value);
		EXPECT_EQ(guitar.GetPressure(PadGuitar::WHAMMY), c.whammy) << c.value;
	}

	// The twist moves half a raw step per input step around 128. With both sides at 0.5 the right
	// one wins: 127 / 2 gives 63, and 128 + 63 is 0xBF. The smallest left step still shows, as
	// 0x7F.
	struct TwistCase
	{
		float left, right;
		uint8_t twist;
	};
	const TwistCase twists[] = {{0.0f, 0.0f, 0x80}, {0.0f, 1.0f, 0xFF}, {1.0f, 0.0f, 0x00}, {1 / 255.0f, 0.0f, 0x7F}, {0.5f, 0.5f, 0xBF}};
	for (const TwistCase& c : twists)
	{
		PadNegcon negcon(0);
		negcon.Set(PadNegcon::TWIST_LEFT, c.left);
		negcon.Set(PadNegcon::TWIST_RIGHT, c.right);
		EXPECT_EQ(std::get<1>(negcon.GetRawRightAnalog()), c.twist) << c.left << " " << c.right;
	}

	// The dial's dead zone drops small turns; its scale multiplies.
	PadJogcon jogcon(0);
	jogcon.SetAxisScale(0.1f, 2.0f);
	jogcon.Set(PadJogcon::DIAL_LEFT, 0.05f);
	EXPECT_EQ(jogcon.GetRawLeftAnalog(), std::make_tuple(uint8_t{0x00}, uint8_t{0x00}));
	jogcon.Set(PadJogcon::DIAL_LEFT, 0.2f);
	// 0.2 * 255 * 2 is 102, and to the left that is -102, or 0xFF9A. This pair holds the high byte
	// first, the reverse of the order in the poll.
	EXPECT_EQ(jogcon.GetRawLeftAnalog(), std::make_tuple(uint8_t{0xFF}, uint8_t{0x9A}));
	// The effective input is the size of the turn without its sign, so a turn to the left also
	// reads as positive.
	EXPECT_NEAR(jogcon.GetEffectiveInput(PadJogcon::DIAL_LEFT), 102 / 255.0f, 1e-5f);
}

TEST_F(PadModelsTest, OtherModelsConfigurationCommandsDifferFromTheDualShock2)
{
	// One command with the reply of each model. The guitar, Jogcon and NeGcon end the two 0x46
	// stages with 14 and 0A, where the Pop'n has 0A and 14. Only the Pop'n answers 0x4F, and its
	// 0x41 is all zeros because it is still digital.
	struct Case
	{
		const char* what;
		PadModelsBytes command;
		PadModelsBytes guitar, jogcon, negcon, popn;
	};
	const PadModelsBytes zeros{0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
	const Case cases[] = {
		{"0x41", PadModelsCommand(0x41),
			{0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A},
			{0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}, zeros},
		{"0x45", PadModelsCommand(0x45),
			{0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00},
			{0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}},
		{"0x46 stage 0", PadModelsCommand(0x46),
			{0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x14}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x14},
			{0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x14}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
		{"0x46 stage 1", PadModelsCommand(0x46, {0x00, 0x01}),
			{0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x0A}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x0A},
			{0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x0A}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
		{"0x4D", PadModelsCommand(0x4D, {0x00, 0x00, 0x01}),
			{0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
			{0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
		{"0x4F", PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03}), zeros, zeros, zeros,
			{0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A}},
		{"0x47", PadModelsCommand(0x47),
			{0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00},
			{0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
	};
	for (const Case& c : cases)
	{
		PadGuitar guitar(0);
		PadJogcon jogcon(0);
		PadNegcon negcon(0);
		PadPopn popn(0);
		// The two arrays are matched by index, so controllers and expected replies must stay in
		// the same order: guitar, Jogcon, NeGcon, Pop'n.
		PadBase* pads[] = {&guitar, &jogcon, &negcon, &popn};
		const PadModelsBytes* replies[] = {&c.guitar, &c.jogcon, &c.negcon, &c.popn};
		for (size_t i = 0; i < 4; i++)
		{
			PadModelsEnterConfig(*pads[i]);
			EXPECT_EQ(PadModelsExchange(*pads[i], c.command), *replies[i]) << c.what << " model " << i;
		}
	}

	// 0x4D stores the motor maps of the Jogcon and NeGcon and answers the old ones.
	PadJogcon jogcon(0);
	PadNegcon negcon(0);
	// The casts give the braced list a single element type, without which the loop's type could
	// not be deduced from pointers to different classes.
	for (PadBase* pad : {static_cast<PadBase*>(&jogcon), static_cast<PadBase*>(&negcon)})
	{
		PadModelsEnterConfig(*pad);
		PadModelsExchange(*pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
		EXPECT_EQ(PadModelsExchange(*pad, PadModelsCommand(0x4D, {0x00, 0xFF, 0xFF})),
			(PadModelsBytes{0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
	}

	// 0x44 turns the guitar, Jogcon and Pop'n analog; the NeGcon keeps answering 0x23.
	PadGuitar guitar(0);
	PadPopn popn(0);
	for (PadBase* pad : {static_cast<PadBase*>(&guitar), static_cast<PadBase*>(&jogcon), static_cast<PadBase*>(&negcon),
			 static_cast<PadBase*>(&popn)})
	{
		// The Jogcon and NeGcon are still in configuration mode from the loop above. The repeated
		// enter leaves them there, so the helper's check holds for all four.
		PadModelsEnterConfig(*pad);
		PadModelsExchange(*pad, PadModelsCommand(0x44, {0x00, 0x01, 0x03}));
		PadModelsExitConfig(*pad);
		EXPECT_TRUE(pad->GetAnalogLight());
		EXPECT_TRUE(pad->GetAnalogLocked());
	}
	EXPECT_EQ(PadModelsExchange(guitar, {0x42})[0], 0x73);
	EXPECT_EQ(PadModelsExchange(jogcon, {0x42})[0], 0x73);
	// The light and the lock were set on the NeGcon as on the others; only its mode byte does not
	// follow them.
	EXPECT_EQ(PadModelsExchange(negcon, {0x42})[0], 0x23);
	EXPECT_EQ(PadModelsExchange(popn, {0x42})[0], 0x73);
}

TEST_F(PadModelsTest, OtherModelsSummariesAndConfigWarningsNameTheModel)
{
	TestLogCapture log;
	PadGuitar guitar(0);
	PadJogcon jogcon(2);
	PadNegcon negcon(5);
	PadPopn popn(1);
	PadModelsEnterConfig(popn);
	// The mask 0x3F makes the Pop'n analog, so its summary shows AL: On and D+A. The other three
	// get no commands between entering and leaving and report their defaults.
	PadModelsExchange(popn, PadModelsCommand(0x4F, {0x00, 0x3F, 0x00, 0x00}));
	PadModelsExitConfig(popn);
	for (PadBase* pad : {static_cast<PadBase*>(&guitar), static_cast<PadBase*>(&jogcon), static_cast<PadBase*>(&negcon)})
	{
		PadModelsEnterConfig(*pad);
		PadModelsExitConfig(*pad);
		// The controller has already left configuration mode, so this second exit draws the
		// warning, and the 0x47 after it draws the one for configuration-only commands.
		PadModelsExchange(*pad, PadModelsCommand(0x43, {0x00, 0x00}));
		PadModelsExchange(*pad, PadModelsCommand(0x47));
	}
	EXPECT_TRUE(log.Contains("Pad: Guitar Config Finished - P1/S1 - AL: Off - AB: Usable"));
	EXPECT_TRUE(log.Contains("Pad: Jogcon Config Finished - P1/S2 - AL: Off - AB: Usable"));
	EXPECT_TRUE(log.Contains("Pad: NeGcon Config Finished - P2/S2 - AL: Off - AB: Usable"));
	EXPECT_TRUE(log.Contains("Pad: Pop'n Config Finished - P2/S1 - AL: On - AB: Usable - RB: D+A (0x0000003F)"));
	for (const char* model : {"PadGuitar", "PadJogcon", "PadNegcon"})
	{
		EXPECT_TRUE(log.Contains(std::string(model) + "::Config(00) Unexpected exit while not in config mode")) << model;
		EXPECT_TRUE(log.Contains("virtual " + std::string(model) +
								 "::SendCommandByte(47) Config-only command was sent to a pad outside of config mode!"))
			<< model;
	}
}

TEST_F(PadModelsTest, JogconAndNegconMotorsTakeTheirOwnScales)
{
	PadJogcon jogcon(4);
	PadNegcon negcon(7);
	// The pair type is spelled out so that both entries hold a PadBase pointer. Positions 4 and 7
	// differ from each other, so the second pass cannot succeed on the record of the first.
	for (const auto& [pad, slot] : {std::pair<PadBase*, uint32_t>{&jogcon, 4}, std::pair<PadBase*, uint32_t>{&negcon, 7}})
	{
		pad->SetVibrationScale(0, 0.5f);
		pad->SetVibrationScale(1, 0.25f);
		PadModelsEnterConfig(*pad);
		PadModelsExchange(*pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
		PadModelsExitConfig(*pad);
		PadModelsExchange(*pad, {0x42, 0x00, 0x01, 0xFF});
		EXPECT_EQ(s_padModelsMotors.pad, slot);
		EXPECT_NEAR(s_padModelsMotors.large, 0.5f, 1e-5f);
		EXPECT_NEAR(s_padModelsMotors.small, 0.25f, 1e-5f);
	}
	// The guitar and Pop'n have no motors.
	s_padModelsMotors = {};
	PadGuitar guitar(0);
	PadPopn popn(0);
	PadModelsExchange(guitar, {0x42, 0x00, 0x01, 0xFF});
	PadModelsExchange(popn, {0x42, 0x00, 0x01, 0xFF});
	EXPECT_EQ(s_padModelsMotors.calls, 0);
	EXPECT_EQ(guitar.GetVibrationScale(0), 0.0f);
}

// The settings every model takes through the same calls: the motor scales stay only with motors,
// the pressure modifier only on the DualShock 2; raw inputs past the table read 0, and a new pad has
// every button released (the Pop'n without the three buttons it lacks, the empty position none).
TEST_F(PadModelsTest, SharedSettingsAndReadingsOfEveryModel)
{
	struct Case
	{
		// The owning pointer makes a Case impossible to copy, which is why the loop below takes
		// each one by reference.
		std::unique_ptr<PadBase> pad;
		bool motors;
		bool pressure;
		uint32_t buttons;
	};
	Case cases[] = {
		{std::make_unique<PadDualshock2>(0), true, true, 0xFFFFFFFFu},
		{std::make_unique<PadGuitar>(1), false, false, 0xFFFFFFFFu},
		{std::make_unique<PadJogcon>(2), true, false, 0xFFFFFFFFu},
		{std::make_unique<PadNegcon>(3), true, false, 0xFFFFFFFFu},
		{std::make_unique<PadPopn>(4), false, false, 0xFFFF1FFFu},
		{std::make_unique<PadNotConnected>(5), false, false, 0u},
	};
	for (Case& c : cases)
	{
		PadBase& pad = *c.pad;
		SCOPED_TRACE(pad.GetInfo().name);
		EXPECT_EQ(pad.GetVibrationScale(0), c.motors ? 1.0f : 0.0f) << "the default scale";
		pad.SetVibrationScale(0, 0.25f);
		pad.SetVibrationScale(1, 0.75f);
		// Only indexes 0 and 1 name motors. A write to 2 is ignored, and reading it back gives 0
		// even on models with motors.
		pad.SetVibrationScale(2, 0.5f);
		EXPECT_EQ(pad.GetVibrationScale(0), c.motors ? 0.25f : 0.0f);
		EXPECT_EQ(pad.GetVibrationScale(1), c.motors ? 0.75f : 0.0f);
		EXPECT_EQ(pad.GetVibrationScale(2), 0.0f) << "no third motor";

		pad.SetPressureModifier(0.3f);
		EXPECT_EQ(pad.GetPressureModifier(), c.pressure ? 0.3f : 0.0f);

		EXPECT_EQ(pad.GetButtons(), c.buttons);
		// NUM_RAW_INPUTS is the first index beyond the inputs, so this reads exactly at the edge.
		EXPECT_EQ(pad.GetRawInput(PadBase::NUM_RAW_INPUTS), 0);
		EXPECT_FALSE(pad.GetAnalogLight());
		EXPECT_FALSE(pad.GetAnalogLocked());
	}
}

TEST_F(PadModelsTest, OtherModelsStateRoundTrip)
{
	PadGuitar guitar(0);
	guitar.SetAxisScale(0.25f, 1.5f);
	guitar.Set(PadGuitar::WHAMMY, 0.5f);
	PadJogcon jogcon(0);
	PadNegcon negcon(0);
	PadPopn popn(0);
	PadBase* pads[] = {&guitar, &jogcon, &negcon, &popn};
	for (PadBase* pad : pads)
	{
		PadModelsEnterConfig(*pad);
		PadModelsExchange(*pad, PadModelsCommand(0x44, {0x00, 0x01, 0x03}));
		PadModelsExchange(*pad, PadModelsCommand(0x4D, {0x00, 0x00, 0x01}));
	}
	// Sent after the loop because 0x44 had just put the Pop'n in plain analog mode. The pressure
	// mask moves it on to mode byte 0x79, which is checked on the loaded controller at the end.
	PadModelsExchange(popn, PadModelsCommand(0x4F, {0x00, 0xFF, 0xFF, 0x03}));

	PadGuitar guitar2(0);
	PadJogcon jogcon2(0);
	PadNegcon negcon2(0);
	PadPopn popn2(0);
	PadBase* loaded[] = {&guitar2, &jogcon2, &negcon2, &popn2};
	for (size_t i = 0; i < 4; i++)
	{
		ASSERT_TRUE(PadModelsLoad(*loaded[i], PadModelsSave(*pads[i]))) << i;
		EXPECT_TRUE(SavedInConfigMode(*loaded[i])) << i;
		EXPECT_TRUE(loaded[i]->GetAnalogLocked()) << i;
		EXPECT_TRUE(loaded[i]->GetAnalogLight()) << i;
		// The next command answers as the saved controller's.
		EXPECT_EQ(PadModelsExchange(*loaded[i], PadModelsCommand(0x4D, {0x00, 0xFF, 0xFF})),
			PadModelsExchange(*pads[i], PadModelsCommand(0x4D, {0x00, 0xFF, 0xFF})))
			<< i;
		PadModelsExitConfig(*loaded[i]);
		PadModelsExitConfig(*pads[i]);
		EXPECT_EQ(PadModelsExchange(*loaded[i], PadModelsCommand(0x42)), PadModelsExchange(*pads[i], PadModelsCommand(0x42))) << i;
	}
	// The saved bar is at 0 with these settings, while an untouched guitar reads 127, so equality
	// shows that the input was restored.
	EXPECT_EQ(guitar2.GetPressure(PadGuitar::WHAMMY), guitar.GetPressure(PadGuitar::WHAMMY));
	EXPECT_EQ(PadModelsExchange(popn2, {0x42})[0], 0x79);
	// Each model refuses another's block.
	PadNegcon wrong(0);
	EXPECT_FALSE(PadModelsLoad(wrong, PadModelsSave(jogcon)));
}

TEST_F(PadModelsTest, ControllerRecordsListBindingsSettingsAndMotors)
{
	struct Case
	{
		// Refers to the record each class hands out instead of copying it, so the checks look at
		// the data the controllers themselves use.
		const Pad::ControllerInfo& info;
		Pad::ControllerType type;
		const char* name;
		size_t bindings;
		Pad::VibrationCapabilities vibration;
	};
	const Case cases[] = {
		{PadDualshock2::GetControllerInfo(), Pad::ControllerType::DualShock2, "DualShock2", 28,
			Pad::VibrationCapabilities::LargeSmallMotors},
		{PadGuitar::GetControllerInfo(), Pad::ControllerType::Guitar, "Guitar", 11, Pad::VibrationCapabilities::NoVibration},
		{PadJogcon::GetControllerInfo(), Pad::ControllerType::Jogcon, "Jogcon", 22, Pad::VibrationCapabilities::LargeSmallMotors},
		{PadNegcon::GetControllerInfo(), Pad::ControllerType::Negcon, "NeGcon", 16, Pad::VibrationCapabilities::LargeSmallMotors},
		{PadPopn::GetControllerInfo(), Pad::ControllerType::Popn, "Popn", 11, Pad::VibrationCapabilities::NoVibration},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(c.info.type, c.type) << c.name;
		EXPECT_STREQ(c.info.name, c.name);
		EXPECT_EQ(c.info.bindings.size(), c.bindings) << c.name;
		EXPECT_EQ(c.info.vibration_caps, c.vibration) << c.name;
		// Each named button or axis sits at its own bind index.
		for (size_t i = 0; i < c.info.bindings.size(); i++)
		{
			const InputBindingInfo& b = c.info.bindings[i];
			// The name is tested first because it can be null and is printed below. Motor entries
			// are left out since they are not inputs, so their bind index is not held to this
			// rule.
			if (b.name && b.bind_type != InputBindingInfo::Type::Motor)
			{
				EXPECT_EQ(b.bind_index, i) << c.name << " " << b.name;
			}
		}
	}
	PadDualshock2 ds2(0);
	// Compares addresses, not contents: an instance must return the very record that the static
	// call returns.
	EXPECT_EQ(&ds2.GetInfo(), &PadDualshock2::GetControllerInfo());
	EXPECT_EQ(ds2.GetType(), Pad::ControllerType::DualShock2);
}

// ---- Through the SIO2 controller path ----------------------------------------------------------

namespace
{
	class PadModelsSio2Test : public IopTest::IopFixture
	{
	protected:
		static constexpr uint32_t SEND3 = 0x1F808200;
		static constexpr uint32_t DATA_IN = 0x1F808260;
		static constexpr uint32_t DATA_OUT = 0x1F808264;

		void SetUp() override
		{
			// The base fixture comes first, so the devices are installed on an IOP that is already
			// set up, and the SIO2 reset follows. TearDown shuts the controllers down and resets
			// SIO2 before the base fixture goes away.
			IopTest::IopFixture::SetUp();
			Sio2Devices::InstallIopDevices();
			g_Sio2.FullReset();
		}

		void TearDown() override
		{
			Pad::Shutdown();
			g_Sio2.FullReset();
			IopTest::IopFixture::TearDown();
		}

		// One SIO2 command to port 0: its length in send3 entry 0, its bytes, then every reply.
		static PadModelsBytes Transfer(const PadModelsBytes& bytes)
		{
			// The length sits from bit 8 upwards, so five bytes are written as 0x500 and the low
			// bits stay 0 for port 0. It has to be set before the first data byte.
			iopMemWrite32(SEND3, static_cast<uint32_t>(bytes.size()) << 8);
			for (uint8_t b : bytes)
				iopMemWrite8(DATA_IN, b);
			PadModelsBytes out;
			// Replies are read only after the whole command has been written, one for each byte
			// sent. The address byte is counted too, so these replies start with 0xFF and sit one
			// index later than those of PadModelsExchange.
			for (size_t i = 0; i < bytes.size(); i++)
				out.push_back(iopMemRead8(DATA_OUT));
			return out;
		}
	};
} // namespace

TEST_F(PadModelsSio2Test, DualShock2AnswersThroughSio2)
{
	// The second argument is the number of commands the controller stays away after being swapped
	// in. The test keeps its own pointer so that it can press buttons on the controller the port
	// is using.
	auto pad = std::make_shared<PadDualshock2>(0, 1);
	Pad::SetPad(0, pad);

	// Replaced while running: one command answers as an empty position.
	EXPECT_EQ(Transfer({0x01, 0x42, 0x00, 0x00, 0x00}), (PadModelsBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(Transfer({0x01, 0x42, 0x00, 0x00, 0x00}), (PadModelsBytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
	pad->Set(PadDualshock2::PAD_CROSS, 1.0f);
	EXPECT_EQ(Transfer({0x01, 0x42, 0x00, 0x00, 0x00}), (PadModelsBytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));

	// Into configuration mode, analog and locked, out again: the poll grows to the sticks.
	EXPECT_EQ(Transfer({0x01, 0x43, 0x00, 0x01, 0x00}), (PadModelsBytes{0xFF, 0x41, 0x5A, 0x00, 0x00}));
	EXPECT_EQ(Transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}),
		(PadModelsBytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
	EXPECT_EQ(Transfer({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
		(PadModelsBytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
	// Nine bytes are the address, the two header bytes, two button bytes and four stick bytes.
	// Cross is still held from before, which keeps the 0xBF, and the sticks rest at 0x7F.
	EXPECT_EQ(Transfer({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
		(PadModelsBytes{0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x7F, 0x7F, 0x7F, 0x7F}));
	EXPECT_TRUE(pad->GetAnalogLocked());
}
