// The save-state serialiser over a memory buffer.

#include "core/SaveStateBase.h"

#include "common/Console.h"

#include <cstring>

bool SaveStateBase::FreezeMem(void* data, size_t size)
{
	if (m_error)
		return false;
	if (size == 0)
		return true;
	if (m_saving)
	{
		const uint8_t* bytes = static_cast<const uint8_t*>(data);
		m_buffer.insert(m_buffer.end(), bytes, bytes + size);
	}
	else
	{
		if (size > m_buffer.size() - m_position)
		{
			m_error = true;
			return false;
		}
		std::memcpy(data, m_buffer.data() + m_position, size);
	}
	m_position += size;
	return true;
}

bool SaveStateBase::FreezeTag(const char* name)
{
	char tag[TAG_SIZE] = {};
	std::strncpy(tag, name, TAG_SIZE - 1);
	if (m_saving)
		return FreezeMem(tag, TAG_SIZE);

	char read[TAG_SIZE];
	if (!FreezeMem(read, TAG_SIZE))
		return false;
	if (std::memcmp(read, tag, TAG_SIZE) != 0)
	{
		Console::Error("Savestate data corruption detected while reading tag: %s", name);
		m_error = true;
		return false;
	}
	return true;
}
