// The environment variables that tune the upscaler step: each is read once per process, on first
// use. The Parse* functions give the value for a text (null: the variable is not set).
#pragma once

namespace VKUpscalerEnvironment
{
	// "OXLE_FSR_DEBUG": first character '1': the upscale pass writes the output and sharpening is skipped.
	bool ParseFSRDebug(const char* text);
	// "OXLE_DLSS_PRESET": first character 'A' to 'O' selects preset 1-15; anything else 0.
	int ParseDLSSPreset(const char* text);
	// "OXLE_DLSS_MOTION": motion vectors are estimated unless the first character is '0'.
	bool ParseDLSSMotion(const char* text);
	// "OXLE_DLSS_MV_SCALE" and "OXLE_DLSS_BIAS": a decimal number, `fallback` when unset; text that is
	// no number reads as 0.
	float ParseDecimal(const char* text, float fallback);

	bool IsFSRDebugEnabled();
	int GetDLSSPreset();
	bool IsDLSSMotionEnabled();
} // namespace VKUpscalerEnvironment

float GetDLSSMotionVectorScale();
float GetDLSSBias();
// The bias mask is made when "OXLE_DLSS_BIAS" is above 0.
bool IsDLSSBiasEnabled();
