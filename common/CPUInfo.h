// CPUInfo: a summary of the host processor (name, core counts), taken once from the processor
// topology library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct CPUInfo
{
	// One core cluster as the topology library reports it.
	struct Cluster
	{
		uint64_t frequency;
		uint32_t core_count;
	};

	std::string name;
	uint32_t num_big_cores = 0;
	uint32_t num_small_cores = 0;
	uint32_t num_threads = 0;
	uint32_t num_clusters = 0;

	// The process-wide summary, detected on first use.
	static const CPUInfo& Get();

	// Splits clusters into performance cores (the clusters of the highest frequency) and
	// efficiency cores (all others), visiting them in order.
	static void CountClusterCores(std::span<const Cluster> clusters, uint32_t* big_cores, uint32_t* small_cores);

private:
	void Detect();
};
