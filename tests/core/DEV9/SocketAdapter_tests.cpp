// The socket adapter in a network namespace of the test's own, where one end of a veth pair holds
// the host address 198.51.100.1 and 203.0.113.0/24 is unreachable: frames built here as the console
// sends them, and (with a TAP device in a second namespace standing for the console) the system's
// own udhcpc, nc and ping against peers of the test. Needs root, ip and /dev/net/tun.

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/DEV9/NetTestSupport.h"
#include "tests/core/DEV9/Sessions/SessionTestSupport.h"

#include "core/DEV9/sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace SessionTest;
using PacketReader::ARP::ARP_Packet;
using PacketReader::IP::ICMP::ICMP_Packet;

namespace
{
	const IPv4Address kHostIP = IPv4Address::FromBytes(198, 51, 100, 1);
	const IPv4Address kGuestIP = IPv4Address::FromBytes(192, 0, 2, 100);

	// Returns an empty string when the namespace and interface are ready, otherwise the reason to
	// skip. Both fixtures keep the result in their s_skip and test it with empty().
	std::string SocketNsSetUp()
	{
		std::string skip = EnterTestNamespace();
		if (!skip.empty())
			return skip;
		// Only gsrpeer0 gets an address. gsrpeer1 is up without one, which
		// TheSettingsChooseTheHostInterface relies on for its "Failed To Get Adapter IP" case.
		// Both ends have to be up before the link carries anything.
		if (ShellStatus("ip link add gsrpeer0 type veth peer name gsrpeer1") != 0 || ShellStatus("ip addr add 198.51.100.1/24 dev gsrpeer0") != 0 ||
			ShellStatus("ip link set gsrpeer1 up") != 0 || ShellStatus("ip link set gsrpeer0 up") != 0)
			return "could not add the host's interface";
		return {};
	}

	// A peer socket bound to the host address.
	int HostPeer(int type, uint16_t port = 0)
	{
		return PeerAt(kHostIP, type, port, 10);
	}

