// The hardware renderer's texture cache.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <cstdlib>
#include <cstring>

// Keeps the textures that draws sample (sources) and render into (targets), and counts the bytes
// held by each kind. Owning sets hold the surfaces, while page lists and per-type target lists
// hold plain pointers, so a removal has to deal with both. A source may borrow its texture from a
// target or from the hash cache, and its flags decide who recycles it and which counter it belongs
// to. Links from sources to a target must therefore be cut, refreshed or moved when that target is
// deleted or gets another texture. The scratch buffer is shared by all cache instances.
uint8_t* GSTextureCache::s_unswizzle_buffer = nullptr;

namespace
{
	// Caches alive; the scratch buffer lives while there is one.
	int s_cache_count = 0;

	// Gives a texture back to the device's pool (or destroys it without a device).
	void RecycleTexture(GSTexture* texture)
	{
		if (!texture)
			return;
		if (g_render_device)
			g_render_device->Recycle(texture);
		else
			delete texture;
	}

	// Hashes the low `bytes` bytes of the value, lowest first. The count must not exceed 8, or the
	// shift would pass the width of the value.
	uint64_t Fnv1a64(uint64_t value, size_t bytes)
	{
		uint64_t h = 0xcbf29ce484222325ull;
		for (size_t i = 0; i < bytes; i++)
		{
			h ^= (value >> (i * 8)) & 0xFF;
			h *= 0x100000001b3ull;
		}
		return h;
	}

	// The old seed feeds into the mix, so the order in which fields are combined changes the
	// result.
	void HashCombine(size_t& seed, uint64_t h)
	{
		seed ^= static_cast<size_t>(h + 0x9e3779b9u + (seed << 6) + (seed >> 2));
	}
} // namespace

// A UNorm8 texture counts one byte per pixel, any other format four: 640x448 gives 286720 or
// 1146880. The same figure is added and later subtracted, so changing this rule affects every
// memory counter.
uint64_t GSTextureCache::TextureBytes(const GSTexture* texture)
{
	if (!texture)
		return 0;
	const uint64_t pixels = static_cast<uint64_t>(texture->GetWidth()) * static_cast<uint64_t>(texture->GetHeight());
	return texture->GetFormat() == GSTexture::Format::UNorm8 ? pixels : pixels * 4;
}

// --- SourceRegion ---------------------------------------------------------------------------------

void GSTextureCache::SourceRegion::SetX(int32_t min_x, int32_t max_x)
{
	// Minimum in bits 0-15, maximum in bits 16-31, each cut to 16 bits; SetX(16, 80) makes the low
	// half 0x00500010 and leaves the Y half alone.
	bits = (bits & 0xFFFFFFFF00000000ull) | static_cast<uint16_t>(min_x) |
		   (static_cast<uint64_t>(static_cast<uint16_t>(max_x)) << 16);
}

void GSTextureCache::SourceRegion::SetY(int32_t min_y, int32_t max_y)
{
	bits = (bits & 0x00000000FFFFFFFFull) | (static_cast<uint64_t>(static_cast<uint16_t>(min_y)) << 32) |
		   (static_cast<uint64_t>(static_cast<uint16_t>(max_y)) << 48);
}

GSRect GSTextureCache::SourceRegion::GetRect(int32_t tw, int32_t th) const
{
	// An axis without a region falls back to the whole texture, 0 to tw or th.
	return GSRect{HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw, HasY() ? GetMaxY() : th};
}

GSSize GSTextureCache::SourceRegion::GetSize(int32_t tw, int32_t th) const
{
	return GSSize{HasX() ? GetMaxX() - GetMinX() : tw, HasY() ? GetMaxY() - GetMinY() : th};
}


// --- Surfaces --------------------------------------------------------------------------------------

GSTextureCache::Source::~Source()
{
	std::free(m_write_rects);
	// A borrowed texture is left to its owner. The byte counters are not touched here;
	// ReleaseSource adjusts them before the object dies.
	if (!m_shared_texture && !m_from_hash_cache && m_texture)
		RecycleTexture(m_texture);
	m_texture = nullptr;
	std::free(m_valid_blocks);
}


