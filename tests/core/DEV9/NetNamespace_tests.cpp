// The adapter base against a real network stack: the test runs in a network namespace of its own
// (so the host resolver reaches nothing), and a TAP device moved into a second namespace stands for
// the console. A thread moves frames between the device and the adapter base; udhcpc and dig run in
// the second namespace and talk to the internal DHCP and DNS servers. Needs root and /dev/net/tun.

#include "tests/TestTempDir.h"
#include "tests/core/DEV9/NetNsTestSupport.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <chrono>
#include <thread>

using namespace NetTest;
using namespace NetNsTest;

namespace
{
	// Connects a TAP device in a second namespace to a TestAdapter, so that real clients test the
	// internal servers over Ethernet frames. SetUpTestSuite decides once whether the suite can run
	// and moves into a new network namespace; SetUp then builds the device, the second namespace
	// and the adapter for each test and starts the Pump thread. Pump carries frames both ways
	// until TearDown stops it. The tests run shell commands through InNs, or in the last case use
	// a DNS server object directly.
	class NetNamespace : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			// A non-empty reason makes SetUp skip each test. unshare comes last, so a missing tool
			// leaves the process in its old namespace. It moves only the calling thread, but
			// threads started later, such as the pump, inherit the new namespace.
			s_skip = NamespacesUnavailable(true);
			if (!s_skip.empty())
				return;
			if (ShellStatus("command -v dig") != 0 || ShellStatus("command -v udhcpc") != 0)
				s_skip = "udhcpc or dig is not installed";
			else if (unshare(CLONE_NEWNET) != 0)
				s_skip = "unshare(CLONE_NEWNET) failed";
		}

		void SetUp() override
		{
			if (!s_skip.empty())
				GTEST_SKIP() << s_skip;
			m_saved = EmuConfig.DEV9;
			auto& c = EmuConfig.DEV9;
			c.InterceptDHCP = true;
			c.PS2IP = {192, 0, 2, 100};
			c.AutoMask = false;
			c.Mask = {255, 255, 255, 0};
			c.AutoGateway = false;
			c.Gateway = {192, 0, 2, 1};
			c.ModeDNS1 = DnsMode::Internal;
			c.ModeDNS2 = DnsMode::Manual;
			c.DNS2 = {192, 0, 2, 53};
			c.EthHosts = {{"printer.lan", "", {10, 0, 0, 5}, true}};

			// The process ID keeps runs at the same time from sharing a namespace name.
			m_ns = "gsrnet" + std::to_string(getpid());
			ASSERT_NO_FATAL_FAILURE(OpenTapDevice("gsrtap0", &m_fd));
			// Clears a namespace left by an earlier run with the same ID. Usually there is none
			// and the command fails, so its status is ignored.
			Shell("ip netns del " + m_ns);
			// The device moves to the other namespace, but m_fd stays open here and still carries
			// its frames. That split lets one process stand between the client and the servers.
			ASSERT_NO_FATAL_FAILURE(ShellAll({
				"ip netns add " + m_ns,
				"ip link set gsrtap0 netns " + m_ns,
				InNs("ip link set lo up"),
				InNs("ip link set gsrtap0 address 00:04:1f:82:30:31"),
				InNs("ip link set gsrtap0 up"),
			}));

			m_adapter = std::make_unique<TestAdapter>();
			// Set before the thread starts, or Pump could see false and end at once.
			m_running = true;
			m_pump = std::thread([this] { Pump(); });
		}

		void TearDown() override
		{
			// GoogleTest calls TearDown even after a skip in SetUp. m_saved was not filled then,
			// and restoring it would overwrite the settings with defaults.
			if (!s_skip.empty())
				return;
			// The pump uses both the adapter and the descriptor, so it has to be stopped and
			// joined before either goes away. The checks on m_pump and m_fd cover a SetUp that
			// failed part of the way.
			m_running = false;
			if (m_pump.joinable())
				m_pump.join();
			m_adapter.reset();
			if (m_fd >= 0)
				close(m_fd);
			Shell("ip netns del " + m_ns);
			EmuConfig.DEV9 = m_saved;
		}

		std::string InNs(const std::string& command) const { return InNetns(m_ns, command); }

		// Frames from the console's stack to the adapter, and the servers' replies back.
		void Pump()
		{
			NetFrame frame;
			while (m_running)
			{
				pollfd pfd = {m_fd, POLLIN, 0};
				// The 10 ms limit lets the loop notice m_running and pick up replies that become
				// ready with no new frame from the console.
				if (poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN))
				{
					// A TAP device gives one whole frame per read and takes one per write, so no
					// framing is needed and a partial write is an error.
					const ssize_t n = read(m_fd, frame.buffer, NetFrame::MaxSize);
					if (n > 0)
					{
						frame.size = static_cast<int>(n);
						m_adapter->send(&frame);
					}
				}
				while (m_adapter->recv(&frame))
				{
					if (write(m_fd, frame.buffer, static_cast<size_t>(frame.size)) != frame.size)
						ADD_FAILURE() << "short write to the TAP device";
				}
			}
		}

		// Runs udhcpc with a script that records what it was given; the variables of "bound".
		std::map<std::string, std::string> Udhcpc(const std::string& options)
		{
			const std::string script = m_dir.File("record.sh");
			const std::string out = m_dir.File("lease.txt");
			{
				// udhcpc runs the script with the event name as its first argument and the lease
				// in environment variables. For v=ip the eval line becomes echo ip=$ip. The script
				// only records, so the interface gets no address from it. The inner block closes
				// the file before udhcpc runs it.
				std::ofstream s(script);
				s << "#!/bin/sh\n"
					 "[ \"$1\" = bound ] || exit 0\n"
					 "for v in ip subnet router dns domain lease broadcast serverid; do\n"
					 "  eval \"echo $v=\\$$v\"\n"
					 "done > "
				  << out << "\n";
			}
			chmod(script.c_str(), 0755);
			// Without this, a run that never reaches "bound" would be read as the lease of the
			// case before.
			std::remove(out.c_str());
			int status = 0;
			// -f stays in the foreground, -q quits once a lease is obtained and -n fails when none
			// is, after three tries (-t) one second apart (-T).
			const std::string output = Shell(InNs("udhcpc -f -q -n -t 3 -T 1 -i gsrtap0 -s " + script + " " + options), &status);
			EXPECT_EQ(status, 0) << output;
			std::map<std::string, std::string> lease;
			std::ifstream in(out);
			for (std::string line; std::getline(in, line);)
			{
				const size_t eq = line.find('=');
				// An option the server did not send is recorded as "router=" with nothing after
				// it. Such lines are left out, so the expected maps name only what was received.
				if (eq != std::string::npos && eq + 1 < line.size())
					lease[line.substr(0, eq)] = line.substr(eq + 1);
			}
			return lease;
		}

		static std::string s_skip;
		TestTempDir m_dir{"net_namespace"};
		KorvuConfig::DEV9Options m_saved;
		std::string m_ns;
		int m_fd = -1;
		std::unique_ptr<TestAdapter> m_adapter;
		// Atomic because the test thread writes it while the pump reads it.
		std::atomic<bool> m_running{false};
		std::thread m_pump;
	};

	std::string NetNamespace::s_skip;
} // namespace

