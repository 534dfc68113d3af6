// The surround expansion decoder: analysis, placement of every bin, spreading over the speakers and
// overlap-add synthesis.

#include "core/SPU2/SurroundDecoder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
	constexpr float PI_F = 3.14159265f;

	// FFTW's planner is not reentrant: decoders may be built and destroyed on different threads.
	std::mutex s_fftw_planner_mutex;

	// The panning law. Each speaker sits at a point of the square sound field; its gain falls off
	// with a quarter cosine along each axis, reaching 0 at the given distance from its point:
	//   gain(x, y) = cos(pi/2 * min(|x - px| / reach_x, 1)) * cos(pi/2 * min(|y - py| / reach_y, 1)).
	// That is 1 at the speaker's own point, smooth inside the field, and 0 on the far side. Right-hand
	// speakers are the mirror images of the left-hand ones (px negated), so every map is symmetric.
	struct SpeakerPlacement
	{
		float px; // -1 left edge .. +1 right edge
		float py; // -1 back edge .. +1 front edge
		float reach_x;
		float reach_y;
		int sign; // which input phase the speaker takes: -1 left, 0 centre, +1 right
	};

	struct LayoutDescription
	{
		uint32_t channels; // the last one is the LFE
		SpeakerPlacement speakers[SurroundDecoder::MAX_CHANNELS - 1];
	};

	// clang-format off
	constexpr LayoutDescription LAYOUTS[SurroundDecoder::LAYOUT_COUNT] = {
		// Stereo with LFE: left and right cover the whole depth of the field.
		{3, {{-1.0f, 1.0f, 2.0f, 6.0f, -1}, {1.0f, 1.0f, 2.0f, 6.0f, 1}}},
		// Quadraphonic: four corners, each reaching across the field.
		{5, {{-1.0f, 1.0f, 2.0f, 2.0f, -1}, {1.0f, 1.0f, 2.0f, 2.0f, 1},
			 {-1.0f, -1.0f, 2.0f, 2.0f, -1}, {1.0f, -1.0f, 2.0f, 2.0f, 1}}},
		// 5.1: the front pair yields the middle to the centre speaker.
		{6, {{-1.0f, 1.0f, 1.0f, 2.0f, -1}, {0.0f, 1.0f, 1.0f, 2.0f, 0}, {1.0f, 1.0f, 1.0f, 2.0f, 1},
			 {-1.0f, -1.0f, 2.0f, 2.0f, -1}, {1.0f, -1.0f, 2.0f, 2.0f, 1}}},
		// 7.1: the side pair sits halfway back and shares the depth with the front and back pairs.
		{8, {{-1.0f, 1.0f, 1.0f, 1.0f, -1}, {0.0f, 1.0f, 1.0f, 1.0f, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1},
			 {-1.0f, 0.0f, 2.0f, 1.0f, -1}, {1.0f, 0.0f, 2.0f, 1.0f, 1},
			 {-1.0f, -1.0f, 2.0f, 1.0f, -1}, {1.0f, -1.0f, 2.0f, 1.0f, 1}}},
	};
	// clang-format on

	struct GainMaps
	{
		SurroundDecoder::GainMap maps[SurroundDecoder::LAYOUT_COUNT][SurroundDecoder::MAX_CHANNELS];

		GainMaps()
		{
			std::memset(maps, 0, sizeof(maps));
			for (uint32_t layout = 0; layout < SurroundDecoder::LAYOUT_COUNT; layout++)
			{
				const LayoutDescription& desc = LAYOUTS[layout];
				for (uint32_t ch = 0; ch + 1 < desc.channels; ch++)
				{
					const SpeakerPlacement& s = desc.speakers[ch];
					for (uint32_t row = 0; row < SurroundDecoder::GRID; row++)
					{
						for (uint32_t col = 0; col < SurroundDecoder::GRID; col++)
						{
							const double x = col / 10.0 - 1.0;
							const double y = row / 10.0 - 1.0;
							const double dx = std::min(std::fabs(x - s.px) / s.reach_x, 1.0);
							const double dy = std::min(std::fabs(y - s.py) / s.reach_y, 1.0);
							const double g = std::cos(M_PI_2 * dx) * std::cos(M_PI_2 * dy);
							// cos(pi/2) is not exactly 0 in doubles: the far edge is silent.
							maps[layout][ch][row][col] = (dx >= 1.0 || dy >= 1.0) ? 0.0f : static_cast<float>(g);
						}
					}
				}
			}
		}
	};

	const GainMaps& GetGainMaps()
	{
		static const GainMaps maps;
		return maps;
	}

	float ClampUnit(float v)
	{
		return std::clamp(v, -1.0f, 1.0f);
	}

	// Distance from the centre to the edge of the square in direction theta.
	double EdgeDistance(double theta)
	{
		const double t = std::tan(theta);
		const double t2 = t * t;
		return std::min(std::sqrt(1.0 / t2 + 1.0), std::sqrt(t2 + 1.0));
	}

	double Sign(double v)
	{
		return (v > 0.0) ? 1.0 : ((v < 0.0) ? -1.0 : 0.0);
	}

	fftw_complex* AllocSpectrum(uint32_t n)
	{
		fftw_complex* p = fftw_alloc_complex(n / 2 + 1);
		std::memset(p, 0, sizeof(fftw_complex) * (n / 2 + 1));
		return p;
	}
} // namespace

