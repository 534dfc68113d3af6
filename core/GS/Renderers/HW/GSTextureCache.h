// GSTextureCache: the hardware renderer's render targets, depth buffers and sources, kept in step
// with GS local memory.
//
// The cache keeps its sources (indexed by the local-memory pages they cover), its colour and depth
// targets, the remembered frame-buffer sizes and the hash cache, with four running counters of the
// GPU memory they use. Targets are kept in step with local memory through dirty rectangles, are
// written back to local memory on demand, and rectangles are translated between buffer formats.
// Targets are found by address (also inside larger ones), adapted to a draw's size, scale and format,
// converted between colour and depth, made and filled from recent transfers and older targets, grown
// to the display and merged with the targets they cover.
// Sources come from live sources, from targets that hold their texels or from local memory, which
// they upload block by block; writes to local memory drop or partly invalidate them.
#pragma once

#include "core/GS/GSDirtyRect.h"
#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/Renderers/Common/GSFastList.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class GSDownloadTexture;
class GSLocalMemory;
class GSRendererHW;
struct GSTransferRecord;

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

		// The mask a region repeat (mask `mask`, fixed bits `fix`) applies to the coordinates of a
		// texture `size` texels wide or tall read from GS memory: its bits inside the texture, or,
		// when the fixed bits lie past the texture's end, inside the power of two that holds them.
		static uint32_t RepeatMask(uint32_t mask, uint32_t fix, int32_t size);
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

		// The cache that holds the surface; set when the cache makes or takes it.
		GSTextureCache* m_cache = nullptr;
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

	class Palette;
	struct HashCacheEntry;

	class Source : public Surface
	{
	public:
		Source() = default;
		// Gives back the texture (unless shared or from the hash cache). The cache that owns the source
		// uncounts it first (ReleaseSource).
		virtual ~Source();

		// Uploads mipmap level `layer` (1 to 6) when its TEX0 changed since the last upload; nothing
		// for a source made from a target.
		void UpdateLayer(const GIFRegTEX0& TEX0, const GSRect& rect, int layer);
		// Makes `rect` of mip level `layer` valid: uploads the blocks not uploaded yet (or, for a small
		// texture with preloading, the whole level when its content changed).
		void Update(const GSRect& rect, int layer = 0);
		// Uploads the first `count` pending block rectangles of `layer`.
		void Flush(uint32_t count, int layer);
		// Hashes the whole level and uploads it again when the hash changed.
		void PreloadLevel(int layer);
		// Fills m_repeating, m_p2t and m_pages.
		void SetPages();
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

		GSRect* m_write_rects = nullptr; // block rectangles waiting to be uploaded (room for 3)
		uint32_t m_write_count = 0;
		HashCacheEntry* m_from_hash_cache = nullptr;
		std::shared_ptr<Palette> m_palette_obj;
		uint32_t* m_valid_blocks = nullptr; // one bit per uploaded block, 512 words; on first upload
		uint8_t m_layer_hashed = 0;
		uint8_t m_complete_layers = 0;
		const std::vector<uint64_t>* m_p2t = nullptr;
		std::array<uint64_t, 7> m_layer_TEX0 = {};
		std::array<uint64_t, 7> m_layer_hash = {};
		std::array<uint16_t, 512> m_erase_it = {}; // node of this source in each page's list
		GSOffset::PageLooper m_pages{};
	};

	class Target : public Surface
	{
	public:
		Target() = default;
		// Gives back the texture. The cache that owns the target uncounts it first (ReleaseTarget).
		~Target();

		// A new target with a pool texture of width x height at `scale`, counted in and entered at the
		// front of `cache`'s list of its type, which owns it; null when no texture could be made.
		static Target* Create(GSTextureCache& cache, const GIFRegTEX0& TEX0, int32_t width, int32_t height,
			float scale, int type, bool clear);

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
		// Uploads the dirty rectangles from local memory, all in one draw, and empties the list (it
		// stays when the upload texture cannot be made).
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
		// The draw stamp of a new target: drawn by the next draw when it waits for an upload (or holds
		// depth); otherwise, with alpha, its alpha counts as scaled and it as drawn by this draw.
		void StampAsNew();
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

	// A remembered frame-buffer size: bits 0-13 base block, 14-19 width in pages, 20-25 PSM.
	struct TargetHeightElem
	{
		uint32_t bits = 0;
		int32_t width = 0;
		int32_t height = 0;
		uint32_t age = 0;
	};

	// The surfaces of one kind that a cache owns, found by address. Iterating gives plain pointers,
	// in the order of a set of those pointers; a surface leaves only through Take, which hands its
	// ownership to the caller. Taking one while iterating leaves the iterators of the others valid.
	template <typename T>
	class OwnedSurfaces
	{
		using Map = std::unordered_map<T*, std::unique_ptr<T>>;

	public:
		class Iterator
		{
		public:
			explicit Iterator(typename Map::const_iterator it) : m_it(it) {}
			T* operator*() const { return m_it->first; }
			Iterator& operator++()
			{
				++m_it;
				return *this;
			}
			Iterator operator++(int)
			{
				Iterator old = *this;
				++m_it;
				return old;
			}
			bool operator==(const Iterator& other) const { return m_it == other.m_it; }

		private:
			typename Map::const_iterator m_it;
		};

		// Takes ownership of `surface` and returns it.
		T* Insert(std::unique_ptr<T> surface)
		{
			T* const raw = surface.get();
			if (raw)
				m_map.emplace(raw, std::move(surface));
			return raw;
		}
		// Hands back the ownership of `surface`; null when it is not owned here.
		std::unique_ptr<T> Take(const T* surface)
		{
			const auto it = m_map.find(const_cast<T*>(surface));
			if (it == m_map.end())
				return nullptr;
			std::unique_ptr<T> owned = std::move(it->second);
			m_map.erase(it);
			return owned;
		}

		size_t count(const T* surface) const { return m_map.count(const_cast<T*>(surface)); }
		size_t size() const { return m_map.size(); }
		bool empty() const { return m_map.empty(); }
		Iterator begin() const { return Iterator(m_map.begin()); }
		Iterator end() const { return Iterator(m_map.end()); }

	private:
		Map m_map;
	};

	// Every live source, and one list per page of local memory of the sources covering it.
	class SourceMap
	{
	public:
		static constexpr uint32_t PAGES = 512;

		// Takes ownership of the source and enters it in the set and in the list of each page of its
		// m_pages. When a page list cannot take another entry it is entered nowhere and ends through
		// the owning cache (its texture uncounted); null then.
		Source* Add(std::unique_ptr<Source> s);
		// Unlinks the source from the set and from its pages, releases its hash-cache entry and
		// ends it through the owning cache.
		void RemoveAt(Source* s);
		// Ends every source and starts all lists afresh.
		void RemoveAll();

		OwnedSurfaces<Source> m_surfaces;
		std::array<FastList<Source*>, PAGES> m_map;
		// The cache that owns the sources and counts their textures; set by its constructor.
		GSTextureCache* m_cache = nullptr;
	};

	// A shared copy of a CLUT, optionally as a one-row texture.
	class Palette
	{
	public:
		// `cache` counts the palette's texture; it outlives the palette.
		Palette(GSTextureCache* cache, const uint32_t* colours, uint16_t pal, bool need_gs_texture);
		~Palette();
		Palette(const Palette&) = delete;
		Palette& operator=(const Palette&) = delete;

		GSTexture* GetPaletteGSTexture() const { return m_tex_palette; }
		const uint32_t* GetClut() const { return m_clut; }
		uint16_t GetNumColors() const { return m_pal; }
		std::array<uint8_t, 2> GetAlphaMinMax() const { return m_alpha_minmax; }
		// Creates and fills the GPU texture when there is none yet.
		void CreateGSTexture();

	private:
		GSTextureCache* m_cache = nullptr;
		GSTexture* m_tex_palette = nullptr;
		uint32_t* m_clut = nullptr;
		uint16_t m_pal = 0;
		std::array<uint8_t, 2> m_alpha_minmax = {0, 255};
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

		// The key of the texture in `cache`'s local memory; with no cache only the CLUT counts.
		static HashCacheKey Create(GSTextureCache* cache, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
			const uint32_t* clut, const std::array<int32_t, 2>* lod, const SourceRegion& region);
		HashCacheKey WithRemovedCLUTHash() const;
	};

	struct HashCacheKeyHash
	{
		size_t operator()(const HashCacheKey& key) const;
	};

	// The palettes shared by sources: index 0 those of 16 entries, index 1 the others.
	struct PaletteMap
	{
		static constexpr size_t RESERVED = 4096;

		PaletteMap();
		void Clear();
		// The shared palette holding these `pal` colours, made when missing.
		std::shared_ptr<Palette> LookupPalette(const uint32_t* colours, uint16_t pal, bool need_gs_texture);

		std::array<std::unordered_map<uint64_t, std::shared_ptr<Palette>>, 2> m_maps;
		// The cache that holds the map and counts the palettes' textures.
		GSTextureCache* m_cache = nullptr;
	};

	// Key and value of the memos of rectangle translations between formats.
	struct TranslationKey
	{
		uint32_t psm = 0;
		uint32_t bp = 0; // unwrapped
		uint32_t bw = 0;
		GSRect rect;
		uint32_t t_psm = 0;
		uint32_t t_bp = 0;
		uint32_t t_bw = 0;
		GSRect t_valid;

		bool operator==(const TranslationKey& other) const = default;
	};

	struct TranslationKeyHash
	{
		size_t operator()(const TranslationKey& key) const;
	};

	struct TranslationResult
	{
		bool valid = false;
		GSRect rect;
	};

	using TranslationMap = std::unordered_map<TranslationKey, TranslationResult, TranslationKeyHash>;

	// Entries at which a translation memo is emptied before the next insertion.
	static constexpr size_t TRANSLATION_MEMO_LIMIT = 65535;
	// Size of the scratch buffer that uploads and hashing decode local memory into.
	static constexpr size_t UNSWIZZLE_BUFFER_SIZE = 0x900000;

	// What a temporary depth texture of the hardware draw stands for.
	struct TempZInfo
	{
		uint32_t ZBP = 0; // depth target base block
		uint32_t offset = 0; // vertical offset in pixels applied when the target is copied in
		uint32_t rt_offset = 0; // interpreted by the hardware draw
		GSRect rect; // pending area
	};

	// The scratch buffer is allocated with the first cache and kept while a cache exists; null
	// when that failed (the renderer then refuses to start).
	static uint8_t* s_unswizzle_buffer;
	static bool HasUnswizzleBuffer() { return s_unswizzle_buffer != nullptr; }

	// Bytes of a texture's base level as the counters count them.
	static uint64_t TextureBytes(const GSTexture* texture);

	// `mem` is the local memory that targets are loaded from and written back to.
	explicit GSTextureCache(GSLocalMemory* mem = nullptr);
	~GSTextureCache();

	GSLocalMemory* GetLocalMemory() const { return m_mem; }
	// The GS state's list of recent local-memory writes, newest last, that new targets are filled
	// from (and that consumes its records); null: no records.
	void SetTransferList(std::vector<GSTransferRecord>* transfers) { m_transfers = transfers; }
	// The renderer whose current draw the cache asks about (frame and depth buffers, channel
	// shuffles, draw offsets); null: no draw is in progress and none of those apply.
	void SetRenderer(GSRendererHW* renderer) { m_renderer = renderer; }
	GSRendererHW* GetRenderer() const { return m_renderer; }
	// The TEX0 (TBP0, TBW and size) of mip level `level` of the texture the current draw samples, as
	// the GS state's MIPTBP registers give it. Hash-cache textures with mip levels hash, upload and
	// dump their further levels through it; without it they have level 0 only.
	using LevelTEX0Source = std::function<GIFRegTEX0(uint32_t level)>;
	void SetLevelTEX0Source(LevelTEX0Source source) { m_level_tex0 = std::move(source); }
	GSTextureCache(const GSTextureCache&) = delete;
	GSTextureCache& operator=(const GSTextureCache&) = delete;

	// --- Ageing and emptying ---------------------------------------------------------------------

	// Per-frame ageing of sources, hash-cache entries, targets and target heights.
	void IncAge();
	// Drops the named kinds of cached surfaces and clears the palette map; removing targets also
	// removes every source.
	void RemoveAll(bool sources, bool targets, bool hash_cache);

	// The hash cache's map type.
	using HashCacheMap = std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash>;
	// Ages the unused hash-cache entries, dropping those unused for more than 30 frames and, while
	// more than 800 entries remain, the oldest unused ones.
	void AgeHashCache();
	// Uncounts and recycles the entry's texture and erases it; the position of the next entry.
	HashCacheMap::iterator RemoveFromHashCache(HashCacheMap::iterator it);

	// --- Sources ---------------------------------------------------------------------------------

	// The source for a draw's texture, or null.
	Source* LookupSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSRect& r, const std::array<int32_t, 2>* lod, bool possible_shuffle, bool linear,
		const GIFRegFRAME* FRAME, bool req_color, bool req_alpha);
	// The same for a depth-format TEX0.
	Source* LookupDepthSource(bool allow_fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		const GIFRegCLAMP& CLAMP, const GSRect& r, bool possible_shuffle, bool linear, const GIFRegFRAME* FRAME,
		bool req_color, bool req_alpha, bool attach_palette);
	// Gives `s` the shared palette of the current CLUT (with its texture when `need_gs_texture`).
	void AttachPaletteToSource(Source* s, uint16_t pal, bool need_gs_texture, bool update_alpha_minmax);
	// Decodes a whole level of TEX0 limited to `region` into `texture`; with `alpha_minmax` its alpha
	// range is measured (minimum, maximum).
	void UploadLevel(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region, int layer,
		GSTexture* texture, bool paltex, std::array<uint8_t, 2>* alpha_minmax);
	// Adds the texels of TEX0 limited to `region` to an XXH3-64 streaming state.
	void HashTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region, void* state);
	// The 64-bit content hash of a texture as HashTexture computes it.
	uint64_t HashTextureContent(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region);
	// The per-page step of InvalidateVideoMem: drops or partly invalidates the sources on `page`.
	void InvalidatePageSources(uint32_t page, uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect,
		bool* found);
	// A shared hash-cache entry holding the texels of TEX0 (with the colours when indexed), made when
	// missing; null when the hash cache is not used for it. May clear `paltex`.
	HashCacheEntry* LookupHashCache(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool& paltex,
		const uint32_t* clut, const std::array<int32_t, 2>* lod, const SourceRegion& region);
	// Installs a replacement texture loaded in the background under `key` (taking ownership of
	// `texture`): an existing entry's texture is swapped for it in every source that shares it.
	void InjectHashCacheTexture(const HashCacheKey& key, GSTexture* texture, const std::array<uint8_t, 2>& alpha_minmax);
	// The source made from `dst` (at the offsets) or, without one, from local memory; null on failure.
	Source* CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, Target* dst,
		int x_offset, int y_offset, const std::array<int32_t, 2>* lod, const GSRect* rect, GSTexture* gpu_clut,
		SourceRegion region, bool temporary);
	// Where a target search for a source ended.
	struct SourceSearch
	{
		Target* dst = nullptr;
		int x_offset = 0;
		int y_offset = 0;
		bool found = false;
		bool merge = false;
		bool partial = false;
		Source* result = nullptr; // a finished source (from a depth target)
	};
	// Searches the render targets (then the depth targets) for one holding the texture's texels.
	SourceSearch SearchTargetsForSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		const GIFRegCLAMP& CLAMP, SourceRegion& region, const GSRect& r, bool possible_shuffle, bool linear,
		const GIFRegFRAME* FRAME, bool req_color, bool req_alpha);
	// Gives `source` a new texture, returning the old one to the pool unless it was shared.
	void ReplaceSourceTexture(Source* source, GSTexture* texture, float scale, const GSSize& unscaled_size,
		HashCacheEntry* hc_entry, bool shared);
	// Brings the sources made from `target` up to date with it after it changed (grown, rescaled,
	// another width or format): those sampling its texture take its current texture, scale and size,
	// and with "UserHacks_TextureInsideRt" on also its valid rectangle and end block, so that what
	// falls into its grown part counts as inside them.
	void RefreshSourcesInTarget(Target* target);
	// After `target` grew upward by `rows` rows into a new texture (its base moved to an earlier
	// block, its contents moved down): the sources that sampled `old_texture` sample the new one,
	// their region moved down with the contents.
	void RelinkSourcesToTarget(Target* target, const GSTexture* old_texture, int32_t rows);
	// Deletes the temporary source of the current draw, if any.
	void InvalidateTemporarySource();

	// --- Targets ---------------------------------------------------------------------------------

	// The target for the key, possibly one that contains it, or null. `ds` is the draw's depth target
	// when its colour target is looked up, `rt` the draw's colour target when its depth target is
	// looked up after it: the draw holds that target, and the lookup (with the creation and preload
	// it leads to) never deletes it or moves it to another address, whatever its format.
	Target* LookupTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale, int type, bool used,
		uint32_t fbmask, bool preload, bool preserve_rgb, bool preserve_alpha, const GSRect& draw_rect,
		bool is_shuffle, bool maybe_shuffle, bool keep_target_scale, Source* src, Target* ds, int ds_offset,
		const Target* rt = nullptr);
	// A new colour or depth target, or null when no texture could be made. `held`, a target the draw
	// holds, is left where it is by the preload.
	Target* CreateTarget(const GIFRegTEX0& TEX0, const GSSize& size, const GSSize& valid_size, float scale, int type,
		bool used, uint32_t fbmask, bool is_frame, bool preload, bool preserve_target, const GSRect& draw_rect,
		Source* src, const Target* held = nullptr);
	// Adapts a found target to a draw: its scale, its 16/32-bit reading, colour taken over from the
	// other type, and contents the draw overwrites discarded; null when a texture could not be made.
	Target* ProcessFoundTarget(Target* dst, const GIFRegTEX0& TEX0, const GSSize& size, float scale, int type,
		bool used, uint32_t fbmask, bool is_frame, bool preload, bool preserve_rgb, bool preserve_alpha,
		const GSRect& draw_rect, bool is_shuffle, bool keep_target_scale, Source* src, const Target* held = nullptr);
	// Marks in `dst` what recorded transfers changed and settles the older targets under it; true
	// when only renderer clears touched it (or, for a frame or preload, one at its own address was
	// consumed). `held`, a target the draw holds, is neither deleted nor moved to another address.
	bool PreloadTarget(const GIFRegTEX0& TEX0, const GSSize& size, const GSSize& valid_size, bool is_frame,
		bool preload, bool preserve_target, const GSRect& draw_rect, Target* dst, Source* src,
		const Target* held = nullptr);
	// With "UserHacks_TextureInsideRt" on, copies the drawn areas of the other targets of t's type
	// that t covers into t and deletes them; `src` keeps the texture of one it was made from.
	void CopyCoveredTargets(Target* t, Source* src);
	// A pending clear value of a `src_bpp`-bit buffer as the depth of a `dst_bpp`-bit depth buffer.
	static float ConvertDepthClearValue(uint32_t value, uint32_t src_bpp, uint32_t dst_bpp);
	// The target a display circuit (or the feedback write) reads, or null.
	Target* LookupDisplayTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale, bool is_feedback);
	// The texture of a used colour target holding `rect` of the buffer (bp, psm, bw; bw 0 matches any
	// width), with the rectangle's offset in it and its scale; or null. A target at bp must have the
	// PSM; with "UserHacks_GPUTargetCLUTMode" 2 the buffer may also lie inside a target. A target
	// with dirty texels there is passed over. The target found is brought down to scale 1 under
	// native scaling and its alpha unscaled, and a GPU palette converted from it earlier is marked
	// stale when it was drawn since.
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
	// Grows the target to the display area that starts at bp (w x h, at most 1280 rows in all),
	// marking the new area dirty; without effect when no larger texture can be made.
	void ExtendTargetToDisplay(Target* t, const GIFRegTEX0& TEX0, int32_t w, int32_t h);
	// Grows a fully valid target so that it covers `rect`, marking the new area dirty.
	void ExpandTargetToRect(Target* t, const GSRect& rect, uint32_t bp, uint32_t psm, uint32_t bw);
	// Fills the colour channels of colour target `c` from the depth target `d` at its address; false
	// when the larger texture could not be made (c unchanged).
	bool CopyRGBFromDepth(Target* c, Target* d);
	// Removes every source made from `t`.
	void InvalidateSourcesFromTarget(Target* t);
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

	// Block number (14 bits) of pixel (x, y) of the buffer (bp, bw) laid out as `layout`.
	static uint32_t BlockNumberAt(const GSSwizzleLayout& layout, int x, int y, uint32_t bp, uint32_t bw);
	// Whether the block range start..end (end unwrapped) overlaps the blocks of `rect` of (bp, bw, psm).
	static bool BlockRangeOverlapsRect(uint32_t start, uint32_t end, uint32_t bp, uint32_t bw, uint32_t psm,
		const GSRect& rect);
	// Whether `rect` of (bp, bw, psm) inside the target at (t_bp, t_psm, t_bw) translates page-wise.
	static bool CanTranslateByPage(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect, uint32_t t_bp,
		uint32_t t_psm, uint32_t t_bw);
	// Adds to `t` the dirty rectangles that a write of `rect` of (bp, bw, psm) causes.
	void MarkTargetDirtyFromWrite(uint32_t bp, uint32_t bw, uint32_t psm, Target* t, const GSRect& rect);
	// The key's rectangle in the target's pixels by walking blocks (memoised).
	TranslationResult TranslateRectToTarget(const TranslationKey& key);
	// The same for `t` (may be null: invalid), invalid too where a dirty rectangle of t touches it.
	TranslationResult TranslateRectToTargetIfClean(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect,
		Target* t);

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
	uint64_t GetTargetMemoryUsage() const { return m_target_memory_usage; }

	// The colour (0) and depth (1) targets, most recently used first.
	const FastList<Target*>& GetTargets(int type) const { return m_dst[type]; }
	// Takes ownership of a target made outside the cache and enters it at the front of the list of
	// its type; its texture is not counted here. When the list cannot take another target it ends
	// through the cache (its texture uncounted); null then.
	Target* AddTarget(std::unique_ptr<Target> t);

	// Texture accounting, for surfaces that give back or take a texture.
	void AddTargetMemory(int64_t bytes) { m_target_memory_usage += static_cast<uint64_t>(bytes); }
	void AddSourceMemory(int64_t bytes) { m_source_memory_usage += static_cast<uint64_t>(bytes); }

	// --- Moves on the GPU and merged sources -------------------------------------------------------

	// A PSMCT16 move of 8 pixels sideways inside a PSMCT32 render target, drawn as a channel shuffle;
	// false when the move is not of that form.
	bool ShuffleMove(uint32_t bp, uint32_t bw, uint32_t psm, int sx, int sy, int dx, int dy, int w, int h);
	// A page-aligned move between targets of width 1, copied page by page; false when it cannot be.
	bool PageMoveTargets(uint32_t sbp, uint32_t dbp, uint32_t bw, uint32_t psm, int sx, int sy, int dx, int dy, int w,
		int h);
	// Copies `count` pages of `src` (from page `src_page`, `src_width` pages a row) into `dst` in one
	// draw with the conversion shader `shader`.
	void CopyPages(Target* src, uint32_t src_width, uint32_t src_page, Target* dst, uint32_t dst_width,
		uint32_t dst_page, uint32_t count, uint32_t shader);
	// One texture assembled page by page from the render targets holding TEX0's pages (and, with
	// "preload_frame_with_gs_data", from local memory for the rest), entered as a source; null when
	// there is nothing to copy or a texture could not be made.
	Source* CreateMergedSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const SourceRegion& region, float scale);

