// The front: sample rates, the output path and its DC filter, the speed classes, volume and mute,
// stream creation and its fallback, and the mixer's output cases.

#include "tests/core/SPU2/Spu2TestSupport.h"

#include "tests/support/TestHost.h"

#include <cmath>
#include <cstdlib>

using Spu2Test::Spu2Fixture;

namespace
{
	class Spu2Front : public Spu2Fixture
	{
	};
} // namespace

TEST_F(Spu2Front, SampleRatesAndResetKeepsTheStream)
{
	EXPECT_EQ(SPU2::GetConsoleSampleRate(), 48000);
	EXPECT_FALSE(SPU2::IsPS1Mode());
	SPU2::SetOutputVolume(77);
	// Sound RAM, the register shadow and the decoded-block cache read as zero after a PS2-mode
	// reset, to their first and last entries, and the two idle loops are written again.
	const auto fill = [] {
		for (const uint32_t i : {0u, 0x2800u, 0x9000u, SPU2::RAM_HALFWORDS - 1})
			S().Ram[i] = 0x1234;
		S().Shadow[0] = S().Shadow[0x7FFF] = 0x5678;
		S().Cache[0].Valid = S().Cache[SPU2::CACHE_BLOCKS - 1].Valid = 1;
		S().Cache[SPU2::CACHE_BLOCKS - 1].Prev2 = -1;
	};
	for (int round = 0; round < 2; round++)
	{
		SCOPED_TRACE(round);
		fill();
		SPU2::Reset(false);
		for (const uint32_t i : {0u, 0x9000u, SPU2::RAM_HALFWORDS - 1})
			EXPECT_EQ(S().Ram[i], 0) << "a PS2-mode reset clears sound RAM at " << i;
		EXPECT_EQ(S().Shadow[0], 0);
		EXPECT_EQ(S().Shadow[0x7FFF], 0);
		EXPECT_EQ(S().Cache[0].Valid, 0);
		EXPECT_EQ(S().Cache[SPU2::CACHE_BLOCKS - 1].Valid, 0);
		EXPECT_EQ(S().Cache[SPU2::CACHE_BLOCKS - 1].Prev2, 0);
		EXPECT_EQ(S().Ram[0x2800], 0x0707);
		EXPECT_EQ(S().Ram[0xE870 + 7], 0x0707);
	}
	EXPECT_EQ(SPU2::GetOutputVolume(), 77u) << "the same rate keeps the stream";
	S().Ram[0x9000] = 0x1234;
	SPU2::Reset(true);
	EXPECT_EQ(SPU2::GetConsoleSampleRate(), 44100);
	EXPECT_EQ(S().Ram[0x9000], 0x1234) << "PS1 mode leaves memory and cores";
	EXPECT_EQ(SPU2::GetOutputVolume(), 77u) << "a new stream takes the volume of the old";
	SPU2::Reset(false);
	EXPECT_EQ(SPU2::GetConsoleSampleRate(), 48000);
}

TEST_F(Spu2Front, OutputChunksAndTheDcFilter)
{
	Spu2Test::s_packets.clear();
	for (uint32_t i = 0; i < 63; i++)
		SPU2::OutputSample(0, 0);
	EXPECT_TRUE(Spu2Test::s_packets.empty());
	SPU2::OutputSample(0, 0);
	ASSERT_EQ(Spu2Test::s_packets.size(), 1u) << "64 stereo frames make one chunk";
	// A constant input decays by 0.995 a sample; 40000 counts as 32767 (1.0 before filtering).
	for (uint32_t i = 0; i < 64; i++)
		SPU2::OutputSample(40000, -16384);
	ASSERT_EQ(Spu2Test::s_packets.size(), 2u);
	const std::vector<float>& p = Spu2Test::s_packets[1];
	EXPECT_FLOAT_EQ(p[0], 1.0f);
	EXPECT_FLOAT_EQ(p[1], -16384.0f / 32767.0f);
	for (uint32_t k = 1; k < 64; k++)
		EXPECT_NEAR(p[k * 2], std::pow(0.995f, static_cast<float>(k)), 1e-5f) << k;
	SPU2::OutputSample(1, 1);
	EXPECT_EQ(Spu2Test::s_packets.size(), 2u) << "a 129th sample starts the next chunk";
}

