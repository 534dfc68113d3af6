// The texture cache's sources: lookup, creation from targets or local memory, block-wise upload,
// palettes and the hash cache.

#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"

#include "common/Console.h"
#include "core/FmvDetector.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// The % operator keeps the sign of the dividend, so the remainder is shifted and reduced again
	// to round negative values down as well: for v = -3 and a = 8 it is 5, and the result is -8.
	int32_t AlignDown(int32_t v, int32_t a) { return v - (((v % a) + a) % a); }
	int32_t AlignUp(int32_t v, int32_t a) { return AlignDown(v + a - 1, a); }

	GSRect AlignOutward(const GSRect& r, int32_t bw, int32_t bh)
	{
		return GSRect{AlignDown(r.left, bw), AlignDown(r.top, bh), AlignUp(r.right, bw), AlignUp(r.bottom, bh)};
	}


	bool IsEmpty(const GSRect& r) { return r.left >= r.right || r.top >= r.bottom; }

	// Decodes the block-aligned rectangle `r` of TEX0 to colour (4 bytes a texel) or to palette indices
	// (one byte a texel).
	void DecodeRect(const GSLocalMemory& mem, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSRect& r,
		uint8_t* dst, int pitch, bool indices)
	{
		const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
		const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
		(indices ? info.readTextureIndices : info.readTexture)(mem, off, r, dst, pitch, TEXA);
	}

	// Rows in the scratch buffer start at multiples of 32 bytes; a row of 100 bytes takes 128.
	uint32_t AlignPitch(uint32_t pitch) { return (pitch + 31) & ~31u; }

	// The size of level `layer` of `texture`, or nothing (0 x 0) when it has no such level. The
	// level of a texture region halves both ends of the region, so it can be a texel wider or
	// taller than the level of the texture made for the region.
	GSSize LevelSize(const GSTexture* texture, int layer)
	{
		if (layer < 0 || layer >= std::max(texture->GetMipmapLevels(), 1))
			return GSSize{0, 0};
		return GSSize{std::max(texture->GetWidth() >> layer, 1), std::max(texture->GetHeight() >> layer, 1)};
	}

	// A texture is small enough to be hashed whole.
	bool IsSmall(const GIFRegTEX0& TEX0)
	{
		const uint32_t tw = TEX0.TW, th = TEX0.TH;
		const uint32_t mx = std::max(tw, th), mn = std::min(tw, th);
		// 512x512 and 1024x256 count as small, 1024x512 does not.
		return mx < 10 || (mx == 10 && mn <= 8);
	}

	const KorvuConfig::GSOptions& Options() { return g_render_device->GetOptions(); }

	std::array<uint8_t, 2> AlphaMinMax(const uint8_t* data, int pitch, int width, int height)
	{
		// The range starts inverted, so an empty area returns {255, 0}. Merging that into another
		// range with min and max changes nothing.
		int mn = 255, mx = 0;
		for (int y = 0; y < height; y++)
		{
			const uint8_t* row = data + static_cast<ptrdiff_t>(y) * pitch;
			for (int x = 0; x < width; x++)
			{
				mn = std::min<int>(mn, row[x * 4 + 3]);
				mx = std::max<int>(mx, row[x * 4 + 3]);
			}
		}
		return {static_cast<uint8_t>(mn), static_cast<uint8_t>(mx)};
	}

	void ReleaseTexture(GSTexture* texture)
	{
		if (!texture)
			return;
		// Without a device there is no pool to return the texture to, so an object that outlives
		// the device deletes its texture itself.
		if (g_render_device)
			g_render_device->Recycle(texture);
		else
			delete texture;
	}
} // namespace

// --- Source region -------------------------------------------------------------------------------------

GSTextureCache::SourceRegion GSTextureCache::SourceRegion::Create(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP)
{
	SourceRegion region;
	auto axis = [](uint32_t mode, int32_t size, int32_t minv, int32_t maxv, bool* has, int32_t* lo, int32_t* hi) {
		*has = false;
		if (mode == 3) // region repeat: MIN is the mask, MAX the fixed bits
		{
			if (minv == 0)
				return;
			// The texels (u AND mask) OR MAX lie in [MAX, (mask OR MAX) + 1). A range narrower than the
			// texture is held alone, and so is one whose fixed bits lie past the texture's end: the GS
			// reads the columns or lines of memory after the texture there, which a source of the
			// texture's own size does not hold.
			const int32_t mask = static_cast<int32_t>(RepeatMask(static_cast<uint32_t>(minv), static_cast<uint32_t>(maxv), size));
			// For a 256 wide texture with MIN 31 and MAX 64 the mask stays 31, so the range is
			// [64, (31 | 64) + 1) = [64, 96): 32 columns are held in place of 256.
			const int32_t a = maxv, b = (mask | maxv) + 1;
			if (b - a < size || (b - a == size && maxv != 0) || maxv >= size)
			{
				*has = true;
				*lo = a;
				*hi = b;
			}
		}
		else if (mode == 2) // region clamp
		{
			// A MIN above MAX clamps every coordinate to MAX: the range is that one texel.
			const int32_t a = std::min(minv, maxv), b = maxv + 1;
			// For a size of 256, MIN 16 and MAX 47 give [16, 48). MIN 0 and MAX 511 give [0, 512),
			// which is wider than the texture but needed, since coordinates up to 511 can be read.
			if (b - a < size || maxv >= size)
			{
				*has = true;
				*lo = a;
				*hi = b;
			}
		}
	};
	bool has = false;
	int32_t lo = 0, hi = 0;
	axis(CLAMP.WMS, 1 << TEX0.TW, CLAMP.MINU, CLAMP.MAXU, &has, &lo, &hi);
	if (has)
		region.SetX(lo, hi);
	axis(CLAMP.WMT, 1 << TEX0.TH, CLAMP.MINV, CLAMP.MAXV, &has, &lo, &hi);
	if (has)
		region.SetY(lo, hi);
	return region;
}

uint32_t GSTextureCache::SourceRegion::RepeatMask(uint32_t mask, uint32_t fix, int32_t size)
{
	// The software renderer reads the same texels: it grows the texture to the power of two that
	// holds the fixed bits and keeps the mask inside the texture it reads.
	uint32_t extent = static_cast<uint32_t>(std::max(size, 1));
	// With size 64 and fixed bits 100, extent grows from 64 to 128 and the mask keeps its low 7
	// bits. The growth stops at 1024.
	while (extent <= fix && extent < 1024)
		extent *= 2;
	return mask & (extent - 1);
}

