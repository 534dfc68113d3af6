// Merged sources: a texture whose pages lie in several render targets (and partly only in local
// memory) assembled page by page into one new texture with a single draw.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
	const GSLocalMemory::PSMInfo& MergeInfo(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// Rounds up to a multiple of a, so 65 with a = 8 gives 72. An a of zero or less returns v
	// unchanged, which avoids a division by zero.
	int MergeAlignUp(int v, int a) { return a > 0 ? ((v + a - 1) / a) * a : v; }

	// The texture being assembled from local memory for the pages no target holds.
	class MergePreload
	{
	public:
		MergePreload(GSLocalMemory* mem, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, int width, int height)
			: m_mem(mem)
			, m_TEX0(TEX0)
			, m_TEXA(TEXA)
			, m_width(width)
			, m_height(height)
		{
		}

		// Covers the returns that happen before Finish(). Finish() clears m_mapped, so the texture
		// is not unmapped twice.
		~MergePreload()
		{
			if (m_mapped)
				m_texture->Unmap();
		}

		// Decodes `rect` of the texture into the preload texture; false when it could not be made.
		bool Load(const GSRect& rect)
		{
			if (!m_mem)
				return false;
			if (!m_texture)
			{
				// Made on the first Load(), so a merge that needs no page from local memory
				// allocates nothing. It has the unscaled size of the whole merged texture, so page
				// rectangles serve as its coordinates directly.
				m_texture = g_render_device->CreateTexture(m_width, m_height, 1, GSTexture::Format::Color);
				if (!m_texture)
				{
					Console::Error("Failed to allocate %dx%d texture for page preloading", m_width, m_height);
					return false;
				}
				void* data = nullptr;
				int pitch = 0;
				// The mapping stays open across calls, so later pages are decoded straight into
				// the texture. If mapping fails, m_mapped stays null and pages go through the
				// shared buffer below.
				if (m_texture->Map(&data, &pitch, nullptr, 0))
				{
					m_mapped = static_cast<uint8_t*>(data);
					m_pitch = pitch;
				}
			}

			const GSOffset off = GSLocalMemory::GetOffset(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM);
			if (m_mapped)
			{
				// The pointer is moved to the top left of rect at 4 bytes a pixel: for left 64,
				// top 32 and a pitch of 1024 that is 32 * 1024 + 64 * 4 = 33024 bytes in.
				GSLocalMemory::ReadTexture(*m_mem, off, rect,
					m_mapped + static_cast<size_t>(rect.top) * m_pitch + static_cast<size_t>(rect.left) * 4, m_pitch, m_TEXA);
				return true;
			}

			uint8_t* buffer = GSTextureCache::s_unswizzle_buffer;
			if (!buffer)
				return false;
			// The pitch is that of one page, which is enough because callers pass rectangles of at
			// most one page. The check below rejects anything wider, or too tall for the buffer.
			const int pitch = MergeInfo(m_TEX0.PSM).pageSize[0] * 4;
			if (pitch < rect.Width() * 4 || static_cast<size_t>(pitch) * rect.Height() > GSTextureCache::UNSWIZZLE_BUFFER_SIZE)
				return false;
			GSLocalMemory::ReadTexture(*m_mem, off, rect, buffer, pitch, m_TEXA);
			m_texture->Update(rect, buffer, pitch, 0);
			return true;
		}

		GSTexture* Texture() const { return m_texture.get(); }
		// Ends the mapping before the texture is sampled. After this, Load() would take the buffer
		// path.
		void Finish()
		{
			if (m_mapped)
			{
				m_texture->Unmap();
				m_mapped = nullptr;
			}
		}

	private:
		GSLocalMemory* m_mem;
		GIFRegTEX0 m_TEX0;
		GIFRegTEXA m_TEXA;
		int m_width;
		int m_height;
		GSTexturePtr m_texture;
		uint8_t* m_mapped = nullptr;
		int m_pitch = 0;
	};
} // namespace

