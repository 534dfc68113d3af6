// The notification sounds the build makes: each default sound is a PCM WAV file in the resources
// folder (as staged beside the test programs, the same files as beside the runner), short, audible
// and without a clipped sample; and the module plays it from there when no sound of one's own is set.

#include "tests/core/Achievements/AchievementsModuleScope.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"
#include "tests/TestResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace AchievementsSoundsTests
{
	struct WavInfo
	{
		uint16_t format = 0;
		uint16_t channels = 0;
		uint32_t rate = 0;
		uint16_t bits = 0;
		std::vector<int16_t> samples;
	};

	uint32_t ReadLE32(const std::vector<uint8_t>& b, size_t at)
	{
		return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
	}

	uint16_t ReadLE16(const std::vector<uint8_t>& b, size_t at)
	{
		return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
	}

	// Walks the RIFF chunks; nothing when the file is not a well-formed WAV with a format chunk
	// before its data chunk.
	std::optional<WavInfo> ParseWav(const std::vector<uint8_t>& b)
	{
		if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
			std::string(b.begin() + 8, b.begin() + 12) != "WAVE" || ReadLE32(b, 4) != b.size() - 8)
			return std::nullopt;
		WavInfo info;
		bool have_format = false;
		size_t at = 12;
		while (at + 8 <= b.size())
		{
			const std::string id(b.begin() + at, b.begin() + at + 4);
			const uint32_t size = ReadLE32(b, at + 4);
			if (size > b.size() - at - 8)
				return std::nullopt;
			const size_t body = at + 8;
			if (id == "fmt " && size >= 16)
			{
				info.format = ReadLE16(b, body);
				info.channels = ReadLE16(b, body + 2);
				info.rate = ReadLE32(b, body + 4);
				const uint32_t byte_rate = ReadLE32(b, body + 8);
				const uint16_t block_align = ReadLE16(b, body + 12);
				info.bits = ReadLE16(b, body + 14);
				if (block_align != info.channels * info.bits / 8 || byte_rate != info.rate * block_align)
					return std::nullopt;
				have_format = true;
			}
			else if (id == "data")
			{
				if (!have_format || info.bits != 16 || size % 2 != 0)
					return std::nullopt;
				for (size_t i = 0; i < size; i += 2)
					info.samples.push_back(static_cast<int16_t>(ReadLE16(b, body + i)));
				return info;
			}
			at = body + size + (size & 1);
		}
		return std::nullopt;
	}

	TEST(AchievementsSounds, DefaultSoundsAreShortAudiblePCMWavFiles)
	{
		for (const char* name : {"unlock.wav", "lbsubmit.wav", "message.wav"})
		{
			SCOPED_TRACE(name);
			const std::string path =
				Path::Combine(TestResources::StagedFolder(), std::string("sounds/achievements/") + name);
			const std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(path.c_str());
			ASSERT_TRUE(bytes.has_value()) << path;
			const std::optional<WavInfo> wav = ParseWav(*bytes);
			ASSERT_TRUE(wav.has_value());
			EXPECT_EQ(wav->format, 1u); // PCM
			EXPECT_EQ(wav->channels, 1u);
			EXPECT_EQ(wav->rate, 44100u);
			const double seconds = static_cast<double>(wav->samples.size()) / wav->rate;
			EXPECT_GT(seconds, 0.05);
			EXPECT_LT(seconds, 1.0);

			int peak = 0;
			for (int16_t s : wav->samples)
				peak = std::max(peak, std::abs(static_cast<int>(s)));
			EXPECT_GT(peak, 8000);
			EXPECT_LT(peak, 32767);
			// It starts and ends quietly, without a click.
			EXPECT_LT(std::abs(static_cast<int>(wav->samples.front())), 200);
			EXPECT_LT(std::abs(static_cast<int>(wav->samples.back())), 200);
		}
	}

	TEST(AchievementsSounds, ParserRefusesBrokenFiles)
	{
		const std::string path =
			Path::Combine(TestResources::StagedFolder(), "sounds/achievements/message.wav");
		const std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(path.c_str());
		ASSERT_TRUE(bytes.has_value());
		ASSERT_TRUE(ParseWav(*bytes).has_value());
		std::vector<uint8_t> cut(bytes->begin(), bytes->end() - 10);
		EXPECT_FALSE(ParseWav(cut).has_value());
		std::vector<uint8_t> renamed = *bytes;
		renamed[8] = 'X';
		EXPECT_FALSE(ParseWav(renamed).has_value());
	}

	TEST(AchievementsSounds, ModulePlaysTheStagedDefault)
	{
		AchievementsModuleScope scope;
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		Achievements::PlayNotificationSound(true, std::string(), "sounds/achievements/unlock.wav");
		EmuFolders::Resources = old_resources;
		ASSERT_EQ(scope.sounds.size(), 1u);
		EXPECT_TRUE(FileSystem::FileExists(scope.sounds[0]));
	}
} // namespace AchievementsSoundsTests
