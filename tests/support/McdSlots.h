// The memory-card layer as the card protocol reaches it, as a test program's link sees it
// (gsr_wrap_mcd_slots in McdSlots.cmake): FileMcd_IsPresent, FileMcd_GetCRC and AutoEject::SetAll,
// called from outside their own files, answer with what the test put in `overrides`. A member left
// null reaches the memory-card layer itself.
#pragma once

#include <cstdint>

namespace TestMcdSlots
{
	struct Overrides
	{
		bool (*is_present)(uint32_t port, uint32_t slot) = nullptr;
		uint64_t (*get_crc)(uint32_t port, uint32_t slot) = nullptr;
		void (*eject_all)() = nullptr;
	};

	// Set and read on the thread that runs the card protocol.
	extern Overrides overrides;
} // namespace TestMcdSlots
