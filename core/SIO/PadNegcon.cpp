// The NeGcon: its inputs, settings and command set.

#include "core/SIO/PadNegcon.h"

#include "common/Console.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadModelInfo.h"

#include <algorithm>

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_negconBindings[] = {
		{"Up", "D-Pad Up", "\u219F", InputBindingInfo::Type::Button, PadNegcon::PAD_UP, GenericInputBinding::Up},
		{"Right", "D-Pad Right", "\u21A0", InputBindingInfo::Type::Button, PadNegcon::PAD_RIGHT, GenericInputBinding::Right},
		{"Down", "D-Pad Down", "\u21A1", InputBindingInfo::Type::Button, PadNegcon::PAD_DOWN, GenericInputBinding::Down},
		{"Left", "D-Pad Left", "\u219E", InputBindingInfo::Type::Button, PadNegcon::PAD_LEFT, GenericInputBinding::Left},
		{"B", "B Button", "\u21D2", InputBindingInfo::Type::Button, PadNegcon::PAD_B, GenericInputBinding::Triangle},
		{"A", "A Button", "\u21D3", InputBindingInfo::Type::Button, PadNegcon::PAD_A, GenericInputBinding::Circle},
		{"I", "I Button", nullptr, InputBindingInfo::Type::Button, PadNegcon::PAD_I, GenericInputBinding::Cross},
		{"II", "II Button", nullptr, InputBindingInfo::Type::Button, PadNegcon::PAD_II, GenericInputBinding::Square},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 8, GenericInputBinding::Unknown},
		{"Start", "Start", "\u21F8", InputBindingInfo::Type::Button, PadNegcon::PAD_START, GenericInputBinding::Start},
		{"L", "L (Left Bumper)", "\u21B0", InputBindingInfo::Type::Button, PadNegcon::PAD_L, GenericInputBinding::L2},
		{"R", "R (Right Bumper)", "\u21B1", InputBindingInfo::Type::Button, PadNegcon::PAD_R, GenericInputBinding::R2},
		{"TwistLeft", "Twist (Left)", nullptr, InputBindingInfo::Type::HalfAxis, PadNegcon::TWIST_LEFT, GenericInputBinding::LLeft},
		{"TwistRight", "Twist (Right)", nullptr, InputBindingInfo::Type::HalfAxis, PadNegcon::TWIST_RIGHT, GenericInputBinding::LRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::SmallMotor},
	};

	// The default deadzone of 0.00 switches the deadzone test in Set off. The multiplier turns the
	// stored fraction into the percentage shown, so a sensitivity of 1.0 reads as 100% and can go
	// from 1% to 200%.
	constexpr SettingInfo s_negconSettings[] = {
		{SettingInfo::Type::Float, "Deadzone", "Twist Deadzone",
			"Sets the twist deadzone. Inputs below this value will not be sent to the PS2.",
			"0.00", "0.00", "1.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
		{SettingInfo::Type::Float, "AxisScale", "Twist Sensitivity", "Sets the twist scaling factor.",
			"1.0", "0.01", "2.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_negconInfo = PadModelInfo::Make(Pad::ControllerType::Negcon, "NeGcon", "NeGcon",
		"\u244B", s_negconBindings, s_negconSettings, Pad::VibrationCapabilities::LargeSmallMotors);

	// The button-word bit of each button bind index (the empty entry 8 and the twist have none and
	// use bit 0).
	constexpr uint8_t s_negconBindBits[PadNegcon::LENGTH] = {12, 13, 14, 15, 4, 5, 6, 7, 0, 11, 2, 3, 0, 0};

	// The mode byte the NeGcon answers outside configuration mode, whatever its mode.
	constexpr uint8_t NEGCON_MODE = 0x23;

	// Model 0x03, always analog, the DualShock's stage tables the other way round; the light follows
	// the game, the mode byte stays the NeGcon's.
	constexpr PadMotorModel::Model s_negconModel{"PadNegcon", "virtual PadNegcon::SendCommandByte", "PadNegcon::Config",
		"NeGcon", PadSharedReplies{0x03, true, 0x14, 0x0A, false}, NEGCON_MODE};
} // namespace

// NEGCON_MODE goes in twice: as the model's fixed mode and as the starting mode byte, so both
// agree from the first command. The base keeps a reference to s_negconModel, which is a file
// constant and so outlives every controller.
PadNegcon::PadNegcon(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadMotorModel(unifiedSlot, disconnectCountdown, s_negconModel, NEGCON_MODE)
{
}

PadNegcon::~PadNegcon() = default;

const Pad::ControllerInfo& PadNegcon::GetControllerInfo()
{
	return s_negconInfo;
}

const Pad::ControllerInfo& PadNegcon::GetInfo() const
{
	return GetControllerInfo();
}

void PadNegcon::Set(uint32_t bindIndex, float value)
{
	// Index 8 is the gap in the binding list between II and Start. It has no button, and its table
	// entry of 0 would otherwise move bit 0 of the button word.
	if (bindIndex >= LENGTH || bindIndex == 8)
		return;

	if (bindIndex == TWIST_LEFT || bindIndex == TWIST_RIGHT)
	{
		// The deadzone cuts off and does not rescale: with 0.2 set and a scale of 1.0, an input of
		// 0.19 gives 0 and 0.5 gives 127. The scale comes afterwards, so 0.6 at a scale of 2.0
		// would be 306 and is held at 255.
		const float used = (m_axisDeadzone > 0.0f && value < m_axisDeadzone) ? 0.0f : value;
		m_rawInputs[bindIndex] = static_cast<uint8_t>(std::clamp(used * m_axisScale * 255.0f, 0.0f, 255.0f));
		// Both halves are read back because they share one output byte. Right wins while it is not
		// zero; a held left half shows again once right returns to 0. Right 255 gives 127 + 128 =
		// 255, left 101 gives 127 - 50 = 77. The unsigned type matters: the resting value relies
		// on the wrap.
		const uint32_t left = m_rawInputs[TWIST_LEFT];
		const uint32_t right = m_rawInputs[TWIST_RIGHT];
		// Left 0 wraps to 0x80 (at rest), 1 gives 127 and 255 gives 0.
		m_twist = static_cast<uint8_t>(right != 0 ? 127 + (right + 1) / 2 : 127 - (left - 1) / 2);
		// The twist has no bit in the button word, so it must leave before SetButtonBit.
		return;
	}

	const uint8_t byte = static_cast<uint8_t>(std::clamp(value * 255.0f, 0.0f, 255.0f));
	m_rawInputs[bindIndex] = byte;
	// I, II and L go out twice in a poll: as a bit in the button word and as a level byte of their
	// own. The other buttons have the bit alone.
	if (bindIndex == PAD_I)
		m_buttonI = byte;
	else if (bindIndex == PAD_II)
		m_buttonII = byte;
	else if (bindIndex == PAD_L)
		m_buttonL = byte;
	// The bit follows the converted byte, so an input under 1/255 counts as released.
	SetButtonBit(s_negconBindBits[bindIndex], byte != 0);
}

void PadNegcon::SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right)
{
	// The pairs have the same order as GetRawLeftAnalog and GetRawRightAnalog return, so values
	// read there can be put back unchanged. Deadzone and scale are not applied, and m_rawInputs
	// keeps its old bytes.
	std::tie(m_buttonI, m_buttonII) = left;
	std::tie(m_buttonL, m_twist) = right;
}

void PadNegcon::SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value)
{
	if (bindIndex >= LENGTH)
		return;
	const auto [pressed, pressure] = value;
	// Only the raw byte and the button bit change here. The level bytes of I, II and L are set
	// through SetRawAnalogs.
	m_rawInputs[bindIndex] = pressure;
	SetButtonBit(s_negconBindBits[bindIndex], pressed);
}

