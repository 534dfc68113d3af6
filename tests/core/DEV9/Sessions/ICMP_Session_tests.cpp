// The ICMP session: the status table, pings through the host's ICMP service in a namespace of the
// test's own (on ICMP datagram sockets and on raw sockets), and the console's port unreachable.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/Sessions/SessionTestSupport.h"

#include "core/DEV9/Sessions/ICMP_Session.h"

#include <linux/capability.h>
#include <sys/syscall.h>

#include <fstream>

using namespace SessionTest;
using namespace PacketReader::IP::ICMP;
using Sessions::ConnectionKey;
using Sessions::ICMP_Session;
using Sessions::IcmpMessageType;

namespace
{
	// Drives ICMP sessions with packets as the console would send them and checks what comes back.
	// The fixture enters a private network namespace once, and its tests are skipped if that
	// fails. Each test builds an IP packet, passes its payload and the packet itself to Send, and
	// then polls for a reply or looks at the log and at the sessions in the connection map. A
	// closed handler counts how often a session made by the fixture ends. The status table is
	// tested without the fixture, as it needs no network.
	class IcmpSessionNet : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_skip = EnterTestNamespace(); }

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
		}

		std::unique_ptr<ICMP_Session> NewSession(IPv4Address remote)
		{
			// ICMP has no ports, so both are 0 in the key. The session gets a pointer to the
			// fixture's map, which outlives the sessions that the tests hold as locals.
			auto session = std::make_unique<ICMP_Session>(ConnectionKey{remote, 1, 0, 0}, IPv4Address{}, &m_connections);
			session->remoteIP = remote;
			session->guestIP = IPv4Address::FromBytes(192, 0, 2, 100);
			session->AddClosedHandler([this](Sessions::BaseSession*) { m_closed++; });
			return session;
		}

		// The console's IP packet around an ICMP message.
		static std::unique_ptr<IP_Packet> IcmpPacket(IPv4Address from, IPv4Address to, uint8_t type, uint8_t code,
			std::array<uint8_t, 4> rest, const std::vector<uint8_t>& data)
		{
			auto* icmp = new ICMP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
			icmp->type = type;
			icmp->code = code;
			std::memcpy(icmp->headerData, rest.data(), 4);
			auto ip = std::make_unique<IP_Packet>(icmp);
			ip->sourceIP = from;
			ip->destinationIP = to;
			ip->timeToLive = 64;
			return ip;
		}

		static std::unique_ptr<IP_Packet> Echo(IPv4Address to, uint16_t sequence, const std::vector<uint8_t>& data)
		{
			// The identifier is 0x1234 and the sequence follows with its high byte first: sequence
			// 7 gives the bytes 12 34 00 07, so headerData[3] tells the requests apart.
			return IcmpPacket(IPv4Address::FromBytes(192, 0, 2, 100), to, 8, 0,
				{0x12, 0x34, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)}, data);
		}

		static std::vector<uint8_t> Written(const Payload& payload)
		{
			std::vector<uint8_t> out(static_cast<size_t>(payload.GetLength()));
			int offset = 0;
			payload.WriteTo(out.data(), &offset);
			return out;
		}

		static std::string s_skip;
		Sessions::ConnectionMap m_connections;
		int m_closed = 0;
	};

	std::string IcmpSessionNet::s_skip;

	// Counts resets; stands for the sessions a port unreachable refers to.
	class ResetCounter : public Sessions::BaseSession
	{
	public:
		using BaseSession::BaseSession;
		std::optional<Sessions::SessionPayload> Recv() override { return std::nullopt; }
		bool Send(IP_Payload*) override { return false; }
		// Only counts and raises no closed event, so one object can serve several cases in a row.
		void Reset() override { resets++; }
		int resets = 0;
	};
} // namespace

