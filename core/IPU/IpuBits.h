// Reading the bit-stream buffer: bits are taken most significant first from the two buffered
// quadwords in memory order; BP counts the consumed bits of the first one. A read that lacks bits
// pulls quadwords from the input ring; when the ring is dry it reports so and the command stops.
#pragma once

#include "core/IPU/Ipu.h"

namespace IpuBits
{
	// Makes at least n bits (up to 64) available beyond BP. False, with waitingForInput set, when
	// the input ring ran dry first.
	bool Ensure(uint32_t n);
	// The 32 bits at BP, not consumed.
	uint32_t Peek32();
	// Consumes k bits (up to 64), retiring the first quadword when it is used up.
	void Advance(uint32_t k);
	// Peek of n bits (1-32) followed by an advance over them.
	uint32_t Get(uint32_t n);
	// Ensures FB bits and skips them even when the ring ran dry.
	void Skip(uint32_t fb);
} // namespace IpuBits
