// isa_native::GSRendererSW: the renderer that draws GS primitives on the host processor, straight
// into GS local memory. Every flushed draw becomes one SharedData record in the ring heap: its
// vertices converted to GSVertexSW, its scanline selector and per-draw constants, the pages of local
// memory it writes and reads. The record is handed to a rasterizer (on this thread or on worker
// threads); per-page use counters decide when the GS thread must wait for queued draws before it
// draws over, reads or writes memory they use. The display output is read back from local memory
// into device textures.
//
// Everything here runs on the GS thread, apart from the release of a draw record (and with it the
// drop of its page uses), which happens on whichever thread lets go of it last.
#pragma once

#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace isa_native
{
	class alignas(32) GSRendererSW final : public GSRenderer
	{
	public:
		// One queued software draw with the page and texture bookkeeping of the renderer.
		class alignas(32) SharedData final : public GSRasterizerData
		{
		public:
			enum DrawWaitMode : int32_t
			{
				WaitNone = 0,
				WaitBeforeTextures = 1, // sync before the textures are refreshed
				WaitBeforeQueue = 2, // sync before the draw is queued
			};

			struct TextureEntry
			{
				GSRect rect; // texels the draw reads
				GSTextureCacheSW::Texture* texture; // null ends the list
			};

			static constexpr int MAX_TEXTURES = 8; // levels 0 to 6 and the null entry

			// `renderer` owns the page counters this draw counts itself in.
			explicit SharedData(GSRendererSW* renderer);
			// Drops the page uses when held, frees the CLUT and dither copies, then the vertex block.
			~SharedData() override;

			// Brings every texture level up to date for its rectangle and points the global data at
			// the texels. A level that cannot get its buffer disables texturing for this draw.
			void RefreshTextures();

			GSRendererSW* renderer;
			GSOffset::PageLooper frame_pages{};
			GSOffset::PageLooper depth_pages{};
			uint32_t frame_psm = 0;
			uint32_t depth_psm = 0;
			bool pages_held = false;
			TextureEntry textures[MAX_TEXTURES] = {};
			DrawWaitMode wait_mode = WaitNone;
		};

		// Kinds of page use counted by AddPageRefs/DropPageRefs.
		enum PageUse : int
		{
			PageUseFrame = 0,
			PageUseDepth = 1,
			PageUseTexture = 2,
		};

		static constexpr int PAGE_COUNT = 512;
		static constexpr int OUTPUT_BUFFER_WIDTH = 1024; // pixels; 32-bit each
		static constexpr int OUTPUT_BUFFER_HEIGHT = 1024;
		static constexpr int OUTPUT_BUFFER_PITCH = OUTPUT_BUFFER_WIDTH * 4;
		static constexpr size_t OUTPUT_BUFFER_SIZE = static_cast<size_t>(OUTPUT_BUFFER_PITCH) * OUTPUT_BUFFER_HEIGHT;

		// `threads`: extra rasterizer threads (0 draws on the GS thread). When the worker threads
		// cannot be started the renderer draws on the GS thread.
		GSRendererSW(const KorvuConfig::GSOptions& options, int threads);
		// Draws through the given rasterizer instead of one of its own.
		GSRendererSW(const KorvuConfig::GSOptions& options, std::unique_ptr<IRasterizer> rasterizer);
		~GSRendererSW() override;

		// --- Virtual operations ---------------------------------------------------------------------

		bool IsCoverageAlphaSupported() override;
		void Reset(bool hardware_reset) override;
		void Draw() override;
		void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override {}
		void ReleaseDeviceTextures() override;
		void ReadbackTextureCache() override {}
		void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
		void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut = false) override;

		GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
		GSTexture* GetFeedbackOutput(float& scale) override;
		GSTexture* GetUpscalerDepth() override { return nullptr; }
		void Destroy() override;
		void UpdateRenderFixes() override {}
		void VSync(uint32_t field, bool registers_written, bool idle_frame) override;
		bool CanUpscale() override { return false; }
		float GetUpscaleMultiplier() override { return 1.0f; }
		float GetTextureScaleFactor() override { return 1.0f; }
		GSTexture* LookupTargetTexture(uint32_t address, GSSize* size, float* scale) override { return nullptr; }

		// --- Draw submission --------------------------------------------------------------------------

		// Syncs as the draw's wait mode asks, refreshes its textures, queues it and invalidates the
		// cached textures over the pages it writes.
		void SubmitDraw(const GSRingHeap::SharedPtr<SharedData>& data);

		// Waits for every queued draw and adds the pixels drawn to the performance monitor.
		void Sync();

		// --- Page tracking ----------------------------------------------------------------------------

		void AddPageRefs(const GSOffset::PageLooper& looper, PageUse kind);
		void DropPageRefs(const GSOffset::PageLooper& looper, PageUse kind);
		// True when the draw must wait before it is queued (frame or depth pages used by queued draws
		// in a conflicting way). Null loopers are made from r where needed.
		bool TestTargetPages(const GSOffset::PageLooper* fb_pages, const GSOffset::PageLooper* zb_pages, const GSRect& r);
		// True when a queued draw writes a page the draw reads as texture.
		bool TestSourcePages(const SharedData* data);

		// --- vertex conversion and set-up (begin) ---

		// Converts `count` GS vertices of the context into rasterizer vertices.
		using ConvertVertexFn = void (*)(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);

		// Index: prim class x 8 + PRIM.TME x 4 + PRIM.FST x 2 + q_div.
		static inline ConvertVertexFn s_convert_vertex_table[32] = {};

		// Fills s_convert_vertex_table; called at every GS open.
		static void InitConvertVertexTable();

		static void ConvertVertexPlain(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertVertexST(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertVertexSTDiv(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertVertexUV(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertSpritePlain(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertSpriteST(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertSpriteSTDiv(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);
		static void ConvertSpriteUV(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count);

		// Pull perspective texture coordinates that are too large (or not numbers) back into range
		// on clamping axes, rewriting the vertex queue as a plain list. First step of every draw.
		void FixTexCoordRangePoint();
		void FixTexCoordRangeLine();
		void FixTexCoordRangeTriangle();
		void FixTexCoordRangeSprite();

		// Where the scanline set-up puts what the draw reads after it: its palette, its dither rows
		// and its texture levels. The renderer's own draws copy them into the draw's record for the
		// worker threads; the hardware renderer's draws on the CPU read them in place.
		class ScanlineSetupStore
		{
		public:
			// The palette the draw reads, `entries` colours of the expanded CLUT; null fails the set-up.
			virtual const uint32_t* Palette(const uint32_t* clut, uint32_t entries) = 0;
			// The dither rows of DIMX as BuildDitherRows() lays them out; null fails the set-up.
			virtual const int16_t* DitherRows(uint64_t dimx) = 0;
			// Texture level `level` of TEX0, its buffer rows 2^tw0 texels long (0: as the texture), of
			// which the draw reads the texels of `coverage`; null: the draw cannot be made.
			virtual GSTextureCacheSW::Texture* TextureLevel(uint32_t level, const GIFRegTEX0& TEX0,
				const GIFRegTEXA& TEXA, uint32_t tw0, const GSRect& coverage) = 0;

		protected:
			~ScanlineSetupStore() = default;
		};

		// Builds the selector and global data of the current draw of `state` into `data` (whose
		// vertices, bounds and scissor are set); false: nothing can be drawn.
		static bool BuildScanlineGlobalData(GSState& state, GSRasterizerData& data, ScanlineSetupStore& store);
		// The same for this renderer's draw record and texture cache.
		bool BuildScanlineGlobalData(SharedData* data);

		// The dither matrix of DIMX as the scanline code reads it: per row the four values doubled
		// (for the R/B pairs), then each followed by zero (for the G/A pairs).
		static void BuildDitherRows(int16_t (&rows)[4][16], uint64_t dimx);

		// DIMX value from which dither_rows were last built.
		uint64_t last_dimx = 0;
		// Expanded dither matrix: per row, (DMy0, DMy0, DMy1, DMy1, ...) then (DMy0, 0, DMy1, 0, ...).
		alignas(16) int16_t dither_rows[4][16] = {};

		// --- vertex conversion and set-up (end) ---

	private:
		// Replaces output texture slot i with one of w x h unless it already has that size; false
		// when the device could not make it (the slot then keeps its texture).
		bool ResizeOutputTexture(int i, int w, int h);
		// The draw dump around SubmitDraw: images of the textures, frame and depth before and after.
		void DumpAndSubmitDraw(const GSRingHeap::SharedPtr<SharedData>& data, const GSRect& r);

		std::unique_ptr<IRasterizer> rasterizer;
		std::unique_ptr<GSTextureCacheSW> texture_cache;

	public:
		// Public so that draw records can allocate from it.
		GSRingHeap vertex_heap;

	private:
		GSTexturePtr output_textures[3];
		uint8_t* output_buffer = nullptr; // OUTPUT_BUFFER_SIZE bytes, 32-byte aligned; scratch of the display read-back

		// Page tracking of the current frame/depth pair and the queued draws.
		const void* last_fzb = nullptr;
		GSRect last_fzb_bounds{};
		uint32_t last_fzb_pages[16] = {};
		std::atomic<uint32_t> fzb_page_uses[PAGE_COUNT] = {}; // low 16 bits frame, high 16 bits depth
		std::atomic<uint16_t> tex_page_uses[PAGE_COUNT] = {};
	};

	// Makes the software renderer with `threads` extra rasterizer threads.
	std::unique_ptr<GSRenderer> MakeGSRendererSW(const KorvuConfig::GSOptions& options, int threads);
} // namespace isa_native
