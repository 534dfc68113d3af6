#include "core/DEV9/PacketReader/Transport.h"

#include "common/Console.h"

namespace PacketReader::IP
{
	namespace
	{
		// The checksum over the 12-byte pseudo-header and the segment (an odd segment gets a zero
		// byte that is not written to the packet).
		uint16_t PseudoHeaderChecksum(const IP_Payload& segment, IPv4Address src, IPv4Address dst, uint8_t protocol)
		{
			const int length = segment.GetLength();
			std::vector<uint8_t> scratch(static_cast<size_t>(12 + length + (length & 1)));
			int offset = 0;
			NetLib::WriteIP(scratch.data(), &offset, src);
			NetLib::WriteIP(scratch.data(), &offset, dst);
			NetLib::WriteByte(scratch.data(), &offset, 0);
			NetLib::WriteByte(scratch.data(), &offset, protocol);
			NetLib::WriteUInt16(scratch.data(), &offset, static_cast<uint16_t>(length));
			segment.WriteTo(scratch.data(), &offset);
			return OnesComplementChecksum(scratch.data(), static_cast<int>(scratch.size()));
		}

		// The checksum over the segment alone, padded the same way.
		uint16_t SegmentChecksum(const IP_Payload& segment)
		{
			const int length = segment.GetLength();
			std::vector<uint8_t> scratch(static_cast<size_t>(length + (length & 1)));
			int offset = 0;
			segment.WriteTo(scratch.data(), &offset);
			return OnesComplementChecksum(scratch.data(), static_cast<int>(scratch.size()));
		}
	} // namespace

	namespace ICMP
	{
		ICMP_Packet::ICMP_Packet(Payload* data)
			: m_payload(data)
		{
		}

		std::unique_ptr<ICMP_Packet> ICMP_Packet::Parse(const uint8_t* data, int count)
		{
			if (count < 8)
			{
				Console::Error("DEV9: ICMP_Packet: Truncated header of %d bytes, dropped", count);
				return nullptr;
			}
			std::unique_ptr<ICMP_Packet> packet = std::make_unique<ICMP_Packet>(new PayloadPtr(data + 8, count - 8));
			packet->type = data[0];
			packet->code = data[1];
			packet->checksum = NetLib::ReadUInt16(data, 2);
			std::memcpy(packet->headerData, data + 4, 4);
			return packet;
		}

		void ICMP_Packet::WriteTo(uint8_t* buffer, int* offset) const
		{
			NetLib::WriteByte(buffer, offset, type);
			NetLib::WriteByte(buffer, offset, code);
			NetLib::WriteUInt16(buffer, offset, checksum);
			NetLib::WriteBytes(buffer, offset, headerData, 4);
			m_payload->WriteTo(buffer, offset);
		}

		bool ICMP_Packet::VerifyChecksum(IPv4Address, IPv4Address) const
		{
			return SegmentChecksum(*this) == 0;
		}

		void ICMP_Packet::CalculateChecksum(IPv4Address, IPv4Address)
		{
			checksum = 0;
			checksum = SegmentChecksum(*this);
		}

		IP_Payload* ICMP_Packet::Copy() const
		{
			ICMP_Packet* copy = new ICMP_Packet(m_payload->Copy());
			copy->type = type;
			copy->code = code;
			copy->checksum = checksum;
			std::memcpy(copy->headerData, headerData, 4);
			return copy;
		}
	} // namespace ICMP

	namespace UDP
	{
		UDP_Packet::UDP_Packet(Payload* data)
			: m_payload(data)
		{
		}

		std::unique_ptr<UDP_Packet> UDP_Packet::Parse(const uint8_t* data, int count)
		{
			if (count < 8)
			{
				Console::Error("DEV9: UDP_Packet: Truncated header of %d bytes, dropped", count);
				return nullptr;
			}
			int length = NetLib::ReadUInt16(data, 4);
			if (length < 8)
			{
				Console::Error("DEV9: UDP_Packet: Length %d below the header, dropped", length);
				return nullptr;
			}
			if (count < length)
			{
				Console::Error("DEV9: UDP_Packet: Unexpected Length");
				length = count;
			}
			std::unique_ptr<UDP_Packet> packet = std::make_unique<UDP_Packet>(new PayloadPtr(data + 8, length - 8));
			packet->sourcePort = NetLib::ReadUInt16(data, 0);
			packet->destinationPort = NetLib::ReadUInt16(data, 2);
			packet->checksum = NetLib::ReadUInt16(data, 6);
			return packet;
		}

		void UDP_Packet::WriteTo(uint8_t* buffer, int* offset) const
		{
			NetLib::WriteUInt16(buffer, offset, sourcePort);
			NetLib::WriteUInt16(buffer, offset, destinationPort);
			NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(GetLength()));
			NetLib::WriteUInt16(buffer, offset, checksum);
			m_payload->WriteTo(buffer, offset);
		}

