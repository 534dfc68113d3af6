// Voices: ADPCM decoding (filter 0 against ffmpeg's adpcm_psx decoder on VAG files made here), the
// prediction filters, envelopes, volume slides, noise, pitch and loop flags.

#include "tests/core/SPU2/Spu2TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using Spu2Test::Spu2Fixture;

namespace
{
	class Spu2Voice : public Spu2Fixture
	{
	};

	void PutBE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
	{
		out[at] = static_cast<uint8_t>(v >> 24);
		out[at + 1] = static_cast<uint8_t>(v >> 16);
		out[at + 2] = static_cast<uint8_t>(v >> 8);
		out[at + 3] = static_cast<uint8_t>(v);
	}

	// Decodes a mono VAG file with ffmpeg into signed 16-bit samples.
	std::vector<int16_t> DecodeWithFfmpeg(const std::filesystem::path& vag)
	{
		const std::filesystem::path raw = vag.string() + ".raw";
		const std::string command =
			"ffmpeg -nostdin -v error -y -f vag -i '" + vag.string() + "' -f s16le -acodec pcm_s16le '" + raw.string() + "'";
		if (std::system(command.c_str()) != 0)
			return {};
		std::ifstream in(raw, std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<int16_t> samples(bytes.size() / 2);
		std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
		return samples;
	}
} // namespace

TEST(Spu2Adpcm, FilterZeroMatchesFfmpegOnVagFiles)
{
	const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("spu2_vag_" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	std::mt19937 rng(79);
	for (int file = 0; file < 3; file++)
	{
		// Blocks of random nibbles with every shift up to 12 (ffmpeg scales by 12 - shift).
		constexpr uint32_t BLOCKS = 39;
		std::vector<uint16_t> blocks(BLOCKS * 8);
		for (uint32_t b = 0; b < BLOCKS; b++)
		{
			blocks[b * 8] = static_cast<uint16_t>(b % 13); // filter 0, flags 0
			for (uint32_t k = 1; k < 8; k++)
				blocks[b * 8 + k] = static_cast<uint16_t>(rng());
		}
		std::vector<uint8_t> vag(0x30 + blocks.size() * 2, 0);
		std::memcpy(vag.data(), "VAGp", 4);
		PutBE32(vag, 4, 0x20);
		PutBE32(vag, 0x0C, static_cast<uint32_t>(blocks.size() * 2));
		PutBE32(vag, 0x10, 48000);
		std::memcpy(vag.data() + 0x20, "gsrunner", 8);
		std::memcpy(vag.data() + 0x30, blocks.data(), blocks.size() * 2);
		const std::filesystem::path path = dir / ("test" + std::to_string(file) + ".vag");
		std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vag.data()), static_cast<std::streamsize>(vag.size()));

		const std::vector<int16_t> expected = DecodeWithFfmpeg(path);
		ASSERT_EQ(expected.size(), BLOCKS * 28u) << "ffmpeg decoded " << path;
		int32_t p1 = 0, p2 = 0;
		for (uint32_t b = 0; b < BLOCKS; b++)
		{
			int16_t out[28];
			SPU2::Internal::DecodeBlock(&blocks[b * 8], out, p1, p2);
			for (uint32_t i = 0; i < 28; i++)
				ASSERT_EQ(out[i], expected[b * 28 + i]) << "file " << file << " block " << b << " sample " << i;
		}
	}
	std::filesystem::remove_all(dir);
}

