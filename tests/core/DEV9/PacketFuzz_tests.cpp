// Fuzzed Ethernet frames from the console into the packet layer, the traffic loggers, the internal
// DHCP and DNS servers and the socket adapter's sessions. Every layer is also parsed from a copy of
// exactly its bytes, a packet that parses is written again and must parse again, and every frame
// given back to the console must be a whole Ethernet frame. The servers and the adapter run in a
// network namespace of the test's own (names the hosts table does not hold go to the resolver,
// which cannot leave the machine there); without one, only the packet layer is fuzzed.

#include "tests/TestFuzz.h"
#include "tests/core/DEV9/NetTestSupport.h"
#include "tests/core/DEV9/Sessions/SessionTestSupport.h"

#include "core/DEV9/InternalServers/DHCP_Server.h"
#include "core/DEV9/InternalServers/TrafficLoggers.h"
#include "core/DEV9/sockets.h"

#include <span>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;
using PacketReader::ARP::ARP_Packet;
using PacketReader::IP::ICMP::ICMP_Packet;
using PacketReader::IP::TCP::TCP_Packet;

namespace
{
	const IPv4Address kFuzzHostIP = IPv4Address::FromBytes(198, 51, 100, 1);

	NetFrame FuzzFrame(std::span<const uint8_t> bytes)
	{
		NetFrame frame;
		const size_t n = std::min(bytes.size(), sizeof(frame.buffer));
		std::memcpy(frame.buffer, bytes.data(), n);
		frame.size = static_cast<int>(n);
		return frame;
	}

	std::vector<uint8_t> FrameBytes(const NetFrame& frame)
	{
		return std::vector<uint8_t>(frame.buffer, frame.buffer + frame.size);
	}

	// A packet that parsed is written out and parsed again; what it writes is its stated length.
	template <typename Packet, typename Written>
	void ExpectReparses(const Written& packet)
	{
		const std::vector<uint8_t> bytes = Bytes(packet);
		EXPECT_TRUE(Packet::Parse(bytes.data(), static_cast<int>(bytes.size())) != nullptr) << "written again, it no longer parses";
	}

	// Every layer of a frame, each from an exact-size copy of its bytes.
	void ParseEveryLayer(const NetFrame& frame)
	{
		NetFrame copy = frame;
		std::unique_ptr<Ethernet_Packet> eth = Ethernet_Packet::Parse(&copy);
		if (!eth)
			return;
		auto* payload = static_cast<PayloadPtr*>(eth->GetPayload());
		const std::vector<uint8_t> inner(payload->Data(), payload->Data() + payload->GetLength());
		if (eth->protocol == 0x0806)
		{
			if (std::unique_ptr<ARP_Packet> arp = ARP_Packet::Parse(inner.data(), static_cast<int>(inner.size())))
				ExpectReparses<ARP_Packet>(*arp);
			return;
		}
		if (eth->protocol != 0x0800)
			return;
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(inner.data(), static_cast<int>(inner.size()));
		if (!ip)
			return;
		ip->VerifyCheckSum();
		ExpectReparses<IP_Packet>(*ip);
		auto* ip_payload = static_cast<IP_PayloadPtr*>(ip->GetPayload());
		const std::vector<uint8_t> transport(ip_payload->Data(), ip_payload->Data() + ip_payload->GetLength());
		const int n = static_cast<int>(transport.size());
		switch (ip->protocol)
		{
			case 1:
				if (std::unique_ptr<ICMP_Packet> icmp = ICMP_Packet::Parse(transport.data(), n))
					ExpectReparses<ICMP_Packet>(*icmp);
				break;
			case 6:
				if (std::unique_ptr<TCP_Packet> tcp = TCP_Packet::Parse(transport.data(), n))
					ExpectReparses<TCP_Packet>(*tcp);
				break;
			case 17:
			{
				std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(transport.data(), n);
				if (!udp)
					break;
				ExpectReparses<UDP_Packet>(*udp);
				const std::vector<uint8_t> data = Bytes(*udp->GetPayload());
				if (std::unique_ptr<DHCP_Packet> dhcp = DHCP_Packet::Parse(data.data(), static_cast<int>(data.size())))
					ExpectReparses<DHCP_Packet>(*dhcp);
				if (std::unique_ptr<DNS_Packet> dns = DNS_Packet::Parse(data.data(), static_cast<int>(data.size())))
					ExpectReparses<DNS_Packet>(*dns);
				// Both loggers on both kinds of message.
				InternalServers::DHCPTrafficLogger().LogPacket(udp.get());
				InternalServers::DNSTrafficLogger().LogPacket(udp.get());
				break;
			}
			default:
				break;
		}
	}