// --- Palettes ------------------------------------------------------------------------------------------

GSTextureCache::Palette::Palette(GSTextureCache* cache, const uint32_t* colours, uint16_t pal, bool need_gs_texture)
	: m_cache(cache)
	, m_pal(pal)
{
	// aligned_alloc wants a size that is a multiple of the alignment: 16 colours take 64 bytes,
	// 256 take 1024. The destructor must pair it with std::free.
	m_clut = static_cast<uint32_t*>(std::aligned_alloc(64, AlignPitch(pal * 4u) < 64 ? 64 : ((pal * 4u + 63) & ~63u)));
	if (m_clut)
		std::memcpy(m_clut, colours, pal * 4u);
	if (need_gs_texture)
		CreateGSTexture();
	if (m_clut)
		m_alpha_minmax = AlphaMinMax(reinterpret_cast<const uint8_t*>(m_clut), pal * 4, pal, 1);
}

GSTextureCache::Palette::~Palette()
{
	if (m_tex_palette)
	{
		// Takes back exactly what CreateGSTexture added to the source memory count, so the size
		// has to be read before the texture is released.
		if (m_cache)
			m_cache->AddSourceMemory(-static_cast<int64_t>(TextureBytes(m_tex_palette)));
		ReleaseTexture(m_tex_palette);
	}
	std::free(m_clut);
}

// Does nothing when the texture exists already. LookupPalette relies on this to add a texture
// later to a palette that was first asked for without one.
void GSTextureCache::Palette::CreateGSTexture()
{
	if (m_tex_palette || !g_render_device || !m_clut)
		return;
	m_tex_palette = g_render_device->CreateTexture(m_pal, 1, 1, GSTexture::Format::Color).release();
	if (!m_tex_palette)
	{
		Console::Error("Failed to allocate %ux1 texture for palette", static_cast<unsigned>(m_pal));
		return;
	}
	m_tex_palette->Update(GSRect{0, 0, m_pal, 1}, m_clut, m_pal * 4, 0);
	if (m_cache)
		m_cache->AddSourceMemory(static_cast<int64_t>(TextureBytes(m_tex_palette)));
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::PaletteMap::LookupPalette(const uint32_t* colours,
	uint16_t pal, bool need_gs_texture)
{
	// Tables of 16 colours and larger ones live in separate maps.
	auto& map = m_maps[pal == 16 ? 0 : 1];
	const uint64_t key = XXH3_64bits(colours, pal * 4u) ^ pal;
	// Colliding hashes: the colours decide; a different table under the same hash replaces the entry
	// only when nothing else uses it.
	auto it = map.find(key);
	if (it != map.end())
	{
		if (it->second->GetNumColors() == pal && std::memcmp(it->second->GetClut(), colours, pal * 4u) == 0)
		{
			if (need_gs_texture)
				it->second->CreateGSTexture();
			return it->second;
		}
		auto fresh = std::make_shared<Palette>(m_cache, colours, pal, need_gs_texture);
		// A use count of 1 means that the map holds the last reference. If a source still uses the
		// old table, the entry stays and the new palette is returned without being stored, so the
		// next lookup of these colours builds it again.
		if (it->second.use_count() == 1)
			it->second = fresh;
		return fresh;
	}

	// Above RESERVED entries, the palettes held by the map alone are dropped in one sweep.
	// Palettes in use stay, so the map can remain larger than RESERVED.
	if (map.size() > RESERVED)
	{
		bool erased = false;
		for (auto e = map.begin(); e != map.end();)
		{
			if (e->second.use_count() == 1)
			{
				e = map.erase(e);
				erased = true;
			}
			else
				++e;
		}
		if (erased)
			map.reserve(RESERVED);
	}
	auto palette = std::make_shared<Palette>(m_cache, colours, pal, need_gs_texture);
	map.emplace(key, palette);
	return palette;
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::LookupPaletteObject(const uint32_t* colours, uint16_t pal,
	bool need_gs_texture)
{
	return m_palette_map.LookupPalette(colours, pal, need_gs_texture);
}

void GSTextureCache::AttachPaletteToSource(Source* s, uint16_t pal, bool need_gs_texture, bool update_alpha_minmax)
{
	if (!m_mem)
		return;
	// The source shares ownership of the palette object, which keeps the raw texture pointer set
	// on the next line alive.
	s->m_palette_obj = m_palette_map.LookupPalette(m_mem->GetPalette32(), pal, need_gs_texture);
	s->m_palette = need_gs_texture ? s->m_palette_obj->GetPaletteGSTexture() : nullptr;
	if (!update_alpha_minmax)
		return;
	s->m_alpha_minmax = s->m_palette_obj->GetAlphaMinMax();
	s->m_valid_alpha_minmax = true;
	Target* t = s->m_from_target;
	if (s->m_TEX0.PSM == PSMT8H && t && (t->m_valid_alpha_low || t->m_valid_alpha_high))
	{
		// A PSMT8H source takes its indices from the target's alpha, so only the entries between
		// the target's lowest and highest alpha can be looked up. With alpha from 0 to 127 just
		// the first 128 colours decide the range. `hi` is clamped to at least `lo`, so the count
		// is 1 or more.
		const int lo = std::clamp(t->m_alpha_min, 0, 255);
		const int hi = std::clamp(t->m_alpha_max, lo, 255);
		s->m_alpha_minmax = AlphaMinMax(
			reinterpret_cast<const uint8_t*>(s->m_palette_obj->GetClut() + lo), (hi - lo + 1) * 4, hi - lo + 1, 1);
	}
}

// Finds a colour target that holds the palette at `bp` and returns its texture, which stays the
// target's own. The offsets are in unscaled target pixels and `scale` converts them to texels. The
// outputs are written only when a target is found.
GSTexture* GSTextureCache::LookupTargetTexture(uint32_t bp, uint32_t psm, uint32_t bw, const GSRect& rect,
	int32_t* offset_x, int32_t* offset_y, float* scale)
{
	const KorvuConfig::GSOptions* options = g_render_device ? &g_render_device->GetOptions() : nullptr;
	const bool inside = options && options->UserHacks_GPUTargetCLUTMode == 2;
	const GSSize size{rect.Width(), rect.Height()};

	for (Target* t : m_dst[0])
	{
		if (!t->m_used)
			continue;

		// Where `rect` lies in the target's pixels.
		GSRect at;
		if (t->m_TEX0.TBP0 == bp)
		{
			// A `bw` of 0 accepts a target of any width; the format has to be equal in each case.
			if (t->m_TEX0.PSM != psm || (bw != 0 && t->m_TEX0.TBW != bw))
				continue;
			// Palettes are read from the target at one texel per GS pixel under native scaling.
			if (options && options->UserHacks_native_scaling != 0 && t->m_scale > 1.0f && t->m_texture &&
				g_render_device)
			{
				GSTexture* fresh = g_render_device->CreateTextureLikeWithSize(t->m_texture, t->m_unscaled_size, false, true)
									   .release();
				if (!fresh)
					return nullptr;
				g_render_device->ConvertStretchRectFull(t->m_texture, fresh, false, 32, 32);
				// The memory count changes by the difference in size, so both textures have to be
				// alive here; the old one is recycled after it.
				AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)) - static_cast<int64_t>(TextureBytes(t->m_texture)));
				g_render_device->Recycle(t->m_texture);
				t->m_texture = fresh;
				// The scale must change together with the texture, since later coordinates are
				// multiplied by it.
				t->m_scale = 1.0f;
				t->m_downscaled = true;
			}
			at = rect;
		}
		else
		{
			// A palette inside a target is accepted only in mode 2, and only when `bp` lies after
			// the target's first block and not past its last.
			if (!inside || bp <= t->m_TEX0.TBP0 || bp > t->m_end_block)
				continue;
			const TranslationResult res = TranslateRectToTargetIfClean(bp, bw, psm, rect, t);
			if (!res.valid)
				continue;
			// Only the corner of the translated rectangle is used; the size stays that of the
			// request.
			at = GSRect{res.rect.left, res.rect.top, res.rect.left + size.width, res.rect.top + size.height};
		}

		// Texels still waiting in local memory make the target useless for the palette.
		bool dirty = false;
		for (const GSDirtyRect& d : t->m_dirty)
		{
			if (Intersects(d.GetDirtyRect(t->m_TEX0, false), at))
			{
				dirty = true;
				break;
			}
		}
		if (dirty)
			continue;

		// A palette already converted from this target is stale once the target was drawn again.
		if (m_mem)
		{
			GSClut& clut = m_mem->GetClut();
			// The converted palette remembers the draw it was made from. A lower number than the
			// target's last draw means that the texture has changed since.
			if (t->m_texture && clut.GetGPUSourceTexture() == t->m_texture &&
				clut.GetGPUSourceDraw() < static_cast<int64_t>(t->m_last_draw))
			{
				clut.MarkGPUSourceDrawn(static_cast<int64_t>(t->m_last_draw));
			}
		}

		*offset_x = at.left;
		*offset_y = at.top;
		*scale = t->m_scale;
		// The palette conversion reads alpha as stored in local memory.
		t->UnscaleRTAlpha();
		return t->m_texture;
	}
	return nullptr;
}