	// Drives the adapter directly from the test's own thread: a frame goes in through SendFrame
	// and answers are polled with NextFrame, so no frame is taken from the adapter between a
	// test's calls.
	class SocketAdapterNet : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_skip = SocketNsSetUp(); }

		void SetUp() override
		{
			// A skip here keeps the test body from running, but TearDown still runs, so it repeats
			// the check before touching anything that was not set up.
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			// The settings are saved before the first change and filled in before the adapter is
			// built, since its constructor already needs the interface name to become ready.
			m_saved = EmuConfig.DEV9;
			EmuConfig.DEV9.EthDevice = "gsrpeer0";
			EmuConfig.DEV9.EthAllowLoopback = false;
			m_adapter = std::make_unique<SocketAdapter>();
			ASSERT_TRUE(m_adapter->isReady());
		}

		void TearDown() override
		{
			if (!s_skip.empty())
				return;
			// The adapter goes first, while the peers' descriptors are still open and the test's
			// settings still in force.
			m_adapter.reset();
			for (int fd : m_fds)
				close(fd);
			EmuConfig.DEV9 = m_saved;
		}

		// Hands a descriptor to TearDown and returns it, so a socket can be opened and used in one
		// expression. It gets closed even when an ASSERT leaves the test early.
		int Keep(int fd)
		{
			m_fds.push_back(fd);
			return fd;
		}

		// The files the process has open: every session holds host sockets of its own.
		static long OpenFiles()
		{
			// The count includes the descriptor that listing the directory opens. That one is
			// there at each call, so two counts can be compared, but a single count is not exact.
			return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
		}

		// The next datagram the peer receives.
		static std::vector<uint8_t> Received(int peer)
		{
			// Longer datagrams are cut to 64 bytes. An error and an empty datagram both give an
			// empty vector, so callers compare against data that is not empty.
			std::vector<uint8_t> data(64);
			const ssize_t n = recv(peer, data.data(), data.size(), 0);
			data.resize(n > 0 ? static_cast<size_t>(n) : 0);
			return data;
		}

		// Builds an IPv4 frame as the console would send it to its gateway: the Ethernet
		// destination is always the internal MAC, and only the IP destination varies. SendSegment
		// releases its payload into this call and keeps no ownership.
		NetFrame Frame(IP_Payload* payload, IPv4Address to)
		{
			return NetTest::Ipv4Frame(m_adapter->GetGuestMAC(), NetAdapter::internalMAC, kGuestIP, to, payload);
		}

		// The frame is taken by value because send wants a pointer to a mutable frame; the
		// caller's copy stays as it was.
		bool SendFrame(NetFrame frame) { return m_adapter->send(&frame); }

		bool SendSegment(IPv4Address to, SegmentSpec spec) { return SendFrame(Frame(Segment(spec).release(), to)); }

		bool SendDatagram(IPv4Address to, uint16_t from_port, uint16_t to_port, const std::vector<uint8_t>& data)
		{
			return SendFrame(Frame(NetTest::Datagram(from_port, to_port, data), to));
		}

		// The next frame for the console, polled at most `tries` times a millisecond apart.
		std::optional<NetFrame> NextFrame(int tries = 5000)
		{
			// The default of 5000 tries waits at least five seconds for an answer that must come.
			// Tests that expect silence pass 3 or 5 so that they do not wait that long.
			NetFrame frame;
			for (int i = 0; i < tries; i++)
			{
				if (m_adapter->recv(&frame))
					return frame;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			return std::nullopt;
		}

		// The layers found in one frame. A layer that is absent stays null, and tcp or udp is set
		// only after ip, so a test that has asserted tcp or udp may read ip and eth too.
		struct Parsed
		{
			std::unique_ptr<Ethernet_Packet> eth;
			std::unique_ptr<IP_Packet> ip;
			std::unique_ptr<TCP_Packet> tcp;
			std::unique_ptr<UDP_Packet> udp;
		};

		static Parsed Parse(NetFrame& frame)
		{
			Parsed out;
			out.eth = Ethernet_Packet::Parse(&frame);
			// 0x0800 is the EtherType of IPv4. Any other frame, ARP for instance, comes back with
			// only eth set.
			if (!out.eth || out.eth->protocol != 0x0800)
				return out;
			auto* payload = static_cast<PayloadPtr*>(out.eth->GetPayload());
			out.ip = IP_Packet::Parse(payload->Data(), payload->GetLength());
			auto* ip_payload = static_cast<IP_PayloadPtr*>(out.ip->GetPayload());
			// IP protocol 6 is TCP and 17 is UDP; for other protocols, such as ICMP, both pointers
			// stay null.
			if (out.ip->protocol == 6)
				out.tcp = TCP_Packet::Parse(ip_payload->Data(), ip_payload->GetLength());
			if (out.ip->protocol == 17)
				out.udp = UDP_Packet::Parse(ip_payload->Data(), ip_payload->GetLength());
			return out;
		}

		// Static because SetUpTestSuite runs once for the whole suite, before any fixture object
		// exists.
		static std::string s_skip;
		KorvuConfig::DEV9Options m_saved;
		std::unique_ptr<SocketAdapter> m_adapter;
		std::vector<int> m_fds;
	};

	std::string SocketAdapterNet::s_skip;
} // namespace

TEST_F(SocketAdapterNet, ArpIsAnsweredForEveryoneButTheConsole)
{
	struct Case
	{
		IPv4Address target;
		bool answered;
	} cases[] = {
		{NetAdapter::internalIP, true},
		{IPv4Address::FromBytes(192, 0, 2, 55), true},
		{kHostIP, true},
		{kGuestIP, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::PrintToString(c.target.bytes));
		// Hardware addresses of 6 bytes and protocol addresses of 4: Ethernet and IPv4. With
		// hardware type 1 and op 1 below, this is a "who has" request. The target's hardware
		// address is not filled in, being what the request asks for.
		auto* arp = new ARP_Packet(6, 4);
		arp->hardwareType = 1;
		arp->protocol = 0x0800;
		arp->op = 1;
		arp->senderHardwareAddress.assign(m_adapter->GetGuestMAC().bytes.begin(), m_adapter->GetGuestMAC().bytes.end());
		arp->senderProtocolAddress.assign(kGuestIP.bytes.begin(), kGuestIP.bytes.end());
		arp->targetProtocolAddress.assign(c.target.bytes.begin(), c.target.bytes.end());
		Ethernet_Packet eth(arp);
		eth.sourceMAC = m_adapter->GetGuestMAC();
		eth.destinationMAC = NetAdapter::broadcastMAC;
		eth.protocol = 0x0806;
		NetFrame frame;
		ASSERT_TRUE(eth.WriteTo(&frame));
		// The request for the console's own address is accepted as well; it just produces no
		// reply. An answer there would look to the console like another host using its address.
		EXPECT_TRUE(m_adapter->send(&frame));

		std::optional<NetFrame> reply = NextFrame(3);
		ASSERT_EQ(reply.has_value(), c.answered);
		if (!reply)
			continue;
		std::unique_ptr<Ethernet_Packet> answer = Ethernet_Packet::Parse(&*reply);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->protocol, 0x0806);
		EXPECT_EQ(answer->destinationMAC, m_adapter->GetGuestMAC());
		auto* bytes = static_cast<PayloadPtr*>(answer->GetPayload());
		std::unique_ptr<ARP_Packet> parsed = ARP_Packet::Parse(bytes->Data(), bytes->GetLength());
		ASSERT_TRUE(parsed);
		EXPECT_EQ(parsed->op, 2);
		// Whichever address was asked for, the answer names the internal MAC, so the console sends
		// its traffic for every other host to the adapter. The protocol addresses are those of the
		// request with sender and target swapped.
		EXPECT_EQ(parsed->senderHardwareAddress, std::vector<uint8_t>(NetAdapter::internalMAC.bytes.begin(), NetAdapter::internalMAC.bytes.end()));
		EXPECT_EQ(parsed->senderProtocolAddress, std::vector<uint8_t>(c.target.bytes.begin(), c.target.bytes.end()));
		EXPECT_EQ(parsed->targetProtocolAddress, std::vector<uint8_t>(kGuestIP.bytes.begin(), kGuestIP.bytes.end()));
	}
}

