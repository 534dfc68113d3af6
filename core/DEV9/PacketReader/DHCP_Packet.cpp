#include "core/DEV9/PacketReader/DHCP_Packet.h"

#include "common/Console.h"

namespace PacketReader::IP::UDP::DHCP
{
	void LogDnsNameTooLong()
	{
		Console::Error("DEV9: DHCPopDnsName: Name too long");
	}

	namespace
	{
		// The option at `data` (code, length byte, value of `length` bytes); null for an unknown code.
		// False when a fixed-size option has another size.
		bool ReadOption(uint8_t code, const uint8_t* value, int length, BaseOption** out)
		{
			*out = nullptr;
			auto fixed = [&](auto* tag) {
				using T = std::remove_pointer_t<decltype(tag)>;
				if (length != T::ValueSize())
					return false;
				*out = new T(T::Read(value));
				return true;
			};
			switch (code)
			{
				case 1: return fixed(static_cast<DHCPopSubnet*>(nullptr));
				case 28: return fixed(static_cast<DHCPopBCIP*>(nullptr));
				case 46: return fixed(static_cast<DHCPopNBIOSType*>(nullptr));
				case 50: return fixed(static_cast<DHCPopREQIP*>(nullptr));
				case 51: return fixed(static_cast<DHCPopIPLT*>(nullptr));
				case 53: return fixed(static_cast<DHCPopMSG*>(nullptr));
				case 54: return fixed(static_cast<DHCPopSERVIP*>(nullptr));
				case 57: return fixed(static_cast<DHCPopMMSGS*>(nullptr));
				case 58: return fixed(static_cast<DHCPopT1*>(nullptr));
				case 59: return fixed(static_cast<DHCPopT2*>(nullptr));
				case 3:
				case 6:
				{
					std::vector<IPv4Address> list;
					for (int i = 0; i + 4 <= length; i += 4)
						list.push_back(NetLib::ReadIP(value, i));
					if (code == 3)
						*out = new DHCPopRouter(std::move(list));
					else
						*out = new DHCPopDNS(std::move(list));
					return true;
				}
				case 12: *out = new DHCPopHostName(value, length); return true;
				case 15: *out = new DHCPopDnsName(value, length); return true;
				case 55: *out = new DHCPopREQLIST(value, length); return true;
				case 56: *out = new DHCPopMSGStr(value, length); return true;
				case 60: *out = new DHCPopClassID(value, length); return true;
				case 61: *out = new DHCPopClientID(value, length); return true;
				default: return true;
			}
		}
	} // namespace

	DHCP_Packet::~DHCP_Packet()
	{
		for (BaseOption* option : options)
			delete option;
	}

