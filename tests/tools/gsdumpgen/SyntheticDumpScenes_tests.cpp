// Scenes named in a list separated by commas are drawn in turn, one a frame; a list with a name that
// is not a scene is refused with the name and no dump.

#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
	// The uncompressed size of a dump of `scene` over `frames` frames.
	uint64_t SceneDumpSize(const TestTempDir& dir, const std::string& scene, uint32_t frames)
	{
		SyntheticDump::Options options;
		options.path = dir.File("size.gs");
		options.frames = frames;
		options.scene = scene;
		Error error;
		uint64_t size = 0;
		EXPECT_TRUE(SyntheticDump::Write(options, &error, &size)) << scene << ": " << error.GetDescription();
		return size;
	}

	TEST(SyntheticDumpScenes, ListedScenesAreDrawnInTurn)
	{
		TestTempDir dir;
		// The dump's header, state and registers without any frame.
		const uint64_t header = SceneDumpSize(dir, "clut", 0);
		ASSERT_GT(header, 0u);
		// clut 0, pointslines 0, clut 1, pointslines 1: the frames of each scene's own dump.
		EXPECT_EQ(SceneDumpSize(dir, "clut,pointslines", 4),
			SceneDumpSize(dir, "clut", 2) + SceneDumpSize(dir, "pointslines", 2) - header);
		// One name is one scene.
		EXPECT_EQ(SceneDumpSize(dir, "rendertexture,rendertexture", 2), SceneDumpSize(dir, "rendertexture", 1) * 2 - header);
	}

	TEST(SyntheticDumpScenes, UnknownNamesAreRefused)
	{
		TestTempDir dir;
		struct Case
		{
			const char* scene;
			const char* message;
		};
		const Case cases[] = {
			{"nosuch", "There is no scene named 'nosuch'."},
			{"clut,nosuch", "There is no scene named 'nosuch'."},
			{"clut,", "There is no scene named ''."},
			{",clut", "There is no scene named ''."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.scene);
			SyntheticDump::Options options;
			options.path = dir.File("out.gs");
			options.frames = 2;
			options.scene = c.scene;
			Error error;
			EXPECT_FALSE(SyntheticDump::Write(options, &error));
			EXPECT_EQ(error.GetDescription(), c.message);
			EXPECT_FALSE(std::filesystem::exists(options.path));
		}
	}
} // namespace
