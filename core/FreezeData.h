// A state block that a unit freezes outside the save-state serialiser (the GS and the sound
// processor each freeze theirs into a block of their own): its size and data, and what a freeze
// does with it.
#pragma once

#include <cstdint>

struct GSFreezeData
{
	int32_t size;
	uint8_t* data;
};

// What a freeze does with the state block.
enum class FreezeAction : uint32_t
{
	Load = 0,
	Save = 1,
	Size = 2,
};
