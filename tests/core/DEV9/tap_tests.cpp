// The TAP back end on a TAP interface the test makes in the test program's own network namespace,
// whose kernel answers the console. Needs root and /dev/net/tun.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/DEV9TestSupport.h"
#include "tests/core/DEV9/RawNetTestSupport.h"

#include "core/Config.h"
#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/tap.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>

using namespace RawNetTest;

namespace
{
	// Each test starts with a fresh gsrtap1 that has a fixed MAC and address, and EmuConfig
	// already points at it, so a test only has to construct a TAPAdapter or call InitNet.
	class TapNamespace : public DEV9Test::BayFixture
	{
	protected:
		// Runs once, before the first test. An empty string means the private stack was entered;
		// anything else is the reason every test here is skipped with.
		static void SetUpTestSuite() { s_skip = EnterPrivateNetworkStack(); }

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			DEV9Test::BayFixture::SetUp();
			ShellAll({"ip tuntap add dev gsrtap1 mode tap"});
			// No IPv6 chatter: the interface sends only what the kernel answers, and a read waits.
			std::ofstream("/proc/sys/net/ipv6/conf/gsrtap1/disable_ipv6") << "1\n";
			// The MTU of 4000 lets the host send the oversized frames of the size test; at the
			// usual 1500 the kernel would refuse anything above 1514 bytes.
			ShellAll({
				"ip link set gsrtap1 address 02:00:00:00:56:78 mtu 4000 up",
				"ip addr add 192.0.2.2/24 dev gsrtap1",
			});
			auto& c = EmuConfig.DEV9;
			c.EthEnable = true;
			c.EthApi = NetApi::TAP;
			c.EthDevice = "gsrtap1";
			c.InterceptDHCP = false;
		}

		void TearDown() override
		{
			// GoogleTest runs TearDown even when SetUp skipped, and in that case the base SetUp
			// never ran and there are no links to delete.
			if (!s_skip.empty())
				return;
			// The network is shut down before its interface is deleted under it.
			TermNet();
			// A test creates only some of these links, so failed deletions are ignored. Deleting
			// gsrvt1 takes its veth peer gsrvt2 with it.
			for (const char* link : {"gsrtap1", "gsrtun1", "gsrvt1", "gsrbr1"})
				Shell(std::string("ip link del ") + link);
			DEV9Test::BayFixture::TearDown();
		}

		// Must equal the address SetUp gives gsrtap1; kGuestMAC is derived from its last two
		// bytes.
		static inline const MacAddress kTapMAC = {{0x02, 0x00, 0x00, 0x00, 0x56, 0x78}};
		// The console keeps its vendor prefix and takes the interface's last two bytes, swapped.
		static inline const MacAddress kGuestMAC = {{0x00, 0x04, 0x1F, 0x82, 0x78, 0x56}};

		static std::string s_skip;
	};
	std::string TapNamespace::s_skip;

	// Whether a thread of this program waits in poll(2).
	bool SomeThreadPolls()
	{
		DIR* tasks = opendir("/proc/self/task");
		if (!tasks)
			return false;
		bool polling = false;
		while (const dirent* task = readdir(tasks))
		{
			std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/syscall");
			long number = -1;
			// The file starts with the number of the system call the thread is blocked in. For a
			// running thread it holds the word "running" instead, so the extraction fails and the
			// thread doesn't count.
			if (in >> number && (number == 7 || number == 271)) // poll, ppoll
				polling = true;

		}
		closedir(tasks);
		return polling;
	}

	// Receives until a frame is `wanted`, sending `request` again every half second meanwhile, as a
	// client does: an answer the kernel sends while it is still activating the interface that just
	// came up is lost, and on a loaded machine that takes a while.
	bool AskUntilAnswered(TAPAdapter& adapter, const NetFrame& request, NetFrame* frame,
		const std::function<bool(const NetFrame&)>& wanted)
	{
		// send takes a pointer to a mutable frame, so each sending gets its own copy and the
		// request stays intact for the next.
		NetFrame first = request;
		if (!adapter.send(&first))
			return false;
		std::mutex lock;
		std::condition_variable cv;
		bool done = false;
		std::thread resend([&] {
			std::unique_lock guard(lock);
			// wait_for returns false when half a second passes without `done`, which triggers a
			// resend, and true once `done` is set, which ends the thread.
			while (!cv.wait_for(guard, std::chrono::milliseconds(500), [&] { return done; }))
			{
				NetFrame again = request;
				adapter.send(&again);
			}
		});
		const bool found = ReceiveMatching(adapter, frame, wanted, std::chrono::seconds(60));
		{
			// Setting the flag under the mutex keeps the change from falling between the thread's
			// check and its wait, where the notification would be missed for up to half a second.
			std::lock_guard guard(lock);
			done = true;
		}
		cv.notify_all();
		// The thread uses this function's locals by reference, so it must end before they go, also
		// when nothing was found.
		resend.join();
		return found;
	}
} // namespace

