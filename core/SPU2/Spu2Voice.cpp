// Voices: ADPCM blocks from sound RAM through the decoded-block cache, pitch and interpolation, the
// ADSR envelope, and the volume slides that voices and the master volumes share.

#include "core/SPU2/Spu2State.h"

#include <algorithm>
#include <cstdio>

namespace
{
	using namespace SPU2;

	// The weights are in 64ths and apply to the two previous samples. Rows 5 to 15 are
	// zero-filled, so the header's four-bit filter number always indexes inside the table, and
	// those rows decode with no prediction.
	constexpr int32_t FILTERS[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

	int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
	{
		return std::clamp(v, lo, hi);
	}

	// a << n for a possibly negative a.
	int32_t ShiftLeft(int32_t a, int32_t n)
	{
		return a * (1 << n);
	}

	int32_t Interpolate(const Voice& voice)
	{
		// PitchFrac holds 12 fraction bits and its top 8 pick the row, so 0x800 uses row 0x80.
		// Each product is shifted on its own before the sum; adding first and shifting once would
		// change the low bits.
		const uint32_t r = (voice.PitchFrac >> 4) & 0xFF;
		const int32_t* ring = voice.Ring;
		const int32_t s0 = ring[(voice.ReadPos + 0) & 31];
		const int32_t s1 = ring[(voice.ReadPos + 1) & 31];
		const int32_t s2 = ring[(voice.ReadPos + 2) & 31];
		const int32_t s3 = ring[(voice.ReadPos + 3) & 31];
		const int16_t* row = InterpolationTable[r];
		return ((row[0] * s0) >> 15) + ((row[1] * s1) >> 15) + ((row[2] * s2) >> 15) + ((row[3] * s3) >> 15);
	}
} // namespace

void SPU2::Internal::DecodeBlock(const uint16_t* block, int16_t* out, int32_t& prev1, int32_t& prev2)
{
	const uint32_t header = block[0];
	const uint32_t shift = header & 0xF;
	const uint32_t filter = (header >> 4) & 0xF;
	const int32_t f0 = FILTERS[filter][0];
	const int32_t f1 = FILTERS[filter][1];
	for (uint32_t i = 0; i < 28; i++)
	{
		const uint32_t nibble = (block[1 + i / 4] >> ((i & 3) * 4)) & 0xF;
		// The nibble goes to the top of a 16-bit value so that its sign survives the shift: 0xF
		// with shift 4 becomes -4096, then -256.
		const int32_t raw = static_cast<int16_t>(nibble << 12) >> shift;
		const int32_t sample = Clamp(raw + ((f0 * prev1 + f1 * prev2 + 32) >> 6), -32768, 32767);
		out[i] = static_cast<int16_t>(sample);
		prev2 = prev1;
		// The history takes the clamped sample. RunVoice relies on this when a cache hit restores
		// Prev1 and Prev2 from samples 27 and 26.
		prev1 = sample;
	}
}

// With bit 15 clear, the low 15 bits are a fixed signed volume at half scale: 0x3FFF gives 0x7FFE
// and 0x4000 gives -0x8000. With bit 15 set, Value stays as it is and becomes the slide's starting
// point.
void SPU2::Internal::WriteVolumeSlideReg(VolumeSlide& slide, uint16_t value)
{
	slide.Reg = value;
	if (!(value & 0x8000))
		slide.Value = static_cast<int16_t>(static_cast<uint16_t>(value * 2));
}

void SPU2::Internal::TickVolumeSlide(VolumeSlide& slide)
{
	const uint32_t reg = slide.Reg;
	if (!(reg & 0x8000))
		return;
	const int32_t shift = (reg >> 2) & 0x1F;
	const bool decrease = reg & 0x2000;
	const bool exponential = reg & 0x4000;
	const bool negative = reg & 0x1000;
	const int32_t rate = reg & 3;
	// Shifts below 11 enlarge the step, while shifts above 11 slow the counter instead. At rate 0,
	// rising, shift 10 adds 14 every tick; shift 13 adds 7 every fourth tick, as the counter gains
	// 0x2000 towards 0x8000.
	int32_t delta = ShiftLeft(decrease ? rate - 8 : 7 - rate, std::max(11 - shift, 0));
	uint32_t inc = 0x8000;
	if (exponential)
	{
		if (decrease)
			delta = static_cast<int16_t>((delta * slide.Value) >> 15);
		else if (slide.Value > 0x6000)
			inc = 0x2000;
	}
	inc >>= std::max(shift - 11, 0);
	slide.Counter += inc;
	if (inc == 0 && shift != 31 && rate != 3)
		slide.Counter += 1;
	if (negative && !(decrease && exponential))
		delta = -delta;
	if (slide.Counter > 0x7FFF)
	{
		slide.Counter = 0;
		// A falling linear slide with the negative bit set has had its delta flipped to positive,
		// so it climbs from below and stops at 0.
		if (!decrease)
			slide.Value = Clamp(slide.Value + delta, -0x8000, 0x7FFF);
		else if (exponential || !negative)
			slide.Value = Clamp(slide.Value + delta, 0, 0x7FFF);
		else
			slide.Value = Clamp(slide.Value + delta, -0x8000, 0);
	}
}

// TickEnvelope reads only the unpacked phases, so a change to ADSR1 or ADSR2 has no effect until
// this runs again.
void SPU2::Internal::UpdateEnvelopePhases(Voice& voice)
{
	const uint32_t a1 = voice.ADSR1;
	const uint32_t a2 = voice.ADSR2;
	EnvelopePhase& attack = voice.Phases[ENV_ATTACK];
	attack.Decrease = 0;
	attack.Exponential = (a1 >> 15) & 1;
	attack.Shift = (a1 >> 10) & 0x1F;
	attack.Step = static_cast<int8_t>(7 - ((a1 >> 8) & 3));
	attack.Target = 0x7FFF;
	EnvelopePhase& decay = voice.Phases[ENV_DECAY];
	decay.Decrease = 1;
	decay.Exponential = 1;
	decay.Shift = (a1 >> 4) & 0xF;
	decay.Step = -8;
	// A low nibble of 0xF gives 0x8000, above the highest possible level, so decay then ends on
	// its first tick.
	decay.Target = static_cast<int32_t>(((a1 & 0xF) + 1) * 0x800);
	EnvelopePhase& sustain = voice.Phases[ENV_SUSTAIN];
	sustain.Decrease = (a2 >> 14) & 1;
	sustain.Exponential = (a2 >> 15) & 1;
	sustain.Shift = (a2 >> 8) & 0x1F;
	const int32_t rate = (a2 >> 6) & 3;
	sustain.Step = static_cast<int8_t>(sustain.Decrease ? rate - 8 : 7 - rate);
	sustain.Target = 0;
	EnvelopePhase& release = voice.Phases[ENV_RELEASE];
	release.Decrease = 1;
	release.Exponential = (a2 >> 5) & 1;
	release.Shift = a2 & 0x1F;
	release.Step = -8;
	release.Target = 0;
}

// Returns false once the voice should fall silent: release has stepped the phase to 5, or sustain
// has reached level 0. Sustain ignores its Target and otherwise lasts until KeyOff. The caller
// must then set ENV_OFF.
bool SPU2::Internal::TickEnvelope(Voice& voice)
{
	if (voice.EnvPhase == ENV_OFF || voice.EnvPhase > ENV_RELEASE)
		return false;
	const EnvelopePhase& p = voice.Phases[voice.EnvPhase];
	const int32_t shift = p.Shift;
	uint32_t inc = 0x8000u >> std::max(shift - 11, 0);
	int32_t delta = ShiftLeft(p.Step, std::max(11 - shift, 0));
	if (p.Exponential)
	{
		// The right shift rounds down, so the step is at least -1 for any level above 0 and the
		// fall does reach 0.
		if (p.Decrease)
			delta = static_cast<int16_t>((delta * voice.EnvLevel) >> 15);
		else if (voice.EnvLevel > 0x6000)
			inc = 0x2000u >> std::max(shift - 11, 0);
	}
	voice.EnvCounter += inc + (inc == 0 ? 1 : 0);
	if (voice.EnvCounter > 0x7FFF)
	{
		voice.EnvCounter = 0;
		voice.EnvLevel = Clamp(voice.EnvLevel + delta, 0, 0x7FFF);
	}
	if (voice.EnvPhase == ENV_SUSTAIN)
		return voice.EnvLevel != 0;
	const bool reached = p.Decrease ? voice.EnvLevel <= p.Target : voice.EnvLevel >= p.Target;
	if (reached)
		voice.EnvPhase++;
	return voice.EnvPhase < 5;
}

void SPU2::Internal::KeyOn(Core& core, uint32_t index)
{
	Voice& voice = core.Voices[index];
	if (voice.StartA & 7)
	{
		std::fprintf(stderr, " *** Misaligned StartA %05x!\n", voice.StartA);
		voice.StartA += 0x100000;
	}
	voice.EnvPhase = ENV_ATTACK;
	voice.EnvCounter = 0;
	voice.EnvLevel = 0;
	voice.LoopStartSet = 0;
	voice.LoopFlags = 0;
	voice.PitchFrac = 0;
	// Halfword 0 of a block is its header, so playback starts at halfword 1.
	voice.NextA = voice.StartA | 1;
	voice.Prev1 = voice.Prev2 = 0;
	voice.Cache = nullptr;
	voice.WritePos = voice.ReadPos = 0;
}

void SPU2::Internal::KeyOff(Core& core, uint32_t index)
{
	Voice& voice = core.Voices[index];
	// An idle voice must stay off; moving it to release would make it active again.
	if (voice.EnvPhase == ENV_OFF)
		return;
	voice.EnvPhase = ENV_RELEASE;
	voice.EnvCounter = 0;
}

void SPU2::Internal::RunVoice(Core& core, uint32_t index, int32_t& left, int32_t& right)
{
	Voice& voice = core.Voices[index];
	uint16_t* const ram = g_state.Ram;

	TickVolumeSlide(voice.VolumeL);
	TickVolumeSlide(voice.VolumeR);

	const uint32_t header_address = voice.NextA & 0xFFFF8;
	CheckIrq(header_address);
	voice.LoopFlags = static_cast<uint8_t>(ram[header_address] >> 8);
	if ((voice.LoopFlags & 4) && !voice.LoopStartSet)
		voice.LoopStartA = voice.NextA & 0xFFFF8;

	if (voice.EnvPhase > ENV_RELEASE)
		voice.EnvPhase = ENV_OFF;
	const bool active = voice.EnvPhase != ENV_OFF;

	// At most one halfword, four samples, is fetched per tick. The pitch step below also consumes
	// at most four, so the four samples Interpolate needs are there from the first tick after
	// KeyOn.
	if (voice.WritePos - voice.ReadPos <= 12)
	{
		const uint32_t next = voice.NextA & RAM_MASK;
		// An idle voice skips decoding but still walks through memory, so its address checks and
		// ENDX bits carry on.
		if (active)
		{
			if (!voice.Cache)
			{
				CacheEntry& entry = g_state.Cache[(next >> 3) & (CACHE_BLOCKS - 1)];
				voice.Cache = &entry;
				// Decoding depends on the two samples before the block, so an entry is reused only
				// if it was decoded from the same history.
				if (entry.Valid && entry.Prev1 == voice.Prev1 && entry.Prev2 == voice.Prev2)
				{
					voice.Prev1 = entry.Samples[27];
					voice.Prev2 = entry.Samples[26];
				}
				else
				{
					if (next > 0x27FF)
					{
						entry.Valid = 1;
						entry.Prev1 = voice.Prev1;
						entry.Prev2 = voice.Prev2;
					}
					DecodeBlock(&ram[next & 0xFFFF8], entry.Samples, voice.Prev1, voice.Prev2);
				}
			}
			const uint32_t halfword = next & 7;
			// Halfwords 1 to 7 hold four samples each; halfword 7 gives samples 24 to 27.
			const int16_t* samples = voice.Cache->Samples + (halfword ? (halfword - 1) * 4 : 0);
			for (uint32_t i = 0; i < 4; i++)
				voice.Ring[(voice.WritePos + i) & 31] = samples[i];
		}
		voice.WritePos += 4;

		const uint32_t old = voice.NextA;
		CheckIrq(old & RAM_MASK);
		voice.NextA = (old + 1) & RAM_MASK;
		if ((old & 7) == 7)
		{
			if (voice.LoopFlags & 1)
			{
				core.ENDX |= 1u << index;
				voice.NextA = voice.LoopStartA;
				if (!(voice.LoopFlags & 2))
				{
					voice.EnvLevel = 0;
					voice.EnvPhase = ENV_OFF;
				}
			}
			CheckIrq(voice.NextA & RAM_MASK);
			// Steps over the header of the next or loop block, after its address has been checked.
			// Dropping the cache pointer makes the next fetch look up the new block.
			voice.NextA = (voice.NextA + 1) & RAM_MASK;
			voice.Cache = nullptr;
		}
	}

	int32_t out = 0;
	left = right = 0;
	if (voice.EnvPhase != ENV_OFF)
	{
		const int32_t sample = voice.Noise ? static_cast<int16_t>(core.NoiseOut) : Interpolate(voice);
		if (!TickEnvelope(voice))
		{
			voice.EnvLevel = 0;
			voice.EnvPhase = ENV_OFF;
		}
		out = (sample * voice.EnvLevel) >> 15;
		voice.LastOutput = out;
		left = (out * voice.VolumeL.Value) >> 15;
		right = (out * voice.VolumeR.Value) >> 15;
	}

	uint32_t p = voice.Pitch;
	// The previous voice's output scales the pitch: 0 leaves it unchanged, 0x4000 gives 1.5 times
	// and -0x8000 stops it. The product can exceed 32 bits signed, hence the 64-bit multiply.
	if (index > 0 && voice.Modulated)
		p = static_cast<uint32_t>((static_cast<int64_t>(p) * (core.Voices[index - 1].LastOutput + 0x8000)) >> 15);
	// Pitch 0x1000 advances one sample per tick. The largest sum, 0x3FFF + 0xFFF, still advances
	// only four.
	const uint32_t step = std::min(p, 0x3FFFu) + voice.PitchFrac;
	voice.PitchFrac = step & 0xFFF;
	voice.ReadPos += static_cast<int32_t>(step >> 12);

	// These two voices are also written to sound RAM, after the envelope but before the volume; an
	// idle voice writes 0. Voice 3 of core 1 starts at 0xE00.
	if (index == 1 || index == 3)
		WriteRam(core.Index * 0x800 + (index == 1 ? 0x400 : 0x600) + g_state.OutPos, static_cast<int16_t>(out));
}
