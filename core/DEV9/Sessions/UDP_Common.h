// Host datagram sockets for the UDP sessions: non-blocking, polled with a zero time-out.
#pragma once

#include "core/DEV9/PacketReader/Transport.h"

#include <memory>
#include <optional>

namespace Sessions
{
	constexpr int InvalidSocket = -1;

	// The largest UDP payload that fits one frame to the console (1,514 bytes less the Ethernet, IP
	// and UDP headers).
	constexpr int MaxDatagramPayload = 1514 - 14 - 20 - 8;

	// A non-blocking datagram socket with SO_REUSEADDR, bound to (adapter IP, port) when a port is
	// given, or to (adapter IP, 0) when only the adapter IP is set. InvalidSocket when none opens.
	int OpenDatagramSocket(IPv4Address adapter_ip, std::optional<uint16_t> port);

	struct DatagramPoll
	{
		bool ok = true; // false: the socket failed
		std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> datagram; // to console_port
		IPv4Address source;
	};

	// One look at the socket: a datagram, nothing, or a failure. A datagram too large for a frame is
	// read and dropped with a log line. A refusal reported for an earlier send (an ICMP port
	// unreachable) is logged and passed over.
	DatagramPoll PollDatagramSocket(int socket, uint16_t console_port);
} // namespace Sessions
