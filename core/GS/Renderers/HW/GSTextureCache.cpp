// The hardware renderer's texture cache.

#include "core/GS/Renderers/HW/GSTextureCache.h"

GSTextureCache* g_hw_texture_cache = nullptr;

GSTextureCache::GSTextureCache() = default;

GSTextureCache::~GSTextureCache() = default;
