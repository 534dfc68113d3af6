// The internal DHCP server: addresses from the settings, the option set of each reply and the
// reply size.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/Config.h"
#include "core/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DHCP;
using InternalServers::InternalDHCPServer;

namespace
{
	// Drives an InternalDHCPServer in process: Ask wraps request bytes in a UDP datagram, passes
	// it to Send, takes the reply from Recv and parses it for the test to inspect. The server
	// works from the global EmuConfig.DEV9, so SetUp saves those settings and fills in known ones,
	// and TearDown puts the old ones back. The tests change settings first and call Init
	// afterwards, and a new test needs the same order. Codes and Find read the parsed options, and
	// Offered gathers the address options into one Lease.
	class DHCPServer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig.DEV9;
			// A reference, so the assignments below reach the global settings; with a copy the
			// server would still see the old ones.
			auto& c = EmuConfig.DEV9;
			c.PS2IP = {192, 168, 1, 50};
			c.AutoMask = false;
			c.Mask = {255, 255, 255, 0};
			c.AutoGateway = false;
			c.Gateway = {192, 168, 1, 1};
			c.ModeDNS1 = DnsMode::Manual;
			c.DNS1 = {9, 9, 9, 9};
			c.ModeDNS2 = DnsMode::Internal;
		}
		void TearDown() override { EmuConfig.DEV9 = m_saved; }

		// Sends a request and returns the parsed reply (null when none was queued).
		std::unique_ptr<DHCP_Packet> Ask(InternalDHCPServer& server, const std::vector<uint8_t>& request, int* size = nullptr)
		{
			std::unique_ptr<UDP_Packet> udp(Datagram(68, 67, request));
			// EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
			// compile in a function that returns a pointer. Send is expected to return true even
			// for a message that gets no reply, such as a release.
			EXPECT_TRUE(server.Send(udp.get()));
			std::unique_ptr<UDP_Packet> reply = server.Recv();
			if (!reply)
				return nullptr;
			EXPECT_EQ(reply->sourcePort, 67);
			EXPECT_EQ(reply->destinationPort, 68);
			// Held in the fixture, so the bytes outlast the reply datagram, which is destroyed
			// when this function returns. The next Ask overwrites them.
			m_bytes = Bytes(*reply->GetPayload());
			if (size)
				*size = static_cast<int>(m_bytes.size());
			return DHCP_Packet::Parse(m_bytes.data(), static_cast<int>(m_bytes.size()));
		}

		static std::vector<uint8_t> Codes(const DHCP_Packet& packet)
		{
			std::vector<uint8_t> codes;
			for (const auto* option : packet.options)
				codes.push_back(option->GetCode());
			return codes;
		}

		// Returns the first option with the given code, or null. The cast is not checked at run
		// time, so T has to be the class that goes with the code, such as DHCPopSubnet for 1. The
		// result is one of the packet's own option pointers, so keep the packet alive while using
		// it.
		template <typename T>
		static const T* Find(const DHCP_Packet& packet, uint8_t code)
		{
			for (const auto* option : packet.options)
				if (option->GetCode() == code)
					return static_cast<const T*>(option);
			return nullptr;
		}

		// The lease the server hands out: its reply to a request for the subnet, router, DNS and
		// broadcast options.
		struct Lease
		{
			IPv4Address console;
			IPv4Address netmask;
			std::vector<IPv4Address> routers;
			std::vector<IPv4Address> dns;
			IPv4Address broadcast;
		};
		// An option missing from the reply leaves its field as constructed, so routers and dns are
		// then empty. That lets a test compare the lists without checking for null first.
		Lease Offered(InternalDHCPServer& server)
		{
			Lease lease;
			std::unique_ptr<DHCP_Packet> reply = Ask(server, DhcpRequest(3, {1, 3, 6, 28}));
			EXPECT_TRUE(reply);
			if (!reply)
				return lease;
			lease.console = reply->yourIP;
			if (const DHCPopSubnet* subnet = Find<DHCPopSubnet>(*reply, 1))
				lease.netmask = subnet->value;
			if (const DHCPopRouter* routers = Find<DHCPopRouter>(*reply, 3))
				lease.routers = routers->addresses;
			if (const DHCPopDNS* dns = Find<DHCPopDNS>(*reply, 6))
				lease.dns = dns->addresses;
			if (const DHCPopBCIP* broadcast = Find<DHCPopBCIP>(*reply, 28))
				lease.broadcast = broadcast->value;
			return lease;
		}

		KorvuConfig::DEV9Options m_saved;
		std::vector<uint8_t> m_bytes;
	};
} // namespace