TEST_F(SocketAdapterNet, BadHeaderChecksumIsRefused)
{
	TestLogCapture log;
	const long files = OpenFiles();
	NetFrame frame = Frame(NetTest::Datagram(5000, 7, {1, 2, 3}), kHostIP);
	// The Ethernet header takes 14 bytes and the IPv4 checksum starts at offset 10 of its header,
	// so this is byte 24 of the frame. The XOR with a nonzero value changes it whatever the
	// checksum was.
	frame.buffer[14 + 10] ^= 0x55;
	EXPECT_FALSE(SendFrame(frame));
	EXPECT_TRUE(log.Contains("DEV9: Socket: IP packet with bad CSUM"));
	EXPECT_EQ(OpenFiles(), files) << "no session, no socket";
}

TEST_F(SocketAdapterNet, HostOnlyAddressesAreRefusedUnlessAllowed)
{
	// A listener really exists at this port, so a reset in the first two cases comes from the
	// adapter's refusal and not from a closed port.
	const int listener = Keep(Peer(SOCK_STREAM));
	const uint16_t port = LocalPort(listener);
	struct Case
	{
		const char* what;
		IPv4Address destination;
		bool allowed;
	} cases[] = {
		{"127.0.0.1", kLoopback, false},
		{"0.0.0.0", IPv4Address{}, false},
		{"127.0.0.1 allowed", kLoopback, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The adapter was built in SetUp and serves all three cases, so the setting has to take
		// effect on a running adapter. The third case also reuses the console port of the refused
		// ones, which must have left nothing behind.
		EmuConfig.DEV9.EthAllowLoopback = c.allowed;
		TestLogCapture log;
		const long files = OpenFiles();
		// A refused connection still counts as sent, because the console gets a reset as its
		// answer. The datagram and the ping further down get no answer, and there the send itself
		// returns false.
		EXPECT_TRUE(SendSegment(c.destination, {.sourcePort = 40000, .destinationPort = port, .seq = 500, .flags = SYN}));
		std::optional<NetFrame> frame = NextFrame();
		ASSERT_TRUE(frame);
		Parsed reply = Parse(*frame);
		ASSERT_TRUE(reply.tcp);
		EXPECT_EQ(reply.ip->sourceIP, c.destination);
		EXPECT_EQ(reply.ip->destinationIP, kGuestIP);
		// A SYN uses up one sequence number, so 500 is acknowledged as 501 in the SYN-ACK and in
		// the reset alike. A console would ignore a reset that acknowledged anything else.
		EXPECT_EQ(reply.tcp->acknowledgementNumber, 501u);
		if (c.allowed)
		{
			EXPECT_EQ(reply.tcp->flags, SYN | ACK);
			// The session's connection reached the host.
			EXPECT_GE(Keep(SessionTest::Accept(listener)), 0);
			continue;
		}
		EXPECT_EQ(reply.tcp->flags, RST | ACK);
		EXPECT_EQ(reply.tcp->sourcePort, port);
		EXPECT_TRUE(log.Contains("DEV9: Socket: Refused a connection to the host-only address")) << log.Text();
		EXPECT_TRUE(log.Contains("EthAllowLoopback"));

		// Datagrams and pings there are dropped.
		EXPECT_FALSE(SendDatagram(c.destination, 5000, 53, {1, 2, 3}));
		// ICMP type 8 is an echo request.
		auto* echo = new ICMP_Packet(new PayloadData(8));
		echo->type = 8;
		EXPECT_FALSE(SendFrame(Frame(echo, c.destination)));
		EXPECT_FALSE(NextFrame(5));
		EXPECT_EQ(OpenFiles(), files) << "no session, no socket";
	}
}

// Two conversations from console port 5000 share one host socket bound to port 5000. Answers
// arriving there have to be told apart by the peer that sent them.
TEST_F(SocketAdapterNet, UdpConversationsShareTheFixedPortOfTheirConsolePort)
{
	const int peer_a = Keep(HostPeer(SOCK_DGRAM));
	const int peer_b = Keep(HostPeer(SOCK_DGRAM));
	TestLogCapture log;
	EXPECT_TRUE(SendDatagram(kHostIP, 5000, LocalPort(peer_a), Pattern(10, 1)));
	EXPECT_TRUE(SendDatagram(kHostIP, 5000, LocalPort(peer_b), Pattern(11, 2)));
	const std::string text = log.Text();
	EXPECT_NE(text.find("DEV9: Socket: Binding UDP fixed port 5000"), std::string::npos) << text;
	// The first and the last occurrence being the same means the port was bound exactly once,
	// although two conversations use it.
	EXPECT_EQ(text.find("Binding UDP fixed port"), text.rfind("Binding UDP fixed port"));

	for (auto [peer, seed] : {std::pair{peer_a, 1}, std::pair{peer_b, 2}})
	{
		sockaddr_in from = {};
		socklen_t length = sizeof(from);
		std::vector<uint8_t> data(64);
		const ssize_t n = recvfrom(peer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
		ASSERT_GT(n, 0);
		data.resize(static_cast<size_t>(n));
		// The lengths follow the seeds: seed 1 was sent with 10 bytes and seed 2 with 11, so a
		// datagram delivered to the wrong peer differs in length as well as in content.
		EXPECT_EQ(data, Pattern(static_cast<size_t>(9 + seed), static_cast<uint8_t>(seed)));
		EXPECT_EQ(ntohs(from.sin_port), 5000);
		std::vector<uint8_t> answer = Pattern(20, static_cast<uint8_t>(seed + 10));
		// Answers to the address the datagram came from, which is the shared port 5000 on the
		// host. Both peers therefore send to the same socket.
		ASSERT_EQ(sendto(peer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length), 20);
		std::optional<NetFrame> frame = NextFrame();
		ASSERT_TRUE(frame);
		Parsed reply = Parse(*frame);
		ASSERT_TRUE(reply.udp);
		EXPECT_EQ(reply.ip->sourceIP, kHostIP);
		EXPECT_EQ(reply.ip->destinationIP, kGuestIP);
		// The console must see the port of the peer that answered, which shows the frame was
		// matched to the right conversation.
		EXPECT_EQ(reply.udp->sourcePort, LocalPort(peer));
		EXPECT_EQ(reply.udp->destinationPort, 5000);
		EXPECT_EQ(Bytes(reply.udp->GetPayload()), answer);
	}

	// A broadcast client: answers from any host to port 5001 reach the console.
	EXPECT_TRUE(SendDatagram(SocketAdapter::consoleBroadcast, 5001, 5001, Pattern(4, 0)));
	// The console has never sent anything to this socket, so its datagram can only get through by
	// way of the broadcast conversation on port 5001.
	const int stranger = Keep(HostPeer(SOCK_DGRAM));
	const sockaddr_in fixed = Address(kHostIP, 5001);
	ASSERT_EQ(sendto(stranger, "hi", 2, 0, reinterpret_cast<const sockaddr*>(&fixed), sizeof(fixed)), 2);
	std::optional<NetFrame> frame = NextFrame();
	ASSERT_TRUE(frame);
	Parsed reply = Parse(*frame);
	ASSERT_TRUE(reply.udp);
	EXPECT_EQ(reply.udp->sourcePort, LocalPort(stranger));
	EXPECT_EQ(reply.udp->destinationPort, 5001);
}

// A datagram to port 0 cannot be sent; one to 0.0.0.0 port 0 (reachable with the loopback
// allowed) would otherwise leave a fixed port bound for good.
TEST_F(SocketAdapterNet, DatagramsToPortZeroAreDroppedWithoutASession)
{
	EmuConfig.DEV9.EthAllowLoopback = true;
	TestLogCapture log;
	const long fds_before = OpenFiles();
	for (uint16_t i = 0; i < 300; i++)
	{
		EXPECT_FALSE(SendDatagram(i % 2 ? IPv4Address{} : kHostIP, static_cast<uint16_t>(6000 + i), 0, {1, 2, 3}));
		ASSERT_EQ(OpenFiles(), fds_before) << i;
	}
	EXPECT_TRUE(log.Contains("DEV9: Socket: Dropped a UDP datagram to port 0"));
	EXPECT_FALSE(log.Contains("Binding UDP fixed port"));

	// The console port still works for a real conversation.
	const int peer = Keep(HostPeer(SOCK_DGRAM));
	EXPECT_TRUE(SendDatagram(kHostIP, 6001, LocalPort(peer), {4}));
	EXPECT_TRUE(log.Contains("DEV9: Socket: Binding UDP fixed port 6001"));
	EXPECT_EQ(Received(peer), std::vector<uint8_t>{4});
}

TEST_F(SocketAdapterNet, PhyResetEndsEverySessionWithoutResets)
{
	const int listener = Keep(HostPeer(SOCK_STREAM));
	const int peer = Keep(HostPeer(SOCK_DGRAM));
	// Nobody calls accept on the listener: the kernel completes the handshake from the backlog,
	// and that is enough for the adapter to answer with a SYN-ACK.
	EXPECT_TRUE(SendSegment(kHostIP, {.sourcePort = 40000, .destinationPort = LocalPort(listener), .seq = 1, .flags = SYN}));
	// Taking the SYN-ACK out of the adapter here leaves nothing pending, so a frame seen after the
	// reset could only have been caused by it.
	std::optional<NetFrame> syn_ack = NextFrame();
	ASSERT_TRUE(syn_ack);
	EXPECT_TRUE(SendDatagram(kHostIP, 5002, LocalPort(peer), {1}));
	EXPECT_EQ(Received(peer), std::vector<uint8_t>{1});

	TestLogCapture log;
	m_adapter->phyReset();
	EXPECT_TRUE(log.Contains("DEV9: Socket: Closed Dead TCP Connection to"));
	EXPECT_TRUE(log.Contains("DEV9: Socket: Unbound fixed port 5002"));
	EXPECT_FALSE(NextFrame(5)); // no reset segment reaches the console
	// The sessions go with the next frame the console sends; the new conversation binds a fixed
	// port of its own.
	EXPECT_TRUE(SendDatagram(kHostIP, 5003, LocalPort(peer), {2}));
	EXPECT_EQ(Received(peer), std::vector<uint8_t>{2});
	EXPECT_TRUE(log.Contains("DEV9: Socket: Binding UDP fixed port 5003"));
}

TEST_F(SocketAdapterNet, TheSettingsChooseTheHostInterface)
{
	struct Case
	{
		const char* device;
		bool ready;
		const char* message;
	} cases[] = {
		{"gsrpeer0", true, ""},
		// No interface here has a gateway: automatic selection finds none.
		{"Auto", false, "DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter"},
		{"gsrnosuch0", false, "DEV9: Socket: Failed to Get Adapter"},
		{"gsrpeer1", false, "DEV9: Socket: Failed To Get Adapter IP"},
	};
	// Makes GetNetAdapter choose the socket adapter. It returns null when the adapter does not
	// become ready, so each case checks both the pointer and the logged reason. The fixture's own
	// adapter stays open on gsrpeer0 meanwhile.
	EmuConfig.DEV9.EthApi = NetApi::Sockets;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.device);
		EmuConfig.DEV9.EthDevice = c.device;
		TestLogCapture log;
		std::unique_ptr<NetAdapter> adapter = GetNetAdapter();
		EXPECT_EQ(adapter != nullptr, c.ready);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
	}
}