TEST(Spu2Adpcm, PredictionFilters)
{
	struct Case
	{
		uint16_t header;
		uint16_t first_halfword;
		int32_t p1, p2;
		int16_t first;
	};
	const Case cases[] = {
		{0x001C, 0x0000, 1000, 0, 938}, // (60·1000 + 32) >> 6
		{0x001C, 0x0000, -1000, 0, -937},
		{0x002C, 0x0000, 1000, 500, 1391}, // (115·1000 - 52·500 + 32) >> 6
		{0x003C, 0x0000, 1000, 500, 1102}, // (98·1000 - 55·500 + 32) >> 6
		{0x004C, 0x0000, 1000, 500, 1438}, // (122·1000 - 60·500 + 32) >> 6
		{0x0040, 0x0007, 32767, -32768, 32767}, // 7·4096 plus a huge prediction: clamped
		{0x0040, 0x0008, -32768, 32767, -32768},
		{0x00F0, 0x0007, 1000, 1000, 28672}, // filters 5 to 15 predict nothing
		{0x000F, 0x0008, 0, 0, -1}, // shift 15: -8·4096 >> 15
	};
	for (const Case& c : cases)
	{
		uint16_t block[8] = {c.header, c.first_halfword};
		int16_t out[28];
		int32_t p1 = c.p1, p2 = c.p2;
		SPU2::Internal::DecodeBlock(block, out, p1, p2);
		EXPECT_EQ(out[0], c.first) << std::hex << "header 0x" << c.header;
	}
	// The history carries from sample to sample: filter 1, all nibbles 1 at shift 12.
	uint16_t ones[8] = {0x001C, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111};
	int16_t out[28];
	int32_t p1 = 0, p2 = 0;
	SPU2::Internal::DecodeBlock(ones, out, p1, p2);
	EXPECT_EQ(out[0], 1);
	EXPECT_EQ(out[1], 1 + ((60 * 1 + 32) >> 6));
	EXPECT_EQ(out[2], 1 + ((60 * out[1] + 32) >> 6));
	EXPECT_EQ(p1, out[27]);
	EXPECT_EQ(p2, out[26]);
}

TEST(Spu2Envelope, PhasesAndTicks)
{
	struct Case
	{
		const char* what;
		uint16_t adsr1, adsr2;
		uint8_t phase;
		int32_t level;
		uint32_t ticks;
		uint8_t phase_after;
		int32_t level_after;
	};
	const Case cases[] = {
		// Attack, linear, shift 0, step 7: 7 << 11 a tick, then decay.
		{"linear attack", 0x0000, 0x0000, 1, 0, 2, 1, 28672},
		{"attack reaches the top", 0x0000, 0x0000, 1, 0, 3, 2, 0x7FFF},
		// Attack shift 13: inc 0x8000 >> 2 = 0x2000, so a step each 4 ticks of 7 << 0.
		{"slow attack", 0x3400, 0x0000, 1, 100, 4, 1, 107},
		{"slow attack waits", 0x3400, 0x0000, 1, 100, 3, 1, 100},
		// Exponential attack above 0x6000 runs at a quarter of the rate.
		{"exponential attack high", 0x8800, 0x0000, 1, 0x6001, 3, 1, 0x6001},
		{"exponential attack high steps", 0x8800, 0x0000, 1, 0x6001, 4, 1, 0x6001 + (7 << 9)},
		// Decay: exponential, target (sustain level + 1) · 0x800.
		{"decay reaches sustain", 0x000F, 0x0000, 2, 0x7FFF, 1, 3, 0x7FFF - 16384},
		// Sustain increasing never leaves phase 3; decreasing to 0 ends the voice.
		{"sustain up", 0x0000, 0x0000, 3, 0x7000, 5, 3, 0x7FFF},
		{"sustain down ends", 0x0000, 0x4000, 3, 100, 1, 0, 0},
		// Release, linear, shift 0: -8 << 11 a tick.
		{"release", 0x0000, 0x0000, 4, 0x7FFF, 1, 4, 0x7FFF - 16384},
		{"release ends", 0x0000, 0x0000, 4, 0x7FFF, 2, 0, 0},
		{"slowest release", 0x0000, 0x001F, 4, 0x7FFF, 100, 4, 0x7FFF},
	};
	for (const Case& c : cases)
	{
		SPU2::Voice v{};
		v.ADSR1 = c.adsr1;
		v.ADSR2 = c.adsr2;
		SPU2::Internal::UpdateEnvelopePhases(v);
		v.EnvPhase = c.phase;
		v.EnvLevel = c.level;
		for (uint32_t t = 0; t < c.ticks; t++)
		{
			if (!SPU2::Internal::TickEnvelope(v))
			{
				v.EnvPhase = 0;
				v.EnvLevel = 0;
			}
		}
		EXPECT_EQ(v.EnvPhase, c.phase_after) << c.what;
		EXPECT_EQ(v.EnvLevel, c.level_after) << c.what;
	}
}

