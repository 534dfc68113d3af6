// GSAdapterInfo: one GPU as offered to the settings side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GSAdapterInfo
{
	std::string name;
	std::vector<std::string> fullscreen_modes;
	uint32_t max_texture_size = 0;
	uint32_t max_upscale_multiplier = 0;
};
