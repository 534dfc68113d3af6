// GSTextureCache: the hardware renderer's render targets, depth buffers and sources, kept in step
// with GS local memory.
//
// This is the cache's interface with what it keeps so far: it holds no surfaces yet, so every
// lookup finds nothing, every invalidation has nothing to drop and Move answers false (the GS
// state then moves local memory itself). The hash-cache memory counter is real.
#pragma once

#include "core/GS/GSDirtyRect.h"
#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>
#include <memory>

class GSTextureCache
{
public:
	// Bytes of hash-cache textures above which the renderer stops using the hash cache.
	static constexpr uint64_t HASH_CACHE_LIMIT_BYTES = 0x40000000; // 1 GiB

	// A sub-rectangle of a texture that the clamp mode limits sampling to: bits 0-15 minimum U,
	// 16-31 maximum U, 32-47 minimum V, 48-63 maximum V (signed 16-bit each). All zero: the whole
	// texture.
	struct SourceRegion
	{
		uint64_t bits = 0;

		bool HasX() const { return static_cast<uint32_t>(bits) != 0; }
		bool HasY() const { return static_cast<uint32_t>(bits >> 32) != 0; }
		int32_t GetMinX() const { return static_cast<int16_t>(bits); }
		int32_t GetMaxX() const { return static_cast<int16_t>(bits >> 16); }
		int32_t GetMinY() const { return static_cast<int16_t>(bits >> 32); }
		int32_t GetMaxY() const { return static_cast<int16_t>(bits >> 48); }

		void SetX(int32_t min_x, int32_t max_x);
		void SetY(int32_t min_y, int32_t max_y);

		// (minU, minV, maxU, maxV), with 0 and the texture size for a range that is not set.
		GSRect GetRect(int32_t tw, int32_t th) const;
		// The region's size, the texture size for a range that is not set.
		GSSize GetSize(int32_t tw, int32_t th) const;

		// The region that CLAMP's region modes limit sampling of TEX0 to.
		static SourceRegion Create(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP);
	};

	// The part shared by sources and targets.
	class Surface
	{
	public:
		Surface() = default;
		Surface(const Surface&) = delete;
		Surface& operator=(const Surface&) = delete;

		// Whether the surface's block range overlaps the blocks of `rect` of the buffer (bp, bw, psm).
		bool Overlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const;

		GSTexture* m_texture = nullptr;
		GIFRegTEX0 m_TEX0{};
		GIFRegTEXA m_TEXA{};
		GSSize m_unscaled_size;
		float m_scale = 1.0f;
		int32_t m_age = 0;
		uint32_t m_end_block = 0x3FFF;
		bool m_32_bits_fmt = false; // the PSM's bits per pixel are not 16
		bool m_was_dst_matched = false;
		bool m_shared_texture = false; // the texture belongs to someone else
	};

	class Target;

	class Source : public Surface
	{
	public:
		Source() = default;
		virtual ~Source();

		// Uploads mipmap level `layer` (1 to 6) when its TEX0 changed since the last upload; nothing
		// for a source made from a target.
		void UpdateLayer(const GIFRegTEX0& TEX0, const GSRect& rect, int layer);

		GSTexture* m_palette = nullptr; // not owned; null when the palette is applied on upload
		GSRect m_valid_rect;
		std::array<int32_t, 2> m_lod = {};
		SourceRegion m_region;
		bool m_target = false; // the texture comes from a target
		bool m_target_direct = false; // the source samples the target's own texture
		bool m_repeating = false;
		bool m_valid_alpha_minmax = false;
		std::array<uint8_t, 2> m_alpha_minmax = {0, 255};
		Target* m_from_target = nullptr;
		GIFRegTEX0 m_from_target_TEX0{};
		// The source samples the current texture of the target it was made from, which may change.
		bool m_follow_target_texture = false;
		bool m_from_32_bit_target = false; // the target it was made from held 32-bit data
	};

	class Target : public Surface
	{
	public:
		Target() = default;
		~Target();

