// One UDP conversation of the console (console port, remote host, remote port). Normally a client
// of the fixed port of its console port, sharing that socket; otherwise it has a connected socket of
// its own. A conversation idle for two minutes ends.
#pragma once

#include "core/DEV9/Sessions/BaseSession.h"

#include <atomic>

namespace Sessions
{
	class UDP_Session : public UDP_BaseSession
	{
	public:
		static constexpr int64_t MaxIdleNanoseconds = 120'000'000'000;

		// A session with a socket of its own, opened by the first Send.
		UDP_Session(const ConnectionKey& key, IPv4Address adapter_ip, SessionClock clock = SteadyNanoseconds);
		// A client of a fixed port, on its socket.
		UDP_Session(const ConnectionKey& key, IPv4Address adapter_ip, bool is_broadcast, bool is_multicast, int fixed_socket,
			SessionClock clock = SteadyNanoseconds);
		~UDP_Session() override;

		std::optional<SessionPayload> Recv() override;
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;
		bool AcceptsFrom(IPv4Address source) override;
		void CloseForSocketError() override;

	private:
		bool IsIdle() const;
		bool SendData(const uint8_t* data, int length, bool to_remote);

		std::atomic<bool> m_open{false};
		int m_socket;
		uint16_t m_consolePort = 0;
		uint16_t m_remotePort = 0;
		const bool m_isBroadcast = false;
		const bool m_isMulticast = false;
		const bool m_isFixedPortClient = false;
		SessionClock m_clock = SteadyNanoseconds;
		std::atomic<int64_t> m_lastActivity;
	};
} // namespace Sessions