TEST(IcmpSession, StatusesBecomeTheConsolesMessages)
{
	// A negative type is not an ICMP message. In the rows with -1 the code carries the status
	// itself, as in 11050 giving {-1, 11050}.
	struct Case
	{
		int32_t status;
		IcmpMessageType message;
	} cases[] = {
		{0, {0, 0}}, {11002, {3, 0}}, {11003, {3, 1}}, {11004, {3, 2}}, {11005, {3, 3}}, {11009, {3, 4}},
		{11010, {-2, 0}}, {11012, {3, 5}}, {11013, {11, 0}}, {11014, {11, 1}}, {11016, {4, 0}}, {11018, {3, 7}},
		{11050, {-1, 11050}}, {11001, {-1, 11001}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Sessions::IcmpStatusToMessage(c.status), c.message) << c.status;

	// What the host receives maps back to the same messages; anything else is unexpected.
	for (auto [type, code] : {std::pair{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 7}, {11, 0}, {11, 1}, {4, 0}})
		EXPECT_EQ(Sessions::IcmpStatusToMessage(Sessions::IcmpErrorToStatus(type, code)), (IcmpMessageType{type, code}));
	EXPECT_EQ(Sessions::IcmpStatusToMessage(Sessions::IcmpErrorToStatus(3, 13)).type, -1);
	EXPECT_EQ(Sessions::IcmpStatusToMessage(Sessions::IcmpErrorToStatus(12, 0)).type, -1);
	// A send that fails at once yields an errno and no ICMP message; it must end up as the same
	// host or network unreachable.
	EXPECT_EQ(Sessions::IcmpStatusToMessage(Sessions::IcmpErrnoToStatus(EHOSTUNREACH)), (IcmpMessageType{3, 1}));
	EXPECT_EQ(Sessions::IcmpStatusToMessage(Sessions::IcmpErrnoToStatus(ENETUNREACH)), (IcmpMessageType{3, 0}));
}

TEST_F(IcmpSessionNet, EchoRepliesCarryTheirOwnRequestsNumbers)
{
	// "0 0" lets root open ICMP datagram sockets; "1 0" lets nobody, and raw sockets serve.
	for (const char* range : {"0 0", "1 0"})
	{
		SCOPED_TRACE(range);
		// The temporary stream is closed at the end of this statement, so the range is in force
		// before the session is made. The setting belongs to the network namespace, so the host's
		// own is untouched.
		std::ofstream(("/proc/sys/net/ipv4/ping_group_range")) << range;
		// Both rounds share one fixture object, so the count from the first must not carry over.
		m_closed = 0;
		std::unique_ptr<ICMP_Session> session = NewSession(kLoopback);
		std::unique_ptr<IP_Packet> first = Echo(kLoopback, 1, Pattern(32, 1));
		std::unique_ptr<IP_Packet> second = Echo(kLoopback, 2, Pattern(56, 2));
		ASSERT_TRUE(session->Send(first->GetPayload(), first.get()));
		ASSERT_TRUE(session->Send(second->GetPayload(), second.get()));

		// Both pings are under way before the first poll, so the replies are filed by sequence
		// number and may come in either order.
		std::map<int, std::vector<uint8_t>> replies;
		for (int i = 0; i < 2; i++)
		{
			std::optional<Sessions::SessionPayload> reply = PollSession(*session);
			ASSERT_TRUE(reply);
			EXPECT_EQ(reply->sourceIP, kLoopback);
			auto* icmp = dynamic_cast<ICMP_Packet*>(reply->payload.get());
			ASSERT_TRUE(icmp);
			EXPECT_EQ(icmp->type, 0);
			// On an ICMP datagram socket the kernel puts in an identifier of its own, so the
			// console's 0x1234 has to be restored in the reply.
			EXPECT_EQ(icmp->headerData[0], 0x12);
			EXPECT_EQ(icmp->headerData[1], 0x34);
			replies[icmp->headerData[3]] = Bytes(icmp->GetPayload());
		}
		EXPECT_EQ(replies[1], Pattern(32, 1));
		EXPECT_EQ(replies[2], Pattern(56, 2));
		EXPECT_EQ(m_closed, 1); // after its last ping
	}
}

TEST_F(IcmpSessionNet, UnreachableHostGetsTheRequestBack)
{
	std::unique_ptr<ICMP_Session> session = NewSession(kUnreachable);
	std::unique_ptr<IP_Packet> echo = Echo(kUnreachable, 7, Pattern(40, 3));
	// The namespace has an unreachable route for this address, so the host refuses the ping
	// itself. Send still succeeds, and the failure arrives as a reply from Recv.
	ASSERT_TRUE(session->Send(echo->GetPayload(), echo.get()));
	std::optional<Sessions::SessionPayload> reply = PollSession(*session);
	ASSERT_TRUE(reply);
	auto* icmp = dynamic_cast<ICMP_Packet*>(reply->payload.get());
	ASSERT_TRUE(icmp);
	EXPECT_EQ(icmp->type, 3);
	EXPECT_EQ(icmp->code, 1);
	// The error message keeps the echo's sequence number in its own header bytes.
	EXPECT_EQ(icmp->headerData[3], 7);
	// The request's IP header and the first 8 bytes of the echo.
	const std::vector<uint8_t> request = Written(*echo);
	// 20 bytes of IP header + 8 = 28, out of a request of 20 + 8 + 40 = 68 bytes.
	EXPECT_EQ(Bytes(icmp->GetPayload()), std::vector<uint8_t>(request.begin(), request.begin() + 28));
	EXPECT_EQ(m_closed, 1);
}

TEST_F(IcmpSessionNet, ConsolesPortUnreachableResetsTheConversation)
{
	const IPv4Address remote = IPv4Address::FromBytes(198, 51, 100, 7);
	const IPv4Address console = IPv4Address::FromBytes(192, 0, 2, 100);
	// The listener's key has no remote address and remote port 0, while the conversation's key is
	// complete. A refusal has to find either kind.
	ResetCounter listener(ConnectionKey{{}, 17, 5000, 0}, IPv4Address{});
	ResetCounter conversation(ConnectionKey{remote, 17, 5001, 53}, IPv4Address{});
	m_connections.Set(listener.key, &listener);
	m_connections.Set(conversation.key, &conversation);

	// The datagram the console refuses, as it quotes it: remote port 53 to console port 5000 or 5001.
	auto quoted = [&](uint16_t console_port, size_t delay) {
		auto* udp = new UDP_Packet(new PayloadData(Pattern(12, 0).data(), 12));
		// The quoted datagram travelled towards the console, so its source is the remote port and
		// its destination the console port, the reverse of the key's order.
		udp->sourcePort = 53;
		udp->destinationPort = console_port;
		IP_Packet ip(udp);
		ip.sourceIP = remote;
		ip.destinationIP = console;
		ip.timeToLive = 64;
		std::vector<uint8_t> bytes = Written(ip);
		// Keeps the 20-byte IP header and the 8-byte UDP header and drops the 12 bytes of data.
		bytes.resize(28);
		bytes.insert(bytes.begin(), delay, 0);
		return bytes;
	};

	// The expected resets are running totals, because the counters live through all the cases: the
	// conversation goes 0, 1, 1, 1.
	struct Case
	{
		const char* what;
		uint16_t console_port;
		size_t delay;
		int listener_resets, conversation_resets;
		const char* message;
	} cases[] = {
		{"the fixed port's listener", 5000, 0, 1, 0, "DEV9: ICMP: Reset Rejected Connection"},
		{"a conversation, quoted two bytes late", 5001, 2, 1, 1, "DEV9: ICMP: Payload delayed 2 bytes"},
		{"nothing found", 6000, 0, 1, 1, "DEV9: ICMP: Failed To Reset Rejected Connection"},
		{"too short to recover", 5000, 8, 1, 1, "DEV9: ICMP: Unable To Recover Data"},
	};
	std::unique_ptr<ICMP_Session> session = NewSession(remote);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestLogCapture log;
		std::vector<uint8_t> data = quoted(c.console_port, c.delay);
		// Leaves 23 bytes after the 8 zero bytes, one less than the 20 + 4 that reach to the end
		// of both UDP ports.
		if (c.delay == 8)
			data.resize(8 + 23);
		std::unique_ptr<IP_Packet> refusal = IcmpPacket(console, remote, 3, 3, {0, 0, 0, 0}, data);
		EXPECT_TRUE(session->Send(refusal->GetPayload(), refusal.get()));
		EXPECT_EQ(listener.resets, c.listener_resets);
		EXPECT_EQ(conversation.resets, c.conversation_resets);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
	}

	// Other messages are taken and answered by nothing.
	TestLogCapture log;
	std::unique_ptr<IP_Packet> timestamp = IcmpPacket(console, remote, 13, 0, {0, 1, 0, 1}, Pattern(12, 0));
	EXPECT_TRUE(session->Send(timestamp->GetPayload(), timestamp.get()));
	EXPECT_TRUE(log.Contains("DEV9: ICMP: Unsupported ICMP Type 13"));
	// No reply is expected, so five tries are enough; the default would wait for seconds.
	EXPECT_FALSE(PollSession(*session, 5));
	EXPECT_EQ(m_closed, 0);
	// The map holds pointers to the two local counters, so it is emptied before they go out of
	// scope.
	m_connections.Clear();
}

