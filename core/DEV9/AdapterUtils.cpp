/*
 * Collects the host's network interfaces into HostAdapter records and answers questions about
 * them. ListHostAdapters does the gathering: it merges the system's address entries by interface
 * name, then adds gateways from the route table and the same DNS servers to each record.
 * GetHostAdapter and PickAutoAdapter build on that list afresh for each call and copy or move one
 * record out, while the small accessors work on a record the caller holds and accept null. The two
 * parsers take plain text, so they need no access to the host.
 */
#include "core/DEV9/AdapterUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
	// A file that cannot be opened gives an empty string, which both parsers turn into an empty
	// list.
	std::string ReadTextFile(const char* path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// The reference points into the vector, so it holds only until the next interface is appended.
	HostAdapter& AdapterNamed(std::vector<HostAdapter>* list, const char* name)
	{
		for (HostAdapter& adapter : *list)
			if (adapter.name == name)
				return adapter;
		list->emplace_back();
		list->back().name = name;
		return list->back();
	}
} // namespace

namespace AdapterUtils
{
	std::vector<std::pair<std::string, IPv4Address>> ParseRouteTable(std::string_view text)
	{
		std::vector<std::pair<std::string, IPv4Address>> routes;
		std::istringstream in{std::string(text)};
		std::string line;
		std::getline(in, line); // column names
		while (std::getline(in, line))
		{
			char iface[64];
			unsigned destination, gateway, flags;
			if (std::sscanf(line.c_str(), "%63s %x %x %x", iface, &destination, &gateway, &flags) != 4)
				continue;
			// Routes without the gateway flag lead straight to a network and have no gateway to
			// report.
			if (!(flags & RTF_GATEWAY))
				continue;
			// The kernel prints the address as the 32-bit word it stores in wire order.
			const IPv4Address address = IPv4Address::FromBytes(static_cast<uint8_t>(gateway), static_cast<uint8_t>(gateway >> 8),
				static_cast<uint8_t>(gateway >> 16), static_cast<uint8_t>(gateway >> 24));
			// The lowest byte comes first: the text 0101A8C0 becomes 192.168.1.1.
			routes.emplace_back(iface, address);
		}
		return routes;
	}

	std::vector<IPv4Address> ParseResolvConf(std::string_view text, bool* other_families)
	{
		std::vector<IPv4Address> servers;
		*other_families = false;
		std::istringstream in{std::string(text)};
		std::string line;
		while (std::getline(in, line))
		{
			std::istringstream words(line);
			std::string keyword, value;
			if (!(words >> keyword >> value) || keyword != "nameserver")
				continue;
			in_addr address;
			if (inet_pton(AF_INET, value.c_str(), &address) == 1)
			{
				IPv4Address ip;
				std::memcpy(ip.bytes.data(), &address, 4);
				servers.push_back(ip);
			}
			else
				*other_families = true;
		}
		return servers;
	}

	bool ListHostAdapters(std::vector<HostAdapter>* out)
	{
		out->clear();
		ifaddrs* list;
		if (getifaddrs(&list) != 0)
			return false;
		// The system lists one entry per address, so an interface can turn up several times;
		// AdapterNamed brings its entries together.
		for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
		{
			HostAdapter& adapter = AdapterNamed(out, entry->ifa_name);
			adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
			adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
			if (!entry->ifa_addr)
				continue;
			if (entry->ifa_addr->sa_family == AF_INET)
			{
				IPv4Address ip, mask;
				std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
				if (entry->ifa_netmask)
					std::memcpy(mask.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, 4);
				// Address and mask are appended as a pair, so equal indices belong together even
				// when the system gave no mask.
				adapter.addresses.push_back(ip);
				adapter.netmasks.push_back(mask);
			}
			else if (entry->ifa_addr->sa_family == AF_PACKET)
			{
				const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
				const int length = std::min<int>(link->sll_halen, sizeof(link->sll_addr));
				adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
			}
		}
		freeifaddrs(list);

		for (const auto& [iface, gateway] : ParseRouteTable(ReadTextFile("/proc/net/route")))
			for (HostAdapter& adapter : *out)
				if (adapter.name == iface)
					adapter.gateways.push_back(gateway);
		bool other_families = false;
		const std::vector<IPv4Address> dns = ParseResolvConf(ReadTextFile("/etc/resolv.conf"), &other_families);
		for (HostAdapter& adapter : *out)
		{
			adapter.dnsServers = dns;
			adapter.hasOtherDnsServers = other_families;
		}
		return true;
	}

	bool GetHostAdapter(std::string_view name, HostAdapter* out)
	{
		std::vector<HostAdapter> adapters;
		if (!ListHostAdapters(&adapters))
			return false;
		for (HostAdapter& adapter : adapters)
		{
			if (adapter.name == name)
			{
				*out = std::move(adapter);
				return true;
			}
		}
		return false;
	}

	const HostAdapter* SelectAutoAdapter(const std::vector<HostAdapter>& adapters)
	{
		for (const HostAdapter& adapter : adapters)
		{
			if (adapter.loopback || !adapter.up || adapter.addresses.empty() || adapter.dnsServers.empty())
				continue;
			if (AdapterGateways(&adapter).empty())
				continue;
			return &adapter;
		}
		return nullptr;
	}

	bool PickAutoAdapter(HostAdapter* out)
	{
		std::vector<HostAdapter> adapters;
		if (!ListHostAdapters(&adapters))
			return false;
		// The pointer refers to the local vector, which is why the record is copied out before
		// returning.
		const HostAdapter* picked = SelectAutoAdapter(adapters);
		if (!picked)
			return false;
		*out = *picked;
		return true;
	}

	std::optional<IPv4Address> FirstIPv4Address(const HostAdapter* adapter)
	{
		if (!adapter || adapter->addresses.empty())
			return std::nullopt;
		return adapter->addresses.front();
	}

	std::optional<IPv4Address> FirstIPv4Netmask(const HostAdapter* adapter)
	{
		if (!adapter || adapter->netmasks.empty())
			return std::nullopt;
		return adapter->netmasks.front();
	}

	std::optional<MacAddress> AdapterMACAddress(const HostAdapter* adapter)
	{
		// Interfaces with no hardware address or one of another length give no result, so the copy
		// below reads exactly 6 bytes.
		if (!adapter || adapter->hardwareAddress.size() != 6)
			return std::nullopt;
		MacAddress mac;
		std::memcpy(mac.bytes.data(), adapter->hardwareAddress.data(), 6);
		return mac;
	}

	std::vector<IPv4Address> AdapterGateways(const HostAdapter* adapter)
	{
		std::vector<IPv4Address> gateways;
		if (adapter)
			for (const IPv4Address& gateway : adapter->gateways)
				if (!gateway.IsZero())
					gateways.push_back(gateway);
		return gateways;
	}

	std::vector<IPv4Address> AdapterDNSServers(const HostAdapter* adapter)
	{
		return adapter ? adapter->dnsServers : std::vector<IPv4Address>();
	}
} // namespace AdapterUtils