	// A frame for the console must be a whole Ethernet frame.
	void ExpectWholeFrame(NetFrame& frame)
	{
		ASSERT_GE(frame.size, 14);
		ASSERT_LE(frame.size, NetFrame::MaxSize);
		EXPECT_TRUE(Ethernet_Packet::Parse(&frame) != nullptr);
		ParseEveryLayer(frame);
	}

	std::vector<TestFuzz::Bytes> ConsoleFrameSeeds()
	{
		const MacAddress guest = NetAdapter::defaultMAC;
		const MacAddress broadcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
		const IPv4Address internal = IPv4Address::FromBytes(192, 0, 2, 1);
		std::vector<TestFuzz::Bytes> seeds;
		const auto add = [&](const NetFrame& frame) { seeds.push_back(FrameBytes(frame)); };

		// DHCP with every option the server and the logger know.
		add(UdpFrame(guest, broadcast, IPv4Address{}, IPv4Address::FromBytes(255, 255, 255, 255),
			Datagram(68, 67, DhcpRequest(1, {1, 3, 6, 15, 28, 51, 54, 58, 59},
								 {new DHCPopClientID(std::vector<uint8_t>{1, 0, 4, 0x1F, 0x82, 0x30, 0x31}), new DHCPopHostName(std::string("console")),
									 new DHCPopREQIP(IPv4Address::FromBytes(192, 0, 2, 100)), new DHCPopMMSGS(1400),
									 new DHCPopRouter({internal}), new DHCPopDNS({internal, IPv4Address::FromBytes(9, 9, 9, 9)}),
									 new DHCPopDnsName(std::string("lan")), new DHCPopClassID(std::string("class")),
									 new DHCPopBCIP(IPv4Address::FromBytes(192, 0, 2, 255)), new DHCPopSubnet(IPv4Address::FromBytes(255, 255, 255, 0)),
									 new DHCPopSERVIP(internal), new DHCPopIPLT(86400), new DHCPopT1(43200), new DHCPopT2(75600),
									 new DHCPopNBIOSType(8), new DHCPopMSGStr(std::string("hello"))}))));
		add(UdpFrame(guest, broadcast, IPv4Address{}, IPv4Address::FromBytes(255, 255, 255, 255),
			Datagram(68, 67, DhcpRequest(3, {1, 3, 6}, {new DHCPopREQIP(IPv4Address::FromBytes(192, 0, 2, 100)), new DHCPopSERVIP(internal)}))));
		// DNS: a name from the hosts table, one for the resolver, a type the server refuses.
		add(UdpFrame(guest, NetAdapter::internalMAC, kConsoleIP, internal, Datagram(40000, 53, DnsQuery(7, {{1, "printer.lan"}, {1, "localhost"}, {28, "v6.lan"}}))));
		{
			DNS_Packet answer;
			answer.id = 9;
			answer.SetQR(true);
			answer.questions.emplace_back("printer.lan", 1, 1);
			answer.answers.emplace_back("printer.lan", 1, 1, std::vector<uint8_t>{10, 0, 0, 5}, 60);
			answer.authorities.emplace_back("lan", 2, 1, std::vector<uint8_t>{3, 'n', 's', '1', 0}, 60);
			add(UdpFrame(guest, NetAdapter::internalMAC, kConsoleIP, internal, Datagram(53, 53, Bytes(answer))));
		}
		// ARP, ICMP, TCP with options, UDP and an IP option to a host.
		{
			auto* arp = new ARP_Packet(6, 4);
			arp->hardwareType = 1;
			arp->protocol = 0x0800;
			arp->op = 1;
			arp->senderHardwareAddress.assign(guest.bytes.begin(), guest.bytes.end());
			arp->senderProtocolAddress = {192, 0, 2, 100};
			arp->targetHardwareAddress.assign(6, 0);
			arp->targetProtocolAddress = {198, 51, 100, 1};
			add(EthernetFrameOf(guest, broadcast, 0x0806, arp));
		}
		{
			auto* echo = new ICMP_Packet(new PayloadData(32));
			echo->type = 8;
			echo->headerData[1] = 1;
			add(Ipv4Frame(guest, NetAdapter::internalMAC, kConsoleIP, kFuzzHostIP, echo));
		}
		add(Ipv4Frame(guest, NetAdapter::internalMAC, kConsoleIP, kFuzzHostIP,
			SessionTest::Segment({.sourcePort = 40000, .destinationPort = 9, .seq = 100, .flags = SessionTest::SYN}).release()));
		add(Ipv4Frame(guest, NetAdapter::internalMAC, kConsoleIP, kFuzzHostIP, Datagram(5000, 9, {1, 2, 3, 4})));
		{
			auto* ip = new IP_Packet(Datagram(5001, 9, {5}));
			ip->sourceIP = kConsoleIP;
			ip->destinationIP = kFuzzHostIP;
			ip->timeToLive = 1;
			ip->AddOption(new IPopRouterAlert(0));
			ip->AddOption(new IPopNOP());
			add(EthernetFrameOf(guest, NetAdapter::internalMAC, 0x0800, ip));
		}
		return seeds;
	}

