// The surround decoder: silence, where a bin is placed and how the settings reshape the place, the
// gain maps' panning conditions, centred and hard-left signals, the LFE, and the whole decode
// against a model that uses a plain DFT.

#include "core/SPU2/SurroundDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
	// The placement polynomial, with a from -1 (all left) to +1 (all right) and p the phase distance.
	void PlacementPolynomial(double a, double p, double* x, double* y)
	{
		*x = 1.0047 * a + 0.46804 * a * std::pow(p, 3) - 0.2042 * a * std::pow(p, 4) + 0.0080586 * a * std::pow(p, 7) -
			 0.0001526 * a * std::pow(p, 10) - 0.073512 * std::pow(a, 3) * p - 0.2499 * std::pow(a, 3) * std::pow(p, 4) +
			 0.016932 * std::pow(a, 3) * std::pow(p, 7) - 0.00027707 * std::pow(a, 3) * std::pow(p, 10) +
			 0.048105 * std::pow(a, 5) * std::pow(p, 7) - 0.0065947 * std::pow(a, 5) * std::pow(p, 10) +
			 0.0016006 * std::pow(a, 5) * std::pow(p, 11) - 0.0071132 * std::pow(a, 7) * std::pow(p, 9) +
			 0.0022336 * std::pow(a, 7) * std::pow(p, 11) - 0.0004804 * std::pow(a, 7) * std::pow(p, 12);
		*y = 0.98592 - 0.62237 * p + 0.077875 * p * p - 0.0026929 * std::pow(p, 5) + 0.4971 * a * a * p -
			 0.00032124 * a * a * std::pow(p, 6) + 0.0000092491 * std::pow(a, 4) * std::pow(p, 10) +
			 0.051549 * std::pow(a, 8) + 0.000000000000010727 * std::pow(a, 10);
		*x = std::clamp(*x, -1.0, 1.0);
		*y = std::clamp(*y, -1.0, 1.0);
	}

	// Decodes `blocks` blocks of a signal; returns every decoded frame in order.
	template <typename Signal>
	std::vector<float> DecodeBlocks(SurroundDecoder& decoder, uint32_t blocks, Signal signal)
	{
		// Each Decode takes one block of n interleaved stereo frames and yields n frames of every
		// output channel. The result is copied out before the next call, so the returned vector
		// does not depend on how long the decoder's buffer keeps its contents.
		const uint32_t n = decoder.GetBlockSize();
		const uint32_t channels = decoder.GetChannels();
		std::vector<float> out;
		std::vector<float> input(n * 2);
		for (uint32_t b = 0; b < blocks; b++)
		{
			// The frame index runs on across blocks: with n = 512, the second block starts at
			// frame 512, not 0. A sine therefore has no jump at a block edge, which would spread
			// energy into other bins and upset the energy ratios.
			for (uint32_t i = 0; i < n; i++)
				signal(b * n + i, &input[i * 2], &input[i * 2 + 1]);
			const float* decoded = decoder.Decode(input.data());
			out.insert(out.end(), decoded, decoded + n * channels);
		}
		return out;
	}

	// Sums the squares of the samples per channel. The frames are interleaved, so the remainder of
	// the index picks the channel: with 5 channels, samples 4, 9 and 14 all count for channel 4.
	// The count must be that of the decoder that made the frames, or channels get mixed.
	std::vector<double> ChannelEnergy(const std::vector<float>& frames, uint32_t channels)
	{
		std::vector<double> energy(channels, 0.0);
		for (size_t i = 0; i < frames.size(); i++)
			energy[i % channels] += static_cast<double>(frames[i]) * frames[i];
		return energy;
	}

	// The channels a decoder of the layout puts out, its LFE last.
	uint32_t LayoutChannels(uint32_t layout)
	{
		// A throwaway decoder with a tiny block serves only to ask for the channel count, so the
		// tests hold no table of their own.
		return SurroundDecoder(layout, 8).GetChannels();
	}

	constexpr uint32_t ALL_LAYOUTS[] = {SurroundDecoder::LAYOUT_STEREO_LFE, SurroundDecoder::LAYOUT_QUAD,
		SurroundDecoder::LAYOUT_51, SurroundDecoder::LAYOUT_71};
} // namespace

