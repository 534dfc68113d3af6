// The internal DNS server's answers from the hosts table and the queries it drops. Names the table
// does not hold go to the host resolver: those cases run in the network-namespace harness, where
// lookups cannot leave the machine.

#include "tests/TestLogCapture.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/Config.h"
#include "core/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

using namespace NetTest;
using namespace PacketReader::IP::UDP::DNS;
using InternalServers::InternalDNSServer;

namespace
{
	// Feeds queries to an InternalDNSServer and checks either the parsed response or the log line
	// that explains a drop. SetUp replaces the hosts table in the global settings and TearDown
	// restores it; each test then builds a server, calls Init and goes through Ask. Ask calls Recv
	// straight after Send, which works because the names used here are answered from the table
	// before Send returns. A name left to the host resolver could be answered later and would need
	// polling.
	class DNSServer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig.DEV9;
			EmuConfig.DEV9.EthHosts = {
				{"printer.lan", "", {10, 0, 0, 5}, true},
				{"Mixed.Case.Lan", "", {10, 0, 0, 6}, true},
				{"host.pc", "", {127, 0, 0, 1}, true},
				{"off.lan", "", {10, 0, 0, 7}, false},
			};
			// Twelve more names, enough for one query about all of them to push the response past
			// 512 bytes.
			for (int i = 0; i < 12; i++)
				EmuConfig.DEV9.EthHosts.push_back({"bulk" + std::to_string(i) + ".example.lan", "", {10, 1, 0, static_cast<uint8_t>(i)}, true});
		}
		void TearDown() override { EmuConfig.DEV9 = m_saved; }

		// The parsed response to a query (null when none was queued).
		std::unique_ptr<DNS_Packet> Ask(InternalDNSServer& server, const std::vector<uint8_t>& query)
		{
			std::unique_ptr<UDP_Packet> udp(Datagram(40000, 53, query));
			// True means the datagram was accepted, not that an answer follows: the dropped
			// queries pass this check too.
			EXPECT_TRUE(server.Send(udp.get()));
			std::unique_ptr<UDP_Packet> reply = server.Recv();
			if (!reply)
				return nullptr;
			EXPECT_EQ(reply->sourcePort, 53);
			EXPECT_EQ(reply->destinationPort, 40000);
			m_bytes = Bytes(*reply->GetPayload());
			return DNS_Packet::Parse(m_bytes.data(), static_cast<int>(m_bytes.size()));
		}

		KorvuConfig::DEV9Options m_saved;
		std::vector<uint8_t> m_bytes;
	};
} // namespace