namespace
{
	// A file that cannot be opened reads as empty, so a missing output file shows up as a failed
	// comparison in the test.
	std::vector<uint8_t> ReadWhole(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
	}

	void WriteWhole(const std::string& path, const std::vector<uint8_t>& data)
	{
		std::ofstream out(path, std::ios::binary);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	}

	// The console is a TAP device in a namespace of its own; a thread moves its frames through the
	// socket adapter, which lives in the test's namespace with the peers.
	class SocketHarness : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_skip = SocketNsSetUp();
			// Each check runs only while no earlier one has failed, so s_skip keeps the first
			// reason.
			if (s_skip.empty() && access("/dev/net/tun", R_OK | W_OK) != 0)
				s_skip = "no /dev/net/tun";
			if (s_skip.empty() && (ShellStatus("command -v udhcpc") != 0 || ShellStatus("command -v nc") != 0 || ShellStatus("command -v ping") != 0))
				s_skip = "udhcpc, nc or ping is not installed";
		}

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			m_saved = EmuConfig.DEV9;
			// The socket adapter gives its own addresses, whatever these say.
			EmuConfig.DEV9.InterceptDHCP = false;
			EmuConfig.DEV9.PS2IP = {10, 1, 2, 3};
			EmuConfig.DEV9.EthDevice = "gsrpeer0";
			EmuConfig.DEV9.EthAllowLoopback = false;
			m_adapter = std::make_unique<SocketAdapter>();
			ASSERT_TRUE(m_adapter->isReady());

			// The process id keeps the namespaces of test runs going on at the same time apart.
			m_ns = "gsrsock" + std::to_string(getpid());
			// The device is created in the test's namespace and moved to the console's afterwards.
			// The descriptor keeps working across the move, and that is how the pump reaches a
			// device in another namespace.
			ASSERT_NO_FATAL_FAILURE(OpenTapDevice("gsrstap0", &m_fd));
			// The TAP device takes the adapter's guest MAC, so the console's stack sends from that
			// address and accepts the frames the adapter addresses to it.
			const auto& m = m_adapter->GetGuestMAC().bytes;
			char mac[32];
			std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
			// Removes a namespace left behind under the same name. It usually fails because there
			// is none, so the result is ignored.
			Shell("ip netns del " + m_ns);
			ASSERT_NO_FATAL_FAILURE(ShellAll({
				"ip netns add " + m_ns,
				"ip link set gsrstap0 netns " + m_ns,
				InNs("ip link set gsrstap0 address ") + mac,
				InNs("ip link set gsrstap0 up"),
			}));
			// Started last, when the adapter, the descriptor and the console's link are all in
			// place. If an assertion above fails there is no thread, which StopPump allows for.
			StartPump();
		}

		void TearDown() override
		{
			if (!s_skip.empty())
				return;
			// The pump uses both the adapter and the descriptor, so it has to be joined before
			// either of them goes.
			StopPump();
			m_adapter.reset();
			if (m_fd >= 0)
				close(m_fd);
			Shell("ip netns del " + m_ns);
			EmuConfig.DEV9 = m_saved;
		}

		void StartPump()
		{
			// Set before the thread starts; otherwise Pump could find it false and return at once.
			m_running = true;
			m_pump = std::thread([this] { Pump(); });
		}

		void StopPump()
		{
			m_running = false;
			// The check for joinable lets this run when the pump never started or was already
			// stopped. The wait is short, as Pump looks at the flag again after a poll of at most
			// one millisecond.
			if (m_pump.joinable())
				m_pump.join();
		}

		// Moves frames both ways on one thread, so while it runs the adapter's send and recv are
		// never called concurrently. Tests of this fixture leave the adapter to it.
		void Pump()
		{
			NetFrame frame;
			while (m_running)
			{
				// The timeout of one millisecond bounds how long a frame from the host waits when
				// the console is silent, without spinning.
				pollfd pfd = {m_fd, POLLIN, 0};
				if (poll(&pfd, 1, 1) > 0 && (pfd.revents & POLLIN))
				{
					// A read from a TAP device returns one whole frame. One larger than a NetFrame
					// may hold is dropped, and a frame the adapter refuses is simply lost, as on a
					// wire.
					const ssize_t n = read(m_fd, frame.buffer, sizeof(frame.buffer));
					if (n > 0 && n <= NetFrame::MaxSize)
					{
						frame.size = static_cast<int>(n);
						m_adapter->send(&frame);
					}
				}
				// Empties the adapter before polling again, so a bulk transfer to the console is
				// not held to one frame per round.
				while (m_adapter->recv(&frame))
				{
					if (write(m_fd, frame.buffer, static_cast<size_t>(frame.size)) != frame.size)
						ADD_FAILURE() << "short write to the TAP device";
				}
			}
		}

		std::string InNs(const std::string& command) const { return InNetns(m_ns, command); }

		// The console's address and route as the DHCP lease gives them.
		void ConfigureConsole()
		{
			ShellAll({
				InNs("ip addr add 192.0.2.100/24 dev gsrstap0"),
				InNs("ip route add default via 192.0.2.1"),
			});
		}

		// A TCP peer on `listener`: takes one connection, reads to its end, answers and closes.
		std::thread TcpPeer(int listener, std::vector<uint8_t>* received, std::vector<uint8_t> answer)
		{
			// The thread writes through `received` without a lock, so the caller must join it
			// before reading the vector and keep the vector alive until then.
			return std::thread([listener, received, answer = std::move(answer)] {
				const int fd = accept(listener, nullptr, nullptr);
				if (fd < 0)
					return;
				// If the console stalls, the read fails after ten seconds and the loop ends, so
				// the join in the test is not held up by a connection that never closes.
				timeval timeout = {10, 0};
				setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
				uint8_t buffer[8192];
				ssize_t n;
				// Read returns 0 only once the console has closed its sending side, and the answer
				// starts after that. The exchange therefore depends on the adapter passing a
				// half-close on while the other direction stays open.
				while ((n = read(fd, buffer, sizeof(buffer))) > 0)
					received->insert(received->end(), buffer, buffer + n);
				size_t sent = 0;
				while (sent < answer.size())
				{
					// A blocking write may still take only part of the data, so `sent` tracks
					// where to go on.
					const ssize_t w = write(fd, answer.data() + sent, answer.size() - sent);
					if (w <= 0)
						break;
					sent += static_cast<size_t>(w);
				}
				close(fd);
			});
		}

		static std::string s_skip;
		TestTempDir m_dir{"socket_harness"};
		KorvuConfig::DEV9Options m_saved;
		std::unique_ptr<SocketAdapter> m_adapter;
		std::string m_ns;
		int m_fd = -1;
		// Atomic because the test's thread clears it while the pump's thread reads it.
		std::atomic<bool> m_running{false};
		std::thread m_pump;
	};

	std::string SocketHarness::s_skip;
} // namespace

