// The console's ICMP traffic to one remote host. Echo requests go out through the host's ICMP
// service: an ICMP datagram socket per ping, or a raw ICMP socket where the system refuses those;
// answers and errors (IP_RECVERR) come back as echo replies or ICMP error messages built from the
// request. A port unreachable the console sends resets the conversation it refers to.
#pragma once

#include "core/DEV9/PacketReader/Transport.h"
#include "core/DEV9/Sessions/BaseSession.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Sessions
{
	// The outcome of a ping as the host's ICMP service words it.
	enum IcmpStatus : int32_t
	{
		IcmpSuccess = 0,
		IcmpDestNetUnreachable = 11002,
		IcmpDestHostUnreachable = 11003,
		IcmpDestProtUnreachable = 11004,
		IcmpDestPortUnreachable = 11005,
		IcmpPacketTooBig = 11009,
		IcmpRequestTimedOut = 11010,
		IcmpBadRoute = 11012,
		IcmpTtlExpiredTransit = 11013,
		IcmpTtlExpiredReassembly = 11014,
		IcmpSourceQuench = 11016,
		IcmpBadDestination = 11018,
		IcmpGeneralFailure = 11050,
	};

	struct IcmpMessageType
	{
		int type; // an ICMP type; -1 unexpected status, -2 timed out
		int code;
		bool operator==(const IcmpMessageType&) const = default;
	};

	// The message the console gets for a status.
	IcmpMessageType IcmpStatusToMessage(int32_t status);
	// The status for an ICMP error the host received (type and code as on the wire).
	int32_t IcmpErrorToStatus(uint8_t type, uint8_t code);
	// The status for an error of the host's own (an errno value).
	int32_t IcmpErrnoToStatus(int error);

	// How the host lets this process ping.
	enum class IcmpSocketKind
	{
		Datagram,
		Raw,
		None,
	};

	// One echo request in flight.
	class PendingEcho
	{
	public:
		static constexpr int64_t TimeoutNanoseconds = 30'000'000'000;

		// Opens the socket; IsValid tells whether that worked.
		PendingEcho();
		~PendingEcho();
		PendingEcho(const PendingEcho&) = delete;
		PendingEcho& operator=(const PendingEcho&) = delete;

		bool IsValid() const { return m_socket >= 0; }
		// Sends the request; false when it could not go.
		bool Send(IPv4Address adapter_ip, IPv4Address remote_ip, uint8_t ttl, uint16_t sequence, const uint8_t* data, int length);
		// The outcome once there is one.
		bool Recv();

		std::unique_ptr<PacketReader::IP::IP_Packet> packet; // the console's request
		uint8_t headerData[4] = {};

		IcmpMessageType result = {};
		int32_t status = 0;
		std::vector<uint8_t> replyData;
		IPv4Address replySource;

	private:
		void Complete(int32_t result_status, IPv4Address source);

		int m_socket = -1;
		IcmpSocketKind m_kind = IcmpSocketKind::None;
		uint16_t m_identifier = 0;
		uint16_t m_sequence = 0;
		IPv4Address m_remote;
		int64_t m_deadline = 0;
		bool m_done = false;
	};

	class ICMP_Session : public BaseSession
	{
	public:
		ICMP_Session(const ConnectionKey& key, IPv4Address adapter_ip, ConnectionMap* connections);
		~ICMP_Session() override;

		std::optional<SessionPayload> Recv() override;
		// Not used: the adapter calls the form that also takes the IP packet.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		bool Send(PacketReader::IP::IP_Payload* payload, PacketReader::IP::IP_Packet* packet);
		void Reset() override;

	private:
		void PingDone();
		bool HandleRejection(PacketReader::IP::ICMP::ICMP_Packet* icmp);

		std::mutex m_lock;
		std::vector<std::unique_ptr<PendingEcho>> m_pings;
		std::atomic<int> m_openPings{0};
		ConnectionMap* m_connections;
	};
} // namespace Sessions
