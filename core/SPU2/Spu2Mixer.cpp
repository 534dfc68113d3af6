// One output tick: both cores' inputs and voices, the dry and wet mixes through the gates, the
// reverb over sound RAM with its half-rate resampling filters, and core 1's output to the front.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include <algorithm>
#include <iterator>

namespace
{
	using namespace SPU2;

	// Produces one stereo sample per tick. Both cores' voices run first, then core 0 is finished
	// completely, because its scaled result is an input of core 1. Within a core the voice mix is
	// clamped and stored, sent through the reverb, and summed with the dry signals and the reverb
	// return under the master volume. Sound RAM areas written in a tick share g_state.OutPos,
	// which moves on last, while the reverb is paced by g_state.Ticks and handles one side per
	// tick.
	constexpr int16_t DOWN_TAPS[40] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246,
		16384, 10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};
	// Twice DOWN_TAPS, with the middle tap held at 32767 because 32768 does not fit in 16 bits.
	// The doubling makes up for the zeros that ReverbStep puts in every other sample.
	constexpr int16_t UP_TAPS[40] = {-2, 0, 4, 0, -20, 0, 70, 0, -206, 0, 532, 0, -1232, 0, 2664, 0, -5920, 0, 20492,
		32767, 20492, 0, -5920, 0, 2664, 0, -1232, 0, 532, 0, -206, 0, 70, 0, -20, 0, 4, 0, -2, 0};
	constexpr uint32_t NOISE_STEPS[4] = {0, 84, 140, 180};

	int32_t Clamp16(int32_t v)
	{
		return std::clamp(v, -32768, 32767);
	}

	int32_t AddSat(int32_t a, int32_t b)
	{
		return Clamp16(a + b);
	}

	// Eight lanes of rounded 16-bit products, each lane summed with saturation, then the lanes
	// pairwise: the arithmetic of the vector form the results depend on.
	int32_t Filter(const int16_t* buffer, uint32_t pos, const int16_t* taps)
	{
		// The last of the 40 taps meets slot pos. With pos 0 the window is slots 25 to 64, and
		// slot 64 is the copy of slot 0. The start is at most 63, so reads end at 102, inside the
		// doubled buffer.
		const int16_t* window = buffer + ((pos + 25) & 63);
		int32_t lanes[8];
		for (uint32_t k = 0; k < 8; k++)
		{
			int32_t sum = 0;
			for (uint32_t j = 0; j < 5; j++)
			{
				const uint32_t i = k + j * 8;
				const int32_t product = (window[i] * taps[i] + 0x4000) >> 15;
				sum = (j == 0) ? Clamp16(product) : AddSat(sum, product);
			}
			lanes[k] = sum;
		}
		// The pairing matters since saturating sums depend on order: 30000 + 10000 - 10000 gives
		// 22767 from left to right, but 30000 if the last two are added first.
		const int32_t a = AddSat(lanes[0], lanes[1]);
		const int32_t b = AddSat(lanes[2], lanes[3]);
		const int32_t c = AddSat(lanes[4], lanes[5]);
		const int32_t d = AddSat(lanes[6], lanes[7]);
		return AddSat(AddSat(a, b), AddSat(c, d));
	}

	int32_t Gate(int32_t value, int32_t gate)
	{
		return value & gate;
	}

	struct Mix
	{
		int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
	};

	void RunVoices(Core& core, Mix& mix)
	{
		for (uint32_t v = 0; v < 24; v++)
		{
			int32_t l, r;
			Internal::RunVoice(core, v, l, r);
			mix.dry_l += Gate(l, core.VoiceGates[v][0]);
			mix.dry_r += Gate(r, core.VoiceGates[v][1]);
			mix.wet_l += Gate(l, core.VoiceGates[v][2]);
			mix.wet_r += Gate(r, core.VoiceGates[v][3]);
		}
	}

	// Clamps the voice mix and stores it in the core's four areas.
	void StoreVoiceMix(const Core& core, Mix& mix)
	{
		mix.dry_l = Clamp16(mix.dry_l);
		mix.dry_r = Clamp16(mix.dry_r);
		mix.wet_l = Clamp16(mix.wet_l);
		mix.wet_r = Clamp16(mix.wet_r);
		// Core 0 owns 0x1000-0x17FF and core 1 0x1800-0x1FFF, 0x200 halfwords for each signal. At
		// OutPos 5 core 1 writes 0x1805, 0x1A05, 0x1C05 and 0x1E05.
		const uint32_t base = 0x1000 + core.Index * 0x800 + g_state.OutPos;
		Internal::WriteRam(base, static_cast<int16_t>(mix.dry_l));
		Internal::WriteRam(base + 0x200, static_cast<int16_t>(mix.dry_r));
		Internal::WriteRam(base + 0x400, static_cast<int16_t>(mix.wet_l));
		Internal::WriteRam(base + 0x600, static_cast<int16_t>(mix.wet_r));
	}

	int32_t Scale(int32_t value, int32_t volume)
	{
		return (value * volume) >> 15;
	}
} // namespace

