// The variable-size state serialiser and its memory streams.

#include "core/StateWrapper.h"

#include "common/Console.h"

#include <algorithm>

// The bytes are borrowed, not copied, so the buffer must outlive the stream.
StateWrapper::ReadOnlyMemoryStream::ReadOnlyMemoryStream(const void* buf, uint32_t size)
	: m_buf(static_cast<const uint8_t*>(buf))
	, m_size(size)
{
}

uint32_t StateWrapper::ReadOnlyMemoryStream::Read(void* buf, uint32_t count)
{
	// m_pos never exceeds m_size, so the subtraction cannot wrap; with 10 bytes and position 8, a
	// request for 4 delivers 2.
	const uint32_t n = std::min(count, m_size - m_pos);
	if (n > 0)
	{
		std::memcpy(buf, m_buf + m_pos, n);
		m_pos += n;
	}
	return n;
}

uint32_t StateWrapper::ReadOnlyMemoryStream::Write(const void*, uint32_t)
{
	return 0;
}

bool StateWrapper::ReadOnlyMemoryStream::SeekAbsolute(uint32_t pos)
{
	if (pos > m_size)
		return false;
	m_pos = pos;
	return true;
}

namespace
{
	bool SeekRelativeWithin(uint32_t& pos, uint32_t size, int32_t count)
	{
		// The 64-bit sum takes position 5 with count -8 to -3, which is refused, where 32-bit
		// unsigned arithmetic would wrap to a huge position.
		const int64_t target = static_cast<int64_t>(pos) + count;
		if (target < 0 || target > static_cast<int64_t>(size))
			return false;
		pos = static_cast<uint32_t>(target);
		return true;
	}
} // namespace

bool StateWrapper::ReadOnlyMemoryStream::SeekRelative(int32_t count)
{
	return SeekRelativeWithin(m_pos, m_size, count);
}

uint32_t StateWrapper::VectorMemoryStream::Read(void* buf, uint32_t count)
{
	const uint32_t size = static_cast<uint32_t>(m_buf.size());
	const uint32_t n = std::min(count, size - m_pos);
	if (n > 0)
	{
		std::memcpy(buf, m_buf.data() + m_pos, n);
		m_pos += n;
	}
	return n;
}

uint32_t StateWrapper::VectorMemoryStream::Write(const void* buf, uint32_t count)
{
	if (count == 0)
		return 0;
	const size_t end = static_cast<size_t>(m_pos) + count;
	// Refusing the whole write, not part of it, keeps every position within 32 bits.
	if (end > UINT32_MAX)
		return 0;
	if (end > m_buf.size())
	{
		const size_t size = m_buf.size();
		const size_t wanted = size + std::min<size_t>(size, 4096);
		if (m_buf.capacity() < wanted)
			m_buf.reserve(wanted);
		m_buf.resize(end);
	}
	std::memcpy(m_buf.data() + m_pos, buf, count);
	m_pos += count;
	return count;
}

bool StateWrapper::VectorMemoryStream::SeekAbsolute(uint32_t pos)
{
	if (pos > m_buf.size())
		return false;
	m_pos = pos;
	return true;
}

bool StateWrapper::VectorMemoryStream::SeekRelative(int32_t count)
{
	return SeekRelativeWithin(m_pos, static_cast<uint32_t>(m_buf.size()), count);
}

StateWrapper::StateWrapper(IStream* stream, Mode mode, uint32_t version)
	: m_stream(stream)
	, m_mode(mode)
	, m_version(version)
{
}

void StateWrapper::DoBytes(void* data, uint32_t length)
{
	if (m_mode == Mode::Read)
	{
		if (!m_error && m_stream->Read(data, length) != length)
			m_error = true;
		// A short read is zeroed whole, including the bytes that did arrive, and later calls skip
		// the stream.
		if (m_error && length > 0)
			std::memset(data, 0, length);
	}
	else
	{
		if (!m_error && m_stream->Write(data, length) != length)
			m_error = true;
	}
}

void StateWrapper::DoBool(bool* value)
{
	uint8_t byte = *value ? 1 : 0;
	DoBytes(&byte, 1);
	if (m_mode == Mode::Read)
		*value = (byte != 0);
}

void StateWrapper::Do(uint8_t (*pair)[2])
{
	// As these are two separate reads, a stream with one byte left still delivers the first and
	// zeroes only the second.
	DoBytes(&(*pair)[0], 1);
	DoBytes(&(*pair)[1], 1);
}

void StateWrapper::DoString(std::string* value)
{
	uint32_t length = static_cast<uint32_t>(value->length());
	Do(&length);
	if (m_mode == Mode::Read)
	{
		// The text is sized only from a length that the stream can still deliver: a length
		// beyond the bytes left is a corrupt state, not an allocation request.
		if (!m_error)
		{
			const uint32_t position = m_stream->GetPosition();
			// A trial seek tests whether the text fits: a length of 20 with 12 bytes left fails
			// and sets the error. The clamp keeps the cast from turning negative, and the second
			// condition then rejects such lengths even where the seek succeeds.
			if (!m_stream->SeekRelative(static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX))) ||
				length > INT32_MAX)
			{
				m_error = true;
			}
			else
			{
				m_stream->SeekAbsolute(position);
			}
		}
		if (m_error)
			length = 0;
		value->assign(length, '\0');
	}
	if (length > 0)
		DoBytes(value->data(), length);

	// This also runs when writing: a five-character string with a zero at index 2 is stored whole,
	// then cut to two characters in the caller's object.
	const size_t zero = value->find('\0');
	if (zero != std::string::npos)
		value->resize(zero);
}

bool StateWrapper::DoMarker(const char* marker)
{
	std::string text(marker);
	DoString(&text);
	if (m_error)
		return false;
	if (m_mode == Mode::Write || text == marker)
		return true;

	// The stream already stands after the marker it read, so the logged offset is that marker's
	// end. HasError() stays false, so the caller has to act on the result.
	Console::Error("Marker mismatch at offset %u: found '%s' expected '%s'", m_stream->GetPosition(), text.c_str(),
		marker);
	return false;
}