		// Records an area of local memory that is to be loaded into the target.
		void AddDirtyRect(const GSRect& rect, uint32_t psm, uint32_t bw, uint32_t rgba, bool req_linear);
		// Grows the valid rectangle by `rect`.
		void UpdateValidity(const GSRect& rect, bool can_resize);
		// Grows the area drawn since the last read-back by `rect`.
		void UpdateDrawn(const GSRect& rect, bool can_grow);
		// Marks RGB, low alpha and high alpha valid after a write of `psm` through `fbmsk`.
		void UpdateValidChannels(uint32_t psm, uint32_t fbmsk);
		// Gives the target a texture of the new unscaled size, copying the old contents.
		bool ResizeTexture(int32_t new_unscaled_width, int32_t new_unscaled_height, bool recycle_old,
			bool require_new_rect, const GSRect& new_rect, bool keep_old);
		// Uploads the dirty rectangles from local memory.
		void Update(bool keep_alpha_unscaled);
		// Uploads the dirty rectangles that touch `rect`.
		void UpdateIfDirtyIn(const GSRect& rect);
		// Clamps the valid and drawn rectangles to `rect` and derives the end block again.
		void LimitToRect(const GSRect& rect);
		// Clamps the drawn rectangle to `rect` and returns it.
		GSRect LimitDrawnToRect(const GSRect& rect);
		// Whether the target's valid block range overlaps the blocks of `rect`.
		bool ValidOverlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const;
		// Whether the first and last blocks of `rect` lie in the target's block range.
		bool Inside(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const;
		bool HasValidBitsForFormat(uint32_t psm, bool req_color, bool req_alpha);
		// Stores alpha doubled (0x80 as 1.0) in a new texture, and back.
		void ScaleRTAlpha();
		void UnscaleRTAlpha();

		int32_t m_type = 0; // 0 render target, 1 depth target
		int32_t m_alpha_max = 0;
		int32_t m_alpha_min = 0;
		bool m_alpha_range = false;
		bool m_estimated_alpha_range = false;
		bool m_valid_alpha_low = false;
		bool m_valid_alpha_high = false;
		bool m_valid_rgb = false;
		bool m_rt_alpha_scale = false;
		bool m_downscaled = false;
		bool m_upscaled = false;
		uint64_t m_last_draw = 0;
		bool m_is_frame = false;
		bool m_used = false;
		float m_mod_xy = 0.0f;
		uint32_t m_pending_updates = 0;
		GSDirtyRectList m_dirty;
		GSRect m_valid;
		GSRect m_drawn_since_read;
		uint32_t m_readbacks_since_draw = 0;
	};

	// A shared copy of a CLUT, optionally as a one-row texture.
	class Palette
	{
	public:
		Palette(const uint32_t* colours, uint16_t pal, bool need_gs_texture);
		~Palette();
		Palette(const Palette&) = delete;
		Palette& operator=(const Palette&) = delete;

		GSTexture* GetPaletteGSTexture() const { return m_tex_palette; }

	private:
		GSTexture* m_tex_palette = nullptr;
	};

	struct HashCacheEntry
	{
		GSTexture* texture = nullptr;
		uint32_t refcount = 0;
		uint16_t age = 0;
		std::array<uint8_t, 2> alpha_minmax = {0, 255};
		bool valid_alpha_minmax = false;
		bool is_replacement = false;
	};

	struct HashCacheKey
	{
		uint64_t TEX0Hash = 0;
		uint64_t CLUTHash = 0;
		GIFRegTEX0 TEX0{};
		GIFRegTEXA TEXA{};
		uint32_t region_width = 0;
		uint32_t region_height = 0;

		bool operator==(const HashCacheKey& other) const;
	};

	// What a temporary depth texture of the hardware draw stands for.
	struct TempZInfo
	{
		uint32_t ZBP = 0; // depth target base block
		uint32_t offset = 0; // vertical offset in pixels applied when the target is copied in
		uint32_t rt_offset = 0; // interpreted by the hardware draw
		GSRect rect; // pending area
	};