int32_t SPU2::Internal::Downsample(const int16_t* buffer, uint32_t pos)
{
	return Filter(buffer, pos, DOWN_TAPS);
}

int32_t SPU2::Internal::Upsample(const int16_t* buffer, uint32_t pos)
{
	return Filter(buffer, pos, UP_TAPS);
}

void SPU2::Internal::AdvanceNoise(Core& core)
{
	const uint32_t clk = core.NoiseClock;
	// The upper four clock bits halve the threshold per step, from 0x80000000 at 0 to 0x10000 at
	// 15, where the noise moves on every tick.
	const uint32_t threshold = (0x8000u >> (clk >> 2)) << 16;
	uint32_t counter = static_cast<uint32_t>(core.NoiseCounter);
	const uint32_t t = counter + NOISE_STEPS[clk & 3] + 0x10000;
	// The upper half gains one per tick, or two once the low half would reach 210, and then the
	// low half stays put. With clock bits 1 from zero the low half goes 84, 168, and since 252 is
	// refused it stays at 168.
	counter = ((t & 0xFFFE) < 210) ? t : counter + 0x20000;
	bool stepped = false;
	while (counter >= threshold)
	{
		counter -= threshold;
		stepped = true;
	}
	core.NoiseCounter = static_cast<int32_t>(counter);
	if (stepped)
	{
		const uint32_t s = core.NoiseOut;
		// The leading 1 lets the register leave zero, which is its value after InitCore: 0 becomes
		// 1.
		const uint32_t feedback = 1 ^ ((s >> 15) & 1) ^ ((s >> 12) & 1) ^ ((s >> 11) & 1) ^ ((s >> 10) & 1);
		core.NoiseOut = (s << 1) | feedback;
	}
}

