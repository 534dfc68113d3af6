/*
 * Turns the console's echo requests into pings sent by the host, and turns their outcomes back
 * into ICMP messages for the console. ICMP_Session::Send parses the console's message and gives
 * each echo request its own PendingEcho, with its own socket, which joins a list guarded by
 * m_lock. ICMP_Session::Recv polls that list without blocking and rebuilds one finished ping per
 * call as an echo reply or an ICMP error. A count of open pings is raised before a ping starts and
 * lowered when it ends, and the session closes at zero. Port unreachable messages from the console
 * take another path, which resets the session they quote.
 */
#include "core/DEV9/Sessions/ICMP_Session.h"

#include "core/DEV9/Sessions/UDP_Common.h"

#include "common/Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::ICMP;

namespace Sessions
{
	// Maps a status to the ICMP type and code the console will see. Negative types are internal
	// marks that ICMP_Session::Recv tests: it builds no message for them. For example 11013 gives
	// {11, 0}, while 11010 gives {-2, 0} and ends silently.
	IcmpMessageType IcmpStatusToMessage(int32_t status)
	{
		switch (status)
		{
			case IcmpSuccess: return {0, 0};
			case IcmpDestNetUnreachable: return {3, 0};
			case IcmpDestHostUnreachable: return {3, 1};
			case IcmpDestProtUnreachable: return {3, 2};
			case IcmpDestPortUnreachable: return {3, 3};
			case IcmpPacketTooBig: return {3, 4};
			case IcmpRequestTimedOut: return {-2, 0};
			case IcmpBadRoute: return {3, 5};
			case IcmpTtlExpiredTransit: return {11, 0};
			case IcmpTtlExpiredReassembly: return {11, 1};
			case IcmpSourceQuench: return {4, 0};
			case IcmpBadDestination: return {3, 7};
			// IcmpGeneralFailure also lands here: it becomes {-1, 11050}, which is logged and not
			// sent to the console.
			default: return {-1, status};
		}
	}

	// Together with IcmpStatusToMessage this carries a received error through to the console: type
	// 3 code 4 becomes 11009 and then {3, 4} again. Types and codes without a status of their own
	// become IcmpGeneralFailure, so the console gets no message for them.
	int32_t IcmpErrorToStatus(uint8_t type, uint8_t code)
	{
		if (type == 3)
		{
			switch (code)
			{
				case 0: return IcmpDestNetUnreachable;
				case 1: return IcmpDestHostUnreachable;
				case 2: return IcmpDestProtUnreachable;
				case 3: return IcmpDestPortUnreachable;
				case 4: return IcmpPacketTooBig;
				case 5: return IcmpBadRoute;
				case 7: return IcmpBadDestination;
				default: return IcmpGeneralFailure;
			}
		}
		// Code 0 means the TTL ran out on the way; any other code counts as a reassembly timeout.
		if (type == 11)
			return code == 0 ? IcmpTtlExpiredTransit : IcmpTtlExpiredReassembly;
		if (type == 4)
			return IcmpSourceQuench;
		return IcmpGeneralFailure;
	}

	int32_t IcmpErrnoToStatus(int error)
	{
		switch (error)
		{
			case ENETUNREACH: return IcmpDestNetUnreachable;
			case EHOSTUNREACH: return IcmpDestHostUnreachable;
			case EMSGSIZE: return IcmpPacketTooBig;
			default: return IcmpGeneralFailure;
		}
	}

	namespace
	{
		// Shared by all sessions, so it is atomic: each raw ping takes the next value, and numbers
		// repeat only after 65536 pings.
		std::atomic<uint16_t> s_rawIdentifier{0x4B00};

		// Tries the datagram socket first and falls back to a raw one. Returns -1 with kind None
		// when both fail; otherwise the caller owns the descriptor.
		int OpenIcmpSocket(IcmpSocketKind* kind)
		{
			int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
			if (fd >= 0)
			{
				*kind = IcmpSocketKind::Datagram;
				return fd;
			}
			// Saved now because the second socket call overwrites errno. The permission message
			// below needs both errors: it is shown only when both attempts were refused for lack
			// of rights.
			const int datagram_error = errno;
			fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
			if (fd >= 0)
			{
				*kind = IcmpSocketKind::Raw;
				return fd;
			}
			*kind = IcmpSocketKind::None;
			if ((datagram_error == EACCES || datagram_error == EPERM) && (errno == EACCES || errno == EPERM))
				Console::Error("DEV9: ICMP: Ping refused: the host allows this program neither ICMP datagram sockets "
							   "(sysctl net.ipv4.ping_group_range) nor raw sockets (CAP_NET_RAW)");
			else
				Console::Error("DEV9: ICMP: Failed to Create Icmp File (error %d)", errno);
			return -1;
		}
	} // namespace