		bool UDP_Packet::VerifyChecksum(IPv4Address src, IPv4Address dst) const
		{
			return PseudoHeaderChecksum(*this, src, dst, 17) == 0;
		}

		void UDP_Packet::CalculateChecksum(IPv4Address src, IPv4Address dst)
		{
			checksum = 0;
			checksum = PseudoHeaderChecksum(*this, src, dst, 17);
			// 0 on the wire means no checksum.
			if (checksum == 0)
				checksum = 0xFFFF;
		}

		IP_Payload* UDP_Packet::Copy() const
		{
			UDP_Packet* copy = new UDP_Packet(m_payload->Copy());
			copy->sourcePort = sourcePort;
			copy->destinationPort = destinationPort;
			copy->checksum = checksum;
			return copy;
		}
	} // namespace UDP

	namespace TCP
	{
		void TCPopMSS::WriteTo(uint8_t* buffer, int* offset) const
		{
			NetLib::WriteByte(buffer, offset, 2);
			NetLib::WriteByte(buffer, offset, 4);
			NetLib::WriteUInt16(buffer, offset, maxSegmentSize);
		}

		void TCPopWS::WriteTo(uint8_t* buffer, int* offset) const
		{
			NetLib::WriteByte(buffer, offset, 3);
			NetLib::WriteByte(buffer, offset, 3);
			NetLib::WriteByte(buffer, offset, windowScale);
		}

		void TCPopTS::WriteTo(uint8_t* buffer, int* offset) const
		{
			NetLib::WriteByte(buffer, offset, 8);
			NetLib::WriteByte(buffer, offset, 10);
			NetLib::WriteUInt32(buffer, offset, senderTimeStamp);
			NetLib::WriteUInt32(buffer, offset, echoTimeStamp);
		}

		TCP_Packet::TCP_Packet(Payload* data)
			: m_payload(data)
		{
		}

		TCP_Packet::~TCP_Packet()
		{
			for (BaseOption* option : m_options)
				delete option;
		}

		std::unique_ptr<TCP_Packet> TCP_Packet::Parse(const uint8_t* data, int count)
		{
			if (count < 20)
			{
				Console::Error("DEV9: TCP_Packet: Truncated header of %d bytes, dropped", count);
				return nullptr;
			}
			const int header_length = (data[12] >> 2) & 0x3C;
			if (header_length < 20 || header_length > count)
			{
				Console::Error("DEV9: TCP_Packet: Data offset %d does not fit %d bytes, dropped", header_length, count);
				return nullptr;
			}
			std::unique_ptr<TCP_Packet> packet =
				std::make_unique<TCP_Packet>(new PayloadPtr(data + header_length, count - header_length));
			packet->sourcePort = NetLib::ReadUInt16(data, 0);
			packet->destinationPort = NetLib::ReadUInt16(data, 2);
			packet->sequenceNumber = NetLib::ReadUInt32(data, 4);
			packet->acknowledgementNumber = NetLib::ReadUInt32(data, 8);
			packet->dataOffsetAndNS = data[12];
			packet->flags = data[13];
			packet->windowSize = NetLib::ReadUInt16(data, 14);
			packet->checksum = NetLib::ReadUInt16(data, 16);
			packet->urgentPointer = NetLib::ReadUInt16(data, 18);

			const bool options_fit = ReadHeaderOptions(data, header_length, "TCP_Packet", false,
				[](uint8_t code) {
					switch (code)
					{
						case 2: return 4;
						case 3: return 3;
						case 8: return 10;
						default: return 0;
					}
				},
				[&](uint8_t code, int pos, int length) {
					switch (code)
					{
						case 1:
							packet->m_options.push_back(new TCPopNOP());
							break;
						case 2:
							packet->m_options.push_back(new TCPopMSS(NetLib::ReadUInt16(data, pos + 2)));
							break;
						case 3:
							packet->m_options.push_back(new TCPopWS(data[pos + 2]));
							break;
						case 8:
							packet->m_options.push_back(new TCPopTS(NetLib::ReadUInt32(data, pos + 2), NetLib::ReadUInt32(data, pos + 6)));
							break;
						default:
							Console::Error("DEV9: Got Unknown TCP Option %d with len %d", code, length);
							packet->m_options.push_back(new IPopUnk(data + pos, length));
							break;
					}
				});
			if (!options_fit)
				return nullptr;
			return packet;
		}

		int TCP_Packet::GetHeaderLength() const
		{
			return HeaderLengthWithOptions(m_options);
		}

		uint8_t TCP_Packet::DataOffsetByte(int header_length) const
		{
			return static_cast<uint8_t>((header_length / 4) << 4 | (dataOffsetAndNS & 1));
		}

		int TCP_Packet::GetLength() const
		{
			return GetHeaderLength() + m_payload->GetLength();
		}

		void TCP_Packet::WriteTo(uint8_t* buffer, int* offset) const
		{
			const int start = *offset;
			const int header_length = GetHeaderLength();
			NetLib::WriteUInt16(buffer, offset, sourcePort);
			NetLib::WriteUInt16(buffer, offset, destinationPort);
			NetLib::WriteUInt32(buffer, offset, sequenceNumber);
			NetLib::WriteUInt32(buffer, offset, acknowledgementNumber);
			NetLib::WriteByte(buffer, offset, DataOffsetByte(header_length));
			NetLib::WriteByte(buffer, offset, flags);
			NetLib::WriteUInt16(buffer, offset, windowSize);
			NetLib::WriteUInt16(buffer, offset, checksum);
			NetLib::WriteUInt16(buffer, offset, urgentPointer);
			WriteHeaderOptions(buffer, offset, m_options, start + header_length);
			m_payload->WriteTo(buffer, offset);
		}

		bool TCP_Packet::VerifyChecksum(IPv4Address src, IPv4Address dst) const
		{
			return PseudoHeaderChecksum(*this, src, dst, 6) == 0;
		}

		void TCP_Packet::CalculateChecksum(IPv4Address src, IPv4Address dst)
		{
			dataOffsetAndNS = DataOffsetByte(GetHeaderLength());
			checksum = 0;
			checksum = PseudoHeaderChecksum(*this, src, dst, 6);
		}

		IP_Payload* TCP_Packet::Copy() const
		{
			TCP_Packet* copy = new TCP_Packet(m_payload->Copy());
			copy->sourcePort = sourcePort;
			copy->destinationPort = destinationPort;
			copy->sequenceNumber = sequenceNumber;
			copy->acknowledgementNumber = acknowledgementNumber;
			copy->dataOffsetAndNS = dataOffsetAndNS;
			copy->flags = flags;
			copy->windowSize = windowSize;
			copy->checksum = checksum;
			copy->urgentPointer = urgentPointer;
			for (const BaseOption* option : m_options)
				copy->m_options.push_back(option->Copy());
			return copy;
		}
	} // namespace TCP
} // namespace PacketReader::IP

