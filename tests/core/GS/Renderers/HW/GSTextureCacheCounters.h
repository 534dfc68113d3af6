// The texture cache's memory counters against the textures it holds, for the end of every test.
#pragma once

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"

#include <gtest/gtest.h>

#include <set>

// Targets and the copies made from them, local-memory sources, palette textures, and the hash
// cache's own and replacement textures; the temporary source is dropped first.
inline void ExpectTextureCacheCountersMatch(GSTextureCache& cache)
{
	cache.InvalidateTemporarySource();
	uint64_t targets = 0, sources = 0, hashed = 0, replacements = 0;
	for (int type = 0; type < 2; type++)
	{
		for (GSTextureCache::Target* t : cache.GetTargets(type))
			targets += GSTextureCache::TextureBytes(t->m_texture);
	}
	std::set<const GSTextureCache::Palette*> palettes;
	for (const auto& map : GSTextureCacheTestAccess::Palettes(cache).m_maps)
	{
		for (const auto& entry : map)
			palettes.insert(entry.second.get());
	}
	for (GSTextureCache::Source* s : GSTextureCacheTestAccess::Sources(cache).m_surfaces)
	{
		if (!s->m_shared_texture && !s->m_from_hash_cache)
			(s->m_from_target ? targets : sources) += GSTextureCache::TextureBytes(s->m_texture);
		if (s->m_palette_obj)
			palettes.insert(s->m_palette_obj.get());
	}
	for (const GSTextureCache::Palette* p : palettes)
	{
		if (p->GetPaletteGSTexture())
			sources += GSTextureCache::TextureBytes(p->GetPaletteGSTexture());
	}
	for (const auto& [key, entry] : GSTextureCacheTestAccess::HashCache(cache))
		(entry.is_replacement ? replacements : hashed) += GSTextureCache::TextureBytes(entry.texture);
	EXPECT_EQ(cache.GetTargetMemoryUsage(), targets) << "target counter";
	EXPECT_EQ(cache.GetSourceMemoryUsage(), sources) << "source counter";
	EXPECT_EQ(cache.GetHashCacheMemoryUsage(), hashed) << "hash-cache counter";
	EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(cache), replacements) << "replacement counter";
}
