// GSTextureCacheSW: the software renderer's decoded textures. Each entry holds the texels of one
// (TEX0, TEXA) pair in a linear buffer (32-bit colours, or 8-bit indices for palette formats) with
// one validity bit per 256-byte GS block; blocks are decoded lazily for the texel rectangle a draw
// reads, writes to local memory clear the bits of the pages they touch, and entries not looked up
// for more than ten frames are dropped. GS thread only; rasterizer threads only read `buffer` of
// the entries of queued draws.
#pragma once

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/Renderers/Common/GSFastList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class Error;

class GSTextureCacheSW
{
public:
	class Texture
	{
	public:
		// `tw0` is the log2 row length of the buffer in texels; 0 picks TW (at least 5 for palette
		// formats, 3 otherwise). `mem` must outlive the texture.
		Texture(GSLocalMemory& mem, uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
		virtual ~Texture();

		Texture(const Texture&) = delete;
		Texture& operator=(const Texture&) = delete;

		// Starts over for another texture. The buffer is kept only when TW and TH are unchanged and it
		// is large enough for the new format and row length; otherwise it is released and the next
		// Update allocates one of the right size.
		void Reset(uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);

		// Brings the blocks under the texel rectangle `rect` up to date. False only when the buffer
		// cannot be allocated.
		bool Update(const GSRect& rect);

		// Writes the whole texture as PNG (palette formats through the current CLUT); false when the
		// file could not be written or nothing was decoded yet.
		bool SaveImage(const std::string& path, bool save_alpha, int compression, Error* error = nullptr) const;

		// log2 of the width and height the texture covers: TW and TH, where values above 10 (not a
		// valid size) count as 0, as in the rest of the renderer.
		uint32_t Log2Width() const { return TexSizeLog2(static_cast<uint32_t>(tex0.TW)); }
		uint32_t Log2Height() const { return TexSizeLog2(static_cast<uint32_t>(tex0.TH)); }
		// Byte distance between buffer rows.
		size_t Pitch() const { return (size_t{1} << tw) * (palette ? 1 : 4); }

		static constexpr uint32_t TexSizeLog2(uint32_t v) { return v > 10 ? 0 : v; }

		GSOffset offset; // TBP0, TBW, PSM
		GSOffset::PageLooper pages{}; // pages of (0, 0, 1 << TW, 1 << TH)
		GIFRegTEX0 tex0;
		GIFRegTEXA texa;
		void* buffer = nullptr; // decoded texels, 32-byte aligned; allocated by the first Update
		size_t buffer_size = 0; // bytes allocated for `buffer`
		uint32_t tw = 0; // log2 of the buffer's row length in texels
		uint32_t age = 0; // VSyncs since last found
		bool complete = false; // the whole texture is current
		bool repeating = false; // TEX0 addresses the same memory more than once
		bool palette = false; // texels are 8-bit indices
		// When repeating: per page, entries (low 32 bits: validity word, high 32 bits: keep mask).
		const std::vector<uint64_t>* page_to_tiles = nullptr;
		uint32_t valid[512] = {}; // one bit per block (see Update)
		uint16_t list_index[512] = {}; // node of this entry in each of its pages' lists
		const uint32_t* shared_bits = nullptr; // the PSM's row of the shared-bits table

	private:
		// Bytes the buffer needs for the current TEX0 and tw.
		size_t RequiredBufferSize() const;
		void Init(uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
		void FreeBuffer();

		GSLocalMemory* m_mem;
	};

	explicit GSTextureCacheSW(GSLocalMemory& mem);
	virtual ~GSTextureCacheSW();

	GSTextureCacheSW(const GSTextureCacheSW&) = delete;
	GSTextureCacheSW& operator=(const GSTextureCacheSW&) = delete;

	// The entry of (TEX0, TEXA), created when missing. tw0 is the minimum row shift (0 = any). Never
	// null.
	Texture* FindOrCreate(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw0 = 0);

	// Clears what a write in format `psm` to the looper's pages may have changed.
	void InvalidatePageSet(const GSOffset::PageLooper& pages, uint32_t psm);

	// Once per VSync: drops entries not found for more than ten frames.
	void AgeTextures();

	// Drops every entry.
	void DropAll();

	static constexpr uint32_t MAX_AGE = 10;

private:
	void RemoveFromPageLists(Texture* t);

	GSLocalMemory& m_mem;
	std::unordered_set<std::unique_ptr<Texture>> m_entries; // owns the entries
	FastList<Texture*> m_page_lists[512]; // entries by page, not owned
};