// --- Upload -------------------------------------------------------------------------------------------

void GSTextureCache::Source::UpdateLayer(const GIFRegTEX0& TEX0, const GSRect& rect, int layer)
{
	// Layers 0 to 6 can be filled this way. Sources made from a target do not load levels from
	// local memory.
	if (layer > 6 || m_target)
		return;
	if (TEX0.U64 == m_layer_TEX0[layer])
		return;
	m_layer_TEX0[layer] = TEX0.U64;
	const GIFRegTEX0 saved = m_TEX0;
	// Update and Flush read address, format and size from m_TEX0, so the level's own TEX0 stands
	// in for the call and the base one is put back afterwards.
	m_TEX0 = TEX0;
	Update(rect, layer);
	m_TEX0 = saved;
}

void GSTextureCache::Source::Update(const GSRect& rect, int layer)
{
	// The ages are reset even when nothing has to be loaded, because a use alone must keep the
	// source and its target young.
	m_age = 0;
	if (m_from_target)
		m_from_target->m_age = 0;
	if (m_target || m_from_hash_cache || (m_complete_layers & (1u << layer)) || !m_texture || !m_cache ||
		!m_cache->GetLocalMemory())
		return;

	if (g_render_device && Options().texture_preloading != 0 && IsSmall(m_TEX0))
	{
		// A small texture is hashed and uploaded whole, whatever `rect` asks for, and needs no
		// block map.
		PreloadLevel(layer);
		return;
	}

	const GSLocalMemory::PSMInfo& info = Info(m_TEX0.PSM);
	const int bw = info.blockSize[0], bh = info.blockSize[1];
	const int tw = 1 << m_TEX0.TW, th = 1 << m_TEX0.TH;
	const GSRect extent = m_region.GetRect(tw, th);
	GSRect r = rect;
	if (m_region.bits != 0)
		r = Intersect(r, extent);
	// Local memory is decoded in whole blocks, so the request grows outward to block edges: with
	// 8x8 blocks, columns 3 to 10 become 0 to 16.
	r = AlignOutward(r, bw, bh);
	if (Intersect(r, extent) == extent)
		m_complete_layers |= static_cast<uint8_t>(1u << layer);
	if (IsEmpty(r))
		return;

	if (!m_valid_blocks)
	{
		// The map has one bit for each of the 512 * 32 = 16384 blocks, and calloc starts it with
		// no block loaded.
		m_valid_blocks = static_cast<uint32_t*>(std::calloc(512, sizeof(uint32_t)));
		if (!m_valid_blocks)
			return;
	}
	if (!m_write_rects)
	{
		m_write_rects = static_cast<GSRect*>(std::malloc(sizeof(GSRect) * 3));
		if (!m_write_rects)
			return;
	}

	const GSOffset off = GSLocalMemory::GetOffset(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM);
	uint32_t added = 0;
	for (int y = r.top; y < r.bottom; y += bh)
	{
		for (int x = r.left; x < r.right; x += bw)
		{
			uint32_t word, bit;
			// A repeating texture shows the same memory block at several places, each of which
			// needs its own upload, so its bits stand for positions in the texture. A row of up to
			// 128 blocks takes 4 words: block column 33 in row 2 is word 2 * 4 + 1 = 9, bit 1.
			// Otherwise the bit is that of the memory block.
			if (m_repeating)
			{
				const uint32_t bx = static_cast<uint32_t>(x / bw), by = static_cast<uint32_t>(y / bh);
				word = (by * 4 + (bx >> 5)) & 511;
				bit = bx & 31;
			}
			else
			{
				const uint32_t block = off.BlockNumber(x, y);
				word = block >> 5;
				bit = block & 31;
			}
			if (m_valid_blocks[word] & (1u << bit))
				continue;
			m_valid_blocks[word] |= 1u << bit;
			added++;

			// New blocks are gathered into larger rectangles to save uploads. A block joins its
			// left neighbour first; when a row has grown as wide as the rectangle above it, the
			// loop runs again and joins the two.
			m_write_rects[m_write_count++] = GSRect{x, y, x + bw, y + bh};
			while (m_write_count >= 2)
			{
				GSRect& prev = m_write_rects[m_write_count - 2];
				const GSRect& last = m_write_rects[m_write_count - 1];
				if (last.left == prev.right && last.top == prev.top && last.bottom == prev.bottom)
				{
					prev.right = last.right;
					m_write_count--;
				}
				else if (last.top == prev.bottom && last.left == prev.left && last.right == prev.right)
				{
					prev.bottom = last.bottom;
					m_write_count--;
				}
				else
				{
					// The array has room for three. When the newest two do not join, the oldest is
					// uploaded, which leaves two and a free slot for the next block.
					if (m_write_count == 3)
						Flush(1, layer);
					break;
				}
			}
		}
	}

	// What is still gathered goes out before returning, since the blocks are already marked as
	// loaded.
	if (added > 0)
		Flush(m_write_count, layer);
}

