// CPUInfo: a summary of the host processor (name, core counts), taken once from the processor
// topology library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct CPUInfo
{
	// One core cluster as the topology library reports it.
	struct Cluster
	{
		uint64_t frequency;
		uint32_t core_count;
	};

	// One logical processor.
	struct Processor
	{
		uint32_t os_index; // the operating system's processor number
		uint32_t smt_id; // 0 for the first logical processor of its core
		uint64_t frequency; // its core's frequency in Hz (0 when unknown)
		uint32_t cluster; // its cluster's index
	};

	// False when the topology library could not be initialised (everything else is then empty).
	bool initialized = false;
	std::string name;
	uint32_t num_cores = 0; // physical cores
	uint32_t num_big_cores = 0;
	uint32_t num_small_cores = 0;
	uint32_t num_threads = 0;
	uint32_t num_clusters = 0;
	std::vector<Processor> processors; // in the library's order

	// Instruction-set flags and the facts the gather-speed choice needs.
	bool has_avx = false;
	bool has_avx2 = false;
	bool has_avx512f = false;
	bool has_fma3 = false;
	bool has_bmi1 = false;
	bool has_bmi2 = false;
	bool first_core_intel = false; // the first core's vendor
	bool first_uarch_known = false; // at least one micro-architecture is reported
	bool first_uarch_haswell = false; // and the first one is Haswell

	// The process-wide summary, detected on first use.
	static const CPUInfo& Get();

	// Splits clusters into performance cores (the clusters of the highest frequency) and
	// efficiency cores (all others), visiting them in order.
	static void CountClusterCores(std::span<const Cluster> clusters, uint32_t* big_cores, uint32_t* small_cores);

private:
	void Detect();
};

// The host SIMD level the code generators read: 0 no AVX, 1 AVX, 2 AVX2. Recorded at start-up from
// the processor description (RecordHostAVXLevel); tests may set it to force a code path the host
// can run.
extern int HostAVXLevel;
void RecordHostAVXLevel();
