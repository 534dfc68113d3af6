// The host audio stream: ring sizes, the null stream's drops, pulls that spread or fill, volume,
// the size conversions, stretched writes, an unknown back end and the surround expansion in front
// of the ring.

#include "core/SPU2/AudioStream.h"
#include "core/SPU2/SurroundDecoder.h"

#include "common/Error.h"
#include "tests/TestLogCapture.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	// A stream with the base class's ring that a test can pull from as a back end would.
	class TestStream final : public AudioStream
	{
	public:
		TestStream(uint32_t rate, const AudioStreamParameters& parameters, bool stretch)
			: AudioStream(rate, parameters)
		{
			InitializeBuffers(&AudioStream::CopyStereoFrames, stretch);
		}
	};

	AudioStreamParameters WithBuffer(uint16_t ms)
	{
		AudioStreamParameters p;
		p.BufferMS = ms;
		return p;
	}

	// A chunk whose frame k holds (base + k, -(base + k)).
	std::vector<float> Chunk(float base)
	{
		std::vector<float> chunk(AudioStream::CHUNK_SIZE * 2);
		for (uint32_t k = 0; k < AudioStream::CHUNK_SIZE; k++)
		{
			chunk[k * 2] = base + static_cast<float>(k);
			chunk[k * 2 + 1] = -(base + static_cast<float>(k));
		}
		return chunk;
	}
} // namespace

// First in the suite: the time stretcher's library is loaded by the first stream that stretches.
TEST(AudioStream, StretchingLeavesTheFloatingPointModeAlone)
{
	// The library sets "flush to zero" and "denormals are zero" as it loads; the program's own
	// floating-point mode must stay as it was.
	// The control bits (rounding, exception masks, the two denormal modes), not the status flags.
	constexpr unsigned int MODE_BITS = ~0x3Fu;
	const unsigned int before = _mm_getcsr() & MODE_BITS;
	EXPECT_EQ(before & 0x8040u, 0u) << "nothing linked into the program turned the denormal modes on";
	TestStream stream(48000, WithBuffer(50), true);
	EXPECT_EQ(stream.GetStretchMode(), AudioStretchMode::Stretch);
	EXPECT_EQ(_mm_getcsr() & MODE_BITS, before);
	std::vector<float> chunk = Chunk(0.0f);
	for (int i = 0; i < 20; i++)
		stream.PushChunk(chunk.data());
	EXPECT_EQ(_mm_getcsr() & MODE_BITS, before);
}

TEST(AudioStream, RingSizes)
{
	struct Case
	{
		uint32_t rate;
		uint16_t buffer_ms;
		bool stretch;
		uint32_t frames;
		uint32_t target;
	};
	const Case cases[] = {
		{48000, 50, false, 2432, 2432},
		{48000, 50, true, 38400, 2432},
		{44100, 50, false, 2240, 2240},
		// Below a chunk and the frame the writer leaves free, a ring could take nothing: 128 frames.
		{48000, 0, false, 128, 0},
		{48000, 1, false, 128, 64},
		{48000, 2, false, 128, 128},
		{48000, 65535, false, 3145728, 3145728},
	};
	for (const Case& c : cases)
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		TestStream stream(c.rate, WithBuffer(c.buffer_ms), c.stretch);
		EXPECT_EQ(stream.GetBufferSize(), c.frames) << c.rate << " Hz, " << c.buffer_ms << " ms";
		// The size the stretcher aims the fill at.
		EXPECT_TRUE(log.Contains(fmt::format("target size {}].", c.target)))
			<< c.rate << " Hz, " << c.buffer_ms << " ms: " << log.Text();
	}
}

TEST(AudioStream, NullStreamDropsChunksOnceFull)
{
	std::unique_ptr<AudioStream> stream = AudioStream::CreateNullStream(48000, 50);
	EXPECT_EQ(stream->GetBufferSize(), 2432u);
	EXPECT_EQ(stream->GetVolume(), 0u);
	EXPECT_FALSE(stream->IsPaused());
	const std::vector<float> chunk = Chunk(0.0f);
	for (int i = 0; i < 37; i++)
		stream->PushChunk(chunk.data());
	EXPECT_EQ(stream->GetBufferedFrames(), 2368u);
	for (int i = 0; i < 5; i++)
		stream->PushChunk(chunk.data());
	EXPECT_EQ(stream->GetBufferedFrames(), 2368u) << "a chunk that does not fit whole is dropped";
}

