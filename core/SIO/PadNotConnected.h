// PadNotConnected: the empty controller position. It has no inputs, ignores every setting and
// answers 0xFF to every command byte without touching the acknowledge line, so a SIO0 transfer to
// it stays open until the software ends it.
#pragma once

#include "core/SIO/PadBase.h"

class PadNotConnected : public PadBase
{
public:
	explicit PadNotConnected(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadNotConnected() override;

	Pad::ControllerType GetType() const override;
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override;
	std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const override;
	uint32_t GetButtons() const override;
	uint8_t GetPressure(uint32_t bindIndex) const override;
	uint8_t SendCommandByte(uint8_t commandByte) override;

	static const Pad::ControllerInfo& GetControllerInfo();
};
