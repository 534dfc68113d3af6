// The TCP session against peers on the loopback of a network namespace of the test's own.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/Sessions/SessionTestSupport.h"

#include "core/DEV9/Sessions/TCP_Session.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace SessionTest;
using Sessions::ConnectionKey;
using Sessions::TCP_Session;
using Sessions::TcpState;

namespace
{
	class TcpSessionNet : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_skip = EnterTestNamespace(); }

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			m_listener = Peer(SOCK_STREAM);
			m_port = LocalPort(m_listener);
		}

		void TearDown() override
		{
			m_session.reset();
			if (m_peer >= 0)
				close(m_peer);
			if (m_listener >= 0)
				close(m_listener);
		}

		void NewSession(uint16_t port)
		{
			m_session = std::make_unique<TCP_Session>(ConnectionKey{kLoopback, 6, 40000, port}, IPv4Address{});
			m_session->remoteIP = kLoopback;
			m_session->guestIP = IPv4Address::FromBytes(192, 0, 2, 100);
			m_session->AddClosedHandler([this](Sessions::BaseSession*) { m_closed++; });
		}

		bool Send(SegmentSpec spec)
		{
			spec.destinationPort = m_port;
			std::unique_ptr<TCP_Packet> tcp = Segment(spec);
			return m_session->Send(tcp.get());
		}

		// SYN, SYN-ACK, ACK; the SYN-ACK is returned.
		std::optional<Sessions::SessionPayload> Handshake(std::vector<BaseOption*> options, uint16_t window = 8192)
		{
			NewSession(m_port);
			EXPECT_TRUE(Send({.seq = 1000, .flags = SYN, .window = window, .options = std::move(options)}));
			std::optional<Sessions::SessionPayload> syn_ack = PollSession(*m_session);
			EXPECT_TRUE(AsTcp(syn_ack));
			m_peer = Accept(m_listener);
			EXPECT_GE(m_peer, 0);
			EXPECT_TRUE(Send({.seq = 1001, .ack = 2, .flags = ACK, .window = window}));
			EXPECT_EQ(m_session->GetState(), TcpState::Connected);
			return syn_ack;
		}

		// The data segments the session gives until `count` bytes came, each acknowledged.
		std::vector<uint8_t> ReadFromSession(size_t count, int* max_segment)
		{
			std::vector<uint8_t> data;
			while (data.size() < count)
			{
				std::optional<Sessions::SessionPayload> payload = PollSession(*m_session);
				TCP_Packet* tcp = AsTcp(payload);
				if (!tcp)
				{
					ADD_FAILURE() << "no segment after " << data.size() << " bytes";
					break;
				}
				const std::vector<uint8_t> bytes = Bytes(tcp->GetPayload());
				*max_segment = std::max(*max_segment, static_cast<int>(bytes.size()));
				data.insert(data.end(), bytes.begin(), bytes.end());
				Send({.seq = 1001 + m_consoleSent, .ack = tcp->sequenceNumber + static_cast<uint32_t>(bytes.size()), .flags = ACK});
			}
			return data;
		}

		// The console sends `data` in 1,000-byte segments, each from the number last acknowledged,
		// until the host socket takes nothing of one; each acknowledgement stays within its
		// segment. Returns the number after the last byte taken.
		uint32_t SendUntilTheHostTakesNothing(const std::vector<uint8_t>& data)
		{
			uint32_t taken_to = 1001;
			for (int i = 0; i < 200; i++)
			{
				const size_t offset = taken_to - 1001;
				if (offset + 1000 > data.size())
					break;
				EXPECT_TRUE(Send({.seq = taken_to, .ack = 2, .flags = ACK | PSH, .data = Slice(data, offset, 1000)}));
				std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session, 1));
				if (!ack)
					return taken_to;
				if (ack->flags != ACK || ack->acknowledgementNumber <= taken_to || ack->acknowledgementNumber > taken_to + 1000)
				{
					ADD_FAILURE() << "flags " << int{ack->flags} << " acknowledged " << ack->acknowledgementNumber << " of " << taken_to << " + 1000";
					return taken_to;
				}
				taken_to = ack->acknowledgementNumber;
			}
			ADD_FAILURE() << "the host socket took all " << taken_to - 1001 << " bytes";
			return taken_to;
		}

		static std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t offset, size_t count)
		{
			return {data.begin() + static_cast<ptrdiff_t>(offset), data.begin() + static_cast<ptrdiff_t>(offset + count)};
		}

		static std::string s_skip;
		int m_listener = -1;
		int m_peer = -1;
		uint16_t m_port = 0;
		uint32_t m_consoleSent = 0;
		int m_closed = 0;
		std::unique_ptr<TCP_Session> m_session;
	};

	std::string TcpSessionNet::s_skip;

	// Small TCP send buffers for the sockets made while it lives (the session's host socket), in
	// the test's own namespace.
	class SmallSendBuffers
	{
	public:
		SmallSendBuffers()
		{
			std::ifstream in(kPath);
			std::getline(in, m_saved);
			std::ofstream(kPath) << "4096 4096 4096";
		}
		~SmallSendBuffers() { std::ofstream(kPath) << m_saved; }

	private:
		static constexpr const char* kPath = "/proc/sys/net/ipv4/tcp_wmem";
		std::string m_saved;
	};

	// Bounds a test whose session could hang writing to a peer that does not read: past the
	// bound the peer's connection is reset, which ends any write to it.
	class PeerWatchdog
	{
	public:
		PeerWatchdog(int peer, std::chrono::seconds bound)
			: m_thread([this, peer, bound] {
				std::unique_lock lock(m_mutex);
				if (!m_wake.wait_for(lock, bound, [this] { return m_stopped; }))
				{
					m_fired = true;
					sockaddr unspec = {};
					unspec.sa_family = AF_UNSPEC;
					connect(peer, &unspec, sizeof(unspec)); // drops the connection with a reset
				}
			})
		{
			// Nothing more: the thread started above does the watching.
		}
		~PeerWatchdog() { Stop(); }

		void Stop()
		{
			{
				std::lock_guard lock(m_mutex);
				m_stopped = true;
			}
			m_wake.notify_all();
			if (m_thread.joinable())
				m_thread.join();
		}
		bool Fired() const { return m_fired; }

	private:
		std::mutex m_mutex;
		std::condition_variable m_wake;
		bool m_stopped = false;
		std::atomic<bool> m_fired{false};
		std::thread m_thread;
	};

	std::vector<uint8_t> OptionCodes(TCP_Packet* tcp)
	{
		std::vector<uint8_t> codes;
		for (BaseOption* option : tcp->GetOptions())
			codes.push_back(option->GetCode());
		return codes;
	}
} // namespace

