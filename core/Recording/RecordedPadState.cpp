// One controller's inputs for one frame of an input recording.

#include "core/Recording/RecordedPadState.h"

#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadBase.h"
#include "core/SIO/PadDualshock2.h"
#include "core/TraceLog.h"

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace
{
	// For each pressure button of the record: its bind index on the DualShock 2, the record byte
	// holding its button bit (0 or 1), that bit, and its name in the controller log.
	struct RecordedButton
	{
		uint32_t bindIndex;
		uint8_t byte;
		uint8_t bit;
		const char* name;
	};

	// Indexed by PressureButton, so the rows must stay in that enum's order. Row i also belongs to
	// pressure byte 6 + i of the record; moving a row would change the meaning of stored
	// recordings.
	constexpr RecordedButton RECORDED_BUTTONS[] = {
		{PadDualshock2::PAD_RIGHT, 0, 5, "D-Right"},
		{PadDualshock2::PAD_LEFT, 0, 7, "D-Left"},
		{PadDualshock2::PAD_UP, 0, 4, "D-Up"},
		{PadDualshock2::PAD_DOWN, 0, 6, "D-Down"},
		{PadDualshock2::PAD_TRIANGLE, 1, 4, "Triangle"},
		{PadDualshock2::PAD_CIRCLE, 1, 5, "Circle"},
		{PadDualshock2::PAD_CROSS, 1, 6, "Cross"},
		{PadDualshock2::PAD_SQUARE, 1, 7, "Square"},
		{PadDualshock2::PAD_L1, 1, 2, "L1"},
		{PadDualshock2::PAD_R1, 1, 3, "R1"},
		{PadDualshock2::PAD_L2, 1, 0, "L2"},
		{PadDualshock2::PAD_R2, 1, 1, "R2"},
	};

	// Bits of record byte 0 for the buttons without pressure.
	constexpr uint8_t BIT_SELECT = 0;
	constexpr uint8_t BIT_L3 = 1;
	constexpr uint8_t BIT_R3 = 2;
	constexpr uint8_t BIT_START = 3;

	bool RecordedBitPressed(uint8_t byte, uint8_t bit)
	{
		// A clear bit is a pressed button: in 0xEF bit 4 is clear, so in record byte 0 that is
		// D-Up held down.
		return (byte & (1u << bit)) == 0;
	}
} // namespace

RecordedPadState::RecordedPadState(uint32_t port, uint32_t slot)
	: m_unifiedSlot(sioConvertPortAndSlotToPad(port, slot))
	, m_port(port)
	, m_slot(slot)
{
}

// Takes a snapshot of the raw inputs, with the pressed flags worked out last because they are
// derived from the button bytes.
RecordedPadState RecordedPadState::fromController(uint32_t port, uint32_t slot)
{
	RecordedPadState state(port, slot);
	const std::shared_ptr<PadBase> pad = Pad::GetPad(state.m_unifiedSlot);
	const uint32_t buttons = pad->GetButtons();
	// The upper of the two low bytes is record byte 0. For buttons 0xEFFF this gives 0xEF here and
	// 0xFF in the next byte: D-Up pressed, everything else released.
	state.m_buttons1 = static_cast<uint8_t>(buttons >> 8);
	state.m_buttons2 = static_cast<uint8_t>(buttons);
	std::tie(state.m_rightX, state.m_rightY) = pad->GetRawRightAnalog();
	std::tie(state.m_leftX, state.m_leftY) = pad->GetRawLeftAnalog();
	for (uint32_t i = 0; i < PRESSURE_COUNT; i++)
		state.m_pressure[i] = pad->GetRawInput(RECORDED_BUTTONS[i].bindIndex);
	state.updatePressedFlags();
	return state;
}

// The inverse of toBytes(): bytes 0 to 5 are buttons and sticks, bytes 6 to 17 the pressures. Any
// byte values are accepted; nothing is checked.
RecordedPadState RecordedPadState::fromBytes(uint32_t port, uint32_t slot, const Bytes& bytes)
{
	RecordedPadState state(port, slot);
	state.m_buttons1 = bytes[0];
	state.m_buttons2 = bytes[1];
	state.m_rightX = bytes[2];
	state.m_rightY = bytes[3];
	state.m_leftX = bytes[4];
	state.m_leftY = bytes[5];
	for (uint32_t i = 0; i < PRESSURE_COUNT; i++)
		state.m_pressure[i] = bytes[6 + i];
	state.updatePressedFlags();
	return state;
}