void SPU2::Internal::ReverbStep(Core& core, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r)
{
	out_l = out_r = 0;
	if (core.ESA >= core.EEA)
		return;
	// The end counts as the last halfword of its 64K block. Core 0's reset values 0xEFFF8 and
	// 0xEFFFF give 0xE0000 + 0x10000 - 0xEFFF8 = 8.
	const uint32_t size = (core.EEA & 0x3F0000) + 0x10000 - (core.ESA & 0x3FFFFF);
	// An area of no size (only an end address above the RAM allows it) gives silence.
	if (size == 0)
		return;

	const uint32_t pos = core.ReverbPos;
	// Written twice, 64 apart, so that Filter can read 40 samples in a row without wrapping.
	core.DownL[pos] = core.DownL[pos + 64] = static_cast<int16_t>(Clamp16(in_l));
	core.DownR[pos] = core.DownR[pos + 64] = static_cast<int16_t>(Clamp16(in_r));

	// Even ticks do the left side and odd ticks the right, so each runs at half rate. Ticks 10 and
	// 11 share t = 5.
	const bool right = g_state.Ticks & 1;
	const uint32_t t = g_state.Ticks >> 1;
	const uint32_t esa = core.ESA;
	// Offsets drift through the area by t and wrap at its size, which makes it a ring: nothing is
	// moved, and what was written at offset x in one step is found at x - 1 in the next.
	auto addr = [size, t, esa](uint32_t x) { return ((x + t) % size + esa) & RAM_MASK; };
	auto mem = [](uint32_t a) { return static_cast<int32_t>(static_cast<int16_t>(g_state.Ram[a])); };

	const uint32_t same_src = addr(right ? core.SameRSrc : core.SameLSrc);
	const uint32_t same_dst = addr(right ? core.SameRDst : core.SameLDst);
	const uint32_t same_prev = addr((right ? core.SameRDst : core.SameLDst) - 1);
	const uint32_t diff_src = addr(right ? core.Diff324 : core.Diff328);
	const uint32_t diff_dst = addr(right ? core.DiffRDst : core.DiffLDst);
	const uint32_t diff_prev = addr((right ? core.DiffRDst : core.DiffLDst) - 1);
	const uint32_t comb1 = addr(right ? core.Comb1R : core.Comb1L);
	const uint32_t comb2 = addr(right ? core.Comb2R : core.Comb2L);
	const uint32_t comb3 = addr(right ? core.Comb3R : core.Comb3L);
	const uint32_t comb4 = addr(right ? core.Comb4R : core.Comb4L);
	const uint32_t apf1_dst_reg = right ? core.Apf1RDst : core.Apf1LDst;
	const uint32_t apf2_dst_reg = right ? core.Apf2RDst : core.Apf2LDst;
	const uint32_t apf1_dst = addr(apf1_dst_reg);
	const uint32_t apf1_src = addr(apf1_dst_reg - core.Apf1Size);
	const uint32_t apf2_dst = addr(apf2_dst_reg);
	const uint32_t apf2_src = addr(apf2_dst_reg - core.Apf2Size);

	if (core.FxEnable)
	{
		const uint32_t all[] = {same_src, same_dst, same_prev, diff_src, diff_dst, diff_prev, comb1, comb2, comb3, comb4,
			apf1_dst, apf1_src, apf2_dst, apf2_src};
		for (uint32_t c = 0; c < 2; c++)
		{
			const Core& other = g_state.Cores[c];
			if (!other.IRQEnable || other.IRQA < core.ESA || other.IRQA > core.EEA)
				continue;
			if (std::find(std::begin(all), std::end(all), other.IRQA) != std::end(all))
				RaiseIrq(c);
		}
	}

	int32_t in = Downsample(right ? core.DownR : core.DownL, pos);
	const int32_t acc = Scale(mem(comb1), core.Comb1Vol) + Scale(mem(comb2), core.Comb2Vol) +
						Scale(mem(comb3), core.Comb3Vol) + Scale(mem(comb4), core.Comb4Vol) -
						Scale(mem(apf1_src), core.Apf1Vol);
	const int32_t apf = mem(apf1_src) - Scale(mem(apf2_src), core.Apf2Vol) + Scale(acc, core.Apf1Vol);
	const int32_t out = mem(apf2_src) + Scale(apf, core.Apf2Vol);

	// With effects off the sound RAM is left alone, but the output computed above still plays what
	// lies there.
	if (core.FxEnable)
	{
		in = Scale(in, right ? core.InCoefR : core.InCoefL);
		// While the registers stay put, same_prev is the cell this side wrote one step ago, which
		// makes this a one-pole low-pass. With 1000 there, an input of 3000, no wall term and
		// IIRVol 0x4000 the result is 2000. Both sums are read before the stores below, so
		// overlapping cells give the old data.
		const int32_t same = mem(same_prev) + Scale((in - mem(same_prev)) + Scale(mem(same_src), core.WallVol), core.IIRVol);
		const int32_t diff = mem(diff_prev) + Scale((in - mem(diff_prev)) + Scale(mem(diff_src), core.WallVol), core.IIRVol);
		g_state.Ram[same_dst] = static_cast<uint16_t>(Clamp16(same));
		g_state.Ram[diff_dst] = static_cast<uint16_t>(Clamp16(diff));
		g_state.Ram[apf1_dst] = static_cast<uint16_t>(Clamp16(acc));
		g_state.Ram[apf2_dst] = static_cast<uint16_t>(Clamp16(apf));
	}

	int16_t* up = right ? core.UpR : core.UpL;
	int16_t* other_up = right ? core.UpL : core.UpR;
	up[pos] = up[pos + 64] = static_cast<int16_t>(Clamp16(out));
	other_up[pos] = other_up[pos + 64] = 0;
	core.ReverbPos = (pos + 1) & 63;
	// With the position already advanced, the newest sample meets tap 38. Tap 39 falls on the
	// oldest slot and is zero.
	out_l = Upsample(core.UpL, core.ReverbPos);
	out_r = Upsample(core.UpR, core.ReverbPos);
}

