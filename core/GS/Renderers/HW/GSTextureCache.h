// GSTextureCache: the hardware renderer's render targets, depth buffers and sources, kept in step
// with GS local memory.
#pragma once

class GSTextureCache
{
public:
	GSTextureCache();
	~GSTextureCache();
};

// The cache of the running hardware renderer, or null.
extern GSTextureCache* g_hw_texture_cache;
