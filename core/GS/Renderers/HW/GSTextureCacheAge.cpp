// Ageing once a frame: sources, hash-cache entries, targets and remembered frame-buffer sizes that
// no lookup used for a while are freed; and the removal of single hash-cache entries.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSDirtyRect.h"
#include "core/GS/GSRect.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
	// Frames a source may go unused: small textures that are preloaded (hashed as a whole) are cheap
	// to keep and costly to make again.
	int32_t SourceAgeLimit(const GSTextureCache::Source* s, uint8_t texture_preloading)
	{
		if (s->m_from_hash_cache || texture_preloading == 0)
			return 3;
		const uint32_t tw = s->m_TEX0.TW;
		const uint32_t th = s->m_TEX0.TH;
		const uint32_t hi = std::max(tw, th);
		const uint32_t lo = std::min(tw, th);
		return (hi < 10 || (hi == 10 && lo < 9)) ? 30 : 3;
	}

	uint32_t AgeUnwrappedEnd(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	// Whether another target's block range meets t's.
	bool OverlapsAnotherTarget(GSTextureCache& tc, const GSTextureCache::Target* t)
	{
		for (int type = 0; type < 2; type++)
		{
			for (const GSTextureCache::Target* o : tc.GetTargets(type))
			{
				if (o == t)
					continue;
				const uint32_t o_end = AgeUnwrappedEnd(o);
				uint32_t t_start = t->m_TEX0.TBP0;
				uint32_t t_end = AgeUnwrappedEnd(t);
				if (o_end > 0x4000 && t_end < o->m_TEX0.TBP0)
				{
					t_start += 0x4000;
					t_end += 0x4000;
				}
				if (t_start <= o_end && o->m_TEX0.TBP0 <= t_end)
					return true;
			}
		}
		return false;
	}
} // namespace

void GSTextureCache::IncAge()
{
	const uint8_t preloading = g_render_device ? g_render_device->GetOptions().texture_preloading : 0;

	// Sources.
	for (auto it = m_src.m_surfaces.begin(); it != m_src.m_surfaces.end();)
	{
		Source* s = *it++;
		const int32_t old = s->m_age++;
		if (old >= SourceAgeLimit(s, preloading))
			m_src.RemoveAt(s);
	}

	AgeHashCache();

	// Targets: one unused for 60 frames goes when another target covers its memory or everything
	// valid in it is dirty anyway; otherwise it is looked at again 50 frames later.
	for (int type = 0; type < 2; type++)
	{
		std::vector<Target*> aged;
		for (Target* t : m_dst[type])
		{
			if (t->m_age++ >= 60)
				aged.push_back(t);
		}
		for (Target* t : aged)
		{
			bool drop = OverlapsAnotherTarget(*this, t);
			if (!drop)
			{
				const GSRect dirty = Intersect(
					t->m_dirty.GetTotalRect(t->m_TEX0, t->m_valid.right, t->m_valid.bottom), t->m_valid);
				drop = dirty == t->m_valid;
			}
			if (drop)
				DeleteTarget(t, nullptr);
			else
				t->m_age = 10;
		}
	}

	// Remembered frame-buffer sizes.
	for (auto it = m_target_heights.begin(); it != m_target_heights.end();)
	{
		const uint16_t index = it.Index();
		++it;
		TargetHeightElem& elem = m_target_heights.At(index);
		if (elem.age < 120)
			elem.age++;
		else
			m_target_heights.Erase(index);
	}
}

void GSTextureCache::AgeHashCache()
{
	static constexpr size_t MAX_ENTRIES = 800;
	static constexpr uint16_t MAX_AGE = 30;

	// Unused entries age; past MAX_AGE they go. Over MAX_ENTRIES, the oldest unused ones go as well
	// until the limit is met. The candidates are gathered afresh on every call.
	std::vector<std::pair<HashCacheMap::iterator, uint16_t>> candidates;
	for (auto it = m_hash_cache.begin(); it != m_hash_cache.end();)
	{
		HashCacheEntry& e = it->second;
		if (e.refcount != 0)
		{
			++it;
			continue;
		}
		e.age++;
		if (e.age > MAX_AGE)
		{
			it = RemoveFromHashCache(it);
			continue;
		}
		if (m_hash_cache.size() > MAX_ENTRIES)
			candidates.emplace_back(it, e.age);
		++it;
	}

	if (candidates.empty() || m_hash_cache.size() <= MAX_ENTRIES)
		return;

	std::stable_sort(candidates.begin(), candidates.end(),
		[](const auto& a, const auto& b) { return a.second > b.second; });
	const size_t excess = std::min(m_hash_cache.size() - MAX_ENTRIES, candidates.size());
	for (size_t i = 0; i < excess; i++)
		RemoveFromHashCache(candidates[i].first);
}

GSTextureCache::HashCacheMap::iterator GSTextureCache::RemoveFromHashCache(HashCacheMap::iterator it)
{
	GSTexture* const texture = it->second.texture;
	const uint64_t bytes = TextureBytes(texture);
	if (it->second.is_replacement)
		m_hash_cache_replacement_memory_usage -= bytes;
	else
		m_hash_cache_memory_usage -= bytes;

	if (texture)
	{
		if (g_render_device)
			g_render_device->Recycle(texture);
		else
			delete texture;
	}
	return m_hash_cache.erase(it);
}