	PendingEcho::PendingEcho()
	{
		m_socket = OpenIcmpSocket(&m_kind);
		if (m_socket < 0)
			return;
		const int one = 1;
		// Makes Linux queue ICMP errors for this socket, with type, code and sender. The POLLERR
		// branch of Recv reads them from that queue; without this option it would have no such
		// details to report.
		setsockopt(m_socket, IPPROTO_IP, IP_RECVERR, &one, sizeof(one));
	}

	PendingEcho::~PendingEcho()
	{
		if (m_socket >= 0)
			close(m_socket);
	}

	// Settles the ping: from here on Recv returns true at once. Callers that have reply data store
	// it before calling this.
	void PendingEcho::Complete(int32_t result_status, IPv4Address source)
	{
		status = result_status;
		result = IcmpStatusToMessage(result_status);
		replySource = source;
		m_done = true;
	}

	// True means that an outcome will come from Recv, not that a packet left: an unreachable
	// destination is settled here and still returns true. On false nothing is pending and the
	// caller drops the ping.
	bool PendingEcho::Send(IPv4Address adapter_ip, IPv4Address remote_ip, uint8_t ttl, uint16_t sequence, const uint8_t* data, int length)
	{
		m_remote = remote_ip;
		m_sequence = sequence;
		const int ttl_value = ttl;
		setsockopt(m_socket, IPPROTO_IP, IP_TTL, &ttl_value, sizeof(ttl_value));
		// A zero adapter address leaves the choice of source address to the system. A failed bind
		// is only logged, and the request then goes out the same way.
		if (!adapter_ip.IsZero())
		{
			sockaddr_in local = {};
			local.sin_family = AF_INET;
			std::memcpy(&local.sin_addr, adapter_ip.bytes.data(), 4);
			if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
				Console::Error("DEV9: ICMP: Failed to bind socket. Error: %d", errno);
		}

		// For a datagram socket the system sets the identifier (and checks the reply's); a raw
		// socket sees every reply, so ours tells them apart.
		m_identifier = m_kind == IcmpSocketKind::Raw ? s_rawIdentifier.fetch_add(1) : 0;
		ICMP_Packet request(new PayloadData(data, length));
		request.type = 8;
		request.code = 0;
		// Identifier and sequence go out high byte first: sequence 0x1234 is stored as 0x12, 0x34.
		// Recv compares the same two fields on a raw socket.
		request.headerData[0] = static_cast<uint8_t>(m_identifier >> 8);
		request.headerData[1] = static_cast<uint8_t>(m_identifier);
		request.headerData[2] = static_cast<uint8_t>(sequence >> 8);
		request.headerData[3] = static_cast<uint8_t>(sequence);
		// Must follow the header fields and precede WriteTo, since the sum covers them. ICMP over
		// IPv4 uses no pseudo header, so no addresses are passed.
		request.CalculateChecksum({}, {});
		std::vector<uint8_t> bytes(static_cast<size_t>(request.GetLength()));
		int offset = 0;
		request.WriteTo(bytes.data(), &offset);

		sockaddr_in remote = {};
		remote.sin_family = AF_INET;
		std::memcpy(&remote.sin_addr, remote_ip.bytes.data(), 4);
		// Taken before sending, so the 30 seconds include the time spent in sendto.
		m_deadline = SteadyNanoseconds() + TimeoutNanoseconds;
		if (sendto(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) < 0)
		{
			// Kept before any other call can change errno.
			const int error = errno;
			// The host knows at once that the destination cannot be reached: that is the answer.
			if (error == ENETUNREACH || error == EHOSTUNREACH)
			{
				// The host itself gives this answer, so it appears to come from the adapter's
				// address, or from the destination when no adapter address is set.
				Complete(IcmpErrnoToStatus(error), adapter_ip.IsZero() ? remote_ip : adapter_ip);
				return true;
			}
			Console::Error("DEV9: ICMP: Failed to send echo, %d", error);
			return false;
		}
		return true;
	}