float PadNegcon::GetEffectiveInput(uint32_t bindIndex) const
{
	switch (bindIndex)
	{
		case PAD_I:
			return m_buttonI;
		case PAD_II:
			return m_buttonII;
		case PAD_L:
			return m_buttonL;
		case TWIST_LEFT:
			// Turns the shared byte back into one half's share: 0 gives 1.0 and 126 gives 1/127.
			// The values 127 and 128 count as no twist for either half, so the two are never above
			// zero together.
			return m_twist <= 126 ? (127 - m_twist) / 127.0f : 0.0f;
		case TWIST_RIGHT:
			return m_twist > 128 ? (m_twist - 128) / 127.0f : 0.0f;
		default:
			return GetRawInput(bindIndex);
	}
}

std::tuple<uint8_t, uint8_t> PadNegcon::GetRawLeftAnalog() const
{
	return {m_buttonI, m_buttonII};
}

std::tuple<uint8_t, uint8_t> PadNegcon::GetRawRightAnalog() const
{
	return {m_buttonL, m_twist};
}

uint8_t PadNegcon::Poll(uint8_t commandByte)
{
	// Runs before the reply is chosen, so the motor code sees each byte the game sends, whichever
	// input byte goes back.
	TakePollMotorByte(m_motors, commandByte);
	switch (m_commandBytes)
	{
		case 3:
			return static_cast<uint8_t>(m_buttons >> 8);
		case 4:
			return static_cast<uint8_t>(m_buttons);
		// The twist and the three levels follow the two button bytes, which makes six data bytes,
		// numbers 3 to 8.
		case 5:
			return m_twist;
		case 6:
			return m_buttonI;
		case 7:
			return m_buttonII;
		case 8:
			return m_buttonL;
		default:
			Console::Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "PadNegcon::Poll",
				commandByte);
			return 0x00;
	}
}
