// Diagnostic loggers that print DHCP and DNS datagrams field by field (the "EthLogDHCP" and
// "EthLogDNS" settings). Each parses a copy of the datagram's payload and only reads it.
#pragma once

#include "core/DEV9/PacketReader/Transport.h"

#include <string>

struct HostAdapter;

namespace InternalServers
{
	class DHCPTrafficLogger
	{
	public:
		// The host PC's address: the adapter's first IPv4 address, or 0.
		void Init(const HostAdapter* adapter);
		void LogPacket(PacketReader::IP::UDP::UDP_Packet* udp) const;

		static const char* DHCPOptionName(uint8_t code);

	private:
		IPv4Address m_hostIP;
	};

	class DNSTrafficLogger
	{
	public:
		void LogPacket(PacketReader::IP::UDP::UDP_Packet* udp) const;
	};
} // namespace InternalServers