TEST(Spu2VolumeSlide, FixedAndSliding)
{
	struct Case
	{
		const char* what;
		uint16_t reg;
		int32_t start;
		uint32_t ticks;
		int32_t value;
	};
	const Case cases[] = {
		{"fixed", 0x3FFF, 0, 0, 0x7FFE},
		{"fixed negative", 0x4000, 0, 0, -32768},
		{"fixed stays", 0x1000, 0, 10, 0x2000},
		// Linear increase, shift 0, rate 0: 7 << 11 a tick, clamped.
		{"increase", 0x8000, 0, 2, 28672},
		{"increase clamps", 0x8000, 0, 3, 0x7FFF},
		// Linear decrease to 0.
		{"decrease", 0xA000, 0x7FFF, 1, 0x7FFF - 16384},
		{"decrease clamps at 0", 0xA000, 0x7FFF, 3, 0},
		// Negative linear increase runs down to -0x8000; a negative linear decrease stays at 0.
		{"negative increase", 0x9000, 0, 3, -0x8000},
		{"negative decrease", 0xB000, 0, 3, 0},
		// The slowest rate never moves.
		{"slowest", 0x807F, 100, 1000, 100},
		// Exponential decrease scales the step by the value.
		{"exponential decrease", 0xE000, 0x4000, 1, 0x4000 - 8192},
	};
	for (const Case& c : cases)
	{
		SPU2::VolumeSlide s{};
		s.Value = c.start;
		SPU2::Internal::WriteVolumeSlideReg(s, c.reg);
		for (uint32_t t = 0; t < c.ticks; t++)
			SPU2::Internal::TickVolumeSlide(s);
		EXPECT_EQ(s.Value, c.value) << c.what;
	}
}

TEST(Spu2Noise, ShiftRegisterAndRate)
{
	SPU2::Core core{};
	core.NoiseClock = 0x3F; // a step every tick
	const uint32_t expected[] = {1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4094, 8189};
	for (uint32_t e : expected)
	{
		SPU2::Internal::AdvanceNoise(core);
		EXPECT_EQ(core.NoiseOut & 0xFFFF, e);
	}
	SPU2::Core slow{};
	slow.NoiseClock = 0; // the threshold 0x80000000: counter + 0x10000 a tick
	for (uint32_t t = 0; t < 32767; t++)
		SPU2::Internal::AdvanceNoise(slow);
	EXPECT_EQ(slow.NoiseOut, 0u);
	SPU2::Internal::AdvanceNoise(slow);
	EXPECT_EQ(slow.NoiseOut, 1u);
}

TEST(Spu2Interpolation, KnownEntriesAndGain)
{
	EXPECT_EQ(SPU2::InterpolationEntry(0x000), -1);
	EXPECT_EQ(SPU2::InterpolationEntry(0x0FF), 4807);
	EXPECT_EQ(SPU2::InterpolationEntry(0x100), 4871);
	EXPECT_EQ(SPU2::InterpolationEntry(0x1FF), 22963);
	for (uint32_t r = 0; r < 256; r++)
	{
		const int16_t* row = SPU2::InterpolationTable[r];
		EXPECT_EQ(row[0], SPU2::InterpolationEntry(255 - r));
		EXPECT_EQ(row[1], SPU2::InterpolationEntry(511 - r));
		const int32_t sum = row[0] + row[1] + row[2] + row[3];
		EXPECT_NEAR(sum, 32768, 160) << "row " << r;
	}
	for (uint32_t i = 1; i < 511; i++)
		EXPECT_LE(SPU2::InterpolationEntry(i), SPU2::InterpolationEntry(i + 1)) << "the kernel rises to its centre";
}

// The table is the sound processor's own: entries read on the hardware at places across both
// halves, the checksum of all 512, and every row's gain.
TEST(Spu2Interpolation, TableIsTheHardwares)
{
	const std::pair<uint32_t, int16_t> known[] = {{0x000, -1}, {0x001, -1}, {0x040, 39}, {0x080, 424}, {0x0C8, 2067},
		{0x0FF, 4807}, {0x100, 4871}, {0x12C, 8150}, {0x180, 15948}, {0x1C2, 21121}, {0x1FE, 22962}, {0x1FF, 22963}};
	for (const auto& [index, value] : known)
		EXPECT_EQ(SPU2::InterpolationEntry(index), value) << "G[" << index << "]";
	int64_t sum = 0, weighted = 0;
	for (uint32_t i = 0; i < 512; i++)
	{
		sum += SPU2::InterpolationEntry(i);
		weighted += static_cast<int64_t>(i + 1) * SPU2::InterpolationEntry(i);
	}
	EXPECT_EQ(sum, 4177922);
	EXPECT_EQ(weighted, 1669063706);
	for (uint32_t r = 0; r < 256; r++)
	{
		const int16_t* row = SPU2::InterpolationTable[r];
		const int32_t gain = row[0] + row[1] + row[2] + row[3];
		EXPECT_GE(gain, 0x7F7F) << "row " << r;
		EXPECT_LE(gain, 0x7F81) << "row " << r;
	}
}