void SPU2::Internal::OutputTick()
{
	Core& c0 = g_state.Cores[0];
	Core& c1 = g_state.Cores[1];

	int32_t in0_l, in0_r;
	InputSample(0, in0_l, in0_r);
	in0_l = Scale(in0_l, c0.InpVolL);
	in0_r = Scale(in0_r, c0.InpVolR);
	int32_t in1_l = 0, in1_r = 0;
	if (!(g_state.PlayMode & 8))
	{
		InputSample(1, in1_l, in1_r);
		in1_l = Scale(in1_l, c1.InpVolL);
		in1_r = Scale(in1_r, c1.InpVolR);
	}

	Mix mix0, mix1;
	RunVoices(c0, mix0);
	RunVoices(c1, mix1);

	// Core 0.
	TickVolumeSlide(c0.MasterL);
	TickVolumeSlide(c0.MasterR);
	AdvanceNoise(c0);
	// Has to come before ReverbStep and the dry sum, which use the clamped values it leaves in the
	// mix.
	StoreVoiceMix(c0, mix0);
	int32_t r0_l, r0_r;
	ReverbStep(c0, Gate(in0_l, c0.WetGates[0]) + Gate(mix0.wet_l, c0.WetGates[2]),
		Gate(in0_r, c0.WetGates[1]) + Gate(mix0.wet_r, c0.WetGates[3]), r0_l, r0_r);
	int32_t e_l = 0, e_r = 0;
	if (!(g_state.PlayMode & 4) && !c0.Mute)
	{
		// The sum is clamped before the master volume: 40000 at 0x4000 gives 16383, not 20000.
		e_l = Scale(Clamp16(Gate(in0_l, c0.DryGates[0]) + Gate(mix0.dry_l, c0.DryGates[2]) + Scale(r0_l, c0.FxVolL)),
			c0.MasterL.Value);
		e_r = Scale(Clamp16(Gate(in0_r, c0.DryGates[1]) + Gate(mix0.dry_r, c0.DryGates[3]) + Scale(r0_r, c0.FxVolR)),
			c0.MasterR.Value);
	}
	WriteRam(0x800 + g_state.OutPos, static_cast<int16_t>(e_l));
	WriteRam(0xA00 + g_state.OutPos, static_cast<int16_t>(e_r));

	// Core 1, with core 0's output as its external input.
	TickVolumeSlide(c1.MasterL);
	TickVolumeSlide(c1.MasterR);
	AdvanceNoise(c1);
	StoreVoiceMix(c1, mix1);
	const int32_t x_l = Scale(e_l, c1.ExtVolL);
	const int32_t x_r = Scale(e_r, c1.ExtVolR);
	int32_t r1_l, r1_r;
	ReverbStep(c1, Gate(in1_l, c1.WetGates[0]) + Gate(x_l, c1.WetGates[4]) + Gate(mix1.wet_l, c1.WetGates[2]),
		Gate(in1_r, c1.WetGates[1]) + Gate(x_r, c1.WetGates[5]) + Gate(mix1.wet_r, c1.WetGates[3]), r1_l, r1_r);
	int32_t out_l, out_r;
	// Core 1's voices, noise and reverb have already run, so their state carries on even though
	// the mix is not used.
	if (g_state.PlayMode & 8)
	{
		InputSampleHiRes(1, out_l, out_r);
	}
	else
	{
		out_l = Scale(Clamp16(Gate(in1_l, c1.DryGates[0]) + Gate(x_l, c1.DryGates[4]) + Gate(mix1.dry_l, c1.DryGates[2]) +
							  Scale(r1_l, c1.FxVolL)),
			c1.MasterL.Value);
		out_r = Scale(Clamp16(Gate(in1_r, c1.DryGates[1]) + Gate(x_r, c1.DryGates[5]) + Gate(mix1.dry_r, c1.DryGates[3]) +
							  Scale(r1_r, c1.FxVolR)),
			c1.MasterR.Value);
	}
	SPU2::OutputSample(out_l, out_r);
	g_state.OutPos = (g_state.OutPos + 1) & 511;
}
