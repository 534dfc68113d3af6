#include "core/DEV9/PacketReader/DNS_Packet.h"

#include "common/Console.h"

namespace PacketReader::IP::UDP::DNS
{
	namespace
	{
		// Calls label(start, length) for each non-empty dot-separated label of a name.
		template <typename Label>
		void ForEachLabel(const std::string& name, Label label)
		{
			size_t start = 0;
			while (start <= name.size())
			{
				size_t dot = name.find('.', start);
				if (dot == std::string::npos)
					dot = name.size();
				if (dot > start)
					label(start, dot - start);
				start = dot + 1;
			}
		}
	} // namespace

	DNS_QuestionEntry::DNS_QuestionEntry(std::string qname, uint16_t qtype, uint16_t qclass)
		: name(std::move(qname))
		, entryType(qtype)
		, entryClass(qclass)
	{
	}

	int DNS_QuestionEntry::NameLength() const
	{
		int length = 1;
		ForEachLabel(name, [&](size_t, size_t size) { length += 1 + static_cast<int>(size); });
		return length;
	}

	void DNS_QuestionEntry::WriteName(uint8_t* buffer, int* offset) const
	{
		ForEachLabel(name, [&](size_t start, size_t size) {
			NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(size));
			NetLib::WriteBytes(buffer, offset, reinterpret_cast<const uint8_t*>(name.data() + start), static_cast<int>(size));
		});
		NetLib::WriteByte(buffer, offset, 0);
	}

	int DNS_QuestionEntry::GetLength() const
	{
		return NameLength() + 4;
	}

	void DNS_QuestionEntry::WriteTo(uint8_t* buffer, int* offset) const
	{
		WriteName(buffer, offset);
		NetLib::WriteUInt16(buffer, offset, entryType);
		NetLib::WriteUInt16(buffer, offset, entryClass);
	}

	DNS_ResponseEntry::DNS_ResponseEntry(std::string rname, uint16_t rtype, uint16_t rclass, std::vector<uint8_t> rdata, uint32_t ttl)
		: DNS_QuestionEntry(std::move(rname), rtype, rclass)
		, timeToLive(ttl)
		, data(std::move(rdata))
	{
	}

	int DNS_ResponseEntry::GetLength() const
	{
		return NameLength() + 10 + static_cast<int>(data.size());
	}

	void DNS_ResponseEntry::WriteTo(uint8_t* buffer, int* offset) const
	{
		DNS_QuestionEntry::WriteTo(buffer, offset);
		NetLib::WriteUInt32(buffer, offset, timeToLive);
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(data.size()));
		NetLib::WriteBytes(buffer, offset, data.data(), static_cast<int>(data.size()));
	}

	bool DNS_Packet::ReadDNSName(const uint8_t* data, int count, int* pos, std::string* out)
	{
		out->clear();
		// Where the part of the name being read starts: a pointer must lead before it.
		int part_start = *pos;
		int p = *pos;
		bool jumped = false;
		bool labels = false;
		while (true)
		{
			if (p >= count)
			{
				Console::Error("DEV9: DNS_Packet: Name runs past the end of the packet");
				return false;
			}
			const uint8_t length = data[p];
			if (length == 0)
			{
				p++;
				break;
			}
			if (length >= 192)
			{
				if (p + 1 >= count)
				{
					Console::Error("DEV9: DNS_Packet: Name runs past the end of the packet");
					return false;
				}
				const int target = (length & 0x3F) << 8 | data[p + 1];
				if (!jumped)
					*pos = p + 2;
				jumped = true;
				if (target >= part_start)
				{
					Console::Error("DEV9: DNS_Packet: Name pointer to %d does not lead back, name cut", target);
					return true;
				}
				part_start = target;
				p = target;
				continue;
			}
			if (p + 1 + length > count)
			{
				Console::Error("DEV9: DNS_Packet: Name runs past the end of the packet");
				return false;
			}
			if (labels)
				out->push_back('.');
			labels = true;
			out->append(reinterpret_cast<const char*>(data + p + 1), length);
			p += 1 + length;
		}
		if (!jumped)
			*pos = p;
		return true;
	}

	std::unique_ptr<DNS_Packet> DNS_Packet::Parse(const uint8_t* data, int count)
	{
		if (count < 12)
		{
			Console::Error("DEV9: DNS_Packet: Message of %d bytes is shorter than its header, dropped", count);
			return nullptr;
		}
		std::unique_ptr<DNS_Packet> packet = std::make_unique<DNS_Packet>();
		packet->id = NetLib::ReadUInt16(data, 0);
		packet->flags1 = data[2];
		packet->flags2 = data[3];
		const int qd = NetLib::ReadUInt16(data, 4);
		const int counts[3] = {NetLib::ReadUInt16(data, 6), NetLib::ReadUInt16(data, 8), NetLib::ReadUInt16(data, 10)};

		int pos = 12;
		for (int i = 0; i < qd; i++)
		{
			DNS_QuestionEntry entry;
			if (!ReadDNSName(data, count, &pos, &entry.name) || pos + 4 > count)
			{
				Console::Error("DEV9: DNS_Packet: Question %d runs past the end of the packet, dropped", i);
				return nullptr;
			}
			entry.entryType = NetLib::ReadUInt16(data, pos);
			entry.entryClass = NetLib::ReadUInt16(data, pos + 2);
			pos += 4;
			packet->questions.push_back(std::move(entry));
		}
		std::vector<DNS_ResponseEntry>* lists[3] = {&packet->answers, &packet->authorities, &packet->additional};
		for (int l = 0; l < 3; l++)
		{
			for (int i = 0; i < counts[l]; i++)
			{
				DNS_ResponseEntry entry;
				if (!ReadDNSName(data, count, &pos, &entry.name) || pos + 10 > count ||
					pos + 10 + NetLib::ReadUInt16(data, pos + 8) > count)
				{
					Console::Error("DEV9: DNS_Packet: Record %d runs past the end of the packet, dropped", i);
					return nullptr;
				}
				entry.entryType = NetLib::ReadUInt16(data, pos);
				entry.entryClass = NetLib::ReadUInt16(data, pos + 2);
				entry.timeToLive = NetLib::ReadUInt32(data, pos + 4);
				const int size = NetLib::ReadUInt16(data, pos + 8);
				entry.data.assign(data + pos + 10, data + pos + 10 + size);
				pos += 10 + size;
				lists[l]->push_back(std::move(entry));
			}
		}
		return packet;
	}

	int DNS_Packet::GetLength() const
	{
		int length = 12;
		for (const DNS_QuestionEntry& entry : questions)
			length += entry.GetLength();
		for (const auto* list : {&answers, &authorities, &additional})
			for (const DNS_ResponseEntry& entry : *list)
				length += entry.GetLength();
		return length;
	}

	void DNS_Packet::WriteTo(uint8_t* buffer, int* offset) const
	{
		NetLib::WriteUInt16(buffer, offset, id);
		NetLib::WriteByte(buffer, offset, flags1);
		NetLib::WriteByte(buffer, offset, flags2);
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(questions.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(answers.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(authorities.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<uint16_t>(additional.size()));
		for (const DNS_QuestionEntry& entry : questions)
			entry.WriteTo(buffer, offset);
		for (const auto* list : {&answers, &authorities, &additional})
			for (const DNS_ResponseEntry& entry : *list)
				entry.WriteTo(buffer, offset);
	}
} // namespace PacketReader::IP::UDP::DNS
