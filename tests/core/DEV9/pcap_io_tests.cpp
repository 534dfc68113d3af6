// The packet-capture back end on a veth pair: the adapter captures on the end in the test program's
// own network namespace; the other end lies in a second namespace whose kernel answers the console,
// and from which frames of chosen sizes are put on the wire. Needs root. Without the capture
// library, the network stays off.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/RawNetTestSupport.h"
#include "tests/support/TestHiddenLibraries.h"

#include "common/Error.h"
#include "core/Config.h"
#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/pcap_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace RawNetTest;

namespace
{
	class PcapVeth : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			Error error;
			s_skip = EnterPrivateNetworkStack();
			if (s_skip.empty() && !PCAPAdapter::LoadCaptureLibrary(&error))
				s_skip = error.GetDescription();
		}

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			m_saved = EmuConfig.DEV9;
			m_ns = "gsrpcap" + std::to_string(getpid());
			Shell("ip netns del " + m_ns);
			// The MTUs leave room for the oversized frames the size tests send.
			ShellAll({
				"ip netns add " + m_ns,
				"ip link add gsrpc0 address 02:00:00:00:12:34 type veth peer name gsrpc1 netns " + m_ns,
				"ip link set gsrpc0 mtu 4000 up",
				InNs("ip link set lo up"),
				InNs("ip link set gsrpc1 address 02:00:00:00:00:02 mtu 4000 up"),
				InNs("ip addr add 192.0.2.2/24 dev gsrpc1"),
			});
			ASSERT_TRUE(WaitUntilOperational("gsrpc0"));
			ASSERT_TRUE(WaitUntilOperational("gsrpc1", m_ns));
			auto& c = EmuConfig.DEV9;
			c.EthEnable = true;
			c.EthDevice = "gsrpc0";
			c.InterceptDHCP = false;
		}

		void TearDown() override
		{
			if (!s_skip.empty())
				return;
			Shell("ip link del gsrpc0");
			Shell("ip netns del " + m_ns);
			EmuConfig.DEV9 = m_saved;
		}

		std::string InNs(const std::string& command) const { return InNetns(m_ns, command); }

		static inline const MacAddress kHostMAC = {{0x02, 0x00, 0x00, 0x00, 0x12, 0x34}};
		static inline const MacAddress kPeerMAC = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x02}};
		// The console keeps its vendor prefix and takes the host's last two bytes, swapped.
		static inline const MacAddress kGuestMAC = {{0x00, 0x04, 0x1F, 0x82, 0x34, 0x12}};

		static std::string s_skip;
		KorvuConfig::DEV9Options m_saved;
		std::string m_ns;
	};
	std::string PcapVeth::s_skip;

	// What the console gets back for an ARP request and a ping to the peer, and what the peer's
	// kernel learnt of the console.
	struct PeerAnswers
	{
		std::unique_ptr<ARP::ARP_Packet> arp;
		MacAddress arpFrameDestination;
		int arpFrameSize = 0;
		bool echoed = false;
		MacAddress echoFrameDestination;
	};

	PeerAnswers AskThePeer(PCAPAdapter& adapter, const MacAddress& peer_mac)
	{
		PeerAnswers answers;
		NetFrame request = ArpRequest(adapter.GetGuestMAC(), kRawConsoleIP, kRawPeerIP);
		EXPECT_TRUE(adapter.send(&request));
		NetFrame frame;
		if (ReceiveMatching(adapter, &frame, [](const NetFrame& f) {
				const std::unique_ptr<ARP::ARP_Packet> arp = ArpOf(f);
				return arp && arp->op == 2 && arp->senderProtocolAddress == IpBytes(kRawPeerIP);
			}))
		{
			answers.arp = ArpOf(frame);
			answers.arpFrameDestination = NetLib::ReadMAC(frame.buffer, 0);
			answers.arpFrameSize = frame.size;
		}

		const std::vector<uint8_t> data = {'c', 'o', 'n', 's', 'o', 'l', 'e', 0, 1, 2, 3, 0xFF};
		NetFrame echo = EchoRequest(adapter.GetGuestMAC(), peer_mac, kRawConsoleIP, kRawPeerIP, 0x4242, 7, data);
		EXPECT_TRUE(adapter.send(&echo));
		answers.echoed = ReceiveMatching(adapter, &frame, [&](const NetFrame& f) {
			IPv4Address source;
			std::vector<uint8_t> body;
			const auto icmp = EchoReplyOf(f, &source, &body);
			return icmp && source == kRawPeerIP && icmp->headerData[1] == 0x42 && icmp->headerData[3] == 7 && body == data;
		});
		answers.echoFrameDestination = NetLib::ReadMAC(frame.buffer, 0);
		return answers;
	}
} // namespace