TEST_F(Spu2Front, SpeedClassesVolumeAndMute)
{
	EmuConfig.SPU2.StandardVolume = 100;
	EmuConfig.SPU2.FastForwardVolume = 50;
	SPU2::DestroyOutputStream();
	ASSERT_TRUE(SPU2::CreateOutputStream());
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u);
	Spu2Test::s_target_speed = 2.0f;
	SPU2::OnTargetSpeedChanged();
	EXPECT_EQ(SPU2::GetOutputVolume(), 50u);
	Spu2Test::s_target_speed = 1.0f;
	SPU2::OnTargetSpeedChanged();
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u);

	// Muted: speed changes keep both volumes, a volume change is stored, the stream stays at 0.
	EXPECT_TRUE(SPU2::SetOutputMuted(true));
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	Spu2Test::s_target_speed = 2.0f;
	SPU2::OnTargetSpeedChanged();
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	SPU2::SetOutputVolume(30);
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	EXPECT_TRUE(SPU2::SetOutputMuted(false));
	EXPECT_EQ(SPU2::GetOutputVolume(), 30u) << "the fast-forward volume set while muted";
	Spu2Test::s_target_speed = 1.0f;
	SPU2::OnTargetSpeedChanged();
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u);
	EXPECT_TRUE(SPU2::SetOutputMuted(false)) << "the state already in force";

	// Unmuting is refused while the settings mute; nothing is done without a stream.
	EmuConfig.SPU2.OutputMuted = true;
	EXPECT_FALSE(SPU2::SetOutputMuted(false));
	EmuConfig.SPU2.OutputMuted = false;
	SPU2::DestroyOutputStream();
	EXPECT_FALSE(SPU2::SetOutputMuted(true));
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
}

TEST_F(Spu2Front, SettingsChanges)
{
	KorvuConfig old = EmuConfig;
	EmuConfig.SPU2.OutputMuted = true;
	SPU2::CheckForConfigChanges(old);
	EXPECT_TRUE(SPU2::IsOutputMuted());
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	old = EmuConfig;
	EmuConfig.SPU2.OutputMuted = false;
	EmuConfig.SPU2.StandardVolume = 60;
	SPU2::CheckForConfigChanges(old);
	EXPECT_FALSE(SPU2::IsOutputMuted());
	EXPECT_EQ(SPU2::GetOutputVolume(), 60u);
	old = EmuConfig;
	EmuConfig.SPU2.SyncMode = KorvuConfig::SPU2Options::SPU2SyncMode::Disabled;
	SPU2::CheckForConfigChanges(old);
	EXPECT_EQ(SPU2::GetOutputVolume(), 60u);
}

TEST_F(Spu2Front, FailingBackEndFallsBackToTheNullStream)
{
	// SDL's file-writing driver cannot open a file in a folder that does not exist: the device
	// does not open, and the front plays on the null stream.
	setenv("SDL_AUDIODRIVER", "disk", 1);
	setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/audio.raw", 1);
	TestHost::g_reported_errors.clear();
	EmuConfig.SPU2.Backend = AudioBackend::SDL;
	ASSERT_TRUE(SPU2::CreateOutputStream());
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u) << "a stream exists, at the configured volume";
	ASSERT_EQ(TestHost::g_reported_errors.size(), 1u);
	EXPECT_EQ(TestHost::g_reported_errors[0].first, "Error");
	EXPECT_TRUE(TestHost::g_reported_errors[0].second.starts_with(
		"Failed to create or configure audio stream, falling back to null output. The error was:\n"
		"SDL_OpenAudioDevice() failed: "))
		<< TestHost::g_reported_errors[0].second;
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u);
	TestHost::g_reported_errors.clear();
}