TEST_F(TapNamespace, TheNamespacesKernelAnswersArpAndPing)
{
	TAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	EXPECT_EQ(adapter.GetGuestMAC(), kGuestMAC);
	// A TAP interface has no carrier until a program opens it, so this wait has to follow the
	// adapter's construction.
	ASSERT_TRUE(WaitUntilOperational("gsrtap1"));

	const NetFrame request = ArpRequest(kGuestMAC, kRawConsoleIP, kRawPeerIP);
	NetFrame frame;
	ASSERT_TRUE(AskUntilAnswered(adapter, request, &frame, [](const NetFrame& f) {
		// Other frames may arrive first; only an ARP reply (op 2) sent by the peer's address ends
		// the wait.
		const std::unique_ptr<ARP::ARP_Packet> arp = ArpOf(f);
		return arp && arp->op == 2 && arp->senderProtocolAddress == IpBytes(kRawPeerIP);
	}));
	const std::unique_ptr<ARP::ARP_Packet> arp = ArpOf(frame);
	// An Ethernet frame starts with its destination, so offset 0 must hold the console's MAC.
	EXPECT_EQ(NetLib::ReadMAC(frame.buffer, 0), kGuestMAC);
	EXPECT_EQ(MacOf(arp->senderHardwareAddress), kTapMAC);
	EXPECT_EQ(MacOf(arp->targetHardwareAddress), kGuestMAC);
	EXPECT_EQ(arp->targetProtocolAddress, IpBytes(kRawConsoleIP));

	const std::vector<uint8_t> data(56, 0xA5);
	const NetFrame echo = EchoRequest(kGuestMAC, kTapMAC, kRawConsoleIP, kRawPeerIP, 0x1234, 1, data);
	EXPECT_TRUE(AskUntilAnswered(adapter, echo, &frame, [&](const NetFrame& f) {
		IPv4Address source;
		std::vector<uint8_t> body;
		const auto icmp = EchoReplyOf(f, &source, &body);
		// The identifier 0x1234 comes back in network byte order, as the bytes 0x12 and 0x34.
		return icmp && source == kRawPeerIP && icmp->headerData[0] == 0x12 && icmp->headerData[1] == 0x34 && body == data;
	}));
}

TEST_F(TapNamespace, FramesAreReadWholeAndOversizedOnesDropped)
{
	TAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	ASSERT_TRUE(WaitUntilOperational("gsrtap1"));
	// Frames the host sends through the interface reach the adapter.
	const int host = PacketSocket("", "gsrtap1");
	ASSERT_GE(host, 0);
	// Builds an Ethernet frame addressed to the console, with EtherType 0x88B5 (reserved for local
	// experiments) and every byte from 14 on set to `fill`. The size must be at least 14.
	const auto frame_of = [](size_t size, uint8_t fill) {
		std::vector<uint8_t> f(size, fill);
		std::memcpy(f.data(), kGuestMAC.bytes.data(), 6);
		std::memcpy(f.data() + 6, kTapMAC.bytes.data(), 6);
		f[12] = 0x88;
		f[13] = 0xB5;
		return f;
	};
	struct Case
	{
		// The limit is a 14-byte Ethernet header plus 1500 bytes of payload: 1514 is delivered,
		// and 1515 is the first size dropped.
		size_t size;
		bool delivered;
	} cases[] = {{1514, true}, {1515, false}, {2044, false}, {2045, false}, {3999, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.size);
		TestLogCapture log;
		const std::vector<uint8_t> sent = frame_of(c.size, 0x11);
		// Sent after the frame under test, so its arrival shows that frame was already delivered
		// or dropped, without waiting for a timeout. Byte 14 is 0x4D here and 0x11 in the tested
		// frame.
		const std::vector<uint8_t> marker = frame_of(60, 0x4D);
		ASSERT_TRUE(SendRaw(host, sent));
		ASSERT_TRUE(SendRaw(host, marker));
		std::vector<NetFrame> got;
		NetFrame frame;
		ASSERT_TRUE(ReceiveMatching(adapter, &frame, [&](const NetFrame& f) {
			if (f.size == 60 && f.buffer[14] == 0x4D)
				return true;
			// Whatever precedes the marker is kept, so an unexpected extra frame fails the checks
			// below too.
			got.push_back(f);
			return false;
		}));
		if (!c.delivered)
		{
			EXPECT_TRUE(got.empty());
			EXPECT_TRUE(log.Contains("DEV9: Dropped jumbo frame of size: " + std::to_string(c.size))) << log.Text();
			continue;
		}
		ASSERT_EQ(got.size(), 1u);
		ASSERT_EQ(got[0].size, static_cast<int>(c.size));
		EXPECT_EQ(std::memcmp(got[0].buffer, sent.data(), c.size), 0);
	}
	close(host);
}