GSTextureCache::Target::~Target()
{
	// The texture is null when DetachSource has handed it to a source, and then nothing is
	// recycled.
	if (m_texture)
	{
		RecycleTexture(m_texture);
		m_texture = nullptr;
	}
}



size_t GSTextureCache::HashCacheKeyHash::operator()(const HashCacheKey& key) const
{
	size_t seed = 0;
	HashCombine(seed, Fnv1a64(key.TEX0Hash, 8));
	HashCombine(seed, Fnv1a64(key.CLUTHash, 8));
	HashCombine(seed, Fnv1a64(key.TEX0.U64, 8));
	HashCombine(seed, Fnv1a64(key.TEXA.U64, 8));
	// Both sizes are cut to 16 bits to fit four bytes. Keys that differ only above that share a
	// hash, and operator== still tells them apart.
	HashCombine(seed, Fnv1a64((key.region_width & 0xFFFFu) | ((key.region_height & 0xFFFFu) << 16), 4));
	return seed;
}

size_t GSTextureCache::TranslationKeyHash::operator()(const TranslationKey& key) const
{
	// Padding bytes could differ between equal keys and give them different hashes, so the size
	// check must hold when fields are added.
	static_assert(sizeof(TranslationKey) == 14 * 4, "the key is hashed as plain bytes");
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&key);
	uint64_t h = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < sizeof(key); i++)
	{
		h ^= bytes[i];
		h *= 0x100000001b3ull;
	}
	return static_cast<size_t>(h);
}

GSTextureCache::PaletteMap::PaletteMap()
{
	for (auto& map : m_maps)
		map.reserve(RESERVED);
}

void GSTextureCache::PaletteMap::Clear()
{
	for (auto& map : m_maps)
	{
		map.clear();
		map.reserve(RESERVED);
	}
}

// --- Source map --------------------------------------------------------------------------------------

namespace
{
	// Visits the pages of a source's page range in the order they were entered, each once.
	template <typename Fn>
	void ForEachSourcePage(const GSOffset::PageLooper& pages, Fn&& fn)
	{
		// The modulo wraps a page number beyond the end back to the start, which keeps it a valid
		// index into the page lists.
		pages.LoopPages([&](uint32_t page) { return fn(page % GSTextureCache::SourceMap::PAGES); });
	}
} // namespace

// Enters the source in the list of every page it covers, or in none. On failure the source is
// destroyed and null returned, so callers must use the returned pointer. Its texture bytes must
// already be counted, because the failure path subtracts them.
GSTextureCache::Source* GSTextureCache::SourceMap::Add(std::unique_ptr<Source> owned)
{
	Source* const s = owned.get();
	s->m_cache = m_cache;
	std::vector<uint32_t> entered;
	bool ok = true;
	ForEachSourcePage(s->m_pages, [&](uint32_t page) {
		// The callback has no result to stop the walk with, so after a failure the remaining pages
		// are passed over here.
		if (!ok)
			return;
		const uint16_t index = m_map[page].InsertFront(s);
		if (index == 0)
		{
			ok = false;
			return;
		}
		// Remembers the slot per page, so that RemoveAt can erase the entry without searching the
		// list.
		s->m_erase_it[page] = index;
		entered.push_back(page);
	});
	if (!ok)
	{
		// Only pages entered in this call have a slot to erase; the others were never set.
		for (uint32_t page : entered)
			m_map[page].Erase(s->m_erase_it[page]);
		m_cache->ReleaseSource(std::move(owned));
		return nullptr;
	}
	return m_surfaces.Insert(std::move(owned));
}

void GSTextureCache::SourceMap::RemoveAt(Source* s)
{
	std::unique_ptr<Source> owned = m_surfaces.Take(s);
	if (!owned)
		return; // not one of the map's sources
	// Walks the same pages as Add did, so m_pages and m_erase_it must not change while the source
	// is in the map.
	ForEachSourcePage(s->m_pages, [&](uint32_t page) { m_map[page].Erase(s->m_erase_it[page]); });
	if (HashCacheEntry* entry = s->m_from_hash_cache)
	{
		// The hash cache entry outlives its last user; its age restarts at zero from the moment it
		// becomes unused.
		if (entry->refcount > 0 && --entry->refcount == 0)
			entry->age = 0;
	}
	m_cache->ReleaseSource(std::move(owned));
}

