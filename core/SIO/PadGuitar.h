// PadGuitar: the guitar controller (type 2): five frets, strum up and down, the whammy bar and the
// tilt switch, answered in the digital framing with the whammy bar as the last poll byte. It has
// no motors.
#pragma once

#include "core/SIO/PadBasicModel.h"

#include <cstdint>
#include <tuple>

class PadGuitar final : public PadBasicModel
{
public:
	// Bind indexes of the binding list.
	enum Inputs : uint32_t
	{
		STRUM_UP,
		STRUM_DOWN,
		SELECT,
		START,
		GREEN,
		RED,
		YELLOW,
		BLUE,
		ORANGE,
		WHAMMY,
		TILT,
		LENGTH,
	};

	explicit PadGuitar(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	~PadGuitar() override;

	static const Pad::ControllerInfo& GetControllerInfo();

	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	uint8_t GetPressure(uint32_t bindIndex) const override;
	[[nodiscard]] bool Freeze(StateWrapper& sw) override;

private:
	uint8_t Poll(uint8_t commandByte) override;

	// 127 with the bar at rest, 0 fully pressed.
	uint8_t m_whammy = 127;
};
