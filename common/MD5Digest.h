// MD5Digest: incremental MD5 message digest (RFC 1321), used to key the shader and program caches
// by the exact bytes of a source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class MD5Digest
{
public:
	MD5Digest();

	void Reset();
	void Update(const void* data, uint32_t length);
	// Writes the 16 digest bytes in their standard order; the object must be Reset before reuse.
	void Final(uint8_t digest[16]);

	// The digest of one byte string.
	static std::array<uint8_t, 16> Compute(const void* data, size_t size);

private:
	void UpdateBytes(const uint8_t* data, size_t size);
	void Transform(const uint8_t* block);

	uint32_t m_state[4];
	uint8_t m_block[64];
	size_t m_fill;
	uint64_t m_total;
};