TEST(SurroundDecoder, SilenceStaysSilence)
{
	for (const uint32_t layout : ALL_LAYOUTS)
	{
		SurroundDecoder decoder(layout, 256);
		// Redirection is on so that the LFE is driven by the bass path too. Three blocks also
		// cover what one block hands on to the next.
		decoder.SetBassRedirection(true);
		const std::vector<float> out = DecodeBlocks(decoder, 3, [](uint32_t, float* l, float* r) { *l = *r = 0.0f; });
		EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; })) << layout;
	}
}

TEST(SurroundDecoder, PlacementAndItsSettings)
{
	struct Settings
	{
		// The neutral settings. The cases below fill this struct by position, so the order of the
		// fields matters.
		float wrap = 90.0f, shift = 0.0f, depth = 1.0f, focus = 0.0f, front = 1.0f, rear = 1.0f;
	};
	struct Input
	{
		double amp_l, amp_r, phase_l, phase_r;
	};
	const Input inputs[] = {
		{1.0, 1.0, 0.3, 0.3}, // identical sides: front centre
		{1.0, 0.01, 0.0, 0.0}, // nearly all left
		{0.2, 1.0, 0.5, -0.4}, // right, out of phase a little
		{0.7, 0.6, 2.9, -2.9}, // phases that wrap round
		{1.0, 1.0, 0.0, 3.14159}, // opposite phase: behind
	};
	for (const Input& in : inputs)
	{
		SCOPED_TRACE(in.amp_l);
		// Level difference from -1 (left only) to +1 (right only). Amplitudes 1.0 and 0.01 give
		// -0.99 / 1.01, about -0.98.
		const double a = (in.amp_r - in.amp_l) / (in.amp_l + in.amp_r);
		// The phase distance is the shorter way round the circle, so it stays between 0 and pi.
		// Phases 2.9 and -2.9 lie 5.8 apart, which folds to about 0.48.
		double d = std::fabs(in.phase_l - in.phase_r);
		if (d > 3.14159265f)
			d = 2.0 * 3.14159265f - d;
		double x0, y0;
		PlacementPolynomial(a, d, &x0, &y0);

		// Neutral settings leave the place as the estimate gives it.
		SurroundDecoder neutral(SurroundDecoder::LAYOUT_51, 128);
		double x, y;
		neutral.EstimatePosition(in.amp_l, in.amp_r, in.phase_l, in.phase_r, &x, &y);
		EXPECT_NEAR(x, x0, 1e-6);
		EXPECT_NEAR(y, y0, 1e-6);

		// Shift and depth move the place forward and backward; the separations widen it.
		struct Case
		{
			Settings s;
			double x, y;
		};
		// A shift of 0.5 is taken off y before the depth applies. For identical sides y0 is
		// 0.98592, so the place moves back to 0.48592, and a depth of 1 leaves it there.
		const double shifted_y = std::clamp(1.0 - (1.0 - std::clamp(y0 - 0.5, -1.0, 1.0)) * 1.0, -1.0, 1.0);
		// Depth scales the distance from the front edge at y = 1. With depth 2, 0.98592 becomes 1
		// - 0.01408 * 2 = 0.97184, and places far behind stop at -1.
		const double deep_y = std::clamp(1.0 - (1.0 - y0) * 2.0, -1.0, 1.0);
		// The separations blend by place: the rear one weighs (1 - y) / 2, the front one (1 + y) /
		// 2. At y = 0.98592 with rear 3 and front 0.5, that is 0.0211 + 0.4965, about 0.518, so x
		// narrows at the front and would widen threefold at y = -1.
		const double spread = (1.0 - y0) / 2.0 * 3.0 + (1.0 + y0) / 2.0 * 0.5;
		// In the shift case both separations are 1, so their weights add up to 1 and x keeps its
		// value. In the last case the scaled x of these inputs stays within -1 to 1, so the
		// expectation needs no clamp.
		const Case cases[] = {
			{{90.0f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f}, x0 * ((1.0 - shifted_y) / 2.0 + (1.0 + shifted_y) / 2.0), shifted_y},
			{{90.0f, 0.0f, 2.0f, 0.0f, 1.0f, 1.0f}, x0, deep_y},
			{{90.0f, 0.0f, 1.0f, 0.0f, 0.5f, 3.0f}, x0 * spread, y0},
		};
		for (const Case& c : cases)
		{
			// A new decoder per case keeps one case's settings out of the next. The estimate comes
			// after all the setters because it has to reflect them together.
			SurroundDecoder decoder(SurroundDecoder::LAYOUT_51, 128);
			decoder.SetCircularWrap(c.s.wrap);
			decoder.SetShift(c.s.shift);
			decoder.SetDepth(c.s.depth);
			decoder.SetFocus(c.s.focus);
			decoder.SetFrontSeparation(c.s.front);
			decoder.SetRearSeparation(c.s.rear);
			decoder.EstimatePosition(in.amp_l, in.amp_r, in.phase_l, in.phase_r, &x, &y);
			EXPECT_NEAR(x, c.x, 1e-6);
			EXPECT_NEAR(y, c.y, 1e-6);
		}

		// A wrap or focus other than neutral keeps the place inside the field.
		SurroundDecoder wrapped(SurroundDecoder::LAYOUT_51, 128);
		// Only the range is checked here, not the exact place, as the polynomial above models
		// neither wrap nor focus.
		wrapped.SetCircularWrap(200.0f);
		wrapped.SetFocus(-0.5f);
		wrapped.EstimatePosition(in.amp_l, in.amp_r, in.phase_l, in.phase_r, &x, &y);
		EXPECT_GE(x, -1.0);
		EXPECT_LE(x, 1.0);
		EXPECT_GE(y, -1.0);
		EXPECT_LE(y, 1.0);
	}

	SurroundDecoder decoder(SurroundDecoder::LAYOUT_51, 128);
	double x, y;
	// With equal levels a is 0, and every term of x has a factor a, so x is exactly 0. A phase
	// distance of 0 leaves just the constant term of y, 0.98592.
	decoder.EstimatePosition(1.0, 1.0, 0.3, 0.3, &x, &y);
	EXPECT_DOUBLE_EQ(x, 0.0);
	EXPECT_NEAR(y, 0.98592, 1e-9) << "identical sides sit at the front centre";
	// With a = -1 and p = 0 only the first term of x remains, -1.0047, which the clamp brings to
	// -1.
	decoder.EstimatePosition(1.0, 0.0, 0.0, 0.0, &x, &y);
	EXPECT_LT(x, -0.99) << "a left-only bin sits at the left edge";
	// Two zero amplitudes would make the level difference 0 / 0, a NaN that would spread to x and
	// y. An exact 0 shows that the division is avoided.
	decoder.EstimatePosition(0.0, 0.0, 0.0, 0.0, &x, &y);
	EXPECT_DOUBLE_EQ(x, 0.0) << "below the threshold the level difference is 0";
}