namespace PacketReader::ARP
{
	ARP_Packet::ARP_Packet(uint8_t hw_length, uint8_t pro_length)
		: hardwareAddressLength(hw_length)
		, protocolAddressLength(pro_length)
		, senderHardwareAddress(hw_length)
		, senderProtocolAddress(pro_length)
		, targetHardwareAddress(hw_length)
		, targetProtocolAddress(pro_length)
	{
	}

	std::unique_ptr<ARP_Packet> ARP_Packet::Parse(const uint8_t* data, int count)
	{
		if (count < 8 || 8 + 2 * (data[4] + data[5]) > count)
		{
			Console::Error("DEV9: ARP_Packet: Addresses do not fit %d bytes, dropped", count);
			return nullptr;
		}
		std::unique_ptr<ARP_Packet> packet = std::make_unique<ARP_Packet>(data[4], data[5]);
		packet->hardwareType = NetLib::ReadUInt16(data, 0);
		packet->protocol = NetLib::ReadUInt16(data, 2);
		packet->op = NetLib::ReadUInt16(data, 6);
		int pos = 8;
		for (std::vector<uint8_t>* field : {&packet->senderHardwareAddress, &packet->senderProtocolAddress,
				 &packet->targetHardwareAddress, &packet->targetProtocolAddress})
		{
			if (!field->empty())
				std::memcpy(field->data(), data + pos, field->size());
			pos += static_cast<int>(field->size());
		}
		return packet;
	}

	void ARP_Packet::WriteTo(uint8_t* buffer, int* offset) const
	{
		NetLib::WriteUInt16(buffer, offset, hardwareType);
		NetLib::WriteUInt16(buffer, offset, protocol);
		NetLib::WriteByte(buffer, offset, hardwareAddressLength);
		NetLib::WriteByte(buffer, offset, protocolAddressLength);
		NetLib::WriteUInt16(buffer, offset, op);
		NetLib::WriteBytes(buffer, offset, senderHardwareAddress.data(), hardwareAddressLength);
		NetLib::WriteBytes(buffer, offset, senderProtocolAddress.data(), protocolAddressLength);
		NetLib::WriteBytes(buffer, offset, targetHardwareAddress.data(), hardwareAddressLength);
		NetLib::WriteBytes(buffer, offset, targetProtocolAddress.data(), protocolAddressLength);
	}

	Payload* ARP_Packet::Copy() const
	{
		return new ARP_Packet(*this);
	}

	std::unique_ptr<ARP_PacketView> ARP_PacketView::Create(PayloadPtrEditor* data)
	{
		const int count = data->GetLength();
		const uint8_t* bytes = data->Data();
		if (count < 8 || 8 + 2 * (bytes[4] + bytes[5]) > count)
		{
			Console::Error("DEV9: ARP_Packet: Addresses do not fit %d bytes, dropped", count);
			return nullptr;
		}
		return std::unique_ptr<ARP_PacketView>(new ARP_PacketView(data->Data()));
	}
} // namespace PacketReader::ARP
