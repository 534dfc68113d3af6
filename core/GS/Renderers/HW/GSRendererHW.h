// GSRendererHW: the hardware renderer. It turns each GS draw into a GSHWDrawConfig for the GPU
// device, keeping render targets and sources in the texture cache.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace isa_native
{
	class GSSingleRasterizer;
}

class GSRendererHW : public GSRenderer
{
public:
	explicit GSRendererHW(const KorvuConfig::GSOptions& options);
	~GSRendererHW() override;

	// --- Construction, settings and frame lifecycle -------------------------------------------

	// The working copies of the current draw's registers: Draw takes them at entry and the draw's
	// steps may rewrite them for this draw only.
	struct WorkingRegs
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXA TEXA;
		GIFRegCLAMP CLAMP;
		GIFRegTEST TEST;
		GIFRegFRAME FRAME;
		GIFRegZBUF ZBUF;
	};

	// Renderer-chosen handlers. Software primitives: (invalidate, transfer) -> drawn on the CPU.
	// Per-game skip: (skip counter) -> the counter decides. Before-draw: (colour target, depth
	// target, source) -> the draw goes on. Move: () -> the transfer is complete.
	using SoftwarePrimitiveHook = bool (*)(GSRendererHW& renderer, bool invalidate, bool transfer);
	using SkipDrawHook = bool (*)(GSRendererHW& renderer, int32_t& skip_count);
	using BeforeDrawHook = bool (*)(GSRendererHW& renderer, GSTexture* rt, GSTexture* ds,
		GSTextureCache::Source* tex);
	using MoveHook = bool (*)(GSRendererHW& renderer);

	bool IsCoverageAlphaSupported() override;
	// A soft reset reads every target back to local memory first; both empty the texture cache
	// and forget the upscaler depth.
	void Reset(bool hardware_reset) override;
	void UpdateSettings(const KorvuConfig::GSOptions& old_options) override;
	void Draw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
	void ReleaseDeviceTextures() override;
	void ReadbackTextureCache() override;
	GSTextureCacheMemory GetTextureCacheMemory() const override;
	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	// The pieces of a write rectangle once coordinates past 2048 wrap: one piece when nothing reaches
	// past, else the part up to 2048 and the wrapped rest. Returns the number of pieces.
	static int SplitAtCoordinateWrap(const GSRect& rect, GSRect pieces[2]);
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;
	void Move() override;
	void Destroy() override;
	// Ages the texture cache, takes replacement textures loaded in the background and stops using
	// the hash cache once it holds more than 1 GiB.
	void VSync(uint32_t field, bool registers_written, bool idle_frame) override;
	bool CanUpscale() override;
	float GetUpscaleMultiplier() override;
	float GetTextureScaleFactor() override;
	GSTexture* LookupTargetTexture(uint32_t address, GSSize* size, float* scale) override;

	// --- Draw predicates -----------------------------------------------------------------------

	// Whether the current draw can change the colour buffer at all.
	bool DrawChangesFrame();
	// Whether the depth test can reject nothing.
	bool DepthTestAlwaysPasses();
	bool BlendReadsSourceColour();
	bool BlendReadsSourceAlpha();
	// Whether the draw writes frame channels that the texture's PSM holds.
	bool DrawWritesTextureChannels();
	// Whether `tbp` is the draw's frame or depth buffer, written through a channel-compatible
	// format (`skip_depth`: the depth buffer does not count).
	bool IsTBPFrameOrZ(uint32_t tbp, bool skip_depth);

	// --- Renderer-generated draws and draw offsets ---------------------------------------------

	// Sets up m_draw_config for a rectangle (target pixels) drawn on `rt` (or `ds` alone), sampling
	// `tex` when given; the caller may adjust the configuration before EndHLEHardwareDraw.
	GSHWDrawConfig& BeginHLEHardwareDraw(GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex,
		float tex_scale, const GSRect& rect);
	// Draws the configuration set up by BeginHLEHardwareDraw. A draw sampling its own target reads
	// it in place where the device allows, else through a copy (always with `force_copy`).
	void EndHLEHardwareDraw(bool force_copy);
	// Moves the current draw by whole pages of frame and depth base and whole pixels.
	void OffsetDraw(int32_t fbp_offset, int32_t zbp_offset, int32_t xoffset, int32_t yoffset);

	// The software-primitive path: the hook installed by the constructor.
	void InstallSoftwarePrimitiveHook();
	static bool DrawPrimitivesInSoftware(GSRendererHW& renderer, bool invalidate, bool transfer);

	// --- Vertex and index rewriting, texture shuffles, target size, clear detection -----------

	// A texture shuffle as the classifier names it: kind 0 none, 1 to 9 the recognised forms, 10 one
	// found only once source and target are known; channels are the 16-bit halves the draw moves.
	struct TextureShuffleInfo
	{
		int32_t kind = 0;
		uint32_t channels = 0;
		uint8_t flag = 0;
	};

	// Geometry rewrites, in place in the GS state's vertex and index buffers.
	void ConvertSpritesToTriangles();
	void ExpandLineIndices();
	void MergeSprites(const GSTextureCache::Source* src);
	void MergeHalfPageSprites();
	void ReplaceWithSprite(const GSRect& r, const GSRect& t, int32_t tw, int32_t th, const GSRect& scissor);
	void ReplaceWithRectSprite(const GSRect& r, int32_t tw, int32_t th);
	// The end-of-draw clean-up: scissor and frame/depth offset records back to the context's own.
	void RestoreContextOffsets(bool drop_temporary_source);

	// Texture-shuffle classification: before the target lookup, and the confirmation after it.
	void DetectTextureShuffle();
	TextureShuffleInfo ClassifyTextureShuffle(bool sprites);
	void ConfirmTextureShuffle(const GSTextureCache::Target* rt, const GSTextureCache::Source* src);

	// Split texture shuffles.
	bool AccumulateSplitShuffle(const GIFRegTEX0& TEX0, const GSRect& valid);
	void FinishSplitShuffle();
	void SetWorkingFrame(uint32_t bp, uint32_t bw, uint32_t psm);
	void SetWorkingZBuffer(uint32_t bp, uint32_t psm);

	// Target size, next-draw tests and texture offset.
	GSSize GetValidSize(const GSTextureCache::Source* src, bool force_halving);
	GSSize GetTargetHeightFor(const GSTextureCache::Source* src, bool update, bool force_halving);
	bool NextDrawSameButBases() const;
	bool NextDrawIsNextPage() const;
	bool NextDrawContinuesColourClip() const;
	bool TestChannelShuffle() const;
	bool GuessFrameWidth(GIFRegFRAME& frame, bool no_lookup);
	GSHWDrawConfig::Vec2 GetHalfPixelTextureOffset(const GSTextureCache::Source* src);

	// Clear detection and split clears.
	int ClassifyClearDraw();
	uint32_t GetClearColour() const;
	bool SplitClearPages(const GSRect& r, uint32_t* pages) const;
	bool StartSplitClear();
	bool ContinueSplitClear();
	void FinishSplitClear();

	// Clear shortcuts: clears of a frame and a depth buffer that lie next to each other, or share
	// one base, rewritten before any target is looked up into one clear of one buffer. Each returns
	// true when it rewrote the draw and then says what the draw still writes.
	bool DetectInterleavedFrameDepthClear(bool& no_colour, bool& no_depth);
	bool DetectSplitFrameDepthClear(bool& no_colour, bool& no_depth);
	bool DetectSameBaseClear(bool& no_colour, bool& no_depth, uint32_t frame_mask);
	// Clears the targets with device clears when the draw covers their whole valid area: true when
	// each target is absent or was cleared.
	bool TryClearTargets(GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool skip_colour, bool skip_depth);
	// A sprite draw made of strips that continue each other in texture space.
	bool IsSpriteStrip();
	// The draw overwrites every stored colour bit (alpha bits) without reading the old ones.
	bool IsDiscardingDestinationColor();
	bool IsDiscardingDestinationAlpha();

	// Whether the current draw may be drawn on the CPU straight into local memory.
	bool CanUseSoftwarePrimitivePath(bool no_colour, bool no_depth, bool textured_sprite);

	// --- The hardware draw before the lookups ---------------------------------------------------

	// What the draw's early phases found out, handed from one phase to the next.
	struct DrawWork
	{
		uint32_t frame_mask = 0; // FBMSK, possibly widened by the alpha pre-test
		uint32_t depth_mask = 0; // 0 when depth is written
		uint32_t pixel_mask = 0; // the FRAME bits the frame format stores
		bool no_colour = false;
		bool no_depth = false;
		bool depth_tested = false;
		int clear_class = 0;

		bool keep_depth = false;
		bool keep_colour = false;
		bool keep_alpha = false;
		bool keep_any = false;
		bool preload = false;
		bool texture_in_frame = false;
		bool tall = false;

		GIFRegTEX0 level_TEX0{};
		GIFRegCLAMP level_CLAMP{};
		std::array<int32_t, 2> level_range = {0, 0};
		GSState::TextureMinMaxResult texel_range{};
		bool texture_shuffle = false;
	};

	// How a phase leaves the draw: on to the next phase, out at once, or out by the normal end.
	enum class DrawPhaseResult
	{
		Continue,
		Return,
		End,
	};

	DrawPhaseResult DrawMasksAndRect(DrawWork& w);
	DrawPhaseResult DrawKeepFlagsAndClears(DrawWork& w);
	void DrawTextureLevels(DrawWork& w);
	// Resolves a colour-clip texture left by an earlier draw into its target when this draw moves
	// on to another frame or samples that target.
	void ResolvePendingColorClip(uint32_t frame_mask);

	// --- Draw entry, skip test and channel-shuffle chain --------------------------------------

	// Whether the per-game skip counter drops the current draw. A skip-draw handler that answers
	// false keeps the draw; otherwise a textured draw that reads a depth format or its own frame
	// starts the "UserHacks_SkipDraw_Start"/"UserHacks_SkipDraw_End" range, of which the first
	// start - 1 draws are still drawn.
	bool ShouldSkipDraw();

	// Asked by the texture cache while it makes a PSMT8 source from `src_target`: whether a
	// channel shuffle is running, starting one when the current draw looks like one.
	bool UpdateChannelShuffleState(GSTextureCache::Target* src_target);

	// --- Display outputs and the upscaler depth -----------------------------------------------

	// The render target read circuit `i` shows (-1: both circuits as one, looked up as circuit 1),
	// its scale and, when the circuit's buffer starts further down in the target, its first row.
	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
	// The render target the feedback write-back circuit reads.
	GSTexture* GetFeedbackOutput(float& scale) override;
	// The depth texture that belongs to the displayed frame, for an upscaler that uses depth; the
	// renderer keeps it. Null when there is none.
	GSTexture* GetUpscalerDepth() override;
	// Remembers which colour buffer the draw's depth buffer serves, and keeps a copy of the depth
	// buffer when it moves on from a colour buffer that is (or just was) on display.
	void TrackUpscalerDepth(GSTextureCache::Target* rt, GSTextureCache::Target* ds);

	// --- Clears in local memory and CLUT-draw detection ---------------------------------------

	// Writes a clear straight into local memory, tells the texture cache what is stale and records
	// the clear in the transfer list. True when nothing of the colour buffer (no_colour or
	// invalidate_colour) and nothing of the depth buffer (no_depth or invalidate_depth) is left to
	// draw.
	bool ClearInLocalMemory(bool no_colour, bool keep_colour, bool invalidate_colour, uint32_t colour_end_block,
		bool no_depth, bool keep_depth, bool invalidate_depth, uint32_t depth_end_block);
	// Fills `r` of the buffer `off` with `value` through the frame mask (depth formats: no mask):
	// whole page rows in 16-byte stores, the rest pixel by pixel. Returns the mask it used.
	uint32_t FillLocalMemoryRect(const GSOffset& off, const GSRect& r, uint32_t value);
	// Whether the draw uploads a palette that is best drawn on the CPU.
	bool IsCLUTUpdateDrawForCPU();
	// 0 not a palette draw, 1 a palette draw to render from local memory, 2 a palette draw whose
	// source target on the GPU is current.
	int IsCLUTUpdateDraw();
	// Whether `r` (texels of the working TEX0) was written in local memory by the previous draw.
	bool WasTextureJustWritten(const GSRect& r);

	// What the CLUT asks of the renderer to take a palette from a render target on the GPU: the
	// option, the texture cache's target lookup and the device's palette textures and conversion.
	// Installed on the CLUT for the renderer's lifetime.
	class CLUTTargetSource final : public GSClut::GPUSource
	{
	public:
		explicit CLUTTargetSource(GSRendererHW& renderer)
			: m_renderer(renderer)
		{
		}
		uint32_t GetGPUTargetCLUTMode() const override;
		GSTexture* LookupTargetTexture(uint32_t base, uint32_t psm, uint32_t width, const GSRect& rect,
			int32_t* offset_x, int32_t* offset_y, float* scale) override;
		GSTexture* CreateCLUTTexture(int width, int height) override;
		void DestroyCLUTTexture(GSTexture* texture) override;
		void UpdateCLUTTexture(GSTexture* source, float scale, int32_t offset_x, int32_t offset_y, GSTexture* dest,
			uint32_t start_entry, uint32_t entry_count) override;

	private:
		GSRendererHW& m_renderer;
	};

	// --- Emulation steps: depth, coverage alpha, primitives, destination and target alpha --------

	// Depth is written: ZTE on, ZMSK off, ZTST not NEVER, and the alpha test does not drop every
	// depth write (ATE with ATST NEVER keeps depth only with AFAIL ZB_ONLY).
	bool IsDepthWritten() const;
	// The depth-stencil selector from TEST and ZBUF (an anti-aliased line never writes depth), and
	// the clamp of depth values above what the depth format holds.
	void EmulateDepthTest(const GSTextureCache::Target* ds);
	// GS anti-aliasing (coverage alpha) of lines and triangles.
	void EmulateCoverageAlpha();

	// Clip-space mapping of GS positions for a target drawn at `scale`, `size` its texture size and
	// `unscaled` its size in GS pixels; the vertex scale goes out through `vs_x`, `vs_y`.
	void ComputeVertexScaleOffset(const GSTextureCache::Target* rt, float scale, const GSSize& size,
		const GSSize& unscaled, float& vs_x, float& vs_y);
	// Flat-shaded lines and triangles take their last vertex's colour on every vertex.
	void EmulateProvokingVertex();
	// Topology, expansion and the vertex and index arrays of the draw; returns the index count.
	// `deferred`: the draw is kept to be sent later, so its arrays are copied out of the slot.
	uint32_t ConfigurePrimitiveAssembly(float scale, float vs_x, float vs_y, bool deferred, bool no_colour);
	// Texel snapping of upscaled textured sprites, in place.
	void PullInSpriteEdges();
	void AlignSpriteTexCoords();

	// Eleventh phase of Draw, once source and targets are final: the pre-draw dumps, the per-game
	// before-draw handler and the tall-texture handling (Return: the draw was dropped and cleaned
	// up)...
	DrawPhaseResult DrawPreDrawDumpsAndHook(GSTextureCache::Target* rt, GSTextureCache::Target* ds,
		GSTextureCache::Source* src);
	// ... and then the alignment of upscaled sprites.
	void AlignUpscaledSprites(const GSTextureCache::Target* rt);

	// How the destination-alpha test of one draw is carried out.
	struct DestinationAlphaPlan
	{
		bool DATE = false; // the test is needed
		bool DATE_BARRIER = false; // in the shader after barriers
		bool DATE_PRIMID = false; // by primitive-ID tracking
		bool DATE_ONE = false; // by the stencil, each pixel written at most once
	};

	// True when the target's known alpha fails every pixel (the draw is skipped); may drop the test.
	bool ResolveDestinationAlphaByRange(DestinationAlphaPlan& plan, const GSTextureCache::Target* rt);
	// Picks the method; narrows the alpha range the blend will assume to the passing side.
	void ChooseDestinationAlphaMethod(DestinationAlphaPlan& plan, const GSTextureCache::Target* rt, int& alpha_min,
		int& alpha_max);
	// Number of batches of mutually non-overlapping primitives, computed when not yet known.
	size_t GetBatchCount(float scale);
	// Sets the selectors for the plan; a stencil method without a depth buffer gets a temporary one
	// in `temp_ds`, and degrades when none can be had.
	void ApplyDestinationAlpha(DestinationAlphaPlan& plan, bool rta_correction, GSTexturePtr& temp_ds);
	// Barrier flags after the raster-order decision; full barriers get the batch list.
	void FinalizeBarriers(const GSTextureCache::Target* rt);
	// The draw samples its own colour or depth target (config rt, ds and tex): the hazard and the
	// barrier it needs. False when the draw cannot be done.
	bool CheckTargetSampling(bool single_barrier);

	// The alpha range the colour target holds after the draw (out `new_min`, `new_max`; the span
	// flag is updated on the target), the range the blend may assume (in/out) and the depth
	// target's range of top depth bytes.
	void UpdateTargetAlphaRange(GSTextureCache::Target* rt, GSTextureCache::Target* ds, const DestinationAlphaPlan& plan,
		int& blend_min, int& blend_max, int& new_min, int& new_max);
	// Whether the target's alpha may stay stored doubled; undoes the doubling when it cannot.
	void PrepareTargetAlphaScale(GSTextureCache::Target* rt, GSTextureCache::Source* src, bool src_shares_rt,
		int new_alpha_max, bool& can_scale_rt_alpha, bool& new_scale_rt_alpha);
	void EmulateDithering();
	// Whether a draw sampling its own colour target can read the current pixel in the shader;
	// `texels` is the texel rectangle it reads (exclusive ends).
	bool CanReadTargetInShader(const GSTextureCache::Target* rt, const GSTextureCache::Source* src, const GSRect& texels);

	// A texture shuffle redrawn as one quad in the units of the 32-bit target, for each primitive
	// class and texture-coordinate form.
	void ConvertShuffleSpritesUV(const GSTextureCache::Target* rt, const GSTextureCache::Source* src);
	void ConvertShuffleSpritesSTQ(const GSTextureCache::Target* rt, const GSTextureCache::Source* src);
	void ConvertShuffleQuadsUV(const GSTextureCache::Target* rt, const GSTextureCache::Source* src);
	void ConvertShuffleQuadsSTQ(const GSTextureCache::Target* rt, const GSTextureCache::Source* src);
	// The draw rectangle is at most one page of the working frame format wide and high.
	bool DrawFitsInOnePage() const;
	// Colour write mask, frame-mask emulation and the texture-shuffle fields of the selector.
	void EmulateTextureShuffleAndFrameMask(GSTextureCache::Target* rt, const GSTextureCache::Source* src);

	// --- Emulation steps: alpha test, blending, raster-ordered access ------------------------

	// A channel-shuffle draw reading `src_target`: the channel it fetches (or the depth forms),
	// chosen from CLAMP's region or the first texel's place in its block; a green fetch whose
	// frame mask keeps part of green and blue becomes the combined green/blue fetch.
	void SelectChannelShuffleFetch(const GSTextureCache::Target* src_target);
	// How the draw samples `src`: the texture it binds is `sampled_size` (GS texels) at
	// `sampled_scale`; `region` tells that the size is the source's region.
	void ConfigureTextureSampling(GSTextureCache::Source* src, const GSTextureCache::Target* rt,
		const GSTextureCache::Target* ds, const GSSize& sampled_size, float sampled_scale, bool region);

	// The shader compare code and reference (alpha row of FogColor_AREF) for GS ATST against AREF,
	// inverted first when asked; NEVER and ALWAYS give no test and leave the reference alone.
	static void GetAlphaTestCompare(uint32_t atst, uint32_t aref, bool invert, uint32_t& code, float& reference);
	// The alpha test: none, a discard, the fail rule in the shader, or a second pass
	// (alpha_test_path); rewrites the working TEST to the effective test and fail rule.
	void EmulateAlphaTest(DestinationAlphaPlan& plan);
	// Fills the second pass planned by EmulateAlphaTest; path 7 when no pass writes anything.
	void EmulateAlphaTestSecondPass();

	// One row of the blend table: how ((A - B) * C >> 7) + D maps onto a device blend.
	struct BlendRow
	{
		uint16_t flags;
		uint8_t op; // GSHWDrawConfig::BlendOp
		uint8_t src; // GSHWDrawConfig::BlendFactor
		uint8_t dst;
	};
	enum BlendFlags : uint16_t
	{
		BLEND_KEEP_DEST = 0x0001,
		BLEND_HW_SRC_ONE = 0x0002,
		BLEND_HW_SRC_ALPHA = 0x0004,
		BLEND_HW_SRC_DOUBLE = 0x0008,
		BLEND_PASS_ALPHA = 0x0010,
		BLEND_PASS_ADD_CD = 0x0020,
		BLEND_PASS_HALF_AF = 0x0040,
		BLEND_PASS_SUB_AD = 0x0080,
		BLEND_PASS_DOUBLE_AD = 0x0100,
		BLEND_PASS_REVSUB_AD = 0x0200,
		BLEND_ACCU_ONE = 0x0400,
		BLEND_ACCU_DOUBLE = 0x0800,
		BLEND_ACCU_INV = 0x1000,
		BLEND_MIX = 0x2000,
		BLEND_NO_DEST = 0x4000,
		BLEND_SHADER_ONLY = 0x8000,
	};
	// The row of A, B, D in {Cs, Cd, 0} and C in {As, Ad, Af}: index A * 27 + B * 9 + C * 3 + D.
	static const BlendRow& GetBlendRow(uint32_t index);
	// The GS blend on the device: fixed-function, shader, a mix, a second pass, colour clipping.
	// `rt_alpha_min`/`rt_alpha_max`: the alpha range the colour target holds.
	void EmulateBlending(int rt_alpha_min, int rt_alpha_max, DestinationAlphaPlan& plan, GSTextureCache::Target* rt,
		bool can_scale_rt_alpha, bool& new_scale_rt_alpha);

	// Raster-ordered access: the decision, the configuration rewrite, and targets of a kind that
	// the shader may read and write.
	void DecideRasterOrderedAccess(GSTextureCache::Target* rt, GSTextureCache::Target* ds);
	void EnableRasterOrderedAccess(bool colour, bool depth);
	void PrepareRasterOrderTargets(GSTextureCache::Target* rt, GSTextureCache::Target* ds);
	void ConvertTargetForRasterOrder(GSTextureCache::Target* target, bool read_write);

