// The PS1 graphics interface's state as the tests read it: the FIFOs and the latch its file keeps in
// its internal header. CPU thread, as the interface.
#pragma once

#include "core/IOP/PgifInternal.h"

#include <cstdint>

namespace TestPgif
{
	// Words held by the command FIFO and by the data FIFO.
	inline uint32_t CommandFifoCount()
	{
		return PGIF::Internal::s_command_fifo.count;
	}

	inline uint32_t DataFifoCount()
	{
		return PGIF::Internal::s_data_fifo.count;
	}

	// The GPU-read latch.
	inline uint32_t Latch()
	{
		return PGIF::Internal::s_latch;
	}
} // namespace TestPgif