TEST(TcpSession, SequenceDistanceCrossesTheWrap)
{
	struct Case
	{
		uint32_t a, b;
		int32_t expected;
	} cases[] = {
		{100, 40, 60},
		{40, 100, -60},
		{5, 0xFFFFFFF0u, 21},
		{0xFFFFFFF0u, 5, -21},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TCP_Session::SequenceDistance(c.a, c.b), c.expected) << c.a << " - " << c.b;
}

TEST_F(TcpSessionNet, SynAckCarriesTheOptionsAndAWindowThatFitsAFrame)
{
	struct Case
	{
		const char* what;
		std::vector<BaseOption*> options;
		uint16_t mss;
		std::vector<uint8_t> codes;
	};
	std::vector<Case> cases;
	cases.push_back({"MSS 1400 and a time stamp", {new TCPopMSS(1400), new TCPopNOP(), new TCPopNOP(), new TCPopTS(777, 0)}, 1400, {2, 1, 3, 1, 1, 8}});
	cases.push_back({"MSS beyond a frame", {new TCPopMSS(65535)}, 1460, {2, 1, 3}});
	cases.push_back({"no MSS", {}, 1460, {2, 1, 3}});
	for (Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::optional<Sessions::SessionPayload> syn_ack = Handshake(std::move(c.options));
		TCP_Packet* tcp = AsTcp(syn_ack);
		ASSERT_TRUE(tcp);
		EXPECT_EQ(tcp->flags, SYN | ACK);
		EXPECT_EQ(tcp->sequenceNumber, 1u);
		EXPECT_EQ(tcp->acknowledgementNumber, 1001u);
		EXPECT_EQ(tcp->sourcePort, m_port);
		EXPECT_EQ(tcp->destinationPort, 40000);
		EXPECT_EQ(syn_ack->sourceIP, kLoopback);
		EXPECT_EQ(tcp->windowSize, 2 * c.mss);
		EXPECT_EQ(OptionCodes(tcp), c.codes);
		EXPECT_EQ(static_cast<TCPopMSS*>(tcp->GetOptions()[0])->maxSegmentSize, c.mss);
		if (c.codes.back() == 8)
		{
			EXPECT_EQ(static_cast<TCPopTS*>(tcp->GetOptions().back())->echoTimeStamp, 777u);
		}
		close(m_peer);
		m_peer = -1;
	}
}

