// What the PS1 graphics interface keeps: its two FIFOs and the GPU-read latch. CPU thread.
#pragma once

#include "core/IOP/Pgif.h"

#include "common/Console.h"

#include <array>
#include <cstdint>

namespace PGIF::Internal
{
	// A ring of words; a push into a full ring and a pop from an empty one are reported and do
	// nothing (the pop yields 0).
	template <uint32_t Size>
	struct PgifRing
	{
		std::array<uint32_t, Size> words;
		uint32_t count;
		uint32_t write_pos;
		uint32_t read_pos;

		void Clear()
		{
			count = write_pos = read_pos = 0;
		}

		bool Empty() const { return count == 0; }

		void Push(uint32_t value)
		{
			if (count >= Size)
			{
				Console::Error("PGIF FIFO overflow! sz= %X", Size);
				return;
			}
			words[write_pos] = value;
			write_pos = (write_pos + 1) % Size;
			count++;
		}

		uint32_t Pop()
		{
			if (count == 0)
			{
				Console::Error("PGIF FIFO underflow! sz= %X", Size);
				return 0;
			}
			const uint32_t value = words[read_pos];
			read_pos = (read_pos + 1) % Size;
			count--;
			return value;
		}
	};

	extern PgifRing<COMMAND_FIFO_SIZE> s_command_fifo;
	extern PgifRing<DATA_FIFO_SIZE> s_data_fifo;
	// What GP0 reads give while the data FIFO is empty (set by the GPU information requests).
	extern uint32_t s_latch;
} // namespace PGIF::Internal
