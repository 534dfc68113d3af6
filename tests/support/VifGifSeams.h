// The GIF unit as the VIF reaches it, as a test program's link sees it (gsr_wrap_vif_gif in
// VifGifSeams.cmake): vif1DirectToPath2 and vifGifPathBusy, called from outside their own file,
// answer with what the test put in `overrides`, to watch PATH2's data or to refuse it. A member left
// null reaches the GIF unit itself.
#pragma once

#include <cstdint>

namespace TestVifGif
{
	struct Overrides
	{
		uint32_t (*direct_to_path2)(const uint8_t* data, uint32_t size, bool high_priority) = nullptr;
		bool (*path_busy)(uint32_t path) = nullptr;
	};

	// Set and read on the thread that runs the VIF.
	extern Overrides overrides;
} // namespace TestVifGif
