/*
 * Reads one shared host socket for a group of client sessions and passes a datagram on to the
 * console when one of them accepts its source. Init comes before the first client, because clients
 * copy the descriptor. When the last client closes, the port closes too. m_lock guards the client
 * list; closed events are raised outside it, since a client's handler takes the same lock.
 */
#include "core/DEV9/Sessions/UDP_FixedPort.h"

#include "core/DEV9/Sessions/UDP_Common.h"

#include "common/Console.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Sessions
{
	UDP_FixedPort::UDP_FixedPort(const ConnectionKey& key, IPv4Address adapter_ip, uint16_t port, SessionClock clock)
		: BaseSession(key, adapter_ip)
		, m_socket(InvalidSocket)
		, m_port(port)
		, m_clock(std::move(clock))
	{
	}

	UDP_FixedPort::~UDP_FixedPort()
	{
		{
			std::lock_guard lock(m_lock);
			Console::VerboseWriteLn("DEV9: Socket: UDPFixedPort %d had %d child connections", m_port, static_cast<int>(m_clients.size()));
		}
		m_open = false;
		// The clients send through this descriptor but leave closing it to the port.
		if (m_socket != InvalidSocket)
			close(m_socket);
	}

	void UDP_FixedPort::Init()
	{
		m_socket = OpenDatagramSocket(m_adapterIP, m_port);
		if (m_socket == InvalidSocket)
		{
			RaiseClosed();
			return;
		}
		const int one = 1;
		if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0)
			Console::Error("DEV9: UDP: Failed to set SO_BROADCAST. Error: %d", errno);
		m_open = true;
	}

	UDP_Session* UDP_FixedPort::NewClientSession(const ConnectionKey& key, bool is_broadcast, bool is_multicast)
	{
		std::lock_guard lock(m_lock);
		// ClientClosed clears m_open under this same lock, so no client can join a port whose last
		// client has just left.
		if (!m_open)
			return nullptr;
		UDP_Session* client = new UDP_Session(key, m_adapterIP, is_broadcast, is_multicast, m_socket, m_clock);
		// The handler captures this, so the port must still exist when a client raises its closed
		// event.
		client->AddClosedHandler([this](BaseSession* session) { ClientClosed(session); });
		m_clients.push_back(client);
		return client;
	}

	void UDP_FixedPort::ClientClosed(BaseSession* session)
	{
		bool last = false;
		{
			std::lock_guard lock(m_lock);
			for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
			{
				if (*it == session)
				{
					m_clients.erase(it);
					break;
				}
			}
			if (m_clients.empty())
			{
				m_open = false;
				last = true;
			}
		}
		if (last)
			RaiseClosed();
	}

	std::optional<SessionPayload> UDP_FixedPort::Recv()
	{
		if (!m_open)
			return std::nullopt;

		DatagramPoll poll = PollDatagramSocket(m_socket, m_port);
		if (poll.datagram)
		{
			std::lock_guard lock(m_lock);
			for (UDP_Session* client : m_clients)
			{
				// Accepting also restarts that client's idle time. The search stops at the first
				// match, so the console gets the datagram once.
				if (client->AcceptsFrom(poll.source))
					return SessionPayload{poll.source, std::move(poll.datagram)};
			}
			Console::Error("DEV9: UDP: Unexpected packet, dropping");
			return std::nullopt;
		}
		if (!poll.ok)
		{
			// The loop below needs a copy: a closing client comes back through ClientClosed, which
			// takes m_lock and erases it from m_clients. The last one to go raises the port's own
			// closed event.
			std::vector<UDP_Session*> clients;
			{
				std::lock_guard lock(m_lock);
				clients = m_clients;
				m_open = false;
			}
			if (clients.empty())
				RaiseClosed();
			else
			{
				for (UDP_Session* client : clients)
					client->CloseForSocketError();
			}
		}
		return std::nullopt;
	}

	void UDP_FixedPort::Reset()
	{
		std::vector<UDP_Session*> clients;
		{
			std::lock_guard lock(m_lock);
			clients = m_clients;
		}
		for (UDP_Session* client : clients)
			client->Reset();
	}
} // namespace Sessions