TEST_F(TcpSessionNet, DataMovesBothWaysInSegmentsThatFitAFrame)
{
	// The console offers the largest MSS there is and time stamps: segments carry at most
	// 1,460 - 12 bytes, so that each makes a frame of at most 1,514 bytes.
	Handshake({new TCPopMSS(65535), new TCPopTS(1, 0)}, 65535);

	const std::vector<uint8_t> to_console = Pattern(10000, 3);
	ASSERT_EQ(write(m_peer, to_console.data(), to_console.size()), static_cast<ssize_t>(to_console.size()));
	int max_segment = 0;
	EXPECT_EQ(ReadFromSession(to_console.size(), &max_segment), to_console);
	EXPECT_EQ(max_segment, 1448);

	const std::vector<uint8_t> to_host = Pattern(3000, 9);
	for (size_t offset = 0; offset < to_host.size(); offset += 1000)
	{
		std::vector<uint8_t> part(to_host.begin() + static_cast<ptrdiff_t>(offset), to_host.begin() + static_cast<ptrdiff_t>(offset + 1000));
		EXPECT_TRUE(Send({.seq = 1001 + static_cast<uint32_t>(offset), .ack = 2 + 10000, .flags = ACK | PSH, .data = part}));
		std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session));
		ASSERT_TRUE(ack);
		EXPECT_EQ(ack->acknowledgementNumber, 1001 + offset + 1000);
	}
	std::vector<uint8_t> received(to_host.size());
	size_t got = 0;
	while (got < received.size())
	{
		const ssize_t n = read(m_peer, received.data() + got, received.size() - got);
		ASSERT_GT(n, 0);
		got += static_cast<size_t>(n);
	}
	EXPECT_EQ(received, to_host);
}

TEST_F(TcpSessionNet, WindowScaleAppliesToLaterWindows)
{
	TestLogCapture log;
	Handshake({new TCPopWS(2)}, 100);
	EXPECT_TRUE(log.Contains("DEV9: TCP: Non-zero window scale option"));
	const std::vector<uint8_t> data = Pattern(1000, 1);
	ASSERT_EQ(write(m_peer, data.data(), data.size()), 1000);
	std::unique_ptr<TCP_Packet> tcp = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(tcp);
	EXPECT_EQ(tcp->GetPayload()->GetLength(), 400); // window 100 scaled by 4
}

TEST_F(TcpSessionNet, RepeatedDataIsAcknowledgedAgainAndWrittenOnce)
{
	Handshake({});
	const std::vector<uint8_t> first = Pattern(100, 1);
	const std::vector<uint8_t> second = Pattern(50, 2);
	for (int i = 0; i < 2; i++)
	{
		EXPECT_TRUE(Send({.seq = 1001, .ack = 2, .flags = ACK | PSH, .data = first}));
		std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session));
		ASSERT_TRUE(ack);
		EXPECT_EQ(ack->acknowledgementNumber, 1101u);
	}
	EXPECT_TRUE(Send({.seq = 1101, .ack = 2, .flags = ACK | PSH, .data = second}));
	ASSERT_TRUE(AsTcp(PollSession(*m_session)));
	std::vector<uint8_t> expected = first;
	expected.insert(expected.end(), second.begin(), second.end());
	close(m_listener);
	m_listener = -1;
	Send({.seq = 1151, .ack = 2, .flags = FIN | ACK});
	std::vector<uint8_t> received;
	uint8_t buffer[512];
	ssize_t n;
	while ((n = read(m_peer, buffer, sizeof(buffer))) > 0)
		received.insert(received.end(), buffer, buffer + n);
	EXPECT_EQ(n, 0); // the console's FIN ends the stream
	EXPECT_EQ(received, expected);
}

