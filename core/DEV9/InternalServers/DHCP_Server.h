// The internal DHCP server at 192.0.2.1: answers the console's DHCP requests with the addresses the
// settings give or the host adapter has; its replies wait in a queue for the adapter.
#pragma once

#include "core/DEV9/InternalServers/PacketQueue.h"
#include "core/DEV9/PacketReader/Transport.h"

#include <functional>

struct HostAdapter;

namespace InternalServers
{
	class InternalDHCPServer
	{
	public:
		// `received` runs after every queued reply, on the thread that queued it.
		explicit InternalDHCPServer(std::function<void()> received);
		~InternalDHCPServer();

		// Addresses from the arguments (0: not given), the settings and the host adapter (may be null).
		void Init(const HostAdapter* adapter, IPv4Address ps2_ip = {}, IPv4Address netmask = {}, IPv4Address gateway = {});
		// Handles one datagram to port 67 and queues the reply, if any. The datagram stays the caller's.
		bool Send(PacketReader::IP::UDP::UDP_Packet* payload);
		// The next reply, or null.
		std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> Recv();

		// A client's maximum message size is held within these (a reply must fit a frame).
		static constexpr uint16_t MinMessageSize = 576;
		static constexpr uint16_t MaxMessageSize = 1500;

	private:
		IPv4Address m_consoleIP;
		IPv4Address m_gateway;
		IPv4Address m_broadcast;
		IPv4Address m_netmask;
		IPv4Address m_dns1;
		IPv4Address m_dns2;
		uint16_t m_maxMessageSize = MinMessageSize;
		std::function<void()> m_callback;
		PacketQueue<PacketReader::IP::UDP::UDP_Packet> m_replies;
	};
} // namespace InternalServers
