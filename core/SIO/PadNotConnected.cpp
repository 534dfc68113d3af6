// The empty controller position.

#include "core/SIO/PadNotConnected.h"

#include "core/SIO/Pad.h"

PadNotConnected::PadNotConnected(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadBase(unifiedSlot, disconnectCountdown)
{
}

PadNotConnected::~PadNotConnected() = default;

const Pad::ControllerInfo& PadNotConnected::GetControllerInfo()
{
	static constexpr Pad::ControllerInfo info{Pad::ControllerType::NotConnected, "None", "Not Connected", nullptr,
		{}, Pad::VibrationCapabilities::NoVibration};
	return info;
}

Pad::ControllerType PadNotConnected::GetType() const
{
	return Pad::ControllerType::NotConnected;
}

const Pad::ControllerInfo& PadNotConnected::GetInfo() const
{
	return GetControllerInfo();
}

// Nothing is plugged in: every input and setting is dropped, and every reading is zero.

void PadNotConnected::Set(uint32_t, float) {}
void PadNotConnected::SetRawPressureButton(uint32_t, const std::tuple<bool, uint8_t>) {}

float PadNotConnected::GetEffectiveInput(uint32_t) const
{
	return 0.0f;
}

std::tuple<uint8_t, uint8_t> PadNotConnected::GetRawLeftAnalog() const
{
	return {0, 0};
}

std::tuple<uint8_t, uint8_t> PadNotConnected::GetRawRightAnalog() const
{
	return {0, 0};
}

uint32_t PadNotConnected::GetButtons() const
{
	return 0;
}

uint8_t PadNotConnected::GetPressure(uint32_t) const
{
	return 0;
}

uint8_t PadNotConnected::SendCommandByte(uint8_t)
{
	// The line floats high; the acknowledge line is left as it is.
	return 0xFF;
}
