/*
 * Carries the datagrams of one console conversation, over a connected socket of its own or through
 * a fixed port's shared one. The first Send records the port pair and, for a session with its own
 * socket, opens and connects it; later packets must match that pair. Recv polls an owned socket. A
 * shared one is read by the fixed port, which asks AcceptsFrom about the source, so there Recv
 * just checks for idleness. Errors, idleness and Reset all end the session through RaiseClosed.
 */
#include "core/DEV9/Sessions/UDP_Session.h"

#include "core/DEV9/Sessions/UDP_Common.h"

#include "common/Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

namespace Sessions
{
	namespace
	{
		sockaddr_in SocketAddress(IPv4Address ip, uint16_t port)
		{
			sockaddr_in address = {};
			address.sin_family = AF_INET;
			address.sin_port = htons(port);
			std::memcpy(&address.sin_addr, ip.bytes.data(), 4);
			return address;
		}
	} // namespace

	// Idle time counts from construction. Members are initialised in declaration order, so m_clock
	// must stay declared ahead of m_lastActivity, which calls it. m_open stays false until Send
	// has connected a socket.
	UDP_Session::UDP_Session(const ConnectionKey& key, IPv4Address adapter_ip, SessionClock clock)
		: UDP_BaseSession(key, adapter_ip)
		, m_socket(InvalidSocket)
		, m_clock(std::move(clock))
		, m_lastActivity(m_clock())
	{
	}

	// Open from the start, because the fixed port's socket already exists when a client is made.
	UDP_Session::UDP_Session(const ConnectionKey& key, IPv4Address adapter_ip, bool is_broadcast, bool is_multicast,
		int fixed_socket, SessionClock clock)
		: UDP_BaseSession(key, adapter_ip)
		, m_open(true)
		, m_socket(fixed_socket)
		, m_isBroadcast(is_broadcast)
		, m_isMulticast(is_multicast)
		, m_isFixedPortClient(true)
		, m_clock(std::move(clock))
		, m_lastActivity(m_clock())
	{
	}

	UDP_Session::~UDP_Session()
	{
		m_open = false;
		if (!m_isFixedPortClient && m_socket != InvalidSocket)
			close(m_socket);
	}

	bool UDP_Session::IsIdle() const
	{
		// The comparison is strict: a session silent for exactly 120 seconds is still kept.
		return m_clock() - m_lastActivity.load() > MaxIdleNanoseconds;
	}

	bool UDP_Session::AcceptsFrom(IPv4Address source)
	{
		if (!m_open)
			return false;
		// Hosts answer a broadcast or multicast from their own addresses, so for those sessions
		// the source cannot be compared with remoteIP.
		if (!m_isBroadcast && !m_isMulticast && source != remoteIP)
			return false;
		m_lastActivity = m_clock();
		return true;
	}

	std::optional<SessionPayload> UDP_Session::Recv()
	{
		if (!m_open)
			return std::nullopt;

		if (m_isFixedPortClient)
		{
			// The fixed port reads the shared socket.
			if (IsIdle())
			{
				Console::WriteLn("DEV9: UDP: Fixed port max idle reached");
				// Cleared before the event is raised, so AcceptsFrom turns down further datagrams
				// for this session.
				m_open = false;
				RaiseClosed();
			}
			return std::nullopt;
		}

		DatagramPoll poll = PollDatagramSocket(m_socket, m_consolePort);
		if (poll.datagram)
			return SessionPayload{poll.source, std::move(poll.datagram)};
		if (!poll.ok)
			RaiseClosed();
		else if (IsIdle())
		{
			Console::WriteLn("DEV9: UDP: Max idle reached");
			RaiseClosed();
		}
		return std::nullopt;
	}

	bool UDP_Session::SendData(const uint8_t* data, int length, bool to_remote)
	{
		// The shared socket is not connected, so each datagram needs its address; an owned socket
		// already has its peer from connect.
		if (to_remote)
		{
			const sockaddr_in address = SocketAddress(m_isBroadcast ? IPv4Address::FromBytes(255, 255, 255, 255) : remoteIP, m_remotePort);
			return sendto(m_socket, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0;
		}
		return send(m_socket, data, static_cast<size_t>(length), MSG_NOSIGNAL) >= 0;
	}

	bool UDP_Session::Send(IP_Payload* payload)
	{
		m_lastActivity = m_clock();
		const std::vector<uint8_t> bytes = PayloadBytes(*payload);
		std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!udp)
			return false;

		// A remote port of zero marks a session that has not recorded its ports yet.
		if (m_remotePort == 0)
		{
			m_remotePort = udp->destinationPort;
			m_consolePort = udp->sourcePort;
			if (!m_isFixedPortClient)
			{
				m_socket = OpenDatagramSocket(m_adapterIP, std::nullopt);
				if (m_socket == InvalidSocket)
				{
					RaiseClosed();
					return false;
				}
				// Connecting a datagram socket sends nothing. It makes the system drop datagrams
				// from other sources and report the remote's refusals as ECONNREFUSED.
				const sockaddr_in address = SocketAddress(remoteIP, m_remotePort);
				if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
				{
					Console::Error("DEV9: UDP: Failed to connect socket. Error: %d", errno);
					RaiseClosed();
					return false;
				}
				// Source port 0 means that no reply is expected: the session stays shut for Recv,
				// and is closed below as soon as the datagram has been sent.
				if (m_consolePort != 0)
					m_open = true;
			}
		}
		else if (udp->sourcePort != m_consolePort || udp->destinationPort != m_remotePort)
		{
			Console::Error("DEV9: UDP: Packet invalid for current session (duplicate key?)");
			return false;
		}

		std::vector<uint8_t> body(static_cast<size_t>(udp->GetPayload()->GetLength()));
		int offset = 0;
		udp->GetPayload()->WriteTo(body.data(), &offset);
		const bool to_remote = m_isBroadcast || m_isFixedPortClient;
		if (!SendData(body.data(), static_cast<int>(body.size()), to_remote))
		{
			// Saved first, because logging may change errno.
			const int error = errno;
			Console::Error("DEV9: UDP: Send error %d", error);
			// An earlier datagram was refused by the remote host: this one may still go.
			if (error != ECONNREFUSED)
			{
				RaiseClosed();
				return false;
			}
			// The failed call reported the old refusal without sending anything, so the same bytes
			// are tried once more. A second failure loses this datagram but leaves the session
			// open.
			if (!SendData(body.data(), static_cast<int>(body.size()), m_isFixedPortClient))
			{
				Console::Error("DEV9: UDP: Send error (second attempt) %d", errno);
				return false;
			}
		}

		if (m_consolePort == 0)
			RaiseClosed();
		return true;
	}

	void UDP_Session::Reset()
	{
		RaiseClosed();
	}

	void UDP_Session::CloseForSocketError()
	{
		RaiseClosed();
	}
} // namespace Sessions
