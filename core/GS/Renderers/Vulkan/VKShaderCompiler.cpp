/*
 * Turns GLSL text into SPIR-V words with shaderc. CompileToSPV takes the shared compiler, makes
 * fresh options for the call, compiles, and copies the words out of the result before releasing
 * it. On failure the compiler's message is logged and, when a report folder is set, written to a
 * numbered text file together with the source. The state shared between calls is the compiler, the
 * report folder and the report counter; the first two have a mutex each and the counter is atomic.
 * Compilation itself runs with none of these locks held.
 */
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <shaderc/shaderc.h>

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
	// The one compiler of the process, released at exit.
	class CompilerHolder
	{
	public:
		CompilerHolder() = default;
		CompilerHolder(const CompilerHolder&) = delete;
		CompilerHolder& operator=(const CompilerHolder&) = delete;
		~CompilerHolder()
		{
			// Null when nothing was compiled or when creation failed.
			if (m_compiler)
				shaderc_compiler_release(m_compiler);
		}

		shaderc_compiler_t Get()
		{
			// Covers both the test and the creation, so two threads making the first call cannot
			// create two compilers. It is released on return, before the caller compiles.
			std::unique_lock lock(m_mutex);
			if (!m_compiler)
			{
				m_compiler = shaderc_compiler_initialize();
				if (!m_compiler)
					Console::Error("shaderc_compiler_initialize() failed");
			}
			return m_compiler;
		}

	private:
		std::mutex m_mutex;
		shaderc_compiler_t m_compiler = nullptr;
	};

	CompilerHolder s_compiler;

	std::atomic<uint32_t> s_bad_shader_count{0};

	std::mutex s_bad_shader_folder_mutex;
	std::string s_bad_shader_folder;

	std::string GetBadShaderReportFolder()
	{
		// Returns a copy, so a later SetBadShaderReportFolder cannot change the string in the
		// caller's hands.
		std::lock_guard lock(s_bad_shader_folder_mutex);
		return s_bad_shader_folder;
	}

	void WriteBadShaderReport(std::string_view source, std::string_view message)
	{
		// Tested before a number is taken, so failures without a folder do not use up report
		// numbers.
		if (GetBadShaderReportFolder().empty())
			return;

		// fetch_add gives the old value, so the first report is number 1. Relaxed order is enough:
		// the numbers must differ, but they order no other data.
		const uint32_t number = s_bad_shader_count.fetch_add(1, std::memory_order_relaxed) + 1;
		std::string contents;
		// The extra 32 bytes hold the 19-byte separator, so the three appends need no
		// reallocation.
		contents.reserve(source.size() + message.size() + 32);
		contents.append(source);
		contents.append("\n\n**** ERRORS ****\n");
		contents.append(message);

		const std::string path = VKShaderCompiler::GetBadShaderReportPath(number);
		if (!FileSystem::WriteBinaryFile(path, contents.data(), contents.size()))
			Console::Error("Failed to write bad shader report to '%s'", path.c_str());
	}
} // namespace

const char* VKShaderCompiler::StatusName(int status)
{
	// Success has no case and would read as "unknown_error"; CompileToSPV asks for a name only
	// after a failure.
	switch (status)
	{
		case shaderc_compilation_status_invalid_stage:
			return "invalid_stage";
		case shaderc_compilation_status_compilation_error:
			return "compilation_error";
		case shaderc_compilation_status_internal_error:
			return "internal_error";
		case shaderc_compilation_status_null_result_object:
			return "null_result_object";
		case shaderc_compilation_status_invalid_assembly:
			return "invalid_assembly";
		case shaderc_compilation_status_validation_error:
			return "validation_error";
		case shaderc_compilation_status_transformation_error:
			return "transformation_error";
		case shaderc_compilation_status_configuration_error:
			return "configuration_error";
		default:
			return "unknown_error";
	}
}

void VKShaderCompiler::SetBadShaderReportFolder(std::string folder)
{
	std::lock_guard lock(s_bad_shader_folder_mutex);
	s_bad_shader_folder = std::move(folder);
}

std::string VKShaderCompiler::GetBadShaderReportPath(uint32_t number)
{
	return Path::Combine(GetBadShaderReportFolder(), fmt::format("korvu_bad_shader_{}.txt", number));
}

std::optional<VKShaderCompiler::SPIRVCodeVector> VKShaderCompiler::CompileToSPV(ShaderType type,
	std::string_view source, bool debug, bool non_semantic_debug_info)
{
	const shaderc_compiler_t compiler = s_compiler.Get();
	if (!compiler)
		return std::nullopt;

	const Timer stopwatch;
	const shaderc_compile_options_t options = shaderc_compile_options_initialize();
	if (!options)
		GSR_FAIL("shaderc_compile_options_initialize() failed");

	shaderc_compile_options_set_source_language(options, shaderc_source_language_glsl);
	shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, 0);
	if (debug)
	{
		// This library version has no separate switch for the non-semantic form of the debug
		// information; plain debug information is what it can give.
		(void)non_semantic_debug_info;
		shaderc_compile_options_set_generate_debug_info(options);
	}
	shaderc_compile_options_set_optimization_level(options,
		debug ? shaderc_optimization_level_zero : shaderc_optimization_level_performance);

	// The cast relies on ShaderType having the library's own numbers, such as 2 for compute. The
	// length is passed along, so the source needs no terminating zero. "source" is the file name
	// shown in the error messages.
	const shaderc_compilation_result_t result = shaderc_compile_into_spv(compiler, source.data(), source.size(),
		static_cast<shaderc_shader_kind>(static_cast<uint32_t>(type)), "source", "main", options);

	std::optional<SPIRVCodeVector> spv;
	// A null result cannot be asked for its status, so that case gets its own code here.
	const int status = result ? static_cast<int>(shaderc_result_get_compilation_status(result)) :
	                            static_cast<int>(shaderc_compilation_status_null_result_object);
	if (result && status == shaderc_compilation_status_success)
	{
		if (shaderc_result_get_num_warnings(result) > 0)
			Console::VerboseWriteLnFmt("Shader compiled with warnings:\n{}", shaderc_result_get_error_message(result));

		// The length is in bytes: 1024 bytes become 256 words.
		const size_t bytes = shaderc_result_get_length(result);
		SPIRVCodeVector words(bytes / sizeof(uint32_t));
		if (!words.empty())
			std::memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * sizeof(uint32_t));
		spv = std::move(words);
	}
	else
	{
		const char* message = result ? shaderc_result_get_error_message(result) : "null result object";
		if (!message)
			message = "";
		Console::ErrorFmt("Failed to compile shader to SPIR-V: {}\n{}", StatusName(status), message);
		WriteBadShaderReport(source, message);
	}

	// The message used above points into the result, so the release must follow the log and the
	// report.
	if (result)
		shaderc_result_release(result);
	shaderc_compile_options_release(options);
	// Reached by successful and failed compiles alike; the early return without a compiler records
	// no time.
	GSShaderCompileStats::RecordShaderCompileTime(stopwatch);
	return spv;
}
