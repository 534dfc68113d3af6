/*
 * Checks how CpuFeatures::Select turns a processor description and environment variables into a
 * vector level, FMA and BMI2 flags, a gather speed and a message text. The tests build a synthetic
 * CPUInfo and pass a map as the environment; Select reads that map through a plain function
 * pointer, so the map has to sit at namespace scope. Results therefore don't depend on the
 * machine, except in the last test, which compares the process-wide record with a selection made
 * from the real processor and environment.
 */
#include "core/GS/GSCpuFeatures.h"

#include "common/CPUInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace
{
	// The environment the selection reads, per test.
	std::map<std::string, std::string> s_env;

	// Like getenv, tells an unset variable (null) from one set to an empty string (""). The
	// pointer refers into s_env, so it holds only until the map is next replaced.
	const char* ReadEnv(const char* name)
	{
		const auto it = s_env.find(name);
		return it != s_env.end() ? it->second.c_str() : nullptr;
	}

	// FMA3, BMI1 and BMI2 start out present; a test that needs one absent clears it on the
	// returned copy.
	CPUInfo MakeCpu(bool avx, bool avx2, bool avx512f, bool intel, bool haswell)
	{
		CPUInfo cpu;
		cpu.initialized = true;
		cpu.has_avx = avx;
		cpu.has_avx2 = avx2;
		cpu.has_avx512f = avx512f;
		cpu.has_fma3 = true;
		cpu.has_bmi1 = true;
		cpu.has_bmi2 = true;
		cpu.first_core_intel = intel;
		cpu.first_uarch_known = true;
		cpu.first_uarch_haswell = haswell;
		return cpu;
	}

	CpuFeatures Select(const CPUInfo& cpu, std::map<std::string, std::string> env, std::string* messages)
	{
		// Replaces the whole map before selecting, so no variable from an earlier case remains
		// visible.
		s_env = std::move(env);
		return CpuFeatures::Select(cpu, &ReadEnv, messages);
	}
} // namespace

TEST(GSCpuFeaturesTest, VectorLevelFromProcessorAndOverride)
{
	struct Case
	{
		const char* override_value; // null: unset
		bool avx, avx2, avx512f;
		int32_t level;
		const char* message;
	};
	const Case cases[] = {
		{nullptr, false, false, false, 0, ""},
		{nullptr, true, false, false, 1, ""},
		{nullptr, true, true, false, 2, ""},
		{nullptr, true, true, true, 3, ""},
		// AVX-512F without AVX2 is not taken for level 3.
		{nullptr, true, false, true, 1, ""},
		// Forced on any processor, without checking that it can.
		{"AVX2", false, false, false, 2, "Vector ISA Override: AVX2\n"},
		{"avx512F", false, false, false, 3, "Vector ISA Override: AVX512F\n"},
		{"Sse4", true, true, true, 0, "Vector ISA Override: SSE4\n"},
		// Unknown or empty values fall back to detection silently.
		{"sse2", true, false, false, 1, ""},
		{"", true, true, false, 2, ""},
	};
	for (const Case& c : cases)
	{
		// A null override leaves the key out altogether, which keeps the unset cases apart from
		// the one with an empty value.
		std::map<std::string, std::string> env;
		if (c.override_value)
			env["OVERRIDE_VECTOR_ISA"] = c.override_value;
		std::string messages;
		const CpuFeatures f = Select(MakeCpu(c.avx, c.avx2, c.avx512f, true, false), env, &messages);
		EXPECT_EQ(f.vector_isa, c.level) << (c.override_value ? c.override_value : "(unset)");
		EXPECT_EQ(messages, c.message) << (c.override_value ? c.override_value : "(unset)");
	}
}

TEST(GSCpuFeaturesTest, FlagOverridesReadTheFirstCharacterAndAlwaysAnnounce)
{
	struct Case
	{
		const char* value;
		bool on;
	};
	const Case cases[] = {{"yes", true}, {"Y", true}, {"1", true}, {"No", false}, {"0", false}, {"", false}, {"true", false}};
	for (const Case& c : cases)
	{
		std::string messages;
		CPUInfo cpu = MakeCpu(true, true, false, true, false);
		// Detection is set to the opposite of the expected result, so a pass can only come from
		// the override. With "true", for example, the processor has FMA3 and BMI2, yet both must
		// come out off.
		cpu.has_fma3 = !c.on;
		cpu.has_bmi2 = !c.on;
		const CpuFeatures f = Select(cpu, {{"OVERRIDE_FMA", c.value}, {"OVERRIDE_BMI2", c.value},
			{"OVERRIDE_SLOW_GATHER", c.value}}, &messages);
		EXPECT_EQ(f.has_fma, c.on) << c.value;
		EXPECT_EQ(f.has_bmi2, c.on) << c.value;
		EXPECT_EQ(f.slow_gather, c.on) << c.value;
		// The text is compared whole, which also fixes the order FMA, BMI2, gather and requires a
		// line for each even when the value is empty.
		const std::string expected = std::string("Processor FMA override: ") + (c.on ? "Supported" : "Unsupported") +
			"\nProcessor BMI2 override: " + (c.on ? "Supported" : "Unsupported") +
			"\nProcessor gather override: " + (c.on ? "Slow" : "Fast") + "\n";
		EXPECT_EQ(messages, expected) << c.value;
	}
}

