/*
 * Runs small GLSL sources through VKShaderCompiler and checks the SPIR-V that comes back, the
 * report files and log text a failed compile leaves, the status names and the compile statistics.
 * The valid sources are shared constants, while the failing ones are written inside their test.
 * The report folder and EmuFolders::Logs are process-wide settings, so the failure test must hold
 * a scoped object that redirects both before it compiles anything and restores them when it ends.
 */
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"

#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestShaderCompiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t SPIRV_MAGIC = 0x07230203;

	const char* const VALID_FRAGMENT = "#version 460 core\n"
									   "layout(location = 0) out vec4 o_col0;\n"
									   "void main() { o_col0 = vec4(1.0, 0.5, 0.25, 1.0); }\n";

	const char* const VALID_VERTEX = "#version 460 core\n"
									 "layout(location = 0) in vec4 a_pos;\n"
									 "void main() { gl_Position = a_pos; }\n";

	const char* const VALID_COMPUTE = "#version 460 core\n"
									  "layout(local_size_x = 8) in;\n"
									  "layout(std430, binding = 0) buffer B { uint data[]; };\n"
									  "void main() { data[gl_GlobalInvocationID.x] = 1u; }\n";

	// Points the logs folder, and the bad-shader reports with it as a device does, at a temporary
	// folder for the test's lifetime.
	class ScopedLogsFolder
	{
	public:
		ScopedLogsFolder()
			: m_dir("gsr_vk_logs")
			, m_old(EmuFolders::Logs)
		{
			EmuFolders::Logs = m_dir.Path().string();
			VKShaderCompiler::SetBadShaderReportFolder(EmuFolders::Logs);
		}
		// Both settings go back to the old EmuFolders::Logs value. This body runs before m_dir is
		// destroyed, so neither setting still names the temporary folder once that member goes
		// away.
		~ScopedLogsFolder()
		{
			EmuFolders::Logs = m_old;
			VKShaderCompiler::SetBadShaderReportFolder(m_old);
		}

		// Numbers of the bad-shader reports present, ascending.
		std::vector<uint32_t> ReportNumbers() const
		{
			std::vector<uint32_t> numbers;
			const std::regex pattern("korvu_bad_shader_([0-9]+)\\.txt");
			for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
			{
				std::smatch m;
				const std::string name = entry.path().filename().string();
				// The whole file name has to match, so a report with an extra suffix is not
				// counted here; the failure test counts every directory entry separately to notice
				// such leftovers.
				if (std::regex_match(name, m, pattern))
					numbers.push_back(static_cast<uint32_t>(std::stoul(m[1].str())));
			}
			// Directory iteration has no defined order. Sorting makes numbers[0] the earlier
			// report, which the failure test relies on when it pairs reports with sources.
			std::sort(numbers.begin(), numbers.end());
			return numbers;
		}

		static std::string Read(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			std::stringstream ss;
			ss << in.rdbuf();
			return ss.str();
		}

	private:
		TestTempDir m_dir;
		std::string m_old;
	};
} // namespace

TEST(VKShaderCompiler, CompilesEachStageToSPIRV)
{
	struct Case
	{
		VKShaderCompiler::ShaderType type;
		const char* source;
	};
	const Case cases[] = {
		{VKShaderCompiler::ShaderType::Vertex, VALID_VERTEX},
		{VKShaderCompiler::ShaderType::Fragment, VALID_FRAGMENT},
		{VKShaderCompiler::ShaderType::Compute, VALID_COMPUTE},
	};
	for (const Case& c : cases)
	{
		for (const bool debug : {false, true})
		{
			SCOPED_TRACE(testing::Message() << "type " << static_cast<uint32_t>(c.type) << " debug " << debug);
			// The one flag feeds both switches, so they are tried both off and both on, never
			// mixed.
			const auto spv = VKShaderCompiler::CompileToSPV(c.type, c.source, debug, debug);
			ASSERT_TRUE(spv.has_value());
			// A SPIR-V header is five words long, so more than five means at least one instruction
			// follows it.
			ASSERT_GT(spv->size(), 5u);
			EXPECT_EQ((*spv)[0], SPIRV_MAGIC);
		}
	}

}

