/*
 * Fills one process-wide summary of the host processor from the cpuinfo library. The first call to
 * Get runs Detect, which copies names, flags and topology, then passes the clusters to
 * CountClusterCores for the big/small split. RecordHostAVXLevel reduces the AVX flags to the
 * global HostAVXLevel, which stays 0 until it runs.
 */
#include "common/CPUInfo.h"

#include <cpuinfo.h>
#include <cstring>
#include <vector>

const CPUInfo& CPUInfo::Get()
{
	// Initialisation of a local static runs once, and threads arriving meanwhile wait for it, so
	// no caller sees a half-filled summary.
	static const CPUInfo s_info = [] {
		CPUInfo info;
		info.Detect();
		return info;
	}();
	return s_info;
}

void CPUInfo::CountClusterCores(std::span<const Cluster> clusters, uint32_t* big_cores, uint32_t* small_cores)
{
	// Clusters reporting frequency 0 match this starting value and count as big. Example: 8 cores
	// at 2 GHz, then 4 at 3 GHz, first give big = 8, then small = 8 and big = 4.
	uint64_t big_frequency = 0;
	uint32_t big = 0;
	uint32_t small = 0;
	for (const Cluster& cluster : clusters)
	{
		if (cluster.frequency > big_frequency)
		{
			// A faster cluster: everything seen so far becomes efficiency cores.
			small += big;
			big = cluster.core_count;
			big_frequency = cluster.frequency;
		}
		else if (cluster.frequency == big_frequency)
		{
			big += cluster.core_count;
		}
		else
		{
			small += cluster.core_count;
		}
	}
	*big_cores = big;
	*small_cores = small;
}

void CPUInfo::Detect()
{
	// Normally done by the CPU thread's start-up already; repeating it is harmless, and the
	// library's getters must not be reached without it.
	if (!cpuinfo_initialize())
		return;
	initialized = true;

	if (cpuinfo_get_packages_count() > 0)
	{
		const cpuinfo_package* package = cpuinfo_get_package(0);
		if (package)
			name.assign(package->name, strnlen(package->name, sizeof(package->name)));
	}

	has_avx = cpuinfo_has_x86_avx();
	has_avx2 = cpuinfo_has_x86_avx2();
	has_avx512f = cpuinfo_has_x86_avx512f();
	has_fma3 = cpuinfo_has_x86_fma3();
	has_bmi1 = cpuinfo_has_x86_bmi();
	has_bmi2 = cpuinfo_has_x86_bmi2();
	if (cpuinfo_get_cores_count() > 0)
	{
		const cpuinfo_core* core = cpuinfo_get_core(0);
		first_core_intel = core && core->vendor == cpuinfo_vendor_intel;
	}
	if (cpuinfo_get_uarchs_count() > 0)
	{
		const cpuinfo_uarch_info* uarch = cpuinfo_get_uarch(0);
		first_uarch_known = uarch != nullptr;
		first_uarch_haswell = uarch && uarch->uarch == cpuinfo_uarch_haswell;
	}

	num_threads = cpuinfo_get_processors_count();
	num_clusters = cpuinfo_get_clusters_count();
	num_cores = cpuinfo_get_cores_count();

	// Null entries are skipped, so this list can be shorter than num_threads and its positions
	// need not match the library's indices.
	processors.reserve(num_threads);
	for (uint32_t i = 0; i < num_threads; i++)
	{
		const cpuinfo_processor* processor = cpuinfo_get_processor(i);
		if (!processor)
			continue;
		// The cluster index is the pointer's distance from the start of the library's cluster
		// array; a processor without a cluster also gets 0.
		processors.push_back(Processor{static_cast<uint32_t>(processor->linux_id), processor->smt_id,
			processor->core ? processor->core->frequency : 0, processor->cluster ? static_cast<uint32_t>(processor->cluster - cpuinfo_get_clusters()) : 0});
	}

	std::vector<Cluster> clusters;
	clusters.reserve(num_clusters);
	for (uint32_t i = 0; i < num_clusters; i++)
	{
		const cpuinfo_cluster* cluster = cpuinfo_get_cluster(i);
		if (cluster)
			clusters.push_back(Cluster{cluster->frequency, cluster->core_count});
	}
	CountClusterCores(clusters, &num_big_cores, &num_small_cores);
}

int HostAVXLevel = 0;

void RecordHostAVXLevel()
{
	const CPUInfo& info = CPUInfo::Get();
	// After a failed detection both flags are still false, which gives level 0.
	HostAVXLevel = info.has_avx2 ? 2 : info.has_avx ? 1 : 0;
}
