// Frame converters of the host back ends: from the surround decoder's channel order (the ring's
// frames) to the order a host library expects. Entry k of an output frame takes internal channel
// i_k; a channel the host does not take (the quadraphonic mode's LFE) is dropped.
//   internal orders: stereo with LFE L, R, LFE; quad FL, FR, BL, BR, LFE;
//                    5.1 FL, FC, FR, BL, BR, LFE; 7.1 FL, FC, FR, SL, SR, BL, BR, LFE
#pragma once

#include "core/Config.h"
#include "core/SPU2/AudioStream.h"

#include <cstdint>

namespace AudioFrameConverters
{
	void ConvertStereoLFE(float* dest, const float* src, uint32_t frames);
	void ConvertQuadraphonic(float* dest, const float* src, uint32_t frames);
	void ConvertQuadraphonicLFE(float* dest, const float* src, uint32_t frames);
	void ConvertSurround51(float* dest, const float* src, uint32_t frames);
	// 7.1 for cubeb: FL, FR, FC, LFE, BL, BR, SL, SR.
	void ConvertSurround71Cubeb(float* dest, const float* src, uint32_t frames);
	// 7.1 for SDL: FL, FR, FC, LFE, SL, SR, BL, BR.
	void ConvertSurround71SDL(float* dest, const float* src, uint32_t frames);

	enum class Host : uint8_t
	{
		Cubeb,
		SDL,
	};
	// The converter of an expansion mode for a host (the stereo copy when expansion is off).
	AudioStream::FrameConverter GetConverter(AudioExpansionMode mode, Host host);
} // namespace AudioFrameConverters
