/*
 * Plays the remote end of a TCP connection towards the console while carrying the data over an
 * ordinary host socket. Send takes the console's segments and drives a state machine from SYN
 * through data to the closing handshakes; Recv hands back queued segments first, then finishes the
 * connect or reads from the host. m_expectedSeqNumber follows what was taken from the console, and
 * m_mySequenceNumber, under m_myNumberLock, what was sent to it. Console data is acknowledged only
 * once the host socket has accepted it, so the console's own resending covers a full socket. An
 * abort queues a reset, and the session closes after Recv has delivered it.
 */
#include "core/DEV9/Sessions/TCP_Session.h"

#include "common/Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;

namespace Sessions
{
	TCP_Session::TCP_Session(const ConnectionKey& key, IPv4Address adapter_ip)
		: BaseSession(key, adapter_ip)
	{
	}

	TCP_Session::~TCP_Session()
	{
		CloseSocket();
		m_recvBuff.Clear();
	}

	// May be called repeatedly: the descriptor is set to -1 after closing, so it cannot be closed
	// twice. It leaves m_state alone, which callers change themselves.
	void TCP_Session::CloseSocket()
	{
		if (m_socket >= 0)
		{
			close(m_socket);
			m_socket = -1;
		}
	}

	// Signed distance a - b on the 32-bit circle of sequence numbers, positive when a is ahead.
	// With a = 5 and b = 4294967291 the plain difference is -4294967286, which wraps to 10; with
	// the two swapped the result is -10. Comparing the numbers directly would go wrong at the
	// wrap.
	int32_t TCP_Session::SequenceDistance(uint32_t a, uint32_t b)
	{
		int64_t distance = static_cast<int64_t>(a) - static_cast<int64_t>(b);
		constexpr int64_t max = std::numeric_limits<int32_t>::max();
		if (distance > max)
		{
			Console::Error("DEV9: TCP: [PS2] Sequence number overflow detected");
			Console::Error("DEV9: TCP: [PS2] New data offset: %d bytes", static_cast<int>(distance - (int64_t{1} << 32)));
			distance -= int64_t{1} << 32;
		}
		if (distance < -max)
		{
			distance = static_cast<int32_t>(a - b);
			Console::Error("DEV9: TCP: [PS2] Sequence number overflow detected");
			Console::Error("DEV9: TCP: [PS2] New data offset: %d bytes", static_cast<int>(distance));
		}
		return static_cast<int32_t>(distance);
	}

	// Counts whole seconds since the SYN that carried a time stamp option, which is where
	// m_timeStampStart is set.
	uint32_t TCP_Session::TimeStampNow() const
	{
		const int64_t seconds = (SteadyNanoseconds() - m_timeStampStart) / 1'000'000'000;
		return static_cast<uint32_t>(seconds % 4294967295);
	}

	// The 12 bytes are two NOPs and the 10 byte time stamp option. A segment size of 1460 leaves
	// 1448, and a very small one such as 5 still gives 1 instead of a negative length.
	int TCP_Session::SegmentPayloadLimit() const
	{
		// Time stamps take 12 bytes of the TCP header.
		return std::max(1, m_maxSegmentSize - (m_sendTimeStamps ? 12 : 0));
	}

	// Builds a segment as if from the remote host, so its source is the remote port. It sets no
	// flags and does not move the sequence number: callers add the flags, and after data or a FIN
	// they must call AdvanceMySequence. Null data makes an empty segment.
	std::unique_ptr<TCP_Packet> TCP_Session::MakeSegment(const uint8_t* data, int length)
	{
		auto segment = std::make_unique<TCP_Packet>(data ? new PayloadData(data, length) : new PayloadData(0));
		segment->sourcePort = m_remotePort;
		segment->destinationPort = m_consolePort;
		{
			std::lock_guard lock(m_myNumberLock);
			segment->sequenceNumber = m_mySequenceNumber;
		}
		segment->acknowledgementNumber = m_expectedSeqNumber;
		segment->windowSize = static_cast<uint16_t>(2 * m_maxSegmentSize);
		if (m_sendTimeStamps)
		{
			segment->AddOption(new TCPopNOP());
			segment->AddOption(new TCPopNOP());
			segment->AddOption(new TCPopTS(TimeStampNow(), m_lastReceivedTimeStamp));
		}
		return segment;
	}

