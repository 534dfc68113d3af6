// The adapter base: the receive filter, the routing of the console's frames to the internal
// servers, their replies as frames, the EEPROM's MAC, and the network's start, stop and settings
// changes with an adapter of the test's.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/DEV9TestSupport.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	class NetAdapterBase : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig.DEV9;
			EmuConfig.DEV9.InterceptDHCP = true;
			EmuConfig.DEV9.PS2IP = {192, 0, 2, 100};
			EmuConfig.DEV9.AutoMask = false;
			EmuConfig.DEV9.Mask = {255, 255, 255, 0};
			EmuConfig.DEV9.EthHosts = {{"printer.lan", "", {10, 0, 0, 5}, true}};
		}
		void TearDown() override { EmuConfig.DEV9 = m_saved; }

		static NetFrame RawFrame(const MacAddress& dst, const MacAddress& src, int size)
		{
			NetFrame frame;
			std::memcpy(frame.buffer, dst.bytes.data(), 6);
			std::memcpy(frame.buffer + 6, src.bytes.data(), 6);
			frame.buffer[12] = 0x08;
			return frame;
		}

		KorvuConfig::DEV9Options m_saved;
	};
} // namespace

TEST_F(NetAdapterBase, AcceptFrameFilter)
{
	TestAdapter adapter;
	const MacAddress multicast = {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
	struct Case
	{
		const char* what;
		MacAddress dst, src;
		int length;
		bool accepted;
	} cases[] = {
		{"to the console", NetAdapter::defaultMAC, kOtherMAC, 60, true},
		{"broadcast", NetAdapter::broadcastMAC, kOtherMAC, 342, true},
		{"a full frame", NetAdapter::defaultMAC, kOtherMAC, 1514, true},
		{"another host", kOtherMAC, NetAdapter::internalMAC, 60, false},
		{"multicast", multicast, kOtherMAC, 60, false},
		{"the console's own", NetAdapter::broadcastMAC, NetAdapter::defaultMAC, 60, false},
		{"over a frame", NetAdapter::defaultMAC, kOtherMAC, 1515, false},
		{"under a header", NetAdapter::defaultMAC, kOtherMAC, 13, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		NetFrame frame = RawFrame(c.dst, c.src, 0);
		EXPECT_EQ(adapter.AcceptFrame(&frame, c.length), c.accepted);
		EXPECT_EQ(frame.size, c.accepted ? c.length : 0);
	}
}

TEST_F(NetAdapterBase, RoutesTheConsolesFramesAndWrapsReplies)
{
	TestAdapter adapter;

	// DHCP goes to the server; the reply is a broadcast from the internal address.
	NetFrame frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP,
		Datagram(68, 67, DhcpRequest(1, {1})));
	EXPECT_TRUE(adapter.OfferToInternalServers(&frame));
	NetFrame reply;
	ASSERT_TRUE(adapter.TakeInternalReply(&reply));
	ParsedReply parsed;
	ASSERT_TRUE(ParseReply(&reply, &parsed));
	EXPECT_EQ(parsed.eth->destinationMAC, NetAdapter::defaultMAC);
	EXPECT_EQ(parsed.eth->sourceMAC, NetAdapter::internalMAC);
	EXPECT_EQ(parsed.ip->sourceIP, NetAdapter::internalIP);
	EXPECT_EQ(parsed.ip->destinationIP, NetAdapter::broadcastIP);
	EXPECT_TRUE(parsed.ip->VerifyCheckSum());
	EXPECT_TRUE(parsed.udp->VerifyChecksum(parsed.ip->sourceIP, parsed.ip->destinationIP));
	EXPECT_EQ(reply.size, 14 + 20 + 8 + 548);
	EXPECT_FALSE(adapter.TakeInternalReply(&reply));

	// DNS to 192.0.2.1: the guest address is learnt and the answer goes to it.
	frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::internalMAC, kConsoleIP, NetAdapter::internalIP,
		Datagram(5353, 53, DnsQuery(9, {{1, "printer.lan"}})));
	EXPECT_TRUE(adapter.OfferToInternalServers(&frame));
	EXPECT_EQ(adapter.GetGuestIP(), kConsoleIP);
	ASSERT_TRUE(adapter.TakeInternalReply(&reply));
	ASSERT_TRUE(ParseReply(&reply, &parsed));
	EXPECT_EQ(parsed.ip->destinationIP, kConsoleIP);
	EXPECT_EQ(parsed.udp->sourcePort, 53);
	EXPECT_EQ(parsed.udp->destinationPort, 5353);

	// Swallowed: other ports and other protocols to 192.0.2.1. Passed on: other destinations.
	frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::internalMAC, kConsoleIP, NetAdapter::internalIP, Datagram(5000, 80, {1}));
	EXPECT_TRUE(adapter.OfferToInternalServers(&frame));
	{
		IP_Packet* ip = new IP_Packet(new PacketReader::IP::TCP::TCP_Packet(new PayloadData(0)));
		ip->sourceIP = kConsoleIP;
		ip->destinationIP = NetAdapter::internalIP;
		Ethernet_Packet eth(ip);
		eth.protocol = 0x0800;
		ASSERT_TRUE(eth.WriteTo(&frame));
		EXPECT_TRUE(adapter.OfferToInternalServers(&frame));
	}
	frame = UdpFrame(NetAdapter::defaultMAC, kOtherMAC, kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7), Datagram(5000, 53, {1}));
	EXPECT_FALSE(adapter.OfferToInternalServers(&frame));
	NetFrame arp = RawFrame(NetAdapter::broadcastMAC, NetAdapter::defaultMAC, 0);
	arp.buffer[13] = 0x06;
	arp.size = 42;
	EXPECT_FALSE(adapter.OfferToInternalServers(&arp));
	EXPECT_FALSE(adapter.TakeInternalReply(&reply));

	// With DHCP interception off, a DHCP request goes out through the back end.
	EmuConfig.DEV9.InterceptDHCP = false;
	adapter.ReloadInternalServer(nullptr);
	frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP, Datagram(68, 67, DhcpRequest(1, {1})));
	EXPECT_FALSE(adapter.OfferToInternalServers(&frame));
	adapter.ReloadInternalServer(nullptr, true);
	EXPECT_TRUE(adapter.OfferToInternalServers(&frame));
}