const SurroundDecoder::GainMap& SurroundDecoder::GetGainMap(uint32_t layout, uint32_t channel)
{
	return GetGainMaps().maps[layout][channel];
}

int SurroundDecoder::GetChannelSign(uint32_t layout, uint32_t channel)
{
	return (channel + 1 < LAYOUTS[layout].channels) ? LAYOUTS[layout].speakers[channel].sign : 0;
}

SurroundDecoder::SurroundDecoder(uint32_t layout, uint32_t block_size)
	: m_layout(std::min<uint32_t>(layout, LAYOUT_COUNT - 1))
	, m_block_size(block_size)
	, m_channels(LAYOUTS[m_layout].channels)
{
	const uint32_t n = m_block_size;
	m_low_cutoff = static_cast<float>(n / 2) * 2.0f * 40.0f / 44100.0f;
	m_high_cutoff = static_cast<float>(n / 2) * 2.0f * 90.0f / 44100.0f;
	GetGainMaps(); // built once, before the first decode

	m_left = fftw_alloc_real(n);
	m_right = fftw_alloc_real(n);
	m_synthesis = fftw_alloc_real(n);
	m_window = fftw_alloc_real(n);
	m_left_spectrum = AllocSpectrum(n);
	m_right_spectrum = AllocSpectrum(n);
	m_inverse_input = AllocSpectrum(n);
	for (uint32_t c = 0; c < m_channels; c++)
		m_channel_spectra[c] = AllocSpectrum(n);
	m_history = new float[n * 3]();
	m_output = new float[static_cast<size_t>(n + n / 2) * m_channels]();

	for (uint32_t i = 0; i < n; i++)
	{
		const float angle = static_cast<float>(i) * 6.2831855f / static_cast<float>(n);
		m_window[i] = std::sqrt(0.5 * (1.0 - static_cast<double>(std::cos(angle))) / n);
	}

	std::unique_lock lock(s_fftw_planner_mutex);
	// FFTW_ESTIMATE leaves the buffers alone while planning and measures nothing.
	m_forward_left = fftw_plan_dft_r2c_1d(static_cast<int>(n), m_left, static_cast<fftw_complex*>(m_left_spectrum),
		FFTW_ESTIMATE);
	m_forward_right = fftw_plan_dft_r2c_1d(static_cast<int>(n), m_right,
		static_cast<fftw_complex*>(m_right_spectrum), FFTW_ESTIMATE);
	m_inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), static_cast<fftw_complex*>(m_inverse_input), m_synthesis,
		FFTW_ESTIMATE);
}

SurroundDecoder::~SurroundDecoder()
{
	{
		std::unique_lock lock(s_fftw_planner_mutex);
		fftw_destroy_plan(static_cast<fftw_plan>(m_forward_left));
		fftw_destroy_plan(static_cast<fftw_plan>(m_forward_right));
		fftw_destroy_plan(static_cast<fftw_plan>(m_inverse));
	}
	fftw_free(m_left);
	fftw_free(m_right);
	fftw_free(m_synthesis);
	fftw_free(m_window);
	fftw_free(m_left_spectrum);
	fftw_free(m_right_spectrum);
	fftw_free(m_inverse_input);
	for (uint32_t c = 0; c < m_channels; c++)
		fftw_free(m_channel_spectra[c]);
	delete[] m_history;
	delete[] m_output;
}

void SurroundDecoder::SetLowCutoff(float frequency)
{
	m_low_cutoff = static_cast<float>(m_block_size / 2) * frequency;
}

void SurroundDecoder::SetHighCutoff(float frequency)
{
	m_high_cutoff = static_cast<float>(m_block_size / 2) * frequency;
}

