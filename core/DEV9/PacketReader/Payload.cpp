#include "core/DEV9/PacketReader/Payload.h"

namespace PacketReader
{
	uint32_t OnesComplementSum(const uint8_t* data, int length, uint32_t sum)
	{
		int i = 0;
		for (; i + 1 < length; i += 2)
		{
			sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
			if (sum > 0xFFFF)
				sum = (sum & 0xFFFF) + 1;
		}
		if (length & 1)
		{
			sum += static_cast<uint32_t>(data[length - 1] << 8);
			if (sum > 0xFFFF)
				sum = (sum & 0xFFFF) + 1;
		}
		return sum;
	}

	uint16_t OnesComplementChecksum(const uint8_t* data, int length)
	{
		if (length <= 0)
			return 0xFFFF;
		return static_cast<uint16_t>(~OnesComplementSum(data, length));
	}

	PayloadData::PayloadData(int length)
		: m_length(length > 0 ? length : 0)
	{
		if (m_length > 0)
			m_data = std::make_unique<uint8_t[]>(static_cast<size_t>(m_length));
	}

	PayloadData::PayloadData(const uint8_t* data, int length)
		: PayloadData(length)
	{
		if (m_length > 0)
			std::memcpy(m_data.get(), data, static_cast<size_t>(m_length));
	}

	void PayloadData::WriteTo(uint8_t* buffer, int* offset) const
	{
		if (m_length != 0)
			NetLib::WriteBytes(buffer, offset, m_data.get(), m_length);
	}

	Payload* PayloadData::Copy() const
	{
		return new PayloadData(m_data.get(), m_length);
	}

	void PayloadPtr::WriteTo(uint8_t* buffer, int* offset) const
	{
		// Bytes that already lie at the write position (a frame edited in place) stay as they are.
		if (m_length != 0 && buffer + *offset != m_data)
			std::memmove(buffer + *offset, m_data, static_cast<size_t>(m_length));
		*offset += m_length;
	}
} // namespace PacketReader
