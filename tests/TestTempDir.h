// A fresh folder under the system temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

class TestTempDir
{
public:
	explicit TestTempDir(std::string_view prefix = "gsr_test")
	{
		std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
		if (mkdtemp(templ.data()))
			m_path = templ;
	}

	~TestTempDir()
	{
		if (m_path.empty())
			return;
		// A test may have taken write access away from the folder.
		std::error_code ec;
		std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
		std::filesystem::remove_all(m_path, ec);
	}

	TestTempDir(const TestTempDir&) = delete;
	TestTempDir& operator=(const TestTempDir&) = delete;

	bool IsValid() const { return !m_path.empty(); }
	const std::filesystem::path& Path() const { return m_path; }
	std::string File(std::string_view name) const { return (m_path / name).string(); }

private:
	std::filesystem::path m_path;
};