TEST_F(DNSServer, AnswersFromTheHostsTable)
{
	int ready = 0;
	InternalDNSServer server([&] { ready++; });
	HostAdapter host;
	host.addresses = {IPv4Address::FromBytes(10, 9, 8, 7)};
	server.Init(&host);

	// Opened after Init, so it holds only what the queries log.
	TestLogCapture log;
	std::unique_ptr<DNS_Packet> reply = Ask(server, DnsQuery(0x4242, {{1, "printer.lan"}}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->id, 0x4242);
	EXPECT_TRUE(reply->GetQR());
	EXPECT_TRUE(reply->GetRD());
	EXPECT_TRUE(reply->GetRA());
	EXPECT_EQ(reply->GetRCode(), 0);
	ASSERT_EQ(reply->answers.size(), 1u);
	EXPECT_EQ(reply->answers[0].name, "printer.lan");
	EXPECT_EQ(reply->answers[0].timeToLive, 10800u);
	EXPECT_EQ(reply->answers[0].data, (std::vector<uint8_t>{10, 0, 0, 5}));
	EXPECT_TRUE(log.Contains("DEV9: DNS: printer.lan found in hosts"));
	EXPECT_EQ(ready, 1);
	// Nothing is left pending, as the table lookup needed no resolver.
	EXPECT_EQ(server.GetOutstanding(), 0);

	// Without regard to case, answered with the name as asked.
	for (const char* name : {"PRINTER.lan", "mixed.case.lan"})
	{
		SCOPED_TRACE(name);
		reply = Ask(server, DnsQuery(1, {{1, name}}));
		ASSERT_TRUE(reply);
		ASSERT_EQ(reply->answers.size(), 1u);
		// The table holds Mixed.Case.Lan, but the answer repeats the spelling of the question,
		// mixed.case.lan.
		EXPECT_EQ(reply->answers[0].name, name);
		EXPECT_EQ(reply->GetRCode(), 0);
	}

	// 127.0.0.1 is the host adapter's address.
	reply = Ask(server, DnsQuery(2, {{1, "host.pc"}}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->answers[0].data, (std::vector<uint8_t>{10, 9, 8, 7}));

	// A and AAAA mixed: both questions repeated, the A one answered.
	reply = Ask(server, DnsQuery(3, {{28, "printer.lan"}, {1, "printer.lan"}}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->questions.size(), 2u);
	EXPECT_EQ(reply->answers.size(), 1u);
}

TEST_F(DNSServer, LoopbackStaysWithoutAnAdapter)
{
	InternalDNSServer server(nullptr);
	// Has to exist before Init, which logs the missing adapter address.
	TestLogCapture log;
	server.Init(nullptr);
	EXPECT_TRUE(log.Contains("DEV9: Failed To Get Adapter IP"));
	std::unique_ptr<DNS_Packet> reply = Ask(server, DnsQuery(2, {{1, "host.pc"}}));
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply->answers[0].data, (std::vector<uint8_t>{127, 0, 0, 1}));
}

TEST_F(DNSServer, QueriesDroppedWithoutAReply)
{
	InternalDNSServer server(nullptr);
	server.Init(nullptr);

	std::vector<uint8_t> response = DnsQuery(5, {{1, "printer.lan"}});
	// Byte 2 follows the two ID bytes and holds the first flags: QR is its top bit and the opcode
	// sits in bits 3 to 6. Setting QR leaves the opcode at 0, which is why the message expected
	// for this case says Code: 0.
	response[2] |= 0x80; // QR
	std::vector<uint8_t> status = DnsQuery(6, {{1, "printer.lan"}});
	status[2] |= 2 << 3; // OPCODE 2
	std::vector<std::string> bulk_names;
	std::vector<std::pair<uint16_t, std::string>> bulk;
	// Without name compression the query takes 12 + 10 × 23 + 2 × 24 = 290 bytes, and the twelve
	// answers add 10 × 33 + 2 × 34 = 398, which makes 688. With two-byte name pointers in the
	// answers it would be 482 and fit, so this case relies on names written out in full.
	for (int i = 0; i < 12; i++)
		bulk.emplace_back(1, "bulk" + std::to_string(i) + ".example.lan");

	struct Case
	{
		const char* what;
		std::vector<uint8_t> query;
		const char* message;
	} cases[] = {
		{"AAAA only", DnsQuery(4, {{28, "printer.lan"}}), "DEV9: Unexpected question type of class, T: 28 C: 1"},
		{"truncated", DnsQuery(4, {{1, "printer.lan"}}, true), "DEV9: Truncated DNS packet Not Supported"},
		{"a response", response, "DEV9: Unexpected DNS OPCode, Code: 0"},
		{"another opcode", status, "DEV9: Unexpected DNS OPCode, Code: 2"},
		{"no question", DnsQuery(4, {}), "DEV9: Unexpected DNS OPCode, Code: 0"},
		{"answer over 512 bytes", DnsQuery(7, bulk), "DEV9: Generated DNS response too large, dropping"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// A new capture for each case, because two cases expect the same message and an earlier
		// one could otherwise satisfy a later one.
		TestLogCapture log;
		EXPECT_FALSE(Ask(server, c.query));
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		// A dropped query must not stay counted as pending.
		EXPECT_EQ(server.GetOutstanding(), 0);
	}
}
