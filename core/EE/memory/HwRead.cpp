// Reads of the EE hardware register pages.

#include "core/EE/memory/Hw.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/HwSystem.h"
#include "core/EE/memory/HwUnits.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/Pgif.h"
#include "core/R5900.h"
#include "core/VIF/VifState.h"

#include <cstring>

namespace
{
	constexpr uint32_t D1_MADR = 0x10009010;
	constexpr uint32_t D1_QWC = 0x10009020;

	// _mm_set_epi64x takes the high half first, so the arguments are swapped here. Callers pass
	// the low doubleword first.
	r128 MakeQuadword(uint64_t lo, uint64_t hi)
	{
		return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
	}

	// Word 0 is the least significant. The index is masked to 0-3, so it can't run past the array,
	// and memcpy copies the vector out without aliasing trouble.
	uint32_t QuadwordWord(const r128& q, uint32_t index)
	{
		uint32_t words[4];
		std::memcpy(words, &q, sizeof(words));
		return words[index & 3];
	}

	uint64_t QuadwordDoubleword(const r128& q, uint32_t index)
	{
		uint64_t dwords[2];
		std::memcpy(dwords, &q, sizeof(dwords));
		return dwords[index & 1];
	}

	// D1_MADR with the "VIFFIFOHack" game fix: the address the channel will have reached.
	uint32_t DmaWord(uint32_t word)
	{
		// QWC counts quadwords of 16 bytes: with MADR 0x1000 and QWC 4 the read gives 0x1040. The
		// stored register isn't changed.
		if (word == D1_MADR && EmuConfig.Gamefixes.VIFFIFOHack)
			return psHu32(D1_MADR) + 16 * psHu32(D1_QWC);
		return psHu32(word);
	}

	// Each call takes a whole quadword, however narrow the guest's access. A 32-bit read at
	// 0x10005004 returns word 1 and drops the other three, so one guest read must make exactly one
	// call.
	r128 PopVif1Fifo()
	{
		r128 q = _mm_setzero_si128();
		ReadFIFO_VIF1(&q);
		return q;
	}

	r128 PopIpuOutFifo()
	{
		r128 q = _mm_setzero_si128();
		ReadFIFO_IPUout(&q);
		return q;
	}

	// The IPU's output port is 0x10007000 (address bit 4 clear); the input port reads 0.
	bool IsIpuOutPort(uint32_t mem)
	{
		return (mem & 0x10) == 0;
	}

	// The 32-bit read R32 of a page, with its effects (FIFO pops).
	template <uint32_t page>
	uint32_t Read32(uint32_t mem)
	{
		if constexpr (page <= 0x1)
			return countersRead16(mem);
		else if constexpr (page == 0x2)
			return ipuRead32(mem);
		else if constexpr (page == 0x3)
		{
			// The tests run in ascending order: below 0x3800 is the GIF, 0x3800-0x3BFF VIF0, and
			// the rest of the page VIF1.
			if (mem < 0x10003800)
				return gifPageRead32(mem);
			if (mem < 0x10003C00)
				return vif0Read32(mem);
			return vif1Read32(mem);
		}
		else if constexpr (page == 0x4 || page == 0x6)
			return 0;
		else if constexpr (page == 0x5)
			return QuadwordWord(PopVif1Fifo(), (mem >> 2) & 3);
		else if constexpr (page == 0x7)
			return IsIpuOutPort(mem) ? QuadwordWord(PopIpuOutFifo(), (mem >> 2) & 3) : 0;
		else if constexpr (page <= 0xE)
			return DmaWord(mem & ~3u);
		else
			return hwSystemRead32(mem);
	}
} // namespace

template <uint32_t page>
uint32_t hwRead32(uint32_t mem)
{
	return Read32<page>(mem);
}

template <uint32_t page>
uint16_t hwRead16(uint32_t mem)
{
	// The address is aligned first, then bit 1 picks the lane: an address ending in 2 shifts by 16
	// and yields the upper halfword.
	return static_cast<uint16_t>(Read32<page>(mem & ~3u) >> (8 * (mem & 2)));
}

template <uint32_t page>
uint8_t hwRead8(uint32_t mem)
{
	if constexpr (page == 0xF)
	{
		// The SIO receive port takes one byte off the queue.
		if (mem == HwSys::SIO_RXFIFO)
		{
			// An empty queue reads 0. The test must come before front() and pop_front(), which are
			// undefined on an empty container.
			if (eeSioRxQueue.empty())
				return 0;
			const uint8_t c = eeSioRxQueue.front();
			eeSioRxQueue.pop_front();
			return c;
		}
	}
	// The low two address bits choose the byte: an address ending in 3 shifts by 24 and yields the
	// top byte.
	return static_cast<uint8_t>(Read32<page>(mem & ~3u) >> (8 * (mem & 3)));
}