TEST_F(NetAdapterBase, TrafficLogLinesForBothDirections)
{
	EmuConfig.DEV9.EthLogDHCP = true;
	EmuConfig.DEV9.EthLogDNS = true;
	TestAdapter adapter;
	TestLogCapture log;
	NetFrame frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::internalMAC, kConsoleIP, NetAdapter::internalIP,
		Datagram(5353, 53, DnsQuery(9, {{1, "printer.lan"}})));
	adapter.send(&frame);
	NetFrame reply;
	ASSERT_TRUE(adapter.recv(&reply));
	EXPECT_TRUE(log.Contains("DEV9: DNS: Packet Sent To 192.0.2.1\nDEV9: DNS: ID 9\n"));
	EXPECT_TRUE(log.Contains("DEV9: DNS: Packet Sent From 192.0.2.1\nDEV9: DNS: ID 9\n"));
	EXPECT_TRUE(log.Contains("DEV9: DNS: Ans0 Data 10:0:0:5"));
	frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP, Datagram(68, 67, DhcpRequest(1, {1})));
	adapter.send(&frame);
	ASSERT_TRUE(adapter.recv(&reply));
	EXPECT_TRUE(log.Contains("DEV9: DHCP: Packet Sent To 255.255.255.255\nDEV9: DHCP: Host PC IP is 0.0.0.0\n"));
	EXPECT_TRUE(log.Contains("DEV9: DHCP: Packet Sent From 192.0.2.1\n"));
	EXPECT_TRUE(log.Contains("DEV9: DHCP: Message DHCP Offer (2)"));
}

TEST_F(NetAdapterBase, NullAdapterRecordIsLogged)
{
	TestLogCapture log;
	TestAdapter adapter;
	adapter.ReloadInternalServer(nullptr);
	EXPECT_TRUE(log.Contains("DEV9: InitInternalServer() got nullptr for adapter"));
	EXPECT_TRUE(log.Contains("DEV9: ReloadInternalServer() got nullptr for adapter"));
}

namespace
{
	class NetBay : public DEV9Test::BayFixture
	{
	protected:
		void TearDown() override
		{
			TermNet();
			DEV9Test::BayFixture::TearDown();
		}
	};
} // namespace

TEST_F(NetBay, GuestMacGoesIntoTheEeprom)
{
	uint16_t saved[4];
	std::memcpy(saved, dev9.eeprom, sizeof(saved));
	{
		TestAdapter adapter;
		uint16_t words[4];
		std::memcpy(words, dev9.eeprom, sizeof(words));
		EXPECT_EQ(words[0], 0x0400);
		EXPECT_EQ(words[1], 0x821F);
		EXPECT_EQ(words[2], 0x3130);
		EXPECT_EQ(words[3], 0xB74F);
		adapter.SetGuestMAC(kOtherMAC);
		std::memcpy(words, dev9.eeprom, sizeof(words));
		EXPECT_EQ(words[0], 0x0002);
		EXPECT_EQ(words[3], 0x0102);
		EXPECT_EQ(adapter.GetGuestMAC(), kOtherMAC);
	}
	std::memcpy(dev9.eeprom, saved, sizeof(saved));
}

