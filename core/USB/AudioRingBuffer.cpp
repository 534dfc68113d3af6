// The audio byte ring.

#include "core/USB/AudioRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace usb_mic
{
	void AudioRingBuffer::Reset(size_t capacity)
	{
		m_read = 0;
		m_write = 0;
		m_full = false;
		m_capacity = capacity;
		m_data.reset();
		if (capacity > 0)
			m_data = std::make_unique<uint8_t[]>(capacity); // value-initialised: zeroes
	}

	size_t AudioRingBuffer::Size() const
	{
		if (m_read == m_write)
			return m_full ? m_capacity : 0;
		if (m_read < m_write)
			return m_write - m_read;
		return m_write - m_read + m_capacity;
	}

	size_t AudioRingBuffer::Read(void* dest, size_t n)
	{
		uint8_t* out = static_cast<uint8_t*>(dest);
		size_t copied = 0;
		while (copied < n && m_capacity > 0 && !(m_read == m_write && !m_full))
		{
			// Up to the write offset, or to the end of storage when the data wraps.
			const size_t end = (m_read < m_write) ? m_write : m_capacity;
			const size_t piece = std::min(n - copied, end - m_read);
			std::memcpy(out + copied, m_data.get() + m_read, piece);
			copied += piece;
			m_read += piece;
			if (m_read == m_capacity)
				m_read = 0;
			m_full = false;
		}
		return copied;
	}

	void AudioRingBuffer::Write(const void* src, size_t n)
	{
		if (m_capacity == 0)
			return;
		const uint8_t* in = static_cast<const uint8_t*>(src);
		size_t copied = 0;
		while (copied < n)
		{
			// Pieces end at the read offset when it lies ahead, else at the end of storage.
			const size_t end = (m_read > m_write) ? m_read : m_capacity;
			const size_t piece = std::min(n - copied, end - m_write);
			std::memcpy(m_data.get() + m_write, in + copied, piece);
			copied += piece;
			m_write += piece;
			if (m_write == m_capacity)
				m_write = 0;
			m_full |= (m_write == m_read);
		}
	}
} // namespace usb_mic