TEST_F(PcapVeth, SwitchedModeKeepsTheConsolesMAC)
{
	EmuConfig.DEV9.EthApi = NetApi::PCAP_Switched;
	PCAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	EXPECT_EQ(adapter.GetGuestMAC(), kGuestMAC);

	const PeerAnswers answers = AskThePeer(adapter, kPeerMAC);
	ASSERT_TRUE(answers.arp);
	EXPECT_EQ(answers.arpFrameDestination, kGuestMAC);
	EXPECT_EQ(MacOf(answers.arp->targetHardwareAddress), kGuestMAC);
	EXPECT_EQ(MacOf(answers.arp->senderHardwareAddress), kPeerMAC);
	// An unpadded reply keeps its size.
	EXPECT_EQ(answers.arpFrameSize, 42);
	EXPECT_TRUE(answers.echoed);
	EXPECT_EQ(answers.echoFrameDestination, kGuestMAC);
	// The peer knows the console by the console's own MAC.
	const std::string neighbours = Shell(InNs("ip neigh show 192.0.2.100"));
	EXPECT_NE(neighbours.find(MacText(kGuestMAC)), std::string::npos) << neighbours;
}

TEST_F(PcapVeth, BridgedModeTranslatesArpAndIPv4BothWays)
{
	EmuConfig.DEV9.EthApi = NetApi::PCAP_Bridged;
	PCAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	EXPECT_EQ(adapter.GetGuestMAC(), kGuestMAC);

	const PeerAnswers answers = AskThePeer(adapter, kPeerMAC);
	// The peer answered the host's MAC; the console sees its own.
	ASSERT_TRUE(answers.arp);
	EXPECT_EQ(answers.arpFrameDestination, kGuestMAC);
	EXPECT_EQ(MacOf(answers.arp->targetHardwareAddress), kGuestMAC);
	EXPECT_EQ(answers.arp->targetProtocolAddress, IpBytes(kRawConsoleIP));
	EXPECT_TRUE(answers.echoed);
	EXPECT_EQ(answers.echoFrameDestination, kGuestMAC);
	const std::string neighbours = Shell(InNs("ip neigh show 192.0.2.100"));
	EXPECT_NE(neighbours.find(MacText(kHostMAC)), std::string::npos) << neighbours;
	EXPECT_EQ(neighbours.find(MacText(kGuestMAC)), std::string::npos) << neighbours;
}

TEST_F(PcapVeth, ReceivedFramesLoseTheirPaddingAndCheckSequenceAndOversizedOnesAreDropped)
{
	EmuConfig.DEV9.EthApi = NetApi::PCAP_Switched;
	PCAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	const int peer = PacketSocket(m_ns, "gsrpc1");
	ASSERT_GE(peer, 0);

	// A frame for the console: IPv4 whose header claims `ip_total` bytes (0: another protocol),
	// filled up to `size` bytes.
	const auto frame_of = [](int size, int ip_total, const MacAddress& source) {
		std::vector<uint8_t> f(static_cast<size_t>(size));
		std::memcpy(f.data(), kGuestMAC.bytes.data(), 6);
		std::memcpy(f.data() + 6, source.bytes.data(), 6);
		f[12] = ip_total ? 0x08 : 0x88;
		f[13] = ip_total ? 0x00 : 0xB5;
		for (size_t i = 14; i < f.size(); i++)
			f[i] = static_cast<uint8_t>(i * 7);
		if (ip_total)
		{
			f[14] = 0x45;
			f[16] = static_cast<uint8_t>(ip_total >> 8);
			f[17] = static_cast<uint8_t>(ip_total);
		}
		return f;
	};
	const auto with_fcs = [&](int size, int ip_total, const MacAddress& source) {
		return WithFrameCheckSequence(frame_of(size - 4, ip_total, source));
	};
	std::vector<uint8_t> arp_reply = frame_of(42, 0, kPeerMAC);
	arp_reply[12] = 0x08;
	arp_reply[13] = 0x06;
	arp_reply[18] = 6; // hardware and protocol address lengths
	arp_reply[19] = 4;

	struct Case
	{
		const char* what;
		std::vector<uint8_t> frame;
		int delivered; // bytes the console gets, 0: dropped
	} cases[] = {
		{"a full IPv4 frame with a check sequence", with_fcs(1518, 1500, kPeerMAC), 1514},
		{"one byte more than a full frame with a check sequence", frame_of(1519, 1500, kPeerMAC), 0},
		{"larger than a NetFrame's buffer", frame_of(3000, 1500, kPeerMAC), 0},
		{"a short IPv4 packet, padded, with a check sequence", with_fcs(64, 28, kPeerMAC), 60},
		{"an unpadded ARP reply", arp_reply, 42},
		{"an IPv4 header claiming more than arrived", frame_of(50, 1000, kPeerMAC), 50},
		{"another protocol with a valid check sequence", with_fcs(64, 0, kPeerMAC), 60},
		{"another protocol without a check sequence", frame_of(64, 0, kPeerMAC), 64},
		{"another protocol, too long without a check sequence", frame_of(1516, 0, kPeerMAC), 0},
		{"from the host's own MAC", with_fcs(64, 28, kHostMAC), 64},
	};
	// Sent after each case: the next frame the console gets after a dropped one.
	std::vector<uint8_t> marker = frame_of(60, 0, kPeerMAC);
	marker[14] = 'M';
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestLogCapture log;
		ASSERT_TRUE(SendRaw(peer, c.frame));
		ASSERT_TRUE(SendRaw(peer, marker));
		std::vector<NetFrame> got;
		NetFrame frame;
		ASSERT_TRUE(ReceiveMatching(adapter, &frame, [&](const NetFrame& f) {
			if (f.size == 60 && f.buffer[14] == 'M')
				return true;
			got.push_back(f);
			return false;
		}));
		if (c.delivered == 0)
		{
			EXPECT_TRUE(got.empty());
			EXPECT_TRUE(log.Contains("DEV9: Dropped jumbo frame of size: ")) << log.Text();
			continue;
		}
		ASSERT_EQ(got.size(), 1u);
		ASSERT_EQ(got[0].size, c.delivered);
		EXPECT_EQ(std::memcmp(got[0].buffer, c.frame.data(), static_cast<size_t>(c.delivered)), 0);
	}
	close(peer);
}

