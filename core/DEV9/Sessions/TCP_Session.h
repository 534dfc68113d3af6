// One TCP connection of the console. Towards the console it plays the remote host (its own SYN-ACK,
// sequence numbers and acknowledgements, the host's data cut into segments); towards the host it is
// a non-blocking stream socket. Nothing is retransmitted: the host socket is reliable and the
// console retransmits by itself, so repeated data and numbers already seen are recognised instead.
#pragma once

#include "core/DEV9/InternalServers/PacketQueue.h"
#include "core/DEV9/PacketReader/Transport.h"
#include "core/DEV9/Sessions/BaseSession.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Sessions
{
	enum class TcpState
	{
		None,
		SendingSYN_ACK, // the console's SYN arrived; the host connect is under way
		SentSYN_ACK, // connected on the host; SYN-ACK sent to the console
		Connected,
		ClosedByConsole, // the console sent FIN; the socket's sending side is shut
		ClosedByConsoleThenRemote, // then the remote closed; our FIN awaits its acknowledgement
		ClosedByRemote, // the remote closed; FIN sent to the console
		ClosedByRemoteThenConsole, // then the console sent FIN; our FIN awaits its acknowledgement
		ClosedFlushing, // finished; queued segments still go to the console
		Closed, // finished; the closed event was raised
	};

	class TCP_Session : public BaseSession
	{
	public:
		// The largest segment payload a frame to the console can carry (1,514 bytes less the
		// Ethernet, IP and TCP headers).
		static constexpr uint16_t MaxSegmentSize = 1460;
		static constexpr int ReceivedSequenceCount = 5;
		static constexpr int OldMyNumberCount = 64;

		TCP_Session(const ConnectionKey& key, IPv4Address adapter_ip);
		~TCP_Session() override;

		std::optional<SessionPayload> Recv() override;
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		// Ends the connection without a segment to the console.
		void Reset() override;

		TcpState GetState() const { return m_state; }

		// a - b for 32-bit sequence numbers, across a wrap.
		static int32_t SequenceDistance(uint32_t a, uint32_t b);

	private:
		enum class NumberCheck
		{
			OK,
			OldData,
			// Beyond the expected number, in what the console may send after the host socket
			// refused some of its data: not taken, the console sends it again.
			Ahead,
			Bad,
		};

		std::unique_ptr<PacketReader::IP::TCP::TCP_Packet> MakeSegment(const uint8_t* data = nullptr, int length = 0);
		void QueueForConsole(std::unique_ptr<PacketReader::IP::TCP::TCP_Packet> segment);
		void AdvanceMySequence(uint32_t count);
		void NoteAcknowledgement(uint32_t ack);
		int32_t UnacknowledgedLength();
		bool MustAwaitAcknowledgement();
		void RestartMySequence();
		NumberCheck CheckSequenceNumbers(PacketReader::IP::TCP::TCP_Packet* packet, bool strict);
		bool CheckClosingSegment(PacketReader::IP::TCP::TCP_Packet* packet, bool lenient);
		void AbortWithReset();
		void CloseSocket();
		void RecordExpectedNumber();
		void TakeOptions(PacketReader::IP::TCP::TCP_Packet* packet, const char* unknown_message);
		// The console's receive window from its segment, scaled as agreed.
		void TakeWindow(PacketReader::IP::TCP::TCP_Packet* packet);
		uint32_t TimeStampNow() const;
		int SegmentPayloadLimit() const;

		bool Connect(PacketReader::IP::TCP::TCP_Packet* packet);
		bool SendData(PacketReader::IP::TCP::TCP_Packet* packet);
		bool BeyondRefusedData(PacketReader::IP::TCP::TCP_Packet* packet);
		// Writes as much of the console's new data as the host socket takes now and advances the
		// expected number by it (`taken` bytes); false when that ended the connection.
		bool WriteConsoleData(PacketReader::IP::TCP::TCP_Packet* packet, int* taken);
		// The data of a FIN segment; true when the FIN itself is to be taken now, false when the
		// segment ended the connection or its data was not all taken (the console sends it again).
		bool CloseWithData(PacketReader::IP::TCP::TCP_Packet* packet);
		bool ConsoleClosesFirst(PacketReader::IP::TCP::TCP_Packet* packet);
		bool ConsoleClosesSecond(PacketReader::IP::TCP::TCP_Packet* packet);
		std::optional<SessionPayload> ConnectSucceeded();
		std::optional<SessionPayload> ReadFromHost();

		PacketQueue<SessionPayload> m_recvBuff;
		int m_socket = -1;
		std::atomic<TcpState> m_state{TcpState::None};
		uint16_t m_consolePort = 0;
		uint16_t m_remotePort = 0;
		uint16_t m_maxSegmentSize = MaxSegmentSize;
		int m_windowScale = 0;
		std::atomic<int> m_windowSize{MaxSegmentSize};
		std::atomic<uint32_t> m_lastReceivedTimeStamp{0};
		int64_t m_timeStampStart = 0;
		bool m_sendTimeStamps = false;
		std::atomic<uint32_t> m_expectedSeqNumber{0};
		std::vector<uint32_t> m_receivedSeqNumbers = std::vector<uint32_t>(ReceivedSequenceCount, 0);
		// The host socket once refused console data: from then on the console may have segments
		// in flight beyond the expected number.
		bool m_hostRefusedData = false;

		std::mutex m_myNumberLock;
		uint32_t m_mySequenceNumber = 1;
		std::vector<uint32_t> m_oldMyNumbers = std::vector<uint32_t>(OldMyNumberCount, 1);
		uint32_t m_receivedAckNumber = 1;
		std::atomic<bool> m_myNumberAcked{true};
	};
} // namespace Sessions
