#include "common/Path.h"
#include "core/Config.h"
#include "core/IOP/IopHostPath.h"

#include <gtest/gtest.h>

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
		EXPECT_EQ(R3000A::ioman::GetHostRoot(), "/games/demo");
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
} // namespace IopHostPathTests