// Uploads the first `count` gathered rectangles. Each is decoded straight into mapped texture
// memory if possible, and otherwise through the shared scratch buffer.
void GSTextureCache::Source::Flush(uint32_t count, int layer)
{
	count = std::min(count, m_write_count);
	GSLocalMemory* mem = m_cache ? m_cache->GetLocalMemory() : nullptr;
	const bool indices = m_palette != nullptr;
	const int bpp_bytes = indices ? 1 : 4;
	const GSLocalMemory::PSMInfo& info = Info(m_TEX0.PSM);
	const int tw = 1 << m_TEX0.TW, th = 1 << m_TEX0.TH;
	const GSRect region = m_region.GetRect(tw, th);
	GSRect level{region.left >> layer, region.top >> layer, std::max(region.left >> layer, region.right >> layer) +
		((region.right >> layer) == (region.left >> layer) ? 1 : 0),
		std::max(region.top >> layer, region.bottom >> layer) + ((region.bottom >> layer) == (region.top >> layer) ? 1 : 0)};
	// Nothing past the texture's level.
	if (m_texture)
	{
		const GSSize size = LevelSize(m_texture, layer);
		level.right = std::min(level.right, level.left + size.width);
		level.bottom = std::min(level.bottom, level.top + size.height);
	}
	const int level_width = std::max(1 << std::min<uint32_t>(m_TEX0.TW, 11), region.right - region.left);
	const uint32_t pitch = AlignPitch(static_cast<uint32_t>(std::max(info.blockSize[0], level_width) * bpp_bytes));

	for (uint32_t i = 0; i < count && mem && m_texture; i++)
	{
		const GSRect a = m_write_rects[i];
		const GSRect mapped{a.left - level.left, a.top - level.top, a.right - level.left, a.bottom - level.top};
		void* data = nullptr;
		int map_pitch = 0;
		// Whole blocks are decoded, so the direct way is open only to a rectangle that lies fully
		// inside the level; a clipped one would write beyond the mapped area.
		if (Intersect(a, level) == a && m_texture->Map(&data, &map_pitch, &mapped, layer))
		{
			// Mapped memory is used only if its start and pitch are multiples of 16 bytes. If not,
			// it is unmapped untouched and the scratch buffer takes over.
			if ((reinterpret_cast<uintptr_t>(data) & 15) == 0 && (map_pitch & 15) == 0)
			{
				DecodeRect(*mem, m_TEX0, m_TEXA, a, static_cast<uint8_t*>(data), map_pitch, indices);
				m_texture->Unmap();
				continue;
			}
			m_texture->Unmap();
		}
		const GSRect c = Intersect(a, level);
		if (IsEmpty(c))
			continue;
		// Keeps the decoder from writing past the end of the scratch buffer.
		if (static_cast<size_t>(pitch) * static_cast<size_t>(a.bottom - a.top) > UNSWIZZLE_BUFFER_SIZE)
			continue;
		DecodeRect(*mem, m_TEX0, m_TEXA, a, s_unswizzle_buffer, static_cast<int>(pitch), indices);
		// The block-aligned rectangle was decoded, but only the clipped part is uploaded, so the
		// pointer skips the rows and columns cut off. Four columns cut from a colour texture move
		// it by 16 bytes.
		const uint8_t* from = s_unswizzle_buffer + static_cast<size_t>(c.top - a.top) * pitch +
							  static_cast<size_t>(c.left - a.left) * bpp_bytes;
		m_texture->Update(GSRect{c.left - level.left, c.top - level.top, c.right - level.left, c.bottom - level.top},
			from, static_cast<int>(pitch), layer);
	}

	// The remaining rectangles move to the front in their order, because Update goes on joining
	// new blocks to the last one.
	if (count < m_write_count)
		std::memmove(m_write_rects, m_write_rects + count, sizeof(GSRect) * (m_write_count - count));
	m_write_count -= count;
}