private:
	// A move's destination target when none sits at dbp: an older target there taken over, converted
	// or a new one; null when the move cannot be done on the GPU.
	Target* CreateMoveDestination(Target* src, uint32_t dbp, uint32_t dbw, uint32_t dpsm, int sx, int sy, int dx,
		int dy, int w, int h);

private:
	friend class GSTextureCacheTestAccess;

	// Deletes a target with the sources made from it. When `src` (the draw's source) was made from
	// it, `src` is detached instead and keeps what it samples.
	void DeleteTarget(Target* t, Source* src);
	// The one way a source or a target of this cache ends: its texture is uncounted from this cache's
	// memory use, then it is deleted (its destructor gives the texture back).
	void ReleaseSource(std::unique_ptr<Source> s);
	void ReleaseTarget(std::unique_ptr<Target> t);
	// Unlinks the target at `index` of `list` and ends it.
	void EraseTarget(FastList<Target*>& list, uint16_t index);
	// Makes `s` the temporary source of the current draw, ending the one before.
	Source* SetTemporarySource(std::unique_ptr<Source> s);
	// Unlinks `src` from `from`; when it samples from's texture it takes it over.
	void DetachSource(Source* src, Target* from);
	// Inserts into a translation memo, emptying it first when full.
	static void StoreTranslation(TranslationMap& memo, const TranslationKey& key, const TranslationResult& result);
	// The download texture for `format`, at least width x height; null when it cannot be made.
	GSDownloadTexture* GetDownloadTexture(GSTexture::Format format, uint32_t width, uint32_t height);

	GSLocalMemory* m_mem = nullptr;
	GSRendererHW* m_renderer = nullptr;
	std::vector<GSTransferRecord>* m_transfers = nullptr;
	LevelTEX0Source m_level_tex0;
	PaletteMap m_palette_map;
	SourceMap m_src;
	std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash> m_hash_cache;
	// The targets of both types, which own them; m_dst orders them.
	OwnedSurfaces<Target> m_targets;
	std::array<FastList<Target*>, 2> m_dst;
	FastList<TargetHeightElem> m_target_heights;
	// The page translation keeps offsets, the block walk whole rectangles: two memos, so that one
	// never reads what the other stored under the same key.
	TranslationMap m_page_translation_cache;
	TranslationMap m_translation_cache;
	std::unique_ptr<GSDownloadTexture> m_color_download_texture;
	std::unique_ptr<GSDownloadTexture> m_uint16_download_texture;
	std::unique_ptr<GSDownloadTexture> m_uint32_download_texture;

	uint64_t m_source_memory_usage = 0;
	uint64_t m_hash_cache_memory_usage = 0;
	uint64_t m_hash_cache_replacement_memory_usage = 0;
	uint64_t m_target_memory_usage = 0;
	// The expected next move of a page-by-page series: {source bp, source target base, destination
	// bp, destination target base}, all -1 when none.
	std::array<int32_t, 4> m_last_move = {-1, -1, -1, -1};
	std::unique_ptr<Source> m_temporary_source;
	GSTexture* m_temporary_z = nullptr; // owned
	TempZInfo m_temporary_z_info;
};
