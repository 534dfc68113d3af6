// GSCpuFeatures: the one decision about which vector instructions the code generators emit, taken
// once at program start-up from the processor's flags and the override variables, and read by
// every generator.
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

	// Fills the process-wide record from this processor and environment and writes the override
	// texts to standard error. The program calls it first thing at start-up, before any log line
	// (a static initialiser would be dropped by the linker: nothing else refers to this file).
	// Only the first call does anything.
	static void InitializeForProcess();
};
static_assert(sizeof(CpuFeatures) == 8);

// The process-wide record, filled by CpuFeatures::InitializeForProcess (all zero before it).
extern const CpuFeatures& g_cpu_features;