// Walks the texture's pages in row order, finds a target for each page not yet handled, and
// collects copy rectangles in entries. Nothing is drawn until the list is complete. Returns null
// when no page could be supplied or the destination cannot be allocated; on success the cache's
// source list owns the result.
GSTextureCache::Source* GSTextureCache::CreateMergedSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const SourceRegion& region, float scale)
{
	if (!g_render_device)
		return nullptr;

	const GSLocalMemory::PSMInfo& info = MergeInfo(TEX0.PSM);
	const int bsw = info.blockSize[0], bsh = info.blockSize[1];
	const int pgw = info.pageSize[0], pgh = info.pageSize[1];
	const int tbw = static_cast<int>(TEX0.TBW);
	// The width is at least that of the buffer, even when the region ends earlier: TBW 10 with a
	// region ending at 300 still gives 640.
	const int W = MergeAlignUp(std::max(region.HasX() ? region.GetMaxX() : 0, tbw * 64), bsw);
	const int H = MergeAlignUp(region.HasY() ? region.GetMaxY() - region.GetMinY() : (1 << TEX0.TH), bsh);
	if (W <= 0 || H <= 0)
		return nullptr;
	const int PX = (W + pgw - 1) / pgw;
	const int PY = (H + pgh - 1) / pgh;
	const int N = PX * PY;
	if (N < 1)
		return nullptr;

	const bool preload = g_render_device->GetOptions().preload_frame_with_gs_data;
	// One flag per page. A target found for one page can supply many later ones, and the flag
	// keeps those from being looked up or copied again.
	std::vector<bool> handled(static_cast<size_t>(N), false);
	std::vector<GSDevice::MultiStretchRect> entries;
	// A page adds at most two entries: its fill from local memory and the copy from a target over
	// it.
	entries.reserve(static_cast<size_t>(N) * 2);
	MergePreload preloader(m_mem, TEX0, TEXA, W, H);

	const auto page_rect = [&](int c, int r) {
		return GSRect{c * pgw, r * pgh, std::min(W, (c + 1) * pgw), std::min(H, (r + 1) * pgh)};
	};
	// When loading fails no entry is added, and the page is left out of the draw.
	const auto add_preloaded = [&](const GSRect& rect) {
		if (!preloader.Load(rect))
			return;
		GSDevice::MultiStretchRect& e = entries.emplace_back();
		e.src = preloader.Texture();
		e.src_rect = GSRectF{static_cast<float>(rect.left) / W, static_cast<float>(rect.top) / H,
			static_cast<float>(rect.right) / W, static_cast<float>(rect.bottom) / H};
		e.dst_rect = GSRectF{rect.left * scale, rect.top * scale, rect.right * scale, rect.bottom * scale};
		e.linear = scale != 1.0f;
		e.wmask = 0xF;
	};

	for (int p = 0; p < N; p++)
	{
		if (handled[static_cast<size_t>(p)])
			continue;
		const int c = p % PX, r = p / PX;
		// A page is 32 blocks and a row advances by TBW pages. With TBP0 0x1000 and TBW 10, column
		// 2 of row 1 is page 12, so b is 0x1000 + 384 = 0x1180. The mask wraps addresses at the
		// end of local memory.
		const uint32_t b = (TEX0.TBP0 + static_cast<uint32_t>(r * tbw + c) * 32) & 0x3FFF;

		Target* t = nullptr;
		for (Target* cand : m_dst[0])
		{
			// All 32 blocks of the page, b to b + 31, must lie inside the target. The first match
			// in list order wins.
			if (cand->m_TEX0.TBP0 <= b && cand->m_end_block >= b + 31 &&
				GSUtil::HasCompatibleBits(cand->m_TEX0.PSM, TEX0.PSM))
			{
				t = cand;
				break;
			}
		}

		if (!t)
		{
			if (preload)
			{
				handled[static_cast<size_t>(p)] = true;
				add_preloaded(page_rect(c, r));
			}
			continue;
		}

		// The pages this target holds from here: the rest of the texture when it has the texture's
		// width, else this page.
		int across = 1, down = 1;
		GSRect M{0, 0, pgw, pgh};
		// W can exceed the buffer width when the region does, so c can reach tbw or more. The
		// second test keeps across positive.
		if (static_cast<int>(t->m_TEX0.TBW) == tbw && c < tbw)
		{
			across = tbw - c;
			down = PY - r;
			M = GSRect{0, 0, pgw * across, pgh * down};
		}

		GSRect L;
		// A target starting before b holds the page somewhere inside itself, so M has to be
		// translated into its coordinates. One starting exactly at b needs just a clip to its
		// valid area.
		if (t->m_TEX0.TBP0 < b)
		{
			const TranslationKey key{static_cast<uint32_t>(TEX0.PSM), b, static_cast<uint32_t>(TEX0.TBW), M, static_cast<uint32_t>(t->m_TEX0.PSM),
				static_cast<uint32_t>(t->m_TEX0.TBP0), static_cast<uint32_t>(t->m_TEX0.TBW),
				GSRect{0, 0, t->m_valid.right, t->m_valid.bottom}};
			const TranslationResult res = TranslateRectToTarget(key);
			if (!res.valid)
				continue;
			L = res.rect;
		}
		else
		{
			L = Intersect(M, GSRect{0, 0, t->m_valid.right, t->m_valid.bottom});
		}

		if (across > 1 || down > 1)
		{
			// Cuts the run to the pages L really reaches, counting a partial page as one: a width
			// of 100 with 64-pixel pages gives 2.
			across = std::min(across, (L.right - L.left + pgw - 1) / pgw);
			down = std::min(down, (L.bottom - L.top + pgh - 1) / pgh);
		}
		if (down <= 0 || across <= 0 || L.top >= L.bottom || L.left >= L.right || !t->m_texture)
			continue;

		const float tw = static_cast<float>(t->m_texture->GetWidth());
		const float th = static_cast<float>(t->m_texture->GetHeight());
		for (int k = 0; k < down; k++)
		{
			const int ty = L.top + k * pgh;
			if (ty >= L.bottom)
				break;
			const int row = r + k;
			if (row >= PY)
				break;
			int col = c;
			// tx walks through the target while col walks through the merged texture, both a page
			// at a time, so the two positions stay paired.
			for (int tx = L.left; tx < L.right && col < PX; tx += pgw, col++)
			{
				const int q = row * PX + col;
				if (handled[static_cast<size_t>(q)])
					continue;
				handled[static_cast<size_t>(q)] = true;
				const int x = col * pgw, y = row * pgh;
				// Clipped by the page, by the texture's edge and by the end of the target's valid
				// part, whichever comes first.
				const int cw = std::min({pgw, W - x, L.right - tx});
				const int ch = std::min({pgh, H - y, L.bottom - ty});
				if (cw <= 0 || ch <= 0)
					continue;

				// A page the target covers only partly is first filled from local memory.
				if (preload && (L.right - tx < std::min(pgw, W - x) || L.bottom - ty < std::min(pgh, H - y)))
					add_preloaded(page_rect(col, row));

				GSDevice::MultiStretchRect& e = entries.emplace_back();
				e.src = t->m_texture;
				// Unscaled pixels times the target's scale, divided by its texture size: tx 64 at
				// scale 2 in a 1280-wide texture gives 0.1.
				e.src_rect = GSRectF{tx * t->m_scale / tw, ty * t->m_scale / th, (tx + cw) * t->m_scale / tw,
					(ty + ch) * t->m_scale / th};
				e.dst_rect = GSRectF{x * scale, y * scale, (x + cw) * scale, (y + ch) * scale};
				e.linear = scale != t->m_scale;
				e.wmask = 0xF;
			}
		}
	}

	if (entries.empty())
		return nullptr;
	// The preload texture must be unmapped before the draw samples it.
	preloader.Finish();

	const int sw = static_cast<int>(static_cast<float>(W) * scale);
	const int sh = static_cast<int>(static_cast<float>(H) * scale);
	GSTexturePtr dest = g_render_device->CreateFeedbackRenderTarget(sw, sh, GSTexture::Format::Color, true, true);
	if (!dest)
	{
		Console::Error("Failed to allocate %dx%d merged dest texture", sw, sh);
		return nullptr;
	}

	Console::VerboseWarning("Merged %d", static_cast<int>(m_source_memory_usage));
	// Entries from one texture drawn together: the pages from local memory first, since copies from
	// targets go over the parts of them that the targets hold.
	GSTexture* const preloaded = preloader.Texture();
	const auto rest = std::stable_partition(entries.begin(), entries.end(),
		[preloaded](const GSDevice::MultiStretchRect& e) { return preloaded && e.src == preloaded; });
	// Target copies cover different pages, so their order among themselves does not affect the
	// picture and they can be grouped by texture.
	std::stable_sort(rest, entries.end(),
		[](const GSDevice::MultiStretchRect& a, const GSDevice::MultiStretchRect& b) { return a.src < b.src; });
	g_render_device->DrawMultiStretchRects(entries.data(), static_cast<uint32_t>(entries.size()), dest.get(),
		GSConvert::Make(ShaderConvert::COPY, 0xF));

	auto owned = std::make_unique<Source>();
	Source* const src = owned.get();
	src->m_cache = this;
	src->m_TEX0 = TEX0;
	src->m_TEXA = TEXA;
	src->m_scale = scale;
	src->m_unscaled_size = GSSize{W, H};
	// Marked as coming from targets, but with no single target to name, so m_from_target stays
	// null.
	src->m_target = true;
	src->m_from_target = nullptr;
	const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
	src->m_end_block = off.BlockNumber(W - 1, H - 1);
	src->m_pages = off.PageLooperForRect(GSRect{0, 0, W, H});
	// The source takes ownership from the smart pointer. The size is added to the memory count
	// right after, while src is still valid through owned.
	src->m_texture = dest.release();
	AddSourceMemory(static_cast<int64_t>(TextureBytes(src->m_texture)));
	return m_src.Add(std::move(owned));
}