	class PacketFuzz : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_skip = SessionTest::EnterTestNamespace();
			if (s_skip.empty() &&
				(NetNsTest::ShellStatus("ip link add gsrfuzz0 type veth peer name gsrfuzz1") != 0 ||
					NetNsTest::ShellStatus("ip addr add 198.51.100.1/24 dev gsrfuzz0") != 0 ||
					NetNsTest::ShellStatus("ip link set gsrfuzz1 up") != 0 || NetNsTest::ShellStatus("ip link set gsrfuzz0 up") != 0))
				s_skip = "could not add the host's interface";
		}

		void SetUp() override
		{
			m_saved = EmuConfig.DEV9;
			auto& c = EmuConfig.DEV9;
			c.InterceptDHCP = true;
			c.EthLogDHCP = true;
			c.EthLogDNS = true;
			c.EthDevice = "gsrfuzz0";
			c.EthHosts = {{"printer.lan", "", {10, 0, 0, 5}, true}};
		}

		void TearDown() override { EmuConfig.DEV9 = m_saved; }

		static std::string s_skip;
		KorvuConfig::DEV9Options m_saved;
	};
	std::string PacketFuzz::s_skip;
} // namespace

TEST_F(PacketFuzz, EveryLayerParsesInsideItsBytes)
{
	TestFuzz fuzz(0x50414b31);
	fuzz.Run(ConsoleFrameSeeds(), 50000, 3.0, [](std::span<const uint8_t> bytes) { ParseEveryLayer(FuzzFrame(bytes)); });
}

TEST_F(PacketFuzz, InternalServersAnswerWithWholeFrames)
{
	if (!s_skip.empty())
		GTEST_SKIP() << s_skip;
	TestFuzz fuzz(0x50414b32);
	fuzz.Run(ConsoleFrameSeeds(), 20000, 4.0, [](std::span<const uint8_t> bytes) {
		NetFrame frame = FuzzFrame(bytes);
		{
			TestAdapter adapter;
			adapter.send(&frame);
			// The resolver answers on threads of its own: a datagram to port 53 is given a moment.
			const bool dns = bytes.size() >= 38 && bytes[12] == 0x08 && bytes[13] == 0x00 && bytes[36] == 0 && bytes[37] == 53;
			const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(dns ? 20 : 0);
			NetFrame reply;
			do
			{
				while (adapter.TakeInternalReply(&reply))
				{
					ExpectWholeFrame(reply);
					adapter.LogIncomingFrame(&reply);
				}
			} while (std::chrono::steady_clock::now() < until);
		}
	});
}

TEST_F(PacketFuzz, SocketAdapterTakesConsoleFrames)
{
	if (!s_skip.empty())
		GTEST_SKIP() << s_skip;
	TestFuzz fuzz(0x50414b33);
	std::vector<TestFuzz::Bytes> seeds = ConsoleFrameSeeds();
	fuzz.Run(seeds, 5000, 4.0, [&](std::span<const uint8_t> bytes) {
		// Host-only destinations too, now and then.
		EmuConfig.DEV9.EthAllowLoopback = fuzz.Below(4) == 0;
		SocketAdapter adapter;
		ASSERT_TRUE(adapter.isReady());
		NetFrame frame = FuzzFrame(bytes);
		adapter.send(&frame);
		NetFrame reply;
		for (int i = 0; i < 3; i++)
		{
			if (adapter.recv(&reply))
				ExpectWholeFrame(reply);
		}
		adapter.phyReset();
		adapter.recv(&reply);
	});
}
