// The upscaler's environment variables, read once per process.

#include "core/GS/Renderers/Vulkan/VKUpscalerEnvironment.h"

#include <cstdlib>

// Pure parsers turn a variable's text, or null when it is unset, into a value, and the getters
// that call them keep the result in a function-local static, so a change to the environment after
// the first call has no effect.
bool VKUpscalerEnvironment::ParseFSRDebug(const char* text)
{
	return text && text[0] == '1';
}

int VKUpscalerEnvironment::ParseDLSSPreset(const char* text)
{
	if (!text || text[0] < 'A' || text[0] > 'O')
		return 0;
	// 'A' is 65 in ASCII, so "A" gives 1 and "O" (79) gives 15; 0 stays free for the rejected
	// texts.
	return text[0] - 64;
}

bool VKUpscalerEnvironment::ParseDLSSMotion(const char* text)
{
	return !text || text[0] != '0';
}

float VKUpscalerEnvironment::ParseDecimal(const char* text, float fallback)
{
	if (!text)
		return fallback;
	// strtof leaves 0 for text that does not start with a number.
	return std::strtof(text, nullptr);
}

bool VKUpscalerEnvironment::IsFSRDebugEnabled()
{
	static const bool value = ParseFSRDebug(std::getenv("OXLE_FSR_DEBUG"));
	return value;
}

int VKUpscalerEnvironment::GetDLSSPreset()
{
	static const int value = ParseDLSSPreset(std::getenv("OXLE_DLSS_PRESET"));
	return value;
}

bool VKUpscalerEnvironment::IsDLSSMotionEnabled()
{
	static const bool value = ParseDLSSMotion(std::getenv("OXLE_DLSS_MOTION"));
	return value;
}

float GetDLSSMotionVectorScale()
{
	static const float value = VKUpscalerEnvironment::ParseDecimal(std::getenv("OXLE_DLSS_MV_SCALE"), 1.0f);
	return value;
}

float GetDLSSBias()
{
	static const float value = VKUpscalerEnvironment::ParseDecimal(std::getenv("OXLE_DLSS_BIAS"), 1.0f);
	return value;
}

bool IsDLSSBiasEnabled()
{
	// Unset gives the fallback 1.0, so the bias is on by default; "0", "-1" or "abc" turns it off.
	return GetDLSSBias() > 0.0f;
}