TEST_F(TcpSessionNet, BadNumbersEndTheConnectionWithAReset)
{
	struct Case
	{
		const char* what;
		SegmentSpec segment;
		const char* message;
	} cases[] = {
		{"sequence number ahead", {.seq = 1051, .ack = 2, .flags = ACK, .data = Pattern(10, 0)}, "Sent unexpected sequence number in a data packet"},
		{"acknowledgement never sent", {.seq = 1001, .ack = 5000, .flags = ACK}, "did not match old numbers"},
		{"SYN on an open connection", {.seq = 1001, .ack = 2, .flags = SYN}, "Attempt to connect to an existing connection"},
		{"urgent data", {.seq = 1001, .ack = 2, .flags = ACK | URG, .data = Pattern(1, 0)}, "Urgent data not supported"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Handshake({});
		TestLogCapture log;
		EXPECT_TRUE(Send(c.segment));
		std::unique_ptr<TCP_Packet> reset = AsTcp(PollSession(*m_session));
		ASSERT_TRUE(reset);
		EXPECT_TRUE(reset->GetRST());
		EXPECT_EQ(reset->sequenceNumber, 2u);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		EXPECT_FALSE(PollSession(*m_session, 2));
		EXPECT_EQ(m_session->GetState(), TcpState::Closed);
		close(m_peer);
		m_peer = -1;
	}
	EXPECT_EQ(m_closed, 4);
}

TEST_F(TcpSessionNet, SixtyFourUnacknowledgedSegmentsPauseReading)
{
	Handshake({new TCPopMSS(100)}, 65535);
	const std::vector<uint8_t> data = Pattern(64 * 100 + 300, 5);
	ASSERT_EQ(write(m_peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));

	uint32_t last_end = 0;
	for (int i = 0; i < 64; i++)
	{
		std::unique_ptr<TCP_Packet> tcp = AsTcp(PollSession(*m_session));
		ASSERT_TRUE(tcp) << i;
		EXPECT_EQ(tcp->GetPayload()->GetLength(), 100);
		last_end = tcp->sequenceNumber + 100;
	}
	// Bytes are waiting on the socket, but nothing more comes until the console acknowledges.
	EXPECT_FALSE(PollSession(*m_session, 20));
	EXPECT_TRUE(Send({.seq = 1001, .ack = last_end, .flags = ACK, .window = 65535}));
	std::unique_ptr<TCP_Packet> next = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(next);
	EXPECT_EQ(next->sequenceNumber, last_end);
}

TEST_F(TcpSessionNet, RemoteCloseSendsFinAckAndTheConsoleClosesOnce)
{
	Handshake({});
	close(m_peer);
	m_peer = -1;
	std::unique_ptr<TCP_Packet> fin = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(fin);
	EXPECT_EQ(fin->flags, FIN | ACK);
	EXPECT_EQ(fin->sequenceNumber, 2u); // my number before the FIN counts
	EXPECT_EQ(m_session->GetState(), TcpState::ClosedByRemote);

	EXPECT_TRUE(Send({.seq = 1001, .ack = 3, .flags = FIN | ACK}));
	std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(ack);
	EXPECT_EQ(ack->flags, ACK);
	EXPECT_EQ(ack->acknowledgementNumber, 1002u);
	EXPECT_FALSE(PollSession(*m_session, 3));
	EXPECT_EQ(m_session->GetState(), TcpState::Closed);
	EXPECT_EQ(m_closed, 1);
}

TEST_F(TcpSessionNet, RefusedConnectClosesWithoutASegment)
{
	TestLogCapture log;
	close(m_listener);
	m_listener = -1;
	NewSession(m_port);
	EXPECT_TRUE(Send({.seq = 1000, .flags = SYN}));
	EXPECT_FALSE(PollSession(*m_session, 200));
	EXPECT_EQ(m_closed, 1);
	EXPECT_TRUE(log.Contains("DEV9: TCP: Connect error: 111")) << log.Text();
}

TEST_F(TcpSessionNet, OtherPortsAndResetsAreHandled)
{
	Handshake({});
	{
		TestLogCapture log;
		std::unique_ptr<TCP_Packet> other = Segment({.sourcePort = 40001, .destinationPort = m_port, .seq = 1001, .ack = 2, .flags = ACK});
		EXPECT_FALSE(m_session->Send(other.get()));
		EXPECT_TRUE(log.Contains("DEV9: TCP: Packet invalid for current session (Duplicate key?)"));
	}
	// A reset (the adapter's PHY reset) raises the closed event once and sends the console nothing.
	m_session->Reset();
	m_session->Reset();
	EXPECT_EQ(m_closed, 1);
	EXPECT_FALSE(PollSession(*m_session, 2));
}

TEST_F(TcpSessionNet, FinOnTheLastDataSegmentDeliversTheData)
{
	// Stacks commonly close with their last data: the data reaches the host, then its end.
	Handshake({});
	const std::vector<uint8_t> data = Pattern(300, 6);
	EXPECT_TRUE(Send({.seq = 1001, .ack = 2, .flags = FIN | ACK | PSH, .data = data}));
	std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(ack);
	EXPECT_EQ(ack->flags, ACK);
	EXPECT_EQ(ack->acknowledgementNumber, 1001u + 300 + 1);
	EXPECT_EQ(m_session->GetState(), TcpState::ClosedByConsole);

	std::vector<uint8_t> received;
	uint8_t buffer[512];
	ssize_t n;
	while ((n = read(m_peer, buffer, sizeof(buffer))) > 0)
		received.insert(received.end(), buffer, buffer + n);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(received, data);
}

TEST_F(TcpSessionNet, TheConsolesWindowStillLimitsDataAfterItClosed)
{
	// The console closes its side first and then reads the host's answer: a console whose
	// buffer filled advertises a closed window, and data sent past it would be dropped there
	// for good (nothing is retransmitted).
	Handshake({});
	EXPECT_TRUE(Send({.seq = 1001, .ack = 2, .flags = FIN | ACK}));
	std::unique_ptr<TCP_Packet> fin_ack = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(fin_ack);
	EXPECT_EQ(fin_ack->acknowledgementNumber, 1002u);
	ASSERT_EQ(m_session->GetState(), TcpState::ClosedByConsole);

	EXPECT_TRUE(Send({.seq = 1002, .ack = 2, .flags = ACK, .window = 0}));
	const std::vector<uint8_t> answer = Pattern(3000, 5);
	ASSERT_EQ(write(m_peer, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
	EXPECT_FALSE(PollSession(*m_session, 50)) << "data sent into a closed window";

	// The window opens again: the data flows within it.
	EXPECT_TRUE(Send({.seq = 1002, .ack = 2, .flags = ACK, .window = 1000}));
	std::unique_ptr<TCP_Packet> data = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(data);
	EXPECT_EQ(data->sequenceNumber, 2u);
	EXPECT_EQ(Bytes(data->GetPayload()), Slice(answer, 0, 1000));
	EXPECT_FALSE(PollSession(*m_session, 20)) << "data sent past the window";
}

TEST_F(TcpSessionNet, AFullHostSocketTakesWhatFitsAndTheConsoleSendsTheRestAgain)
{
	// The remote host does not read at first: its receive buffer and the session's send buffer
	// fill, and the console's segments must still return at once.
	SmallSendBuffers buffers;
	const int small = 4096;
	ASSERT_EQ(setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
	Handshake({});
	PeerWatchdog watchdog(m_peer, std::chrono::seconds(30));

	const std::vector<uint8_t> data = Pattern(200 * 1000 - 300, 4);
	const uint32_t end = 1001 + static_cast<uint32_t>(data.size());
	uint32_t taken_to = SendUntilTheHostTakesNothing(data);
	ASSERT_FALSE(watchdog.Fired()) << "a write to the full host socket blocked";

	// Nothing of these is taken, so nothing is acknowledged, and none resets the connection: the
	// console sends them again.
	struct Case
	{
		const char* what;
		SegmentSpec segment;
	} cases[] = {
		{"the segment from the number acknowledged", {.seq = taken_to, .ack = 2, .flags = ACK | PSH, .data = Slice(data, taken_to - 1001, 1000)}},
		{"a segment in flight beyond it", {.seq = taken_to + 1000, .ack = 2, .flags = ACK | PSH, .data = Slice(data, taken_to - 1001 + 1000, 1000)}},
		{"a FIN on data not taken", {.seq = taken_to, .ack = 2, .flags = FIN | ACK | PSH, .data = Slice(data, taken_to - 1001, 500)}},
		{"a FIN beyond data not taken", {.seq = taken_to + 1000, .ack = 2, .flags = FIN | ACK}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_TRUE(Send(c.segment));
		EXPECT_FALSE(PollSession(*m_session, 2));
		EXPECT_EQ(m_session->GetState(), TcpState::Connected);
	}

	// The remote host reads now; the console sends again from the number acknowledged, its last
	// segment with FIN, until all is taken. Every byte arrives once and in order, so each
	// acknowledgement covered exactly the bytes taken.
	std::vector<uint8_t> received;
	std::thread reader([&] {
		uint8_t buffer[4096];
		ssize_t n;
		while ((n = read(m_peer, buffer, sizeof(buffer))) > 0)
			received.insert(received.end(), buffer, buffer + n);
	});
	for (int i = 0; i < 20000 && taken_to != end + 1; i++)
	{
		const size_t offset = taken_to - 1001;
		const size_t count = std::min<size_t>(1000, data.size() - offset);
		const bool last = offset + count == data.size();
		EXPECT_TRUE(Send({.seq = taken_to, .ack = 2, .flags = static_cast<uint8_t>(ACK | PSH | (last ? FIN : 0)), .data = Slice(data, offset, count)}));
		std::unique_ptr<TCP_Packet> ack = AsTcp(PollSession(*m_session, 1));
		if (!ack)
			continue;
		const bool within = ack->flags == ACK && ack->acknowledgementNumber > taken_to &&
			ack->acknowledgementNumber <= taken_to + count + (last ? 1 : 0);
		EXPECT_TRUE(within) << "flags " << int{ack->flags} << " acknowledged " << ack->acknowledgementNumber << " of " << taken_to << " + " << count;
		if (!within)
			break;
		taken_to = ack->acknowledgementNumber;
	}
	EXPECT_EQ(taken_to, end + 1);
	EXPECT_EQ(m_session->GetState(), TcpState::ClosedByConsole);
	reader.join();
	watchdog.Stop();
	EXPECT_FALSE(watchdog.Fired());
	EXPECT_EQ(received, data);
	EXPECT_EQ(m_closed, 0);
}

TEST_F(TcpSessionNet, DataBeyondTheWindowStillResetsAfterTheHostSocketFilled)
{
	SmallSendBuffers buffers;
	const int small = 4096;
	ASSERT_EQ(setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
	Handshake({});
	PeerWatchdog watchdog(m_peer, std::chrono::seconds(30));
	const std::vector<uint8_t> data = Pattern(200 * 1000, 8);
	const uint32_t taken_to = SendUntilTheHostTakesNothing(data);

	// The window given to the console is twice its segment size, 2,920 bytes.
	TestLogCapture log;
	EXPECT_TRUE(Send({.seq = taken_to + 2000, .ack = 2, .flags = ACK | PSH, .data = Pattern(921, 0)}));
	std::unique_ptr<TCP_Packet> reset = AsTcp(PollSession(*m_session));
	ASSERT_TRUE(reset);
	EXPECT_TRUE(reset->GetRST());
	EXPECT_EQ(reset->acknowledgementNumber, taken_to);
	EXPECT_TRUE(log.Contains("Sent unexpected sequence number in a data packet")) << log.Text();
	watchdog.Stop();
	EXPECT_FALSE(watchdog.Fired());
}
