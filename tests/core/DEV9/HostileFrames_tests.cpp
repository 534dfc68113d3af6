// Frames that lie about their sizes, as the console (or a host network) could send them: each is
// dropped or clipped with its log line, and nothing is read or written outside the bytes given
// (the parsers also see each layer in a buffer of exactly its size, for the address sanitizer).

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include <gtest/gtest.h>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	class HostileFrames : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig.DEV9;
			// The rows with DHCP option 57 expect an answer from the internal server, so
			// interception is switched on for every test here.
			EmuConfig.DEV9.InterceptDHCP = true;
		}
		void TearDown() override { EmuConfig.DEV9 = m_saved; }
		KorvuConfig::DEV9Options m_saved;
	};

	// A frame from the console to 192.0.2.1 (or broadcast for port 67) with `udp_bytes` after the IP
	// header, whose header is `ip_header` (hex; its checksum is not checked by the servers).
	std::vector<uint8_t> HostileFrame(const std::string& ip_header, const std::vector<uint8_t>& rest)
	{
		// Destination, source and type make 14 bytes, the same number that ParseLayersExactly()
		// skips to reach the IP header.
		std::vector<uint8_t> frame = FromHex("ffffffffffff 00041f823031 0800");
		const std::vector<uint8_t> ip = FromHex(ip_header);
		frame.insert(frame.end(), ip.begin(), ip.end());
		frame.insert(frame.end(), rest.begin(), rest.end());
		return frame;
	}

	// An IPv4 header (20 bytes) from 192.0.2.100 to 192.0.2.1 with the given total length.
	std::string HostileIp(int total, const std::string& first = "45", int protocol = 17)
	{
		char text[96];
		// The total length and the first byte are written as given, true or not. The low digit of
		// the first byte counts units of 4 bytes: 4f claims 60 bytes, 44 claims 16, and 46 claims
		// 24. Only 20 bytes are written here in any case, so with 46 the first four bytes of what
		// follows serve as the options.
		std::snprintf(text, sizeof(text), "%s00 %04x 0000 0000 40%02x 0000 c0000264 c0000201", first.c_str(), total, protocol);
		return text;
	}

	std::vector<uint8_t> HostileUdp(int sport, int dport, int length, const std::vector<uint8_t>& data)
	{
		// The length field is independent of the data, so a row can state 3 or 900 at will. The
		// last two bytes are the checksum, and zero means that none was computed.
		std::vector<uint8_t> out = {static_cast<uint8_t>(sport >> 8), static_cast<uint8_t>(sport), static_cast<uint8_t>(dport >> 8),
			static_cast<uint8_t>(dport), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
		out.insert(out.end(), data.begin(), data.end());
		return out;
	}

	std::vector<uint8_t> HostileJoin(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
	{
		// The first part is taken by value, so the shared query head can be extended in one row
		// after another without changing.
		a.insert(a.end(), b.begin(), b.end());
		return a;
	}

	// A frame whose IP and UDP lengths are right, carrying `data` to `dport`.
	std::vector<uint8_t> HostileSized(int dport, const std::vector<uint8_t>& data)
	{
		// 28 is the 20-byte IP header plus the 8-byte UDP header. Port 67 gets the DHCP client's
		// port 68 as its source.
		const int n = static_cast<int>(data.size());
		return HostileFrame(HostileIp(28 + n), HostileUdp(dport == 67 ? 68 : 1, dport, 8 + n, data));
	}

	std::vector<uint8_t> DhcpWithOptions(const std::string& hex)
	{
		// The options start at byte 240, after the fixed part. Only the first byte, the request
		// code, is set in it.
		std::vector<uint8_t> dhcp(240, 0);
		dhcp[0] = 1;
		return HostileJoin(dhcp, FromHex(hex));
	}

	// Every layer parsed from an exact-size copy of its bytes.
	void ParseLayersExactly(const std::vector<uint8_t>& frame)
	{
		// A frame this short has no IP layer, and begin() + 14 would pass its end.
		if (frame.size() < 14)
			return;
		std::vector<uint8_t> ip_bytes(frame.begin() + 14, frame.end());
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(ip_bytes.data(), static_cast<int>(ip_bytes.size()));
		if (!ip || ip->protocol != 17)
			return;
		auto* payload = static_cast<IP_PayloadPtr*>(ip->GetPayload());
		// The UDP bytes are copied again, so that an overrun lands outside this allocation instead
		// of in other bytes of the frame.
		std::vector<uint8_t> udp_bytes(payload->Data(), payload->Data() + payload->GetLength());
		std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(udp_bytes.data(), static_cast<int>(udp_bytes.size()));
		if (!udp)
			return;
		const std::vector<uint8_t> data = Bytes(*udp->GetPayload());
		// Both parsers get the same bytes whatever the port was, and their results are dropped:
		// what counts is that they stay within the data.
		DHCP_Packet::Parse(data.data(), static_cast<int>(data.size()));
		DNS_Packet::Parse(data.data(), static_cast<int>(data.size()));
	}
} // namespace

TEST_F(HostileFrames, ConsoleFramesDroppedOrClipped)
{
	// These 12 bytes announce one question, so the first name starts at offset 12. The pointer
	// c00c there leads to itself, and c020 leads forward to 32. In the row with two names, the
	// first takes 6 bytes with its type and class, so c012 leads to the second name at 18, which
	// leads back to 12.
	const std::vector<uint8_t> query_head = FromHex("0001 0100 0001 0000 0000 0000");
	// One byte more than the largest frame, a 14-byte header with 1500 bytes of payload.
	const std::vector<uint8_t> big_frame(1515, 0xFF);
	struct Case
	{
		const char* what;
		std::vector<uint8_t> frame;
		// Searched for within the captured text, so a row may give just the part that matters.
		const char* message;
		bool consumed; // the adapter base took it (else the back end would send it on)
		// Compared for equality below, so this is the exact number of replies; rows that leave it
		// out expect none.
		size_t min_replies = 0;
	} cases[] = {
		{"13-byte frame", std::vector<uint8_t>(13, 0xFF), "DEV9: Ethernet_Packet: Frame of 13 bytes dropped", false},
		{"1,515-byte frame", big_frame, "DEV9: Ethernet_Packet: Frame of 1515 bytes dropped", false},
		{"truncated IP header", HostileFrame("4500 0030 0000", {}), "DEV9: IP_Packet: Truncated header of 6 bytes, dropped", true},
		{"IP header longer than the bytes", HostileFrame(HostileIp(60, "4f"), {}), "does not fit 20 bytes, dropped", true},
		{"IP header length below 20", HostileFrame(HostileIp(20, "44"), {}), "DEV9: IP_Packet: Header length 16", true},
		{"total length below the header", HostileFrame(HostileIp(12), HostileUdp(1, 53, 8, {})), "total length 12 does not fit", true},
		{"IP option of length 0", HostileFrame(HostileIp(32, "46"), HostileJoin(FromHex("07000000"), HostileUdp(1, 9, 8, {}))),
			"DEV9: IP_Packet: Option 7 with len 0 does not fit the header, dropped", true},
		{"IP option past the header", HostileFrame(HostileIp(32, "46"), HostileJoin(FromHex("0107ffff"), HostileUdp(1, 9, 8, {}))),
			"DEV9: IP_Packet: Option 7 with len 255 does not fit the header, dropped", true},
		{"total length beyond the bytes", HostileFrame(HostileIp(200), HostileUdp(1, 9, 8, {})), "DEV9: IP_Packet: Unexpected Length", true},
		{"truncated UDP header", HostileFrame(HostileIp(24), FromHex("00010035")), "DEV9: UDP_Packet: Truncated header of 4 bytes, dropped", true},
		{"UDP length below 8", HostileFrame(HostileIp(28), HostileUdp(1, 53, 3, {})), "DEV9: UDP_Packet: Length 3 below the header, dropped", true},
		{"UDP length beyond the bytes", HostileFrame(HostileIp(30), HostileUdp(1, 9, 900, {1, 2})), "DEV9: UDP_Packet: Unexpected Length", true},
		{"DHCP shorter than its header", HostileSized(67, std::vector<uint8_t>(100, 0)),
			"DEV9: DHCP_Packet: Message of 100 bytes is shorter than its header, dropped", true},
		{"DHCP option past the end", HostileSized(67, DhcpWithOptions("350101 0cff6162")),
			"DEV9: DHCP_Packet: Option 12 with len 255 runs past the end of the packet, dropped", true},
		{"DHCP subnet of 2 bytes", HostileSized(67, DhcpWithOptions("350101 01020000 ff")),
			"DEV9: DHCP_Packet: Option 1 with bad len 2, dropped", true},
		{"DHCP option 57 of 0", HostileSized(67, DhcpWithOptions("350101 39020000 ff")),
			"DEV9: DHCP: Max Message Size 0 held to 576", true, 1},
		{"DHCP option 57 of 65535", HostileSized(67, DhcpWithOptions("350101 3902ffff ff")),
			"DEV9: DHCP: Max Message Size 65535 held to 1500", true, 1},
		{"DNS counts beyond the bytes", HostileSized(53, HostileJoin(FromHex("0001 0100 0005 0000 0000 0000"), FromHex("0161 00 0001 0001"))),
			"DEV9: DNS_Packet: Question 1 runs past the end of the packet, dropped", true},
		{"DNS label past the end", HostileSized(53, HostileJoin(query_head, FromHex("3f6162"))),
			"DEV9: DNS_Packet: Name runs past the end of the packet", true},
		{"DNS pointer to itself", HostileSized(53, HostileJoin(query_head, FromHex("c00c 001c 0001"))),
			"DEV9: DNS_Packet: Name pointer to 12 does not lead back, name cut", true},
		{"DNS pointer forward", HostileSized(53, HostileJoin(query_head, FromHex("0161 c020 001c 0001"))),
			"DEV9: DNS_Packet: Name pointer to 32 does not lead back, name cut", true},
		{"DNS pointer loop through two names", HostileSized(53, HostileJoin(FromHex("0001 0100 0002 0000 0000 0000"), FromHex("c012 001c 0001 c00c 001c 0001"))),
			"DEV9: DNS_Packet: Name pointer to 18 does not lead back, name cut", true},
		{"DNS answer data past the end", HostileSized(53,
			HostileJoin(FromHex("0001 0100 0001 0001 0000 0000"), FromHex("0161 00 001c 0001 c00c 0001 0001 00000000 0040 0a00"))),
			"DEV9: DNS_Packet: Record 0 runs past the end of the packet, dropped", true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestAdapter adapter;
		// This has to run before the log capture is created. The same parsers write the same
		// messages, which could otherwise satisfy the check without the adapter having logged
		// anything.
		ParseLayersExactly(c.frame);
		NetFrame frame;
		// The copy is held to the buffer, while size below still states the full length, so the
		// 1515-byte row is judged by its real size.
		std::memcpy(frame.buffer, c.frame.data(), std::min(c.frame.size(), sizeof(frame.buffer)));
		frame.size = static_cast<int>(c.frame.size());
		TestLogCapture log;
		EXPECT_EQ(adapter.OfferToInternalServers(&frame), c.consumed);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		size_t replies = 0;
		NetFrame reply;
		// Taking replies until none is left gives the count. The size check matters most for
		// option 57 with 65535, where the console asks for far more than a frame can carry.
		while (adapter.TakeInternalReply(&reply))
		{
			replies++;
			EXPECT_LE(reply.size, NetFrame::MaxSize);
		}
		EXPECT_EQ(replies, c.min_replies);
	}
}

TEST_F(HostileFrames, TransportHeadersThatDoNotFit)
{
	using PacketReader::ARP::ARP_Packet;
	using PacketReader::IP::ICMP::ICMP_Packet;
	using PacketReader::IP::TCP::TCP_Packet;
	// In the TCP rows the high digit of byte 12 counts units of 4 bytes: f claims 60 bytes, 4
	// claims 16, and 6 claims 24, which leaves 4 bytes of options. A timestamp of length 10 cannot
	// fit there, and a length of 1 does not even cover the option's own two leading bytes. The ARP
	// row gives both address lengths as 255, so its four addresses would need 1020 bytes after the
	// 8-byte header, and 6 are present.
	struct Case
	{
		const char* what;
		std::vector<uint8_t> bytes;
		// Lambdas without captures convert to this plain function pointer, so one table can serve
		// three unrelated packet types. True means that a packet came back.
		bool (*parse)(const std::vector<uint8_t>&);
		const char* message;
	} cases[] = {
		{"TCP of 12 bytes", FromHex("c000 0050 00000001 00000000"),
			[](const std::vector<uint8_t>& b) { return TCP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: TCP_Packet: Truncated header of 12 bytes, dropped"},
		{"TCP data offset beyond the bytes", FromHex("c000 0050 00000001 00000000 f002 faf0 0000 0000"),
			[](const std::vector<uint8_t>& b) { return TCP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: TCP_Packet: Data offset 60 does not fit 20 bytes, dropped"},
		{"TCP data offset below 20", FromHex("c000 0050 00000001 00000000 4002 faf0 0000 0000"),
			[](const std::vector<uint8_t>& b) { return TCP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: TCP_Packet: Data offset 16 does not fit 20 bytes, dropped"},
		{"TCP option of length 1", FromHex("c000 0050 00000001 00000000 6002 faf0 0000 0000 05010000"),
			[](const std::vector<uint8_t>& b) { return TCP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: TCP_Packet: Option 5 with len 1 does not fit the header, dropped"},
		{"TCP timestamp cut by the header", FromHex("c000 0050 00000001 00000000 6002 faf0 0000 0000 080a0000"),
			[](const std::vector<uint8_t>& b) { return TCP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: TCP_Packet: Option 8 with len 10 does not fit the header, dropped"},
		{"ICMP of 4 bytes", FromHex("0800 0000"),
			[](const std::vector<uint8_t>& b) { return ICMP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: ICMP_Packet: Truncated header of 4 bytes, dropped"},
		{"ARP addresses beyond the bytes", FromHex("0001 0800 ff ff 0001 00041f823031"),
			[](const std::vector<uint8_t>& b) { return ARP_Packet::Parse(b.data(), static_cast<int>(b.size())) != nullptr; },
			"DEV9: ARP_Packet: Addresses do not fit 14 bytes, dropped"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestLogCapture log;
		EXPECT_FALSE(c.parse(c.bytes));
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
	}

	// A reply too large for a frame is not written.
	TestLogCapture log;
	// 1501 bytes of payload and the 14-byte header make 1515, one byte over the limit.
	Ethernet_Packet eth(new PayloadData(1501));
	NetFrame frame;
	EXPECT_FALSE(eth.WriteTo(&frame));
	// The size stays at zero, so a refused frame does not look like one that is ready to send.
	EXPECT_EQ(frame.size, 0);
	EXPECT_TRUE(log.Contains("DEV9: Ethernet_Packet: Frame of 1515 bytes dropped"));
}