TEST(GSCpuFeaturesTest, DetectedFlags)
{
	std::string messages;
	// has_bmi2 stays true here, so the expected 0 comes from the missing BMI1 alone.
	CPUInfo cpu = MakeCpu(true, true, false, true, false);
	cpu.has_bmi1 = false; // BMI2 counts only together with BMI1
	cpu.has_fma3 = false;
	const CpuFeatures f = Select(cpu, {}, &messages);
	EXPECT_EQ(f.has_bmi2, 0);
	EXPECT_EQ(f.has_fma, 0);
	EXPECT_TRUE(messages.empty());
}

TEST(GSCpuFeaturesTest, GatherSpeedByLevelVendorAndMicroArchitecture)
{
	struct Case
	{
		const char* name;
		CPUInfo cpu;
		const char* isa_override;
		bool slow;
	};
	// This and the next description differ by one flag from the "later Intel, AVX2" case, which is
	// fast; that flag alone must turn the result to slow.
	CPUInfo uninitialised = MakeCpu(true, true, false, true, false);
	uninitialised.initialized = false;
	CPUInfo unknown_uarch = MakeCpu(true, true, false, true, false);
	unknown_uarch.first_uarch_known = false;
	// Gather is slow only at level 2, and there only a known Intel micro-architecture other than
	// Haswell counts as fast. The level is the one after the override: an AVX-512 processor of
	// another vendor is fast by itself but slow when forced to AVX2.
	const Case cases[] = {
		{"other vendor, AVX2", MakeCpu(true, true, false, false, false), nullptr, true},
		{"Intel Haswell, AVX2", MakeCpu(true, true, false, true, true), nullptr, true},
		{"later Intel, AVX2", MakeCpu(true, true, false, true, false), nullptr, false},
		{"level 3 is always fast", MakeCpu(true, true, true, false, true), nullptr, false},
		{"level 1 is always fast", MakeCpu(true, false, false, false, false), nullptr, false},
		{"forced AVX2 on an AVX-512 Intel", MakeCpu(true, true, true, true, false), "avx2", false},
		{"forced AVX2 on another vendor", MakeCpu(true, true, true, false, false), "avx2", true},
		{"library not initialised", uninitialised, nullptr, true},
		{"no micro-architecture", unknown_uarch, nullptr, true},
	};
	for (const Case& c : cases)
	{
		std::map<std::string, std::string> env;
		if (c.isa_override)
			env["OVERRIDE_VECTOR_ISA"] = c.isa_override;
		std::string messages;
		EXPECT_EQ(Select(c.cpu, env, &messages).slow_gather, c.slow) << c.name;
	}
}

TEST(GSCpuFeaturesTest, ProcessRecordIsFilledAtStartUp)
{
	CpuFeatures::InitializeForProcess();
	// This machine runs the program, so it has SSE4.1 at least; the record must be a valid level.
	EXPECT_GE(g_cpu_features.vector_isa, 0);
	EXPECT_LE(g_cpu_features.vector_isa, 3);
	// It is the selection for this processor and environment, and stays so on a second call.
	std::string messages;
	// The lambda captures nothing, so it converts to the function pointer Select takes; its
	// declared return type turns getenv's char* into const char*.
	const CpuFeatures expected = CpuFeatures::Select(CPUInfo::Get(), [](const char* name) -> const char* {
		return std::getenv(name);
	}, &messages);
	// The first pass checks the record left by the call above, the second the record after the
	// repeated call at the end of the first pass.
	for (int call = 0; call < 2; call++)
	{
		EXPECT_EQ(g_cpu_features.vector_isa, expected.vector_isa);
		EXPECT_EQ(g_cpu_features.has_fma, expected.has_fma);
		EXPECT_EQ(g_cpu_features.has_bmi2, expected.has_bmi2);
		EXPECT_EQ(g_cpu_features.slow_gather, expected.slow_gather);
		CpuFeatures::InitializeForProcess();
	}
}