TEST_F(SocketHarness, UdhcpcGetsTheFixedConsoleAddress)
{
	const std::string script = m_dir.File("record.sh");
	const std::string out = m_dir.File("lease.txt");
	{
		// The block closes the stream before the script is run: its text is then fully written,
		// and the kernel refuses to execute a file that is still open for writing.
		std::ofstream s(script);
		// udhcpc calls the script for several events and passes the lease in environment
		// variables. Only "bound" gets past the first test. The eval then looks each name up, so
		// for v=ip it runs `echo ip=$ip`.
		s << "#!/bin/sh\n[ \"$1\" = bound ] || exit 0\nfor v in ip subnet router serverid; do eval \"echo $v=\\$$v\"; done > " << out << "\n";
	}
	chmod(script.c_str(), 0755);
	int status = 0;
	// Stays in the foreground, quits once it has a lease, and gives up after three tries a second
	// apart. The script only records, so the interface is not configured.
	const std::string output = Shell(InNs("udhcpc -f -q -n -t 3 -T 1 -i gsrstap0 -s " + script), &status);
	EXPECT_EQ(status, 0) << output;
	std::ifstream in(out);
	std::stringstream lease;
	lease << in.rdbuf();
	EXPECT_EQ(lease.str(), "ip=192.0.2.100\nsubnet=255.255.255.0\nrouter=192.0.2.1\nserverid=192.0.2.1\n");
}

