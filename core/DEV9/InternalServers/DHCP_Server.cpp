#include "core/DEV9/InternalServers/DHCP_Server.h"

#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/PacketReader/DHCP_Packet.h"

#include "common/Console.h"
#include "core/Config.h"

#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DHCP;

namespace InternalServers
{
	namespace
	{
		const IPv4Address s_serverIP = IPv4Address::FromBytes(192, 0, 2, 1);
	}

	InternalDHCPServer::InternalDHCPServer(std::function<void()> received)
		: m_callback(std::move(received))
	{
	}

	InternalDHCPServer::~InternalDHCPServer()
	{
		m_replies.Clear();
	}

	void InternalDHCPServer::Init(const HostAdapter* adapter, IPv4Address ps2_ip, IPv4Address netmask, IPv4Address gateway)
	{
		const auto& config = EmuConfig.DEV9;
		m_consoleIP = !ps2_ip.IsZero() ? ps2_ip : IPv4Address::FromArray(config.PS2IP);

		m_netmask = {};
		if (!netmask.IsZero())
			m_netmask = netmask;
		else if (!config.AutoMask)
			m_netmask = IPv4Address::FromArray(config.Mask);
		else if (std::optional<IPv4Address> mask = AdapterUtils::FirstIPv4Netmask(adapter))
			m_netmask = *mask;

		m_gateway = {};
		if (!gateway.IsZero())
			m_gateway = gateway;
		else if (config.AutoGateway)
		{
			const std::vector<IPv4Address> gateways = AdapterUtils::AdapterGateways(adapter);
			if (!gateways.empty())
				m_gateway = gateways.front();
		}
		else
			m_gateway = IPv4Address::FromArray(config.Gateway);

		m_dns1 = {};
		m_dns2 = {};
		if (config.ModeDNS1 == DnsMode::Internal)
			m_dns1 = s_serverIP;
		else if (config.ModeDNS1 == DnsMode::Manual)
			m_dns1 = IPv4Address::FromArray(config.DNS1);
		if (config.ModeDNS2 == DnsMode::Internal)
			m_dns2 = s_serverIP;
		else if (config.ModeDNS2 == DnsMode::Manual)
			m_dns2 = IPv4Address::FromArray(config.DNS2);

		const std::vector<IPv4Address> servers = AdapterUtils::AdapterDNSServers(adapter);
		if (config.ModeDNS1 == DnsMode::Auto)
		{
			if (!servers.empty())
			{
				m_dns1 = servers[0];
				if (config.ModeDNS2 == DnsMode::Auto && servers.size() >= 2)
					m_dns2 = servers[1];
			}
		}
		else if (config.ModeDNS2 == DnsMode::Auto)
		{
			if (servers.size() >= 2)
				m_dns2 = servers[1];
			else if (servers.size() == 1)
				m_dns2 = servers[0];
		}

		if (m_dns1.IsZero() && !m_dns2.IsZero())
		{
			Console::Error("DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1");
			m_dns1 = m_dns2;
			m_dns2 = {};
		}

		m_broadcast = {};
		if (!m_netmask.IsZero())
			m_broadcast = IPv4Address::FromHost(m_consoleIP.ToHost() | ~m_netmask.ToHost());
	}

	bool InternalDHCPServer::Send(UDP_Packet* payload)
	{
		Payload* data = payload->GetPayload();
		std::vector<uint8_t> bytes(static_cast<size_t>(data->GetLength()));
		int offset = 0;
		data->WriteTo(bytes.data(), &offset);
		std::unique_ptr<DHCP_Packet> request = DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!request)
			return true;

		uint32_t lease_time = 86400;
		uint8_t msg = 0;
		std::vector<uint8_t> req_list;

