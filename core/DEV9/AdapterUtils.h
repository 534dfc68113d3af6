// Facts about the host's network interfaces for the adapters and the internal servers: names,
// hardware and IPv4 addresses (getifaddrs), IPv4 gateways (the kernel's route table) and DNS
// servers (the resolver's configuration, the same for every interface). Nothing is kept between
// calls.
#pragma once

#include "core/DEV9/PacketReader/Payload.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HostAdapter
{
	std::string name; // the identity "EthDevice" names, matched case-sensitively
	bool up = false;
	bool loopback = false;
	std::vector<uint8_t> hardwareAddress;
	std::vector<IPv4Address> addresses; // IPv4 unicast addresses, in the order the system lists them
	std::vector<IPv4Address> netmasks; // the mask of each address
	std::vector<IPv4Address> gateways; // IPv4 gateways of routes through the interface
	std::vector<IPv4Address> dnsServers; // IPv4 DNS servers
	bool hasOtherDnsServers = false; // DNS servers of other families exist
};

namespace AdapterUtils
{
	// Every interface of the host. False when the system could not list them.
	bool ListHostAdapters(std::vector<HostAdapter>* out);
	// The interface whose name equals `name` exactly.
	bool GetHostAdapter(std::string_view name, HostAdapter* out);
	// The first interface fit for automatic selection: not loopback and up, with an IPv4 address,
	// an IPv4 DNS server and an IPv4 gateway other than 0.0.0.0.
	bool PickAutoAdapter(HostAdapter* out);
	// The rule of PickAutoAdapter over a given list.
	const HostAdapter* SelectAutoAdapter(const std::vector<HostAdapter>& adapters);

	std::optional<IPv4Address> FirstIPv4Address(const HostAdapter* adapter);
	std::optional<IPv4Address> FirstIPv4Netmask(const HostAdapter* adapter);
	// The hardware address when it is exactly 6 bytes long.
	std::optional<MacAddress> AdapterMACAddress(const HostAdapter* adapter);
	// Gateways other than 0.0.0.0, in order (empty for none).
	std::vector<IPv4Address> AdapterGateways(const HostAdapter* adapter);
	std::vector<IPv4Address> AdapterDNSServers(const HostAdapter* adapter);

	// The gateways per interface name of a route table in the kernel's procfs text form.
	std::vector<std::pair<std::string, IPv4Address>> ParseRouteTable(std::string_view text);
	// The "nameserver" lines of a resolver configuration: IPv4 servers in order, and whether
	// servers of other families were listed.
	std::vector<IPv4Address> ParseResolvConf(std::string_view text, bool* other_families);
} // namespace AdapterUtils