TEST(SurroundDecoder, GainMapsMeetThePanningConditions)
{
	struct Speaker
	{
		uint32_t layout, channel, mirror;
		int row, col; // the speaker's own point, where its gain is 1
	};
	// Rows follow y and columns follow x: row 20 is the front, row 0 the back, column 0 the left
	// edge and column 10 the middle. Only left and centre speakers are listed, since comparing
	// each with its mirror covers the right ones. A centre speaker is its own mirror.
	const Speaker speakers[] = {
		{SurroundDecoder::LAYOUT_STEREO_LFE, 0, 1, 20, 0},
		{SurroundDecoder::LAYOUT_QUAD, 0, 1, 20, 0},
		{SurroundDecoder::LAYOUT_QUAD, 2, 3, 0, 0},
		{SurroundDecoder::LAYOUT_51, 0, 2, 20, 0},
		{SurroundDecoder::LAYOUT_51, 1, 1, 20, 10},
		{SurroundDecoder::LAYOUT_51, 3, 4, 0, 0},
		{SurroundDecoder::LAYOUT_71, 0, 2, 20, 0},
		{SurroundDecoder::LAYOUT_71, 1, 1, 20, 10},
		{SurroundDecoder::LAYOUT_71, 3, 4, 10, 0},
		{SurroundDecoder::LAYOUT_71, 5, 6, 0, 0},
	};
	for (const Speaker& s : speakers)
	{
		SCOPED_TRACE(::testing::Message() << "layout " << s.layout << " channel " << s.channel);
		const SurroundDecoder::GainMap& map = SurroundDecoder::GetGainMap(s.layout, s.channel);
		const SurroundDecoder::GainMap& mirror = SurroundDecoder::GetGainMap(s.layout, s.mirror);
		EXPECT_FLOAT_EQ(map[s.row][s.col], 1.0f);
		// The sign tells the side: -1 left, 1 right, 0 centre. The model decoder below picks a
		// channel's phase by it.
		EXPECT_EQ(SurroundDecoder::GetChannelSign(s.layout, s.channel), (s.channel == s.mirror) ? 0 : -1);
		EXPECT_EQ(SurroundDecoder::GetChannelSign(s.layout, s.mirror), (s.channel == s.mirror) ? 0 : 1);
		for (int r = 0; r < 21; r++)
		{
			for (int c = 0; c < 21; c++)
			{
				ASSERT_GE(map[r][c], 0.0f);
				ASSERT_LE(map[r][c], 1.0f);
				// Column c of one speaker must equal column 20 - c of its partner, so left column
				// 0 pairs with right column 20. For a centre speaker this demands a map symmetric
				// about column 10.
				ASSERT_FLOAT_EQ(map[r][c], mirror[r][20 - c]) << r << "," << c;
				// Smooth: no step between neighbours is large.
				if (c < 20)
				{
					ASSERT_LT(std::fabs(map[r][c] - map[r][c + 1]), 0.2f);
				}
				if (r < 20)
				{
					ASSERT_LT(std::fabs(map[r][c] - map[r + 1][c]), 0.2f);
				}
			}
			// A side speaker is silent at the opposite edge.
			if (s.channel != s.mirror)
			{
				// Column 20 is x = +1, the far right, and the table lists only left speakers here.
				// The comparison is exact, so not even a tiny leak passes.
				EXPECT_EQ(map[r][20], 0.0f) << r;
			}
		}
	}
	for (const uint32_t layout : ALL_LAYOUTS)
	{
		// The LFE is the last channel and has no place in the field. Its map must be all zero, so
		// no signal reaches it through the gain maps.
		const uint32_t lfe = LayoutChannels(layout) - 1;
		const SurroundDecoder::GainMap& map = SurroundDecoder::GetGainMap(layout, lfe);
		for (int r = 0; r < 21; r++)
			for (int c = 0; c < 21; c++)
				ASSERT_EQ(map[r][c], 0.0f);
	}
}