	GSTextureCache();
	~GSTextureCache();
	GSTextureCache(const GSTextureCache&) = delete;
	GSTextureCache& operator=(const GSTextureCache&) = delete;

	// --- Ageing and emptying ---------------------------------------------------------------------

	// Per-frame ageing of sources, hash-cache entries, targets and target heights.
	void IncAge();
	// Drops the named kinds of cached surfaces and clears the palette map; removing targets also
	// removes every source.
	void RemoveAll(bool sources, bool targets, bool hash_cache);

	// --- Sources ---------------------------------------------------------------------------------

	// The source for a draw's texture, or null.
	Source* LookupSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSRect& r, const std::array<int32_t, 2>* lod, bool possible_shuffle, bool linear,
		const GIFRegFRAME* FRAME, bool req_color, bool req_alpha);
	// The same for a depth-format TEX0.
	Source* LookupDepthSource(bool allow_fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		const GIFRegCLAMP& CLAMP, const GSRect& r, bool possible_shuffle, bool linear, const GIFRegFRAME* FRAME,
		bool req_color, bool req_alpha, bool attach_palette);
	// Gives `source` a new texture, returning the old one to the pool unless it was shared.
	void ReplaceSourceTexture(Source* source, GSTexture* texture, float scale, const GSSize& unscaled_size,
		HashCacheEntry* hc_entry, bool shared);
	// With "UserHacks_TextureInsideRt" on, brings the sources that lie inside `target` up to date
	// with it; otherwise nothing.
	void RefreshSourcesInTarget(Target* target);
	// Deletes the temporary source of the current draw, if any.
	void InvalidateTemporarySource();

	// --- Targets ---------------------------------------------------------------------------------

