// UDP sessions and fixed ports against peers on the loopback of a namespace of the test's own; a
// clock of the test's decides idleness.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/Sessions/SessionTestSupport.h"

#include "core/DEV9/Sessions/UDP_Common.h"
#include "core/DEV9/Sessions/UDP_FixedPort.h"

using namespace SessionTest;
using Sessions::ConnectionKey;
using Sessions::UDP_FixedPort;
using Sessions::UDP_Session;

namespace
{
	// Clock values here are nanoseconds, so `100 * kSecond` is 100 seconds of session time.
	constexpr int64_t kSecond = 1'000'000'000;

	// Fixture for sessions that talk to real UDP sockets. Peers made by UdpPeer stay in m_fds
	// until TearDown, while sessions are locals of each test body, so they are destroyed before
	// the peers close and before m_now, which their clock reads, goes away.
	class UdpSessionNet : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_skip = EnterTestNamespace(); }

		void SetUp() override
		{
			// Skipping in SetUp keeps the test body from running. TearDown still runs, with m_fds
			// empty.
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
		}

		void TearDown() override
		{
			for (int fd : m_fds)
				close(fd);
		}

		int UdpPeer(IPv4Address ip = kLoopback)
		{
			const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			// Port 0 lets the kernel pick a free port; tests read it back with LocalPort.
			const sockaddr_in a = Address(ip, 0);
			EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
			// A datagram that never arrives fails the test after five seconds instead of blocking
			// it for good.
			timeval timeout = {5, 0};
			setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
			m_fds.push_back(fd);
			return fd;
		}

		static void SendTo(int fd, uint16_t port, const std::vector<uint8_t>& data)
		{
			const sockaddr_in a = Address(kLoopback, port);
			EXPECT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), static_cast<ssize_t>(data.size()));
		}

		static std::vector<uint8_t> ReceiveOn(int fd)
		{
			std::vector<uint8_t> data(2048);
			const ssize_t n = recv(fd, data.data(), data.size(), 0);
			// A timeout or error gives an empty vector, the same as a datagram without data, so
			// callers compare against a pattern that is not empty.
			data.resize(n > 0 ? static_cast<size_t>(n) : 0);
			return data;
		}

		// What the console sends: a datagram from `from` to `to`.
		static std::unique_ptr<UDP_Packet> Datagram(uint16_t from, uint16_t to, const std::vector<uint8_t>& data)
		{
			auto udp = std::make_unique<UDP_Packet>(new PayloadData(data.data(), static_cast<int>(data.size())));
			udp->sourcePort = from;
			udp->destinationPort = to;
			return udp;
		}

		int64_t Now() const { return m_now; }
		Sessions::SessionClock Clock()
		{
			// The lambda reads m_now at each call, so adding to m_now moves time for sessions that
			// already exist.
			return [this] { return m_now; };
		}

		static std::string s_skip;
		std::vector<int> m_fds;
		int64_t m_now = 1000 * kSecond;
	};

	std::string UdpSessionNet::s_skip;
} // namespace