void GSTextureCache::SourceMap::RemoveAll()
{
	for (auto it = m_surfaces.begin(); it != m_surfaces.end();)
	{
		// Step on before Take removes the element, or the iterator would be left on a removed
		// entry.
		Source* s = *it++;
		if (HashCacheEntry* entry = s->m_from_hash_cache)
		{
			if (entry->refcount > 0 && --entry->refcount == 0)
				entry->age = 0;
		}
		m_cache->ReleaseSource(m_surfaces.Take(s));
	}
	// Every source is gone, so the page lists are emptied whole instead of entry by entry. Until
	// this point they still hold pointers to destroyed sources.
	for (auto& list : m_map)
		list.Reset();
}

void GSTextureCache::InvalidateSourcesFromTarget(Target* t)
{
	for (auto it = m_src.m_surfaces.begin(); it != m_src.m_surfaces.end();)
	{
		// Advanced first, because RemoveAt takes this source out of the set being walked.
		Source* s = *it++;
		if (s->m_from_target == t)
			m_src.RemoveAt(s);
	}
}

// Cuts the link so that the source can outlive the target. Its texture then has to be counted as
// source memory, whichever of the two held it. A source linked to some other target is left
// unchanged.
void GSTextureCache::DetachSource(Source* src, Target* from)
{
	if (!src || !from || src->m_from_target != from)
		return;
	// Clearing the target's pointer passes ownership on: the target's destructor will not recycle
	// the texture, and ReleaseTarget will not subtract its bytes a second time.
	if (src->m_texture && src->m_texture == from->m_texture)
	{
		// The source sampled the target's own texture: it keeps it, counted as a source's.
		from->m_texture = nullptr;
		src->m_shared_texture = false;
		src->m_target_direct = false;
		const int64_t bytes = static_cast<int64_t>(TextureBytes(src->m_texture));
		AddTargetMemory(-bytes);
		AddSourceMemory(bytes);
	}
	else if (src->m_texture && !src->m_shared_texture && !src->m_from_hash_cache)
	{
		const int64_t bytes = static_cast<int64_t>(TextureBytes(src->m_texture));
		AddTargetMemory(-bytes);
		AddSourceMemory(bytes);
	}
	src->m_from_target = nullptr;
	src->m_target_direct = false;
}

void GSTextureCache::DeleteTarget(Target* t, Source* src)
{
	if (!t)
		return;
	// The caller's source must be detached first, or the next call would remove it along with the
	// other sources of this target.
	if (src && src->m_from_target == t)
		DetachSource(src, t);
	InvalidateSourcesFromTarget(t);
	FastList<Target*>& list = m_dst[t->m_type & 1];
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		if (*it == t)
		{
			EraseTarget(list, it.Index());
			return;
		}
	}
	// Not in its list: it still ends here when this cache owns it.
	ReleaseTarget(m_targets.Take(t));
}

// Reads the pointer before its slot is erased. Sources linked to the target are not handled here;
// DeleteTarget does that beforehand.
void GSTextureCache::EraseTarget(FastList<Target*>& list, uint16_t index)
{
	Target* const t = list.At(index);
	list.Erase(index);
	ReleaseTarget(m_targets.Take(t));
}

GSTextureCache::Target* GSTextureCache::AddTarget(std::unique_ptr<Target> t)
{
	if (!t)
		return nullptr;
	t->m_cache = this;
	// A zero index means the list took no entry. The target is then destroyed and null returned,
	// so the caller's old pointer must not be used.
	if (m_dst[t->m_type & 1].InsertFront(t.get()) == 0)
	{
		ReleaseTarget(std::move(t));
		return nullptr;
	}
	return m_targets.Insert(std::move(t));
}

