// The software renderer's page tracking: per 8 KB page of local memory, how many queued draws use
// it as frame buffer, depth buffer and texture, and the tests that decide when the GS thread must
// wait for the queued draws before it draws, reads or writes memory.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>

namespace isa_native
{
	namespace
	{
		// Calls test(page) for the looper's pages until it returns true; true when one did.
		template <typename Test>
		bool AnyPage(const GSOffset::PageLooper& looper, Test&& test)
		{
			bool found = false;
			looper.LoopPages([&](uint32_t page) {
				if (!found && test(page))
					found = true;
			});
			return found;
		}
	} // namespace

	void GSRendererSW::AddPageRefs(const GSOffset::PageLooper& looper, PageUse kind)
	{
		switch (kind)
		{
			case PageUseFrame:
				looper.LoopPages([this](uint32_t page) { fzb_page_uses[page].fetch_add(1); });
				break;
			case PageUseDepth:
				looper.LoopPages([this](uint32_t page) { fzb_page_uses[page].fetch_add(0x10000); });
				break;
			case PageUseTexture:
				looper.LoopPages([this](uint32_t page) { tex_page_uses[page].fetch_add(1); });
				break;
		}
	}

	void GSRendererSW::DropPageRefs(const GSOffset::PageLooper& looper, PageUse kind)
	{
		switch (kind)
		{
			case PageUseFrame:
				looper.LoopPages([this](uint32_t page) { fzb_page_uses[page].fetch_sub(1); });
				break;
			case PageUseDepth:
				looper.LoopPages([this](uint32_t page) { fzb_page_uses[page].fetch_sub(0x10000); });
				break;
			case PageUseTexture:
				looper.LoopPages([this](uint32_t page) { tex_page_uses[page].fetch_sub(1); });
				break;
		}
	}

	bool GSRendererSW::TestTargetPages(const GSOffset::PageLooper* fb_pages, const GSOffset::PageLooper* zb_pages,
		const GSRect& r)
	{
		const bool synced = rasterizer->IsSynced();
		const GSDrawingContext& ctx = *m_context;
		const void* fzb = ctx.offset.fzb;

		auto set_bit = [this](uint32_t page) {
			uint32_t& word = last_fzb_pages[page >> 5];
			const uint32_t bit = 1u << (page & 31);
			const bool was_set = (word & bit) != 0;
			word |= bit;
			return was_set;
		};

		if (fzb != last_fzb)
		{
			// A new frame/depth pair: every page it covers is checked against all uses once.
			last_fzb = fzb;
			last_fzb_bounds = r;
			std::fill(std::begin(last_fzb_pages), std::end(last_fzb_pages), 0u);

			const GSOffset::PageLooper F = fb_pages ? *fb_pages : ctx.offset.fb.PageLooperForRect(r);
			const GSOffset::PageLooper D = zb_pages ? *zb_pages : ctx.offset.zb.PageLooperForRect(r);
			uint32_t used = 0;
			auto visit = [&](uint32_t page) {
				set_bit(page);
				used |= fzb_page_uses[page].load() | tex_page_uses[page].load();
			};
			F.LoopPages(visit);
			D.LoopPages(visit);
			return !synced && used != 0;
		}

		GSRect bounds;
		bounds.left = std::min(last_fzb_bounds.left, r.left);
		bounds.top = std::min(last_fzb_bounds.top, r.top);
		bounds.right = std::max(last_fzb_bounds.right, r.right);
		bounds.bottom = std::max(last_fzb_bounds.bottom, r.bottom);

		bool result = false;
		if (bounds != last_fzb_bounds)
		{
			// The same pair over a larger area: only pages not seen before are checked, and only
			// against frame and depth uses.
			last_fzb_bounds = bounds;
			const GSOffset::PageLooper F = fb_pages ? *fb_pages : ctx.offset.fb.PageLooperForRect(r);
			const GSOffset::PageLooper D = zb_pages ? *zb_pages : ctx.offset.zb.PageLooperForRect(r);
			uint32_t used = 0;
			auto visit = [&](uint32_t page) {
				if (!set_bit(page))
					used |= fzb_page_uses[page].load();
			};
			F.LoopPages(visit);
			D.LoopPages(visit);
			result = used != 0 && !synced;
			if (synced)
				return false;
		}
		else
		{
			last_fzb_bounds = bounds;
			if (synced)
				return false;
		}

		// A page this draw writes as frame that a queued draw uses as depth, or the other way round.
		if (fb_pages && !result)
			result = AnyPage(*fb_pages, [this](uint32_t page) { return fzb_page_uses[page].load() >= 0x10000; });
		if (zb_pages && !result)
		{
			if (AnyPage(*zb_pages, [this](uint32_t page) { return (fzb_page_uses[page].load() & 0xFFFF) != 0; }))
				return true;
		}
		return result;
	}

	bool GSRendererSW::TestSourcePages(const SharedData* data)
	{
		if (rasterizer->IsSynced())
			return false;

		for (const SharedData::TextureEntry& entry : data->textures)
		{
			if (!entry.texture)
				break;
			const GSOffset::PageLooper looper = entry.texture->offset.PageLooperForRect(entry.rect);
			if (AnyPage(looper, [this](uint32_t page) { return fzb_page_uses[page].load() != 0; }))
				return true;
		}
		return false;
	}

	void GSRendererSW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
	{
		const GSOffset off = GSLocalMemory::GetOffset(BITBLTBUF.DBP, BITBLTBUF.DBW, BITBLTBUF.DPSM);
		const GSOffset::PageLooper looper = off.PageLooperForRect(rect);

		// Local memory may not change under any queued draw that uses it.
		if (rasterizer && !rasterizer->IsSynced())
		{
			if (AnyPage(looper, [this](uint32_t page) {
					return fzb_page_uses[page].load() != 0 || tex_page_uses[page].load() != 0;
				}))
			{
				Sync();
			}
		}

		if (texture_cache)
			texture_cache->InvalidatePageSet(looper, BITBLTBUF.DPSM);
	}

	void GSRendererSW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
	{
		// Reads only have to wait for queued draws that write the pages.
		if (!rasterizer || rasterizer->IsSynced())
			return;

		const GSOffset off = GSLocalMemory::GetOffset(BITBLTBUF.SBP, BITBLTBUF.SBW, BITBLTBUF.SPSM);
		const GSOffset::PageLooper looper = off.PageLooperForRect(rect);
		if (AnyPage(looper, [this](uint32_t page) { return fzb_page_uses[page].load() != 0; }))
			Sync();
	}
} // namespace isa_native
