#include "core/DEV9/InternalServers/TrafficLoggers.h"

#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/PacketReader/DHCP_Packet.h"
#include "core/DEV9/PacketReader/DNS_Packet.h"

#include "common/Console.h"

#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

namespace InternalServers
{
	namespace
	{
		std::string IPString(const IPv4Address& ip)
		{
			char text[16];
			std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
			return text;
		}

		std::string HexString(const uint8_t* data, size_t length)
		{
			std::string text;
			for (size_t i = 0; i < length; i++)
			{
				char byte[4];
				std::snprintf(byte, sizeof(byte), "%.2X", data[i]);
				if (i != 0)
					text += ':';
				text += byte;
			}
			return text;
		}

		std::string DecimalString(const std::vector<uint8_t>& data)
		{
			std::string text;
			for (size_t i = 0; i < data.size(); i++)
			{
				if (i != 0)
					text += ':';
				text += std::to_string(data[i]);
			}
			return text;
		}

		const char* Bool(bool value) { return value ? "True" : "False"; }

		const char* HardwareType(uint8_t type)
		{
			switch (type)
			{
				case 1: return "Ethernet";
				case 6: return "IEEE 802";
				default: return "Unknown";
			}
		}

		const char* MessageType(uint8_t type)
		{
			static const char* const names[] = {"DHCP Discover", "DHCP Offer", "DHCP Request", "DHCP Decline",
				"DHCP ACK", "DHCP NACK", "DHCP Release", "DHCP Inform"};
			return type >= 1 && type <= 8 ? names[type - 1] : "Unknown";
		}

		const char* OpCodeName(uint8_t code)
		{
			static const char* const names[] = {"Query", "IQuery", "Status", "Reserved", "Notify", "Update"};
			return code < 6 ? names[code] : "Unknown";
		}

		const char* RCodeName(uint8_t code)
		{
			static const char* const names[] = {"NoError", "FormatError", "ServerFailure", "NameError", "NotImplemented",
				"Refused", "YXDomain", "YXRRSet", "NXRRSet", "NotAuth", "NotZone"};
			return code < 11 ? names[code] : "Unknown";
		}

		std::vector<uint8_t> PayloadBytes(UDP_Packet* udp)
		{
			Payload* data = udp->GetPayload();
			std::vector<uint8_t> bytes(static_cast<size_t>(data->GetLength()));
			int offset = 0;
			data->WriteTo(bytes.data(), &offset);
			return bytes;
		}

		void LogRecords(const char* kind, const std::vector<DNS_ResponseEntry>& records)
		{
			for (size_t i = 0; i < records.size(); i++)
			{
				const DNS_ResponseEntry& entry = records[i];
				const int n = static_cast<int>(i);
				Console::WriteLn("DEV9: DNS: %s%i Name %s", kind, n, entry.name.c_str());
				Console::WriteLn("DEV9: DNS: %s%i Type %i", kind, n, entry.entryType);
				Console::WriteLn("DEV9: DNS: %s%i Class %i", kind, n, entry.entryClass);
				Console::WriteLn("DEV9: DNS: %s%i TTL %i", kind, n, static_cast<int>(entry.timeToLive));
				Console::WriteLn("DEV9: DNS: %s%i Data %s", kind, n, DecimalString(entry.data).c_str());
			}
		}
	} // namespace

	const char* DHCPTrafficLogger::DHCPOptionName(uint8_t code)
	{
		switch (code)
		{
			case 0: return "Nop";
			case 1: return "Subnet";
			case 3: return "Routers";
			case 6: return "DNS";
			case 12: return "Host Name";
			case 15: return "DNS Name";
			case 28: return "Broadcast IP";
			case 46: return "NetBIOS Type";
			case 50: return "Requested IP";
			case 51: return "IP Lease Time";
			case 53: return "Message Type";
			case 54: return "Server IP";
			case 55: return "Request List";
			case 56: return "Message String";
			case 57: return "Max Message Size";
			case 58: return "Renewal Time T1";
			case 59: return "Rebinding Time T2";
			case 60: return "Class ID";
			case 61: return "Client ID";
			case 255: return "End";
			default: return "Unknown";
		}
	}

	void DHCPTrafficLogger::Init(const HostAdapter* adapter)
	{
		m_hostIP = AdapterUtils::FirstIPv4Address(adapter).value_or(IPv4Address{});
	}

	void DHCPTrafficLogger::LogPacket(UDP_Packet* udp) const
	{
		const std::vector<uint8_t> bytes = PayloadBytes(udp);
		std::unique_ptr<DHCP_Packet> dhcp = DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!dhcp)
			return;