		for (const BaseOption* option : request->options)
		{
			switch (option->GetCode())
			{
				case 0:
				case 12:
				case 56:
				case 60:
				case 61:
				case 255:
					break;
				case 1:
					if (static_cast<const DHCPopSubnet*>(option)->value != m_netmask)
						Console::Error("DHCP: SubnetMask missmatch");
					break;
				case 3:
				{
					const auto& routers = static_cast<const DHCPopRouter*>(option)->addresses;
					if (routers.size() != 1)
						Console::Error("DHCP: Routers count missmatch");
					if (!routers.empty() && routers[0] != m_gateway)
						Console::Error("DHCP: RouterIP missmatch");
					break;
				}
				case 6:
				{
					const auto& dns = static_cast<const DHCPopDNS*>(option)->addresses;
					if (!dns.empty() || !m_dns1.IsZero())
					{
						const bool count_ok = !m_dns2.IsZero() ? dns.size() == 2 : (dns.size() == 1 && !m_dns1.IsZero());
						if (!count_ok)
							Console::Error("DHCP: DNS count missmatch");
						if (!dns.empty() && (dns[0] != m_dns1 || (dns.size() > 1 && dns[1] != m_dns2)))
							Console::Error("DHCP: DNS missmatch");
					}
					break;
				}
				case 50:
					if (static_cast<const DHCPopREQIP*>(option)->value != m_consoleIP)
						Console::Error("DHCP: ReqIP missmatch");
					break;
				case 51:
					lease_time = static_cast<const DHCPopIPLT*>(option)->value;
					break;
				case 53:
					msg = static_cast<const DHCPopMSG*>(option)->value;
					break;
				case 54:
					if (static_cast<const DHCPopSERVIP*>(option)->value != s_serverIP)
						Console::Error("DHCP: ServIP missmatch");
					break;
				case 55:
					req_list = static_cast<const DHCPopREQLIST*>(option)->value;
					break;
				case 57:
				{
					// The reply is sized from it: held to what a frame carries, and to the least
					// every client must take.
					const uint16_t asked = static_cast<const DHCPopMMSGS*>(option)->value;
					m_maxMessageSize = std::clamp(asked, MinMessageSize, MaxMessageSize);
					if (m_maxMessageSize != asked)
						Console::Error("DEV9: DHCP: Max Message Size %u held to %u", asked, m_maxMessageSize);
					break;
				}
				default:
					Console::Error("DHCP: Got Unhandled Option %d", option->GetCode());
					break;
			}
		}

		if (msg == 7)
			return true;

		std::unique_ptr<DHCP_Packet> reply = std::make_unique<DHCP_Packet>();
		reply->op = 2;
		reply->hardwareType = request->hardwareType;
		reply->hardwareAddressLength = request->hardwareAddressLength;
		reply->transactionID = request->transactionID;
		reply->yourIP = m_consoleIP;
		reply->serverIP = s_serverIP;
		std::memcpy(reply->clientHardwareAddress, request->clientHardwareAddress, 6);
		reply->magicCookie = request->magicCookie;

		if (msg == 1 || msg == 3)
		{
			reply->options.push_back(new DHCPopMSG(msg == 1 ? 2 : 5));
			for (const uint8_t code : req_list)
			{
				switch (code)
				{
					case 1:
						reply->options.push_back(new DHCPopSubnet(m_netmask));
						break;
					case 3:
						if (!m_gateway.IsZero())
							reply->options.push_back(new DHCPopRouter({m_gateway}));
						break;
					case 6:
						if (!m_dns1.IsZero())
						{
							std::vector<IPv4Address> dns{m_dns1};
							if (!m_dns2.IsZero())
								dns.push_back(m_dns2);
							reply->options.push_back(new DHCPopDNS(std::move(dns)));
						}
						break;
					case 15:
						reply->options.push_back(new DHCPopDnsName(std::string("KORVU")));
						break;
					case 28:
						reply->options.push_back(new DHCPopBCIP(m_broadcast));
						break;
					case 50:
						reply->options.push_back(new DHCPopREQIP(m_consoleIP));
						break;
					case 53:
					case 54:
						break;
					default:
						Console::Error("DHCP: Got Unhandled Request %d", code);
						break;
				}
			}
			reply->options.push_back(new DHCPopIPLT(lease_time));
		}
		reply->options.push_back(new DHCPopSERVIP(s_serverIP));
		reply->options.push_back(new DHCPopEND());
		reply->maxLength = m_maxMessageSize;

		std::unique_ptr<UDP_Packet> udp = std::make_unique<UDP_Packet>(reply.release());
		udp->sourcePort = 67;
		udp->destinationPort = 68;
		m_replies.Push(std::move(udp));
		if (m_callback)
			m_callback();
		return true;
	}

	std::unique_ptr<UDP_Packet> InternalDHCPServer::Recv()
	{
		return m_replies.Pop();
	}
} // namespace InternalServers