TEST_F(SocketHarness, NcMovesTcpDataBothWays)
{
	ConfigureConsole();
	const int listener = HostPeer(SOCK_STREAM);
	// Both amounts are well above 65535 bytes, the largest TCP window without scaling, so neither
	// transfer can finish unless acknowledgements keep coming back.
	const std::vector<uint8_t> to_host = Pattern(300000, 1);
	const std::vector<uint8_t> to_console = Pattern(200000, 2);
	std::vector<uint8_t> received;
	std::thread peer = TcpPeer(listener, &received, to_console);

	WriteWhole(m_dir.File("in"), to_host);
	TestLogCapture log;
	int status = 0;
	// With -N, nc shuts down its sending side at the end of the input, which is what TcpPeer waits
	// for before it answers. The outer timeout bounds a hang.
	const std::string output = Shell(InNs("sh -c 'timeout 60 nc -N -w 10 198.51.100.1 " + std::to_string(LocalPort(listener)) + " < " +
									 m_dir.File("in") + " > " + m_dir.File("out") + "'"),
		&status);
	peer.join();
	close(listener);
	EXPECT_EQ(status, 0) << output;
	// Compared inside EXPECT_TRUE so that a failure prints the byte count and not the contents of
	// both vectors.
	EXPECT_TRUE(received == to_host) << received.size() << " bytes reached the host";
	const std::vector<uint8_t> got = ReadWhole(m_dir.File("out"));
	EXPECT_TRUE(got == to_console) << got.size() << " bytes reached the console: " << log.Text();
}