// Takes the source's bytes off the right counter and then lets it die with the parameter. Borrowed
// textures are skipped because their owner accounts for them, and a null source is accepted.
void GSTextureCache::ReleaseSource(std::unique_ptr<Source> owned)
{
	Source* const s = owned.get();
	if (!s || s->m_shared_texture || s->m_from_hash_cache || !s->m_texture)
		return;
	const int64_t bytes = static_cast<int64_t>(TextureBytes(s->m_texture));
	if (s->m_from_target)
		AddTargetMemory(-bytes);
	else
		AddSourceMemory(-bytes);
}

void GSTextureCache::ReleaseTarget(std::unique_ptr<Target> t)
{
	if (t && t->m_texture)
		AddTargetMemory(-static_cast<int64_t>(TextureBytes(t->m_texture)));
}

bool GSTextureCache::HashCacheKey::operator==(const HashCacheKey& other) const
{
	return TEX0Hash == other.TEX0Hash && CLUTHash == other.CLUTHash && TEX0.U64 == other.TEX0.U64 &&
		   TEXA.U64 == other.TEXA.U64 && region_width == other.region_width && region_height == other.region_height;
}

// --- The cache ---------------------------------------------------------------------------------------

GSTextureCache::GSTextureCache(GSLocalMemory* mem)
	: m_mem(mem)
{
	m_src.m_cache = this;
	m_palette_map.m_cache = this;
	m_page_translation_cache.reserve(TRANSLATION_MEMO_LIMIT);
	m_translation_cache.reserve(TRANSLATION_MEMO_LIMIT);
	// The second condition lets a later cache try again if an earlier allocation failed. A failure
	// is only logged, so the buffer can stay null after construction.
	if (s_cache_count++ == 0 || !s_unswizzle_buffer)
	{
		if (!s_unswizzle_buffer)
			s_unswizzle_buffer = static_cast<uint8_t*>(std::aligned_alloc(32, UNSWIZZLE_BUFFER_SIZE));
		if (!s_unswizzle_buffer)
			Console::Error("GS: Failed to allocate unswizzle buffer");
	}
}

GSTextureCache::~GSTextureCache()
{
	RemoveAll(true, true, true);
	// The temporary source is not in the source map, so RemoveAll does not reach it.
	InvalidateTemporarySource();

	if (--s_cache_count == 0)
	{
		std::free(s_unswizzle_buffer);
		s_unswizzle_buffer = nullptr;
	}
	m_uint32_download_texture.reset();
	m_uint16_download_texture.reset();
	m_color_download_texture.reset();
}

void GSTextureCache::RemoveAll(bool sources, bool targets, bool hash_cache)
{
	InvalidateTemporaryZ();

	// Clearing targets also clears the sources, since they may point into those targets; this has
	// to come before the targets are destroyed. The temporary depth texture above goes whatever
	// the arguments.
	if (sources || targets)
	{
		m_src.RemoveAll();
		m_palette_map.Clear();
		m_source_memory_usage = 0;
	}

	if (targets)
	{
		for (auto& list : m_dst)
		{
			// The list keeps stale pointers while its targets are destroyed, so it must be reset
			// straight after the loop.
			for (Target* t : list)
				ReleaseTarget(m_targets.Take(t));
			list.Reset();
		}
		m_target_heights.Reset();
		if (!m_translation_cache.empty())
			m_translation_cache.clear();
		if (!m_page_translation_cache.empty())
			m_page_translation_cache.clear();
		m_target_memory_usage = 0;
	}

	if (hash_cache)
	{
		// Sources do not recycle hash cache textures, so it is done here. Sources that borrow them
		// must be dropped as well.
		for (auto& [key, entry] : m_hash_cache)
			RecycleTexture(entry.texture);
		m_hash_cache.clear();
		m_hash_cache_memory_usage = 0;
		m_hash_cache_replacement_memory_usage = 0;
	}
}




