// PadPopn: the nine-button music controller (type 5) with Start and Select. It answers in the
// digital framing and the DualShock 2's configuration commands; it has no sticks, settings or
// motors.
#pragma once

#include "core/SIO/PadBase.h"

#include <cstdint>
#include <tuple>

class PadPopn final : public PadBase
{
public:
	// Bind indexes of the binding list.
	enum Inputs : uint32_t
	{
		YELLOW_LEFT,
		YELLOW_RIGHT,
		BLUE_LEFT,
		BLUE_RIGHT,
		WHITE_LEFT,
		WHITE_RIGHT,
		GREEN_LEFT,
		GREEN_RIGHT,
		RED,
		START,
		SELECT,
		LENGTH,
	};

	explicit PadPopn(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadPopn() override;

	static const Pad::ControllerInfo& GetControllerInfo();

	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	uint32_t GetButtons() const override;
	[[nodiscard]] bool Freeze(StateWrapper& sw) override;
	uint8_t SendCommandByte(uint8_t commandByte) override;

private:
	uint8_t CommandTable(uint8_t commandByte);
	uint8_t Poll(uint8_t commandByte);
	void LogConfigSummary() const;

	bool m_analogPressed = false;
	uint32_t m_responseBytes = 0;
};