private:
	// The blend equation byte (A bits 0-1, B 2-3, C 4-5, D 6-7) and AFIX the blend emulation settled
	// on before rewriting them for the device; the raster-ordered mode blends with them in the shader.
	uint8_t m_blend_equation = 0;
	uint8_t m_blend_fix = 0;

public:
private:
	// The shared body of the four quad conversions.
	void ConvertShuffleToQuad(const GSTextureCache::Target* rt, const GSTextureCache::Source* src, bool triangles,
		bool fst);

public:

	// --- The hardware draw's lookups: source, targets, temporary depth, fix-ups and growth -------

	// What the lookup phases found, handed from one phase to the next.
	struct LookupWork
	{
		GSTextureCache::Source* src = nullptr;
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
		bool shuffle = false; // texture or channel shuffle
		bool channel_shuffle = false; // the channel-shuffle test holds
		int channel_class = 0; // which channel a channel shuffle fetches (0 none)
		bool needs_colour = false;
		bool needs_alpha = false;
		bool alpha_only = false;
		bool frame_over_source = false;
		GSRect original_rect; // the draw rectangle before the frame was reshaped
		GSSize target_size;
		float scale = 1.0f;
		int native_mode = 0;
		bool page_copy = false;
		bool height_memory = true;
		GIFRegTEX0 depth_key{};
		GIFRegTEX0 colour_key{};
		bool lookup_shuffle = false;
		GSRect lookup_rect;
		// Older targets whose contents were copied into a grown target: dropped after the draw.
		GSTextureCache::Target* overlapped_rt = nullptr;
		GSTextureCache::Target* overlapped_ds = nullptr;
		bool cleared = false;
	};

	DrawPhaseResult DrawSourceLookup(DrawWork& w, LookupWork& l);
	DrawPhaseResult DrawDepthTarget(DrawWork& w, LookupWork& l);
	DrawPhaseResult DrawColourTarget(DrawWork& w, LookupWork& l);
	void DrawTemporaryDepth(DrawWork& w, LookupWork& l);
	DrawPhaseResult DrawFixups(DrawWork& w, LookupWork& l);
	void DrawTargetGrowth(DrawWork& w, LookupWork& l);

	// Which channel a channel-shuffle draw fetches: 1 to 6.
	int GetChannelFetchClass() const;
	// The alpha test decided again with the alpha range a source knows; updates what the draw
	// writes. Returns false when the draw then writes nothing.
	bool RetestAlphaWithSource(DrawWork& w, const GSTextureCache::Source* src, bool channel_shuffle);
	// The depth target of the draw looked up (or created); false when it could not be created.
	bool LookupDepthTarget(DrawWork& w, LookupWork& l);
	// Moves the draw onto a target whose base differs from the register's.
	void RebaseTarget(GSTextureCache::Target* t, uint32_t base, uint32_t psm, LookupWork& l);
	// Grows a found target to the draw's size, or marks the page it is about to fill valid.
	void GrowTargetForDraw(GSTextureCache::Target* t, uint32_t psm, bool depth, const DrawWork& w, const LookupWork& l);
	// Native-scaling class of a textured draw: -1 a 1:1 copy, 0 none, 1 a downscale, 2 a large
	// magnification or multi-pass effect.
	int DetectDownscaleDraw(const GSTextureCache::Source* src, bool covers);
	// A single sprite that reads a texture inside a frame taller than 1024 rows: the copy done here.
	// False when it was done (the draw is then dropped).
	bool HandleTallTexture(GSTextureCache::Target* rt, GSTextureCache::Source* src, const GSRect& r);
	// Gives the temporary depth texture a new size, keeping its contents.
	void ResizeTemporaryDepth(int width, int height);
	// After the draw: the depth target's valid area (grown only when `full`, or when it had none), the
	// pending area of the temporary depth texture, or its copy back.
	void FinishTemporaryDepth(GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool full);
	// The draw writes depth.
	bool DrawWritesDepth() const;
	// The targets' widths and formats after the draw, when no texture shuffle runs.
	void RecordTargetFormats(DrawWork& w, LookupWork& l);
	// A full-screen strip of sprites made one sprite, in place.
	void CollapseFullScreenStrip();
	// Offsets of the colour and depth registers from their targets' bases, in pixels.
	std::array<int32_t, 2> TemporaryDepthOffset(const GSTextureCache::Target* t, uint32_t reg_base, uint32_t psm) const;

	static constexpr const char* TEMP_Z_FAILED = "HW: Temporary depth buffer creation failed.";

	// --- Per-game render fixes -----------------------------------------------------------------

	// Installs the skip-count, before-draw and move handlers the GS options name (none with
	// "UserHacks_DisableRenderFixes") and notes whether the renderer runs at native scale.
	void UpdateRenderFixes() override;
	friend class GSHwHack;

	// --- The draw configuration, the device call and after the draw ---------------------------

	// What the configuration phases hand on to each other.
	struct ConfigWork
	{
		DestinationAlphaPlan plan;
		int blend_alpha_min = 0; // the alpha range the blend may assume for the colour target
		int blend_alpha_max = 255;
		int new_alpha_min = 0; // the alpha range the colour target holds after the draw
		int new_alpha_max = 255;
		bool can_scale_rt_alpha = false;
		bool new_scale_rt_alpha = false;
		bool src_shares_rt = false; // the source samples the colour target's own texture
		GSSize sampled_size{1, 1}; // GS texels of the bound texture, and its scale
		float sampled_scale = 1.0f;
		bool region = false; // the sampled size is the source's region
		int32_t texture_offset = 0; // TBP0 minus the base block of the source's target
		int32_t frame_offset = 0; // FBP x 32 minus the colour target's base block
		GSTexturePtr hazard_copy; // the copy of a target the draw samples
		GSTexturePtr temp_ds; // a depth-stencil made for the destination-alpha stencil
		GSRect saved_rect; // the draw rectangle before a channel shuffle rewrote it
		bool skip_device = false; // the draw is dropped before the device call
	};

	// Twelfth phase: the configuration's start, channel shuffles, the first emulation steps and the
	// texture binding. Sets `c.skip_device` when the draw goes straight to the after-draw phase.
	void DrawConfigurationStart(DrawWork& w, LookupWork& l, ConfigWork& c);
	// A channel-shuffle draw turned into the full-page or page-limited draw the shader expects.
	void SetupChannelShuffleDraw(LookupWork& l, ConfigWork& c);
	// Which texture the draw samples and how: directly, the target in the shader or in place, or a copy.
	void BindDrawTexture(DrawWork& w, LookupWork& l, ConfigWork& c);
	// Copies the part of target `t` the draw samples into a texture of its own, bound in its place
	// (untextured when none can be had).
	void MakeHazardCopy(const DrawWork& w, LookupWork& l, ConfigWork& c, GSTextureCache::Target* t);
	// Fourteenth phase: the remaining emulation, the areas, the configuration dump and the device
	// call (or the deferral of a channel-shuffle draw).
	void DrawDeviceCall(DrawWork& w, LookupWork& l, ConfigWork& c);
	// Fifteenth phase: what the draw changed, told to the texture cache; dumps; clean-up.
	void DrawAfterDraw(DrawWork& w, LookupWork& l, ConfigWork& c);
	// The 16-bit form of a frame mask: A1B5G5R5 bits of the 32-bit mask's top bits per channel.
	static uint32_t FrameMask16Form(uint32_t fbmsk);
	// The hazard copy and the destination-alpha depth kept while a deferred draw waits; dropped
	// once the run's draw has gone out.
	void ReleaseDeferredTextures();