	// Never waits: poll has a zero timeout and the reads use MSG_DONTWAIT, which matters because
	// ICMP_Session::Recv calls this with its lock held. Returns false while the ping is still
	// open.
	bool PendingEcho::Recv()
	{
		if (m_done)
			return true;

		// Messages that are not the answer are skipped, but each one uses up an attempt. The limit
		// keeps a busy raw socket, which sees other programs' replies too, from holding the
		// caller; what is left waits for the next call.
		for (int attempt = 0; attempt < 16; attempt++)
		{
			pollfd pfd = {m_socket, POLLIN, 0};
			if (poll(&pfd, 1, 0) <= 0)
				break;

			// poll reports POLLERR although only POLLIN was asked for. It is handled first because
			// a queued error is an outcome too, and it has to be read with MSG_ERRQUEUE, not with
			// a plain recvfrom.
			if (pfd.revents & POLLERR)
			{
				uint8_t data[1024];
				uint8_t control[512];
				sockaddr_in from = {};
				iovec iov = {data, sizeof(data)};
				msghdr msg = {};
				msg.msg_name = &from;
				msg.msg_namelen = sizeof(from);
				msg.msg_iov = &iov;
				msg.msg_iovlen = 1;
				msg.msg_control = control;
				msg.msg_controllen = sizeof(control);
				if (recvmsg(m_socket, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0)
				{
					for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg))
					{
						// Other control messages may accompany the error; only the IP_RECVERR one
						// holds the sock_extended_err.
						if (cmsg->cmsg_level != IPPROTO_IP || cmsg->cmsg_type != IP_RECVERR)
							continue;
						sock_extended_err error;
						std::memcpy(&error, CMSG_DATA(cmsg), sizeof(error));
						// The offender is the machine that reported the error, such as a router
						// where the TTL ran out, and the console must see that address for a route
						// trace to work. When none is given, the ping's destination stands in.
						IPv4Address source = m_remote;
						const sockaddr* offender = SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(cmsg)));
						if (offender->sa_family == AF_INET)
							std::memcpy(source.bytes.data(), &reinterpret_cast<const sockaddr_in*>(offender)->sin_addr, 4);
						// An error that came as an ICMP message has a wire type and code. One
						// raised by the host itself has just an errno, for example EMSGSIZE, which
						// becomes IcmpPacketTooBig.
						if (error.ee_origin == SO_EE_ORIGIN_ICMP)
							Complete(IcmpErrorToStatus(error.ee_type, error.ee_code), source);
						else
							Complete(IcmpErrnoToStatus(static_cast<int>(error.ee_errno)), source);
						return true;
					}
				}
				continue;
			}
			if (!(pfd.revents & POLLIN))
				break;

			std::vector<uint8_t> buffer(65536);
			sockaddr_in from = {};
			socklen_t from_length = sizeof(from);
			// MSG_TRUNC makes recvfrom return the full size of the message even if it did not fit,
			// so n may exceed the buffer. The length below is limited to the bytes really there.
			const ssize_t n = recvfrom(m_socket, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
				reinterpret_cast<sockaddr*>(&from), &from_length);
			if (n < 0)
				break;
			int length = static_cast<int>(std::min<ssize_t>(n, static_cast<ssize_t>(buffer.size())));
			int start = 0;
			if (m_kind == IcmpSocketKind::Raw)
			{
				// A raw socket gives the IP header too, and every ICMP message the host receives.
				if (length < 20)
					continue;
				// The low half of the first byte is the header length in 32-bit words: 0x45 gives
				// 5 * 4 = 20, and options make it larger.
				start = (buffer[0] & 0xF) * 4;
			}
			// An ICMP header is 8 bytes, and the fields read below must lie within the message.
			if (length - start < 8)
				continue;
			const uint8_t* icmp = buffer.data() + start;
			IPv4Address source;
			std::memcpy(source.bytes.data(), &from.sin_addr, 4);
			// Type 0 is an echo reply; anything else is not an answer to this ping.
			if (icmp[0] != 0)
				continue;
			if (m_kind == IcmpSocketKind::Raw &&
				(source != m_remote || NetLib::ReadUInt16(icmp, 4) != m_identifier || NetLib::ReadUInt16(icmp, 6) != m_sequence))
				continue;
			// For example 84 bytes from a raw socket with a 20 byte IP header leave 56 bytes of
			// echo data; a datagram socket delivers the same reply as 64 bytes with start 0.
			const int data_length = static_cast<int>(n) - start - 8;
			if (data_length > MaxDatagramPayload)
			{
				const auto& a = source.bytes;
				Console::Error("DEV9: ICMP: Dropped an echo reply of %d bytes from %d.%d.%d.%d, too large for a frame",
					data_length, a[0], a[1], a[2], a[3]);
				// The ping stays open, so unless another reply arrives it ends as a timeout.
				continue;
			}
			replyData.assign(icmp + 8, icmp + 8 + data_length);
			Complete(IcmpSuccess, source);
			return true;
		}

		// Checked after reading, so a reply already waiting in the socket is accepted even when
		// the deadline has just passed.
		if (SteadyNanoseconds() > m_deadline)
		{
			Complete(IcmpRequestTimedOut, m_remote);
			return true;
		}
		return false;
	}

	ICMP_Session::ICMP_Session(const ConnectionKey& key, IPv4Address adapter_ip, ConnectionMap* connections)
		: BaseSession(key, adapter_ip)
		, m_connections(connections)
	{
	}

	ICMP_Session::~ICMP_Session()
	{
		std::lock_guard lock(m_lock);
		m_pings.clear();
	}

	bool ICMP_Session::Send(IP_Payload* payload)
	{
		Console::Error("DEV9: ICMP: Invalid Call");
		return false;
	}

	// Runs once for every ping counted in Send, either there when it could not go or in Recv when
	// it has ended. The last one out closes the session.
	void ICMP_Session::PingDone()
	{
		if (--m_openPings == 0)
			RaiseClosed();
	}

	// Returns false when the message cannot be parsed or the ping could not be sent. Unsupported
	// types and codes are logged and count as handled, so they return true.
	bool ICMP_Session::Send(IP_Payload* payload, IP_Packet* packet)
	{
		const std::vector<uint8_t> bytes = PayloadBytes(*payload);
		std::unique_ptr<ICMP_Packet> icmp = ICMP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!icmp)
			return false;

		switch (icmp->type)
		{
			case 8:
			{
				Console::VerboseWriteLn("DEV9: ICMP: Send Ping");
				// Counted before the ping is made: if Recv finishes another ping meanwhile, the
				// count stays above zero and the session is not closed under this one.
				m_openPings++;
				std::vector<uint8_t> data(static_cast<size_t>(icmp->GetPayload()->GetLength()));
				int offset = 0;
				icmp->GetPayload()->WriteTo(data.data(), &offset);
				auto ping = std::make_unique<PendingEcho>();
				// High byte first: the bytes 0x01, 0x02 give sequence 258. It is sent on
				// unchanged, while the identifier on the wire is the host's own.
				const uint16_t sequence = static_cast<uint16_t>(icmp->headerData[2] << 8 | icmp->headerData[3]);
				if (ping->IsValid() && ping->Send(m_adapterIP, remoteIP, packet->timeToLive, sequence, data.data(), static_cast<int>(data.size())))
				{
					// Keeps the console's own identifier and sequence for the reply, and a copy of
					// its packet to quote in an error message. Both must be in place before the
					// ping joins the list, where Recv can pick it up.
					std::memcpy(ping->headerData, icmp->headerData, 4);
					ping->packet.reset(static_cast<IP_Packet*>(packet->Copy()));
					std::lock_guard lock(m_lock);
					m_pings.push_back(std::move(ping));
					return true;
				}
				// Closes the ping's socket before the count drops and the session may close.
				ping.reset();
				PingDone();
				return false;
			}
			case 3:
				if (icmp->code == 3)
					return HandleRejection(icmp.get());
				Console::Error("DEV9: ICMP: Unsupported ICMP Code For Destination Unreachable %d", icmp->code);
				return true;
			default:
				Console::Error("DEV9: ICMP: Unsupported ICMP Type %d", icmp->type);
				return true;
		}
	}

	// The console refuses a packet it was sent, and its message quotes that packet. The quoted
	// addresses and ports identify the session to reset. It returns true even when no session is
	// found, as the message itself has been dealt with.
	bool ICMP_Session::HandleRejection(ICMP_Packet* icmp)
	{
		Console::Error("DEV9: ICMP: Received Packet Rejected, Port Closed");
		std::vector<uint8_t> data(static_cast<size_t>(icmp->GetPayload()->GetLength()));
		int offset = 0;
		icmp->GetPayload()->WriteTo(data.data(), &offset);

		size_t start = 0;
		// The high half of the first byte of an IPv4 header is 4. If it is not, the quoted packet
		// may start later, so the search below looks for the next byte that fits.
		if (data.empty() || (data[0] & 0xF0) != 0x40)
		{
			Console::Error("DEV9: ICMP: Malformed ICMP Packet");
			size_t k = 1;
			while (true)
			{
				// A candidate needs 20 bytes of IP header and 4 bytes of ports after it. With 30
				// bytes of data, offset 6 is the last one tried.
				if (k + 24 > data.size())
				{
					Console::Error("DEV9: ICMP: Unable To Recover Data");
					Console::Error("DEV9: ICMP: Failed To Reset Rejected Connection");
					return true;
				}
				if ((data[k] & 0xF0) == 0x40)
					break;
				k++;
			}
			Console::Error("DEV9: ICMP: Payload delayed %d bytes", static_cast<int>(k));
			start = k;
		}

		std::unique_ptr<IP_Packet> quoted = IP_Packet::Parse(data.data() + start, static_cast<int>(data.size() - start), true);
		if (!quoted)
		{
			Console::Error("DEV9: ICMP: Failed To Reset Rejected Connection");
			return true;
		}
		uint16_t server_port = 0;
		uint16_t guest_port = 0;
		// TCP (6) and UDP (17) both begin with the source and destination ports, so those 4 bytes
		// suffice. For other protocols, or when the bytes are cut off, both ports stay 0.
		if (quoted->protocol == 6 || quoted->protocol == 17)
		{
			const int header = quoted->GetHeaderLength();
			if (start + static_cast<size_t>(header) + 4 <= data.size())
			{
				// The quoted packet travelled towards the console, so its source port is the
				// server's and its destination port the console's.
				server_port = NetLib::ReadUInt16(data.data(), static_cast<int>(start) + header);
				guest_port = NetLib::ReadUInt16(data.data(), static_cast<int>(start) + header + 2);
			}
		}

		ConnectionKey key{quoted->sourceIP, quoted->protocol, guest_port, server_port};
		std::optional<BaseSession*> session = m_connections->Get(key);
		if (!session)
		{
			// No session for this exact remote host: try one registered under the console's port
			// alone, with zero address and zero server port.
			key = ConnectionKey{IPv4Address{}, quoted->protocol, guest_port, 0};
			session = m_connections->Get(key);
		}
		if (session)
		{
			(*session)->Reset();
			Console::WriteLn("DEV9: ICMP: Reset Rejected Connection");
		}
		else
			Console::Error("DEV9: ICMP: Failed To Reset Rejected Connection");
		return true;
	}

	// Delivers at most one finished ping per call. An empty result can also mean that a ping ended
	// without a message for the console.
	std::optional<SessionPayload> ICMP_Session::Recv()
	{
		std::unique_ptr<PendingEcho> ping;
		{
			std::lock_guard lock(m_lock);
			for (auto it = m_pings.begin(); it != m_pings.end(); ++it)
			{
				if ((*it)->Recv())
				{
					// The ping is moved out so that the reply is built without the lock. erase
					// invalidates the iterator, so the loop must end here.
					ping = std::move(*it);
					m_pings.erase(it);
					break;
				}
			}
		}
		if (!ping)
			return std::nullopt;

		std::optional<SessionPayload> result;
		if (ping->result.type >= 0)
		{
			std::vector<uint8_t> data;
			if (ping->result.type == 0)
				data = ping->replyData;
			else
			{
				// The request's IP header and the first 8 bytes of what it carried.
				std::vector<uint8_t> request(static_cast<size_t>(ping->packet->GetLength()));
				int offset = 0;
				ping->packet->WriteTo(request.data(), &offset);
				// With a 20 byte header this quotes 28 bytes, or the whole request if it is
				// shorter.
				const size_t length = std::min(request.size(), static_cast<size_t>(ping->packet->GetHeaderLength() + 8));
				data.assign(request.begin(), request.begin() + static_cast<ptrdiff_t>(length));
			}
			auto reply = std::make_unique<ICMP_Packet>(new PayloadData(data.data(), static_cast<int>(data.size())));
			reply->type = static_cast<uint8_t>(ping->result.type);
			reply->code = static_cast<uint8_t>(ping->result.code);
			// Gives an echo reply the identifier and sequence the console chose, by which it
			// recognises its own ping.
			std::memcpy(reply->headerData, ping->headerData, 4);
			Console::VerboseWriteLn("DEV9: ICMP: Return Ping");
			result = SessionPayload{ping->replySource, std::move(reply)};
		}
		else if (ping->result.type == -1)
			Console::Error("DEV9: ICMP: Unexpected ICMP status %d", ping->status);
		else
			Console::VerboseWriteLn("DEV9: ICMP: ICMP timeout");

		// The socket is closed first, and m_lock is already released when PingDone may announce
		// the close. This runs for timeouts and failures as well, or the count would not reach
		// zero.
		ping.reset();
		PingDone();
		return result;
	}

	void ICMP_Session::Reset()
	{
		RaiseClosed();
	}
} // namespace Sessions
