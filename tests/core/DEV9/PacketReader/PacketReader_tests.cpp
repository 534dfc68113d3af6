// The packet classes: the Internet checksum, and parses that re-serialise byte for byte.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include <gtest/gtest.h>

using namespace NetTest;
using namespace PacketReader::IP::TCP;
using namespace PacketReader::IP::ICMP;
using namespace PacketReader::ARP;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	// Stores a correct header checksum in bytes 10-11 of an IPv4 header.
	void FixIpChecksum(std::vector<uint8_t>& packet)
	{
		const int header_length = (packet[0] & 0x0F) * 4;
		packet[10] = packet[11] = 0;
		const uint16_t sum = OnesComplementChecksum(packet.data(), header_length);
		packet[10] = static_cast<uint8_t>(sum >> 8);
		packet[11] = static_cast<uint8_t>(sum);
	}

	std::vector<uint8_t> IpHeader(const std::string& hex_options, int payload_bytes, uint8_t first = 0)
	{
		const std::vector<uint8_t> options = FromHex(hex_options);
		const int header_length = 20 + static_cast<int>(options.size());
		std::vector<uint8_t> packet = FromHex("4500 0000 1c46 4000 4011 0000 c0a8 0001 c0a8 00c7");
		packet[0] = first ? first : static_cast<uint8_t>(0x40 | header_length / 4);
		const int total = header_length + payload_bytes;
		packet[2] = static_cast<uint8_t>(total >> 8);
		packet[3] = static_cast<uint8_t>(total);
		packet.insert(packet.end(), options.begin(), options.end());
		for (int i = 0; i < payload_bytes; i++)
			packet.push_back(static_cast<uint8_t>(0xA0 + i));
		FixIpChecksum(packet);
		return packet;
	}
} // namespace

TEST(NetChecksum, InternetChecksumExamples)
{
	const uint8_t one = 0x01;
	const std::vector<uint8_t> rfc = FromHex("0001 f203 f4f5 f6f7");
	EXPECT_EQ(OnesComplementChecksum(nullptr, 0), 0xFFFF);
	EXPECT_EQ(OnesComplementChecksum(&one, 1), 0xFEFF);
	EXPECT_EQ(OnesComplementChecksum(rfc.data(), 8), 0x220D);

	// A range holding its own checksum sums to 0.
	std::vector<uint8_t> with_sum = rfc;
	with_sum.push_back(0x22);
	with_sum.push_back(0x0D);
	EXPECT_EQ(OnesComplementChecksum(with_sum.data(), 10), 0);
}

TEST(NetEthernet, HeaderOnlyFrameAndCopiesAndTheEditor)
{
	NetFrame frame;
	frame.size = 14;
	const std::vector<uint8_t> header = FromHex("ffffffffffff 00041f823031 0806");
	std::memcpy(frame.buffer, header.data(), 14);
	std::unique_ptr<Ethernet_Packet> eth = Ethernet_Packet::Parse(&frame);
	ASSERT_TRUE(eth);
	EXPECT_EQ(eth->GetPayload()->GetLength(), 0);
	EXPECT_EQ(eth->protocol, 0x0806);
	EXPECT_EQ(eth->sourceMAC, NetAdapter::defaultMAC);
	NetFrame out;
	ASSERT_TRUE(eth->WriteTo(&out));
	EXPECT_EQ(out.size, 14);
	EXPECT_EQ(std::vector<uint8_t>(out.buffer, out.buffer + 14), header);

	// A copy of a parsed packet no longer depends on the frame.
	const std::vector<uint8_t> ip = IpHeader("", 8);
	std::memcpy(frame.buffer + 14, ip.data(), ip.size());
	frame.size = static_cast<int>(14 + ip.size());
	std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(frame.buffer + 14, frame.size - 14);
	ASSERT_TRUE(parsed);
	std::unique_ptr<Payload> copy(parsed->Copy());
	std::memset(frame.buffer, 0xEE, sizeof(frame.buffer));
	EXPECT_EQ(Bytes(*copy), ip);

	// The editor writes nothing and leaves the position alone.
	Ethernet_PacketView view(&frame);
	uint8_t scratch[4] = {1, 2, 3, 4};
	int offset = 2;
	view.GetPayload()->WriteTo(scratch, &offset);
	EXPECT_EQ(offset, 2);
	EXPECT_EQ(scratch[2], 3);
	view.SetSourceMAC(NetAdapter::internalMAC);
	EXPECT_EQ(std::memcmp(frame.buffer + 6, NetAdapter::internalMAC.bytes.data(), 6), 0);
}

