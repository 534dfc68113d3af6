#include "common/Path.h"
#include "core/Config.h"
#include "core/IOP/IopHostPath.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace IopHostPathTests
{
	TEST(IopHostPathTest, HostPathPrefixes)
	{
		static const struct
		{
			const char* path;
			bool host;
		} cases[] = {
			{"host:a", true},
			{"host0:a", true},
			{"host12:", true},
			{"hostx:a", false},
			{"host", false},
			{"host1", false},
			{"cdrom0:\\A.ELF", false},
		};
		for (const auto& c : cases)
			EXPECT_EQ(R3000A::ioman::IsHostPath(c.path), c.host) << c.path;
	}

	class IopHostRootTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuConfig = KorvuConfig();
			EmuConfig.HostFs = true;
			R3000A::ioman::SetHostRoot("/games/demo/boot.elf");
		}

		void TearDown() override
		{
			R3000A::ioman::ClearHostRoot();
			iomanHooks.get_boot_elf_path = nullptr;
			EmuConfig = KorvuConfig();
		}
	};

	TEST_F(IopHostRootTest, PathsStayInsideTheRoot)
	{
		using R3000A::ioman::ResolveHostPath;
		{
			TestLogCapture log;
			R3000A::ioman::SetHostRoot("/games/demo/boot.elf");
			EXPECT_TRUE(log.Contains("HLE Host: Set 'host:' root path to: /games/demo\n")) << log.Text();
		}
		EXPECT_EQ(ResolveHostPath("data/level1.bin", false), "/games/demo/data/level1.bin");
		EXPECT_EQ(ResolveHostPath("/games/demo/save.dat", false), "/games/demo/save.dat");
		// An absolute path outside the root is taken relative to it.
		EXPECT_EQ(ResolveHostPath("/etc/passwd", false), "/games/demo/etc/passwd");
		EXPECT_EQ(ResolveHostPath("../other/secret", false), "");
		EXPECT_EQ(ResolveHostPath("data/../../other", false), "");
		// A folder next to the root whose name begins with the root's is outside it.
		EXPECT_EQ(ResolveHostPath("/games/demo2/x", false), "");
		// The root itself only where listing it is allowed.
		EXPECT_EQ(ResolveHostPath(".", false), "");
		EXPECT_EQ(Path::Canonicalize(ResolveHostPath(".", true)), "/games/demo");
	}

	TEST_F(IopHostRootTest, HostAccessOffLeavesOnlyTheBootedExecutable)
	{
		EmuConfig.HostFs = false;
		static const std::string s_booted = "/games/demo/boot.elf";
		iomanHooks.get_boot_elf_path = []() -> const std::string& { return s_booted; };
		EXPECT_EQ(R3000A::ioman::ResolveHostPath("boot.elf", false), "/games/demo/boot.elf");
		EXPECT_EQ(R3000A::ioman::ResolveHostPath("data/level1.bin", false), "");

		R3000A::ioman::ClearHostRoot();
		EmuConfig.HostFs = true;
		EXPECT_EQ(R3000A::ioman::ResolveHostPath("boot.elf", false), "");
	}

	// The check follows symbolic links: a link inside the root that leads out of it (to a folder, to
	// a file, or to a file that does not exist yet) is refused; links that stay inside, and a root
	// reached through a link, are served.
	TEST_F(IopHostRootTest, LinksInsideTheRootAreResolvedBeforeTheCheck)
	{
		namespace fs = std::filesystem;
		using R3000A::ioman::ResolveHostPath;
		TestTempDir dir("iop_host_links");
		const fs::path game = dir.Path() / "game";
		const fs::path outside = dir.Path() / "outside";
		fs::create_directories(game / "data");
		fs::create_directories(outside);
		std::ofstream(game / "data" / "f") << "inside";
		std::ofstream(outside / "secret") << "outside";
		fs::create_directory_symlink("../outside", game / "out");
		fs::create_symlink(outside / "secret", game / "secret");
		fs::create_symlink(outside / "new", game / "dangling");
		fs::create_directory_symlink("data", game / "in");
		fs::create_directory_symlink(game, dir.Path() / "game-link");

		R3000A::ioman::SetHostRoot((game / "boot.elf").string());
		const std::string root = game.string();
		static const struct
		{
			const char* path;
			bool allow_root;
			bool served;
		} cases[] = {
			{"out/secret", false, false},
			{"out", true, false},
			{"secret", false, false},
			{"dangling", false, false},
			{"in/f", false, true},
			{"in", true, true},
			{"data/f", false, true},
		};
		for (const auto& c : cases)
		{
			const std::string resolved = ResolveHostPath(c.path, c.allow_root);
			EXPECT_EQ(resolved, c.served ? Path::Combine(root, c.path) : std::string()) << c.path;
		}

		R3000A::ioman::SetHostRoot((dir.Path() / "game-link" / "boot.elf").string());
		EXPECT_EQ(ResolveHostPath("data/f", false), (dir.Path() / "game-link" / "data" / "f").string());
		EXPECT_EQ(ResolveHostPath("out/secret", false), "");
	}
} // namespace IopHostPathTests