void GSTextureCache::RefreshSourcesInTarget(Target* target)
{
	if (!target || !target->m_texture)
		return;
	const bool inside = g_render_device && g_render_device->GetOptions().UserHacks_TextureInsideRt != 0;
	const auto refresh = [target, inside](Source* s) {
		// Only sources that use the target's texture directly are updated; one with a texture of
		// its own keeps it and its size.
		if (!s || !s->m_target || s->m_from_target != target || !s->m_shared_texture || !s->m_target_direct)
			return;
		// Whatever the option, a source never keeps a texture the target gave back to the pool.
		s->m_texture = target->m_texture;
		s->m_scale = target->m_scale;
		s->m_unscaled_size = target->m_unscaled_size;
		if (inside)
		{
			s->m_valid_rect = target->m_valid;
			s->m_end_block = target->m_end_block;
		}
	};
	for (Source* s : m_src.m_surfaces)
		refresh(s);
	// The temporary source lives outside the map's set and needs its own call.
	refresh(m_temporary_source.get());
}

// Moves sources from a target's old texture to its new one when `rows` rows were added above the
// old content. The target must already hold the new texture and size.
void GSTextureCache::RelinkSourcesToTarget(Target* target, const GSTexture* old_texture, int32_t rows)
{
	if (!target || !old_texture || target->m_texture == old_texture)
		return;
	// For a target grown from 448 to 512 rows, rows is 64 and the old height 448; a source without
	// a Y region then gets 64 to 512, the same pixels as before.
	const int32_t old_height = target->m_unscaled_size.height - rows;
	const auto relink = [&](Source* s) {
		if (!s || !s->m_target || s->m_from_target != target || !s->m_shared_texture || s->m_texture != old_texture)
			return;
		s->m_texture = target->m_texture;
		s->m_unscaled_size = target->m_unscaled_size;
		const int32_t y0 = s->m_region.HasY() ? s->m_region.GetMinY() : 0;
		const int32_t y1 = s->m_region.HasY() ? s->m_region.GetMaxY() : old_height;
		s->m_region.SetY(y0 + rows, y1 + rows);
	};
	for (Source* s : m_src.m_surfaces)
		relink(s);
	relink(m_temporary_source.get());
}

void GSTextureCache::InvalidateTemporarySource()
{
	ReleaseSource(std::move(m_temporary_source));
}

GSTextureCache::Source* GSTextureCache::SetTemporarySource(std::unique_ptr<Source> s)
{
	// The old source is released before the new one is stored, so its bytes leave the counters.
	InvalidateTemporarySource();
	m_temporary_source = std::move(s);
	return m_temporary_source.get();
}


// Returns the size remembered for this buffer layout, or stores the given minimum if there is
// none. Without can_grow the result may be smaller than the minimum asked for. Each hit resets the
// age and moves the entry to the front.
GSSize GSTextureCache::GetTargetHeight(uint32_t fbp, uint32_t fbw, uint32_t psm, int32_t min_width,
	int32_t min_height, bool can_grow)
{
	// Packs fbp into bits 0-13, fbw into 14-19 and psm into 20-25: fbp 0x100 with fbw 10 and psm 0
	// gives 0x28100.
	const uint32_t key = (fbp & 0x3FFF) | ((fbw & 0x3F) << 14) | ((psm & 0x3F) << 20);
	for (auto it = m_target_heights.begin(); it != m_target_heights.end(); ++it)
	{
		if ((*it).bits != key)
			continue;
		const uint16_t index = it.Index();
		TargetHeightElem& elem = m_target_heights.At(index);
		if (can_grow)
		{
			elem.width = std::max(elem.width, min_width);
			elem.height = std::max(elem.height, min_height);
		}
		elem.age = 0;
		m_target_heights.MoveFront(index);
		return GSSize{elem.width, elem.height};
	}

	// A full list keeps working without remembering the size.
	m_target_heights.InsertFront(TargetHeightElem{key, min_width, min_height, 0});
	return GSSize{min_width, min_height};
}






void GSTextureCache::InvalidateTemporaryZ()
{
	RecycleTexture(m_temporary_z);
	m_temporary_z = nullptr;
}

void GSTextureCache::SetTemporaryZInfo(uint32_t ZBP, uint32_t offset, uint32_t rt_offset)
{
	m_temporary_z_info.ZBP = ZBP;
	m_temporary_z_info.offset = offset;
	m_temporary_z_info.rt_offset = rt_offset;
	// The rectangle starts over with each new description, so no area from the previous one is
	// carried along; the texture itself is left as it is.
	m_temporary_z_info.rect = GSRect{};
}