TEST_F(UdpSessionNet, FixedPortIsSharedAndDeliversOnlyWhatItsClientsAccept)
{
	TestLogCapture log;
	const uint16_t console_port = 45000;
	UDP_FixedPort fixed(ConnectionKey{{}, 17, console_port, 0}, IPv4Address{}, console_port, Clock());
	fixed.Init();
	ASSERT_TRUE(fixed.IsOpen());

	const int peer_a = UdpPeer();
	const int peer_b = UdpPeer();
	// The clients are declared after the fixed port, so they are destroyed before it.
	std::unique_ptr<UDP_Session> client_a(fixed.NewClientSession(ConnectionKey{kLoopback, 17, console_port, LocalPort(peer_a)}, false, false));
	std::unique_ptr<UDP_Session> client_b(fixed.NewClientSession(ConnectionKey{kLoopback, 17, console_port, LocalPort(peer_b)}, false, false));
	client_a->remoteIP = client_b->remoteIP = kLoopback;

	// Both conversations leave from the console's own port number.
	for (auto [client, peer] : {std::pair{client_a.get(), peer_a}, std::pair{client_b.get(), peer_b}})
	{
		std::unique_ptr<UDP_Packet> out = Datagram(console_port, LocalPort(peer), Pattern(20, static_cast<uint8_t>(peer)));
		EXPECT_TRUE(client->Send(out.get()));
		sockaddr_in from = {};
		socklen_t length = sizeof(from);
		std::vector<uint8_t> data(64);
		// recvfrom is used here rather than ReceiveOn because the check needs the sender's port as
		// well as the data.
		const ssize_t n = recvfrom(peer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
		ASSERT_EQ(n, 20);
		EXPECT_EQ(ntohs(from.sin_port), console_port);
	}

	SendTo(peer_b, console_port, Pattern(30, 1));
	// The port is polled, not a client: the shared socket is read there, and the source port of
	// the reply tells which peer it came from.
	std::optional<Sessions::SessionPayload> reply = PollSession(fixed);
	ASSERT_TRUE(reply);
	auto* udp = dynamic_cast<UDP_Packet*>(reply->payload.get());
	ASSERT_TRUE(udp);
	EXPECT_EQ(udp->sourcePort, LocalPort(peer_b));
	EXPECT_EQ(udp->destinationPort, console_port);
	EXPECT_EQ(Bytes(udp->GetPayload()), Pattern(30, 1));

	// A host no client talks to is not let in, until a broadcast client listens.
	const int stranger = UdpPeer(IPv4Address::FromBytes(127, 0, 0, 2));
	SendTo(stranger, console_port, Pattern(5, 1));
	EXPECT_FALSE(PollSession(fixed, 200));
	EXPECT_TRUE(log.Contains("DEV9: UDP: Unexpected packet, dropping"));
	// The key names port 5000 while the stranger sends from a port the kernel picked, so the
	// broadcast client accepts by neither the address nor the port in its key.
	std::unique_ptr<UDP_Session> broadcast(fixed.NewClientSession(ConnectionKey{IPv4Address::FromBytes(255, 255, 255, 255), 17, console_port, 5000}, true, false));
	SendTo(stranger, console_port, Pattern(6, 1));
	reply = PollSession(fixed);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->sourceIP, IPv4Address::FromBytes(127, 0, 0, 2));
}

TEST_F(UdpSessionNet, IdleConversationsEndAfterTwoMinutes)
{
	const uint16_t console_port = 45001;
	int fixed_closed = 0;
	UDP_FixedPort fixed(ConnectionKey{{}, 17, console_port, 0}, IPv4Address{}, console_port, Clock());
	fixed.AddClosedHandler([&](Sessions::BaseSession*) { fixed_closed++; });
	fixed.Init();
	const int peer = UdpPeer();
	std::unique_ptr<UDP_Session> client(fixed.NewClientSession(ConnectionKey{kLoopback, 17, console_port, LocalPort(peer)}, false, false));
	client->remoteIP = kLoopback;
	int client_closed = 0;
	client->AddClosedHandler([&](Sessions::BaseSession*) { client_closed++; });
	std::unique_ptr<UDP_Packet> out = Datagram(console_port, LocalPort(peer), Pattern(4, 0));
	EXPECT_TRUE(client->Send(out.get()));
	// Taking this datagram off the peer's queue matters later: the recvfrom for the second session
	// must find that session's datagram first, since it learns the address to answer from it.
	EXPECT_EQ(ReceiveOn(peer), Pattern(4, 0));

	// A datagram the client accepts counts as activity.
	m_now += 100 * kSecond;
	SendTo(peer, console_port, Pattern(4, 1));
	ASSERT_TRUE(PollSession(fixed));
	// The console last sent 200 seconds ago, but the accepted datagram is only 100 seconds old, so
	// the client stays open.
	m_now += 100 * kSecond;
	EXPECT_FALSE(client->Recv());
	EXPECT_EQ(client_closed, 0);
	// Now 121 seconds have passed since the accepted datagram, just over the limit of 120. The
	// idle check happens in the client's Recv, and closing the last client closes the port too.
	m_now += 21 * kSecond;
	TestLogCapture log;
	EXPECT_FALSE(client->Recv());
	EXPECT_EQ(client_closed, 1);
	EXPECT_EQ(fixed_closed, 1); // its last client went
	EXPECT_FALSE(fixed.IsOpen());
	EXPECT_TRUE(log.Contains("DEV9: UDP: Fixed port max idle reached"));

	// A session with its own socket counts only what the console sends: a remote that keeps
	// sending does not keep it alive.
	UDP_Session own(ConnectionKey{kLoopback, 17, 45002, LocalPort(peer)}, IPv4Address{}, Clock());
	own.remoteIP = kLoopback;
	int own_closed = 0;
	own.AddClosedHandler([&](Sessions::BaseSession*) { own_closed++; });
	out = Datagram(45002, LocalPort(peer), Pattern(4, 0));
	EXPECT_TRUE(own.Send(out.get()));
	sockaddr_in from = {};
	socklen_t length = sizeof(from);
	uint8_t buffer[16];
	ASSERT_EQ(recvfrom(peer, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length), 4);
	// The datagrams arrive 50, 100 and 150 seconds after the console's send. The third is still
	// delivered although the limit of 120 has passed; the Recv after it, with nothing waiting,
	// ends the session.
	for (int i = 0; i < 3; i++)
	{
		m_now += 50 * kSecond;
		ASSERT_EQ(sendto(peer, buffer, 4, 0, reinterpret_cast<sockaddr*>(&from), length), 4);
		EXPECT_TRUE(PollSession(own));
	}
	EXPECT_FALSE(own.Recv());
	EXPECT_EQ(own_closed, 1);
}

