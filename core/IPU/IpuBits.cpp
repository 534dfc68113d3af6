/*
 * Keeps up to two quadwords buffered between the input ring and the decoder; callers use Ensure
 * before Peek32 or Get, which do not check for missing bits.
 */
#include "core/IPU/IpuBits.h"

#include <algorithm>

namespace IpuBits
{
	bool Ensure(uint32_t n)
	{
		IpuBitstream& bs = ipuBitstream;
		while (bs.fp * 128 < bs.bp + n)
		{
			// At BP 120 with one quadword, 16 bits need 136, so a second is loaded.
			if (bs.fp >= 2 || !IpuInFifo::read(&bs.buffer[bs.fp * 16]))
			{
				ipuFlow.waitingForInput = 1;
				return false;
			}
			bs.fp++;
		}
		return true;
	}

	uint32_t Peek32()
	{
		const IpuBitstream& bs = ipuBitstream;
		const uint32_t byte = bs.bp / 8;
		uint64_t v = 0;
		for (uint32_t i = 0; i < 5; i++)
			v = (v << 8) | (byte + i < sizeof(bs.buffer) ? bs.buffer[byte + i] : 0);
		// Five bytes cover any bit offset: BP 12 starts at byte 1 and drops 4 bits.
		return static_cast<uint32_t>((v << (bs.bp % 8)) >> 8);
	}

	void Advance(uint32_t k)
	{
		IpuBitstream& bs = ipuBitstream;
		bs.bp += k;
		if (bs.bp < 128)
			return;
		bs.bp -= 128;
		if (bs.fp == 2)
		{
			std::copy(&bs.buffer[16], &bs.buffer[32], &bs.buffer[0]);
			bs.fp = 1;
		}
		else
		{
			bs.fp = IpuInFifo::read(&bs.buffer[0]) ? 1 : 0;
		}
	}

	uint32_t Get(uint32_t n)
	{
		const uint32_t v = Peek32() >> (32 - n);
		Advance(n);
		return v;
	}

	void Skip(uint32_t fb)
	{
		Ensure(fb);
		Advance(fb);
	}
} // namespace IpuBits
