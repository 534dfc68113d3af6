// RecordedPadState: one controller's inputs for one frame of an input recording. It is taken from
// a live controller, kept as the 18 bytes of a controller record in the recording file, pushed back
// into a controller on replay and written to the controller log.
//
// The record, byte by byte: the two button bytes of the DualShock 2 poll (byte 0: Left, Down,
// Right, Up, Start, R3, L3, Select from bit 7 down; byte 1: Square, Cross, Circle, Triangle, R1, L1,
// R2, L2; a set bit is a released button), the right stick (x, y), the left stick (x, y), then the
// pressures of Right, Left, Up, Down, Triangle, Circle, Cross, Square, L1, R1, L2 and R2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class RecordedPadState
{
public:
	static constexpr size_t RECORD_SIZE = 18;
	using Bytes = std::array<uint8_t, RECORD_SIZE>;

	// Sticks centred, every button released, no pressure.
	RecordedPadState(uint32_t port, uint32_t slot);

	// The live controller at (port, slot).
	static RecordedPadState fromController(uint32_t port, uint32_t slot);
	// A record read from the file for (port, slot).
	static RecordedPadState fromBytes(uint32_t port, uint32_t slot, const Bytes& bytes);

	// The record as it is stored in the file.
	Bytes toBytes() const;
	// Feeds the record's inputs into the controller at its position.
	void applyToController() const;
	// Writes the record to the controller log while that log is on.
	void log() const;

	uint32_t getPort() const { return m_port; }

private:
	// Pressure buttons in the order of their bytes in the record.
	enum PressureButton : uint32_t
	{
		PRESSURE_RIGHT,
		PRESSURE_LEFT,
		PRESSURE_UP,
		PRESSURE_DOWN,
		PRESSURE_TRIANGLE,
		PRESSURE_CIRCLE,
		PRESSURE_CROSS,
		PRESSURE_SQUARE,
		PRESSURE_L1,
		PRESSURE_R1,
		PRESSURE_L2,
		PRESSURE_R2,
		PRESSURE_COUNT,
	};

	// The pressed flags follow the button bytes.
	void updatePressedFlags();

	uint32_t m_unifiedSlot;
	uint32_t m_port;
	uint32_t m_slot;
	uint8_t m_rightX = 0x7F;
	uint8_t m_rightY = 0x7F;
	uint8_t m_leftX = 0x7F;
	uint8_t m_leftY = 0x7F;
	uint8_t m_buttons1 = 0xFF; // record byte 0
	uint8_t m_buttons2 = 0xFF; // record byte 1
	std::array<uint8_t, PRESSURE_COUNT> m_pressure = {};
	std::array<bool, PRESSURE_COUNT> m_pressed = {};
	bool m_startPressed = false;
	bool m_selectPressed = false;
	bool m_l3Pressed = false;
	bool m_r3Pressed = false;
};
