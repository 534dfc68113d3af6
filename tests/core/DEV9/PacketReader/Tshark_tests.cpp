// Frames our builders write, saved as a capture file, are read back by tshark with the IP, UDP,
// TCP and ICMP checksum checks on: every checksum is good and the fields dissect as built.

#include "tests/TestPcap.h"
#include "tests/TestTempDir.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace NetTest;
using TestPcap::RunCommand;
using namespace PacketReader::IP::TCP;
using namespace PacketReader::IP::ICMP;

namespace
{
	// Builds seven Ethernet frames and has an independent dissector judge them. The first four
	// come from a TestAdapter: a DHCP request and a DNS query are offered to its internal servers,
	// and each reply is taken before the next request goes in. The other three carry a TCP SYN, an
	// ICMP echo and a UDP datagram. They are written to one pcap file, and tshark must print one
	// matching line per frame in the same order.
	void WritePcap(const std::string& path, const std::vector<NetFrame>& frames)
	{
		std::ofstream out(path, std::ios::binary);
		auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
		TestPcap::WriteHeader(out, 1); // Ethernet
		uint32_t second = 1;
		for (const NetFrame& frame : frames)
		{
			// Each pcap record starts with four 32-bit values: seconds, microseconds, bytes saved
			// and bytes on the wire. The last two are equal because no frame is cut short.
			u32(second++);
			u32(0);
			u32(static_cast<uint32_t>(frame.size));
			u32(static_cast<uint32_t>(frame.size));
			out.write(reinterpret_cast<const char*>(frame.buffer), frame.size);
		}
	}

	NetFrame IpFrame(IP_Payload* payload, IPv4Address src, IPv4Address dst)
	{
		IP_Packet* ip = new IP_Packet(payload);
		ip->sourceIP = src;
		ip->destinationIP = dst;
		ip->timeToLive = 64;
		ip->identification = 0x1234;
		Ethernet_Packet eth(ip);
		eth.sourceMAC = NetAdapter::defaultMAC;
		eth.destinationMAC = NetAdapter::internalMAC;
		eth.protocol = 0x0800;
		NetFrame frame;
		EXPECT_TRUE(eth.WriteTo(&frame));
		return frame;
	}
} // namespace

TEST(NetTshark, BuiltFramesDissectWithGoodChecksums)
{
	if (RunCommand("command -v tshark").empty())
		GTEST_SKIP() << "tshark is not installed";

	// These settings are global, so they are put back once the adapter is gone. A return in
	// between would leave them changed for later tests.
	KorvuConfig::DEV9Options saved = EmuConfig.DEV9;
	EmuConfig.DEV9.InterceptDHCP = true;
	EmuConfig.DEV9.PS2IP = {192, 0, 2, 100};
	EmuConfig.DEV9.AutoMask = false;
	EmuConfig.DEV9.Mask = {255, 255, 255, 0};
	EmuConfig.DEV9.EthHosts = {{"printer.lan", "", {10, 0, 0, 5}, true}};
	std::vector<NetFrame> frames;
	{
		TestAdapter adapter;
		NetFrame request = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP,
			Datagram(68, 67, DhcpRequest(1, {1, 15, 28})));
		frames.push_back(request);
		adapter.OfferToInternalServers(&request);
		NetFrame reply;
		EXPECT_TRUE(adapter.TakeInternalReply(&reply));
		frames.push_back(reply);

		request = UdpFrame(NetAdapter::defaultMAC, NetAdapter::internalMAC, kConsoleIP, NetAdapter::internalIP,
			Datagram(40000, 53, DnsQuery(77, {{1, "printer.lan"}})));
		frames.push_back(request);
		adapter.OfferToInternalServers(&request);
		EXPECT_TRUE(adapter.TakeInternalReply(&reply));
		frames.push_back(reply);
	}
	EmuConfig.DEV9 = saved;

	// An odd length leaves the checksum a last byte without a partner, which counts as if a zero
	// byte followed it.
	const std::vector<uint8_t> odd = {1, 2, 3, 4, 5};
	TCP_Packet* syn = new TCP_Packet(new PayloadData(odd.data(), 5));
	syn->sourcePort = 49152;
	syn->destinationPort = 80;
	syn->sequenceNumber = 1000;
	syn->windowSize = 8192;
	syn->SetSYN(true);
	// The options take 4 + 1 + 3 + 10 = 18 bytes. A TCP header is measured in 4-byte words, so
	// they fill 20.
	syn->AddOption(new TCPopMSS(1460));
	syn->AddOption(new TCPopNOP());
	syn->AddOption(new TCPopWS(7));
	syn->AddOption(new TCPopTS(11, 0));
	frames.push_back(IpFrame(syn, kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7)));

	ICMP_Packet* echo = new ICMP_Packet(new PayloadData(odd.data(), 5));
	echo->type = 8;
	echo->headerData[1] = 1;
	frames.push_back(IpFrame(echo, kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7)));
	frames.push_back(IpFrame(Datagram(5000, 6000, odd), kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7)));

	TestTempDir dir("net_tshark");
	const std::string pcap = dir.File("built.pcap");
	WritePcap(pcap, frames);
	// A field that a frame lacks is left empty between its separators, so each column keeps its
	// place.
	const std::string output = RunCommand("tshark -n -r " + pcap +
		" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -o tcp.check_checksum:TRUE"
		" -T fields -E 'separator=;' -e ip.src -e ip.dst -e ip.checksum.status -e udp.checksum.status"
		" -e tcp.checksum.status -e icmp.checksum.status -e dhcp.option.dhcp -e dhcp.option.domain_name"
		" -e dhcp.option.broadcast_address -e dns.a -e dns.resp.ttl -e tcp.options.mss_val -e tcp.options.wscale.shift"
		" -e udp.length 2>/dev/null");
	// The last column includes the 8-byte UDP header: 8 + 5 = 13 for the last datagram, and 8 + 12
	// + 13 (the encoded name) + 4 = 37 for the DNS query.
	const std::vector<std::string> got = TestPcap::Lines(output);
	// Status 1 is "good".
	const std::vector<std::string> expected = {
		"0.0.0.0;255.255.255.255;1;1;;;1;;;;;;;556",
		"192.0.2.1;255.255.255.255;1;1;;;2;KORVU;192.0.2.255;;;;;556",
		"192.0.2.100;192.0.2.1;1;1;;;;;;;;;;37",
		"192.0.2.1;192.0.2.100;1;1;;;;;;10.0.0.5;10800;;;64",
		"192.0.2.100;192.0.2.7;1;;1;;;;;;;1460;7;",
		"192.0.2.100;192.0.2.7;1;;;1;;;;;;;;",
		"192.0.2.100;192.0.2.7;1;1;;;;;;;;;;13",
	};
	EXPECT_EQ(got, expected) << output;
}
