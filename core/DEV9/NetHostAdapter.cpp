// The host adapter the network starts on: the back end "EthApi" selects.

#include "core/DEV9/net.h"
#include "core/DEV9/pcap_io.h"
#include "core/DEV9/sockets.h"
#include "core/DEV9/tap.h"

#include "core/Config.h"

std::unique_ptr<NetAdapter> GetNetAdapter()
{
	std::unique_ptr<NetAdapter> adapter;
	switch (EmuConfig.DEV9.EthApi)
	{
		case NetApi::PCAP_Bridged:
		case NetApi::PCAP_Switched:
			adapter = std::make_unique<PCAPAdapter>();
			break;
		case NetApi::TAP:
			adapter = std::make_unique<TAPAdapter>();
			break;
		case NetApi::Sockets:
			adapter = std::make_unique<SocketAdapter>();
			break;
		default:
			break;
	}
	if (adapter && !adapter->isReady())
		adapter.reset();
	return adapter;
}
