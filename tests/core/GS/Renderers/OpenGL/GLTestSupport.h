// What gs_gl_tests' host hooks answer and record (the window handed to a device, surfaceless by
// default; the error reports and on-screen messages a device made), and the folders and options
// the device tests run with; what a device's pass does with programs.
#pragma once

#include "common/WindowInfo.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/support/TestHost.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestGLBindings.h"

#include <algorithm>
#include <filesystem>
#include <functional>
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

	// The programs one pass put in use and the uniforms it set.
	struct PassCalls
	{
		std::vector<GLuint> programs;
		std::vector<TestGLBindings::ProgramCalls::UniformSet> uniforms;

		// The pass's program when it used exactly one.
		GLuint Only() const { return programs.size() == 1 ? programs[0] : 0; }
		// Whether every program used is a linked program.
		bool AllLinked() const
		{
			return !programs.empty() && std::all_of(programs.begin(), programs.end(), [](GLuint program) {
				GLint status = GL_FALSE;
				if (program != 0)
					glGetProgramiv(program, GL_LINK_STATUS, &status);
				return status == GL_TRUE;
			});
		}
		// Whether the pass set the uniform `name` of `program` where the linked program has it.
		bool Sets(GLuint program, const char* name) const
		{
			const GLint location = program ? glGetUniformLocation(program, name) : -1;
			return location >= 0 && std::any_of(uniforms.begin(), uniforms.end(), [&](const auto& u) {
				return u.program == program && u.location == location;
			});
		}
		// The program of those used that the pass set `name` of, or 0.
		GLuint SetterOf(const char* name) const
		{
			for (GLuint program : programs)
			{
				if (Sets(program, name))
					return program;
			}
			return 0;
		}
		size_t SetsOn(GLuint program) const
		{
			return static_cast<size_t>(std::count_if(
				uniforms.begin(), uniforms.end(), [&](const auto& u) { return u.program == program; }));
		}
	};

	// Runs passes of a device with a program of its own put in use before each, so that a pass whose
	// program was never made shows as a glUseProgram(0). On the device's context.
	class PassRecorder
	{
	public:
		explicit PassRecorder(const GSDeviceOGL& device)
		{
			const std::string vertex =
				device.BuildGlslHeader("main", GL_VERTEX_SHADER, {}) + "void main() { gl_Position = vec4(0.0); }\n";
			const std::string fragment = device.BuildGlslHeader("main", GL_FRAGMENT_SHADER, {}) +
										 "out vec4 o;\nvoid main() { o = vec4(0.0); }\n";
			m_valid = m_marker.CompileStages(vertex, fragment) && m_marker.LinkStages();
		}

		bool IsValid() const { return m_valid; }

		PassCalls Run(const std::function<void()>& pass) const
		{
			m_marker.Use();
			const TestGLBindings::ProgramCalls calls;
			pass();
			return PassCalls{calls.Used(), calls.Uniforms()};
		}

	private:
		GLProgram m_marker;
		bool m_valid = false;
	};
} // namespace GLTestSupport