TEST_F(SocketHarness, NcMovesUdpDataBothWays)
{
	ConfigureConsole();
	const int peer_fd = HostPeer(SOCK_DGRAM);
	const std::vector<uint8_t> to_host = Pattern(1200, 3);
	// That is 1500 bytes less 20 for the IP header and 8 for the UDP header.
	const std::vector<uint8_t> to_console = Pattern(1472, 4); // the most a frame carries
	std::vector<uint8_t> received;
	std::thread peer([&] {
		// Large enough for any UDP datagram, so an oversized one would show as a wrong length and
		// not be cut to fit.
		std::vector<uint8_t> buffer(65536);
		sockaddr_in from = {};
		socklen_t length = sizeof(from);
		const ssize_t n = recvfrom(peer_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
		if (n <= 0)
			return;
		received.assign(buffer.begin(), buffer.begin() + n);
		sendto(peer_fd, to_console.data(), to_console.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
	});

	WriteWhole(m_dir.File("in"), to_host);
	TestLogCapture log;
	int status = 0;
	// The sleep holds nc's input open after the file has been sent, leaving time for the answer to
	// arrive. The peer takes a single datagram, so all 1200 bytes have to travel in one.
	const std::string output = Shell(InNs("sh -c '(cat " + m_dir.File("in") + "; sleep 2) | timeout 20 nc -u -w 3 198.51.100.1 " +
									 std::to_string(LocalPort(peer_fd)) + " > " + m_dir.File("out") + "'"),
		&status);
	peer.join();
	close(peer_fd);
	EXPECT_TRUE(received == to_host) << received.size() << " bytes reached the host: " << output;
	const std::vector<uint8_t> got = ReadWhole(m_dir.File("out"));
	EXPECT_TRUE(got == to_console) << got.size() << " bytes reached the console: " << output << log.Text();
}

TEST_F(SocketHarness, PingIsAnsweredOrReportedUnreachable)
{
	ConfigureConsole();
	int status = 0;
	std::string output = Shell(InNs("ping -c 2 -i 0.2 -W 3 198.51.100.1"), &status);
	EXPECT_EQ(status, 0) << output;
	EXPECT_NE(output.find("2 received"), std::string::npos) << output;

	// The host has no way to reach this address. The adapter must turn that into an ICMP
	// unreachable message for the console, since a mere timeout would not print the text expected
	// below.
	output = Shell(InNs("ping -c 1 -W 3 203.0.113.5"), &status);
	EXPECT_NE(status, 0) << output;
	EXPECT_NE(output.find("Destination Host Unreachable"), std::string::npos) << output;
}

TEST_F(SocketHarness, ConnectionsToTheHostsLoopbackAreRefusedUnlessAllowed)
{
	ConfigureConsole();
	// The console's own stack would keep 127.0.0.1 for itself: here it is routed to the adapter.
	for (const std::string& command : {
			 InNs("sh -c 'echo 1 > /proc/sys/net/ipv4/conf/all/route_localnet'"),
			 InNs("sh -c 'echo 1 > /proc/sys/net/ipv4/conf/gsrstap0/route_localnet'"),
			 InNs("ip route add 127.0.0.0/8 via 192.0.2.1 dev gsrstap0"),
		 })
	{
		int status = 0;
		const std::string output = Shell(command, &status);
		// Where the system does not allow these settings the adapter cannot be put to the test, so
		// the test is skipped rather than failed.
		if (status != 0)
			GTEST_SKIP() << command << ": " << output;
	}
	const int listener = Peer(SOCK_STREAM); // on the host's 127.0.0.1
	// The same command runs twice, before and after the setting changes. The -v makes nc print the
	// word "refused" that the first run looks for.
	const std::string nc = InNs("sh -c 'echo hello | timeout 20 nc -v -N -w 5 127.0.0.1 " + std::to_string(LocalPort(listener)) + "'");

	{
		TestLogCapture log;
		int status = 0;
		const std::string output = Shell(nc, &status);
		EXPECT_NE(status, 0) << output;
		EXPECT_NE(output.find("refused"), std::string::npos) << output;
		EXPECT_TRUE(log.Contains("DEV9: Socket: Refused a connection to the host-only address 127.0.0.1")) << log.Text();
	}

	// The pump is stopped around the change because its thread runs the adapter, which reads this
	// setting. Writing it with the pump running would be a data race.
	StopPump();
	EmuConfig.DEV9.EthAllowLoopback = true;
	StartPump();
	std::vector<uint8_t> received;
	// Nothing accepts before this point, so the connection the peer takes is the one from the
	// second run. With an empty answer it reads to the end and closes.
	std::thread peer = TcpPeer(listener, &received, {});
	int status = 0;
	const std::string output = Shell(nc, &status);
	peer.join();
	close(listener);
	EXPECT_EQ(status, 0) << output;
	// The newline is the one echo adds.
	EXPECT_EQ(std::string(received.begin(), received.end()), "hello\n");
}