// A voice resampled at pitches that are no whole number of samples a tick plays what a model of
// the four-point interpolation gives from the same table: the samples decoded on their own
// (filter 0), the read position and the 12-bit fraction stepped by the pitch, and the row of each
// tick's fraction applied oldest sample first.
TEST_F(Spu2Voice, ResampledOutputFollowsTheInterpolationModel)
{
	constexpr uint32_t BLOCKS = 48;
	constexpr uint32_t START = 0x5000;
	std::mt19937 rng(20103);
	std::vector<int32_t> stream;
	for (uint32_t b = 0; b < BLOCKS; b++)
	{
		uint8_t nibbles[28];
		const uint8_t shift = static_cast<uint8_t>(b % 3);
		for (uint32_t i = 0; i < 28; i++)
		{
			nibbles[i] = static_cast<uint8_t>(rng() & 0xF);
			stream.push_back(static_cast<int16_t>(nibbles[i] << 12) >> shift);
		}
		PutBlock(START + b * 8, shift, 0x00, nibbles);
	}
	const auto g = [](int32_t i) { return static_cast<int32_t>(SPU2::InterpolationEntry(static_cast<uint32_t>(i))); };

	for (const uint16_t pitch : {uint16_t{0x0A3D}, uint16_t{0x1000}, uint16_t{0x1234}, uint16_t{0x2F00}, uint16_t{0x3FFF}})
	{
		Write(0x016, 0x000F); // voice 1's envelope: fast attack, straight to a rising sustain
		Write(0x018, 0x0000);
		Write(0x1C0 + 1 * 0xC, START >> 16);
		Write(0x1C2 + 1 * 0xC, START & 0xFFFF);
		Write(0x010 + 0x4, pitch);
		Write(0x1A0, 0x0002);
		uint32_t position = 0, fraction = 0;
		for (uint32_t tick = 0; tick < 90; tick++)
		{
			Ticks(1);
			const SPU2::Voice& v = C(0).Voices[1];
			ASSERT_NE(v.EnvPhase, SPU2::ENV_OFF) << "pitch " << pitch << " tick " << tick;
			const int32_t r = static_cast<int32_t>((fraction >> 4) & 0xFF);
			const int32_t* s = &stream[position];
			const int32_t sample = ((g(255 - r) * s[0]) >> 15) + ((g(511 - r) * s[1]) >> 15) + ((g(256 + r) * s[2]) >> 15) +
								   ((g(r) * s[3]) >> 15);
			ASSERT_EQ(v.LastOutput, (sample * v.EnvLevel) >> 15) << std::hex << "pitch 0x" << pitch << std::dec << " tick " << tick;
			const uint32_t step = std::min<uint32_t>(pitch, 0x3FFF) + fraction;
			fraction = step & 0xFFF;
			position += step >> 12;
			ASSERT_LT(position + 4, stream.size());
		}
		Write(0x1A4, 0x0002);
		Ticks(100);
	}
}