	std::unique_ptr<DHCP_Packet> DHCP_Packet::Parse(const uint8_t* data, int count)
	{
		if (count < 240)
		{
			Console::Error("DEV9: DHCP_Packet: Message of %d bytes is shorter than its header, dropped", count);
			return nullptr;
		}
		std::unique_ptr<DHCP_Packet> packet = std::make_unique<DHCP_Packet>();
		packet->op = data[0];
		packet->hardwareType = data[1];
		packet->hardwareAddressLength = data[2];
		packet->hops = data[3];
		packet->transactionID = NetLib::ReadUInt32(data, 4);
		packet->seconds = NetLib::ReadUInt16(data, 8);
		packet->flags = NetLib::ReadUInt16(data, 10);
		packet->clientIP = NetLib::ReadIP(data, 12);
		packet->yourIP = NetLib::ReadIP(data, 16);
		packet->serverIP = NetLib::ReadIP(data, 20);
		packet->gatewayIP = NetLib::ReadIP(data, 24);
		std::memcpy(packet->clientHardwareAddress, data + 28, 16);
		packet->magicCookie = NetLib::ReadUInt32(data, 236);

		int pos = 240;
		while (true)
		{
			if (pos >= count)
			{
				Console::Error("DEV9: DHCP_Packet: Unexpected end of packet");
				packet->options.push_back(new DHCPopEND());
				break;
			}
			const uint8_t code = data[pos];
			if (code == 255)
			{
				packet->options.push_back(new DHCPopEND());
				break;
			}
			if (pos + 1 >= count)
			{
				Console::Error("DEV9: DHCP_Packet: Unexpected end of packet");
				packet->options.push_back(new DHCPopEND());
				break;
			}
			if (code == 0)
			{
				packet->options.push_back(new DHCPopNOP());
				pos++;
				continue;
			}
			const int length = data[pos + 1];
			if (pos + 2 + length > count)
			{
				Console::Error("DEV9: DHCP_Packet: Option %d with len %d runs past the end of the packet, dropped", code, length);
				return nullptr;
			}
			BaseOption* option;
			if (!ReadOption(code, data + pos + 2, length, &option))
			{
				Console::Error("DEV9: DHCP_Packet: Option %d with bad len %d, dropped", code, length);
				return nullptr;
			}
			if (option)
				packet->options.push_back(option);
			else
				Console::Error("DEV9: DHCP_Packet: Got Unknown Option %d with len %d", code, length);
			pos += length + 2;
			if (pos >= count)
			{
				Console::Error("DEV9: DHCP_Packet: Unexpected end of packet");
				packet->options.push_back(new DHCPopNOP());
				break;
			}
		}
		return packet;
	}

	void DHCP_Packet::WriteTo(uint8_t* buffer, int* offset) const
	{
		const int start = *offset;
		const int length = GetLength();
		NetLib::WriteByte(buffer, offset, op);
		NetLib::WriteByte(buffer, offset, hardwareType);
		NetLib::WriteByte(buffer, offset, hardwareAddressLength);
		NetLib::WriteByte(buffer, offset, hops);
		NetLib::WriteUInt32(buffer, offset, transactionID);
		NetLib::WriteUInt16(buffer, offset, seconds);
		NetLib::WriteUInt16(buffer, offset, flags);
		NetLib::WriteIP(buffer, offset, clientIP);
		NetLib::WriteIP(buffer, offset, yourIP);
		NetLib::WriteIP(buffer, offset, serverIP);
		NetLib::WriteIP(buffer, offset, gatewayIP);
		NetLib::WriteBytes(buffer, offset, clientHardwareAddress, 16);
		std::memset(buffer + *offset, 0, 192);
		*offset += 192;
		NetLib::WriteUInt32(buffer, offset, magicCookie);

		int used = 240;
		for (const BaseOption* option : options)
		{
			if (used + option->GetLength() >= length)
			{
				if (used < length)
					buffer[(*offset)++] = 255;
				Console::Error("DEV9: DHCP_Packet: Oversized DHCP packet not handled");
				break;
			}
			option->WriteTo(buffer, offset);
			used += option->GetLength();
		}
		if (*offset < start + length)
			std::memset(buffer + *offset, 0, static_cast<size_t>(start + length - *offset));
		*offset = start + length;
	}

	Payload* DHCP_Packet::Copy() const
	{
		DHCP_Packet* copy = new DHCP_Packet();
		copy->op = op;
		copy->hardwareType = hardwareType;
		copy->hardwareAddressLength = hardwareAddressLength;
		copy->hops = hops;
		copy->transactionID = transactionID;
		copy->seconds = seconds;
		copy->flags = flags;
		copy->clientIP = clientIP;
		copy->yourIP = yourIP;
		copy->serverIP = serverIP;
		copy->gatewayIP = gatewayIP;
		std::memcpy(copy->clientHardwareAddress, clientHardwareAddress, 16);
		copy->magicCookie = magicCookie;
		copy->maxLength = maxLength;
		for (const BaseOption* option : options)
			copy->options.push_back(option->Copy());
		return copy;
	}
} // namespace PacketReader::IP::UDP::DHCP