TEST(SurroundDecoder, CentredAndHardLeftSignals)
{
	// Equal sides make the level difference and the phase distance 0 in each bin that holds
	// signal, which places it at x = 0, y = 0.98592.
	const auto centred = [](uint32_t i, float* l, float* r) { *l = *r = 0.5f * std::sin(i * 0.07f); };
	// Nearly all on the left, in phase: the right side is a hundredth of it.
	const auto left = [](uint32_t i, float* l, float* r) {
		*l = 0.5f * std::sin(i * 0.07f) + 0.2f * std::sin(i * 0.53f);
		*r = *l * 0.01f;
	};
	for (const uint32_t layout : ALL_LAYOUTS)
	{
		SCOPED_TRACE(layout);
		const uint32_t channels = LayoutChannels(layout);
		{
			SurroundDecoder decoder(layout, 512);
			const std::vector<double> e = ChannelEnergy(DecodeBlocks(decoder, 4, centred), channels);
			// These two layouts have a front centre, at channel 1. The others must share a centred
			// signal between channels 0 and 1.
			if (layout == SurroundDecoder::LAYOUT_51 || layout == SurroundDecoder::LAYOUT_71)
			{
				// The loop runs to the last channel, so the LFE has to stay quiet as well.
				for (uint32_t c = 0; c < channels; c++)
				{
					if (c != 1)
					{
						EXPECT_GT(e[1], 100.0 * e[c]) << "front centre carries a centred signal, channel " << c;
					}
				}
			}
			else
			{
				EXPECT_NEAR(e[0], e[1], e[0] * 1e-3) << "both fronts alike";
				if (layout == SurroundDecoder::LAYOUT_QUAD)
				{
					EXPECT_GT(e[0], 100.0 * (e[2] + e[3])) << "the back speakers stay nearly quiet";
				}
			}
		}
		{
			SurroundDecoder decoder(layout, 512);
			const std::vector<double> e = ChannelEnergy(DecodeBlocks(decoder, 4, left), channels);
			double left_energy = 0.0, right_energy = 0.0;
			// Stops before the LFE, which belongs to neither side.
			for (uint32_t c = 0; c + 1 < channels; c++)
			{
				// A centre channel has sign 0 and adds nothing to either sum, so what it carries
				// of a left signal does not count against the right.
				const int sign = SurroundDecoder::GetChannelSign(layout, c);
				(sign < 0 ? left_energy : right_energy) += (sign == 0) ? 0.0 : e[c];
			}
			EXPECT_GT(left_energy, 0.0);
			EXPECT_GT(left_energy, 100.0 * right_energy) << "a left signal feeds the left channels";
		}
	}
}

