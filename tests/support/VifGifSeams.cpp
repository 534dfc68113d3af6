// VIF1's DIRECT data and the GIF path queries as a test program's link sees them (VifGifSeams.h).

#include "tests/support/VifGifSeams.h"

TestVifGif::Overrides TestVifGif::overrides;

// vif1DirectToPath2(const uint8_t*, uint32_t, bool)
extern "C" uint32_t __real__Z17vif1DirectToPath2PKhjb(const uint8_t* data, uint32_t size, bool high_priority);
extern "C" uint32_t __wrap__Z17vif1DirectToPath2PKhjb(const uint8_t* data, uint32_t size, bool high_priority)
{
	if (const auto direct_to_path2 = TestVifGif::overrides.direct_to_path2)
		return direct_to_path2(data, size, high_priority);
	return __real__Z17vif1DirectToPath2PKhjb(data, size, high_priority);
}

// vifGifPathBusy(uint32_t)
extern "C" bool __real__Z14vifGifPathBusyj(uint32_t path);
extern "C" bool __wrap__Z14vifGifPathBusyj(uint32_t path)
{
	if (const auto path_busy = TestVifGif::overrides.path_busy)
		return path_busy(path);
	return __real__Z14vifGifPathBusyj(path);
}