TEST_F(PcapVeth, ListingOffersEachInterfaceSwitchedThenBridged)
{
	const std::vector<AdapterListEntry> entries = PCAPAdapter::GetAdapters();
	std::vector<std::pair<int32_t, std::string>> ours;
	for (const AdapterListEntry& entry : entries)
	{
		EXPECT_NE(entry.identifier, "lo");
		EXPECT_NE(entry.identifier, "any");
		if (entry.identifier == "gsrpc0")
			ours.emplace_back(entry.api, entry.name);
	}
	const std::vector<std::pair<int32_t, std::string>> expected = {
		{static_cast<int32_t>(NetApi::PCAP_Switched), "gsrpc0"}, {static_cast<int32_t>(NetApi::PCAP_Bridged), "gsrpc0"}};
	EXPECT_EQ(ours, expected);
}

TEST_F(PcapVeth, UnusableDevicesLeaveTheNetworkOff)
{
	ShellAll({"ip tuntap add dev gsrpctun mode tun", "ip link set gsrpctun up"});
	struct Case
	{
		const char* device;
		std::vector<std::string> messages;
	} cases[] = {
		{"gsrnosuch0", {"DEV9: Unable to open the adapter. gsrnosuch0 is not supported by pcap", "DEV9: Can't open Device 'gsrnosuch0'"}},
		{"gsrpctun", {"ERROR: Unsupported DataLink Type (12)", "DEV9: Can't open Device 'gsrpctun'"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.device);
		EmuConfig.DEV9.EthApi = NetApi::PCAP_Switched;
		EmuConfig.DEV9.EthEnable = true;
		EmuConfig.DEV9.EthDevice = c.device;
		TestLogCapture log;
		EXPECT_FALSE(InitNet(GetNetAdapter()));
		EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
		EXPECT_TRUE(NetTest::NetIsOff());
		for (const std::string& message : c.messages)
			EXPECT_TRUE(log.Contains(message)) << log.Text();
	}
	Shell("ip link del gsrpctun");
}

// In a child process where the capture library's name opens another file: none, or a library that
// is not the capture library.
TEST(PcapWithoutLibrary, CaptureModesFailNamingTheLibraryAndTheNetworkStaysOff)
{
	if (!TestHiddenLibraries::InChild())
		return TestHiddenLibraries::ExpectChildPasses(std::string(PCAPAdapter::LibraryName) + "=libgsr-no-such-capture.so.0");

	const KorvuConfig::DEV9Options saved = EmuConfig.DEV9;
	struct Case
	{
		const char* library;
		std::vector<std::string> messages;
	} cases[] = {
		{"libgsr-no-such-capture.so.0", {"Loading libpcap.so.0.8 failed: libgsr-no-such-capture.so.0"}},
		{"libz.so.1", {"DEV9: pcap_open_live not found", "libpcap.so.0.8 has no pcap_open_live"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.library);
		setenv("GSR_TEST_DLOPEN_MAP", (std::string(PCAPAdapter::LibraryName) + "=" + c.library).c_str(), 1);
		for (NetApi api : {NetApi::PCAP_Bridged, NetApi::PCAP_Switched})
		{
			EmuConfig.DEV9.EthApi = api;
			EmuConfig.DEV9.EthEnable = true;
			EmuConfig.DEV9.EthDevice = "lo";
			TestLogCapture log;
			EXPECT_FALSE(InitNet(GetNetAdapter()));
			EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
			EXPECT_TRUE(NetTest::NetIsOff());
			EXPECT_TRUE(log.Contains("DEV9: Packet capture is unavailable: ")) << log.Text();
			for (const std::string& message : c.messages)
				EXPECT_TRUE(log.Contains(message)) << log.Text();
			EXPECT_TRUE(log.Contains("DEV9: Failed to GetNetAdapter()")) << log.Text();
		}
		EXPECT_TRUE(PCAPAdapter::GetAdapters().empty());
	}
	EmuConfig.DEV9 = saved;
}
