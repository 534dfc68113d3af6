// The GIF unit as the VIF reaches it in the VIF's tests: while a TestVifGif::Installation lives, the
// VIF's commands reach a link that answers with what the test put in `overrides`, to watch PATH2's
// data or to refuse it; a member left null reaches the GIF unit's own link (vifGifUnitLink). Its end
// installs the GIF unit's link, as the VM manager does.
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

	// A fixture's member.
	class Installation
	{
	public:
		Installation();
		~Installation();
		Installation(const Installation&) = delete;
		Installation& operator=(const Installation&) = delete;
	};
} // namespace TestVifGif
