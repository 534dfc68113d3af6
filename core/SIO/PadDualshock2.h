// PadDualshock2: the standard controller (type 1), the default of the first port. Host input
// becomes the button word, one pressure byte per button and the two sticks; the console reads them
// in digital (0x41), analog (0x73) or analog-with-pressure (0x79) mode and configures the
// controller (modes, analog lock, motor mapping) through the configuration commands. The poll
// drives the host's motors.
#pragma once

#include "core/SIO/PadBase.h"

#include <cstdint>
#include <tuple>

class PadDualshock2 final : public PadBase
{
public:
	// Bind indexes of the binding list.
	enum Inputs : uint32_t
	{
		PAD_UP,
		PAD_RIGHT,
		PAD_DOWN,
		PAD_LEFT,
		PAD_TRIANGLE,
		PAD_CIRCLE,
		PAD_CROSS,
		PAD_SQUARE,
		PAD_SELECT,
		PAD_START,
		PAD_L1,
		PAD_L2,
		PAD_R1,
		PAD_R2,
		PAD_L3,
		PAD_R3,
		PAD_ANALOG,
		PAD_PRESSURE,
		PAD_L_UP,
		PAD_L_RIGHT,
		PAD_L_DOWN,
		PAD_L_LEFT,
		PAD_R_UP,
		PAD_R_RIGHT,
		PAD_R_DOWN,
		PAD_R_LEFT,
		LENGTH,
	};

	// Bits of the button word (a set bit is a released button). Bits 8 to 15 go out as the first
	// button byte of a poll, bits 0 to 7 as the second.
	enum ButtonBits : uint32_t
	{
		BIT_L2 = 0,
		BIT_R2 = 1,
		BIT_L1 = 2,
		BIT_R1 = 3,
		BIT_TRIANGLE = 4,
		BIT_CIRCLE = 5,
		BIT_CROSS = 6,
		BIT_SQUARE = 7,
		BIT_SELECT = 8,
		BIT_L3 = 9,
		BIT_R3 = 10,
		BIT_START = 11,
		BIT_UP = 12,
		BIT_RIGHT = 13,
		BIT_DOWN = 14,
		BIT_LEFT = 15,
		BIT_ANALOG = 16,
		BIT_PRESSURE = 17,
	};

	explicit PadDualshock2(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadDualshock2() override;

	static const Pad::ControllerInfo& GetControllerInfo();

	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetPressureModifier() const override;
	void SetPressureModifier(float mod) override;
	void SetAnalogInvertL(bool x, bool y) override;
	void SetAnalogInvertR(bool x, bool y) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override;
	std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const override;
	uint8_t GetPressure(uint32_t bindIndex) const override;
	[[nodiscard]] bool Freeze(StateWrapper& sw) override;
	uint8_t SendCommandByte(uint8_t commandByte) override;

private:
	void UpdateStick(bool right);
	void ApplyPressureModifier();
	void ToggleAnalogLight();
	void LogConfigSummary() const;
	uint8_t CommandTable(uint8_t commandByte);
	uint8_t Poll(uint8_t commandByte);
	uint8_t Config(uint8_t commandByte);

	uint8_t m_leftX = 0x7F;
	uint8_t m_leftY = 0x7F;
	uint8_t m_rightX = 0x7F;
	uint8_t m_rightY = 0x7F;
	bool m_invertLeftX = false;
	bool m_invertLeftY = false;
	bool m_invertRightX = false;
	bool m_invertRightY = false;
	bool m_analogPressed = false;
	uint32_t m_responseBytes = 0;
	float m_pressureModifier = 0.5f;
	PadMotors m_motors;
};
