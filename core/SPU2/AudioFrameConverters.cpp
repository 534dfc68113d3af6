// The back ends' frame converters: fixed channel permutations, one template per layout.

#include "core/SPU2/AudioFrameConverters.h"

namespace
{
	// Turns interleaved float frames from the surround decoder's channel order into a host
	// library's. GetConverter picks a converter by expansion mode, and each surround converter is
	// one instance of the template below: its first argument is the source stride, the others name
	// the source channel for each output position. Nothing here keeps state, and source and
	// destination must not overlap.
	template <uint32_t IN, uint32_t... MAP>
	void PermuteFrames(float* dest, const float* src, uint32_t frames)
	{
		constexpr uint32_t map[] = {MAP...};
		constexpr uint32_t out = sizeof...(MAP);
		for (uint32_t f = 0; f < frames; f++)
		{
			for (uint32_t k = 0; k < out; k++)
				dest[k] = src[map[k]];
			dest += out;
			src += IN;
		}
	}
} // namespace

void AudioFrameConverters::ConvertStereoLFE(float* dest, const float* src, uint32_t frames)
{
	PermuteFrames<3, 0, 1, 2>(dest, src, frames);
}

void AudioFrameConverters::ConvertQuadraphonic(float* dest, const float* src, uint32_t frames)
{
	// The source stride is 5 although 4 channels come out, so index 4 is skipped and the next
	// frame still starts in the right place.
	PermuteFrames<5, 0, 1, 2, 3>(dest, src, frames);
}

void AudioFrameConverters::ConvertQuadraphonicLFE(float* dest, const float* src, uint32_t frames)
{
	PermuteFrames<5, 0, 1, 4, 2, 3>(dest, src, frames);
}

void AudioFrameConverters::ConvertSurround51(float* dest, const float* src, uint32_t frames)
{
	PermuteFrames<6, 0, 2, 1, 5, 3, 4>(dest, src, frames);
}

void AudioFrameConverters::ConvertSurround71Cubeb(float* dest, const float* src, uint32_t frames)
{
	PermuteFrames<8, 0, 2, 1, 7, 5, 6, 3, 4>(dest, src, frames);
}

void AudioFrameConverters::ConvertSurround71SDL(float* dest, const float* src, uint32_t frames)
{
	PermuteFrames<8, 0, 2, 1, 7, 3, 4, 5, 6>(dest, src, frames);
}

AudioStream::FrameConverter AudioFrameConverters::GetConverter(AudioExpansionMode mode, Host host)
{
	switch (mode)
	{
		case AudioExpansionMode::StereoLFE: return &ConvertStereoLFE;
		case AudioExpansionMode::Quadraphonic: return &ConvertQuadraphonic;
		case AudioExpansionMode::QuadraphonicLFE: return &ConvertQuadraphonicLFE;
		case AudioExpansionMode::Surround51: return &ConvertSurround51;
		case AudioExpansionMode::Surround71:
			// Only 7.1 depends on the host; the two converters differ in output positions 4 to 7.
			return (host == Host::Cubeb) ? &ConvertSurround71Cubeb : &ConvertSurround71SDL;
		case AudioExpansionMode::Disabled:
		default: return &AudioStream::CopyStereoFrames;
	}
}
