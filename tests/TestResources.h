// The resources folder staged beside the test programs (tests/CMakeLists.txt copies shaders/ into
// resources/ next to them, as the runner's build does beside gsrunner). The hosts of the programs
// that open the GS through the back-end factory register this environment, which points
// EmuFolders::Resources there before the first test, so that a GPU device they open finds its
// shader files.
#pragma once

#include "core/EmuFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace TestResources
{
	inline std::string StagedFolder()
	{
		std::error_code ec;
		const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
		return ec ? std::string("resources") : (exe.parent_path() / "resources").string();
	}

	class StagedFolderEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { EmuFolders::Resources = StagedFolder(); }
	};

	// For a static initialiser: registers the environment (gtest owns it).
	inline bool UseStagedFolder()
	{
		::testing::AddGlobalTestEnvironment(new StagedFolderEnvironment());
		return true;
	}
} // namespace TestResources