TEST_F(UdpSessionNet, DatagramsTooLargeForAFrameAreDropped)
{
	const int peer = UdpPeer();
	const uint16_t console_port = 45003;
	UDP_Session own(ConnectionKey{kLoopback, 17, console_port, LocalPort(peer)}, IPv4Address{});
	own.remoteIP = kLoopback;
	std::unique_ptr<UDP_Packet> out = Datagram(console_port, LocalPort(peer), Pattern(4, 0));
	ASSERT_TRUE(own.Send(out.get()));
	sockaddr_in from = {};
	socklen_t length = sizeof(from);
	uint8_t buffer[16];
	// The session's host port is not known in advance, so the peer learns it from a first datagram
	// and sends to that address below.
	ASSERT_EQ(recvfrom(peer, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length), 4);

	TestLogCapture log;
	// 1,472 bytes is the most that fits: a 1,500-byte IP packet less 20 bytes of IP header and 8
	// of UDP header. The fitting datagram goes last, so the one reply shows that both larger ones
	// were passed over and did not end the session.
	for (size_t size : {size_t{1473}, size_t{60000}, size_t{1472}})
	{
		const std::vector<uint8_t> data = Pattern(size, 2);
		ASSERT_EQ(sendto(peer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), length), static_cast<ssize_t>(size));
	}
	std::optional<Sessions::SessionPayload> reply = PollSession(own);
	ASSERT_TRUE(reply);
	EXPECT_EQ(Bytes(static_cast<UDP_Packet*>(reply->payload.get())->GetPayload()), Pattern(1472, 2));
	EXPECT_TRUE(log.Contains("DEV9: UDP: Dropped a datagram of 1473 bytes from 127.0.0.1, too large for a frame")) << log.Text();
	EXPECT_TRUE(log.Contains("DEV9: UDP: Dropped a datagram of 60000 bytes"));
}

TEST_F(UdpSessionNet, RefusedDatagramsAndPortZero)
{
	// A datagram to a port nobody listens on is refused by the host; the session goes on.
	const int peer = UdpPeer();
	// The port must be read before the close, while the socket still has it.
	const uint16_t closed_port = LocalPort(peer);
	close(peer);
	// The descriptor is already closed. Left in the list, its number could be reused by the
	// listener below and then be closed twice in TearDown.
	m_fds.clear();
	UDP_Session own(ConnectionKey{kLoopback, 17, 45004, closed_port}, IPv4Address{});
	own.remoteIP = kLoopback;
	int closed = 0;
	own.AddClosedHandler([&](Sessions::BaseSession*) { closed++; });
	// A refusal comes back after the send and can surface on a later socket call, so the rounds
	// repeat: the second and third sends run after an earlier one was refused.
	for (int i = 0; i < 3; i++)
	{
		std::unique_ptr<UDP_Packet> out = Datagram(45004, closed_port, Pattern(4, 0));
		EXPECT_TRUE(own.Send(out.get())) << i;
		EXPECT_FALSE(PollSession(own, 20));
	}
	EXPECT_EQ(closed, 0);

	// From console port 0 the datagram goes out and the session ends at once.
	const int listener = UdpPeer();
	UDP_Session once(ConnectionKey{kLoopback, 17, 0, LocalPort(listener)}, IPv4Address{});
	once.remoteIP = kLoopback;
	int once_closed = 0;
	once.AddClosedHandler([&](Sessions::BaseSession*) { once_closed++; });
	std::unique_ptr<UDP_Packet> out = Datagram(0, LocalPort(listener), Pattern(8, 4));
	EXPECT_TRUE(once.Send(out.get()));
	// The closed event has come by the time Send returns, with no Recv needed. The datagram is
	// unaffected, as it is read from the listener only afterwards.
	EXPECT_EQ(once_closed, 1);
	EXPECT_EQ(ReceiveOn(listener), Pattern(8, 4));
}