	// The target for the key, possibly one that contains it, or null.
	Target* LookupTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale, int type, bool used,
		uint32_t fbmask, bool preload, bool preserve_rgb, bool preserve_alpha, const GSRect& draw_rect,
		bool is_shuffle, bool maybe_shuffle, bool keep_target_scale, Source* src, Target* ds, int ds_offset);
	// A new colour or depth target, or null when no texture could be made.
	Target* CreateTarget(const GIFRegTEX0& TEX0, const GSSize& size, const GSSize& valid_size, float scale, int type,
		bool used, uint32_t fbmask, bool is_frame, bool preload, bool preserve_target, const GSRect& draw_rect,
		Source* src);
	// The target a display circuit (or the feedback write) reads, or null.
	Target* LookupDisplayTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale, bool is_feedback);
	// The texture of a used colour target holding `rect` of the buffer (bp, psm, bw; bw 0 matches any
	// width), with the rectangle's offset in it and its scale; or null.
	GSTexture* LookupTargetTexture(uint32_t bp, uint32_t psm, uint32_t bw, const GSRect& rect, int32_t* offset_x,
		int32_t* offset_y, float* scale);

	Target* GetExactTarget(uint32_t bp, uint32_t bw, int type, uint32_t end_min);
	Target* GetTargetWithSharedBits(uint32_t bp, uint32_t psm);
	// Another target of `type` inside `outer`'s block range with compatible bits, or null.
	Target* FindTargetInside(Target* outer, int type, uint32_t psm);
	Target* FindOverlappingTarget(uint32_t start_block, uint32_t end_block);
	Target* FindOverlappingTargetForRect(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	// True when a target at exactly bp holds 32-bit data; it moves to the front of its list.
	bool Has32BitTarget(uint32_t bp);
	// The remembered size of a frame buffer, created with the given size when missing.
	GSSize GetTargetHeight(uint32_t fbp, uint32_t fbw, uint32_t psm, int32_t min_width, int32_t min_height,
		bool can_grow);
	// Deletes the render targets that lie strictly inside `target`.
	void DeleteTargetsInside(Target* target);

	// --- Palettes --------------------------------------------------------------------------------

	std::shared_ptr<Palette> LookupPaletteObject(const uint32_t* colours, uint16_t pal, bool need_gs_texture);

	// --- Keeping step with local memory ----------------------------------------------------------

	// Before local memory is written: drops overlapping sources and, with `target`, marks the
	// overlapping targets dirty.
	void InvalidateVideoMem(const GSOffset& off, const GSRect& rect, bool target);
	// Removes the target of `type` based at bp unless `write_mask` leaves some of its channels valid.
	void InvalidateVideoMemType(int type, uint32_t bp, uint32_t write_psm, uint32_t write_mask,
		bool only_dirty);
	// Targets over a block range the renderer itself wrote into local memory.
	void InvalidateBlockRange(uint32_t start, uint32_t end, uint32_t write_psm, uint32_t write_bw,
		uint32_t write_mask, bool mark_dirty);
	// Before local memory is read: reads the overlapping targets back.
	void InvalidateLocalMem(const GSOffset& off, const GSRect& rect, bool is_clut);
	// A local-to-local move on targets; false when it cannot be done here.
	bool Move(uint32_t sbp, uint32_t sbw, uint32_t spsm, int sx, int sy, uint32_t dbp, uint32_t dbw, uint32_t dpsm,
		int dx, int dy, int w, int h);
	// Reads `r` of the target (unscaled GS pixels) back into local memory.
	void Read(Target* target, const GSRect& r);
	// The same for a rectangle of a source's texture.
	void ReadSource(Source* source, const GSRect& r);
	// Reads the drawn area of every colour and depth target back to local memory.
	void ReadbackAll();

	// --- Rectangle translation -------------------------------------------------------------------

	// `rect` of the source buffer in the pixels of the target at (tbp, tbw, tpsm); empty on failure.
	GSRect TranslateRectByPage(uint32_t tbp, uint32_t tebp, uint32_t tbw, uint32_t tpsm, const GSRect& t_valid,
		uint32_t sbp, uint32_t spsm, uint32_t sbw, const GSRect& rect, bool allow_uneven);
	GSRect TranslateRectByPageForTarget(Target* target, uint32_t sbp, uint32_t spsm, uint32_t sbw, const GSRect& rect,
		bool allow_uneven);

	// --- Temporary depth texture of the hardware draw --------------------------------------------

	GSTexture* GetTemporaryZ() const { return m_temporary_z; }
	// Stores the pointer; what was stored before is not recycled.
	void SetTemporaryZ(GSTexture* texture) { m_temporary_z = texture; }
	// Returns the texture to the device's pool.
	void InvalidateTemporaryZ();
	TempZInfo GetTemporaryZInfo() const { return m_temporary_z_info; }
	void SetTemporaryZInfo(uint32_t ZBP, uint32_t offset, uint32_t rt_offset);
	void SetTemporaryZInfo(const TempZInfo& info) { m_temporary_z_info = info; }

	// --- Memory use ------------------------------------------------------------------------------

	uint64_t GetSourceMemoryUsage() const { return m_source_memory_usage; }
	uint64_t GetHashCacheMemoryUsage() const { return m_hash_cache_memory_usage; }
	uint64_t GetHashCacheReplacementMemoryUsage() const { return m_hash_cache_replacement_memory_usage; }
	uint64_t GetTargetMemoryUsage() const { return m_target_memory_usage; }

private:
	friend class GSTextureCacheTestAccess;

	uint64_t m_source_memory_usage = 0;
	uint64_t m_hash_cache_memory_usage = 0;
	uint64_t m_hash_cache_replacement_memory_usage = 0;
	uint64_t m_target_memory_usage = 0;
	std::array<int32_t, 4> m_last_move = {-1, -1, -1, -1};
	Source* m_temporary_source = nullptr; // owned
	GSTexture* m_temporary_z = nullptr; // owned
	TempZInfo m_temporary_z_info;
};

// The cache of the running hardware renderer, or null.
extern GSTextureCache* g_hw_texture_cache;