TEST_F(Spu2Voice, LoopFlags)
{
	struct Case
	{
		uint8_t flags;
		bool keeps_playing;
	};
	uint8_t nibbles[28];
	for (uint8_t& n : nibbles)
		n = 3;
	for (const Case& c : {Case{0x03, true}, Case{0x01, false}})
	{
		Write(0x016, 0x0000); // voice 1's envelope: fast attack, sustain rising
		Write(0x018, 0x0000);
		PutBlock(0x3000, 0x00, 0x04, nibbles); // loop start
		PutBlock(0x3008, 0x00, c.flags, nibbles);
		Write(0x1C0 + 1 * 0xC, 0x0000);
		Write(0x1C2 + 1 * 0xC, 0x3000);
		Write(0x010 + 0x4, 0x1000); // voice 1, one sample a tick
		Write(0x1A0, 0x0002);
		Ticks(1);
		ASSERT_EQ(C(0).Voices[1].EnvPhase, SPU2::ENV_ATTACK);
		// 56 samples and the look-ahead reach the loop end within 60 ticks.
		Ticks(60);
		EXPECT_NE(C(0).ENDX & 2, 0u) << "flags " << int(c.flags);
		EXPECT_EQ(C(0).Voices[1].LoopStartA, 0x3000u);
		EXPECT_EQ(C(0).Voices[1].EnvPhase != SPU2::ENV_OFF, c.keeps_playing) << "flags " << int(c.flags);
		const uint32_t next = C(0).Voices[1].NextA;
		EXPECT_GE(next, 0x3000u);
		EXPECT_LT(next, 0x3010u);
		Ticks(8);
		EXPECT_NE(C(0).Voices[1].NextA, next) << "an ended voice goes on stepping through memory";
		// Voice 1's output is stored in sound RAM: silence once ended.
		const int16_t out = static_cast<int16_t>(S().Ram[0x400 + ((S().OutPos - 1) & 511)]);
		if (c.keeps_playing)
			EXPECT_NE(out, 0);
		else
			EXPECT_EQ(out, 0);
		Write(0x1A4, 0x0002);
		Ticks(200);
	}
}

TEST_F(Spu2Voice, PitchLimitsAndModulation)
{
	auto read_pos_after = [this](uint16_t pitch, uint32_t ticks) {
		Write(0x010 + 0x4, pitch);
		Write(0x1A0, 0x0002);
		Ticks(1);
		const int32_t start = C(0).Voices[1].ReadPos;
		Ticks(ticks);
		return C(0).Voices[1].ReadPos - start;
	};
	EXPECT_EQ(read_pos_after(0x4000, 10), read_pos_after(0x3FFF, 10)) << "pitch above 0x3FFF plays at 0x3FFF";
	EXPECT_EQ(read_pos_after(0x3FFF, 10), 40);
	EXPECT_EQ(read_pos_after(0, 10), 0);
	EXPECT_EQ(read_pos_after(0x1000, 10), 10);

	Write(0x180, 0xFFFF);
	EXPECT_EQ(C(0).Voices[0].Modulated, 0) << "voice 0 is never modulated";
	EXPECT_EQ(C(0).Voices[1].Modulated, 1);
	// Modulated by a silent voice 0 (last output 0): p · 0x8000 >> 15 = p.
	EXPECT_EQ(read_pos_after(0x1000, 10), 10);
	C(0).Voices[0].LastOutput = -0x8000; // no voice 0 output runs while it is off
	EXPECT_EQ(read_pos_after(0x1000, 10), 0) << "a full negative modulator stops voice 1";
}

TEST_F(Spu2Voice, MisalignedStartIsReportedAndOffset)
{
	C(0).Voices[2].StartA = 0x1234;
	::testing::internal::CaptureStderr();
	Write(0x1A0, 0x0004);
	Ticks(1);
	const std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find(" *** Misaligned StartA 01234!\n"), std::string::npos) << err;
	EXPECT_EQ(Read(0x1C0 + 2 * 0xC), 0x0010);
	EXPECT_EQ(C(0).Voices[2].NextA, 0x1236u) << "playback walks the 20-bit address";
}

TEST_F(Spu2Voice, DecodedBlocksAreCachedAndInvalidatedByWrites)
{
	uint8_t nibbles[28] = {};
	nibbles[0] = 1;
	PutBlock(0x4000, 0x0C, 0x03, nibbles);
	Write(0x1C2 + 1 * 0xC, 0x4000);
	Write(0x1C6 + 1 * 0xC, 0x4000);
	Write(0x010 + 0x4, 0x1000);
	Write(0x1A0, 0x0002);
	Ticks(4);
	const SPU2::CacheEntry& entry = S().Cache[0x4000 >> 3];
	EXPECT_EQ(entry.Valid, 1);
	EXPECT_EQ(entry.Samples[0], 1);
	// A manual write into the block drops its decoded copy.
	Write(0x1A8, 0);
	Write(0x1AA, 0x4001);
	Write(0x1AC, 0x0007);
	EXPECT_EQ(entry.Valid, 0);
	// Blocks below 0x2800 are never kept.
	PutBlock(0x2000, 0x0C, 0x03, nibbles);
	Write(0x1C2 + 3 * 0xC, 0x2000);
	Write(0x1A0, 0x0008);
	Ticks(4);
	EXPECT_EQ(S().Cache[0x2000 >> 3].Valid, 0);
}
