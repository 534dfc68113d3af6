// What the network and HDD settings page keeps beside its rows (in the UI's state): the host adapters
// of every network back end, listed once per process the first time the page is drawn with the
// network on, and the sources it lists them from. GS thread, as the page.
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

		// The back ends' own sources, which the page lists from unless the UI's owner gives others (the
		// UI's state, FullscreenUIState::network_page, holds the sources and the adapters listed).
		const NetworkAdapterSources& BackEndNetworkAdapterSources();
	} // namespace Internal
} // namespace FullscreenUI
