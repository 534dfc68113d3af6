// A byte ring between a host audio thread and the CPU thread. Writing never blocks and never
// fails: a writer that outruns the reader overwrites unread bytes without moving the read offset,
// so the bytes behind the write offset are lost. The owner holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace usb_mic
{
	class AudioRingBuffer
	{
	public:
		// Empties the ring and gives it a zero-filled storage of `capacity` bytes (none for 0).
		void Reset(size_t capacity);

		// Bytes waiting to be read.
		size_t Size() const;
		size_t Capacity() const { return m_capacity; }

		// Copies up to n bytes out; the bytes copied.
		size_t Read(void* dest, size_t n);
		// Copies all n bytes in, wrapping over unread ones when the ring is full.
		void Write(const void* src, size_t n);

	private:
		std::unique_ptr<uint8_t[]> m_data;
		size_t m_capacity = 0;
		size_t m_read = 0;
		size_t m_write = 0;
		bool m_full = false;
	};
} // namespace usb_mic
