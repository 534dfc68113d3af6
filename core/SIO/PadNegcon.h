// PadNegcon: the twisting controller (type 4). Its two halves turn against each other (the twist,
// 0x80 at rest) and three of its buttons (I, II and L) are analog. It answers the fixed mode byte
// 0x23 and drives the host's motors like the DualShock 2.
#pragma once

#include "core/SIO/PadBasicModel.h"

#include <cstdint>
#include <tuple>

class PadNegcon final : public PadMotorModel
{
public:
	// Bind indexes of the binding list.
	enum Inputs : uint32_t
	{
		PAD_UP,
		PAD_RIGHT,
		PAD_DOWN,
		PAD_LEFT,
		PAD_B,
		PAD_A,
		PAD_I,
		PAD_II,
		PAD_START = 9,
		PAD_L,
		PAD_R,
		TWIST_LEFT,
		TWIST_RIGHT,
		LENGTH,
	};

	explicit PadNegcon(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadNegcon() override;

	static const Pad::ControllerInfo& GetControllerInfo();

	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override;
	std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const override;

private:
	uint8_t Poll(uint8_t commandByte) override;

	uint8_t m_buttonI = 0;
	uint8_t m_buttonII = 0;
	uint8_t m_buttonL = 0;
	uint8_t m_twist = 0x80;
};
