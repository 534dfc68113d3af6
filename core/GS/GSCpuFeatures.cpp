#include "core/GS/GSCpuFeatures.h"

#include "common/CPUInfo.h"
#include "common/HostSys.h"

#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace
{
	bool FirstCharSaysYes(const char* value)
	{
		return value[0] == '1' || value[0] == 'Y' || value[0] == 'y';
	}

	// The override variables are read here, through the host's environment reader, because this is
	// where the process's record is built: once, at start-up, before the options and the log exist
	// and before any code generator asks for it.
	CpuFeatures DetectFromProcess()
	{
		std::string messages;
		const CpuFeatures features = CpuFeatures::Select(CPUInfo::Get(), [](const char* name) -> const char* {
			return HostSys::GetEnvironmentValue(name);
		}, &messages);
		// The log is not open yet this early: plain writes to standard error.
		size_t done = 0;
		while (done < messages.size())
		{
			const ssize_t written = write(STDERR_FILENO, messages.data() + done, messages.size() - done);
			if (written <= 0)
				break;
			done += static_cast<size_t>(written);
		}
		return features;
	}

	CpuFeatures s_cpu_features;
	std::once_flag s_cpu_features_once;
} // namespace

const CpuFeatures& g_cpu_features = s_cpu_features;

void CpuFeatures::InitializeForProcess()
{
	std::call_once(s_cpu_features_once, []() { s_cpu_features = DetectFromProcess(); });
}

CpuFeatures CpuFeatures::Select(const CPUInfo& cpu, EnvReader env, std::string* messages)
{
	CpuFeatures features;

	static constexpr struct
	{
		const char* name;
		const char* text;
		int32_t level;
	} s_isa_names[] = {
		{"avx512f", "AVX512F", 3},
		{"avx2", "AVX2", 2},
		{"avx", "AVX", 1},
		{"sse4", "SSE4", 0},
	};

	bool isa_forced = false;
	if (const char* isa = env("OVERRIDE_VECTOR_ISA"))
	{
		for (const auto& entry : s_isa_names)
		{
			if (strcasecmp(isa, entry.name) == 0)
			{
				features.vector_isa = entry.level;
				messages->append("Vector ISA Override: ").append(entry.text).append("\n");
				isa_forced = true;
				break;
			}
		}
	}
	if (!isa_forced)
	{
		if (cpu.has_avx)
			features.vector_isa = cpu.has_avx2 ? (cpu.has_avx512f ? 3 : 2) : 1;
	}

	features.has_fma = cpu.has_fma3;
	if (const char* fma = env("OVERRIDE_FMA"))
	{
		features.has_fma = FirstCharSaysYes(fma);
		messages->append("Processor FMA override: ").append(features.has_fma ? "Supported" : "Unsupported").append("\n");
	}

	features.has_bmi2 = cpu.has_bmi1 && cpu.has_bmi2;
	if (const char* bmi2 = env("OVERRIDE_BMI2"))
	{
		features.has_bmi2 = FirstCharSaysYes(bmi2);
		messages->append("Processor BMI2 override: ").append(features.has_bmi2 ? "Supported" : "Unsupported").append("\n");
	}

	if (const char* gather = env("OVERRIDE_SLOW_GATHER"))
	{
		features.slow_gather = FirstCharSaysYes(gather);
		messages->append("Processor gather override: ").append(features.slow_gather ? "Slow" : "Fast").append("\n");
	}
	else if (features.vector_isa == 2)
	{
		// Gathers pay off only on known Intel cores after Haswell.
		const bool fast = cpu.initialized && cpu.first_core_intel && cpu.first_uarch_known && !cpu.first_uarch_haswell;
		features.slow_gather = !fast;
	}

	return features;
}