void SurroundDecoder::Flush()
{
	const uint32_t n = m_block_size;
	std::memset(m_output, 0, sizeof(float) * (n + n / 2) * m_channels);
	std::memset(m_history, 0, sizeof(float) * n * 3);
	m_first_block = true;
}

const float* SurroundDecoder::Decode(const float* stereo)
{
	const uint32_t n = m_block_size;
	std::memcpy(m_history + n, stereo, sizeof(float) * n * 2);
	WindowStep(m_history);
	WindowStep(m_history + n);
	std::memmove(m_history, m_history + n * 2, sizeof(float) * n);
	m_first_block = false;
	return m_output;
}

void SurroundDecoder::EstimatePosition(double amp_left, double amp_right, double phase_left, double phase_right,
	double* out_x, double* out_y) const
{
	// The level difference runs from -1 (all left) to +1 (all right), as x does.
	float a = (amp_left + amp_right < 0.000001f) ? 0.0f : static_cast<float>((amp_right - amp_left) / (amp_left + amp_right));
	a = ClampUnit(a);
	double d = std::fabs(phase_left - phase_right);
	if (d > PI_F)
		d = 2.0 * PI_F - d;

	const double p = d;
	const double a2 = static_cast<double>(a) * a;
	const double a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a7 = a5 * a2, a8 = a4 * a4, a10 = a8 * a2;
	const double p2 = p * p, p3 = p2 * p, p4 = p2 * p2, p5 = p4 * p, p6 = p3 * p3, p7 = p6 * p, p9 = p7 * p2,
				 p10 = p5 * p5, p11 = p10 * p, p12 = p6 * p6;
	double x = 1.0047 * a + 0.46804 * a * p3 - 0.2042 * a * p4 + 0.0080586 * a * p7 - 0.0001526 * a * p10 -
			   0.073512 * a3 * p - 0.2499 * a3 * p4 + 0.016932 * a3 * p7 - 0.00027707 * a3 * p10 +
			   0.048105 * a5 * p7 - 0.0065947 * a5 * p10 + 0.0016006 * a5 * p11 - 0.0071132 * a7 * p9 +
			   0.0022336 * a7 * p11 - 0.0004804 * a7 * p12;
	double y = 0.98592 - 0.62237 * p + 0.077875 * p2 - 0.0026929 * p5 + 0.4971 * a2 * p - 0.00032124 * a2 * p6 +
			   0.0000092491 * a4 * p10 + 0.051549 * a8 + 0.000000000000010727 * a10;
	x = std::clamp(x, -1.0, 1.0);
	y = std::clamp(y, -1.0, 1.0);

	if (m_circular_wrap != 90.0f)
	{
		const double wrap = m_circular_wrap * PI_F / 180.0f;
		const double theta = std::atan2(x, y);
		double theta2;
		if (std::fabs(theta) < PI_F / 4.0f)
			theta2 = theta * wrap / (PI_F / 2.0f);
		else
			theta2 = Sign(theta) * (PI_F - std::fabs(theta)) * (wrap - 2.0f * PI_F) / (3.0f * PI_F / 2.0f) + PI_F;
		const double radius = std::sqrt(x * x + y * y) / EdgeDistance(theta) * EdgeDistance(theta2);
		y = std::clamp(radius * std::cos(theta2), -1.0, 1.0);
		x = std::clamp(radius * std::sin(theta2), -1.0, 1.0);
	}

	y = std::clamp(1.0 - (1.0 - std::clamp(y - m_shift, -1.0, 1.0)) * m_depth, -1.0, 1.0);

	if (m_focus != 0.0f)
	{
		const double theta = std::atan2(x, y);
		const double edge = EdgeDistance(theta);
		double rho = std::min(1.0, std::sqrt(x * x + y * y) / edge);
		if (m_focus > 0.0f)
			rho = 1.0 - std::pow(1.0 - rho, 20.0 * m_focus + 1.0);
		else
			rho = std::pow(rho, 1.0 - 20.0 * m_focus);
		x = std::clamp(edge * rho * std::sin(theta), -1.0, 1.0);
		y = std::clamp(edge * rho * std::cos(theta), -1.0, 1.0);
	}

	x = x * ((1.0 - y) / 2.0 * m_rear_separation + (1.0 + y) / 2.0 * m_front_separation);
	*out_x = x;
	*out_y = y;
}