TEST(NetIP, HeadersReserialiseByteForByte)
{
	struct Case
	{
		const char* what;
		std::string options;
		size_t option_count;
	} cases[] = {
		{"no options", "", 0},
		{"router alert", "94040000", 1},
		{"NOP NOP end and padding", "01010000", 2},
		{"four NOPs before the payload", "01010101", 4},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The payload's first byte (0xA0 ...) is never read as an option.
		const std::vector<uint8_t> bytes = IpHeader(c.options, 8);
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(ip);
		EXPECT_EQ(ip->GetOptions().size(), c.option_count);
		EXPECT_TRUE(ip->VerifyCheckSum());
		EXPECT_EQ(ip->GetPayload()->GetLength(), 8);
		EXPECT_EQ(Bytes(*ip), bytes);
	}
}

TEST(NetIP, VersionShortBytesAndBuiltPackets)
{
	// Another version nibble is written back as 4.
	std::vector<uint8_t> v6 = IpHeader("", 4, 0x65);
	std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(v6.data(), static_cast<int>(v6.size()));
	ASSERT_TRUE(ip);
	std::vector<uint8_t> out = Bytes(*ip);
	EXPECT_EQ(out[0], 0x45);
	EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.end()), std::vector<uint8_t>(v6.begin() + 12, v6.end()));
	EXPECT_EQ(OnesComplementChecksum(out.data(), 20), 0);

	// Fewer bytes than the total length: cut, logged unless quiet.
	const std::vector<uint8_t> full = IpHeader("", 80);
	{
		TestLogCapture log;
		ip = IP_Packet::Parse(full.data(), 40);
		ASSERT_TRUE(ip);
		EXPECT_EQ(ip->GetPayload()->GetLength(), 20);
		EXPECT_TRUE(log.Contains("DEV9: IP_Packet: Unexpected Length"));
	}
	{
		TestLogCapture log;
		ASSERT_TRUE(IP_Packet::Parse(full.data(), 40, true));
		EXPECT_EQ(log.Text(), "");
	}

	IP_Packet built(new IP_PayloadData(nullptr, 0, 17));
	EXPECT_EQ(built.timeToLive, 0);
	EXPECT_EQ(built.protocol, 17);
	EXPECT_EQ(built.GetLength(), 20);
}

TEST(NetTransport, UdpCutAndOddChecksums)
{
	const IPv4Address src = IPv4Address::FromBytes(192, 0, 2, 100), dst = IPv4Address::FromBytes(192, 0, 2, 1);
	const std::vector<uint8_t> lying = FromHex("1234 0035 0014 0000 01020304");
	TestLogCapture log;
	std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(lying.data(), static_cast<int>(lying.size()));
	ASSERT_TRUE(udp);
	EXPECT_TRUE(log.Contains("DEV9: UDP_Packet: Unexpected Length"));
	EXPECT_EQ(udp->GetPayload()->GetLength(), 4);

	// Odd payloads are summed with a zero byte that is not written.
	std::unique_ptr<UDP_Packet> odd(Datagram(1000, 53, {1, 2, 3}));
	odd->CalculateChecksum(src, dst);
	EXPECT_TRUE(odd->VerifyChecksum(src, dst));
	EXPECT_EQ(Bytes(*odd).size(), 11u);

	TCP_Packet tcp(new PayloadData(std::vector<uint8_t>{9, 8, 7}.data(), 3));
	tcp.CalculateChecksum(src, dst);
	EXPECT_TRUE(tcp.VerifyChecksum(src, dst));
	EXPECT_EQ(Bytes(tcp).size(), 23u);

	ICMP_Packet echo(new PayloadData(56));
	echo.type = 8;
	EXPECT_EQ(echo.GetLength(), 64);
	echo.CalculateChecksum(src, dst);
	EXPECT_TRUE(echo.VerifyChecksum(src, dst));
}

