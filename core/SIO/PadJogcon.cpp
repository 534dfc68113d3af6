// The Jogcon: its inputs, settings and command set.

#include "core/SIO/PadJogcon.h"

#include "common/Console.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadModelInfo.h"

#include <algorithm>

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_jogconBindings[] = {
		{"Up", "D-Pad Up", "\u219F", InputBindingInfo::Type::Button, PadJogcon::PAD_UP, GenericInputBinding::Up},
		{"Right", "D-Pad Right", "\u21A0", InputBindingInfo::Type::Button, PadJogcon::PAD_RIGHT, GenericInputBinding::Right},
		{"Down", "D-Pad Down", "\u21A1", InputBindingInfo::Type::Button, PadJogcon::PAD_DOWN, GenericInputBinding::Down},
		{"Left", "D-Pad Left", "\u219E", InputBindingInfo::Type::Button, PadJogcon::PAD_LEFT, GenericInputBinding::Left},
		{"Triangle", "Triangle", "\u21E1", InputBindingInfo::Type::Button, PadJogcon::PAD_TRIANGLE, GenericInputBinding::Triangle},
		{"Circle", "Circle", "\u21E2", InputBindingInfo::Type::Button, PadJogcon::PAD_CIRCLE, GenericInputBinding::Circle},
		{"Cross", "Cross", "\u21E3", InputBindingInfo::Type::Button, PadJogcon::PAD_CROSS, GenericInputBinding::Cross},
		{"Square", "Square", "\u21E0", InputBindingInfo::Type::Button, PadJogcon::PAD_SQUARE, GenericInputBinding::Square},
		{"Select", "Select", "\u21F7", InputBindingInfo::Type::Button, PadJogcon::PAD_SELECT, GenericInputBinding::Select},
		{"Start", "Start", "\u21F8", InputBindingInfo::Type::Button, PadJogcon::PAD_START, GenericInputBinding::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", InputBindingInfo::Type::Button, PadJogcon::PAD_L1, GenericInputBinding::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", InputBindingInfo::Type::Button, PadJogcon::PAD_L2, GenericInputBinding::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", InputBindingInfo::Type::Button, PadJogcon::PAD_R1, GenericInputBinding::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", InputBindingInfo::Type::Button, PadJogcon::PAD_R2, GenericInputBinding::R2},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 14, GenericInputBinding::Unknown},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 15, GenericInputBinding::Unknown},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 16, GenericInputBinding::Unknown},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 17, GenericInputBinding::Unknown},
		{"DialLeft", "Dial (Left)", nullptr, InputBindingInfo::Type::HalfAxis, PadJogcon::DIAL_LEFT, GenericInputBinding::LLeft},
		{"DialRight", "Dial (Right)", nullptr, InputBindingInfo::Type::HalfAxis, PadJogcon::DIAL_RIGHT, GenericInputBinding::LRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::SmallMotor},
	};

	// The number strings run default, minimum, maximum, step. At a sensitivity of 1.0 the full
	// dial value gives 255; at 2.00 half of it is enough.
	constexpr SettingInfo s_jogconSettings[] = {
		{SettingInfo::Type::Float, "Deadzone", "Dial Deadzone",
			"Sets the dial deadzone. Inputs below this value will not be sent to the PS2.",
			"0.00", "0.00", "1.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
		{SettingInfo::Type::Float, "AxisScale", "Dial Sensitivity", "Sets the dial scaling factor.",
			"1.0", "0.01", "2.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_jogconInfo = PadModelInfo::Make(Pad::ControllerType::Jogcon, "Jogcon", "Jogcon",
		"\u2446", s_jogconBindings, s_jogconSettings, Pad::VibrationCapabilities::LargeSmallMotors);

	// The button-word bit of each button bind index: the DualShock 2's.
	constexpr uint8_t s_jogconBindBits[PadJogcon::PAD_R2 + 1] = {12, 13, 14, 15, 4, 5, 6, 7, 8, 11, 2, 0, 3, 1};

	// Model 0x03, analog by its light, the DualShock's stage tables the other way round; its mode
	// byte follows the light.
	constexpr PadMotorModel::Model s_jogconModel{"PadJogcon", "virtual PadJogcon::SendCommandByte", "PadJogcon::Config",
		"Jogcon", PadSharedReplies{0x03, false, 0x14, 0x0A, false}, 0};

	bool JogconIsButton(uint32_t bindIndex)
	{
		// PAD_R2 is the last index in the table of button bits, so this test also guards reads
		// from it. The index is unsigned and needs no lower bound.
		return bindIndex <= PadJogcon::PAD_R2;
	}
} // namespace

PadJogcon::PadJogcon(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadMotorModel(unifiedSlot, disconnectCountdown, s_jogconModel, 0xE3)
{
}

PadJogcon::~PadJogcon() = default;

const Pad::ControllerInfo& PadJogcon::GetControllerInfo()
{
	return s_jogconInfo;
}

const Pad::ControllerInfo& PadJogcon::GetInfo() const
{
	return GetControllerInfo();
}

void PadJogcon::Set(uint32_t bindIndex, float value)
{
	if (bindIndex == DIAL_LEFT || bindIndex == DIAL_RIGHT)
	{
		// The dead zone is applied before the sensitivity, so it refers to the host's own travel.
		// A value equal to the dead zone passes.
		const float used = (m_axisDeadzone > 0.0f && value < m_axisDeadzone) ? 0.0f : value;
		m_rawInputs[bindIndex] = static_cast<uint8_t>(std::clamp(used * m_axisScale * 255.0f, 0.0f, 255.0f));
		// The two directions become one signed number from -255 to 255: a left byte of 200 gives
		// -200. Right wins while it is not 0, and when it returns to 0 a left value that is still
		// held takes over. The byte is widened first, as it could not hold a negative number.
		m_dial = m_rawInputs[DIAL_RIGHT] != 0 ? m_rawInputs[DIAL_RIGHT] : -static_cast<int16_t>(m_rawInputs[DIAL_LEFT]);
		return;
	}
	// Drops every index that is neither dial nor button, before the table is read.
	if (!JogconIsButton(bindIndex))
		return;

	m_rawInputs[bindIndex] = static_cast<uint8_t>(std::clamp(value * 255.0f, 0.0f, 255.0f));
	// The state follows the stored byte, so a value too small to give 1 counts as released: 0.003
	// * 255 is cut to 0. No button dead zone is applied.
	SetButtonBit(s_jogconBindBits[bindIndex], m_rawInputs[bindIndex] != 0);
}

// The left pair is not an X and a Y here but the high and low byte of the dial; the right pair is
// ignored.
void PadJogcon::SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t>)
{
	const auto [high, low] = left;
	// The cast restores the sign: 0xFF and 0x38 join to 0xFF38, which is -200. The whole 16-bit
	// range can arrive this way, well past the 255 that Set stops at.
	m_dial = static_cast<int16_t>((high << 8) | low);
}

// Stores state and pressure as given; the dial position does not change here.
void PadJogcon::SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value)
{
	if (bindIndex >= LENGTH)
		return;
	const auto [pressed, pressure] = value;
	m_rawInputs[bindIndex] = pressure;
	SetButtonBit(JogconIsButton(bindIndex) ? s_jogconBindBits[bindIndex] : 0, pressed);
}

