// The shader caches a played run leaves in the program's cache folder, shared by the runner's tests:
// the test build fills one folder once per test run (GSR_TEST_SHADER_CACHE names it) and each test
// run of the program gets a copy in its own data root, so that opening a GPU device does not compile
// every shader again. Without the variable, or with an empty folder, the program starts cold as a
// user's first run does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace RunnerTestCache
{
	// The cache folder of the data root below `home` (HOME and XDG_CONFIG_HOME point into it, so the
	// documents folder is the default one).
	inline std::filesystem::path CacheFolderOf(const std::filesystem::path& home)
	{
		return home / "Documents" / "KORVU" / "cache";
	}

	// Copies the shared cache files into the data root below `home`, which must not have a documents
	// folder yet; false (and nothing created) when there is no shared cache, the home already has one
	// or the copy fails, in which case the run simply starts cold.
	inline bool Prefill(const std::filesystem::path& home)
	{
		namespace fs = std::filesystem;
		const char* shared = std::getenv("GSR_TEST_SHADER_CACHE");
		std::error_code ec;
		if (!shared || !*shared || !fs::is_directory(shared, ec) || fs::is_empty(shared, ec) ||
			fs::exists(home / "Documents", ec))
			return false;

		const fs::path target = CacheFolderOf(home);
		if (!fs::create_directories(target, ec) && ec)
			return false;
		// Each run writes to its own copy, never to the shared files, which other test programs read
		// at the same time.
		fs::copy(shared, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
		if (ec)
		{
			fs::remove_all(home / "Documents", ec);
			return false;
		}
		return true;
	}
} // namespace RunnerTestCache
