// What gs_gl_tests' host hooks answer and record (the window handed to a device, surfaceless by
// default; the error reports and on-screen messages a device made), and the folders and options
// the device tests run with.
#pragma once

#include "common/WindowInfo.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"
#include "tests/support/TestHost.h"
#include "tests/TestTempDir.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace GLTestSupport
{
	using TestHost::g_window;
	using TestHost::g_reported_errors;

	// Routes on-screen messages to the test host (through the layer hooks).
	using TestHost::InstallOSDCapture;
	inline void ClearRecords()
	{
		TestHost::Reset();
	}

	inline std::string RepositoryRoot()
	{
		return (std::filesystem::path(GSR_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".." / "..").lexically_normal().string();
	}

	inline bool Reported(const std::string& message)
	{
		for (const auto& [title, text] : g_reported_errors)
		{
			if (text.find(message) != std::string::npos)
				return true;
		}
		return false;
	}

	inline bool ShownOnScreen(const std::string& message)
	{
		for (const TestHost::OSDMessage& shown : TestHost::GetAddedMessages())
		{
			if (shown.text == message)
				return true;
		}
		return false;
	}

	// The numbers of the bad-shader reports in `folder`, in ascending order.
	inline std::vector<int> BadShaderReportNumbers(const std::filesystem::path& folder)
	{
		constexpr std::string_view prefix = "korvu_bad_shader_", suffix = ".txt";
		std::vector<int> numbers;
		for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder))
		{
			const std::string name = e.path().filename().string();
			if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
				numbers.push_back(std::stoi(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())));
		}
		std::sort(numbers.begin(), numbers.end());
		return numbers;
	}

	// Resources at the repository (or the given folder), cache and logs in fresh folders, for the
	// object's lifetime.
	class ScopedFolders
	{
	public:
		explicit ScopedFolders(std::string resources = RepositoryRoot())
			: m_cache("gsr_gl_cache")
			, m_logs("gsr_gl_logs")
			, m_old_resources(EmuFolders::Resources)
			, m_old_cache(EmuFolders::Cache)
			, m_old_logs(EmuFolders::Logs)
		{
			EmuFolders::Resources = std::move(resources);
			EmuFolders::Cache = m_cache.Path().string();
			EmuFolders::Logs = m_logs.Path().string();
			// Programs compiled without a device write their reports there too.
			GLProgram::SetBadShaderReportFolder(EmuFolders::Logs);
		}
		~ScopedFolders()
		{
			EmuFolders::Resources = m_old_resources;
			EmuFolders::Cache = m_old_cache;
			EmuFolders::Logs = m_old_logs;
			GLProgram::SetBadShaderReportFolder(m_old_logs);
		}
		ScopedFolders(const ScopedFolders&) = delete;
		ScopedFolders& operator=(const ScopedFolders&) = delete;

		const TestTempDir& Cache() const { return m_cache; }
		const TestTempDir& Logs() const { return m_logs; }

	private:
		TestTempDir m_cache;
		TestTempDir m_logs;
		std::string m_old_resources;
		std::string m_old_cache;
		std::string m_old_logs;
	};
} // namespace GLTestSupport