		Console::WriteLn("DEV9: DHCP: Host PC IP is %s", IPString(m_hostIP).c_str());
		Console::WriteLn("DEV9: DHCP: Op %s (%i)", dhcp->op == 1 ? "Request" : dhcp->op == 2 ? "Reply" : "Unknown", dhcp->op);
		Console::WriteLn("DEV9: DHCP: Hardware Type %s (%i)", HardwareType(dhcp->hardwareType), dhcp->hardwareType);
		Console::WriteLn("DEV9: DHCP: Hardware Address Length %i", dhcp->hardwareAddressLength);
		Console::WriteLn("DEV9: DHCP: Hops %i", dhcp->hops);
		Console::WriteLn("DEV9: DHCP: Transaction ID %i", static_cast<int>(dhcp->transactionID));
		Console::WriteLn("DEV9: DHCP: Seconds %i", dhcp->seconds);
		Console::WriteLn("DEV9: DHCP: Flags 0x%.4X", dhcp->flags);
		Console::WriteLn("DEV9: DHCP: Client IP %s", IPString(dhcp->clientIP).c_str());
		Console::WriteLn("DEV9: DHCP: Your IP %s", IPString(dhcp->yourIP).c_str());
		Console::WriteLn("DEV9: DHCP: Server IP %s", IPString(dhcp->serverIP).c_str());
		Console::WriteLn("DEV9: DHCP: Gateway IP %s", IPString(dhcp->gatewayIP).c_str());
		Console::WriteLn("DEV9: DHCP: Client Hardware Address %s",
			HexString(dhcp->clientHardwareAddress, std::min<size_t>(dhcp->hardwareAddressLength, 16)).c_str());
		Console::WriteLn("DEV9: DHCP: Magic Cookie 0x%.8X", dhcp->magicCookie);
		Console::WriteLn("DEV9: DHCP: Options Count %i", static_cast<int>(dhcp->options.size()));