template <uint32_t page>
uint64_t hwRead64(uint32_t mem)
{
	// Where a branch returns a 32-bit value it is zero-extended, so the upper word reads 0. Only
	// the IPU and the two FIFO pages fetch a real doubleword.
	if constexpr (page <= 0x1)
		return countersRead16(mem);
	else if constexpr (page == 0x2)
		return ipuRead64(mem);
	else if constexpr (page == 0x3)
		return Read32<page>(mem);
	else if constexpr (page == 0x4 || page == 0x6)
		return 0;
	else if constexpr (page == 0x5)
		return QuadwordDoubleword(PopVif1Fifo(), (mem >> 3) & 1);
	else if constexpr (page == 0x7)
		return IsIpuOutPort(mem) ? QuadwordDoubleword(PopIpuOutFifo(), (mem >> 3) & 1) : 0;
	else if constexpr (page <= 0xE)
		return (mem == D1_MADR) ? DmaWord(D1_MADR) : psHu32(mem & 0xFFF8);
	else
	{
		if ((mem & 0xFFFFFF00u) == HwSys::PGIF_BASE)
			Console::VerboseWarning("64bit read from %x wibble", mem);
		if (mem == HwSys::SIF2_FIFO)
		{
			// Each word must be fetched before the register is read. The first one fetched becomes
			// the low half, so the order of these four statements matters.
			Sif2ReadFifoWord();
			const uint64_t lo = psHu32(HwSys::SIF2_FIFO);
			Sif2ReadFifoWord();
			const uint64_t hi = psHu32(HwSys::SIF2_FIFO);
			return lo | (hi << 32);
		}
		return hwSystemRead32(mem);
	}
}

template <uint32_t page>
r128 hwRead128(uint32_t mem)
{
	if constexpr (page <= 0x1)
	{
		// The same doubleword fills both halves of the result.
		const uint64_t v = countersRead16(mem);
		return MakeQuadword(v, v);
	}
	else if constexpr (page == 0x2)
	{
		const uint64_t v = ipuRead64(mem);
		return MakeQuadword(v, v);
	}
	else if constexpr (page == 0x3)
	{
		const uint64_t v = Read32<page>(mem);
		return MakeQuadword(v, v);
	}
	else if constexpr (page == 0x4 || page == 0x6)
		return _mm_setzero_si128();
	else if constexpr (page == 0x5)
		return PopVif1Fifo();
	else if constexpr (page == 0x7)
		return IsIpuOutPort(mem) ? PopIpuOutFifo() : _mm_setzero_si128();
	else if constexpr (page <= 0xE)
	{
		// Other addresses are rounded down to the quadword: a read at 0xA018 returns the word at
		// 0xA010, zero-extended and repeated in both halves.
		const uint64_t v = (mem == D1_MADR) ? DmaWord(D1_MADR) : psHu32(mem & 0xFFF0);
		return MakeQuadword(v, v);
	}
	else
	{
		if ((mem & 0x1FFFFF00u) == HwSys::PGIF_BASE)
		{
			uint32_t words[4];
			// The mask clears the low four address bits, so the read starts on a quadword
			// boundary.
			PGIF::ReadQuadword(mem & 0x1000F3F0u, words);
			r128 q;
			std::memcpy(&q, words, sizeof(q));
			return q;
		}
		Console::VerboseWarning("128bit read from %x wibble", mem);
		uint32_t words[4];
		for (uint32_t& word : words)
		{
			// Four fetches build the quadword, the first landing in the lowest word.
			Sif2ReadFifoWord();
			word = psHu32(HwSys::SIF2_FIFO);
		}
		r128 q;
		std::memcpy(&q, words, sizeof(q));
		return q;
	}
}

uint32_t hwRead32IntcSpin(uint32_t mem)
{
	// With bit 3 of iopHwIcfg set, INTC_STAT takes the ordinary page 0xF path and the counter
	// stays put.
	if (mem == HwReg::INTC_STAT && !(iopHwIcfg & 8))
	{
		// The skip needs an event test still ahead and at least 9 cycles since the last one. With
		// cycle 1000, next test 1500 and last test 980, the counter jumps to 1500; with last test
		// 995 it stays. No event is run here, so the value returned is the status as it stands
		// before that test.
		const int64_t ahead = static_cast<int64_t>(cpuRegs.nextEventTest - cpuRegs.cycle);
		if (ahead > 0 && cpuRegs.cycle - cpuRegs.lastEventTest >= 9)
			cpuRegs.cycle = cpuRegs.nextEventTest;
		return psHu32(HwReg::INTC_STAT);
	}
	return hwRead32<0xF>(mem);
}

uint16_t hwRead16IntcSpin(uint32_t mem)
{
	// Aligning first lets a read of either halfword of INTC_STAT match the address test and
	// trigger the skip.
	return static_cast<uint16_t>(hwRead32IntcSpin(mem & ~3u) >> (8 * (mem & 2)));
}

// Hw.h declares these as extern templates, so other sources rely on the instantiations made here.
// A handler left out of this list would fail at link time.
#define GSR_HW_INSTANTIATE_READS(p) \
	template uint8_t hwRead8<p>(uint32_t); \
	template uint16_t hwRead16<p>(uint32_t); \
	template uint32_t hwRead32<p>(uint32_t); \
	template uint64_t hwRead64<p>(uint32_t); \
	template r128 hwRead128<p>(uint32_t);
GSR_HW_PAGES(GSR_HW_INSTANTIATE_READS)
#undef GSR_HW_INSTANTIATE_READS
