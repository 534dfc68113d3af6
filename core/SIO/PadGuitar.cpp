// The guitar controller: its inputs, settings and command set.

#include "core/SIO/PadGuitar.h"

#include "common/Console.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadModelInfo.h"
#include "core/StateWrapper.h"

#include <algorithm>

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_guitarBindings[] = {
		{"Up", "Strum Up", nullptr, InputBindingInfo::Type::Button, PadGuitar::STRUM_UP, GenericInputBinding::Up},
		{"Down", "Strum Down", nullptr, InputBindingInfo::Type::Button, PadGuitar::STRUM_DOWN, GenericInputBinding::Down},
		{"Select", "Select", nullptr, InputBindingInfo::Type::Button, PadGuitar::SELECT, GenericInputBinding::Select},
		{"Start", "Start", nullptr, InputBindingInfo::Type::Button, PadGuitar::START, GenericInputBinding::Start},
		{"Green", "Green Fret", nullptr, InputBindingInfo::Type::Button, PadGuitar::GREEN, GenericInputBinding::R2},
		{"Red", "Red Fret", nullptr, InputBindingInfo::Type::Button, PadGuitar::RED, GenericInputBinding::Circle},
		{"Yellow", "Yellow Fret", nullptr, InputBindingInfo::Type::Button, PadGuitar::YELLOW, GenericInputBinding::Triangle},
		{"Blue", "Blue Fret", nullptr, InputBindingInfo::Type::Button, PadGuitar::BLUE, GenericInputBinding::Cross},
		{"Orange", "Orange Fret", nullptr, InputBindingInfo::Type::Button, PadGuitar::ORANGE, GenericInputBinding::Square},
		{"Whammy", "Whammy Bar", nullptr, InputBindingInfo::Type::HalfAxis, PadGuitar::WHAMMY, GenericInputBinding::LUp},
		{"Tilt", "Tilt Up", nullptr, InputBindingInfo::Type::Button, PadGuitar::TILT, GenericInputBinding::L2},
	};

	// The number strings run default, minimum, maximum, step. A dead zone of 0.00 turns the check
	// in Set off, since it asks for more than zero.
	constexpr SettingInfo s_guitarSettings[] = {
		{SettingInfo::Type::Float, "Deadzone", "Whammy Bar Deadzone",
			"Sets the whammy bar deadzone. Inputs below this value will not be sent to the PS2.",
			"0.00", "0.00", "1.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
		{SettingInfo::Type::Float, "AxisScale", "Whammy Bar Sensitivity", "Sets the whammy bar axis scaling factor.",
			"1.0", "0.01", "2.00", "0.01", PadModelInfo::PERCENT_FORMAT, nullptr, nullptr, PadModelInfo::PERCENT_MULTIPLIER},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_guitarInfo = PadModelInfo::Make(Pad::ControllerType::Guitar, "Guitar", "Guitar",
		"\u2443", s_guitarBindings, s_guitarSettings, Pad::VibrationCapabilities::NoVibration);

	// The button-word bit of each bind index (the whammy bar has none and uses bit 0).
	constexpr uint8_t s_guitarBindBits[PadGuitar::LENGTH] = {12, 14, 8, 11, 1, 5, 4, 6, 7, 0, 0};

	// Model 0x01, analog by its light, the DualShock's stage tables the other way round; no motors.
	// Its mode byte follows the light.
	constexpr PadBasicModel::Model s_guitarModel{"PadGuitar", "virtual PadGuitar::SendCommandByte", "PadGuitar::Config",
		"Guitar", PadSharedReplies{0x01, false, 0x14, 0x0A, false}, 0};
} // namespace

// The guitar starts with mode byte 0x41 and, having no motors, passes nullptr as the last
// argument.
PadGuitar::PadGuitar(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadBasicModel(unifiedSlot, disconnectCountdown, s_guitarModel, 0x41, nullptr)
{
}

PadGuitar::~PadGuitar() = default;

const Pad::ControllerInfo& PadGuitar::GetControllerInfo()
{
	return s_guitarInfo;
}

const Pad::ControllerInfo& PadGuitar::GetInfo() const
{
	return GetControllerInfo();
}

void PadGuitar::Set(uint32_t bindIndex, float value)
{
	if (bindIndex >= LENGTH)
		return;

	// The bar has its own byte and no button bit, so it must leave before the button path below.
	if (bindIndex == WHAMMY)
	{
		// The byte falls from 127 as the bar is pressed. At sensitivity 1.0 a value of 0.25 gives
		// 63.25, stored as 63, and about half the travel already reaches 0. The clamp holds
		// anything further at 0.
		m_whammy = static_cast<uint8_t>(std::clamp(value * m_axisScale * -255.0f + 127.0f, 0.0f, 127.0f));
		const float deflection = (127 - m_whammy) / 127.0f;
		// The dead zone is compared with the finished byte, so the sensitivity counts towards it.
		// A value of 0.04 gives 116, a deflection of 11/127 or about 0.087, which a dead zone of
		// 0.10 returns to rest. A deflection equal to the dead zone is inside it.
		if (m_axisDeadzone > 0.0f && deflection != 0.0f && deflection <= m_axisDeadzone)
			m_whammy = 127;
		return;
	}

	const float used = (value < m_buttonDeadzone) ? 0.0f : value;
	m_rawInputs[bindIndex] = static_cast<uint8_t>(std::clamp(used * 255.0f, 0.0f, 255.0f));
	// The bit follows the value after the dead zone, so a press below it counts as released and
	// stores 0.
	SetButtonBit(s_guitarBindBits[bindIndex], used > 0.0f);
}

// Stores state and pressure as given, without the dead zone of Set.
void PadGuitar::SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value)
{
	if (bindIndex >= LENGTH)
		return;
	const auto [pressed, pressure] = value;
	m_rawInputs[bindIndex] = pressure;
	SetButtonBit(s_guitarBindBits[bindIndex], pressed);
}

float PadGuitar::GetEffectiveInput(uint32_t bindIndex) const
{
	// Turns the stored byte back into a fraction: 255 gives 1.0 and 51 gives 0.2.
	return GetRawInput(bindIndex) / 255.0f;
}

uint8_t PadGuitar::GetPressure(uint32_t bindIndex) const
{
	// Frets, strum and tilt answer 0 even while held. The bar answers 127 at rest, so a caller
	// cannot take a value above 0 as pressed.
	return bindIndex == WHAMMY ? m_whammy : 0;
}

bool PadGuitar::Freeze(StateWrapper& sw)
{
	// The sensitivity and dead zones that Set applies are passed along with the bar's position.
	return FreezeModel(sw, "PadGuitar", m_whammy, m_analogLight, m_analogLocked, m_constantStage, m_axisScale, m_axisDeadzone,
		m_buttonDeadzone);
}

uint8_t PadGuitar::Poll(uint8_t commandByte)
{
	// The command byte is used for the warning alone, because there is no motor to drive from it.
	switch (m_commandBytes)
	{
		// A clear bit means pressed, so masking off the top bit reports Left as held: with nothing
		// pressed, 0xFF goes out as 0x7F.
		case 3:
			// The guitar reports its Left bit as pressed.
			return static_cast<uint8_t>(m_buttons >> 8) & 0x7F;
		case 4:
			// The frets and the tilt lie in this low byte; Green alone is bit 1 and gives 0xFD.
			return static_cast<uint8_t>(m_buttons);
		// These three places carry stick axes on the DualShock 2, and 0x7F is the centre of an
		// axis.
		case 5:
		case 6:
		case 7:
			return 0x7F;
		// The bar takes the place of the left stick's vertical axis, where falling from 127 to 0
		// means pushing up.
		case 8:
			return m_whammy;
		default:
			Console::Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "PadGuitar::Poll",
				commandByte);
			return 0x00;
	}
}
