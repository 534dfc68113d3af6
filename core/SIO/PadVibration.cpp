// The seam between the controllers' motors and the host's.

#include "core/SIO/PadVibration.h"

#include <algorithm>

namespace
{
	PadVibration::Handler s_padVibrationHandler = nullptr;

	// One motor byte's step as an intensity.
	constexpr float PAD_MOTOR_STEP = 0.003921569f;
} // namespace

void PadVibration::SetHandler(Handler handler)
{
	s_padVibrationHandler = handler;
}

void PadVibration::ApplyPollMotors(uint32_t padIndex, uint8_t smallByte, uint8_t largeByte, uint8_t smallMap,
	uint8_t largeMap, const std::array<float, 2>& scales)
{
	uint8_t largeLevel = 0;
	if (largeMap == 1)
		largeLevel = largeByte;
	else if (largeMap == 0)
		largeLevel = smallByte;

	bool smallOn = false;
	if (smallMap == 1)
		smallOn = (largeByte & 1) != 0;
	else if (smallMap == 0)
		smallOn = (smallByte & 1) != 0;

	// Each motor takes its own scale: 0 is the large motor's ("LargeMotorScale"), 1 the small one's.
	const float large = std::min(static_cast<float>(largeLevel) * scales[0] * PAD_MOTOR_STEP, 1.0f);
	const float small = std::min((smallOn ? 255.0f : 0.0f) * scales[1] * PAD_MOTOR_STEP, 1.0f);
	if (s_padVibrationHandler)
		s_padVibrationHandler(padIndex, large, small);
}