TEST(SurroundDecoder, BassGoesToTheLfeOnlyWhenRedirected)
{
	// A tone in bin 1 of 2048 frames at 48 kHz (23 Hz): below the 40 Hz cutoff.
	const auto bass = [](uint32_t i, float* l, float* r) {
		*l = *r = 0.5f * std::sin(static_cast<float>(i) * 6.2831853f / 2048.0f);
	};
	for (const bool redirect : {false, true})
	{
		SurroundDecoder decoder(SurroundDecoder::LAYOUT_QUAD, 2048);
		decoder.SetBassRedirection(redirect);
		// Each cutoff is a fraction of half the sample rate. 2048 frames give 1024 bins up to that
		// point, so 40 Hz at 48 kHz falls at 1.71 bins and 90 Hz at 3.84. Taken at 44.1 kHz, the
		// same frequencies fall at 1.86 and 4.18, which is why the outputs compared below differ.
		decoder.SetLowCutoff(40.0f * 2.0f / 48000.0f);
		decoder.SetHighCutoff(90.0f * 2.0f / 48000.0f);
		const std::vector<float> out = DecodeBlocks(decoder, 3, bass);
		const std::vector<double> e = ChannelEnergy(out, 5);
		const double speakers = e[0] + e[1] + e[2] + e[3];
		if (redirect)
		{
			EXPECT_GT(e[4], 4.0 * speakers);
		}
		else
		{
			EXPECT_EQ(e[4], 0.0) << "without redirection the LFE stays silent";
			// The comparison with the defaults needs the redirected output, so this pass ends
			// here.
			continue;
		}

		// The cutoffs are frequencies normalised to the sample rate: 40 and 90 Hz of 44.1 kHz are the
		// decoder's own defaults and decode the same; those of 48 kHz sit in other bins and do not.
		SurroundDecoder defaults(SurroundDecoder::LAYOUT_QUAD, 2048);
		defaults.SetBassRedirection(true);
		const std::vector<float> by_default = DecodeBlocks(defaults, 3, bass);
		EXPECT_NE(by_default, out);
		// A new decoder again, since one that has decoded carries earlier input into its next
		// output. Equal settings and equal input then allow an exact comparison.
		SurroundDecoder at_44k(SurroundDecoder::LAYOUT_QUAD, 2048);
		at_44k.SetBassRedirection(true);
		at_44k.SetLowCutoff(40.0f * 2.0f / 44100.0f);
		at_44k.SetHighCutoff(90.0f * 2.0f / 44100.0f);
		EXPECT_EQ(DecodeBlocks(at_44k, 3, bass), by_default);
	}
}

