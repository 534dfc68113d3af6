// What the network and HDD settings page keeps beside its rows: the host adapters of every network
// back end, listed once per process the first time the page is drawn with the network on, and the
// sources it lists them from (the back ends' own lists unless a test installs its own).
#pragma once

#include "core/DEV9/net.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FullscreenUI::Internal
{
	// One back end offered by the page: its "EthApi" value and stored name, and its adapters sorted by
	// display name.
	struct NetworkAdapterRecord
	{
		int32_t api = 0;
		std::string name;
		std::vector<AdapterListEntry> adapters;
	};

	struct NetworkAdapterSources
	{
		std::vector<AdapterListEntry> (*pcap)();
		std::vector<AdapterListEntry> (*tap)();
		std::vector<AdapterListEntry> (*sockets)();
	};
	// Installs the sources the cache is filled from (null: the back ends'); it must outlive its use.
	void SetNetworkAdapterSources(const NetworkAdapterSources* sources);
	// Forgets the cache, so that the next frame with the network on lists the adapters again.
	void ResetNetworkAdapterCache();
	bool IsNetworkAdapterCacheBuilt();
	const std::vector<NetworkAdapterRecord>& GetNetworkAdapterCache();
} // namespace FullscreenUI::Internal