void GSTextureCache::Source::PreloadLevel(int layer)
{
	GSTextureCache* cache = m_cache;
	const uint64_t h = cache->HashTextureContent(m_TEX0, m_TEXA, m_region);
	m_complete_layers |= static_cast<uint8_t>(1u << layer);
	// Invalidation clears the complete bit but keeps the hash. A write that left the same texels
	// behind therefore costs a hash and no upload.
	if ((m_layer_hashed & (1u << layer)) && m_layer_hash[layer] == h)
		return;
	m_layer_hashed |= static_cast<uint8_t>(1u << layer);
	m_layer_hash[layer] = h;

	SourceRegion level_region = m_region;
	if (layer > 0)
	{
		// Shifting both ends can make them equal, so a region keeps at least one texel: [5, 6) at
		// layer 1 is 2 to 3.
		if (m_region.HasX())
			level_region.SetX(m_region.GetMinX() >> layer, std::max(m_region.GetMaxX() >> layer, (m_region.GetMinX() >> layer) + 1));
		if (m_region.HasY())
			level_region.SetY(m_region.GetMinY() >> layer, std::max(m_region.GetMaxY() >> layer, (m_region.GetMinY() >> layer) + 1));
	}
	// The inverted start matters for palette indices: UploadLevel leaves it alone for them, and
	// the merge below then keeps the range that came from the palette.
	std::array<uint8_t, 2> minmax = {255, 0};
	cache->UploadLevel(m_TEX0, m_TEXA, level_region, layer, m_texture, m_palette != nullptr,
		m_valid_alpha_minmax ? &minmax : nullptr);
	if (m_valid_alpha_minmax)
	{
		// The range only widens, so it still covers the levels loaded earlier.
		m_alpha_minmax[0] = std::min(m_alpha_minmax[0], minmax[0]);
		m_alpha_minmax[1] = std::max(m_alpha_minmax[1], minmax[1]);
	}
}

// Decodes one level of a texture or region and uploads it to `layer`. `TEX0` and `region` must
// already be those of the level. `alpha_minmax` is filled for colours only; for indices it keeps
// the caller's value.
void GSTextureCache::UploadLevel(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region, int layer,
	GSTexture* texture, bool paltex, std::array<uint8_t, 2>* alpha_minmax)
{
	if (!m_mem || !texture)
		return;
	// Nothing past the level's size.
	const GSSize level = LevelSize(texture, layer);
	if (level.width == 0)
		return;
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	GSRect rr = region.GetRect(1 << TEX0.TW, 1 << TEX0.TH);
	rr.right = rr.left + std::min(rr.right - rr.left, level.width);
	rr.bottom = rr.top + std::min(rr.bottom - rr.top, level.height);
	const int width = rr.right - rr.left, height = rr.bottom - rr.top;
	const GSRect a = AlignOutward(rr, info.blockSize[0], info.blockSize[1]);
	const int bpp_bytes = paltex ? 1 : 4;
	const uint32_t pitch = AlignPitch(static_cast<uint32_t>((a.right - a.left) * bpp_bytes));

	// Decoding straight into the texture needs a rectangle that is block-aligned already, as
	// nothing can be cut off afterwards. A caller who wants the alpha range goes through the
	// scratch buffer, where the texels can be read back.
	if (!alpha_minmax && a == rr)
	{
		void* data = nullptr;
		int map_pitch = 0;
		const GSRect mr{0, 0, width, height};
		if (texture->Map(&data, &map_pitch, &mr, layer))
		{
			if ((reinterpret_cast<uintptr_t>(data) & 15) == 0 && (map_pitch & 15) == 0)
			{
				DecodeRect(*m_mem, TEX0, TEXA, a, static_cast<uint8_t*>(data), map_pitch, paltex);
				texture->Unmap();
				return;
			}
			texture->Unmap();
		}
	}
	if (static_cast<size_t>(pitch) * static_cast<size_t>(a.bottom - a.top) > UNSWIZZLE_BUFFER_SIZE)
		return;
	DecodeRect(*m_mem, TEX0, TEXA, a, s_unswizzle_buffer, static_cast<int>(pitch), paltex);
	// Skips the columns and rows that alignment added in front of the region. The alpha scan
	// starts here too, so texels outside the region do not count.
	const uint8_t* from =
		s_unswizzle_buffer + static_cast<size_t>(rr.left - a.left) * bpp_bytes + static_cast<size_t>(rr.top - a.top) * pitch;
	if (alpha_minmax && !paltex)
		*alpha_minmax = AlphaMinMax(from, static_cast<int>(pitch), width, height);
	texture->Update(GSRect{0, 0, width, height}, from, static_cast<int>(pitch), layer);
}

// Adds the texels to a running hash without resetting or finishing it, so that several levels can
// go into one value. `state` must be an XXH3 state that has been reset.
void GSTextureCache::HashTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region, void* state)
{
	XXH3_state_t* st = static_cast<XXH3_state_t*>(state);
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	const int bw = info.blockSize[0], bh = info.blockSize[1];
	const GSRect rr = region.GetRect(1 << TEX0.TW, 1 << TEX0.TH);
	const int width = rr.right - rr.left, height = rr.bottom - rr.top;
	const GSRect a = AlignOutward(rr, bw, bh);
	// Only the formats whose texels fill whole words hash raw memory; the others would take in bits
	// that are not theirs.
	const bool whole_words = info.pixelMask == 0xFFFFFFFFu;

	if (width >= bw && height >= bh && !region.HasX() && rr.top == 0 && whole_words)
	{
		const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
		const uint8_t* vm = m_mem->GetStorage();
		// The order of the blocks is part of the hash: rows from top to bottom, and left to right
		// within a row.
		for (int y = a.top; y < a.bottom; y += bh)
			for (int x = a.left; x < a.right; x += bw)
				XXH3_64bits_update(st, vm + static_cast<size_t>(off.BlockNumber(x, y)) * 256, 256);
		return;
	}

	const bool indices = info.paletteSize > 0;
	const int bpp_bytes = indices ? 1 : 4;
	const uint32_t pitch = AlignPitch(static_cast<uint32_t>(a.right * bpp_bytes));
	if (static_cast<size_t>(pitch) * static_cast<size_t>(a.bottom - a.top) > UNSWIZZLE_BUFFER_SIZE)
		return;
	DecodeRect(*m_mem, TEX0, TEXA, a, s_unswizzle_buffer, static_cast<int>(pitch), indices);
	// The column offset is counted in bytes: the hashes also name texture files.
	const uint8_t* from =
		s_unswizzle_buffer + static_cast<size_t>(rr.left - a.left) + static_cast<size_t>(rr.top - a.top) * pitch;
	const size_t row = static_cast<size_t>(width) * bpp_bytes;
	// When rows have padding, they are added one by one to keep the padding bytes out of the hash.
	// A streamed hash depends on the bytes and not on how they are split, so both ways agree for
	// the same texels.
	if (row == pitch)
		XXH3_64bits_update(st, from, row * height);
	else
		for (int y = 0; y < height; y++)
			XXH3_64bits_update(st, from + static_cast<size_t>(y) * pitch, row);
}

