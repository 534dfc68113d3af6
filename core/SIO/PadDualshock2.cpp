// The DualShock 2: its inputs, settings and command set.

#include "core/SIO/PadDualshock2.h"

#include "common/Console.h"
#include "core/Host.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadCommands.h"
#include "core/SIO/PadModelInfo.h"
#include "core/SIO/Sio0.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_ds2Bindings[] = {
		{"Up", "D-Pad Up", "\u219F", InputBindingInfo::Type::Button, PadDualshock2::PAD_UP, GenericInputBinding::Up},
		{"Right", "D-Pad Right", "\u21A0", InputBindingInfo::Type::Button, PadDualshock2::PAD_RIGHT, GenericInputBinding::Right},
		{"Down", "D-Pad Down", "\u21A1", InputBindingInfo::Type::Button, PadDualshock2::PAD_DOWN, GenericInputBinding::Down},
		{"Left", "D-Pad Left", "\u219E", InputBindingInfo::Type::Button, PadDualshock2::PAD_LEFT, GenericInputBinding::Left},
		{"Triangle", "Triangle", "\u21E1", InputBindingInfo::Type::Button, PadDualshock2::PAD_TRIANGLE, GenericInputBinding::Triangle},
		{"Circle", "Circle", "\u21E2", InputBindingInfo::Type::Button, PadDualshock2::PAD_CIRCLE, GenericInputBinding::Circle},
		{"Cross", "Cross", "\u21E3", InputBindingInfo::Type::Button, PadDualshock2::PAD_CROSS, GenericInputBinding::Cross},
		{"Square", "Square", "\u21E0", InputBindingInfo::Type::Button, PadDualshock2::PAD_SQUARE, GenericInputBinding::Square},
		{"Select", "Select", "\u21F7", InputBindingInfo::Type::Button, PadDualshock2::PAD_SELECT, GenericInputBinding::Select},
		{"Start", "Start", "\u21F8", InputBindingInfo::Type::Button, PadDualshock2::PAD_START, GenericInputBinding::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", InputBindingInfo::Type::Button, PadDualshock2::PAD_L1, GenericInputBinding::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_L2, GenericInputBinding::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", InputBindingInfo::Type::Button, PadDualshock2::PAD_R1, GenericInputBinding::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_R2, GenericInputBinding::R2},
		{"L3", "L3 (Left Stick Button)", "\u21BA", InputBindingInfo::Type::Button, PadDualshock2::PAD_L3, GenericInputBinding::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", InputBindingInfo::Type::Button, PadDualshock2::PAD_R3, GenericInputBinding::R3},
		{"Analog", "Analog Toggle", "\u21D4", InputBindingInfo::Type::Button, PadDualshock2::PAD_ANALOG, GenericInputBinding::Analog},
		{"Pressure", "Apply Pressure", "\u21F3", InputBindingInfo::Type::Button, PadDualshock2::PAD_PRESSURE, GenericInputBinding::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_L_UP, GenericInputBinding::LUp},
		{"LRight", "Left Stick Right", "\u21C0", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_L_RIGHT, GenericInputBinding::LRight},
		{"LDown", "Left Stick Down", "\u21C2", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_L_DOWN, GenericInputBinding::LDown},
		{"LLeft", "Left Stick Left", "\u21BC", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_L_LEFT, GenericInputBinding::LLeft},
		{"RUp", "Right Stick Up", "\u21BF", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_R_UP, GenericInputBinding::RUp},
		{"RRight", "Right Stick Right", "\u21C1", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_R_RIGHT, GenericInputBinding::RRight},
		{"RDown", "Right Stick Down", "\u21C3", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_R_DOWN, GenericInputBinding::RDown},
		{"RLeft", "Right Stick Left", "\u21BD", InputBindingInfo::Type::HalfAxis, PadDualshock2::PAD_R_LEFT, GenericInputBinding::RLeft},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::SmallMotor},
	};

	// The position in this list is the stored number, 0 to 3, as the limits of InvertL and InvertR
	// below state. The order follows two bits: 1 is left/right, 2 is up/down, 3 is both. The
	// closing nullptr marks the end, since the list carries no count.
	constexpr const char* s_ds2InvertChoices[] = {
		"Not Inverted", "Invert Left/Right", "Invert Up/Down", "Invert Left/Right + Up/Down", nullptr};

	constexpr const char* DS2_PCT = PadModelInfo::PERCENT_FORMAT;
	constexpr float DS2_PCT_MUL = PadModelInfo::PERCENT_MULTIPLIER;

	// The number strings run default, minimum, maximum, step. The default sensitivity of 1.33
	// brings a stick direction to its full byte of 255 at about 75% of the host stick's travel.
	// The pressure modifier starts at 0.01 instead of 0, which keeps its reciprocal in
	// ApplyPressureModifier finite.
	constexpr SettingInfo s_ds2Settings[] = {
		{SettingInfo::Type::IntegerList, "InvertL", "Invert Left Stick", "Inverts the direction of the left analog stick.",
			"0", "0", "3", nullptr, nullptr, s_ds2InvertChoices, nullptr, 1.0f},
		{SettingInfo::Type::IntegerList, "InvertR", "Invert Right Stick", "Inverts the direction of the right analog stick.",
			"0", "0", "3", nullptr, nullptr, s_ds2InvertChoices, nullptr, 1.0f},
		{SettingInfo::Type::Float, "Deadzone", "Analog Deadzone",
			"Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.",
			"0.00", "0.00", "1.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
		{SettingInfo::Type::Float, "AxisScale", "Analog Sensitivity",
			"Sets the analog stick axis scaling factor. A value between 130% and 140% is recommended when using recent "
			"controllers, e.g. DualShock 4, Xbox One Controller.",
			"1.33", "0.01", "2.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
		{SettingInfo::Type::Float, "LargeMotorScale", "Large Motor Vibration Scale",
			"Increases or decreases the intensity of low frequency vibration sent by the game.",
			"1.00", "0.00", "2.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
		{SettingInfo::Type::Float, "SmallMotorScale", "Small Motor Vibration Scale",
			"Increases or decreases the intensity of high frequency vibration sent by the game.",
			"1.00", "0.00", "2.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
		{SettingInfo::Type::Float, "ButtonDeadzone", "Button/Trigger Deadzone",
			"Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be ignored.",
			"0.00", "0.00", "1.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
		{SettingInfo::Type::Float, "PressureModifier", "Pressure Modifier Amount",
			"Sets the pressure when the modifier button is held.",
			"0.50", "0.01", "1.00", "0.01", DS2_PCT, nullptr, nullptr, DS2_PCT_MUL},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_ds2Info = PadModelInfo::Make(Pad::ControllerType::DualShock2, "DualShock2",
		"DualShock 2", "\u2441", s_ds2Bindings, s_ds2Settings, Pad::VibrationCapabilities::LargeSmallMotors);

	// The button-word bit of each button bind index (the stick directions have none and use bit 0).
	constexpr uint8_t s_ds2BindBits[PadDualshock2::PAD_PRESSURE + 1] = {
		PadDualshock2::BIT_UP, PadDualshock2::BIT_RIGHT, PadDualshock2::BIT_DOWN, PadDualshock2::BIT_LEFT,
		PadDualshock2::BIT_TRIANGLE, PadDualshock2::BIT_CIRCLE, PadDualshock2::BIT_CROSS, PadDualshock2::BIT_SQUARE,
		PadDualshock2::BIT_SELECT, PadDualshock2::BIT_START, PadDualshock2::BIT_L1, PadDualshock2::BIT_L2,
		PadDualshock2::BIT_R1, PadDualshock2::BIT_R2, PadDualshock2::BIT_L3, PadDualshock2::BIT_R3,
		PadDualshock2::BIT_ANALOG, PadDualshock2::BIT_PRESSURE};

	uint32_t Ds2BitOf(uint32_t bindIndex)
	{
		// The table holds entries 0 to 17, so the bound keeps the stick directions, 18 to 25, from
		// reading past its end. Set deals with those before it gets here.
		return bindIndex <= PadDualshock2::PAD_PRESSURE ? s_ds2BindBits[bindIndex] : 0;
	}

	// The pressure bytes of an analog-with-pressure poll, bytes 9 to 20, by bind index.
	constexpr uint8_t s_ds2PressureOrder[] = {PadDualshock2::PAD_RIGHT, PadDualshock2::PAD_LEFT, PadDualshock2::PAD_UP,
		PadDualshock2::PAD_DOWN, PadDualshock2::PAD_TRIANGLE, PadDualshock2::PAD_CIRCLE, PadDualshock2::PAD_CROSS,
		PadDualshock2::PAD_SQUARE, PadDualshock2::PAD_L1, PadDualshock2::PAD_R1, PadDualshock2::PAD_L2,
		PadDualshock2::PAD_R2};

	// A float 0..255 cut to a byte.
	uint8_t Ds2ToByte(float value)
	{
		// The clamp has to come before the cast, because converting a float outside the byte's
		// range is undefined. The fraction is dropped, not rounded: half a stick at sensitivity
		// 1.33 is 169.575 and gives 169.
		return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
	}

	// An axis from its positive (right or down) and negative (left or up) direction bytes.
	uint8_t Ds2AxisFrom(uint8_t positive, uint8_t negative)
	{
		// The positive side wins when both directions are held. Its 1 to 255 maps to 128 to 255: 1
		// gives 127 + 1 = 128, and 255 gives 127 + 128 = 255.
		if (positive != 0)
			return static_cast<uint8_t>(127 + (positive + 1) / 2);
		// The halved byte is at most 127, so the XOR is the same as 127 minus it: 255 gives 0, and
		// 0 gives the centre 0x7F. A negative byte of 1 halves to 0 and still reads as centre.
		return static_cast<uint8_t>((negative >> 1) ^ 0x7F);
	}

	// A component is inside its share of the dead zone: a negative one when it lies above its
	// (negative) bound, a positive one when it does not pass its bound. A zero component always is:
	// on a stick pushed straight left or up the float angle's cosine or sine comes out a hair below
	// zero, which would otherwise keep the stick from ever centring in those directions.
	bool Ds2WithinBound(float value, float bound)
	{
		if (value == 0.0f)
			return true;
		// The bound carries the same sign as the value, because both come from the same angle.
		// With a bound of -0.25, a value of -0.2 lies inside and -0.3 outside. A value equal to
		// its bound counts as inside on the positive side only.
		return value < 0.0f ? value > bound : value <= bound;
	}

	// The low digit of each mode byte counts the 16-bit words of the poll reply: 1 word is bytes 3
	// and 4, 3 words are bytes 3 to 8, 9 words are bytes 3 to 20. Poll drops the acknowledge line
	// at exactly these ends, so the two must change together.
	constexpr uint8_t DS2_MODE_DIGITAL = 0x41;
	constexpr uint8_t DS2_MODE_ANALOG = 0x73;
	constexpr uint8_t DS2_MODE_PRESSURE = 0x79;
	// One bit for each reply byte: 6 set bits for bytes 3 to 8, 18 for bytes 3 to 20.
	constexpr uint32_t DS2_RESPONSE_ANALOG = 0x3F;
	constexpr uint32_t DS2_RESPONSE_PRESSURE = 0x3FFFF;

	// Model 0x03, analog by its light, stage tables 0x0A and 0x14, the acknowledge line dropped at
	// the last byte.
	constexpr PadSharedReplies s_ds2Replies{0x03, false, 0x0A, 0x14, true};
} // namespace

PadDualshock2::PadDualshock2(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadBase(unifiedSlot, disconnectCountdown)
{
	// The pad starts out as a digital one and answers polls with the two button bytes alone until
	// its mode changes. The member belongs to the base class, so it is assigned here and not in
	// the initialiser list.
	m_modeId = DS2_MODE_DIGITAL;
}

PadDualshock2::~PadDualshock2() = default;

// Static, so that the bindings and settings can be read without a pad object. The object referred
// to is a constant that lasts for the whole run, so callers may keep the reference.
const Pad::ControllerInfo& PadDualshock2::GetControllerInfo()
{
	return s_ds2Info;
}

const Pad::ControllerInfo& PadDualshock2::GetInfo() const
{
	return GetControllerInfo();
}

// Takes one host input and sorts it into one of three paths: triggers, stick directions, then the
// remaining buttons. The order matters, since the button path assumes that the other two have
// already returned.
void PadDualshock2::Set(uint32_t bindIndex, float value)
{
	if (bindIndex >= LENGTH)
		return;

	// The triggers have real travel of their own, so the pressure modifier is not applied to them.
	if (bindIndex == PAD_L2 || bindIndex == PAD_R2)
	{
		float t = std::clamp(value, 0.0f, 1.0f);
		// The dead zone cuts without rescaling the rest: with a dead zone of 0.25, a travel of
		// 0.24 gives 0 and 0.25 gives byte 63 at once.
		if (m_buttonDeadzone > 0.0f && t < m_buttonDeadzone)
			t = 0.0f;
		m_rawInputs[bindIndex] = static_cast<uint8_t>(255.0f * t);
		SetButtonBit(Ds2BitOf(bindIndex), t > 0.0f);
		return;
	}

	// Relies on the stick directions being the last indexes of the enum, left stick before right;
	// the check at the top has already removed LENGTH and above.
	if (bindIndex >= PAD_L_UP)
	{
		m_rawInputs[bindIndex] = Ds2ToByte(value * m_axisScale * 255.0f);
		// The host reports each direction by itself, so the stick is worked out again from all
		// four stored bytes after every change.
		UpdateStick(bindIndex >= PAD_R_UP);
		return;
	}

	// A set bit means released, so a set modifier bit gives full pressure and a clear one gives
	// the reduced amount. A full press with the modifier at 0.5 stores 127.
	const float mod = (m_buttons & (1u << BIT_PRESSURE)) ? 1.0f : m_pressureModifier;
	const float used = (value < m_buttonDeadzone) ? 0.0f : value;
	m_rawInputs[bindIndex] = Ds2ToByte(mod * used * 255.0f);
	// The bit follows the value after the dead zone and not the stored byte, so a light press that
	// the modifier cuts down to 0 still counts as pressed.
	SetButtonBit(Ds2BitOf(bindIndex), used > 0.0f);

	if (bindIndex == PAD_ANALOG && value > 0.0f && !m_analogPressed)
	{
		// One press acts once; the latch stays until another button report.
		m_analogPressed = true;
		// A locked light ignores the press, but the latch above is taken all the same.
		if (!m_analogLocked)
			ToggleAnalogLight();
		return;
	}

	// This has to follow SetButtonBit, because ApplyPressureModifier reads the new state of the
	// modifier from the button word.
	if (bindIndex == PAD_PRESSURE)
		ApplyPressureModifier();

	// Arms the analog button again. Triggers and sticks return earlier, so their reports leave the
	// latch as it is.
	m_analogPressed = false;
}

void PadDualshock2::UpdateStick(bool right)
{
	// The other three directions are found by adding 1 to 3, so the enum must keep the order up,
	// right, down, left for both sticks.
	const uint32_t up = right ? PAD_R_UP : PAD_L_UP;
	const uint8_t rawUp = m_rawInputs[up];
	const uint8_t rawRight = m_rawInputs[up + 1];
	const uint8_t rawDown = m_rawInputs[up + 2];
	const uint8_t rawLeft = m_rawInputs[up + 3];
	const bool invertX = right ? m_invertRightX : m_invertLeftX;
	const bool invertY = right ? m_invertRightY : m_invertLeftY;

	// Inverting swaps the two direction bytes before they are combined. The centre therefore stays
	// at 0x7F, which flipping the finished axis byte would turn into 0x80.
	const uint8_t posX = invertX ? rawLeft : rawRight;
	const uint8_t negX = invertX ? rawRight : rawLeft;
	const uint8_t posY = invertY ? rawUp : rawDown;
	const uint8_t negY = invertY ? rawDown : rawUp;

	uint8_t& axisX = right ? m_rightX : m_leftX;
	uint8_t& axisY = right ? m_rightY : m_leftY;
	// The axes are written before the dead zone is looked at, so each early return below leaves a
	// complete result.
	axisX = Ds2AxisFrom(posX, negX);
	axisY = Ds2AxisFrom(posY, negY);

	if (m_axisDeadzone <= 0.0f)
		return;

	// The dead zone works on the stored bytes, which already include the sensitivity, so a higher
	// sensitivity leaves the dead zone sooner. Positive wins over negative here too, to agree with
	// Ds2AxisFrom.
	const float x = posX ? posX / 255.0f : (negX ? -negX / 255.0f : 0.0f);
	const float y = posY ? posY / 255.0f : (negY ? -negY / 255.0f : 0.0f);
	if (x == 0.0f && y == 0.0f)
		return;

	// A deflection that does not reach the dead zone's circle centres the stick.
	const float angle = std::atan2(y, x);
	// Splitting the dead zone by the angle amounts to comparing the stick's length with it. For x
	// 0.3 and y 0.4 the length is 0.5: a dead zone of 0.6 gives bounds of 0.36 and 0.48 and
	// centres the stick, while 0.4 gives 0.24 and 0.32 and leaves it alone. Outside the circle the
	// axes are not rescaled.
	if (Ds2WithinBound(x, std::cos(angle) * m_axisDeadzone) && Ds2WithinBound(y, std::sin(angle) * m_axisDeadzone))
	{
		axisX = 0x7F;
		axisY = 0x7F;
	}
}

// Adjusts the buttons that are already down when the modifier changes; those pressed later get
// their factor in Set.
void PadDualshock2::ApplyPressureModifier()
{
	const bool held = (m_buttons & (1u << BIT_PRESSURE)) == 0;
	// Releasing the modifier multiplies by the reciprocal, which undoes the reduction.
	const float factor = held ? m_pressureModifier : 1.0f / m_pressureModifier;
	for (uint32_t i = 0; i < PAD_PRESSURE; i++)
	{
		// The triggers keep their travel.
		if (i == PAD_L2 || i == PAD_R2 || m_rawInputs[i] == 0)
			continue;
		// The added half makes up for the fraction lost in the cast. With a modifier of 0.5, 255
		// becomes 127.75, stored as 127, and on release 127.5 * 2 gives 255 again; without the
		// half it would come back as 254. Skipping zero bytes above keeps that half from giving a
		// released button a pressure.
		m_rawInputs[i] = static_cast<uint8_t>(std::min((m_rawInputs[i] + 0.5f) * factor, 255.0f));
	}
}

void PadDualshock2::ToggleAnalogLight()
{
	m_analogLight = !m_analogLight;
	// Turning the light on leads to 0x73 and not to the pressure mode, whichever mode was in force
	// before.
	m_modeId = m_analogLight ? DS2_MODE_ANALOG : DS2_MODE_DIGITAL;

	const auto [port, slot] = GetPortAndSlotForDisplay();
	const std::string text = m_analogLight ?
		Host::TranslateToString("Pad", "Analog light is now on for port {0} / slot {1}") :
		Host::TranslateToString("Pad", "Analog light is now off for port {0} / slot {1}");
	// The key contains the port and slot, so two pads do not share one message. The text is
	// translated at run time, hence fmt::runtime, and every translation has to keep the {0} and
	// {1} places.
	VMHooks::AddKeyedOSDMessage(fmt::format("PadAnalogButtonChange{}{}", port - 1, slot - 1),
		fmt::format(fmt::runtime(text), port, slot), 5.0f);
}

// Writes the finished axis bytes, past inversion, sensitivity and dead zone. The direction bytes
// are not touched, so the next Set on a stick replaces these values with ones worked out from
// them.
void PadDualshock2::SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right)
{
	std::tie(m_leftX, m_leftY) = left;
	std::tie(m_rightX, m_rightY) = right;
}

// Takes pressure and state as given, with no dead zone, no modifier and no analog toggle.
void PadDualshock2::SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value)
{
	if (bindIndex >= LENGTH)
		return;
	const auto [pressed, pressure] = value;
	m_rawInputs[bindIndex] = pressure;
	SetButtonBit(Ds2BitOf(bindIndex), pressed);
}

float PadDualshock2::GetPressureModifier() const
{
	return m_pressureModifier;
}

void PadDualshock2::SetPressureModifier(float mod)
{
	m_pressureModifier = mod;
}

// The new flags show in the axis bytes only when UpdateStick next runs for this stick.
void PadDualshock2::SetAnalogInvertL(bool x, bool y)
{
	m_invertLeftX = x;
	m_invertLeftY = y;
}

void PadDualshock2::SetAnalogInvertR(bool x, bool y)
{
	m_invertRightX = x;
	m_invertRightY = y;
}

float PadDualshock2::GetEffectiveInput(uint32_t bindIndex) const
{
	// Up and left read the low half of their axis, right and down the high half.
	const auto low = [](uint8_t axis) { return axis < 127 ? -(127 - axis) / 127.0f : 0.0f; };
	// The centre 127 gives 0 in both halves. The divisors differ because 127 steps lie below it
	// and 128 above: axis 0 gives -1.0 and axis 255 gives 1.0. Up and left thus come out negative.
	const auto high = [](uint8_t axis) { return axis >= 128 ? (axis - 127) / 128.0f : 0.0f; };
	switch (bindIndex)
	{
		case PAD_L_UP:
			return low(m_leftY);
		case PAD_L_RIGHT:
			return high(m_leftX);
		case PAD_L_DOWN:
			return high(m_leftY);
		case PAD_L_LEFT:
			return low(m_leftX);
		case PAD_R_UP:
			return low(m_rightY);
		case PAD_R_RIGHT:
			return high(m_rightX);
		case PAD_R_DOWN:
			return high(m_rightY);
		case PAD_R_LEFT:
			return low(m_rightX);
		default:
			return GetRawInput(bindIndex);
	}
}

std::tuple<uint8_t, uint8_t> PadDualshock2::GetRawLeftAnalog() const
{
	return {m_leftX, m_leftY};
}

std::tuple<uint8_t, uint8_t> PadDualshock2::GetRawRightAnalog() const
{
	return {m_rightX, m_rightY};
}

// Opposite directions share one axis byte, so up and down return the same value, 0x7F at rest.
uint8_t PadDualshock2::GetPressure(uint32_t bindIndex) const
{
	switch (bindIndex)
	{
		case PAD_L_UP:
		case PAD_L_DOWN:
			return m_leftY;
		case PAD_L_RIGHT:
		case PAD_L_LEFT:
			return m_leftX;
		case PAD_R_UP:
		case PAD_R_DOWN:
			return m_rightY;
		case PAD_R_RIGHT:
		case PAD_R_LEFT:
			return m_rightX;
		default:
			return GetRawInput(bindIndex);
	}
}

bool PadDualshock2::Freeze(StateWrapper& sw)
{
	return FreezeModel(sw, "PadDualshock2", m_analogLight, m_analogLocked, m_analogPressed, m_constantStage,
		m_responseBytes, m_motors.smallMotor, m_motors.largeMotor, m_motors.smallMotorMap, m_motors.largeMotorMap);
}

uint8_t PadDualshock2::SendCommandByte(uint8_t commandByte)
{
	return FrameCommandByte(commandByte, "virtual PadDualshock2::SendCommandByte", m_modeId,
		[this](uint8_t byte) { return CommandTable(byte); });
}

uint8_t PadDualshock2::CommandTable(uint8_t commandByte)
{
	uint8_t reply;
	// The shared handler goes first, and the switch below sees only what it declines. The reply
	// has no value until the handler returns true, so it must not be read otherwise.
	if (AnswerSharedCommand(commandByte, s_ds2Replies, &m_motors, &reply))
		return reply;

	const uint64_t n = m_commandBytes;
	switch (m_currentCommand)
	{
		case 0x40:
			return PadCommands::Reply40(n);
		case 0x41:
			AckOffAtLastByte();
			return (m_modeId == DS2_MODE_ANALOG || m_modeId == DS2_MODE_PRESSURE) ? PadCommands::Reply41Analog(n) : 0x00;
		case 0x42:
			return Poll(commandByte);
		case 0x43:
			return Config(commandByte);
		case 0x44:
			// The mode is derived again from the light, so this command drops the pad out of the
			// pressure mode, to 0x73 or 0x41.
			if (HandleSetModeByte(commandByte))
				m_modeId = m_analogLight ? DS2_MODE_ANALOG : DS2_MODE_DIGITAL;
			AckOffAtLastByte();
			return 0x00;
		case 0x4F:
			return HandleResponseBytesByte(m_responseBytes, commandByte, DS2_RESPONSE_ANALOG, DS2_RESPONSE_PRESSURE,
				DS2_MODE_DIGITAL, DS2_MODE_ANALOG, DS2_MODE_PRESSURE);
		default:
			return 0x00;
	}
}

uint8_t PadDualshock2::Poll(uint8_t commandByte)
{
	// Each byte is exchanged both ways, so the console's motor byte arrives in the same step as
	// the reply leaves and has to be taken before any return.
	TakePollMotorByte(m_motors, commandByte);
	switch (m_commandBytes)
	{
		// With only Cross held, bit 6 is clear: this byte is 0xFF and the next 0xBF. The cast cuts
		// off bits 16 and 17, so the analog and pressure buttons never reach the console.
		case 3:
			return static_cast<uint8_t>(m_buttons >> 8);
		case 4:
			if (m_modeId == DS2_MODE_DIGITAL)
				g_Sio0.SetAcknowledge(false);
			return static_cast<uint8_t>(m_buttons);
		// The right stick goes out before the left.
		case 5:
			return m_rightX;
		case 6:
			return m_rightY;
		case 7:
			return m_leftX;
		case 8:
			// The analog reply ends here; with pressures it goes on to byte 20.
			if (m_modeId != DS2_MODE_PRESSURE)
				g_Sio0.SetAcknowledge(false);
			return m_leftY;
		default:
			break;
	}

	if (m_commandBytes >= 9 && m_commandBytes <= 20)
	{
		// Bytes 9 to 20 map to entries 0 to 11; byte 15, for example, reads entry 6, which is
		// Cross.
		const uint32_t bind = s_ds2PressureOrder[m_commandBytes - 9];
		if (m_commandBytes == 20)
			g_Sio0.SetAcknowledge(false);
		// The button word decides first: a released button sends 0 even if a pressure byte is
		// still stored for it.
		return (m_buttons & (1u << Ds2BitOf(bind))) ? 0x00 : m_rawInputs[bind];
	}

	Console::Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "PadDualshock2::Poll",
		commandByte);
	return 0x00;
}

uint8_t PadDualshock2::Config(uint8_t commandByte)
{
	if (m_commandBytes == 3 && HandleConfigModeByte(commandByte, "PadDualshock2::Config"))
		LogConfigSummary();

	if (m_inConfigMode)
	{
		// These are the same reply ends as in Poll: byte 4 in digital mode, byte 8 in analog mode.
		// Byte 3 has been handled by then, so the check sees the configuration state it left.
		if ((m_commandBytes == 4 && m_modeId == DS2_MODE_DIGITAL) || (m_commandBytes == 8 && m_modeId == DS2_MODE_ANALOG))
			g_Sio0.SetAcknowledge(false);
	}
	return 0x00;
}

void PadDualshock2::LogConfigSummary() const
{
	const auto mapName = [](uint8_t map, const char* zero, const char* one) {
		// The callers swap the names for the two motors: the usual mapping is 0 for the small
		// motor and 1 for the large one.
		return map == 0xFF ? "Disabled" : map == 0 ? zero : map == 1 ? one : "Undefined";
	};
	// Only the exact masks have a name; a partial one shows as U, with its bits in the hexadecimal
	// field.
	const char* responseName = m_responseBytes == 0                 ? "D" :
							   m_responseBytes == DS2_RESPONSE_PRESSURE ? "D+A+P" :
							   m_responseBytes == DS2_RESPONSE_ANALOG   ? "D+A" :
																	  "U";
	const auto [port, slot] = GetPortAndSlotForDisplay();
	Console::WriteLnFmt(
		"Pad: DS2 Config Finished - P{0}/S{1} - AL: {2} - AB: {3} - VS: {4} - VL: {5} - RB: {6} (0x{7:08X})", port,
		slot, m_analogLight ? "On" : "Off", m_analogLocked ? "Locked" : "Usable",
		mapName(m_motors.smallMotorMap, "Normal", "Inverted"), mapName(m_motors.largeMotorMap, "Inverted", "Normal"), responseName,
		m_responseBytes);
}