TEST(AudioStream, TinyBufferStillTakesChunks)
{
	// "BufferMS" 0 once gave a ring of no frames (a position taken modulo 0) and anything under 128
	// frames refused every chunk.
	for (uint16_t ms : {0, 1})
	{
		std::unique_ptr<AudioStream> stream = AudioStream::CreateNullStream(48000, ms);
		stream->SetVolume(100);
		const std::vector<float> chunk = Chunk(1.0f);
		stream->PushChunk(chunk.data());
		EXPECT_EQ(stream->GetBufferedFrames(), 64u) << ms << " ms";
		stream->PushChunk(chunk.data());
		EXPECT_EQ(stream->GetBufferedFrames(), 64u) << ms << " ms";
		std::vector<float> out(64 * 2);
		stream->PullFrames(out.data(), 64);
		EXPECT_EQ(out[0], 1.0f);
		EXPECT_EQ(stream->GetBufferedFrames(), 0u);
	}
}

TEST(AudioStream, ShortPullSpreadsFramesThenFills)
{
	TestStream stream(48000, WithBuffer(50), false);
	const std::vector<float> chunk = Chunk(0.0f);
	stream.PushChunk(chunk.data());
	std::vector<float> drain(24 * 2);
	stream.PullFrames(drain.data(), 24); // 40 frames left: 24 .. 63
	ASSERT_EQ(stream.GetBufferedFrames(), 40u);

	std::vector<float> out(100 * 2, -1.0f);
	stream.PullFrames(out.data(), 100);
	std::vector<int> seen(40, 0);
	float previous = -1.0f;
	for (uint32_t k = 0; k < 100; k++)
	{
		const float left = out[k * 2];
		ASSERT_GE(left, 24.0f);
		ASSERT_LE(left, 63.0f);
		EXPECT_EQ(out[k * 2 + 1], -left);
		EXPECT_GE(left, previous) << "frames stay in order";
		previous = left;
		seen[static_cast<int>(left) - 24]++;
	}
	for (int count : seen)
	{
		EXPECT_GE(count, 2);
		EXPECT_LE(count, 3);
	}

	// Filling: silence until the refill threshold (64 frames for this ring) is buffered.
	stream.PushChunk(chunk.data());
	stream.PullFrames(out.data(), 32);
	EXPECT_EQ(out[2], 1.0f);

	TestStream empty(48000, WithBuffer(50), false);
	empty.PullFrames(out.data(), 16);
	std::vector<float> half = Chunk(5.0f);
	empty.PushChunk(half.data());
	empty.PullFrames(drain.data(), 8); // 64 buffered = the threshold: plays
	EXPECT_EQ(drain[0], 5.0f);
	empty.PullFrames(out.data(), 60); // 56 left, short again
	empty.PullFrames(out.data(), 4);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(out[i], 0.0f) << "below the threshold the output is silent";

	// A ring of 600 ms refills to two chunks (28,800 frames / 400, rounded up to 64): after it ran
	// short, one chunk stays silent and the second one plays.
	TestStream large(48000, WithBuffer(600), false);
	large.PushChunk(half.data());
	large.PullFrames(out.data(), 100); // short: it fills again
	large.PushChunk(half.data());
	std::fill(out.begin(), out.end(), -1.0f);
	large.PullFrames(out.data(), 16);
	EXPECT_EQ(large.GetBufferedFrames(), 64u) << "nothing is taken while it fills";
	for (uint32_t i = 0; i < 32; i++)
		EXPECT_EQ(out[i], 0.0f) << "one chunk is below the threshold";
	large.PushChunk(half.data());
	large.PullFrames(out.data(), 16);
	EXPECT_EQ(out[0], 5.0f) << "two chunks reach it";
}