uint64_t GSTextureCache::HashTextureContent(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region)
{
	XXH3_state_t state;
	XXH3_64bits_reset(&state);
	HashTexture(TEX0, TEXA, region, &state);
	return XXH3_64bits_digest(&state);
}

// --- Page map ------------------------------------------------------------------------------------------

void GSTextureCache::Source::SetPages()
{
	// Works out which memory pages the source covers and whether its texture shows memory more
	// than once. It reads the region, the target fields and the hash cache entry, so these have to
	// be set before.
	const int tw = 1 << m_TEX0.TW, th = 1 << m_TEX0.TH;
	m_repeating = false;
	m_p2t = nullptr;
	if (!m_from_hash_cache)
	{
		const uint32_t tbw = m_TEX0.TBW;
		// TBW counts 64 pixels: a texture 256 wide in a buffer of TBW 2 is wider than the 128
		// pixels of a line and runs into memory it has shown already.
		bool repeats = static_cast<uint32_t>(tw) > tbw * 64;
		if (tbw <= 1)
		{
			// A buffer of 64 pixels is narrower than the 128 pixel page of these formats. The
			// width test above catches the wide textures; this adds tall ones such as 64x128 in
			// PSMT8.
			repeats = repeats || (m_TEX0.PSM == PSMT4 && (m_TEX0.TW >= 8 || m_TEX0.TH >= 8)) ||
					  (m_TEX0.PSM == PSMT8 && (m_TEX0.TW >= 8 || m_TEX0.TH >= 7));
		}
		const GSRect rr = m_region.GetRect(tw, th);
		// A region that reaches past the texture's own size is not treated as repeating.
		if (repeats && rr.right <= tw && rr.bottom <= th)
		{
			m_repeating = true;
			const bool preloaded = g_render_device && Options().texture_preloading != 0 && IsSmall(m_TEX0);
			// The page to tile map is needed only where blocks are loaded one by one. Without it
			// InvalidatePageSources clears the whole block map of a repeating source.
			if (!m_target && !preloaded && m_cache && m_cache->GetLocalMemory())
				m_p2t = m_cache->GetLocalMemory()->GetPage2TileMap(m_TEX0);
		}
	}
	// With a region on a target, the pages are laid out by the TEX0 kept from the target, not by
	// the one the source was looked up with.
	const GIFRegTEX0& T = (m_target && m_region.bits != 0 && m_from_target) ? m_from_target_TEX0 : m_TEX0;
	const GSOffset off = GSLocalMemory::GetOffset(T.TBP0, T.TBW, T.PSM);
	m_pages = off.PageLooperForRect(m_region.GetRect(tw, th));
}

// Handles a write to one page for the sources listed there. Those loaded from local memory are
// marked for reloading where possible; the others are removed. `found` is set if a source from
// local memory starts at `bp`, and is never cleared here.
void GSTextureCache::InvalidatePageSources(uint32_t page, uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect,
	bool* found)
{
	FastList<Source*>& list = m_src.m_map[page & 511];
	const auto& options = Options();
	for (auto it = list.begin(); it != list.end();)
	{
		Source* s = *it;
		// Advances first, because RemoveAt may take the current source out of this list.
		++it;
		if (!GSUtil::HasSharedBits(psm, s->m_TEX0.PSM))
			continue;
		if (!s->m_target)
		{
			if (found && s->m_TEX0.TBP0 == bp)
				*found = true;
			// A hash cache texture can be shared by several sources, so it is not reloaded in
			// place: the source goes and the next lookup hashes again. Repeating sources go too
			// when partial invalidation is off.
			if (!s->m_from_hash_cache && (!options.UserHacks_DisablePartialInvalidation || !s->m_repeating))
			{
				// Small preloaded textures do not use the block map; clearing the complete bits
				// below is enough to have them hashed again.
				if (s->m_valid_blocks && (options.texture_preloading == 0 || !IsSmall(s->m_TEX0)))
				{
					if (s->m_repeating && s->m_p2t)
					{
						// Each entry holds a word index in its low 9 bits and a mask to keep in
						// its high half. Index 9 with mask 0xFFFFFFFD clears bit 1 of word 9,
						// which Update uses for block column 33 in row 2.
						for (uint64_t e : s->m_p2t[page & 511])
							s->m_valid_blocks[static_cast<uint32_t>(e) & 511] &= static_cast<uint32_t>(e >> 32);
					}
					else if (s->m_repeating)
						std::memset(s->m_valid_blocks, 0, 512 * sizeof(uint32_t));
					else
						s->m_valid_blocks[page & 511] = 0;
				}
				// Without this Update would return early and never look at the cleared blocks.
				s->m_complete_layers = 0;
				continue;
			}
			m_src.RemoveAt(s);
			continue;
		}
		uint32_t end = s->m_end_block;
		// Unwraps the end of a source that runs past the end of memory, so that the overlap test
		// gets a rising range.
		if (end < s->m_TEX0.TBP0)
			end += 0x4000;
		// A source made from a target is kept only if the write starts at neither its own address
		// nor its target's and also misses its block range.
		if (bp != s->m_TEX0.TBP0 && bp != s->m_from_target_TEX0.TBP0 &&
			!BlockRangeOverlapsRect(s->m_TEX0.TBP0, end, bp, bw, psm, rect))
			continue;
		m_src.RemoveAt(s);
	}
}

// --- Hash cache --------------------------------------------------------------------------------------

namespace
{
	// The region of mip level `layer` (counted from the level the region belongs to): each set range
	// shifted right by the level, at least one texel wide.
	GSTextureCache::SourceRegion HashCacheLevelRegion(const GSTextureCache::SourceRegion& region, int layer)
	{
		GSTextureCache::SourceRegion level = region;
		if (region.HasX())
			level.SetX(region.GetMinX() >> layer, std::max(region.GetMaxX() >> layer, (region.GetMinX() >> layer) + 1));
		if (region.HasY())
			level.SetY(region.GetMinY() >> layer, std::max(region.GetMaxY() >> layer, (region.GetMinY() >> layer) + 1));
		return level;
	}
} // namespace