		for (const BaseOption* option : dhcp->options)
		{
			const uint8_t code = option->GetCode();
			Console::WriteLn("DEV9: DHCP: Option %s (%i)", DHCPOptionName(code), code);
			Console::WriteLn("DEV9: DHCP: Option Size %i", option->GetLength());
			switch (code)
			{
				case 1:
					Console::WriteLn("DEV9: DHCP: Subnet %s", IPString(static_cast<const DHCPopSubnet*>(option)->value).c_str());
					break;
				case 3:
				case 6:
				{
					// Two option types: each code is read through its own.
					const bool routers = code == 3;
					const auto& list = routers ? static_cast<const DHCPopRouter*>(option)->addresses :
												 static_cast<const DHCPopDNS*>(option)->addresses;
					Console::WriteLn(routers ? "DEV9: DHCP: Routers Count %i" : "DEV9: DHCP: DNS Count %i", static_cast<int>(list.size()));
					for (const IPv4Address& address : list)
						Console::WriteLn(routers ? "DEV9: DHCP: Router %s" : "DEV9: DHCP: DNS %s", IPString(address).c_str());
					break;
				}
				case 12:
					Console::WriteLn("DEV9: DHCP: Host Name %s", static_cast<const DHCPopHostName*>(option)->value.c_str());
					break;
				case 15:
					Console::WriteLn("DEV9: DHCP: Domain Name %s", static_cast<const DHCPopDnsName*>(option)->value.c_str());
					break;
				case 28:
					Console::WriteLn("DEV9: DHCP: Broadcast IP %s", IPString(static_cast<const DHCPopBCIP*>(option)->value).c_str());
					break;
				case 46:
				{
					const uint8_t type = static_cast<const DHCPopNBIOSType*>(option)->value;
					Console::WriteLn("DEV9: DHCP: NetBIOS B-Node %s", Bool(type & 1));
					Console::WriteLn("DEV9: DHCP: NetBIOS P-Node %s", Bool(type & 2));
					Console::WriteLn("DEV9: DHCP: NetBIOS M-Node %s", Bool(type & 4));
					Console::WriteLn("DEV9: DHCP: NetBIOS H-Node %s", Bool(type & 8));
					break;
				}
				case 50:
					Console::WriteLn("DEV9: DHCP: Requested IP %s", IPString(static_cast<const DHCPopREQIP*>(option)->value).c_str());
					break;
				case 51:
					Console::WriteLn("DEV9: DHCP: IP Least Time %i", static_cast<int>(static_cast<const DHCPopIPLT*>(option)->value));
					break;
				case 53:
				{
					const uint8_t msg = static_cast<const DHCPopMSG*>(option)->value;
					Console::WriteLn("DEV9: DHCP: Message %s (%i)", MessageType(msg), msg);
					break;
				}
				case 54:
					Console::WriteLn("DEV9: DHCP: Server IP %s", IPString(static_cast<const DHCPopSERVIP*>(option)->value).c_str());
					break;
				case 55:
				{
					const auto& list = static_cast<const DHCPopREQLIST*>(option)->value;
					Console::WriteLn("DEV9: DHCP: Request Count %i", static_cast<int>(list.size()));
					for (const uint8_t requested : list)
						Console::WriteLn("DEV9: DHCP: Requested %s (%i)", DHCPOptionName(requested), requested);
					break;
				}
				case 56:
					Console::WriteLn("DEV9: DHCP: Message %s", static_cast<const DHCPopMSGStr*>(option)->value.c_str());
					break;
				case 57:
					Console::WriteLn("DEV9: DHCP: Max Message Size %i", static_cast<const DHCPopMMSGS*>(option)->value);
					break;
				case 58:
					Console::WriteLn("DEV9: DHCP: Renewal Time (T1) %i", static_cast<int>(static_cast<const DHCPopT1*>(option)->value));
					break;
				case 59:
					Console::WriteLn("DEV9: DHCP: Rebinding Time (T2) %i", static_cast<int>(static_cast<const DHCPopT2*>(option)->value));
					break;
				case 60:
					Console::WriteLn("DEV9: DHCP: Class ID %s", static_cast<const DHCPopClassID*>(option)->value.c_str());
					break;
				case 61:
				{
					const auto& id = static_cast<const DHCPopClientID*>(option)->value;
					Console::WriteLn("DEV9: DHCP: Client ID %s", HexString(id.data(), id.size()).c_str());
					break;
				}
				default:
					break;
			}
		}
	}

	void DNSTrafficLogger::LogPacket(UDP_Packet* udp) const
	{
		const std::vector<uint8_t> bytes = PayloadBytes(udp);
		std::unique_ptr<DNS_Packet> dns = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!dns)
			return;

		Console::WriteLn("DEV9: DNS: ID %i", dns->id);
		Console::WriteLn("DEV9: DNS: Is Response? %s", Bool(dns->GetQR()));
		Console::WriteLn("DEV9: DNS: OpCode %s (%i)", OpCodeName(dns->GetOpCode()), dns->GetOpCode());
		Console::WriteLn("DEV9: DNS: Is Authoritative (not cached)? %s", Bool(dns->GetAA()));
		Console::WriteLn("DEV9: DNS: Is Truncated? %s", Bool(dns->GetTC()));
		Console::WriteLn("DEV9: DNS: Recursion Desired? %s", Bool(dns->GetRD()));
		Console::WriteLn("DEV9: DNS: Recursion Available? %s", Bool(dns->GetRA()));
		Console::WriteLn("DEV9: DNS: Zero %i", dns->GetZ());
		Console::WriteLn("DEV9: DNS: Authenticated Data? %s", Bool(dns->GetAD()));
		Console::WriteLn("DEV9: DNS: Checking Disabled? %s", Bool(dns->GetCD()));
		Console::WriteLn("DEV9: DNS: Result %s (%i)", RCodeName(dns->GetRCode()), dns->GetRCode());
		Console::WriteLn("DEV9: DNS: Question Count %i", static_cast<int>(dns->questions.size()));
		Console::WriteLn("DEV9: DNS: Answer Count %i", static_cast<int>(dns->answers.size()));
		Console::WriteLn("DEV9: DNS: Authority Count %i", static_cast<int>(dns->authorities.size()));
		Console::WriteLn("DEV9: DNS: Additional Count %i", static_cast<int>(dns->additional.size()));
		for (size_t i = 0; i < dns->questions.size(); i++)
		{
			const DNS_QuestionEntry& entry = dns->questions[i];
			const int n = static_cast<int>(i);
			Console::WriteLn("DEV9: DNS: Q%i Name %s", n, entry.name.c_str());
			Console::WriteLn("DEV9: DNS: Q%i Type %i", n, entry.entryType);
			Console::WriteLn("DEV9: DNS: Q%i Class %i", n, entry.entryClass);
		}
		LogRecords("Ans", dns->answers);
		LogRecords("Auth", dns->authorities);
		LogRecords("Add", dns->additional);
	}
} // namespace InternalServers
