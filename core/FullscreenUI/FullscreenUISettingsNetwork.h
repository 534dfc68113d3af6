// What the network and HDD settings page keeps beside its rows: the host adapters of every network
// back end, listed once per process the first time the page is drawn with the network on, and the
// sources it lists them from. GS thread, as the page.
#pragma once

#include "core/DEV9/net.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FullscreenUI
{
	namespace Internal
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
	} // namespace Internal

	// The sources the adapters are listed from (the back ends' own from the start; never null).
	extern const Internal::NetworkAdapterSources* s_network_sources;
	// The back ends with their adapters, and whether they were listed yet.
	extern std::vector<Internal::NetworkAdapterRecord> s_network_adapters;
	extern bool s_network_adapters_built;
} // namespace FullscreenUI