GSTextureCache::HashCacheKey GSTextureCache::HashCacheKey::Create(GSTextureCache* cache, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const uint32_t* clut, const std::array<int32_t, 2>* lod, const SourceRegion& region)
{
	HashCacheKey key;
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	// The mask keeps bits 20 to 33, which are PSM, TW and TH. Address and buffer width drop out,
	// so the same texels at another place in memory find the same entry.
	key.TEX0.U64 = TEX0.U64 & 0x3FFF00000ull;
	if (info.paletteSize == 0 && info.formatClass != 0)
		key.TEXA.U64 = TEXA.U64 & 0xFF000080FFull;
	// `clut` has to hold 16 colours (64 bytes) or 256 (1024 bytes), depending on the format.
	// Without it the palette hash keeps its default and the key fits any palette.
	if (clut)
		key.CLUTHash = XXH3_64bits(clut, info.paletteSize == 16 ? 64 : 1024);
	const GSSize size = region.GetSize(0, 0);
	// An axis without a region stores 0, which keeps a full texture apart from a region of the
	// same size.
	key.region_width = static_cast<uint16_t>(region.HasX() ? size.width : 0);
	key.region_height = static_cast<uint16_t>(region.HasY() ? size.height : 0);

	XXH3_state_t state;
	XXH3_64bits_reset(&state);
	if (cache)
	{
		cache->HashTexture(TEX0, TEXA, region, &state);
		// The further levels of the range count too: the same base with other levels is another
		// texture. Without the levels' TEX0 only level 0 counts.
		if (lod && cache->m_level_tex0)
		{
			for (int32_t level = (*lod)[0] + 1; level <= (*lod)[1]; level++)
			{
				// For a range of levels 1 to 3, TEX0 stands for level 1, and levels 2 and 3 are
				// hashed with the region shifted by 1 and 2.
				cache->HashTexture(cache->m_level_tex0(static_cast<uint32_t>(level)), TEXA,
					HashCacheLevelRegion(region, level - (*lod)[0]), &state);
			}
		}
	}
	key.TEX0Hash = XXH3_64bits_digest(&state);
	return key;
}

GSTextureCache::HashCacheKey GSTextureCache::HashCacheKey::WithRemovedCLUTHash() const
{
	HashCacheKey copy = *this;
	copy.CLUTHash = 0;
	return copy;
}

// Finds or creates the shared texture for these texels and hands the caller one reference to its
// entry. `paltex` goes in as the wish for palette indices and comes out as what the texture holds.
// On null the caller has to build a source of its own.
GSTextureCache::HashCacheEntry* GSTextureCache::LookupHashCache(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	bool& paltex, const uint32_t* clut, const std::array<int32_t, 2>* lod, const SourceRegion& region)
{
	const auto& options = Options();
	if (!m_mem || !g_render_device)
		return nullptr;
	const bool has_palette = Info(TEX0.PSM).paletteSize != 0;
	const bool dump = options.DumpReplaceableTextures && (options.DumpTexturesWithFMVActive || !FMVActive()) &&
					  (has_palette ? options.DumpPaletteTextures : options.DumpDirectTextures);
	const bool replace = options.LoadTextureReplacements && GSTextureReplacements::HasReplacementTextures();
	const uint32_t tw = TEX0.TW, th = TEX0.TH;
	bool hashable;
	if (TEX0.PSM >= PSMT8H && TEX0.PSM <= PSMT4HH)
	{
		const uint32_t mx = std::max(tw, th), mn = std::min(tw, th);
		hashable = options.texture_preloading != 0 && (mx <= 9 || (mx == 10 && mn < 9));
	}
	else
		hashable = options.texture_preloading == 2 && tw <= 10 && th <= 10;
	if (!dump && !replace && !hashable)
		return nullptr;

	// For plain index textures the palette is left out of the key, so one texture serves all
	// palettes. Dumping and replacing need it, because their files are told apart by the colours
	// as well.
	HashCacheKey key = HashCacheKey::Create(this, TEX0, TEXA, (paltex && !dump && !replace) ? nullptr : clut, lod, region);
	// The further levels of the range, each with its own TEX0 and region (layer 0 is the level TEX0
	// stands for).
	const int32_t first_level = lod ? (*lod)[0] : 0;
	// Without the levels' TEX0 the range ends at its first level, so the loops below never call an
	// empty function.
	const int32_t last_level = (lod && m_level_tex0) ? (*lod)[1] : first_level;
	const auto level_tex0 = [this](int32_t level) { return m_level_tex0(static_cast<uint32_t>(level)); };
	if (dump)
	{
		GSTextureReplacements::DumpTexture(key, TEX0, TEXA, region, *m_mem, 0);
		if (options.DumpReplaceableMipmaps)
		{
			for (int32_t level = first_level + 1; level <= last_level; level++)
			{
				const int layer = level - first_level;
				GSTextureReplacements::DumpTexture(key, level_tex0(level), TEXA, HashCacheLevelRegion(region, layer),
					*m_mem, static_cast<uint32_t>(layer));
			}
		}
	}

	auto it = m_hash_cache.find(key);
	// Index textures are stored without a palette hash, so a key made for dumping or replacing
	// needs this second search.
	if (it == m_hash_cache.end() && (dump || replace) && paltex)
		it = m_hash_cache.find(key.WithRemovedCLUTHash());
	if (it != m_hash_cache.end())
	{
		// The entry may hold colours although indices were asked for; the caller then must not
		// apply a palette to it.
		paltex = paltex && it->second.texture && it->second.texture->GetFormat() == GSTexture::Format::UNorm8;
		it->second.refcount++;
		return &it->second;
	}

	if (replace)
	{
		bool pending = false;
		std::array<uint8_t, 2> alpha = {0, 255};
		GSTexture* replacement =
			GSTextureReplacements::FindReplacementTexture(key, lod != nullptr && options.hw_mipmap, &pending, &alpha);
		if (replacement)
		{
			HashCacheEntry entry;
			entry.texture = replacement;
			entry.refcount = 1;
			entry.age = 0;
			entry.alpha_minmax = alpha;
			entry.valid_alpha_minmax = true;
			entry.is_replacement = true;
			m_hash_cache_replacement_memory_usage += TextureBytes(replacement);
			// Replacements are finished colour images, so no palette may be applied to them.
			paltex = false;
			return &m_hash_cache.emplace(key, entry).first->second;
		}
		// A replacement on its way, or one for these texels under another palette: decode with the
		// colours, so that this texture gets the entry the replacement will be found under.
		if (pending || (paltex && GSTextureReplacements::HasReplacementForAnyPalette(key)))
		{
			paltex = false;
			hashable = true;
		}
	}

	if (!hashable)
	{
		// Reached when only dumping or replacing was asked for. A direct-colour or oversized
		// texture goes back to the normal path. Otherwise indices are kept, unless dumping is on,
		// which stores colours.
		if (!paltex || tw > 10 || th > 10)
			return nullptr;
		paltex = !dump;
	}

	const int width = region.HasX() ? region.GetMaxX() - region.GetMinX() : (1 << tw);
	const int height = region.HasY() ? region.GetMaxY() - region.GetMinY() : (1 << th);
	int levels = 1;
	// With hardware mipmaps the level count is limited by both the size and the range: levels 0 to
	// 5 ask for 6 at most.
	if (lod)
		levels = options.hw_mipmap ? std::min(GSDevice::GetMipmapLevelsForSize(width, height), (*lod)[1] - (*lod)[0] + 1) : -1;
	GSTexture* tex =
		g_render_device->CreateTexture(width, height, levels, paltex ? GSTexture::Format::UNorm8 : GSTexture::Format::Color)
			.release();
	if (!tex)
		return nullptr;
	std::array<uint8_t, 2> minmax = {0xFF, 0x00};
	UploadLevel(TEX0, TEXA, region, 0, tex, paltex, paltex ? nullptr : &minmax);
	if (lod && options.hw_mipmap && m_level_tex0)
	{
		// Every level the texture has is uploaded here: nothing is left for the GPU to generate.
		for (int32_t level = first_level + 1; level <= last_level && level - first_level < tex->GetMipmapLevels(); level++)
		{
			// Every level starts from an inverted range and is then merged, so the entry's range
			// covers all levels uploaded.
			std::array<uint8_t, 2> level_minmax = {0xFF, 0x00};
			UploadLevel(level_tex0(level), TEXA, HashCacheLevelRegion(region, level - first_level), level - first_level,
				tex, paltex, paltex ? nullptr : &level_minmax);
			minmax[0] = std::min(minmax[0], level_minmax[0]);
			minmax[1] = std::max(minmax[1], level_minmax[1]);
		}
		tex->SetNeedsMipmapsGenerated(false);
	}
	// The palette hash is cleared before storing; both searches above look for index textures
	// under 0.
	if (paltex)
		key.CLUTHash = 0;
	HashCacheEntry entry;
	entry.texture = tex;
	entry.refcount = 1;
	entry.age = 0;
	entry.alpha_minmax = minmax;
	// Indices have no alpha of their own; the range then has to come from the attached palette.
	entry.valid_alpha_minmax = !paltex;
	m_hash_cache_memory_usage += TextureBytes(tex);
	return &m_hash_cache.emplace(key, entry).first->second;
}