TEST(NetTransport, TcpOptionsReserialise)
{
	// SYN with MSS, NOP, window scale, NOP, NOP, timestamp.
	const std::vector<uint8_t> syn =
		FromHex("c000 0050 00000001 00000000 a002 faf0 1234 0000 020405b4 01 030307 0101 080a0000000100000000");
	std::unique_ptr<TCP_Packet> tcp = TCP_Packet::Parse(syn.data(), static_cast<int>(syn.size()));
	ASSERT_TRUE(tcp);
	ASSERT_EQ(tcp->GetOptions().size(), 6u);
	EXPECT_EQ(tcp->GetHeaderLength(), 40);
	EXPECT_TRUE(tcp->GetSYN());
	EXPECT_EQ(Bytes(*tcp), syn);

	// End of list and padding: the kept option and zero padding, NS kept, bits 1-3 cleared.
	const std::vector<uint8_t> padded = FromHex("c000 0050 00000001 00000000 7f10 faf0 0000 0000 020405b4 00000000 aa");
	tcp = TCP_Packet::Parse(padded.data(), static_cast<int>(padded.size()));
	ASSERT_TRUE(tcp);
	ASSERT_EQ(tcp->GetOptions().size(), 1u);
	const std::vector<uint8_t> out = Bytes(*tcp);
	EXPECT_EQ(out.size(), 25u);
	EXPECT_EQ(out[12], 0x61);
	EXPECT_EQ(out[24], 0xAA);

	// Four NOPs fill the header; the first payload byte is no option.
	const std::vector<uint8_t> nops = FromHex("c000 0050 00000001 00000000 6000 faf0 0000 0000 01010101 02");
	tcp = TCP_Packet::Parse(nops.data(), static_cast<int>(nops.size()));
	ASSERT_TRUE(tcp);
	EXPECT_EQ(tcp->GetOptions().size(), 4u);
	EXPECT_EQ(tcp->GetPayload()->GetLength(), 1);
}

TEST(NetTransport, ArpRoundTrip)
{
	const std::vector<uint8_t> request = FromHex("0001 0800 06 04 0001 00041f823031 c0000264 000000000000 c0000201");
	std::unique_ptr<ARP_Packet> arp = ARP_Packet::Parse(request.data(), static_cast<int>(request.size()));
	ASSERT_TRUE(arp);
	EXPECT_EQ(arp->GetLength(), 28);
	EXPECT_EQ(Bytes(*arp), request);
	std::unique_ptr<Payload> copy(arp->Copy());
	EXPECT_EQ(Bytes(*copy), request);
}

TEST(NetDhcp, ParsesOptionsAsTheyCome)
{
	std::vector<uint8_t> base(240, 0);
	base[0] = 1;
	auto parse = [&](const std::string& options) {
		std::vector<uint8_t> bytes = base;
		const std::vector<uint8_t> o = FromHex(options);
		bytes.insert(bytes.end(), o.begin(), o.end());
		return DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	};

	// End and padding: the padding is not read.
	std::unique_ptr<DHCP_Packet> dhcp = parse("350101 ff 00000000");
	ASSERT_TRUE(dhcp);
	ASSERT_EQ(dhcp->options.size(), 2u);
	EXPECT_EQ(dhcp->options[1]->GetCode(), 255);

	// Unknown options are logged and left out; later ones are read.
	{
		TestLogCapture log;
		dhcp = parse("5103000000 350103 ff");
		ASSERT_TRUE(dhcp);
		ASSERT_EQ(dhcp->options.size(), 2u);
		EXPECT_EQ(dhcp->options[0]->GetCode(), 53);
		EXPECT_TRUE(log.Contains("DEV9: DHCP_Packet: Got Unknown Option 81 with len 3"));
	}

	// An option ending at the end without an end option closes the list with a pad.
	{
		TestLogCapture log;
		dhcp = parse("350101");
		ASSERT_TRUE(dhcp);
		ASSERT_EQ(dhcp->options.size(), 2u);
		EXPECT_EQ(dhcp->options[1]->GetCode(), 0);
		EXPECT_TRUE(log.Contains("DEV9: DHCP_Packet: Unexpected end of packet"));
	}

	// A router option of 10 bytes holds two addresses.
	dhcp = parse("030ac0000201c0000202ffff ff");
	ASSERT_TRUE(dhcp);
	EXPECT_EQ(static_cast<DHCPopRouter*>(dhcp->options[0])->addresses.size(), 2u);
}

TEST(NetDhcp, WrittenSizeFollowsTheMaximumLength)
{
	DHCP_Packet reply;
	reply.options.push_back(new DHCPopMSG(2));
	reply.options.push_back(new DHCPopEND());
	std::vector<uint8_t> out = Bytes(reply);
	ASSERT_EQ(out.size(), 548u);
	EXPECT_EQ(out[240], 53);
	EXPECT_EQ(out[243], 255);
	EXPECT_EQ(out[244], 0);
	reply.maxLength = 1500;
	EXPECT_EQ(Bytes(reply).size(), 1472u);
	// Too small for the fixed fields: they are written all the same.
	reply.maxLength = 100;
	TestLogCapture log;
	out = Bytes(reply);
	EXPECT_EQ(out.size(), 240u);
	EXPECT_TRUE(log.Contains("DEV9: DHCP_Packet: Oversized DHCP packet not handled"));
}

