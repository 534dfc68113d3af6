// The memory-card layer's card presence, change-detection value and eject as a test program's link
// sees them (McdSlots.h).

#include "tests/support/McdSlots.h"

TestMcdSlots::Overrides TestMcdSlots::overrides;

// FileMcd_IsPresent(uint32_t, uint32_t)
extern "C" bool __real__Z17FileMcd_IsPresentjj(uint32_t port, uint32_t slot);
extern "C" bool __wrap__Z17FileMcd_IsPresentjj(uint32_t port, uint32_t slot)
{
	if (const auto is_present = TestMcdSlots::overrides.is_present)
		return is_present(port, slot);
	return __real__Z17FileMcd_IsPresentjj(port, slot);
}

// FileMcd_GetCRC(uint32_t, uint32_t)
extern "C" uint64_t __real__Z14FileMcd_GetCRCjj(uint32_t port, uint32_t slot);
extern "C" uint64_t __wrap__Z14FileMcd_GetCRCjj(uint32_t port, uint32_t slot)
{
	if (const auto get_crc = TestMcdSlots::overrides.get_crc)
		return get_crc(port, slot);
	return __real__Z14FileMcd_GetCRCjj(port, slot);
}

// AutoEject::SetAll()
extern "C" void __real__ZN9AutoEject6SetAllEv();
extern "C" void __wrap__ZN9AutoEject6SetAllEv()
{
	if (const auto eject_all = TestMcdSlots::overrides.eject_all)
		eject_all();
	else
		__real__ZN9AutoEject6SetAllEv();
}