TEST_F(NetNamespace, UdhcpcGetsTheSettings)
{
	using Lease = std::map<std::string, std::string>;
	struct Case
	{
		const char* what;
		DnsMode dns1, dns2;
		std::string options;
		// Compared as a whole map, so an option that was not expected fails the case too. With -o
		// udhcpc drops its default request list and asks only for the -O options; ip, lease and
		// serverid come regardless.
		Lease expected;
	} cases[] = {
		{"default request list, internal and manual DNS", DnsMode::Internal, DnsMode::Manual, "",
			{{"ip", "192.0.2.100"}, {"subnet", "255.255.255.0"}, {"router", "192.0.2.1"}, {"dns", "192.0.2.1 192.0.2.53"},
				{"domain", "KORVU"}, {"lease", "86400"}, {"broadcast", "192.0.2.255"}, {"serverid", "192.0.2.1"}}},
		{"only the subnet asked for", DnsMode::Internal, DnsMode::Manual, "-o -O subnet",
			{{"ip", "192.0.2.100"}, {"subnet", "255.255.255.0"}, {"lease", "86400"}, {"serverid", "192.0.2.1"}}},
		{"router and DNS asked for", DnsMode::Manual, DnsMode::Internal, "-o -O router -O dns",
			{{"ip", "192.0.2.100"}, {"router", "192.0.2.1"}, {"dns", "192.0.2.9 192.0.2.1"}, {"lease", "86400"}, {"serverid", "192.0.2.1"}}},
		{"automatic DNS without a host adapter", DnsMode::Auto, DnsMode::Internal, "-o -O dns",
			{{"ip", "192.0.2.100"}, {"dns", "192.0.2.1"}, {"lease", "86400"}, {"serverid", "192.0.2.1"}}},
		{"no DNS server at all", DnsMode::Manual, DnsMode::Manual, "-o -O dns -O domain",
			{{"ip", "192.0.2.100"}, {"domain", "KORVU"}, {"lease", "86400"}, {"serverid", "192.0.2.1"}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		EmuConfig.DEV9.ModeDNS1 = c.dns1;
		EmuConfig.DEV9.ModeDNS2 = c.dns2;
		EmuConfig.DEV9.DNS1 = {192, 0, 2, 9};
		EmuConfig.DEV9.DNS2 = {192, 0, 2, 53};
		// Zero addresses for both stand for no DNS server, so the reply has no dns entry although
		// -O dns asks for one.
		if (c.dns1 == DnsMode::Manual && c.dns2 == DnsMode::Manual)
			EmuConfig.DEV9.DNS1 = EmuConfig.DEV9.DNS2 = {0, 0, 0, 0};
		if (c.dns1 == DnsMode::Manual && c.dns2 == DnsMode::Internal)
			EmuConfig.DEV9.DNS1 = {192, 0, 2, 9};
		m_adapter->ReloadInternalServer(nullptr);
		EXPECT_EQ(Udhcpc(c.options), c.expected);
	}
}

TEST_F(NetNamespace, DigGetsHostsAnswersAndFailures)
{
	// No DHCP runs in this test, so the interface gets its address by hand. The permanent
	// neighbour entry gives the kernel the server's MAC address without ARP.
	ASSERT_NO_FATAL_FAILURE(ShellAll({
		InNs("ip addr add 192.0.2.100/24 dev gsrtap0"),
		InNs("ip neigh replace 192.0.2.1 lladdr 76:6d:f4:63:30:31 dev gsrtap0 nud permanent"),
	}));
	// One try of two seconds, so a query that is dropped costs two seconds and is not repeated.
	const std::string dig = InNs("dig @192.0.2.1 +tries=1 +time=2 ");

	struct Case
	{
		const char* what;
		std::string query;
		std::string status; // empty: no answer expected
		// The leading \n ties the match to the start of a line, and \s+ allows for the padding dig
		// puts between columns.
		std::string answer; // a regular expression over the answer line, or empty
	} cases[] = {
		{"hosts entry", "printer.lan A", "NOERROR", R"(\nprinter\.lan\.\s+10800\s+IN\s+A\s+10\.0\.0\.5\n)"},
		{"hosts entry in capitals", "PRINTER.Lan A", "NOERROR", R"(\nPRINTER\.Lan\.\s+10800\s+IN\s+A\s+10\.0\.0\.5\n)"},
		{"a name the host cannot resolve", "no-such-host.invalid A", "SERVFAIL", ""},
		{"AAAA only", "printer.lan AAAA", "", ""},
		{"truncated query", "printer.lan A +tcflag", "", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		int status = 0;
		const std::string output = Shell(dig + c.query, &status);
		if (c.status.empty())
		{
			// dig exits with 9 when no server replied. A SERVFAIL is a reply, so that case exits
			// with 0 and is told apart by its status text.
			EXPECT_EQ(status, 9) << output; // no reply
			EXPECT_EQ(output.find("status:"), std::string::npos) << output;
			continue;
		}
		EXPECT_EQ(status, 0) << output;
		EXPECT_NE(output.find("status: " + c.status), std::string::npos) << output;
		if (!c.answer.empty())
			EXPECT_TRUE(std::regex_search(output, std::regex(c.answer))) << output;
		else
			EXPECT_NE(output.find("ANSWER: 0"), std::string::npos) << output;
	}
	EXPECT_EQ(m_adapter->GetGuestIP(), kConsoleIP);
}

TEST_F(NetNamespace, HostResolverAnswersAndFailuresInOneResponse)
{
	using PacketReader::IP::UDP::DNS::DNS_Packet;
	HostAdapter host;
	host.addresses = {IPv4Address::FromBytes(10, 9, 8, 7)};
	// Atomic, as the callback may run on a resolver thread, and declared before the server so that
	// it outlives it.
	std::atomic<int> ready{0};
	auto server = std::make_unique<InternalServers::InternalDNSServer>([&] { ready++; });
	server->Init(&host);

	// One name from the hosts table, one the host resolves (to its loopback address, which becomes
	// the adapter's), one it cannot: answers for two, RCODE 2.
	std::unique_ptr<UDP_Packet> query(Datagram(40000, 53, DnsQuery(5, {{1, "printer.lan"}, {1, "localhost"}, {1, "no-such-host.invalid"}})));
	EXPECT_TRUE(server->Send(query.get()));
	std::unique_ptr<UDP_Packet> reply;
	// The reply may come only after the host lookups end, so Recv is polled for up to 1000 × 10
	// ms, about ten seconds.
	for (int i = 0; i < 1000 && !(reply = server->Recv()); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_TRUE(reply);
	const std::vector<uint8_t> bytes = Bytes(*reply->GetPayload());
	std::unique_ptr<DNS_Packet> dns = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(dns);
	// One failed name sets the code for the whole response, yet the two answers found are still
	// sent, in the order of the questions.
	EXPECT_EQ(dns->GetRCode(), 2);
	ASSERT_EQ(dns->answers.size(), 2u);
	EXPECT_EQ(dns->answers[0].name, "printer.lan");
	EXPECT_EQ(dns->answers[1].name, "localhost");
	EXPECT_EQ(dns->answers[1].data, (std::vector<uint8_t>{10, 9, 8, 7}));
	EXPECT_EQ(server->GetOutstanding(), 0);

	// Destroyed with lookups under way: it waits for their completions.
	for (int i = 0; i < 4; i++)
	{
		query.reset(Datagram(40000, 53, DnsQuery(6, {{1, "pending" + std::to_string(i) + ".invalid"}})));
		EXPECT_TRUE(server->Send(query.get()));
	}
	server.reset();
	// One notification for each response and not for each name: one for the three-name query and
	// four for the pending ones, whose failed lookups still end in a response. The count is exact
	// only because reset has waited for them.
	EXPECT_EQ(ready, 5);
}
