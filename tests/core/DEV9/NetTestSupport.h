// Frames as the console sends them, built with the packet classes, and an adapter with no host
// side that tests install as the current adapter (through InitNet) or drive directly: it records
// the frames the internal servers do not take (SMAP's sends) and gives the console the frames fed
// to it, before the servers' replies.
#pragma once

#include "core/DEV9/PacketReader/DHCP_Packet.h"
#include "core/DEV9/PacketReader/DNS_Packet.h"
#include "core/DEV9/PacketReader/EthernetFrame.h"
#include "core/DEV9/PacketReader/Transport.h"
#include "core/Config.h"
#include "core/DEV9/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NetTest
{
	using namespace PacketReader;
	using namespace PacketReader::IP;
	using namespace PacketReader::IP::UDP;

	inline std::vector<uint8_t> Bytes(const Payload& payload)
	{
		std::vector<uint8_t> out(static_cast<size_t>(payload.GetLength()));
		int offset = 0;
		payload.WriteTo(out.data(), &offset);
		EXPECT_EQ(offset, static_cast<int>(out.size()));
		return out;
	}

	inline std::vector<uint8_t> Bytes(const IP_Payload& payload)
	{
		std::vector<uint8_t> out(static_cast<size_t>(payload.GetLength()));
		int offset = 0;
		payload.WriteTo(out.data(), &offset);
		EXPECT_EQ(offset, static_cast<int>(out.size()));
		return out;
	}

	inline std::vector<uint8_t> FromHex(std::string_view hex)
	{
		std::vector<uint8_t> out;
		int nibble = -1;
		for (char c : hex)
		{
			int v;
			if (c >= '0' && c <= '9')
				v = c - '0';
			else if (c >= 'a' && c <= 'f')
				v = c - 'a' + 10;
			else if (c >= 'A' && c <= 'F')
				v = c - 'A' + 10;
			else
				continue;
			if (nibble < 0)
				nibble = v;
			else
			{
				out.push_back(static_cast<uint8_t>(nibble << 4 | v));
				nibble = -1;
			}
		}
		return out;
	}

	// An Ethernet frame of `protocol` around `payload` (the frame takes it), written out.
	inline NetFrame EthernetFrameOf(const MacAddress& src_mac, const MacAddress& dst_mac, uint16_t protocol, Payload* payload)
	{
		Ethernet_Packet eth(payload);
		eth.sourceMAC = src_mac;
		eth.destinationMAC = dst_mac;
		eth.protocol = protocol;
		NetFrame frame;
		EXPECT_TRUE(eth.WriteTo(&frame));
		return frame;
	}

	// An Ethernet frame around an IPv4 packet around `payload` (all ours; checksums written).
	inline NetFrame Ipv4Frame(const MacAddress& src_mac, const MacAddress& dst_mac, IPv4Address src, IPv4Address dst, IP_Payload* payload)
	{
		IP_Packet* ip = new IP_Packet(payload);
		ip->sourceIP = src;
		ip->destinationIP = dst;
		ip->timeToLive = 64;
		return EthernetFrameOf(src_mac, dst_mac, 0x0800, ip);
	}

	// An Ethernet frame around an IP packet around `udp` (all ours; checksums written).
	inline NetFrame UdpFrame(const MacAddress& src_mac, const MacAddress& dst_mac, IPv4Address src, IPv4Address dst, UDP_Packet* udp)
	{
		return Ipv4Frame(src_mac, dst_mac, src, dst, udp);
	}

	// A UDP datagram with the given payload bytes.
	inline UDP_Packet* Datagram(uint16_t sport, uint16_t dport, const std::vector<uint8_t>& data)
	{
		UDP_Packet* udp = new UDP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
		udp->sourcePort = sport;
		udp->destinationPort = dport;
		return udp;
	}

	// A DHCP request from the console: message type, optional request list and extra options.
	inline std::vector<uint8_t> DhcpRequest(uint8_t type, const std::vector<uint8_t>& request_list,
		std::vector<IP::BaseOption*> extra = {})
	{
		using namespace PacketReader::IP::UDP::DHCP;
		DHCP_Packet dhcp;
		dhcp.op = 1;
		dhcp.hardwareType = 1;
		dhcp.hardwareAddressLength = 6;
		dhcp.transactionID = 0x12345678;
		std::memcpy(dhcp.clientHardwareAddress, NetAdapter::defaultMAC.bytes.data(), 6);
		dhcp.magicCookie = 0x63825363;
		dhcp.options.push_back(new DHCPopMSG(type));
		if (!request_list.empty())
			dhcp.options.push_back(new DHCPopREQLIST(request_list));
		for (IP::BaseOption* option : extra)
			dhcp.options.push_back(option);
		dhcp.options.push_back(new DHCPopEND());
		return Bytes(dhcp);
	}

	// A DNS query with the given questions (type, name).
	inline std::vector<uint8_t> DnsQuery(uint16_t id, const std::vector<std::pair<uint16_t, std::string>>& questions, bool tc = false)
	{
		using namespace PacketReader::IP::UDP::DNS;
		DNS_Packet dns;
		dns.id = id;
		dns.SetRD(true);
		dns.SetTC(tc);
		for (const auto& [type, name] : questions)
			dns.questions.emplace_back(name, type, 1);
		return Bytes(dns);
	}

	// The datagram of a frame the adapter gives the console.
	struct ParsedReply
	{
		std::unique_ptr<Ethernet_Packet> eth;
		std::unique_ptr<IP_Packet> ip;
		std::unique_ptr<UDP_Packet> udp;
		std::vector<uint8_t> data; // the UDP payload
	};

	inline bool ParseReply(NetFrame* frame, ParsedReply* out)
	{
		out->eth = Ethernet_Packet::Parse(frame);
		if (!out->eth)
			return false;
		auto* payload = static_cast<PayloadPtr*>(out->eth->GetPayload());
		out->ip = IP_Packet::Parse(payload->Data(), payload->GetLength());
		if (!out->ip)
			return false;
		auto* ip_payload = static_cast<IP_PayloadPtr*>(out->ip->GetPayload());
		out->udp = UDP_Packet::Parse(ip_payload->Data(), ip_payload->GetLength());
		if (!out->udp)
			return false;
		out->data = Bytes(*out->udp->GetPayload());
		return true;
	}

	// No host side: what the console sends goes to the internal servers or is recorded.
	class TestAdapter : public NetAdapter
	{
	public:
		explicit TestAdapter(bool blocks = false, bool start_servers = true)
			: m_blocks(blocks)
		{
			if (start_servers)
				InitInternalServer(nullptr);
		}
		~TestAdapter() override
		{
			if (destroyed)
				*destroyed = true;
		}

		bool recvBlocks() override { return m_blocks; }
		// Frames queued with Feed first, then the internal servers' replies.
		bool recv(NetFrame* frame) override
		{
			{
				std::lock_guard lock(m_feedLock);
				if (!m_feed.empty())
				{
					*frame = m_feed.front();
					m_feed.pop_front();
					return true;
				}
			}
			return NetAdapter::recv(frame);
		}
		// Queues a frame for the console (any thread).
		void Feed(const NetFrame& frame)
		{
			std::lock_guard lock(m_feedLock);
			m_feed.push_back(frame);
		}
		bool isReady() override { return true; }
		bool send(NetFrame* frame) override
		{
			sent++;
			LogOutgoingFrame(frame);
			if (!NetAdapter::send(frame))
				forwarded.push_back(*frame);
			return true;
		}
		void phyReset() override { resets++; }
		void applySettings() override
		{
			applied++;
			ReloadInternalServer(nullptr);
		}

		using NetAdapter::AcceptFrame;
		using NetAdapter::InitInternalServer;
		using NetAdapter::LogIncomingFrame;
		using NetAdapter::LogOutgoingFrame;
		using NetAdapter::OfferToInternalServers;
		using NetAdapter::ReloadInternalServer;
		using NetAdapter::SetGuestMAC;
		using NetAdapter::TakeInternalReply;

		std::atomic<int> sent{0};
		std::atomic<int> resets{0};
		std::atomic<int> applied{0};
		std::vector<NetFrame> forwarded; // frames the servers did not take
		bool* destroyed = nullptr; // set when the adapter goes (the network dropped it)

	private:
		bool m_blocks;
		std::mutex m_feedLock;
		std::deque<NetFrame> m_feed;
	};

	// Whether the network is off: a start on a test adapter is then accepted (and stopped again at
	// once); while a network runs the start is refused and nothing changes.
	inline bool NetIsOff()
	{
		if (!InitNet(std::make_unique<TestAdapter>(false, false)))
			return false;
		TermNet();
		return true;
	}

	inline const MacAddress kOtherMAC = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
	inline const IPv4Address kConsoleIP = IPv4Address::FromBytes(192, 0, 2, 100);
} // namespace NetTest
