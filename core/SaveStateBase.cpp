// The save-state serialiser over a memory buffer.

#include "core/SaveStateBase.h"

#include "common/Console.h"

#include <cstring>

// Saving starts at offset 0, so a buffer that already holds bytes is overwritten from its front.
bool SaveStateBase::FreezeMem(void* data, size_t size)
{
	if (m_saving)
	{
		if (m_error)
			return false;
		if (size == 0)
			return true;
		const size_t end = static_cast<size_t>(m_offset) + size;
		// The offset is a signed 32-bit value, so a block ending past INT32_MAX fails before
		// anything is written.
		if (end > INT32_MAX)
		{
			m_error = true;
			return false;
		}
		if (m_buffer.size() < end)
			m_buffer.resize(end);
		std::memcpy(m_buffer.data() + m_offset, data, size);
		m_offset = static_cast<int32_t>(end);
		return true;
	}

	if (!m_error && size > m_buffer.size() - static_cast<size_t>(m_offset))
		m_error = true;
	if (m_error)
	{
		// There are no partial reads: with 2 bytes left, a 4-byte request yields four zeros and
		// leaves the offset where it was.
		if (size > 0)
			std::memset(data, 0, size);
		return false;
	}
	if (size > 0)
		std::memcpy(data, m_buffer.data() + m_offset, size);
	m_offset += static_cast<int32_t>(size);
	return true;
}

void SaveStateBase::PrepBlock(size_t size)
{
	if (m_error)
		return;
	const size_t end = static_cast<size_t>(m_offset) + size;
	if (m_saving)
	{
		if (end > INT32_MAX)
		{
			m_error = true;
			return;
		}
		// Growing may move the storage, so GetBlockPtr() has to be called after this, not before.
		if (m_buffer.size() < end)
			m_buffer.resize(end);
	}
	else if (m_buffer.size() < end)
	{
		Console::Error("(SaveStateBase) Buffer overflow in PrepBlock(), expected %zu got %zu", end, m_buffer.size());
		m_error = true;
	}
}

bool SaveStateBase::FreezeTag(const char* name)
{
	if (m_error)
		return false;

	// Zero padding makes all 32 bytes comparable; names are cut at 31 characters, so two that
	// differ only later match each other.
	char tag[TAG_SIZE] = {};
	std::strncpy(tag, name, TAG_SIZE - 1);
	if (m_saving)
		return FreezeMem(tag, TAG_SIZE);

	char read[TAG_SIZE];
	if (!FreezeMem(read, TAG_SIZE))
		return false;
	if (std::memcmp(read, tag, TAG_SIZE) != 0)
	{
		Console::ErrorFmt("Savestate data corruption detected while reading tag: {}", name);
		m_error = true;
		return false;
	}
	return true;
}
