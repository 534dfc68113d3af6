// A network namespace of the test program's own (loopback up, 203.0.113.0/24 unreachable) for
// sessions that talk to real sockets, peers on its loopback, and segments as the console sends them.
#pragma once

#include "tests/core/DEV9/NetNsTestSupport.h"

#include "core/DEV9/PacketReader/Transport.h"
#include "core/DEV9/Sessions/BaseSession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest
{
	using namespace PacketReader;
	using namespace PacketReader::IP;
	using namespace PacketReader::IP::TCP;
	using namespace PacketReader::IP::UDP;
	using namespace NetNsTest;

	inline const IPv4Address kLoopback = IPv4Address::FromBytes(127, 0, 0, 1);
	inline const IPv4Address kUnreachable = IPv4Address::FromBytes(203, 0, 113, 5);

	// Empty when the namespace is ready, else why it is not.
	inline std::string EnterTestNamespace()
	{
		if (std::string missing = NamespacesUnavailable(false); !missing.empty())
			return missing;
		if (unshare(CLONE_NEWNET) != 0)
			return "unshare(CLONE_NEWNET) failed";
		if (ShellStatus("ip link set lo up") != 0 || ShellStatus("ip route add unreachable 203.0.113.0/24") != 0)
			return "could not set up the namespace";
		return {};
	}

	inline sockaddr_in Address(IPv4Address ip, uint16_t port)
	{
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		std::memcpy(&a.sin_addr, ip.bytes.data(), 4);
		return a;
	}

	inline uint16_t LocalPort(int fd)
	{
		sockaddr_in a = {};
		socklen_t length = sizeof(a);
		getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
		return ntohs(a.sin_port);
	}

	// A socket of the given type bound to `ip` (port 0: any), listening when it is a stream; a peer
	// that waits, waits at most `timeout_seconds`.
	inline int PeerAt(IPv4Address ip, int type, uint16_t port, long timeout_seconds)
	{
		const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
		const int one = 1;
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		const sockaddr_in a = Address(ip, port);
		EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
		if (type == SOCK_STREAM)
		{
			EXPECT_EQ(listen(fd, 4), 0);
		}
		timeval timeout = {timeout_seconds, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		return fd;
	}

	// A socket of the given type bound to 127.0.0.1 (port 0: any), listening when it is a stream.
	inline int Peer(int type, uint16_t port = 0)
	{
		return PeerAt(kLoopback, type, port, 5);
	}

	inline int Accept(int listener)
	{
		const int fd = accept(listener, nullptr, nullptr);
		timeval timeout = {5, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		return fd;
	}

	// Polls a session until it gives a packet, at most `tries` times a millisecond apart.
	inline std::optional<Sessions::SessionPayload> PollSession(Sessions::BaseSession& session, int tries = 5000)
	{
		for (int i = 0; i < tries; i++)
		{
			if (std::optional<Sessions::SessionPayload> payload = session.Recv())
				return payload;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return std::nullopt;
	}

	inline std::vector<uint8_t> Bytes(Payload* payload)
	{
		std::vector<uint8_t> out(static_cast<size_t>(payload->GetLength()));
		int offset = 0;
		payload->WriteTo(out.data(), &offset);
		return out;
	}

	inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed)
	{
		std::vector<uint8_t> data(count);
		for (size_t i = 0; i < count; i++)
			data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
		return data;
	}

	struct SegmentSpec
	{
		uint16_t sourcePort = 40000;
		uint16_t destinationPort = 0;
		uint32_t seq = 0;
		uint32_t ack = 0;
		uint8_t flags = 0;
		uint16_t window = 8192;
		std::vector<uint8_t> data;
		std::vector<BaseOption*> options;
	};

	constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20;

	inline std::unique_ptr<TCP_Packet> Segment(const SegmentSpec& spec)
	{
		auto tcp = std::make_unique<TCP_Packet>(new PayloadData(spec.data.data(), static_cast<int>(spec.data.size())));
		tcp->sourcePort = spec.sourcePort;
		tcp->destinationPort = spec.destinationPort;
		tcp->sequenceNumber = spec.seq;
		tcp->acknowledgementNumber = spec.ack;
		tcp->flags = spec.flags;
		tcp->windowSize = spec.window;
		for (BaseOption* option : spec.options)
			tcp->AddOption(option);
		return tcp;
	}

	// The TCP segment a session gave.
	inline TCP_Packet* AsTcp(const std::optional<Sessions::SessionPayload>& payload)
	{
		return payload ? dynamic_cast<TCP_Packet*>(payload->payload.get()) : nullptr;
	}
	inline std::unique_ptr<TCP_Packet> AsTcp(std::optional<Sessions::SessionPayload>&& payload)
	{
		if (!payload || !dynamic_cast<TCP_Packet*>(payload->payload.get()))
			return nullptr;
		return std::unique_ptr<TCP_Packet>(static_cast<TCP_Packet*>(payload->payload.release()));
	}
} // namespace SessionTest