TEST(VKShaderCompiler, FailedCompilesAreLoggedAndReportedInNumberedFiles)
{
	ScopedLogsFolder logs;
	TestLogCapture log;

	const std::string bad1 = "#version 460 core\nvoid main() { this is not glsl; }\n";
	const std::string bad2 = "#version 460 core\nvoid main() { undefined_call(); }\n";
	EXPECT_FALSE(VKShaderCompiler::CompileToSPV(VKShaderCompiler::ShaderType::Fragment, bad1, false, false).has_value());
	EXPECT_FALSE(VKShaderCompiler::CompileToSPV(VKShaderCompiler::ShaderType::Vertex, bad2, false, false).has_value());

	const std::string text = log.Text();
	EXPECT_NE(text.find("Failed to compile shader to SPIR-V: compilation_error\n"), std::string::npos) << text;

	// One report per failure, numbered upward within the process.
	const std::vector<uint32_t> numbers = logs.ReportNumbers();
	ASSERT_EQ(numbers.size(), 2u);
	// Only the step between the two numbers is checked, not the first number itself, because the
	// numbering runs on through the process.
	EXPECT_EQ(numbers[1], numbers[0] + 1);

	const std::string report1 = ScopedLogsFolder::Read(VKShaderCompiler::GetBadShaderReportPath(numbers[0]));
	const std::string report2 = ScopedLogsFolder::Read(VKShaderCompiler::GetBadShaderReportPath(numbers[1]));
	const std::string marker = "\n\n**** ERRORS ****\n";
	// rfind with start position 0 can match only at the beginning, so this asks whether the report
	// starts with the full source followed by the marker.
	ASSERT_EQ(report1.rfind(bad1 + marker, 0), 0u) << report1;
	ASSERT_EQ(report2.rfind(bad2 + marker, 0), 0u) << report2;
	// The compiler's message follows the marker, and the log carries the same message.
	const std::string message1 = report1.substr(bad1.size() + marker.size());
	EXPECT_FALSE(message1.empty());
	EXPECT_NE(text.find(message1), std::string::npos);
	EXPECT_NE(report2.find("undefined_call"), std::string::npos);

	// No temporary file is left beside the reports.
	size_t files = 0;
	for (const auto& entry : std::filesystem::directory_iterator(EmuFolders::Logs))
	{
		(void)entry;
		files++;
	}
	EXPECT_EQ(files, 2u);
}

TEST(VKShaderCompiler, StatusNames)
{
	// The values 9 and -1 lie outside the named range 1 to 8 and exercise the fallback name.
	const std::pair<int, const char*> cases[] = {{1, "invalid_stage"}, {2, "compilation_error"}, {3, "internal_error"},
		{4, "null_result_object"}, {5, "invalid_assembly"}, {6, "validation_error"}, {7, "transformation_error"},
		{8, "configuration_error"}, {9, "unknown_error"}, {-1, "unknown_error"}};
	for (const auto& [status, name] : cases)
		EXPECT_STREQ(VKShaderCompiler::StatusName(status), name) << status;
}

TEST(VKShaderCompiler, EveryCompileCountsInTheDeviceStatistics)
{
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	ASSERT_TRUE(VKShaderCompiler::CompileToSPV(VKShaderCompiler::ShaderType::Fragment, VALID_FRAGMENT, false, false));
	ASSERT_TRUE(VKShaderCompiler::CompileToSPV(VKShaderCompiler::ShaderType::Vertex, VALID_VERTEX, false, false));
	// The counts are compared with the mark taken before the two compiles, so work done by earlier
	// tests does not disturb the result.
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);
	EXPECT_GT(GSShaderCompileStats::GetShaderCompileTimeNs(), mark.time_ns);
}
