// Host adapter lookup: the route table and resolver configuration texts, the automatic choice, and
// the loopback interface found by its exact name.

#include "core/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

TEST(NetAdapterUtils, RouteTableAndResolverTexts)
{
	// Addresses are printed as hexadecimal numbers with the first byte lowest: 0102A8C0 holds the
	// bytes C0 A8 02 01, which is 192.168.2.1. The second eth0 row is the local subnet with a zero
	// gateway and adds no entry, so three rows give two results.
	const char* routes =
		"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
		"eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
		"eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
		"wlan0\t0000000A\t0100000A\t0003\t0\t0\t600\t000000FF\t0\t0\t0\n";
	const auto parsed = AdapterUtils::ParseRouteTable(routes);
	ASSERT_EQ(parsed.size(), 2u);
	EXPECT_EQ(parsed[0].first, "eth0");
	EXPECT_EQ(parsed[0].second, IPv4Address::FromBytes(192, 168, 2, 1));
	EXPECT_EQ(parsed[1].first, "wlan0");
	EXPECT_EQ(parsed[1].second, IPv4Address::FromBytes(10, 0, 0, 1));

	bool other = false;
	// The IPv6 server cannot go into the returned list, so it is only reported through the flag.
	// The two IPv4 servers keep their order.
	const auto dns = AdapterUtils::ParseResolvConf("# comment\nsearch lan\nnameserver 192.168.2.1\nnameserver ::1\nnameserver 8.8.4.4\n", &other);
	EXPECT_EQ(dns, (std::vector<IPv4Address>{IPv4Address::FromBytes(192, 168, 2, 1), IPv4Address::FromBytes(8, 8, 4, 4)}));
	EXPECT_TRUE(other);
	AdapterUtils::ParseResolvConf("nameserver fe80::1\n", &other);
	EXPECT_TRUE(other);
}

TEST(NetAdapterUtils, AutomaticChoiceAndRecordAccessors)
{
	HostAdapter fit;
	fit.name = "eth0";
	fit.up = true;
	fit.hardwareAddress = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
	fit.addresses = {IPv4Address::FromBytes(192, 168, 2, 10)};
	fit.netmasks = {IPv4Address::FromBytes(255, 255, 255, 0)};
	fit.gateways = {IPv4Address::FromBytes(192, 168, 2, 1)};
	fit.dnsServers = {IPv4Address::FromBytes(192, 168, 2, 1)};

	// Each copy differs from the usable adapter in one respect, so a rejection can only come from
	// that respect.
	HostAdapter loopback = fit, down = fit, zero_gateway = fit, ipv6_dns = fit, no_address = fit;
	loopback.loopback = true;
	down.up = false;
	zero_gateway.gateways = {IPv4Address{}};
	ipv6_dns.dnsServers.clear();
	ipv6_dns.hasOtherDnsServers = true;
	no_address.addresses.clear();
	for (const HostAdapter* skipped : {&loopback, &down, &zero_gateway, &ipv6_dns, &no_address})
	{
		EXPECT_EQ(AdapterUtils::SelectAutoAdapter({*skipped}), nullptr);
		const std::vector<HostAdapter> list = {*skipped, fit};
		// The result points into the list passed in, so the list must outlive it. An unusable
		// entry in front must not end the search.
		EXPECT_EQ(AdapterUtils::SelectAutoAdapter(list), &list[1]);
	}

	EXPECT_EQ(AdapterUtils::AdapterMACAddress(&fit)->bytes[5], 0x55);
	HostAdapter long_hw = fit;
	// Eight bytes are not a six-byte MAC, so no address is returned rather than a shortened one.
	long_hw.hardwareAddress.resize(8);
	EXPECT_FALSE(AdapterUtils::AdapterMACAddress(&long_hw));
	EXPECT_EQ(AdapterUtils::AdapterGateways(&zero_gateway).size(), 0u);
	EXPECT_FALSE(AdapterUtils::FirstIPv4Address(nullptr));
	EXPECT_TRUE(AdapterUtils::AdapterGateways(nullptr).empty());
	EXPECT_TRUE(AdapterUtils::AdapterDNSServers(nullptr).empty());
}

TEST(NetAdapterUtils, LoopbackFoundByItsExactName)
{
	HostAdapter lo;
	ASSERT_TRUE(AdapterUtils::GetHostAdapter("lo", &lo));
	EXPECT_TRUE(lo.loopback);
	HostAdapter unused;
	// Neither a different case nor a mere prefix of the name may match.
	EXPECT_FALSE(AdapterUtils::GetHostAdapter("LO", &unused));
	EXPECT_FALSE(AdapterUtils::GetHostAdapter("l", &unused));
}