namespace
{
	// The decoder's algorithm with a plain DFT, for small blocks.
	class PlainDftDecoder
	{
	public:
		// The model borrows the real decoder for EstimatePosition and uses the same gain maps and
		// signs. It therefore checks windowing, transforms, mixing and overlap, while placement
		// and maps have their own tests. It keeps a reference, so the decoder must outlive it. The
		// history holds one and a half blocks of stereo frames, the output one and a half blocks
		// of all channels.
		PlainDftDecoder(const SurroundDecoder& placement, uint32_t layout, uint32_t n)
			: m_placement(placement)
			, m_layout(layout)
			, m_n(n)
			, m_channels(placement.GetChannels())
			, m_history(n * 3, 0.0f)
			, m_output((n + n / 2) * m_channels, 0.0f)
			, m_window(n)
		{
			// The square root of a Hann window, divided by n inside the root. It is applied before
			// the transform and again after the inverse, so the product is Hann / n: the 1 / n
			// normalises the inverse DFT, and Hann windows half a block apart add up to 1.
			for (uint32_t i = 0; i < n; i++)
				m_window[i] = std::sqrt(0.5 * (1.0 - std::cos(static_cast<float>(i) * 6.2831855f / n)) / n);
		}

		const float* Decode(const float* stereo)
		{
			// The first n floats hold the last half block (n / 2 stereo frames) of the previous
			// call, and the new block goes behind them.
			std::copy(stereo, stereo + m_n * 2, m_history.begin() + m_n);
			// Two steps half a block apart cover each block. With n = 8, the first sees frames -4
			// to 3 and the second frames 0 to 7. Their order matters, as each step shifts the
			// output.
			Step(m_history.data());
			Step(m_history.data() + m_n);
			// Keeps the newest half block for the next call. This must wait until both steps have
			// read the history.
			std::copy(m_history.begin() + m_n * 2, m_history.end(), m_history.begin());
			// After two steps the first n frames have received both of their overlapping windows
			// and are final. The half block behind them still waits for the next call. The output
			// lags the input by n / 2 frames, and the next Decode overwrites it.
			return m_output.data();
		}

	private:
		std::vector<std::complex<double>> Dft(const std::vector<double>& x) const
		{
			// The input is real, so bins 0 to n / 2 describe it fully. The cost grows with the
			// square of n, hence the small blocks in the test.
			std::vector<std::complex<double>> out(m_n / 2 + 1);
			for (uint32_t k = 0; k <= m_n / 2; k++)
				for (uint32_t j = 0; j < m_n; j++)
					out[k] += x[j] * std::polar(1.0, -2.0 * M_PI * k * j / m_n);
			return out;
		}