float PadJogcon::GetEffectiveInput(uint32_t bindIndex) const
{
	switch (bindIndex)
	{
		case DIAL_LEFT:
			// Both directions answer with a positive number, and at most one of them is not 0. A
			// dial of -200 gives about 0.78 for left and 0 for right. A raw position beyond 255
			// gives more than 1.0.
			return m_dial < 0 ? -m_dial / 255.0f : 0.0f;
		case DIAL_RIGHT:
			return m_dial > 0 ? m_dial / 255.0f : 0.0f;
		default:
			return GetRawInput(bindIndex);
	}
}

// The reverse of SetRawAnalogs, high byte first, so the pair can be handed back to it unchanged.
// Going through an unsigned value keeps the sign bits out of the shift.
std::tuple<uint8_t, uint8_t> PadJogcon::GetRawLeftAnalog() const
{
	const uint16_t dial = static_cast<uint16_t>(m_dial);
	return {static_cast<uint8_t>(dial >> 8), static_cast<uint8_t>(dial)};
}

uint8_t PadJogcon::Poll(uint8_t commandByte)
{
	const uint16_t dial = static_cast<uint16_t>(m_dial);
	// The motor byte arrives in the same exchange as the reply leaves, so it is taken before the
	// switch can return.
	TakePollMotorByte(m_motors, commandByte);
	switch (m_commandBytes)
	{
		case 3:
			return static_cast<uint8_t>(m_buttons >> 8);
		case 4:
			return static_cast<uint8_t>(m_buttons);
		// The dial goes out low byte first, the opposite of GetRawLeftAnalog: -200 is sent as
		// 0x38, then 0xFF.
		case 5:
			return static_cast<uint8_t>(dial);
		case 6:
			return static_cast<uint8_t>(dial >> 8);
		case 7:
		{
			// Which way the dial turned since the last poll: 01 one way, 02 the other.
			const uint8_t turn = (m_lastDial < m_dial) ? 0x01 : (m_dial < m_lastDial) ? 0x02 : 0x00;
			// Stored after the comparison, which would otherwise always find no turn. Because it
			// happens at byte 7 alone, a poll that stops earlier leaves the turn to be reported by
			// the next one. The comparison uses the signed position, so a move from -200 to 50
			// counts as 0x01.
			m_lastDial = m_dial;
			return turn;
		}
		// Fills the reply up to its sixth byte.
		case 8:
			return 0x00;
		// Reached for a byte index below 3 or above 8.
		default:
			Console::Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "PadJogcon::Poll",
				commandByte);
			return 0x00;
	}
}