void SurroundDecoder::WindowStep(const float* stereo)
{
	const uint32_t n = m_block_size;
	const uint32_t half = n / 2;
	const uint32_t channels = m_channels;
	const GainMaps& all_maps = GetGainMaps();
	const SurroundDecoder::GainMap* maps = all_maps.maps[m_layout];
	fftw_complex* left_spectrum = static_cast<fftw_complex*>(m_left_spectrum);
	fftw_complex* right_spectrum = static_cast<fftw_complex*>(m_right_spectrum);

	for (uint32_t i = 0; i < n; i++)
	{
		m_left[i] = stereo[i * 2] * m_window[i];
		m_right[i] = stereo[i * 2 + 1] * m_window[i];
	}
	fftw_execute(static_cast<fftw_plan>(m_forward_left));
	fftw_execute(static_cast<fftw_plan>(m_forward_right));

	if (n >= 4)
	{
		for (uint32_t i = 1; i < half; i++)
		{
			const double lr = left_spectrum[i][0], li = left_spectrum[i][1];
			const double rr = right_spectrum[i][0], ri = right_spectrum[i][1];
			const double amp_l = std::sqrt(lr * lr + li * li);
			const double amp_r = std::sqrt(rr * rr + ri * ri);
			const double phase_l = std::atan2(li, lr);
			const double phase_r = std::atan2(ri, rr);

			double x, y;
			EstimatePosition(amp_l, amp_r, phase_l, phase_r, &x, &y);

			const double gx = (x > 1.0) ? 20.0 : (std::max(x, -1.0) + 1.0) * 10.0;
			const double gy = (y + 1.0) * 10.0;
			const uint32_t ix = std::min(static_cast<uint32_t>(std::floor(gx)), 19u);
			const uint32_t iy = std::min(static_cast<uint32_t>(std::floor(gy)), 19u);
			const double fx = gx - ix;
			const double fy = gy - iy;

			const double amp = std::sqrt(amp_l * amp_l + amp_r * amp_r);
			const double phase_c = std::atan2(li + ri, lr + rr);

			for (uint32_t c = 0; c + 1 < channels; c++)
			{
				const GainMap& m = maps[c];
				const double g = (m[iy][ix] * (1.0 - fx) * (1.0 - fy) + m[iy][ix + 1] * fx * (1.0 - fy) +
									 m[iy + 1][ix] * (1.0 - fx) * fy + m[iy + 1][ix + 1] * fx * fy) *
								 amp;
				const int sign = LAYOUTS[m_layout].speakers[c].sign;
				const double phase = (sign < 0) ? phase_l : ((sign > 0) ? phase_r : phase_c);
				fftw_complex* spectrum = static_cast<fftw_complex*>(m_channel_spectra[c]);
				spectrum[i][0] = g * std::cos(phase);
				spectrum[i][1] = g * std::sin(phase);
			}

			if (m_bass_redirection && static_cast<float>(i) < m_high_cutoff)
			{
				const float bin = static_cast<float>(i);
				const double level = (bin < m_low_cutoff) ?
										 1.0 :
										 (std::cos((bin - m_low_cutoff) * PI_F / (m_high_cutoff - m_low_cutoff)) + 1.0f) * 0.5f;
				fftw_complex* lfe = static_cast<fftw_complex*>(m_channel_spectra[channels - 1]);
				lfe[i][0] = level * amp * std::cos(phase_c);
				lfe[i][1] = level * amp * std::sin(phase_c);
				for (uint32_t c = 0; c + 1 < channels; c++)
				{
					fftw_complex* spectrum = static_cast<fftw_complex*>(m_channel_spectra[c]);
					spectrum[i][0] *= 1.0 - level;
					spectrum[i][1] *= 1.0 - level;
				}
			}
		}
	}

	// Overlap-add: the older half moves down, a fresh half of zeros opens at the end.
	std::memmove(m_output, m_output + static_cast<size_t>(half) * channels, sizeof(float) * n * channels);
	std::memset(m_output + static_cast<size_t>(n) * channels, 0, sizeof(float) * half * channels);

	for (uint32_t c = 0; c < channels; c++)
	{
		std::memcpy(m_inverse_input, m_channel_spectra[c], sizeof(fftw_complex) * (half + 1));
		fftw_execute(static_cast<fftw_plan>(m_inverse));
		float* out = m_output + static_cast<size_t>(half) * channels + c;
		for (uint32_t j = 0; j < n; j++)
			out[static_cast<size_t>(j) * channels] += static_cast<float>(m_window[j] * m_synthesis[j]);
	}
}