	// Recv empties this queue before it looks at the state, so a segment queued here goes out even
	// after the socket is closed.
	void TCP_Session::QueueForConsole(std::unique_ptr<TCP_Packet> segment)
	{
		auto record = std::make_unique<SessionPayload>();
		record->sourceIP = remoteIP;
		record->payload = std::move(segment);
		m_recvBuff.Push(std::move(record));
	}

	// Call after building the segment that uses the current number. The history keeps its length:
	// the oldest entry goes and the number just used is added, so that late acknowledgements can
	// still be recognised. A SYN and a FIN each count as 1.
	void TCP_Session::AdvanceMySequence(uint32_t count)
	{
		std::lock_guard lock(m_myNumberLock);
		m_oldMyNumbers.erase(m_oldMyNumbers.begin());
		m_oldMyNumbers.push_back(m_mySequenceNumber);
		m_mySequenceNumber += count;
	}

	// Moves forward only, so an older acknowledgement arriving late does not enlarge the
	// unacknowledged amount.
	void TCP_Session::NoteAcknowledgement(uint32_t ack)
	{
		std::lock_guard lock(m_myNumberLock);
		if (SequenceDistance(ack, m_receivedAckNumber) > 0)
			m_receivedAckNumber = ack;
	}

	// What the console has been sent but has not confirmed; ReadFromHost subtracts it from the
	// console's window.
	int32_t TCP_Session::UnacknowledgedLength()
	{
		std::lock_guard lock(m_myNumberLock);
		return SequenceDistance(m_mySequenceNumber, m_receivedAckNumber);
	}

	// True when the oldest number in the history is the last one acknowledged. Sending more would
	// push it out, and a repeated acknowledgement of it would then be taken as a bad number and
	// abort the connection.
	bool TCP_Session::MustAwaitAcknowledgement()
	{
		std::lock_guard lock(m_myNumberLock);
		return m_oldMyNumbers.front() == m_receivedAckNumber;
	}

	// Fills the history completely, because AdvanceMySequence and MustAwaitAcknowledgement use its
	// first entry without checking for an empty list.
	void TCP_Session::RestartMySequence()
	{
		std::lock_guard lock(m_myNumberLock);
		m_mySequenceNumber = 1;
		m_oldMyNumbers.assign(OldMyNumberCount, 1);
	}

	// Must run before m_expectedSeqNumber moves, as it stores the old value. CheckSequenceNumbers
	// later knows a repeated segment by it.
	void TCP_Session::RecordExpectedNumber()
	{
		m_receivedSeqNumbers.erase(m_receivedSeqNumbers.begin());
		m_receivedSeqNumbers.push_back(m_expectedSeqNumber);
	}

	// Checks the acknowledgement first, then the sequence number. Bad means the caller should
	// abort, Ahead that the data must wait for a resend, OldData that the segment starts at
	// another number but is tolerated. With strict set, any wrong sequence number that is not
	// Ahead is Bad.
	TCP_Session::NumberCheck TCP_Session::CheckSequenceNumbers(TCP_Packet* packet, bool strict)
	{
		std::vector<uint32_t> old_numbers;
		uint32_t my_number;
		{
			std::lock_guard lock(m_myNumberLock);
			// Copied so that the lock is free again before NoteAcknowledgement takes it below.
			old_numbers = m_oldMyNumbers;
			my_number = m_mySequenceNumber;
		}

		// Equality means that everything sent so far has arrived, including a FIN. The closing
		// states wait for this flag, and ReadFromHost clears it whenever it sends more.
		if (packet->acknowledgementNumber == my_number)
			m_myNumberAcked = true;
		else if (std::find(old_numbers.begin(), old_numbers.end(), packet->acknowledgementNumber) == old_numbers.end())
		{
			Console::Error("DEV9: TCP: [PS2] Sent unexpected acknowledgement number, did not match old numbers, got %u expected %u",
				packet->acknowledgementNumber, my_number);
			return NumberCheck::Bad;
		}
		// Done before the sequence check, so a segment with old data still opens room in the
		// window.
		NoteAcknowledgement(packet->acknowledgementNumber);

		const uint32_t expected = m_expectedSeqNumber;
		if (packet->sequenceNumber == expected)
			return NumberCheck::OK;
		if ((packet->GetPayload()->GetLength() > 0 || packet->GetFIN()) && BeyondRefusedData(packet))
		{
			Console::VerboseWriteLn("DEV9: TCP: [PS2] Sent data beyond what the host took, got %u expected %u", packet->sequenceNumber, expected);
			return NumberCheck::Ahead;
		}
		if (strict)
		{
			Console::Error("DEV9: TCP: [PS2] Sent unexpected sequence number, got %u expected %u", packet->sequenceNumber, expected);
			return NumberCheck::Bad;
		}
		// An empty segment carries nothing that could be lost, so an odd number is tolerated. A
		// keep-alive probe, for instance, uses one below the expected number.
		if (packet->GetPayload()->GetLength() == 0)
		{
			Console::Error("DEV9: TCP: [PS2] Sent unexpected sequence number in a empty packet, got %u expected %u", packet->sequenceNumber, expected);
			return NumberCheck::OldData;
		}
		// The segment starts where an earlier one did, so it is a resend. It may still reach past
		// the expected number; WriteConsoleData skips the part already taken.
		if (std::find(m_receivedSeqNumbers.begin(), m_receivedSeqNumbers.end(), packet->sequenceNumber) != m_receivedSeqNumbers.end())
		{
			Console::Error("DEV9: TCP: [PS2] Sent outdated sequence number in an data packet, got %u expected %u", packet->sequenceNumber, expected);
			return NumberCheck::OldData;
		}
		Console::Error("DEV9: TCP: [PS2] Sent unexpected sequence number in a data packet, got %u expected %u", packet->sequenceNumber, expected);
		return NumberCheck::Bad;
	}