TEST(AudioStream, LongShortPullSpreadsEveryFrameItTook)
{
	// A short pull used to spread through a copy of at most 16,384 samples: past 8,192 stereo frames
	// the frames taken from the ring were lost and the rest of the request repeated frame 8,191.
	struct Case
	{
		uint32_t available;
		uint32_t pulled;
	};
	for (const Case& c : {Case{9024, 10000}, Case{64 * 150, 9601 + 4000}, Case{64, 9000}})
	{
		SCOPED_TRACE(::testing::Message() << c.available << " of " << c.pulled);
		TestStream stream(48000, WithBuffer(250), false);
		ASSERT_GT(stream.GetBufferSize(), c.available + 64);
		for (uint32_t i = 0; i < c.available / AudioStream::CHUNK_SIZE; i++)
		{
			const std::vector<float> chunk = Chunk(static_cast<float>(i * AudioStream::CHUNK_SIZE));
			stream.PushChunk(chunk.data());
		}
		ASSERT_EQ(stream.GetBufferedFrames(), c.available);

		std::vector<float> out(static_cast<size_t>(c.pulled) * 2, -1.0f);
		stream.PullFrames(out.data(), c.pulled);
		EXPECT_EQ(stream.GetBufferedFrames(), 0u);
		// Output frame k is frame (k * step) >> 16 of those taken, step in 16.16 fixed point.
		const uint32_t step = static_cast<uint32_t>(static_cast<double>(c.available) / c.pulled * 65536.0);
		for (uint32_t k = 0; k < c.pulled; k++)
		{
			const float expected = static_cast<float>((static_cast<uint64_t>(k) * step) >> 16);
			ASSERT_EQ(out[k * 2], expected) << "frame " << k;
			ASSERT_EQ(out[k * 2 + 1], -expected) << "frame " << k;
		}
	}

	// The figures of the fault: 9,024 frames over 10,000 end at frame 9,022, not 8,191.
	TestStream stream(48000, WithBuffer(250), false);
	for (uint32_t i = 0; i < 141; i++)
	{
		const std::vector<float> chunk = Chunk(static_cast<float>(i * 64));
		stream.PushChunk(chunk.data());
	}
	std::vector<float> out(10000 * 2);
	stream.PullFrames(out.data(), 10000);
	EXPECT_EQ(out[9999 * 2], 9022.0f);
}

TEST(AudioStream, VolumeScalesPulledSamples)
{
	struct Case
	{
		uint32_t volume;
		float factor;
	};
	for (const Case& c : {Case{100, 1.0f}, Case{0, 0.0f}, Case{50, 0.5f}, Case{200, 2.0f}})
	{
		TestStream stream(48000, WithBuffer(50), false);
		stream.SetVolume(c.volume);
		const std::vector<float> chunk = Chunk(3.0f);
		stream.PushChunk(chunk.data());
		std::vector<float> out(64 * 2);
		stream.PullFrames(out.data(), 64);
		for (uint32_t i = 0; i < out.size(); i++)
			ASSERT_EQ(out[i], chunk[i] * c.factor) << "volume " << c.volume;
	}
}

TEST(AudioStream, SizeConversionsAndNames)
{
	EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 20), 960u);
	EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 50), 2432u);
	EXPECT_EQ(AudioStream::GetBufferSizeForMS(44100, 1), 64u);
	EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 1000), 21u);
	EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 960), 20u);
	EXPECT_STREQ(AudioStream::GetBackendName(AudioBackend::SDL), "SDL");
	EXPECT_EQ(AudioStream::ParseBackendName("Null"), AudioBackend::Null);
	EXPECT_EQ(AudioStream::ParseBackendName("null"), std::nullopt);
	EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Null), "Null (No Output)");
	EXPECT_STREQ(AudioStream::GetExpansionModeName(AudioExpansionMode::Surround71), "Surround71");
	EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(AudioExpansionMode::Surround51), "5.1 Surround");
	EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(AudioExpansionMode::Count), "");
	EXPECT_EQ(AudioStream::ParseExpansionMode("Quadraphonic"), AudioExpansionMode::Quadraphonic);
	EXPECT_EQ(AudioStream::ParseExpansionMode("5.1"), std::nullopt);
}