TEST_F(DHCPServer, OptionSetsByMessageType)
{
	int replies = 0;
	// Counts the server's notifications, which the end of the test compares with the number of
	// replies.
	InternalDHCPServer server([&] { replies++; });
	server.Init(nullptr);

	// Discover without a request list: type, lease, server and end.
	std::unique_ptr<DHCP_Packet> reply = Ask(server, DhcpRequest(1, {}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(Codes(*reply), (std::vector<uint8_t>{53, 51, 54, 255}));
	EXPECT_EQ(Find<DHCPopMSG>(*reply, 53)->value, 2);
	EXPECT_EQ(Find<DHCPopIPLT>(*reply, 51)->value, 86400u);
	EXPECT_EQ(reply->op, 2);
	EXPECT_EQ(reply->transactionID, 0x12345678u);
	EXPECT_EQ(reply->yourIP, IPv4Address::FromBytes(192, 168, 1, 50));
	EXPECT_EQ(reply->serverIP, NetAdapter::internalIP);
	EXPECT_EQ(0, std::memcmp(reply->clientHardwareAddress, NetAdapter::defaultMAC.bytes.data(), 6));

	// Request for everything: in the order asked, unknown codes logged.
	{
		TestLogCapture log;
		// Seven codes are asked for and six answered, as 42 is left out. 53 comes first and 51, 54
		// and 255 come last, though none of these four is in the request list.
		reply = Ask(server, DhcpRequest(3, {1, 3, 6, 15, 28, 50, 42}, {new DHCPopIPLT(600)}));
		ASSERT_TRUE(reply);
		EXPECT_EQ(Codes(*reply), (std::vector<uint8_t>{53, 1, 3, 6, 15, 28, 50, 51, 54, 255}));
		EXPECT_TRUE(log.Contains("DHCP: Got Unhandled Request 42"));
	}
	EXPECT_EQ(Find<DHCPopMSG>(*reply, 53)->value, 5);
	EXPECT_EQ(Find<DHCPopSubnet>(*reply, 1)->value, IPv4Address::FromBytes(255, 255, 255, 0));
	EXPECT_EQ(Find<DHCPopRouter>(*reply, 3)->addresses, std::vector<IPv4Address>{IPv4Address::FromBytes(192, 168, 1, 1)});
	EXPECT_EQ(Find<DHCPopDNS>(*reply, 6)->addresses,
		(std::vector<IPv4Address>{IPv4Address::FromBytes(9, 9, 9, 9), NetAdapter::internalIP}));
	EXPECT_EQ(Find<DHCPopDnsName>(*reply, 15)->value, "KORVU");
	EXPECT_EQ(Find<DHCPopBCIP>(*reply, 28)->value, IPv4Address::FromBytes(192, 168, 1, 255));
	// The client's own lease time is taken over in place of the 86400 seconds offered above.
	EXPECT_EQ(Find<DHCPopIPLT>(*reply, 51)->value, 600u);

	// Release: no reply. Inform: server and end only.
	EXPECT_FALSE(Ask(server, DhcpRequest(7, {1})));
	reply = Ask(server, DhcpRequest(8, {1, 3}));
	ASSERT_TRUE(reply);
	// The request list {1, 3} has no effect here, and the reply carries no message type, so
	// looking up 53 would give null.
	EXPECT_EQ(Codes(*reply), (std::vector<uint8_t>{54, 255}));
	// One each for discover, request and inform; the release adds none.
	EXPECT_EQ(replies, 3);
}

TEST_F(DHCPServer, NoRouterOrDnsWhenNoneAndMismatchesStillAnswered)
{
	auto& c = EmuConfig.DEV9;
	c.Gateway = {0, 0, 0, 0};
	c.DNS1 = {0, 0, 0, 0};
	c.ModeDNS2 = DnsMode::Manual;
	InternalDHCPServer server(nullptr);
	server.Init(nullptr);
	std::unique_ptr<DHCP_Packet> reply = Ask(server, DhcpRequest(3, {1, 3, 6, 15}));
	ASSERT_TRUE(reply);
	// Codes 3 and 6 were asked for but are left out altogether, not sent with a zero address.
	EXPECT_EQ(Codes(*reply), (std::vector<uint8_t>{53, 1, 15, 51, 54, 255}));

	TestLogCapture log;
	reply = Ask(server, DhcpRequest(3, {}, {new DHCPopSERVIP(IPv4Address::FromBytes(10, 0, 0, 1)),
											   new DHCPopREQIP(IPv4Address::FromBytes(10, 0, 0, 9))}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(Find<DHCPopMSG>(*reply, 53)->value, 5);
	EXPECT_EQ(reply->yourIP, IPv4Address::FromBytes(192, 168, 1, 50));
	EXPECT_TRUE(log.Contains("DHCP: ServIP missmatch"));
	EXPECT_TRUE(log.Contains("DHCP: ReqIP missmatch"));
}

// Option 57 counts the whole IP datagram, while Ask measures the UDP payload, so 28 bytes of
// headers (20 IP, 8 UDP) come off: 1500 gives 1472 and 1000 gives 972. Values below 576 are raised
// to it and values above 1500 lowered to it. The payload fills the limit exactly, however few
// options it holds.
TEST_F(DHCPServer, MaximumMessageSizeIsKeptAndHeldToAFrame)
{
	// One server serves all the cases, so their order matters: the case without option 57 relies
	// on the 1500 from the case before it.
	InternalDHCPServer server(nullptr);
	server.Init(nullptr);
	int size = 0;
	struct Case
	{
		int asked; // -1: no option 57
		int message_bytes;
	} cases[] = {
		{1500, 1472},
		{-1, 1472}, // kept for later requests
		{576, 548},
		{0, 548}, // below what every client takes
		{65535, 1472}, // beyond a frame
		{300, 548},
		{1000, 972},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.asked);
		std::vector<PacketReader::IP::BaseOption*> extra;
		if (c.asked >= 0)
			extra.push_back(new DHCPopMMSGS(static_cast<uint16_t>(c.asked)));
		ASSERT_TRUE(Ask(server, DhcpRequest(1, {1}, extra), &size));
		EXPECT_EQ(size, c.message_bytes);
	}
}

TEST_F(DHCPServer, AddressesFromSettingsAndTheHostAdapter)
{
	auto& c = EmuConfig.DEV9;
	HostAdapter host;
	host.name = "eth9";
	host.addresses = {IPv4Address::FromBytes(10, 1, 2, 3)};
	host.netmasks = {IPv4Address::FromBytes(255, 255, 0, 0)};
	host.gateways = {IPv4Address::FromBytes(0, 0, 0, 0), IPv4Address::FromBytes(10, 1, 0, 1)};
	host.dnsServers = {IPv4Address::FromBytes(10, 1, 0, 53), IPv4Address::FromBytes(10, 1, 0, 54)};

	InternalDHCPServer server(nullptr);
	c.AutoMask = true;
	c.AutoGateway = true;
	c.ModeDNS1 = DnsMode::Auto;
	c.ModeDNS2 = DnsMode::Internal;
	server.Init(&host);
	Lease lease = Offered(server);
	EXPECT_EQ(lease.netmask, IPv4Address::FromBytes(255, 255, 0, 0));
	EXPECT_EQ(lease.routers, std::vector<IPv4Address>{IPv4Address::FromBytes(10, 1, 0, 1)});
	EXPECT_EQ(lease.dns, (std::vector<IPv4Address>{IPv4Address::FromBytes(10, 1, 0, 53), NetAdapter::internalIP}));
	EXPECT_EQ(lease.broadcast, IPv4Address::FromBytes(192, 168, 255, 255));

	c.ModeDNS2 = DnsMode::Auto;
	server.Init(&host);
	EXPECT_EQ(Offered(server).dns,
		(std::vector<IPv4Address>{IPv4Address::FromBytes(10, 1, 0, 53), IPv4Address::FromBytes(10, 1, 0, 54)}));

	// Arguments win over settings.
	server.Init(&host, IPv4Address::FromBytes(192, 0, 2, 100), IPv4Address::FromBytes(255, 255, 255, 0), NetAdapter::internalIP);
	// AutoMask and AutoGateway are still on, yet the adapter's mask and gateway give way to the
	// arguments.
	lease = Offered(server);
	EXPECT_EQ(lease.console, IPv4Address::FromBytes(192, 0, 2, 100));
	EXPECT_EQ(lease.routers, std::vector<IPv4Address>{NetAdapter::internalIP});
	EXPECT_EQ(lease.broadcast, IPv4Address::FromBytes(192, 0, 2, 255));

	// Auto with no adapter DNS server: the second moves up, and the reply names one server.
	c.ModeDNS2 = DnsMode::Internal;
	// Opened before Init, so the message is caught whether it is logged there or while the reply
	// is built.
	TestLogCapture log;
	server.Init(nullptr);
	EXPECT_EQ(Offered(server).dns, std::vector<IPv4Address>{NetAdapter::internalIP});
	EXPECT_TRUE(log.Contains("DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1"));
}