protected:
	GSTexturePtr m_cs_deferred_hazard_copy;
	GSTexturePtr m_cs_deferred_temp_ds;

public:

protected:
	// --- Construction, settings and frame lifecycle (state) -----------------------------------

	// Derives the values that follow from the options in force.
	void ApplySettings();
	// Forgets the upscaler depth: the saved depth copy and the depth/colour pairs.
	void ResetDepthTracking();
	// Drops old entries of the GS state's list of host-to-local transfers.
	void PruneTransferList();

	// Which colour buffer each recently used depth buffer served: {depth base, colour base}.
	std::array<std::array<int32_t, 2>, 4> m_depth_rt_pairs = {{{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}};
	int32_t m_depth_rt_next = 0;
	int32_t m_display_tbp = -2;
	int32_t m_prev_display_tbp = -2;
	GSTexturePtr m_saved_depth; // copy of a depth buffer taken for the upscaler
	int32_t m_saved_depth_rt_tbp = -1;
	int32_t m_last_depth_tbp = -1;
	int32_t m_last_depth_psm = 0;

	SoftwarePrimitiveHook m_software_primitive_hook = nullptr;
	SkipDrawHook m_gsc_hook = nullptr;
	BeforeDrawHook m_oi_hook = nullptr;
	MoveHook m_mv_hook = nullptr;
	int32_t m_skip_count = 0;
	int32_t m_skip_start = 0;

	// The upscaler-depth queries so far (the depth log writes every 120th).
	static inline uint64_t s_depth_log_calls = 0;

	// Per-draw flags of Draw: the draw samples its texture in a way that can change the result;
	// and the second flag, which the texture-level phase sets.
	bool m_draw_textured = false;
	bool m_draw_second_flag = false;
	// First and last mipmap level the draw samples; both 0 without mipmapping.
	std::array<int32_t, 2> m_tex_lod_range = {0, 0};
	// A temporary depth buffer stands in for the depth target during this draw.
	bool m_temp_z_active = false;

	// Texture-shuffle record of the current draw.
	int32_t m_shuffle_kind = 0;
	uint32_t m_shuffle_channels = 0;
	uint8_t m_shuffle_flag = 0;

	// Texture-coordinate offsets of "UserHacks_TCOffsetX/Y" (negative thousandths of a texel).
	bool m_tc_offset_enabled = false;
	std::array<float, 2> m_tc_offset = {0.0f, 0.0f};

	GSHWDrawConfig m_draw_config;
	WorkingRegs m_working_regs;
	// The renderer's own texture cache; the surfaces and palettes it holds reach it through their own pointer.
	std::unique_ptr<GSTextureCache> m_texture_cache;
	CLUTTargetSource m_clut_target_source{*this};

	// The rectangle of renderer-generated draws: four vertices and two triangles.
	static inline GSVertex s_hle_vertices[4] = {};
	static constexpr uint16_t s_hle_indices[6] = {0, 1, 2, 2, 1, 3};

	// --- Vertex and index rewriting, texture shuffles, target size, clear detection (state) ---

	// The live register set of the context the next draw will use.
	const GSDrawingContext& NextDrawContext() const;
	// The context recorded for the current draw in the live registers, or null when none is.
	const GSDrawingContext* RecordedDrawContext() const;
	// Page width and height in pixels of a PSM.
	static int32_t PageWidth(uint32_t psm);
	static int32_t PageHeight(uint32_t psm);
	// The cached targets at the working frame are dropped before a clear band that overwrites them.
	void InvalidateForSplitClear();
	// True when the clear shape holds apart from the height (equal colours, constant Z or no Z
	// write, gap-free coverage).
	bool IsSplitClearShape() const;

	// A texture shuffle drawn as a series of pieces: pages and page rows covered so far, the first
	// piece's frame base (pages) and texture base (blocks), and the series width in pages. All 0
	// while no series runs.
	uint32_t m_split_shuffle_pages = 0;
	uint32_t m_split_shuffle_rows = 0;
	uint32_t m_split_shuffle_fbp = 0;
	uint32_t m_split_shuffle_tbp = 0;
	uint32_t m_split_shuffle_width = 0;

	// A clear drawn as a series of bands: the first band's working FRAME and ZBUF, the pages cleared
	// so far (not 0: a split clear is pending) and the colour written.
	GIFRegFRAME m_split_clear_frame;
	GIFRegZBUF m_split_clear_zbuf;
	uint32_t m_split_clear_pages = 0;
	uint32_t m_split_clear_colour = 0;

	// --- Draw entry, skip test and channel-shuffle chain (state) ------------------------------

	// A channel-shuffle run is in progress.
	bool m_cs_running = false;

	// Points at the origin in transparent black, queued while PRIM has moved on to another type.
	bool IsNullPointDraw() const;
	// Follows the channel-shuffle run at the start of a draw: false when the draw is absorbed into
	// the run's deferred draw; otherwise sends that draw if the run ended with one pending, and the
	// current draw goes on.
	bool UpdateChannelShuffleChain();
	// Forgets the run's deferred draw.
	void ResetChannelShuffleDeferral();
	// The area of the deferred draw's target that the run covered, in target pixels before scaling.
	GSRect GetDeferredChannelShuffleRect(const GSTextureCache::Target& rt) const;
	void DrawDeferredChannelShuffle();

	// The rest of the channel-shuffle run. Block fields are 0xFFFF while no run is in progress.
	uint32_t m_cs_fbmsk = 0; // FBMSK of the draw that started the run
	uint32_t m_cs_frame_block = 0xFFFF; // frame base block of the last draw of the run
	uint32_t m_cs_tex_block = 0xFFFF; // texture base block of the last draw of the run
	uint32_t m_cs_limit_block = 0xFFFF; // first block past what the run may touch
	uint32_t m_cs_pages = 0; // pages per row of the deferred draw; 0: nothing deferred
	bool m_cs_partial = false; // the run's draw covered only the pages of its first draw
	GSRect m_cs_source_valid; // valid area of the target the run reads
	bool m_cs_repeated = false; // the deferred draw keeps its whole scissor
	GSTextureCache::Target* m_cs_deferred_rt = nullptr; // colour target of the deferred draw
	// Draws absorbed into the running deferred draw (one hardware renderer exists at a time).
	static inline uint32_t s_cs_absorbed = 0;

	// --- The hardware draw's lookups (state) ---------------------------------------------------

	bool m_native_downscale = false; // rendering at native scale from an upscaled target
	bool m_target_rebased = false; // the target used has another base than the register
	int32_t m_target_page_offset = 0; // pages between the register's base and the target's
	bool m_temp_z_dirty = false; // the temporary depth texture holds depth newer than its target

	// --- Draws on the CPU: small sprites and the software primitive path -----------------------

public:
	// The current draw is one small 32-bit quad (at most 64 x 64 pixels, even corners, no depth
	// write, the texture copied 1:1) that DrawSpriteOnCpu can draw.
	bool CanDrawSpriteOnCpu();
	// Draws the current draw straight into local memory and invalidates the texture cache over the
	// area written.
	void DrawSpriteOnCpu();
	// (0, 0, a x page width, (b / max(a, 1)) x page height) in pixels of `psm`.
	static GSRect GetRectForPages(uint32_t a, uint32_t psm, uint32_t b);

	// Out-of-range float to int conversion of the software primitive path: values that do not fit
	// in 32 bits (and NaN) become 0x80000000.
	static int32_t FloorToInt32(float f);
	static int32_t CeilToInt32(float f);
	static int32_t TruncToInt32(float f);

	// A float the vertices decide (a texel coordinate, S / Q times the texture size, which Q = 0
	// makes infinite or NaN; a level of detail) as an integer, truncated toward zero: NaN is 0, and
	// values are held to +-2^24 first. No texture, wrap or level reaches that far, a float holds no
	// odd integers beyond it, and sums and differences of such integers stay well inside 32 bits.
	static constexpr int32_t CLAMPED_INT_LIMIT = 1 << 24;
	static int32_t ClampToInt32(float f)
	{
		if (!(f == f))
			return 0;
		constexpr float limit = static_cast<float>(CLAMPED_INT_LIMIT);
		return static_cast<int32_t>(std::clamp(f, -limit, limit));
	}

protected:
	struct SoftwareRasterizerDeleter
	{
		void operator()(isa_native::GSSingleRasterizer* r) const;
	};

	// The converted vertices of the last software draw (capacity kept), the texture levels 0 to 6
	// (slot 7 stays empty) and the rasterizer, all made on first use and reused.
	std::vector<GSVertexSW> m_software_vertices;
	std::array<std::unique_ptr<GSTextureCacheSW::Texture>, 8> m_software_textures;
	std::unique_ptr<isa_native::GSSingleRasterizer, SoftwareRasterizerDeleter> m_software_rasterizer;

	// The dither rows of the software path and the DIMX they were built from (shared by every
	// renderer; GS thread only).
	alignas(16) static inline int16_t s_software_dither[4][16] = {};
	static inline uint64_t s_software_dither_dimx = 0;
};