	// After the host socket refused data, segments the console had already sent behind it arrive
	// ahead of the expected number. They are legitimate if they fit in the advertised window. With
	// segment size 1460 and expected number 1000, one at 2460 with 1460 bytes ends at 3920,
	// exactly the limit; one byte more is refused.
	bool TCP_Session::BeyondRefusedData(TCP_Packet* packet)
	{
		if (!m_hostRefusedData)
			return false;
		// The console sends no further than the window it was given past the number acknowledged,
		// which is at most the expected number.
		const uint32_t expected = m_expectedSeqNumber;
		const uint32_t end = packet->sequenceNumber + static_cast<uint32_t>(packet->GetPayload()->GetLength());
		return SequenceDistance(packet->sequenceNumber, expected) > 0 && SequenceDistance(end, expected) <= 2 * m_maxSegmentSize;
	}

	// Returns true when the segment has been dealt with and the close must not go on, either after
	// an abort or because it came too early. False lets the caller proceed.
	bool TCP_Session::CheckClosingSegment(TCP_Packet* packet, bool lenient)
	{
		const NumberCheck check = CheckSequenceNumbers(packet, !lenient);
		if (check == NumberCheck::Bad)
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		if (check == NumberCheck::Ahead)
			return true; // not taken yet: the console sends it again
		const int length = packet->GetPayload()->GetLength();
		// Data is tolerated here only if all of it was taken before. With 1100 expected, a segment
		// at 1000 with 100 bytes passes, while 101 bytes would bring a new one and abort.
		if (length > 0 && SequenceDistance(m_expectedSeqNumber, packet->sequenceNumber) < length)
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Invalid packet, packet has data");
			return true;
		}
		return false;
	}

	// Queues a reset for the console and drops the host socket. ClosedFlushing, not Closed, keeps
	// the session alive until Recv has emptied the queue; Recv then raises the close. Callers that
	// log errno save it first, since closing may change it.
	void TCP_Session::AbortWithReset()
	{
		std::unique_ptr<TCP_Packet> reset = MakeSegment();
		reset->SetRST(true);
		QueueForConsole(std::move(reset));
		CloseSocket();
		m_state = TcpState::ClosedFlushing;
	}

	// The shift is done in 64 bits and then limited to the int range. A window of 1000 with scale
	// 2 allows 4000 unacknowledged bytes.
	void TCP_Session::TakeWindow(TCP_Packet* packet)
	{
		// A shift beyond 14 is not a valid scale (and would overflow the window).
		m_windowSize = static_cast<int>(std::min<int64_t>(int64_t{packet->windowSize} << std::min(m_windowScale, 14),
			std::numeric_limits<int>::max()));
	}

	// Remembers the console's latest time stamp, which MakeSegment echoes. Codes 0 and 1, end of
	// list and NOP, are skipped, and others are logged with the caller's message, which must hold
	// one %d.
	void TCP_Session::TakeOptions(TCP_Packet* packet, const char* unknown_message)
	{
		for (BaseOption* option : packet->GetOptions())
		{
			if (option->GetCode() == 8)
				m_lastReceivedTimeStamp = static_cast<TCPopTS*>(option)->senderTimeStamp;
			else if (option->GetCode() > 1)
				Console::Error(unknown_message, option->GetCode());
		}
	}

	bool TCP_Session::Send(IP_Payload* payload)
	{
		const std::vector<uint8_t> bytes = PayloadBytes(*payload);
		std::unique_ptr<TCP_Packet> packet = TCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!packet)
			return false;

		// A zero remote port means that no segment has set the ports yet. After that, a segment
		// for other ports does not belong here and is turned away.
		if (m_remotePort != 0 && (packet->sourcePort != m_consolePort || packet->destinationPort != m_remotePort))
		{
			Console::Error("DEV9: TCP: Packet invalid for current session (Duplicate key?)");
			return false;
		}

		// Handled before the state switch, so a reset ends the session in every state. No answer
		// is queued, as a reset gets no reply.
		if (packet->GetRST())
		{
			if (m_socket < 0)
				Console::WriteLn("DEV9: TCP: Reset closed connection");
			CloseSocket();
			m_state = TcpState::Closed;
			RaiseClosed();
			return true;
		}

		switch (m_state.load())
		{
			case TcpState::None:
				return Connect(packet.get());

			case TcpState::SendingSYN_ACK:
				// The host is still connecting, so the console may repeat its SYN. A SYN takes one
				// sequence number: sent with 999, it left 1000 as the expected number.
				if (packet->sequenceNumber + 1 == m_expectedSeqNumber)
					return true; // a repeated SYN
				Console::Error("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
					packet->sequenceNumber, m_expectedSeqNumber - 1);
				Console::Error("DEV9: TCP: Invalid repeated SYN (SendingSYN_ACK)");
				return false;

			case TcpState::SentSYN_ACK:
				if (packet->GetSYN())
				{
					if (packet->sequenceNumber + 1 == m_expectedSeqNumber)
						return true;
					Console::Error("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
						packet->sequenceNumber, m_expectedSeqNumber - 1);
					AbortWithReset();
					Console::Error("DEV9: TCP: Invalid repeated SYN (SentSYN_ACK)");
					return true;
				}
				if (CheckSequenceNumbers(packet.get(), false) == NumberCheck::Bad)
				{
					AbortWithReset();
					Console::Error("DEV9: TCP: Bad TCP numbers received");
					return true;
				}
				TakeOptions(packet.get(), "DEV9: TCP: Got unknown option %d");
				// The acknowledgement of the SYN has passed the check, so the handshake is
				// complete and Recv starts reading from the host.
				m_state = TcpState::Connected;
				return true;

			case TcpState::Connected:
				if (packet->GetFIN())
					return ConsoleClosesFirst(packet.get());
				return SendData(packet.get());

			case TcpState::ClosedByConsole:
				if (packet->GetSYN())
				{
					AbortWithReset();
					Console::Error("DEV9: TCP: Attempt to connect to an existing connection");
					return true;
				}
				TakeOptions(packet.get(), "DEV9: TCP: Got Unknown Option %d");
				// The host's data still flows to the console: its window keeps limiting it.
				TakeWindow(packet.get());
				// Called for its effects: it records the acknowledgement, which lets ReadFromHost
				// send more, and it aborts on bad numbers. The result makes no difference here.
				CheckClosingSegment(packet.get(), true);
				return true;

			case TcpState::ClosedByConsoleThenRemote:
				// Both sides have sent a FIN. The connection is over once the console acknowledges
				// the last number, which is that of the host's FIN.
				if (!CheckClosingSegment(packet.get(), true) && m_myNumberAcked)
				{
					CloseSocket();
					m_state = TcpState::Closed;
					RaiseClosed();
				}
				return true;

			case TcpState::ClosedByRemote:
				if (packet->GetFIN())
					return ConsoleClosesSecond(packet.get());
				// Only the host's direction is closed; the console may go on sending data until
				// its own FIN.
				return SendData(packet.get());

			case TcpState::ClosedByRemoteThenConsole:
				if (!CheckClosingSegment(packet.get(), true) && m_myNumberAcked)
				{
					CloseSocket();
					// The acknowledgement of the console's FIN may still be queued, so Recv gets
					// to deliver it before the session closes.
					m_state = TcpState::ClosedFlushing;
				}
				return true;

			case TcpState::ClosedFlushing:
				AbortWithReset();
				Console::Error("DEV9: TCP: Invalid TCP state");
				return true;

			case TcpState::Closed:
				Console::Error("DEV9: TCP: Attempt to send to a closed TCP connection");
				return false;
		}
		return false;
	}

	// Handles the first segment. It starts the host connection without waiting; the SYN-ACK is not
	// sent until Recv sees that the connect has succeeded, so the console does not believe in a
	// connection the remote host refuses.
	bool TCP_Session::Connect(TCP_Packet* packet)
	{
		// Stored before the SYN test because the reset from AbortWithReset takes its ports from
		// here.
		m_consolePort = packet->sourcePort;
		m_remotePort = packet->destinationPort;
		if (!packet->GetSYN())
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Attempt to send data to a non connected connection");
			return true;
		}

		// The SYN itself counts as one, so the first data byte has the next number.
		m_expectedSeqNumber = packet->sequenceNumber + 1;
		// Fills the whole list, as RecordExpectedNumber removes the first entry without checking.
		m_receivedSeqNumbers.assign(ReceivedSequenceCount, packet->sequenceNumber);
		RestartMySequence();

		for (BaseOption* option : packet->GetOptions())
		{
			switch (option->GetCode())
			{
				case 0:
				case 1:
					break;
				case 2:
					// Segments to the console must fit a frame, whatever the console offers; this
					// also keeps the window of twice the size within 16 bits.
					m_maxSegmentSize = std::clamp<uint16_t>(static_cast<TCPopMSS*>(option)->maxSegmentSize, 1, MaxSegmentSize);
					break;
				case 3:
					m_windowScale = static_cast<TCPopWS*>(option)->windowScale;
					if (m_windowScale != 0)
						Console::Error("DEV9: TCP: Non-zero window scale option");
					break;
				case 8:
					m_lastReceivedTimeStamp = static_cast<TCPopTS*>(option)->senderTimeStamp;
					// Time stamps are used only if the console offers them in its SYN; from then
					// on each segment made here carries one.
					m_sendTimeStamps = true;
					m_timeStampStart = SteadyNanoseconds();
					break;
				default:
					Console::Error("DEV9: TCP: Got unknown option %d", option->GetCode());
					break;
			}
		}
		// Must follow the options, since it applies the window scale read there.
		TakeWindow(packet);

		CloseSocket();
		m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
		if (m_socket < 0)
		{
			Console::Error("DEV9: TCP: Failed to open socket. Error: %d", errno);
			m_socket = -1;
			RaiseClosed();
			return false;
		}

		if (!m_adapterIP.IsZero())
		{
			sockaddr_in local = {};
			local.sin_family = AF_INET;
			std::memcpy(&local.sin_addr, m_adapterIP.bytes.data(), 4);
			if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
				Console::Error("DEV9: UDP: Failed to bind socket. Error: %d", errno);
		}
		// Set before connect, which would otherwise block until the remote host answers.
		// TCP_NODELAY makes the host pass small console segments on at once.
		int one = 1;
		if (ioctl(m_socket, FIONBIO, &one) != 0)
			Console::Error("DEV9: TCP: Failed to set non-blocking. Error: %d", errno);
		if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
			Console::Error("DEV9: TCP: Failed to set TCP_NODELAY. Error: %d", errno);

		sockaddr_in remote = {};
		remote.sin_family = AF_INET;
		remote.sin_port = htons(m_remotePort);
		std::memcpy(&remote.sin_addr, remoteIP.bytes.data(), 4);
		// EINPROGRESS is the normal result on a non-blocking socket. A connect that succeeds at
		// once takes the same path, and the poll in Recv then finds the socket writable.
		if (connect(m_socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS)
		{
			Console::Error("DEV9: TCP: Failed to connect socket. Error: %d", errno);
			CloseSocket();
			RaiseClosed();
			return false;
		}
		m_state = TcpState::SendingSYN_ACK;
		return true;
	}

	// Passes the console's data to the host and queues an acknowledgement for what was taken.
	// Segments it refuses with a reset also return true, because the console is answered through
	// the queue.
	bool TCP_Session::SendData(TCP_Packet* packet)
	{
		if (packet->GetSYN())
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Attempt to connect to an existing connection");
			return true;
		}
		if (packet->GetURG())
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Urgent data not supported");
			return true;
		}
		TakeOptions(packet, "DEV9: TCP: Got unknown option %d");
		TakeWindow(packet);

		const NumberCheck check = CheckSequenceNumbers(packet, false);
		if (check == NumberCheck::Bad)
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Bad TCP numbers received");
			return true;
		}

		const int length = packet->GetPayload()->GetLength();
		// An empty segment has done its work in the check, which recorded its acknowledgement.
		// Data that is Ahead is dropped without an answer, and the console sends it again.
		if (length == 0 || check == NumberCheck::Ahead)
			return true;

		// Worked out before WriteConsoleData, which moves the expected number. With 1500 expected,
		// a segment at 1000 with 500 bytes is a full repeat. It is acknowledged again, or the
		// console would keep resending it.
		const bool repeated = SequenceDistance(m_expectedSeqNumber, packet->sequenceNumber) >= length;
		int taken = 0;
		if (!WriteConsoleData(packet, &taken))
			return true;
		// Only what the host socket took is acknowledged (repeated data again); the console
		// sends the rest again later.
		if (taken == 0 && !repeated)
			return true;

		// Built after the write, so its acknowledgement number covers exactly the bytes taken.
		std::unique_ptr<TCP_Packet> ack = MakeSegment();
		ack->SetACK(true);
		QueueForConsole(std::move(ack));
		return true;
	}

	// Sends the new part of a segment to the host and moves m_expectedSeqNumber by the bytes
	// accepted. Returns false only after an abort; a full or partly full socket still returns
	// true, with the count in taken.
	bool TCP_Session::WriteConsoleData(TCP_Packet* packet, int* taken)
	{
		*taken = 0;
		Payload* data = packet->GetPayload();
		const int length = data->GetLength();
		// Number of leading bytes already taken. With 1200 expected, a segment at 1000 with 500
		// bytes gives 200, so sending starts at byte 200. If the host then accepts 100, taken is
		// 100 and 1300 is expected next.
		const int32_t delta = SequenceDistance(m_expectedSeqNumber, packet->sequenceNumber);
		if (delta >= length || delta < 0)
			return true; // all seen before, or beyond the expected number (the bytes before it are not taken yet)
		Console::VerboseWriteLn("DEV9: TCP: [PS2] Sending: %d bytes", length);
		std::vector<uint8_t> bytes(static_cast<size_t>(length));
		int offset = 0;
		data->WriteTo(bytes.data(), &offset);

		int sent = delta;
		while (sent < length)
		{
			// MSG_NOSIGNAL turns a write to a broken connection into an error; otherwise SIGPIPE
			// would end the process by default.
			const ssize_t n = send(m_socket, bytes.data() + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n > 0)
			{
				sent += static_cast<int>(n);
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
			{
				// The host socket is full (the remote host is not reading): the rest is neither
				// taken nor acknowledged, and the console sends it again, as it would to any
				// receiver whose buffer is full.
				Console::VerboseWriteLn("DEV9: TCP: [PS2] Host socket full, took %d of %d bytes", sent - delta, length - delta);
				// From now on CheckSequenceNumbers treats segments beyond the gap as Ahead instead
				// of Bad, which would reset the connection.
				m_hostRefusedData = true;
				break;
			}
			const int error = errno;
			AbortWithReset();
			Console::Error("DEV9: TCP: Send error: %d", error);
			return false;
		}
		*taken = sent - delta;
		if (*taken > 0)
		{
			RecordExpectedNumber();
			m_expectedSeqNumber += static_cast<uint32_t>(*taken);
		}
		return true;
	}

	// Returns true when the FIN may be taken now, with no data left before it. False means that
	// the caller must stop, because the session was aborted or the FIN has to come again.
	bool TCP_Session::CloseWithData(TCP_Packet* packet)
	{
		// A FIN may ride on the console's last data: the data goes to the host first, then the FIN
		// is taken at the number after it, once all of the data is taken.
		if (packet->GetPayload()->GetLength() == 0)
			return true;
		const NumberCheck check = CheckSequenceNumbers(packet, false);
		if (check == NumberCheck::Bad)
		{
			AbortWithReset();
			Console::Error("DEV9: TCP: Bad TCP numbers received");
			return false;
		}
		if (check == NumberCheck::Ahead)
			return false;
		// The FIN's own number follows the last data byte: 200 bytes at 1000 put it at 1200. It is
		// due only when that is the expected number.
		const uint32_t fin_number = packet->sequenceNumber + static_cast<uint32_t>(packet->GetPayload()->GetLength());
		int taken = 0;
		if (!WriteConsoleData(packet, &taken))
			return false;
		if (fin_number != m_expectedSeqNumber)
		{
			if (m_hostRefusedData && SequenceDistance(fin_number, m_expectedSeqNumber) > 0)
			{
				// The host socket did not take all of the data: the FIN waits with the rest, and
				// only what was taken is acknowledged.
				if (taken > 0)
				{
					std::unique_ptr<TCP_Packet> ack = MakeSegment();
					ack->SetACK(true);
					QueueForConsole(std::move(ack));
				}
				return false;
			}
			AbortWithReset();
			Console::Error("DEV9: TCP: Bad TCP numbers received");
			return false;
		}
		return true;
	}

	// The console closes while the host side is still open. Its FIN is passed on by shutting down
	// just the sending direction, so Recv goes on reading what the remote host still sends.
	bool TCP_Session::ConsoleClosesFirst(TCP_Packet* packet)
	{
		const bool with_data = packet->GetPayload()->GetLength() > 0;
		// The two helpers answer in opposite senses: CloseWithData returns true to go on,
		// CheckClosingSegment returns true to stop.
		if (with_data ? !CloseWithData(packet) : CheckClosingSegment(packet, false))
			return true;
		// The FIN takes one sequence number, and the acknowledgement below must include it. The
		// old number is recorded first, so a repeated FIN is recognised.
		RecordExpectedNumber();
		m_expectedSeqNumber += 1;
		m_state = TcpState::ClosedByConsole;
		if (shutdown(m_socket, SHUT_WR) != 0)
			Console::Error("DEV9: TCP: Shutdown SD_SEND error: %d", errno);
		std::unique_ptr<TCP_Packet> ack = MakeSegment();
		ack->SetACK(true);
		QueueForConsole(std::move(ack));
		return true;
	}

	// The console closes after the host did. If it has already acknowledged the host's FIN,
	// nothing remains but to flush the queue; otherwise the session waits for that
	// acknowledgement.
	bool TCP_Session::ConsoleClosesSecond(TCP_Packet* packet)
	{
		const bool with_data = packet->GetPayload()->GetLength() > 0;
		if (with_data ? !CloseWithData(packet) : CheckClosingSegment(packet, false))
			return true;
		RecordExpectedNumber();
		m_expectedSeqNumber += 1;
		if (shutdown(m_socket, SHUT_WR) != 0)
			Console::Error("DEV9: TCP: Shutdown SD_SEND error: %d", errno);
		std::unique_ptr<TCP_Packet> ack = MakeSegment();
		ack->SetACK(true);
		QueueForConsole(std::move(ack));
		if (m_myNumberAcked)
		{
			CloseSocket();
			m_state = TcpState::ClosedFlushing;
		}
		else
			m_state = TcpState::ClosedByRemoteThenConsole;
		return true;
	}

	// Returns at most one segment per call and does not block. Queued acknowledgements and resets
	// come first, whatever the state.
	std::optional<SessionPayload> TCP_Session::Recv()
	{
		if (std::unique_ptr<SessionPayload> queued = m_recvBuff.Pop())
			return std::move(*queued);

		switch (m_state.load())
		{
			case TcpState::SendingSYN_ACK:
			{
				pollfd pfd = {m_socket, POLLOUT, 0};
				if (poll(&pfd, 1, 0) <= 0 || pfd.revents == 0)
					return std::nullopt;
				// A failed connect shows as writable too: its error decides.
				int error = 0;
				socklen_t length = sizeof(error);
				if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
					Console::Error("DEV9: TCP: Unkown TCP connection error (getsockopt error: %d)", errno);
				else if (error != 0)
					Console::Error("DEV9: TCP: Connect error: %d", error);
				else if (pfd.revents & POLLOUT)
					return ConnectSucceeded();
				else
					return std::nullopt;
				// The connect failed, and nothing is queued for the console, so the session goes
				// straight to Closed.
				CloseSocket();
				m_state = TcpState::Closed;
				RaiseClosed();
				return std::nullopt;
			}
			case TcpState::Connected:
			case TcpState::ClosedByConsole:
				return ReadFromHost();
			case TcpState::ClosedFlushing:
				// Reached only with an empty queue, so the final reset or acknowledgement has been
				// handed over and the session can close.
				m_state = TcpState::Closed;
				RaiseClosed();
				return std::nullopt;
			default:
				return std::nullopt;
		}
	}

	// Builds the SYN-ACK that was held back until the host connected. It is made apart from
	// MakeSegment because the segment size and window scale options belong on a SYN alone.
	std::optional<SessionPayload> TCP_Session::ConnectSucceeded()
	{
		m_state = TcpState::SentSYN_ACK;
		auto segment = std::make_unique<TCP_Packet>(new PayloadData(0));
		segment->sourcePort = m_remotePort;
		segment->destinationPort = m_consolePort;
		{
			std::lock_guard lock(m_myNumberLock);
			segment->sequenceNumber = m_mySequenceNumber;
		}
		// The SYN uses number 1, so the console must acknowledge 2, and the first data byte gets
		// that number.
		AdvanceMySequence(1);
		segment->acknowledgementNumber = m_expectedSeqNumber;
		segment->SetSYN(true);
		segment->SetACK(true);
		segment->windowSize = static_cast<uint16_t>(2 * m_maxSegmentSize);
		segment->AddOption(new TCPopMSS(m_maxSegmentSize));
		segment->AddOption(new TCPopNOP());
		// Scale 0 tells the console to take the windows sent to it as they are.
		segment->AddOption(new TCPopWS(0));
		if (m_sendTimeStamps)
		{
			segment->AddOption(new TCPopNOP());
			segment->AddOption(new TCPopNOP());
			segment->AddOption(new TCPopTS(TimeStampNow(), m_lastReceivedTimeStamp));
		}
		return SessionPayload{remoteIP, std::move(segment)};
	}

	// Reads no more than the console can accept now, so the rest stays in the host socket and the
	// remote host is slowed down by its own TCP.
	std::optional<SessionPayload> TCP_Session::ReadFromHost()
	{
		if (MustAwaitAcknowledgement())
			return std::nullopt;
		// With a window of 4096 and 3000 bytes unacknowledged, 1096 may still go. If the console
		// shrinks its window this can be negative, and then nothing is read.
		const int room = m_windowSize - UnacknowledgedLength();
		const int length = std::min(room, SegmentPayloadLimit());
		if (length < 1)
			return std::nullopt;
		int pending = 0;
		// The pending amount serves the log message below; the read is limited by length in any
		// case.
		if (ioctl(m_socket, FIONREAD, &pending) != 0)
			return std::nullopt;
		if (pending > length)
			Console::WriteLn("DEV9: TCP: Got a lot of data: %lu using: %d", static_cast<unsigned long>(pending), length);

		std::vector<uint8_t> buffer(static_cast<size_t>(length));
		const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
		if (n > 0)
		{
			Console::VerboseWriteLn("DEV9: TCP: [SRV] Sending %d bytes", static_cast<int>(n));
			// Made before the number advances, so that the segment carries the number of its first
			// byte.
			std::unique_ptr<TCP_Packet> segment = MakeSegment(buffer.data(), static_cast<int>(n));
			segment->SetACK(true);
			segment->SetPSH(true);
			AdvanceMySequence(static_cast<uint32_t>(n));
			m_myNumberAcked = false;
			return SessionPayload{remoteIP, std::move(segment)};
		}
		// The remote host has finished sending. The console learns this through a FIN, which takes
		// one sequence number like the SYN did.
		if (n == 0)
		{
			if (shutdown(m_socket, SHUT_RD) != 0)
				Console::Error("DEV9: TCP: Shutdown SD_RECEIVE error: %d", errno);
			std::unique_ptr<TCP_Packet> segment = MakeSegment();
			segment->SetACK(true);
			segment->SetFIN(true);
			AdvanceMySequence(1);
			m_myNumberAcked = false;
			// Which state follows depends on whether the console has already sent its own FIN.
			m_state = m_state == TcpState::Connected ? TcpState::ClosedByRemote : TcpState::ClosedByConsoleThenRemote;
			return SessionPayload{remoteIP, std::move(segment)};
		}
		const int error = errno;
		// These errors mean that there is nothing to read at the moment, so the connection stays
		// as it is; others abort it.
		if (error == EINVAL || error == EAGAIN || error == EWOULDBLOCK || error == ESHUTDOWN || error == EINTR)
			return std::nullopt;
		AbortWithReset();
		Console::Error("DEV9: TCP: Recv error: %d", error);
		return std::nullopt;
	}

	// Only announces the close; no reset is queued, and the socket is closed by the destructor.
	void TCP_Session::Reset()
	{
		RaiseClosed();
	}
} // namespace Sessions
