#include "core/DEV9/PacketReader/IP_Packet.h"

#include "common/Console.h"

namespace PacketReader::IP
{
	void IPopRouterAlert::WriteTo(uint8_t* buffer, int* offset) const
	{
		NetLib::WriteByte(buffer, offset, 148);
		NetLib::WriteByte(buffer, offset, 4);
		NetLib::WriteUInt16(buffer, offset, m_value);
	}

	IPopUnk::IPopUnk(const uint8_t* data, int length)
		: m_code(data[0])
		, m_value(data + 2, data + length)
	{
	}

	void IPopUnk::WriteTo(uint8_t* buffer, int* offset) const
	{
		NetLib::WriteByte(buffer, offset, m_code);
		NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(GetLength()));
		NetLib::WriteBytes(buffer, offset, m_value.data(), static_cast<int>(m_value.size()));
	}

	BaseOption* IPopUnk::Copy() const
	{
		IPopUnk* copy = new IPopUnk();
		copy->m_code = m_code;
		copy->m_value = m_value;
		return copy;
	}

	IP_Packet::IP_Packet(IP_Payload* data)
		: protocol(data->GetProtocol())
		, m_payload(data)
	{
	}

	IP_Packet::~IP_Packet()
	{
		for (IPOption* option : m_options)
			delete option;
	}

	std::unique_ptr<IP_Packet> IP_Packet::Parse(const uint8_t* data, int available, bool quiet)
	{
		if (available < 20)
		{
			if (!quiet)
				Console::Error("DEV9: IP_Packet: Truncated header of %d bytes, dropped", available);
			return nullptr;
		}
		const int header_length = (data[0] & 0x0F) * 4;
		int total_length = NetLib::ReadUInt16(data, 2);
		if (header_length < 20 || header_length > available || total_length < header_length)
		{
			if (!quiet)
				Console::Error("DEV9: IP_Packet: Header length %d or total length %d does not fit %d bytes, dropped",
					header_length, total_length, available);
			return nullptr;
		}
		if (available < total_length)
		{
			if (!quiet)
				Console::Error("DEV9: IP_Packet: Unexpected Length");
			total_length = available;
		}

		std::unique_ptr<IP_Packet> packet(new IP_Packet());
		packet->typeOfService = data[1];
		packet->identification = NetLib::ReadUInt16(data, 4);
		packet->fragmentFlags1 = data[6];
		packet->fragmentFlags2 = data[7];
		packet->timeToLive = data[8];
		packet->protocol = data[9];
		packet->checksum = NetLib::ReadUInt16(data, 10);
		packet->sourceIP = NetLib::ReadIP(data, 12);
		packet->destinationIP = NetLib::ReadIP(data, 16);

		const bool options_fit = ReadHeaderOptions(data, header_length, "IP_Packet", quiet,
			[](uint8_t code) { return code == 148 ? 4 : 0; },
			[&](uint8_t code, int pos, int length) {
				if (code == 1)
					packet->m_options.push_back(new IPopNOP());
				else if (code == 148)
					packet->m_options.push_back(new IPopRouterAlert(NetLib::ReadUInt16(data, pos + 2)));
				else
				{
					Console::Error("DEV9: IP_Packet: Got Unknown IP Option %d with len %d", code, length);
					packet->m_options.push_back(new IPopUnk(data + pos, length));
				}
			});
		if (!options_fit)
			return nullptr;

		packet->m_payload = std::make_unique<IP_PayloadPtr>(data + header_length, total_length - header_length, packet->protocol);
		return packet;
	}

	int IP_Packet::GetHeaderLength() const
	{
		return HeaderLengthWithOptions(m_options);
	}

	int IP_Packet::GetLength() const
	{
		return GetHeaderLength() + m_payload->GetLength();
	}

	void IP_Packet::WriteHeader(uint8_t* buffer, int* offset, int header_length, uint16_t sum_field) const
	{
		const int start = *offset;
		NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(header_length / 4 + 0x40));
		NetLib::WriteByte(buffer, offset, typeOfService);
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(header_length + m_payload->GetLength()));
		NetLib::WriteUInt16(buffer, offset, identification);
		NetLib::WriteByte(buffer, offset, fragmentFlags1);
		NetLib::WriteByte(buffer, offset, fragmentFlags2);
		NetLib::WriteByte(buffer, offset, timeToLive);
		NetLib::WriteByte(buffer, offset, protocol);
		NetLib::WriteUInt16(buffer, offset, sum_field);
		NetLib::WriteIP(buffer, offset, sourceIP);
		NetLib::WriteIP(buffer, offset, destinationIP);
		WriteHeaderOptions(buffer, offset, m_options, start + header_length);
	}

	void IP_Packet::CalculateChecksum()
	{
		const int header_length = GetHeaderLength();
		std::vector<uint8_t> header(static_cast<size_t>(header_length));
		int offset = 0;
		WriteHeader(header.data(), &offset, header_length, 0);
		checksum = static_cast<uint16_t>(~OnesComplementSum(header.data(), header_length));
	}

	bool IP_Packet::VerifyCheckSum() const
	{
		const int header_length = GetHeaderLength();
		std::vector<uint8_t> header(static_cast<size_t>(header_length));
		int offset = 0;
		WriteHeader(header.data(), &offset, header_length, checksum);
		return OnesComplementSum(header.data(), header_length) == 0xFFFF;
	}

	void IP_Packet::WriteTo(uint8_t* buffer, int* offset) const
	{
		// Fresh checksums of the header and the payload; the packet object keeps them.
		IP_Packet* self = const_cast<IP_Packet*>(this);
		self->CalculateChecksum();
		self->m_payload->CalculateChecksum(sourceIP, destinationIP);
		WriteHeader(buffer, offset, GetHeaderLength(), checksum);
		m_payload->WriteTo(buffer, offset);
	}

	Payload* IP_Packet::Copy() const
	{
		IP_Packet* copy = new IP_Packet();
		copy->typeOfService = typeOfService;
		copy->identification = identification;
		copy->fragmentFlags1 = fragmentFlags1;
		copy->fragmentFlags2 = fragmentFlags2;
		copy->timeToLive = timeToLive;
		copy->protocol = protocol;
		copy->checksum = checksum;
		copy->sourceIP = sourceIP;
		copy->destinationIP = destinationIP;
		for (const IPOption* option : m_options)
			copy->m_options.push_back(static_cast<IPOption*>(option->Copy()));
		copy->m_payload.reset(m_payload->Copy());
		return copy;
	}
} // namespace PacketReader::IP