TEST(AudioStream, UnknownBackEndFailsAndNullIgnoresItsOptions)
{
	{
		Error error;
		EXPECT_EQ(AudioStream::CreateStream(AudioBackend::Count, 48000, AudioStreamParameters(), "", "", true, &error),
			nullptr);
		EXPECT_EQ(error.GetDescription(), "Unknown audio backend.");
	}
	Error error;
	std::unique_ptr<AudioStream> null_stream =
		AudioStream::CreateStream(AudioBackend::Null, 44100, WithBuffer(30), "", "", true, &error);
	ASSERT_NE(null_stream, nullptr);
	EXPECT_EQ(null_stream->GetSampleRate(), 44100u);
	EXPECT_EQ(null_stream->GetStretchMode(), AudioStretchMode::Off) << "the null stream never stretches";
	EXPECT_EQ(null_stream->GetBufferSize(), AudioStream::GetBufferSizeForMS(44100, 30));
	AudioStreamParameters surround = WithBuffer(30);
	surround.ExpansionMode = AudioExpansionMode::Surround71;
	null_stream = AudioStream::CreateStream(AudioBackend::Null, 48000, surround, "", "", false, &error);
	ASSERT_NE(null_stream, nullptr);
	EXPECT_EQ(null_stream->GetOutputChannels(), 2u) << "the null stream never expands";
}

TEST(AudioStream, StretchedOverrunKeepsTheRingConsistent)
{
	// Nobody pulls: SoundTouch's output overruns the ring again and again. The oldest frames make
	// room, so the ring never holds more than it can and always takes the newest frames.
	TestStream stream(48000, WithBuffer(1), true);
	ASSERT_EQ(stream.GetBufferSize(), 768u);
	std::vector<float> chunk(64 * 2);
	uint32_t max_seen = 0;
	for (int i = 0; i < 400; i++)
	{
		for (uint32_t k = 0; k < chunk.size(); k++)
			chunk[k] = static_cast<float>((i * 64 + k) % 97) / 97.0f;
		stream.PushChunk(chunk.data());
		max_seen = std::max(max_seen, stream.GetBufferedFrames());
		ASSERT_LT(stream.GetBufferedFrames(), stream.GetBufferSize());
	}
	EXPECT_GT(max_seen, 600u) << "the stretcher's output reached the ring";
	std::vector<float> out(256 * 2);
	const uint32_t before = stream.GetBufferedFrames();
	stream.PullFrames(out.data(), 256);
	EXPECT_EQ(stream.GetBufferedFrames(), before - 256);
}

TEST(AudioStream, ChangeStretchModeAndFlush)
{
	TestStream stream(48000, WithBuffer(50), false);
	const std::vector<float> chunk = Chunk(0.0f);
	stream.PushChunk(chunk.data());
	stream.ChangeStretchMode(AudioStretchMode::Stretch);
	EXPECT_EQ(stream.GetBufferSize(), 38400u);
	EXPECT_EQ(stream.GetBufferedFrames(), 0u);
	EXPECT_FALSE(stream.IsPaused()) << "a stream that was playing plays again";
	stream.SetPaused(true);
	stream.ChangeStretchMode(AudioStretchMode::Off);
	EXPECT_TRUE(stream.IsPaused());
	EXPECT_EQ(stream.GetBufferSize(), 2432u);
	stream.PushChunk(chunk.data());
	stream.FlushBuffers();
	EXPECT_EQ(stream.GetBufferedFrames(), 0u);
}

namespace
{
	class ExpandedStream final : public AudioStream
	{
	public:
		ExpandedStream(const AudioStreamParameters& parameters)
			: AudioStream(48000, parameters)
		{
			// Ring frames as they are: the test reads the decoder's own channel order.
			InitializeBuffers(&ExpandedStream::CopyInternal, false);
		}

		static void CopyInternal(float* dest, const float* src, uint32_t frames)
		{
			std::memcpy(dest, src, sizeof(float) * frames * s_channels);
		}
		static inline uint32_t s_channels = 2;
	};

	// A stereo test signal with different tones on the two sides.
	std::vector<float> StereoSignal(uint32_t frames, uint32_t offset)
	{
		std::vector<float> out(frames * 2);
		for (uint32_t i = 0; i < frames; i++)
		{
			const double t = static_cast<double>(i + offset);
			out[i * 2] = static_cast<float>(0.5 * std::sin(t * 0.05) + 0.2 * std::sin(t * 0.31));
			out[i * 2 + 1] = static_cast<float>(0.4 * std::sin(t * 0.05 + 0.3) - 0.25 * std::sin(t * 0.17));
		}
		return out;
	}
} // namespace