RecordedPadState::Bytes RecordedPadState::toBytes() const
{
	// The pressed flags are not stored, since fromBytes() derives them again from the two button
	// bytes. Each of the 18 bytes is assigned, so the array needs no initial value.
	Bytes bytes;
	bytes[0] = m_buttons1;
	bytes[1] = m_buttons2;
	bytes[2] = m_rightX;
	bytes[3] = m_rightY;
	bytes[4] = m_leftX;
	bytes[5] = m_leftY;
	for (uint32_t i = 0; i < PRESSURE_COUNT; i++)
		bytes[6 + i] = m_pressure[i];
	return bytes;
}

void RecordedPadState::updatePressedFlags()
{
	for (uint32_t i = 0; i < PRESSURE_COUNT; i++)
	{
		// The table says which button byte and bit belong to pressure i. A flag depends on that
		// bit alone; a pressure above 0 does not make a button pressed.
		const RecordedButton& button = RECORDED_BUTTONS[i];
		m_pressed[i] = RecordedBitPressed(button.byte == 0 ? m_buttons1 : m_buttons2, button.bit);
	}
	m_startPressed = RecordedBitPressed(m_buttons1, BIT_START);
	m_selectPressed = RecordedBitPressed(m_buttons1, BIT_SELECT);
	m_l3Pressed = RecordedBitPressed(m_buttons1, BIT_L3);
	m_r3Pressed = RecordedBitPressed(m_buttons1, BIT_R3);
}

void RecordedPadState::applyToController() const
{
	const std::shared_ptr<PadBase> pad = Pad::GetPad(m_unifiedSlot);
	// Passes flag and pressure on together, because the record holds them separately and they need
	// not agree.
	const auto setPressure = [this, &pad](PressureButton button) {
		pad->SetRawPressureButton(RECORDED_BUTTONS[button].bindIndex, {m_pressed[button], m_pressure[button]});
	};

	// The left stick goes first here, whereas the record stores the right one first.
	pad->SetRawAnalogs({m_leftX, m_leftY}, {m_rightX, m_rightY});
	for (const PressureButton button : {PRESSURE_RIGHT, PRESSURE_LEFT, PRESSURE_UP, PRESSURE_DOWN})
		setPressure(button);
	// These four have no pressure byte in the record, so they are set fully on or fully off.
	pad->Set(PadDualshock2::PAD_START, m_startPressed ? 1.0f : 0.0f);
	pad->Set(PadDualshock2::PAD_SELECT, m_selectPressed ? 1.0f : 0.0f);
	pad->Set(PadDualshock2::PAD_R3, m_r3Pressed ? 1.0f : 0.0f);
	pad->Set(PadDualshock2::PAD_L3, m_l3Pressed ? 1.0f : 0.0f);
	for (const PressureButton button : {PRESSURE_SQUARE, PRESSURE_CROSS, PRESSURE_CIRCLE, PRESSURE_TRIANGLE,
			 PRESSURE_R1, PRESSURE_L1, PRESSURE_R2, PRESSURE_L2})
		setPressure(button);
}

void RecordedPadState::log() const
{
	// Leaves before any text is built, as this may run for each controller in each frame.
	if (!TraceLog::Controller.IsEnabled())
		return;

	std::string buttons;
	for (const PressureButton button : {PRESSURE_SQUARE, PRESSURE_CROSS, PRESSURE_CIRCLE, PRESSURE_TRIANGLE,
			 PRESSURE_RIGHT, PRESSURE_LEFT, PRESSURE_UP, PRESSURE_DOWN, PRESSURE_R1, PRESSURE_L1, PRESSURE_R2,
			 PRESSURE_L2})
	{
		// Only pressed buttons are listed, each with its pressure, such as " Cross:255".
		if (m_pressed[button])
			fmt::format_to(std::back_inserter(buttons), " {}:{}", RECORDED_BUTTONS[button].name, m_pressure[button]);
	}
	const std::pair<bool, const char*> plain[] = {
		{m_startPressed, "Start"}, {m_selectPressed, "Select"}, {m_r3Pressed, "R3"}, {m_l3Pressed, "L3"}};
	for (const auto& [isPressed, name] : plain)
	{
		if (isPressed)
			fmt::format_to(std::back_inserter(buttons), " {}", name);
	}

	const std::string sticks = fmt::format("Left: [{}, {}] | Right: [{}, {}]", m_leftX, m_leftY, m_rightX, m_rightY);
	TraceLog::Controller.Write(
		fmt::format("[PAD {}:{}]\n\t[Buttons]: {}\n\t[Analogs]: {}\n", m_port, m_slot, buttons, sticks));
}
