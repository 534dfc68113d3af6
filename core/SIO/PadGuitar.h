// PadGuitar: the guitar controller (type 2): five frets, strum up and down, the whammy bar and the
// tilt switch, answered in the digital framing with the whammy bar as the last poll byte. It has
// no motors.
#pragma once

#include "core/SIO/PadBase.h"

#include <cstdint>
#include <tuple>

class PadGuitar final : public PadBase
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

	Pad::ControllerType GetType() const override;
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(uint32_t bindIndex, float value) override;
	void SetRawAnalogs(const std::tuple<uint8_t, uint8_t> left, const std::tuple<uint8_t, uint8_t> right) override;
	void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) override;
	void SetAxisScale(float deadzone, float scale) override;
	float GetVibrationScale(uint32_t motor) const override;
	void SetVibrationScale(uint32_t motor, float scale) override;
	float GetPressureModifier() const override;
	void SetPressureModifier(float mod) override;
	void SetButtonDeadzone(float deadzone) override;
	void SetAnalogInvertL(bool x, bool y) override;
	void SetAnalogInvertR(bool x, bool y) override;
	float GetEffectiveInput(uint32_t bindIndex) const override;
	uint8_t GetRawInput(uint32_t bindIndex) const override;
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override;
	std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const override;
	uint32_t GetButtons() const override;
	uint8_t GetPressure(uint32_t bindIndex) const override;
	bool GetAnalogLight() const override;
	bool GetAnalogLocked() const override;
	[[nodiscard]] bool Freeze(StateWrapper& sw) override;
	uint8_t SendCommandByte(uint8_t commandByte) override;

private:
	uint8_t CommandTable(uint8_t commandByte);
	uint8_t Poll(uint8_t commandByte);

	uint32_t m_buttons = 0xFFFFFFFFu;
	// 127 with the bar at rest, 0 fully pressed.
	uint8_t m_whammy = 127;
	bool m_constantStage = false;
	float m_axisScale = 1.0f;
	float m_axisDeadzone = 0.0f;
	float m_buttonDeadzone = 0.0f;
};