TEST(NetDhcp, LongOptionsCountAtTheirTrueSize)
{
	// 255 value bytes make a 257-byte option: two of them do not fit a 548-byte message.
	const std::vector<uint8_t> id(255, 0x5A);
	DHCP_Packet reply;
	reply.options.push_back(new DHCPopClientID(id));
	reply.options.push_back(new DHCPopClientID(std::vector<uint8_t>(254, 0x5B)));
	reply.options.push_back(new DHCPopEND());
	EXPECT_EQ(reply.options[0]->GetLength(), 257);
	EXPECT_EQ(reply.options[1]->GetLength(), 256);
	TestLogCapture log;
	const std::vector<uint8_t> out = Bytes(reply);
	ASSERT_EQ(out.size(), 548u);
	EXPECT_TRUE(log.Contains("DEV9: DHCP_Packet: Oversized DHCP packet not handled"));
	EXPECT_EQ(out[240 + 257], 255) << "the end option stands in for the one that did not fit";

	std::unique_ptr<DHCP_Packet> back = DHCP_Packet::Parse(out.data(), static_cast<int>(out.size()));
	ASSERT_TRUE(back);
	ASSERT_GE(back->options.size(), 2u);
	EXPECT_EQ(static_cast<DHCPopClientID*>(back->options[0])->value, id);

	// In a large message both fit and read back whole.
	reply.maxLength = 1500;
	const std::vector<uint8_t> large = Bytes(reply);
	back = DHCP_Packet::Parse(large.data(), static_cast<int>(large.size()));
	ASSERT_TRUE(back);
	ASSERT_EQ(back->options.size(), 3u);
	EXPECT_EQ(static_cast<DHCPopClientID*>(back->options[1])->value.size(), 254u);

	// A domain name longer than an option holds is cut to 255 with a log line.
	TestLogCapture log2;
	DHCPopDnsName name(std::string(300, 'a'));
	EXPECT_EQ(name.GetLength(), 257);
	EXPECT_TRUE(log2.Contains("DEV9: DHCPopDnsName: Name too long"));
}

TEST(NetDns, NamesAndFlags)
{
	// Two labels of five and three letters.
	const std::vector<uint8_t> query = FromHex("abcd 0100 0001 0000 0000 0000 0568656c6c6f 03616263 00 0001 0001");
	std::unique_ptr<DNS_Packet> dns = DNS_Packet::Parse(query.data(), static_cast<int>(query.size()));
	ASSERT_TRUE(dns);
	ASSERT_EQ(dns->questions.size(), 1u);
	EXPECT_EQ(dns->questions[0].name, "hello.abc");
	EXPECT_EQ(dns->GetLength(), 27);
	EXPECT_EQ(Bytes(*dns), query);

	// An answer named by a pointer to the question's name; written back spelt out.
	std::vector<uint8_t> response = FromHex("abcd 8180 0001 0001 0000 0000 0568656c6c6f 03616263 00 0001 0001"
											"c00c 0001 0001 00002a30 0004 0a000005");
	dns = DNS_Packet::Parse(response.data(), static_cast<int>(response.size()));
	ASSERT_TRUE(dns);
	ASSERT_EQ(dns->answers.size(), 1u);
	EXPECT_EQ(dns->answers[0].name, "hello.abc");
	EXPECT_EQ(dns->answers[0].timeToLive, 10800u);
	EXPECT_EQ(dns->GetLength(), static_cast<int>(response.size()) + 9);

	// Labels then a pointer.
	response = FromHex("abcd 8180 0001 0001 0000 0000 0568656c6c6f 03616263 00 0001 0001"
					   "03777777 c00c 0001 0001 00000001 0000");
	dns = DNS_Packet::Parse(response.data(), static_cast<int>(response.size()));
	ASSERT_TRUE(dns);
	EXPECT_EQ(dns->answers[0].name, "www.hello.abc");
	EXPECT_TRUE(dns->answers[0].data.empty());

	// The root name.
	const std::vector<uint8_t> root = FromHex("0001 0000 0001 0000 0000 0000 00 0002 0001");
	dns = DNS_Packet::Parse(root.data(), static_cast<int>(root.size()));
	ASSERT_TRUE(dns);
	EXPECT_EQ(dns->questions[0].name, "");
	EXPECT_EQ(dns->questions[0].GetLength(), 5);
	EXPECT_EQ(Bytes(*dns), root);

	// RCODE leaves the other bits of its byte.
	DNS_Packet flags;
	flags.flags2 = 0xF0;
	flags.SetRCode(2);
	EXPECT_EQ(flags.flags2, 0xF2);
	EXPECT_TRUE(flags.GetRA());
	EXPECT_EQ(flags.GetZ(), 1);
	EXPECT_TRUE(flags.GetAD());
	EXPECT_TRUE(flags.GetCD());
}