TEST_F(Spu2Front, MixerOutputCases)
{
	// Core 0 silenced by play mode 4 still stores its (zero) output.
	for (uint32_t i = 0x800; i < 0xC00; i++)
		S().Ram[i] = 0x5555;
	Write(0x7C0, 0x0100);
	ASSERT_EQ(S().PlayMode, 4u);
	const uint32_t pos = S().OutPos;
	Ticks(1);
	EXPECT_EQ(S().Ram[0x800 + pos], 0);
	EXPECT_EQ(S().Ram[0xA00 + pos], 0);
	EXPECT_EQ(S().Ram[0x801 + pos], 0x5555);

	// Play mode 8: core 1's output is its raw high-resolution input, past volumes and reverb.
	Write(0x7C0, 0x0004);
	ASSERT_EQ(S().PlayMode, 8u);
	for (uint32_t i = 0x2400; i < 0x2800; i++)
		S().Ram[i] = 0x0100;
	Spu2Test::s_packets.clear();
	Ticks(64);
	ASSERT_EQ(Spu2Test::s_packets.size(), 1u);
	EXPECT_GT(Spu2Test::s_packets[0][2], 0.0f);
	EXPECT_NEAR(Spu2Test::s_packets[0][126], 0.0f, 0.01f) << "a constant 0x0100 decays through the DC filter";
}

TEST_F(Spu2Front, ReverbCases)
{
	SPU2::Core& core = C(0);
	// ESA >= EEA: silence, no position change, no memory written.
	core.ESA = 0x20000;
	core.EEA = 0x20000;
	core.FxEnable = 1;
	const std::vector<uint16_t> ram(S().Ram, S().Ram + SPU2::RAM_HALFWORDS);
	int32_t l = 1, r = 1;
	SPU2::Internal::ReverbStep(core, 30000, 30000, l, r);
	EXPECT_EQ(l, 0);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(core.ReverbPos, 0u);
	// An area of size 0 (end address past the RAM) is silent too, without a division by zero.
	core.ESA = 0x10000;
	core.EEA = 0x40FFFF;
	SPU2::Internal::ReverbStep(core, 30000, 30000, l, r);
	EXPECT_EQ(l, 0);
	EXPECT_TRUE(std::equal(ram.begin(), ram.end(), S().Ram));

	// Effects off: the output comes from what sound RAM holds; nothing is written.
	core.ESA = 0x30000;
	core.EEA = 0x3FFFF;
	core.FxEnable = 0;
	core.Apf2LDst = 0x100;
	core.Apf2Size = 0;
	S().Ticks = 0;
	S().Ram[0x30100] = 1234;
	const std::vector<uint16_t> before(S().Ram, S().Ram + SPU2::RAM_HALFWORDS);
	SPU2::Internal::ReverbStep(core, 0, 0, l, r);
	EXPECT_EQ(core.UpL[0], 1234);
	EXPECT_EQ(core.UpL[64], 1234);
	EXPECT_EQ(core.ReverbPos, 1u);
	EXPECT_TRUE(std::equal(before.begin(), before.end(), S().Ram));

	// A full-scale input saturates in the resampling sums instead of wrapping.
	// Every product at its largest: the taps' signs laid over the window.
	const int16_t down_signs[40] = {-1, 0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 1, 1, 0, -1, 0, 1, 0, -1, 0,
		1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1, 0};
	int16_t full[128] = {};
	for (uint32_t i = 0; i < 40; i++)
		full[25 + i] = down_signs[i] < 0 ? -32768 : 32767;
	EXPECT_EQ(SPU2::Internal::Downsample(full, 0), 32767);
	for (int16_t& v : full)
		v = 32767;
	EXPECT_EQ(SPU2::Internal::Upsample(full, 0), 32767);
	for (int16_t& v : full)
		v = -32768;
	EXPECT_EQ(SPU2::Internal::Upsample(full, 0), -32768);
}