TEST_F(NetBay, StartStopAndSettingsChanges)
{
	// No device is set: no back end starts, and every API value leaves the network off.
	for (NetApi api : {NetApi::Unset, NetApi::PCAP_Bridged, NetApi::PCAP_Switched, NetApi::TAP, NetApi::Sockets})
	{
		EmuConfig.DEV9.EthApi = api;
		EmuConfig.DEV9.EthEnable = true;
		TestLogCapture log;
		EXPECT_FALSE(InitNet(GetNetAdapter()));
		EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
		EXPECT_TRUE(log.Contains("DEV9: Failed to GetNetAdapter()"));
	}
	EXPECT_TRUE(NetIsOff());

	// A test adapter: SMAP's hooks reach it while it runs, and a second start leaves it in place.
	auto owned = std::make_unique<TestAdapter>();
	TestAdapter* adapter = owned.get();
	bool dropped = false;
	adapter->destroyed = &dropped;
	ASSERT_TRUE(InitNet(std::move(owned)));
	bool refused_dropped = false;
	auto refused = std::make_unique<TestAdapter>();
	refused->destroyed = &refused_dropped;
	EXPECT_FALSE(InitNet(std::move(refused)));
	EXPECT_TRUE(refused_dropped);
	NetFrame frame = UdpFrame(NetAdapter::defaultMAC, kOtherMAC, kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7), Datagram(5000, 9, {1}));
	NetSendFrame(frame);
	NetResetAdapter();
	EXPECT_EQ(adapter->sent, 1);
	EXPECT_EQ(adapter->resets, 1);
	ASSERT_EQ(adapter->forwarded.size(), 1u);

	// Only a logging switch changed: the same adapter re-reads its settings.
	EmuConfig.DEV9.EthEnable = true;
	EmuConfig.DEV9.EthApi = NetApi::TAP;
	KorvuConfig old_config = EmuConfig;
	EmuConfig.DEV9.EthLogDNS = true;
	ApplyNetSettings(old_config);
	EXPECT_EQ(adapter->applied, 1);
	NetSendFrame(frame);
	EXPECT_EQ(adapter->sent, 2);
	EXPECT_FALSE(dropped);

	// Another device: stopped, and the new start fails (no back end).
	old_config = EmuConfig;
	EmuConfig.DEV9.EthDevice = "eth1";
	TestLogCapture log;
	ApplyNetSettings(old_config);
	EXPECT_TRUE(log.Contains("DEV9: Waiting for RX-net thread to terminate..\nDEV9: Done\n"));
	EXPECT_TRUE(log.Contains("DEV9: Failed to GetNetAdapter()"));
	EXPECT_TRUE(dropped);

	// Turned off while running: stopped.
	auto second = std::make_unique<TestAdapter>();
	bool second_dropped = false;
	second->destroyed = &second_dropped;
	ASSERT_TRUE(InitNet(std::move(second)));
	EmuConfig.DEV9.EthEnable = true;
	old_config = EmuConfig;
	EmuConfig.DEV9.EthEnable = false;
	ApplyNetSettings(old_config);
	EXPECT_TRUE(second_dropped);
	EXPECT_TRUE(NetIsOff());
}

TEST_F(NetAdapterBase, BlockingAdapterHandsRepliesToItsServerThread)
{
	// The server thread delivers to SMAP; until SMAP can take a frame the replies wait in the
	// queues, and the base recv leaves them to that thread.
	auto adapter = std::make_unique<TestAdapter>(true);
	for (int i = 0; i < 3; i++)
	{
		NetFrame frame = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP,
			Datagram(68, 67, DhcpRequest(1, {1})));
		EXPECT_TRUE(adapter->send(&frame));
	}
	NetFrame reply;
	EXPECT_FALSE(adapter->recv(&reply));
	// Destruction stops the thread and frees the waiting replies.
	adapter.reset();
}

namespace
{
	// An "eeprom.dat" of two words: too short for a MAC and its sum.
	class NetShortEeprom : public NetBay
	{
	protected:
		void BeforeInit() override
		{
			std::ofstream out("eeprom.dat", std::ios::binary);
			out.write("\x12\x34\x56\x78", 4);
		}
	};
} // namespace

TEST_F(NetShortEeprom, MacIsNotWrittenPastTheImage)
{
	ASSERT_EQ(DEV9EepromWords(), 2u);
	TestAdapter adapter;
	EXPECT_EQ(adapter.GetGuestMAC(), NetAdapter::defaultMAC);
	std::ifstream in("eeprom.dat", std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(bytes, std::string("\x12\x34\x56\x78", 4));
}
