// GSCpuFeatures: the one decision about which vector instructions the code generators emit, taken
// before main from the processor's flags and the override variables, and read by every generator.
#pragma once

#include <cstdint>
#include <string>

struct CPUInfo;

struct CpuFeatures
{
	// 0 SSE4, 1 AVX, 2 AVX2, 3 AVX-512F. Compared as a signed value: above 0 allows AVX encodings,
	// 2 and more AVX2.
	int32_t vector_isa = 0;
	uint8_t has_fma = 0;
	uint8_t has_bmi2 = 0;
	uint8_t slow_gather = 0;
	uint8_t reserved = 0;

	using EnvReader = const char* (*)(const char* name);

	// The record for a processor and an environment. `messages` receives the override texts
	// (one line each) exactly as they are written to standard error.
	static CpuFeatures Select(const CPUInfo& cpu, EnvReader env, std::string* messages);
};
static_assert(sizeof(CpuFeatures) == 8);

// The process-wide record, filled by a static initialiser (overrides announced on standard error).
extern const CpuFeatures& g_cpu_features;