		void Step(const float* stereo)
		{
			const uint32_t n = m_n, half = n / 2, ch = m_channels;
			std::vector<double> l(n), r(n);
			for (uint32_t i = 0; i < n; i++)
			{
				l[i] = stereo[i * 2] * m_window[i];
				r[i] = stereo[i * 2 + 1] * m_window[i];
			}
			const std::vector<std::complex<double>> L = Dft(l), R = Dft(r);
			std::vector<std::vector<std::complex<double>>> spectra(ch, std::vector<std::complex<double>>(half + 1));
			// Bins 0 and n / 2 are left at zero in every channel, so neither a constant offset nor
			// the highest frequency is passed on.
			for (uint32_t i = 1; i < half; i++)
			{
				double x, y;
				m_placement.EstimatePosition(std::abs(L[i]), std::abs(R[i]), std::arg(L[i]), std::arg(R[i]), &x, &y);
				// Maps -1..1 to grid coordinates 0..20. A y of 0.98592 gives 19.86, so cell row 19
				// with a fraction of 0.86 towards row 20.
				const double gx = (x > 1.0) ? 20.0 : (std::max(x, -1.0) + 1.0) * 10.0;
				const double gy = (y + 1.0) * 10.0;
				// The cell index stops at 19 because the interpolation also reads index + 1. At x
				// = 1 the coordinate is 20, which becomes cell 19 with fraction 1 and so reads
				// column 20 exactly.
				const int ix = std::min(static_cast<int>(std::floor(gx)), 19);
				const int iy = std::min(static_cast<int>(std::floor(gy)), 19);
				const double fx = gx - ix, fy = gy - iy;
				// The root of the summed squares keeps the energy of both sides: magnitudes 3 and
				// 4 give 5.
				const double amp = std::hypot(std::abs(L[i]), std::abs(R[i]));
				// The LFE is skipped and its spectrum stays zero, which fits a decoder without
				// bass redirection.
				for (uint32_t c = 0; c + 1 < ch; c++)
				{
					const SurroundDecoder::GainMap& m = SurroundDecoder::GetGainMap(m_layout, c);
					// Bilinear interpolation between the four grid points around the place. The
					// weights add up to 1, so a gain never leaves the range of those four points.
					const double g = m[iy][ix] * (1 - fx) * (1 - fy) + m[iy][ix + 1] * fx * (1 - fy) +
									 m[iy + 1][ix] * (1 - fx) * fy + m[iy + 1][ix + 1] * fx * fy;
					const int sign = SurroundDecoder::GetChannelSign(m_layout, c);
					// Left channels keep the phase of the left input and right channels that of
					// the right. A centre channel takes the phase of the sum.
					const double phase = sign < 0 ? std::arg(L[i]) : (sign > 0 ? std::arg(R[i]) : std::arg(L[i] + R[i]));
					spectra[c][i] = std::polar(g * amp, phase);
				}
			}
			// Drops the half block at the front and moves the rest forward, then clears the freed
			// end so that the additions below start there from zero.
			std::copy(m_output.begin() + half * ch, m_output.end(), m_output.begin());
			std::fill(m_output.begin() + n * ch, m_output.end(), 0.0f);
			for (uint32_t c = 0; c < ch; c++)
			{
				for (uint32_t j = 0; j < n; j++)
				{
					// Unnormalised inverse of a real signal's half spectrum.
					double s = spectra[c][0].real() + spectra[c][half].real() * ((j & 1) ? -1.0 : 1.0);
					// Each inner bin stands for itself and its conjugate mirror, hence the factor
					// 2 on the real part. Bins 0 and n / 2 have no mirror and count once.
					for (uint32_t k = 1; k < half; k++)
						s += 2.0 * (spectra[c][k] * std::polar(1.0, 2.0 * M_PI * k * j / n)).real();
					// Adds to what the previous step left: the first half of this window completes
					// the second half of the last one.
					m_output[(half + j) * ch + c] += static_cast<float>(m_window[j] * s);
				}
			}
		}

		const SurroundDecoder& m_placement;
		uint32_t m_layout, m_n, m_channels;
		std::vector<float> m_history, m_output;
		std::vector<double> m_window;
	};
} // namespace

TEST(SurroundDecoder, TransformsMatchAPlainDft)
{
	for (const uint32_t layout : {SurroundDecoder::LAYOUT_QUAD, SurroundDecoder::LAYOUT_71})
	{
		for (const uint32_t n : {8u, 16u, 32u})
		{
			SCOPED_TRACE(::testing::Message() << "layout " << layout << " N " << n);
			SurroundDecoder decoder(layout, n);
			// The model only asks this decoder for positions, so it does not disturb the decoder's
			// own stream.
			PlainDftDecoder model(decoder, layout, n);
			const uint32_t ch = decoder.GetChannels();
			std::vector<float> input(n * 2);
			// A fixed seed makes the noise the same on every run, so a failing block and sample
			// can be reproduced.
			uint32_t seed = 12345;
			// Several blocks in a row check the history and the overlap carried between calls,
			// which a single block would miss.
			for (int block = 0; block < 4; block++)
			{
				for (float& v : input)
				{
					seed = seed * 1103515245u + 12345u;
					// Takes 16 middle bits of the generator, 0 to 65535, and maps them to -0.5 up
					// to just below 0.5.
					v = static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
				}
				const float* got = decoder.Decode(input.data());
				const float* want = model.Decode(input.data());
				for (uint32_t i = 0; i < n * ch; i++)
					ASSERT_NEAR(got[i], want[i], 1e-5) << "block " << block << " sample " << i;
			}
		}
	}
}
