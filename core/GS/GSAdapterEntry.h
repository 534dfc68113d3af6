// GSAdapterEntry: one GPU adapter of a renderer type as the settings side lists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GSAdapterEntry
{
	// The text stored in "Adapter" of the GS settings.
	std::string name;
	std::vector<std::string> fullscreen_modes;
	uint32_t max_texture_size = 0;
	// The maximum texture size divided by 1280, at least 1.
	uint32_t max_upscale_multiplier = 0;
};