TEST_F(IcmpSessionNet, PingRefusedWithOneLineWhenTheHostAllowsNoIcmpSocket)
{
	// A child without CAP_NET_RAW, in a namespace where no group may open ICMP datagram sockets.
	std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0";
	TestTempDir dir("icmp_refused");
	// Capabilities are dropped in a child so that this process keeps its own for other tests. Test
	// failures recorded in the child would be lost to the parent, so the result travels as an exit
	// code.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
		// Version 3 of the capability interface splits its 64-bit sets over two structures, so
		// both are read and cleared.
		__user_cap_data_struct data[2] = {};
		if (syscall(SYS_capget, &header, data) != 0)
			_exit(10);
		for (__user_cap_data_struct& d : data)
			d.effective = d.permitted = d.inheritable = 0;
		if (syscall(SYS_capset, &header, data) != 0)
			_exit(11);
		// _exit runs no destructors, so the inner block ends the session and the log capture
		// first.
		int code = 0;
		{
			TestLogCapture log(dir);
			ICMP_Session session(ConnectionKey{kLoopback, 1, 0, 0}, IPv4Address{}, nullptr);
			session.remoteIP = kLoopback;
			int closed = 0;
			session.AddClosedHandler([&](Sessions::BaseSession*) { closed++; });
			std::unique_ptr<IP_Packet> echo = Echo(kLoopback, 1, Pattern(8, 0));
			// Send must fail and also close the session exactly once, with the one log line as the
			// only output.
			if (session.Send(echo->GetPayload(), echo.get()))
				code = 12;
			else if (closed != 1)
				code = 13;
			else if (log.Text() != "DEV9: ICMP: Ping refused: the host allows this program neither ICMP datagram sockets "
									"(sysctl net.ipv4.ping_group_range) nor raw sockets (CAP_NET_RAW)\n")
				code = 14;
		}
		_exit(code);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// The exit code means something only after a normal exit; a child killed by a signal fails
	// here.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: capabilities not dropped, 12: ping sent, 13: not closed, 14: log differs";
}
