// PadJogcon: the controller with a dial in place of the sticks (type 3). The dial's position is a
// signed 16-bit count; a poll answers it with the direction it turned since the last poll, and
// drives the host's motors like the DualShock 2.
#pragma once

#include "core/SIO/PadBasicModel.h"

#include <cstdint>
#include <tuple>

class PadJogcon final : public PadMotorModel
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
		DIAL_LEFT = 18,
		DIAL_RIGHT,
		LENGTH,
	};

	explicit PadJogcon(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadJogcon() override;

	static const Pad::ControllerInfo& GetControllerInfo();

	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override;

private:
	uint8_t Poll(uint8_t commandByte) override;

	int16_t m_dial = 0;
	int16_t m_lastDial = 0;
};
