// A host datagram socket bound to the port the console sends from, shared by that port's client
// sessions, so that replies from any host (broadcasts and multicasts too) reach the console port.
#pragma once

#include "core/DEV9/Sessions/UDP_Session.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Sessions
{
	class UDP_FixedPort : public BaseSession
	{
	public:
		UDP_FixedPort(const ConnectionKey& key, IPv4Address adapter_ip, uint16_t port, SessionClock clock = SteadyNanoseconds);
		~UDP_FixedPort() override;

		// Opens and binds the socket; raises the closed event when it cannot.
		void Init();
		// A client session on this socket, or null when the socket is closed.
		UDP_Session* NewClientSession(const ConnectionKey& key, bool is_broadcast, bool is_multicast);

		std::optional<SessionPayload> Recv() override;
		// The fixed port sends nothing by itself.
		bool Send(PacketReader::IP::IP_Payload* payload) override { return false; }
		void Reset() override;

		uint16_t GetPort() const { return m_port; }
		bool IsOpen() const { return m_open; }

	private:
		void ClientClosed(BaseSession* session);

		std::atomic<bool> m_open{false};
		int m_socket;
		const uint16_t m_port;
		SessionClock m_clock;
		std::mutex m_lock;
		std::vector<UDP_Session*> m_clients;
	};
} // namespace Sessions