TEST_F(TapNamespace, ListingAndNamesFindTapInterfacesOnly)
{
	// Near misses: gsrtun1 comes from the same driver but carries IP packets, and gsrvt1 is an
	// Ethernet interface of another kind.
	ShellAll({"ip tuntap add dev gsrtun1 mode tun", "ip link add gsrvt1 type veth peer name gsrvt2"});
	struct Case
	{
		const char* name;
		bool tap;
	} cases[] = {
		{"gsrtap1", true},
		{"gsrtun1", false},
		{"gsrvt1", false},
		{"gsrnosuch1", false},
		{"", false},
		// Reaches the TAP's sysfs folder by a path, but names no interface.
		{"../net/gsrtap1", false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(TAPAdapter::IsTAPInterface(c.name), c.tap);
	}
	std::vector<std::string> listed;
	for (const AdapterListEntry& entry : TAPAdapter::GetAdapters())
	{
		EXPECT_EQ(entry.api, static_cast<int32_t>(NetApi::TAP));
		EXPECT_EQ(entry.name, entry.identifier);
		listed.push_back(entry.identifier);
	}
	// The exact comparison also rules out duplicates and the other interfaces of the namespace.
	EXPECT_EQ(listed, std::vector<std::string>{"gsrtap1"});
}

TEST_F(TapNamespace, WhatIsNoTapLeavesTheNetworkOffAndIsNotCreated)
{
	ShellAll({"ip tuntap add dev gsrtun1 mode tun", "ip link add gsrvt1 type veth peer name gsrvt2"});
	for (const char* device : {"gsrtun1", "gsrvt1", "gsrnosuch1", ""})
	{
		SCOPED_TRACE(device);
		// Set again for each device, because the failed InitNet of the previous round switched it
		// off.
		EmuConfig.DEV9.EthEnable = true;
		EmuConfig.DEV9.EthDevice = device;
		TestLogCapture log;
		EXPECT_FALSE(InitNet(GetNetAdapter()));
		EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
		EXPECT_TRUE(NetTest::NetIsOff());
		EXPECT_TRUE(log.Contains(std::string("DEV9: TAP: '") + device + "' is not a TAP interface")) << log.Text();
	}
	// Attaching to an unknown name through /dev/net/tun would create that interface, so `ip` must
	// still fail to find it.
	int status = 0;
	Shell("ip link show gsrnosuch1", &status);
	EXPECT_NE(status, 0);
}

TEST_F(TapNamespace, ABridgedTapUsesTheBridgesRecord)
{
	HostAdapter record;
	// Before bridging, the record is the TAP's own; this is the baseline for the second lookup.
	ASSERT_TRUE(TAPAdapter::FindTAPHostAdapter("gsrtap1", &record));
	EXPECT_EQ(record.name, "gsrtap1");
	EXPECT_EQ(AdapterUtils::FirstIPv4Address(&record), kRawPeerIP);

	int status = 0;
	const std::string output = Shell("ip link add gsrbr1 type bridge", &status);
	if (status != 0)
		GTEST_SKIP() << "no bridge support: " << output;
	// The bridge's address is in another subnet than the TAP's, which keeps its own, so the
	// address shows whose record was returned.
	ShellAll({"ip addr add 198.51.100.1/24 dev gsrbr1", "ip link set gsrtap1 master gsrbr1", "ip link set gsrbr1 up"});
	TestLogCapture log;
	ASSERT_TRUE(TAPAdapter::FindTAPHostAdapter("gsrtap1", &record));
	EXPECT_EQ(record.name, "gsrbr1");
	EXPECT_EQ(AdapterUtils::FirstIPv4Address(&record), IPv4Address::FromBytes(198, 51, 100, 1));
	EXPECT_TRUE(log.Contains("DEV9: Current adapter is probably bridged\nDEV9: Adapter Display name: gsrtap1\n"
								 "DEV9: gsrbr1 is possible bridge (Check 1 passed)\n"
								 "DEV9: gsrbr1 is possible bridge (Check 2 passed)\n"
								 "DEV9: gsrbr1 is bridge (Check 3 passed)\n"))
		<< log.Text();
}

TEST_F(TapNamespace, TermNetDuringABlockedReadReturnsAtOnce)
{
	ASSERT_TRUE(InitNet(GetNetAdapter()));
	ASSERT_FALSE(NetTest::NetIsOff());
	// Until the receive thread waits for a frame (bounded: the test holds without it too).
	for (int i = 0; i < 500 && !SomeThreadPolls(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(SomeThreadPolls());

	// Run on another thread so that a TermNet that hangs fails the test after 30 seconds instead
	// of blocking it.
	std::future<void> stopped = std::async(std::launch::async, [] { TermNet(); });
	const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
	EXPECT_TRUE(returned) << "TermNet waits for a frame";
	if (!returned)
	{
		// A frame the console refuses ends the wait (and the receive loop) so that the program can
		// finish.
		const int host = PacketSocket("", "gsrtap1");
		std::vector<uint8_t> frame(60, 0);
		// The destination 02:00:00:00:00:99 is not the console's MAC.
		std::memcpy(frame.data(), "\x02\x00\x00\x00\x00\x99", 6);
		SendRaw(host, frame);
		close(host);
	}
	// Waits for TermNet to finish, so the state checked next is final.
	stopped.get();
	EXPECT_TRUE(NetTest::NetIsOff());
}
