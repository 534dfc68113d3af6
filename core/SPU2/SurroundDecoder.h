// SurroundDecoder: expands stereo into 3, 5, 6 or 8 channels in the frequency domain. Every bin of
// a windowed block is placed in a square sound field from the level and phase difference of left and
// right, the position is reshaped by the user's settings, and the bin's energy is spread over the
// speakers through per-speaker gain maps; low bins can go to an LFE channel. Hann-squared windows
// with 50 % overlap; double-precision real transforms through FFTW, planned at construction so that
// decoding allocates nothing.
#pragma once

#include <cstdint>

class SurroundDecoder
{
public:
	static constexpr uint32_t GRID = 21;
	static constexpr uint32_t MAX_CHANNELS = 8;

	// The speaker layouts, in the order of the expansion modes that select them.
	enum Layout : uint32_t
	{
		LAYOUT_STEREO_LFE = 0, // left, right, LFE
		LAYOUT_QUAD = 1, // front left, front right, back left, back right, LFE
		LAYOUT_51 = 2, // front left, front centre, front right, back left, back right, LFE
		LAYOUT_71 = 3, // front left, front centre, front right, side left, side right, back left, back right, LFE
		LAYOUT_COUNT = 4,
	};

	// Row r is the front/back position r / 10 - 1 (row 0 the back edge), column c the left/right
	// position c / 10 - 1 (column 0 the left edge).
	using GainMap = float[GRID][GRID];

	SurroundDecoder(uint32_t layout, uint32_t block_size);
	~SurroundDecoder();

	SurroundDecoder(const SurroundDecoder&) = delete;
	SurroundDecoder& operator=(const SurroundDecoder&) = delete;

	// The gain map of a layout's channel (the LFE's is all zeros); -1, 0 or +1 for left, centre, right.
	static const GainMap& GetGainMap(uint32_t layout, uint32_t channel);
	static int GetChannelSign(uint32_t layout, uint32_t channel);

	uint32_t GetBlockSize() const { return m_block_size; }
	uint32_t GetChannels() const { return m_channels; }

	void SetBassRedirection(bool enabled) { m_bass_redirection = enabled; }
	void SetCircularWrap(float degrees) { m_circular_wrap = degrees; }
	void SetShift(float shift) { m_shift = shift; }
	void SetDepth(float depth) { m_depth = depth; }
	void SetFocus(float focus) { m_focus = focus; }
	// Kept with the other settings; no step of the decoder reads it.
	void SetCenterImage(float center_image) { m_center_image = center_image; }
	void SetFrontSeparation(float separation) { m_front_separation = separation; }
	void SetRearSeparation(float separation) { m_rear_separation = separation; }
	// Normalised frequencies (cutoff Hz × 2 / sample rate), stored as bin numbers.
	void SetLowCutoff(float frequency);
	void SetHighCutoff(float frequency);

	// Decodes block size interleaved stereo frames. The result's first block size frames (channel
	// count floats each) are valid until the next call.
	const float* Decode(const float* stereo);
	void Flush();

	// Where a bin with these magnitudes and phases sits after every reshaping step: x left (-1) to
	// right (+1), y back (-1) to front (+1). Exposed for the tests of the placement.
	void EstimatePosition(double amp_left, double amp_right, double phase_left, double phase_right, double* x,
		double* y) const;

private:
	void WindowStep(const float* stereo);

	uint32_t m_layout;
	uint32_t m_block_size;
	uint32_t m_channels;
	float m_circular_wrap = 90.0f;
	float m_shift = 0.0f;
	float m_depth = 1.0f;
	float m_focus = 0.0f;
	float m_center_image = 1.0f;
	float m_front_separation = 1.0f;
	float m_rear_separation = 1.0f;
	float m_low_cutoff;
	float m_high_cutoff;
	bool m_bass_redirection = false;
	bool m_first_block = true;

	// FFTW buffers (its own allocator, aligned for its SIMD code) and plans.
	double* m_left = nullptr;
	double* m_right = nullptr;
	double* m_synthesis = nullptr;
	void* m_left_spectrum = nullptr; // fftw_complex[N / 2 + 1]
	void* m_right_spectrum = nullptr;
	void* m_inverse_input = nullptr; // the inverse transform overwrites its input: a scratch copy
	void* m_channel_spectra[MAX_CHANNELS] = {};
	void* m_forward_left = nullptr; // fftw_plan
	void* m_forward_right = nullptr;
	void* m_inverse = nullptr;

	float* m_history = nullptr; // 1.5 N stereo frames
	float* m_output = nullptr; // 1.5 N frames of the layout's channels
	double* m_window = nullptr;
};
