// The DHCP and DNS loggers print their lines for example packets.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

// Builds DHCP and DNS packets, passes them through Datagram to the traffic loggers and compares
// the captured log text. The DHCP test looks for separate blocks of lines, so it fixes the order
// within a block but not between blocks. The DNS test compares the whole output, so an extra,
// missing or moved line fails it.
TEST(NetTrafficLoggers, DhcpDiscover)
{
	HostAdapter host;
	host.addresses = {IPv4Address::FromBytes(10, 9, 8, 7)};
	InternalServers::DHCPTrafficLogger logger;
	logger.Init(&host);

	// Eight options in all: the message type, the request list, the five given here and the end
	// marker. Code 99 is there to show how an unknown request is printed.
	std::vector<uint8_t> discover = DhcpRequest(1, {1, 3, 99},
		{new DHCPopClientID(std::vector<uint8_t>{1, 0xAB, 0x0C}), new DHCPopNBIOSType(0x0A), new DHCPopHostName(std::string("ps2")),
			new DHCPopRouter({IPv4Address::FromBytes(10, 0, 0, 1)}),
			new DHCPopDNS({IPv4Address::FromBytes(9, 9, 9, 9), IPv4Address::FromBytes(1, 1, 1, 1)})});
	// Offset 28 is the client hardware address in the DHCP header, after 12 bytes of fixed fields
	// and four IPv4 addresses.
	std::memcpy(discover.data() + 28, kOtherMAC.bytes.data(), 6);
	std::unique_ptr<UDP_Packet> udp(Datagram(68, 67, discover));
	TestLogCapture log;
	logger.LogPacket(udp.get());
	const std::string text = log.Text();
	// The sizes include the code and length bytes: 2 + 1 = 3 for the message type, 2 + 4 = 6 for
	// one router, 2 + 8 = 10 for two DNS servers. The end marker is a lone code byte, so 1.
	// NetBIOS type 0x0A has bits 2 and 8 set, which are the P and H nodes.
	for (const char* line : {
			 "DEV9: DHCP: Host PC IP is 10.9.8.7\n",
			 "DEV9: DHCP: Op Request (1)\n",
			 "DEV9: DHCP: Hardware Type Ethernet (1)\n",
			 "DEV9: DHCP: Hardware Address Length 6\n",
			 "DEV9: DHCP: Transaction ID 305419896\n",
			 "DEV9: DHCP: Flags 0x0000\n",
			 "DEV9: DHCP: Client IP 0.0.0.0\n",
			 "DEV9: DHCP: Client Hardware Address 02:00:00:00:00:01\n",
			 "DEV9: DHCP: Magic Cookie 0x63825363\n",
			 "DEV9: DHCP: Options Count 8\n",
			 "DEV9: DHCP: Option Message Type (53)\nDEV9: DHCP: Option Size 3\nDEV9: DHCP: Message DHCP Discover (1)\n",
			 "DEV9: DHCP: Request Count 3\nDEV9: DHCP: Requested Subnet (1)\nDEV9: DHCP: Requested Routers (3)\nDEV9: DHCP: Requested Unknown (99)\n",
			 "DEV9: DHCP: Client ID 01:AB:0C\n",
			 "DEV9: DHCP: NetBIOS B-Node False\nDEV9: DHCP: NetBIOS P-Node True\nDEV9: DHCP: NetBIOS M-Node False\nDEV9: DHCP: NetBIOS H-Node True\n",
			 "DEV9: DHCP: Host Name ps2\n",
			 "DEV9: DHCP: Option Routers (3)\nDEV9: DHCP: Option Size 6\nDEV9: DHCP: Routers Count 1\nDEV9: DHCP: Router 10.0.0.1\n",
			 "DEV9: DHCP: Option DNS (6)\nDEV9: DHCP: Option Size 10\nDEV9: DHCP: DNS Count 2\nDEV9: DHCP: DNS 9.9.9.9\nDEV9: DHCP: DNS 1.1.1.1\n",
			 "DEV9: DHCP: Option End (255)\nDEV9: DHCP: Option Size 1\n",
		 })
		EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;

	// A hardware address length of 20 prints 16 bytes.
	discover[2] = 20;
	// The datagram is built again from the changed bytes. The address field is 16 bytes long, so a
	// length of 20 must not carry the output into the field after it: six address bytes and ten
	// zeros are printed.
	udp.reset(Datagram(68, 67, discover));
	TestLogCapture log2;
	logger.LogPacket(udp.get());
	EXPECT_TRUE(log2.Contains("DEV9: DHCP: Client Hardware Address 02:00:00:00:00:01:00:00:00:00:00:00:00:00:00:00\n"));
}

TEST(NetTrafficLoggers, DnsResponse)
{
	DNS_Packet dns;
	dns.id = 77;
	dns.SetQR(true);
	dns.SetRD(true);
	dns.SetRA(true);
	dns.SetRCode(2);
	dns.questions.emplace_back("printer.lan", 1, 1);
	dns.answers.emplace_back("printer.lan", 1, 1, std::vector<uint8_t>{10, 0, 0, 5}, 10800);
	// An entry without data, to show that its line is still printed, with nothing after the space.
	dns.additional.emplace_back("empty.lan", 16, 1, std::vector<uint8_t>{}, 5);
	std::unique_ptr<UDP_Packet> udp(Datagram(53, 40000, Bytes(dns)));
	TestLogCapture log;
	InternalServers::DNSTrafficLogger().LogPacket(udp.get());
	// Entries are numbered from 0 within each section, and the empty authority section prints only
	// its count. Data bytes are decimal and joined by colons, as in 10:0:0:5.
	EXPECT_EQ(log.Text(),
		"DEV9: DNS: ID 77\n"
		"DEV9: DNS: Is Response? True\n"
		"DEV9: DNS: OpCode Query (0)\n"
		"DEV9: DNS: Is Authoritative (not cached)? False\n"
		"DEV9: DNS: Is Truncated? False\n"
		"DEV9: DNS: Recursion Desired? True\n"
		"DEV9: DNS: Recursion Available? True\n"
		"DEV9: DNS: Zero 0\n"
		"DEV9: DNS: Authenticated Data? False\n"
		"DEV9: DNS: Checking Disabled? False\n"
		"DEV9: DNS: Result ServerFailure (2)\n"
		"DEV9: DNS: Question Count 1\n"
		"DEV9: DNS: Answer Count 1\n"
		"DEV9: DNS: Authority Count 0\n"
		"DEV9: DNS: Additional Count 1\n"
		"DEV9: DNS: Q0 Name printer.lan\n"
		"DEV9: DNS: Q0 Type 1\n"
		"DEV9: DNS: Q0 Class 1\n"
		"DEV9: DNS: Ans0 Name printer.lan\n"
		"DEV9: DNS: Ans0 Type 1\n"
		"DEV9: DNS: Ans0 Class 1\n"
		"DEV9: DNS: Ans0 TTL 10800\n"
		"DEV9: DNS: Ans0 Data 10:0:0:5\n"
		"DEV9: DNS: Add0 Name empty.lan\n"
		"DEV9: DNS: Add0 Type 16\n"
		"DEV9: DNS: Add0 Class 1\n"
		"DEV9: DNS: Add0 TTL 5\n"
		"DEV9: DNS: Add0 Data \n");
}
