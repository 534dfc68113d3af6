// The internal DNS server at 192.0.2.1: answers IPv4 address questions from the hosts table in the
// settings and, for other names, from the host's resolver (asynchronous lookups finished on the
// resolver's own thread). An answer of 127.0.0.1 becomes the host adapter's address, so that the
// console reaches services on the host.
#pragma once

#include "core/DEV9/InternalServers/PacketQueue.h"
#include "core/DEV9/PacketReader/DNS_Packet.h"
#include "core/DEV9/PacketReader/Transport.h"

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>

#include <signal.h>

struct HostAdapter;

namespace InternalServers
{
	class InternalDNSServer
	{
	public:
		// Lookup outcomes, as the completion gets them.
		static constexpr int LookupFound = 0;
		static constexpr int LookupNotFound = 11001;
		static constexpr int LookupTryAgain = 11002;
		static constexpr uint32_t AnswerTimeToLive = 10800;

		// `received` runs after every queued reply, on the thread that queued it.
		explicit InternalDNSServer(std::function<void()> received);
		// Waits until every query under way is answered or dropped.
		~InternalDNSServer();

		// The host adapter's address (null: keeps 127.0.0.1) and the enabled hosts entries.
		void Init(const HostAdapter* adapter);
		// Handles one datagram to port 53. The datagram stays the caller's.
		bool Send(PacketReader::IP::UDP::UDP_Packet* payload);
		// The next reply, or null.
		std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> Recv();

		// Queries under way plus replies waiting.
		int GetOutstanding() const { return m_outstanding.load(); }

	private:
		struct DNSQueryState;
		struct DNSHostLookup;

		void StartLookup(DNSQueryState* state, size_t index);
		// The lookup of one name ended with `code` (one of the Lookup values or another error).
		void LookupComplete(DNSQueryState* state, size_t index, int code, IPv4Address result);
		void FinishQuery(DNSQueryState* state);
		static void HostLookupComplete(sigval value);

		std::function<void()> m_callback;
		std::atomic<uint32_t> m_localIP; // host order
		std::unordered_map<std::string, IPv4Address> m_hosts; // names in lower case
		std::atomic<int> m_outstanding{0};
		// Resolver completions not yet returned: the server outlives them.
		std::atomic<int> m_activeLookups{0};
		PacketQueue<PacketReader::IP::UDP::UDP_Packet> m_replies;
	};
} // namespace InternalServers