TEST(AudioStream, ExpansionModesFixTheChannelCounts)
{
	struct Case
	{
		AudioExpansionMode mode;
		uint32_t internal;
		uint32_t output;
	};
	const Case cases[] = {
		{AudioExpansionMode::Disabled, 2, 2},
		{AudioExpansionMode::StereoLFE, 3, 3},
		{AudioExpansionMode::Quadraphonic, 5, 4},
		{AudioExpansionMode::QuadraphonicLFE, 5, 5},
		{AudioExpansionMode::Surround51, 6, 6},
		{AudioExpansionMode::Surround71, 8, 8},
	};
	for (const Case& c : cases)
	{
		AudioStreamParameters p;
		p.ExpansionMode = c.mode;
		ExpandedStream::s_channels = c.internal;
		ExpandedStream stream(p);
		EXPECT_EQ(stream.GetOutputChannels(), c.output);
	}

	// Without expansion the ring holds the stereo frames as they came (each expansion mode's ring
	// frames are checked against its decoder below).
	AudioStreamParameters p;
	ExpandedStream::s_channels = 2;
	ExpandedStream stream(p);
	const std::vector<float> input = StereoSignal(AudioStream::CHUNK_SIZE, 0);
	stream.PushChunk(input.data());
	std::vector<float> pulled(AudioStream::CHUNK_SIZE * 2);
	stream.PullFrames(pulled.data(), AudioStream::CHUNK_SIZE);
	EXPECT_EQ(pulled, input);
}

TEST(AudioStream, ExpansionLagsOneBlockAndCarriesTheDecodersFrames)
{
	// Each mode's ring takes exactly what a decoder of the same layout and settings makes, one block
	// late; a flush starts over with an empty decoder.
	struct Case
	{
		AudioExpansionMode mode;
		uint32_t channels; // the decoder's
		uint32_t layout;
		bool lfe;
	};
	const Case cases[] = {
		{AudioExpansionMode::StereoLFE, 3, SurroundDecoder::LAYOUT_STEREO_LFE, true},
		{AudioExpansionMode::Quadraphonic, 5, SurroundDecoder::LAYOUT_QUAD, false},
		{AudioExpansionMode::QuadraphonicLFE, 5, SurroundDecoder::LAYOUT_QUAD, true},
		{AudioExpansionMode::Surround51, 6, SurroundDecoder::LAYOUT_51, true},
		{AudioExpansionMode::Surround71, 8, SurroundDecoder::LAYOUT_71, true},
	};
	constexpr uint32_t BLOCK = 256;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.mode));
		AudioStreamParameters p;
		p.ExpansionMode = c.mode;
		p.ExpandBlockSize = BLOCK;
		p.BufferMS = 200;
		const uint32_t channels = c.channels;
		ExpandedStream::s_channels = channels;
		ExpandedStream stream(p);

		SurroundDecoder reference(c.layout, BLOCK);
		reference.SetBassRedirection(c.lfe);
		reference.SetLowCutoff(40.0f * 2.0f / 48000.0f);
		reference.SetHighCutoff(90.0f * 2.0f / 48000.0f);

		std::vector<float> expected;
		for (uint32_t block = 0; block < 3; block++)
		{
			const std::vector<float> input = StereoSignal(BLOCK, block * BLOCK);
			for (uint32_t k = 0; k < BLOCK; k += AudioStream::CHUNK_SIZE)
				stream.PushChunk(&input[k * 2]);
			if (block == 0)
			{
				EXPECT_EQ(stream.GetBufferedFrames(), 0u) << "the first block is still being gathered";
			}
			const float* out = reference.Decode(input.data());
			if (block < 2)
				expected.insert(expected.end(), out, out + BLOCK * channels);
		}
		ASSERT_EQ(stream.GetBufferedFrames(), 2 * BLOCK);
		std::vector<float> pulled(2 * BLOCK * channels);
		stream.PullFrames(pulled.data(), 2 * BLOCK);
		for (size_t i = 0; i < pulled.size(); i++)
			ASSERT_FLOAT_EQ(pulled[i], expected[i]) << "sample " << i;

		stream.FlushBuffers();
		const std::vector<float> input = StereoSignal(BLOCK, 0);
		for (uint32_t k = 0; k < BLOCK; k += AudioStream::CHUNK_SIZE)
			stream.PushChunk(&input[k * 2]);
		EXPECT_EQ(stream.GetBufferedFrames(), 0u) << "after a flush the first block is gathered again";
	}
}
