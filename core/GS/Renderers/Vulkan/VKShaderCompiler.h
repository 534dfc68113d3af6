// VKShaderCompiler: GLSL to SPIR-V through the shader compiler library (linked in), one compiler per
// process. Every compile is counted in the device layer's shader-compile statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VKShaderCompiler
{
	// Stage numbers as the compiler library's shader kinds.
	enum class ShaderType : uint32_t
	{
		Vertex = 0,
		Fragment = 1,
		Compute = 2,
	};

	using SPIRVCodeVector = std::vector<uint32_t>;

	// Compiles one GLSL source ("main" entry point, Vulkan target). Debug: debug information and no
	// optimisation; non_semantic_debug_info adds the non-semantic form of the debug information.
	// A failed compile is logged and written as a numbered bad-shader report in the logs folder. The
	// process's compiler is made on first use; none (nothing compiles, an error logged) when it cannot
	// be made, and a later call tries again.
	std::optional<SPIRVCodeVector> CompileToSPV(ShaderType type, std::string_view source, bool debug,
		bool non_semantic_debug_info);

	// The name of a compilation status code ("unknown_error" for codes outside the list).
	const char* StatusName(int status);

	// The folder bad-shader reports are written to (the device sets its host's logs folder); empty,
	// as at start: no report is written.
	void SetBadShaderReportFolder(std::string folder);
	// Path of bad-shader report `number` in that folder.
	std::string GetBadShaderReportPath(uint32_t number);
} // namespace VKShaderCompiler