// Puts a replacement that arrived later under its key and takes over the texture. An existing
// entry is changed in place, because sources keep its address.
void GSTextureCache::InjectHashCacheTexture(
	const HashCacheKey& key, GSTexture* texture, const std::array<uint8_t, 2>& alpha_minmax)
{
	if (!texture)
		return;
	m_hash_cache_replacement_memory_usage += TextureBytes(texture);
	auto it = m_hash_cache.find(key);
	if (it == m_hash_cache.end())
	{
		HashCacheEntry entry;
		entry.texture = texture;
		entry.refcount = 1;
		entry.age = 0;
		entry.alpha_minmax = alpha_minmax;
		entry.valid_alpha_minmax = true;
		entry.is_replacement = true;
		m_hash_cache.emplace(key, entry);
		return;
	}

	HashCacheEntry& entry = it->second;
	entry.age = 0;
	entry.alpha_minmax = alpha_minmax;
	entry.valid_alpha_minmax = true;
	GSTexture* old = entry.texture;
	// The old size comes off the counter it was added to, so this has to run before the entry is
	// marked as a replacement.
	if (old)
		(entry.is_replacement ? m_hash_cache_replacement_memory_usage : m_hash_cache_memory_usage) -= TextureBytes(old);
	entry.is_replacement = true;
	for (Source* s : m_src.m_surfaces)
	{
		// Sources hold the raw texture pointer. Each one using the old texture has to be switched
		// before it is released below, or it would point at a recycled texture.
		if (s->m_texture == old)
		{
			s->m_texture = texture;
			if (s->m_from_hash_cache == &entry)
			{
				s->m_alpha_minmax = alpha_minmax;
				s->m_valid_alpha_minmax = true;
			}
		}
	}
	ReleaseTexture(old);
	entry.texture = texture;
}

// Gives up the source's old texture according to who owns it and then records the new one. A hash
// cache entry owns its texture, a shared texture belongs to someone else, and anything else is the
// source's own.
void GSTextureCache::ReplaceSourceTexture(Source* source, GSTexture* texture, float scale,
	const GSSize& unscaled_size, HashCacheEntry* hc_entry, bool shared)
{
	if (HashCacheEntry* old = source->m_from_hash_cache)
	{
		// Dropping the last reference does not free the entry; its age restarts from 0 at the
		// moment it falls out of use.
		if (old->refcount > 0 && --old->refcount == 0)
			old->age = 0;
	}
	else if (source->m_texture && !source->m_shared_texture)
	{
		// The size is read while the texture still exists. Shared textures skip this branch, as
		// they were never counted or owned here.
		AddSourceMemory(-static_cast<int64_t>(TextureBytes(source->m_texture)));
		ReleaseTexture(source->m_texture);
	}
	source->m_texture = texture;
	source->m_shared_texture = shared;
	source->m_from_hash_cache = hc_entry;
	source->m_unscaled_size = unscaled_size;
	source->m_scale = scale;
	// Every source holding an entry counts as one reference. A private texture is added to the
	// source memory instead, which mirrors the release above.
	if (hc_entry)
		hc_entry->refcount++;
	else if (!shared && texture)
		AddSourceMemory(static_cast<int64_t>(TextureBytes(texture)));
}
